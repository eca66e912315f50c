#include "subwindow/mouse_control.h"

#include <algorithm>
#include <thread>

#include "core/module_helpers.h"
#include "subwindow/sub_window.h"

namespace zempa {

std::shared_mutex MouseSubWindowsLock;
std::vector<SubWindow*> MouseSubWindows;
std::atomic<DWORD> MouseHookThreadId{0};

namespace {

std::atomic<HHOOK> MouseHook{nullptr};

int32_t NegatedCount(int32_t count) { return count == INT32_MIN ? INT32_MAX : -count; }

} // namespace

void StartMouseHookThread() {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started == nullptr) return;
    try {
        std::thread([started] { RunMouseHookThread(started); }).detach();
        // The thread signals before anything that could block.
        WaitForSingleObject(started, INFINITE);
    } catch (const std::system_error&) {
        // No thread: the overlays run without mouse control.
    }
    CloseHandle(started);
}

void RunMouseHookThread(HANDLE started) {
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // makes the queue a WM_QUIT needs
    MouseHookThreadId = GetCurrentThreadId();
    SetEvent(started);
    HMODULE module = GetModuleFromAddress(reinterpret_cast<const void*>(&MouseHookProc), false);
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &MouseHookProc, module, 0);
    if (hook == nullptr) return;
    MouseHook = hook;
    for (;;) {
        BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0) break;
        if (result == -1) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    UnhookWindowsHookEx(hook);
    MouseHook = nullptr;
}

void SubWindow::JoinMouseControl() {
    if (!Settings.MouseCtrl) return;
    std::unique_lock lock(MouseSubWindowsLock);
    if (MouseSubWindows.empty()) StartMouseHookThread();
    MouseSubWindows.push_back(this);
}

void SubWindow::LeaveMouseControl() {
    std::unique_lock lock(MouseSubWindowsLock);
    auto found = std::find(MouseSubWindows.begin(), MouseSubWindows.end(), this);
    if (found != MouseSubWindows.end()) MouseSubWindows.erase(found);
    if (MouseSubWindows.empty()) {
        if (DWORD thread = MouseHookThreadId.exchange(0)) PostThreadMessageW(thread, WM_QUIT, 0, 0);
    }
}

void SubWindow::OnMouseEvent(WPARAM message, const MSLLHOOKSTRUCT& data) {
    if (!Visible) return;
    FollowOwnedWindowStep();
    if (GetForegroundWindow() != OwnerWindow.load()) return;
    std::lock_guard lock(Mutex);
    // Read under Mutex: a debug reload may be writing the settings.
    if (!Settings.MouseCtrl) return;
    if (message == WM_RBUTTONUP) {
        if (!BackLogView) return;
        BackLogView = false;
        BackLogIndex = BackLog.empty() ? 0 : static_cast<int32_t>(BackLog.size() - 1);
        if (HWND window = Window.load()) PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
    } else if (message == WM_MOUSEWHEEL) {
        const auto delta = static_cast<int16_t>(HIWORD(data.mouseData));
        if (delta > 0) {
            if (Settings.MouseWheelToBackLog && !BackLogView) {
                BackLogView = true;
                ScrollBackLog(NegatedCount(Settings.BackLogSeCount));
            } else {
                ScrollBackLog(-1);
            }
        } else if (delta < 0) {
            ScrollBackLog(1);
        }
    }
}

LRESULT CALLBACK MouseHookProc(int code, WPARAM message, LPARAM data) {
    // Only the two messages act; the follow step runs on the overlay's timer too.
    if (code >= 0 && (message == WM_RBUTTONUP || message == WM_MOUSEWHEEL)) {
        const auto& event = *reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        std::shared_lock lock(MouseSubWindowsLock);
        for (SubWindow* overlay : MouseSubWindows) overlay->OnMouseEvent(message, event);
    }
    // The game gets every event unchanged.
    return CallNextHookEx(MouseHook.load(), code, message, data);
}

} // namespace zempa
