#include "subwindow/gdiplus_sub_window.h"

namespace zempa {

// The destructor closes the window while the back end's own part of the
// object still exists, so the window thread never calls into a half-destroyed one.
GDIPlusSubWindow::~GDIPlusSubWindow() { CloseSubWindow(); }

// Until the drawing lands, every message goes to the base's handling.
bool GDIPlusSubWindow::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

} // namespace zempa
