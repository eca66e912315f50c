#include "subwindow/gdi_sub_window.h"

namespace zempa {

// The destructor closes the window while the back end's own part of the
// object still exists, so the window thread never calls into a half-destroyed one.
GDISubWindow::~GDISubWindow() { CloseSubWindow(); }

// Until the drawing lands, every message goes to the base's handling.
bool GDISubWindow::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

} // namespace zempa
