#pragma once
// Windows the benchmark's overlay sections need: an owner to follow, and a
// message pump for this thread while another one does the work.

#include <windows.h>

namespace zempa::bench {

// Dispatches this thread's messages for a while.
inline void PumpFor(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

// A shown popup window of exactly that size, as the game's window.
inline HWND CreateOwnerWindow(const wchar_t* className, int x, int y, int width, int height) {
    WNDCLASSEXW ownerClass{};
    ownerClass.cbSize = sizeof(ownerClass);
    ownerClass.lpfnWndProc = &DefWindowProcW;
    ownerClass.hInstance = GetModuleHandleW(nullptr);
    ownerClass.lpszClassName = className;
    RegisterClassExW(&ownerClass);
    HWND owner = CreateWindowExW(0, className, L"owner", WS_POPUP, x, y, width, height, nullptr, nullptr,
                                 ownerClass.hInstance, nullptr);
    ShowWindow(owner, SW_SHOWNOACTIVATE);
    return owner;
}

} // namespace zempa::bench
