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
    PAINTSTRUCT paint;
    HDC paintDc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) {
        EndPaint(window, &paint);
        return;
    }
    std::lock_guard lock(Mutex);
    PaintInputs inputs{width, height, CollectPaintText(*this), Settings, FontCharSet};
    if (LastPaint.Unchanged(inputs)) {
        EndPaint(window, &paint);
        return;
    }
    LastPaint.Forget();
    if (Frame == nullptr || !Frame->Fits(client)) {
        Frame.reset();
        Frame = std::make_unique<GdiFrame>(paintDc, client);
    }
    if (Frame->Valid()) {
        Frame->Draw(Settings, FontCharSet, inputs.Text);
        if (PresentLayered(window, Frame->ResultDc(), width, height)) LastPaint.Presented(std::move(inputs));
    } else {
        Frame.reset();
    }
    EndPaint(window, &paint);
}

} // namespace zempa
