#include "game/game_detours.h"

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "core/logging.h"
#include "core/module_helpers.h"
#include "core/project_paths.h"
#include "core/startup.h"
#include "core/text.h"
#include "core/wait_mutex.h"
#include "game/game_binding.h"
#include "game/game_overlay.h"
#include "hook/api_hook.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedCreateWindowExA), decltype(&::CreateWindowExA)>);
static_assert(std::is_same_v<decltype(&HookedSendMessageA), decltype(&::SendMessageA)>);
static_assert(std::is_same_v<decltype(&HookedMessageBoxA), decltype(&::MessageBoxA)>);
static_assert(std::is_same_v<decltype(&HookedCreateMutexA), decltype(&::CreateMutexA)>);

namespace {

// The game's own texts: titles in code page 932, boxes in 936.
constexpr UINT GameTitleCodePage = 932;
constexpr UINT GameBoxCodePage = 936;

bool IsGameMainWindow(LPCSTR windowName) {
    if (windowName == nullptr) return false;
    const std::wstring converted = MultiByteToWString(windowName, std::strlen(windowName), GameTitleCodePage);
    return converted == GameWindowTitle.GameTitle;
}

// Null stays null (the system's default caption or an empty text); any other
// text is converted, an unconvertible one giving an empty text.
std::optional<std::wstring> BoxText(LPCSTR text) {
    if (text == nullptr) return std::nullopt;
    return MultiByteToWString(text, std::strlen(text), GameBoxCodePage);
}

const wchar_t* TextOrNull(const std::optional<std::wstring>& text) { return text ? text->c_str() : nullptr; }

// The names of the game's three mutexes: the wait-mutex rule over the site's
// tag and the executable's path, each worked out once.
const std::wstring& MutexNameOfSite(size_t site) {
    static const std::wstring names[] = {
        FormatWaitMutexName(GameBinding::MutexSiteTags[0], GetModuleFilePath(nullptr, true, true)),
        FormatWaitMutexName(GameBinding::MutexSiteTags[1], GetModuleFilePath(nullptr, true, true)),
        FormatWaitMutexName(GameBinding::MutexSiteTags[2], GetModuleFilePath(nullptr, true, true)),
    };
    return names[site];
}

} // namespace

HWND WINAPI HookedCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    bool mainWindow = false;
    try {
        mainWindow = IsGameMainWindow(windowName);
    } catch (const std::exception&) {
        mainWindow = false; // no memory to compare: treat it as any window
    }
    const auto createWindow = api::CreateWindowExA.Call();
    if (!mainWindow) {
        return createWindow(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
    }
    const HWND window =
        createWindow(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
    const DWORD lastError = GetLastError();
    // Acts once: later windows, whatever their title, reach the real function.
    RemoveApiHook(api::CreateWindowExA);
    api::DefWindowProcW.Call()(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(GameWindowTitle.DisplayTitle.c_str()));
    try {
        OpenGameOverlay(window);
    } catch (const std::exception& error) {
        // Nothing may unwind into the game: it runs on without the overlay.
        if (GlobalLogger) GlobalLogger->error("overlay not opened: {}", error.what());
    }
    SetLastError(lastError);
    return window;
}

LRESULT WINAPI HookedSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT && IsGameCallSite(__builtin_return_address(0), GameBinding::TitleMessageSite)) {
        // The game's own title bytes are dropped for the Unicode title.
        return api::DefWindowProcW.Call()(window, WM_SETTEXT, 0,
                                          reinterpret_cast<LPARAM>(GameWindowTitle.DisplayTitle.c_str()));
    }
    return api::SendMessageA.Call()(window, message, wParam, lParam);
}

int WINAPI HookedMessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type) {
    if (text == nullptr && caption == nullptr) return api::MessageBoxA.Call()(window, nullptr, nullptr, type);
    try {
        const std::optional<std::wstring> wideText = BoxText(text);
        const std::optional<std::wstring> wideCaption = BoxText(caption);
        return api::MessageBoxW.Call()(window, TextOrNull(wideText), TextOrNull(wideCaption), type);
    } catch (const std::exception&) {
        // Without memory to convert, the game's box still shows, as it was.
        return api::MessageBoxA.Call()(window, text, caption, type);
    }
}

HANDLE WINAPI HookedCreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    const std::optional<size_t> site = FindMutexSite(__builtin_return_address(0));
    if (!site) return api::CreateMutexA.Call()(attributes, initialOwner, name);
    try {
        return api::CreateMutexW.Call()(attributes, initialOwner, MutexNameOfSite(*site).c_str());
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

void InstallGameDetours() {
    const ApiHookRequest requests[] = {
        {&api::CreateWindowExA, reinterpret_cast<const void*>(&HookedCreateWindowExA), "user32.dll"},
        {&api::SendMessageA, reinterpret_cast<const void*>(&HookedSendMessageA), "user32.dll"},
        {&api::MessageBoxA, reinterpret_cast<const void*>(&HookedMessageBoxA), "user32.dll"},
        {&api::CreateMutexA, reinterpret_cast<const void*>(&HookedCreateMutexA), "kernel32.dll"},
    };
    // Import-table hooks on the game whatever the global mode: only the
    // game's own calls, from its own call sites, are meant.
    InstallApiHooks(requests, HookMode::ImportTable, GameHookModules,
                    [](const ApiHookRecord& record, const std::exception& error) {
                        if (GlobalLogger) GlobalLogger->warn("game hooks: {} not hooked: {}", record.Name, error.what());
                    });
}

} // namespace zempa
