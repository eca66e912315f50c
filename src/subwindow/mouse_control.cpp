#include "subwindow/mouse_control.h"

namespace zempa {

std::shared_mutex MouseSubWindowsLock;
std::vector<SubWindow*> MouseSubWindows;
std::atomic<DWORD> MouseHookThreadId{0};

} // namespace zempa
