#include "subwindow/gdi_sub_window.h"

#include "subwindow/gdi_frame.h"
#include "subwindow/layered_paint.h"

namespace zempa {

// The destructor closes the window while the back end's own part of the
// object still exists, so the window thread never calls into a half-destroyed one.
GDISubWindow::~GDISubWindow() { CloseSubWindow(); }

void GDISubWindow::ReleaseRenderResources() { Frame.reset(); }

bool GDISubWindow::HandleMessage(HWND window, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    LastPaint.Observe(message, lParam);
    if (message != WM_PAINT) return false;
    Paint(window);
    result = 0;
    return true;
}

void GDISubWindow::Paint(HWND window) {
    const PaintScope paint(window);
    if (paint.Empty()) return;
    const int width = paint.Width();
    const int height = paint.Height();
    std::lock_guard lock(Mutex);
    PaintInputs inputs{width, height, CollectPaintText(*this), Settings, FontCharSet};
    if (LastPaint.Unchanged(inputs)) return;
    LastPaint.Forget();
    if (Frame == nullptr || !Frame->Fits(paint.Client())) {
        Frame.reset();
        Frame = std::make_unique<GdiFrame>(paint.Dc(), paint.Client());
    }
    if (Frame->Valid()) {
        Frame->Draw(Settings, FontCharSet, inputs.Text);
        if (PresentLayered(window, Frame->ResultDc(), width, height)) LastPaint.Presented(std::move(inputs));
    } else {
        Frame.reset();
    }
}

} // namespace zempa
