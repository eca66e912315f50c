#pragma once
// One frame of the GDI overlay: three memory surfaces (result, outline
// mask, text mask), the Sentences drawn into the masks with GDI and blended
// into the result.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "subwindow/gdi_composition.h"
#include "subwindow/layered_paint.h"
#include "subwindow/line_breaking.h"
#include "subwindow/sub_window.h"

namespace zempa {

// A memory device context with a 32-bit top-down DIB section selected; the
// section's memory comes zero-filled from the system.
class DibSurface {
public:
    DibSurface(HDC compatible, int width, int height);
    ~DibSurface();
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    bool Valid() const { return plane_.Pixels != nullptr; }
    HDC Dc() const { return dc_; }
    const PixelPlane& Plane() const { return plane_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    PixelPlane plane_;
};

// Lines of `text` in the font selected into `dc`, measured as GDI draws them.
std::vector<TextLine> BreakGdiLines(HDC dc, const PaintText& text, int maxWidth);

class GdiFrame {
public:
    // Surfaces of the client area's size, compatible with `dc`.
    GdiFrame(HDC dc, const RECT& client);
    // False when a surface could not be made: nothing can be drawn.
    bool Valid() const { return result_.Valid() && outlineMask_.Valid() && textMask_.Valid(); }

    // Draws `text` with the settings' font, outline and colours; a valid
    // frame only.
    void Draw(const SubWindowSettings& settings, int32_t charSet, const PaintText& text);

    HDC ResultDc() const { return result_.Dc(); }
    const PixelPlane& Result() const { return result_.Plane(); }

private:
    RECT client_;
    DibSurface result_;
    DibSurface outlineMask_;
    DibSurface textMask_;
};

} // namespace zempa
