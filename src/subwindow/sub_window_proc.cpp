// The overlay window's procedure, its timer, and the WinEvent hooks through
// which it follows the owner window.

#include "subwindow/sub_window.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <shared_mutex>
#include <vector>

namespace zempa {

namespace {

// Hook handle to the SubWindow whose thread installed it; exclusive to add
// or remove, shared to look up.
std::shared_mutex WinEventHookOwnersLock;
absl::flat_hash_map<HWINEVENTHOOK, SubWindow*> WinEventHookOwners;

constexpr int64_t SettingsReloadIntervalNs = 100'000'000;

struct EventRange {
    DWORD First, Last;
};
constexpr std::array<EventRange, 5> TrackedEvents{{
    {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND},
    {EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND},
    {EVENT_OBJECT_DESTROY, EVENT_OBJECT_DESTROY},
    {EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE},
    {EVENT_OBJECT_SHOW, EVENT_OBJECT_HIDE},
}};

SubWindow* OwnerOfHook(HWINEVENTHOOK hook) {
    std::shared_lock lock(WinEventHookOwnersLock);
    auto found = WinEventHookOwners.find(hook);
    return found == WinEventHookOwners.end() ? nullptr : found->second;
}

} // namespace

void SubWindow::InstallWinEventHooks() {
    for (const EventRange& range : TrackedEvents) {
        HWINEVENTHOOK hook = SetWinEventHook(range.First, range.Last, nullptr, &SubWindowWinEventProc, 0, 0,
                                             WINEVENT_OUTOFCONTEXT);
        if (hook == nullptr) continue;
        std::unique_lock lock(WinEventHookOwnersLock);
        WinEventHookOwners[hook] = this;
    }
}

void SubWindow::OnDestroy() {
    KillTimer(Window.load(), SubWindowTimerId);
    std::vector<HWINEVENTHOOK> hooks;
    {
        std::unique_lock lock(WinEventHookOwnersLock);
        for (const auto& [hook, owner] : WinEventHookOwners)
            if (owner == this) hooks.push_back(hook);
        for (HWINEVENTHOOK hook : hooks) WinEventHookOwners.erase(hook);
    }
    // Unhooked outside the lock: the system may still deliver a queued event,
    // whose callback takes the lock to find no owner.
    for (HWINEVENTHOOK hook : hooks) UnhookWinEvent(hook);
    ReleaseRenderResources();
    Window = nullptr;
    PostQuitMessage(0);
}

void SubWindow::ReloadSettingsForDebug() {
    if (!Settings.Debug || ReloadRunning) return;
    const int64_t now = SteadyNowNs();
    if (now - LastSettingsReload < SettingsReloadIntervalNs) return;
    // Taken before the reload: a box it shows runs a modal loop that
    // dispatches this timer again, and must find the reload under way.
    LastSettingsReload = now;
    ReloadRunning = true;
    try {
        LoadSubWindowSettings();
    } catch (...) {
        // Out of memory while reading: the previous settings stay.
    }
    ReloadRunning = false;
    RequestReposition();
    if (HWND window = Window.load()) PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
}

void SubWindow::OnTimer() {
    ReloadSettingsForDebug();
    FollowOwnedWindowStep();
    if (GetForegroundWindow() == OwnerWindow.load()) HotKeyStep();
}

LRESULT CALLBACK SubWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<SubWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self != nullptr) self->Window = window;
    }
    auto* self = reinterpret_cast<SubWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        self->OnDestroy();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_TIMER:
        if (wParam == SubWindowTimerId) self->OnTimer();
        return 0;
    case WM_SUBWINDOW_REDRAW:
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        return 0;
    case WM_SUBWINDOW_REPOSITION:
        self->RepositionPending = false;
        self->UpdateSubWindowPosition();
        return 0;
    default:
        break;
    }
    LRESULT result = 0;
    if (self->HandleMessage(window, message, wParam, lParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK SubWindowWinEventProc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG objectId, LONG childId,
                                    DWORD, DWORD) {
    if (childId != CHILDID_SELF) return;
    if (event != EVENT_SYSTEM_FOREGROUND && objectId != OBJID_WINDOW) return;
    SubWindow* self = OwnerOfHook(hook);
    if (self == nullptr) return;
    if (event != EVENT_SYSTEM_FOREGROUND) {
        if (window != self->OwnerWindow.load()) return;
        if (event == EVENT_OBJECT_DESTROY && !self->KeepOnOwnerDestroy) {
            if (HWND overlay = self->Window.load()) PostMessageW(overlay, WM_CLOSE, 0, 0);
            return;
        }
    }
    self->RequestReposition();
}

} // namespace zempa
