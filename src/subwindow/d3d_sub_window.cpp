#include "subwindow/d3d_sub_window.h"

namespace zempa {

// The destructor closes the window while the back end's own part of the
// object still exists, so the window thread never calls into a half-destroyed one.
D3DSubWindow::~D3DSubWindow() { CloseSubWindow(); }
D3DSubWindowLegacy::~D3DSubWindowLegacy() { CloseSubWindow(); }

// Until the drawing lands, every message goes to the base's handling.
bool D3DSubWindow::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }
bool D3DSubWindowLegacy::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

} // namespace zempa
