#include "core/message_box.h"

#include "core/environment_variable.h"
#include "core/text.h"
#include "hook/api_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace zempa {

namespace {

std::atomic<MessageBoxSeam> Seam{nullptr};

// Appends the box to the capture file of a child process under test.
bool LogToCaptureFile(std::wstring_view text, std::wstring_view caption, UINT flags, int& answer) {
    static const std::wstring path = EnvironmentValue(L"ZEMPA_MESSAGEBOX_LOG");
    if (path.empty()) return false;
    std::string line = WideToMultiByte(caption, CP_UTF8) + "\t" + std::to_string(flags) + "\t";
    for (char c : WideToMultiByte(text, CP_UTF8)) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\\') line += "\\\\";
        else line += c;
    }
    line += "\n";
    static std::mutex lock;
    {
        std::lock_guard guard(lock);
        if (FILE* file = _wfopen(path.c_str(), L"ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }
    const std::wstring configured = EnvironmentValue(L"ZEMPA_MESSAGEBOX_ANSWER");
    answer = configured.empty() ? IDOK : _wtoi(configured.c_str());
    return true;
}

} // namespace

UINT CaptionIcon(std::wstring_view caption) {
    if (caption == CaptionDmInfo) return MB_OK;
    if (caption == CaptionTWarning || caption == CaptionVWarning) return MB_ICONWARNING;
    return MB_ICONERROR;
}

void SetMessageBoxSeam(MessageBoxSeam seam) { Seam.store(seam); }

int ShowMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags) {
    if (MessageBoxSeam seam = Seam.load()) return seam(text, caption, flags);
    int answer = IDOK;
    if (LogToCaptureFile(text, caption, flags, answer)) return answer;
    const std::wstring textCopy(text);
    const std::wstring captionCopy(caption);
    return api::MessageBoxW.Call()(owner, textCopy.c_str(), captionCopy.c_str(), flags);
}

int ErrorBox(std::wstring_view text, std::wstring_view caption) {
    return ShowMessageBox(nullptr, text, caption, CaptionIcon(caption));
}

int ErrorBox(std::wstring_view text, std::wstring_view caption, UINT icon) {
    return ShowMessageBox(nullptr, text, caption, icon);
}

void FatalErrorBox(std::wstring_view text, std::wstring_view caption) {
    ErrorBox(text, caption);
    api::ExitProcess.Call()(1);
    __builtin_unreachable();
}

void ShowErrorBoxAsync(std::wstring_view text, std::wstring_view caption) {
    // The thread owns its copies, so the caller may drop its strings at once.
    auto owned = std::make_unique<std::pair<std::wstring, std::wstring>>(text, caption);
    std::thread([owned = std::move(owned)] {
        ShowMessageBox(nullptr, owned->first, owned->second, MB_ICONERROR);
    }).detach();
}

} // namespace zempa
