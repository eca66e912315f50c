#pragma once
// Mouse control of the overlays: the list of SubWindows that asked for it,
// and the one thread that runs the low-level mouse hook for all of them.

#include <windows.h>

#include <atomic>
#include <shared_mutex>
#include <vector>

namespace zempa {

class SubWindow;

// Exclusive to add or remove, shared in the mouse hook. The hook holds it
// while it takes a SubWindow's Mutex; nothing takes them in the other order.
extern std::shared_mutex MouseSubWindowsLock;
extern std::vector<SubWindow*> MouseSubWindows;
// 0 while no mouse-hook thread runs; written under the exclusive lock.
extern std::atomic<DWORD> MouseHookThreadId;

// Starts the mouse-hook thread, detached, and returns once it has its
// message queue and MouseHookThreadId is set, so a WM_QUIT posted right after
// reaches it. Caller holds the exclusive lock.
void StartMouseHookThread();

// Body of the mouse-hook thread: installs the WH_MOUSE_LL hook, runs its
// message loop until WM_QUIT, then removes the hook. `started` is signalled
// once the queue exists and the thread id is published.
void RunMouseHookThread(HANDLE started);

LRESULT CALLBACK MouseHookProc(int code, WPARAM message, LPARAM data);

} // namespace zempa
