#include "game/script_text.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "core/environment_variable.h"
#include "core/text.h"
#include "game/game_overlay.h"
#include "game/translation_map.h"

namespace zempa {

std::unique_ptr<MidHook> TextHook;

namespace {

// Test seam: ZEMPA_SENTENCE_LOG names a file that gets each stored Sentence
// as a UTF-8 line, so a game run shows what reached the backlog.
void LogStoredSentence(const std::wstring& sentence) {
    static const std::wstring path = EnvironmentValue(L"ZEMPA_SENTENCE_LOG");
    if (path.empty()) return;
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = WideToMultiByte(sentence, CP_UTF8) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// Steps under Mutex: the Sentence into the backlog and the view onto it.
void StoreSentence(SubWindow& overlay) {
    overlay.LastName = overlay.PendingName;
    overlay.LastMessage = overlay.PendingMessage;
    std::wstring sentence = overlay.PendingName + overlay.PendingMessage;
    const bool repeated = overlay.DedupeSentences && !overlay.BackLog.empty() && overlay.BackLog.back() == sentence;
    if (!repeated) {
        while (overlay.BackLog.size() >= BackLogCapacity) overlay.BackLog.pop_front();
        LogStoredSentence(sentence);
        overlay.BackLog.push_back(std::move(sentence));
    }
    overlay.PendingName.clear();
    overlay.PendingMessage.clear();
    if (!overlay.BackLogPanel) overlay.BackLogView = false;
    overlay.BackLogIndex = BackLogIndexAfterLine(overlay.BackLog.size(), overlay.BackLogPanel,
                                                 overlay.Settings.BackLogSeCount);
    if (HWND window = overlay.WindowHandle()) PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
}

} // namespace

int32_t BackLogIndexAfterLine(size_t backLogSize, bool backLogPanel, int32_t seCount) {
    if (backLogSize == 0) return 0;
    const int64_t last = static_cast<int64_t>(backLogSize) - 1;
    const int64_t index = backLogPanel ? static_cast<int64_t>(backLogSize) - seCount : last;
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, last));
}

void OnScriptText(SubWindow* overlay, std::optional<ScriptPosition> position) {
    if (overlay == nullptr || !position) return;
    const std::string key = TranslationKey(position->FileNumber, position->Position - 1);
    const auto found = TranslationMap.find(key);
    if (found == TranslationMap.end()) return; // no lock, no log, no redraw
    const TranslationEntry& entry = found->second;
    if (!entry.Name.empty()) overlay->PendingName = entry.Name;
    overlay->PendingMessage = entry.Message;
    std::lock_guard lock(overlay->Mutex);
    if (!overlay->PendingName.empty() || !overlay->PendingMessage.empty()) {
        StoreSentence(*overlay);
    } else if (overlay->Logger) {
        overlay->Logger->warn("No sentence to send, last name is [{}], last message is [{}]",
                              WideToMultiByte(overlay->LastName, CP_UTF8), WideToMultiByte(overlay->LastMessage, CP_UTF8));
    }
}

void OnScriptTextHook(MidHookContext&) {
    // Runs inside the game's routine: nothing may unwind into it.
    try {
        OnScriptText(ActiveSubWindow.get(), ReadScriptPosition());
    } catch (const std::exception&) {
    }
}

} // namespace zempa
