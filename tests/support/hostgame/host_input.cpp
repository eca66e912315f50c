// Steps that handle the main window as a player would: move, minimise,
// restore and bring it to the front, press keys, roll the wheel and
// right-click through SendInput, and report where the overlay stands.

#include "host_report.h"
#include "host_steps.h"

#include <string>

namespace hostgame {

namespace {


void SendKey(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

void SendMouse(DWORD flags, int data) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = static_cast<DWORD>(data);
    SendInput(1, &input, sizeof(input));
}

struct FoundOverlay {
    HWND Window = nullptr;
};

BOOL CALLBACK FindOverlayCallback(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[256] = L"";
    GetClassNameW(window, className, 256);
    if (process == GetCurrentProcessId() && std::wstring(className).rfind(L"sa-melo-", 0) == 0) {
        reinterpret_cast<FoundOverlay*>(found)->Window = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

void PumpFor(DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

HWND FindOverlayWindow() {
    FoundOverlay found;
    EnumWindows(&FindOverlayCallback, reinterpret_cast<LPARAM>(&found));
    return found.Window;
}

void StepMove(GameState& state, const StepArgs& args) {
    int values[4] = {0, 0, 640, 480};
    for (size_t i = 0; i < 4 && i < args.size(); ++i) values[i] = std::stoi(args[i]);
    BOOL ok = SetWindowPos(state.Window, nullptr, values[0], values[1], values[2], values[3],
                           SWP_NOZORDER | SWP_NOACTIVATE);
    PumpFor(0);
    Report("move", {ok ? "ok" : "error"});
}

void StepShow(GameState& state, int command, const char* event) {
    ShowWindow(state.Window, command);
    PumpFor(0);
    Report(event, {IsIconic(state.Window) ? "iconic" : "normal"});
}

void StepForeground(GameState& state) {
    SetForegroundWindow(state.Window);
    for (int i = 0; i < 100 && GetForegroundWindow() != state.Window; ++i) PumpFor(10);
    Report("foreground", {GetForegroundWindow() == state.Window ? "yes" : "no"});
}

void StepKeys(GameState&, const StepArgs& args) {
    // keys=0x12+0x46|ms: virtual keys pressed in order, held, released in reverse.
    std::vector<WORD> keys;
    if (!args.empty() && !args[0].empty())
        for (const std::wstring& key : SplitAt(args[0], L'+'))
            keys.push_back(static_cast<WORD>(std::stoul(key, nullptr, 0)));
    // Held keys repeat their key-down every 30 ms, as a keyboard does (under
    // Wine an injected Alt does not stay down once a letter joins it).
    const DWORD hold = args.size() > 1 ? static_cast<DWORD>(std::stoul(args[1])) : 100;
    const DWORD start = GetTickCount();
    do {
        for (WORD key : keys) SendKey(key, true);
        PumpFor(30);
    } while (GetTickCount() - start < hold);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) SendKey(*key, false);
    PumpFor(20);
    Report("keys", {std::to_string(keys.size())});
}

void StepWheel(GameState&, const StepArgs& args) {
    int delta = args.empty() ? WHEEL_DELTA : std::stoi(args[0]);
    SendMouse(MOUSEEVENTF_WHEEL, delta);
    PumpFor(50);
    Report("wheel", {std::to_string(delta)});
}

void StepRightClick(GameState& state) {
    // Near the lower right corner, clear of an overlay on the left.
    RECT rect{};
    GetWindowRect(state.Window, &rect);
    SetCursorPos(rect.right - 10, rect.bottom - 10);
    SendMouse(MOUSEEVENTF_RIGHTDOWN, 0);
    SendMouse(MOUSEEVENTF_RIGHTUP, 0);
    PumpFor(100);
    Report("rclick");
}

void StepOverlay(GameState&, const StepArgs& args) {
    // overlay=visible|ms or overlay=hidden|ms: the overlay's thread shows and
    // hides it on its own tick, later on a loaded machine; wait for the state.
    const bool wantVisible = !args.empty() && args[0] == L"visible";
    const bool wantHidden = !args.empty() && args[0] == L"hidden";
    const DWORD wait = args.size() > 1 ? static_cast<DWORD>(std::stoul(args[1])) : 0;
    const DWORD begin = GetTickCount();
    HWND overlay = FindOverlayWindow();
    while ((wantVisible || wantHidden) && GetTickCount() - begin < wait) {
        overlay = FindOverlayWindow();
        const bool visible = overlay != nullptr && IsWindowVisible(overlay);
        if (overlay != nullptr && visible == wantVisible) break;
        PumpFor(20);
    }
    if (overlay == nullptr) {
        Report("overlay", {"none"});
        return;
    }
    RECT rect{};
    GetWindowRect(overlay, &rect);
    Report("overlay", {IsWindowVisible(overlay) ? "visible" : "hidden", std::to_string(rect.left),
                       std::to_string(rect.top), std::to_string(rect.right - rect.left),
                       std::to_string(rect.bottom - rect.top)});
}

} // namespace hostgame
