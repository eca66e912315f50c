#pragma once
// The GDI overlay back end (SubWindowBackend 3): text and outline drawn as
// anti-aliased white masks with GDI, coloured and blended in memory, shown
// with UpdateLayeredWindow.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "subwindow/gdi_frame.h"
#include "subwindow/layered_paint.h"
#include "subwindow/sub_window.h"

namespace zempa {

class GDISubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~GDISubWindow() override;
    std::wstring GetWindowClassName() override { return L"sa-melo-GDISubWindowClass"; }
    // The frame kept between paints goes with the window.
    void ReleaseRenderResources() override;
    // WM_PAINT only.
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Chosen from the locale name before the window opens.
    int32_t FontCharSet = 1;

private:
    void Paint(HWND window);

    // Window thread only.
    PaintMemo LastPaint;

    // Window thread only.
    std::unique_ptr<GdiFrame> Frame;
};

} // namespace zempa
