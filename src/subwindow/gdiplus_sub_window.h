#pragma once
// The GDI+ overlay back end (SubWindowBackend 2): text turned into paths,
// outlined and filled with anti-aliasing, shown with UpdateLayeredWindow.
// GDI+ is started by whoever constructs it, before it opens.

#include <windows.h>

#include <string>

#include "subwindow/layered_paint.h"
#include "subwindow/sub_window.h"

namespace zempa {

class GDIPlusSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~GDIPlusSubWindow() override;
    std::wstring GetWindowClassName() override { return L"sa-melo-GDIPlusSubWindowClass"; }
    // WM_PAINT only.
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Paint(HWND window);

    // Window thread only.
    PaintMemo LastPaint;
};

} // namespace zempa
