#pragma once
// One frame of the GDI overlay: three memory surfaces (result, outline
// mask, text mask), the Sentences drawn into the masks with GDI and blended
// into the result.

#include <windows.h>

#include <cstdint>
#include <string>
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

// Kept from paint to paint while the client size holds: new surfaces and
// a new font every 10 ms cost more than the drawing itself.
class GdiFrame {
public:
    // Surfaces of the client area's size, compatible with `dc`.
    GdiFrame(HDC dc, const RECT& client);
    ~GdiFrame();
    GdiFrame(const GdiFrame&) = delete;
    GdiFrame& operator=(const GdiFrame&) = delete;

    // False when a surface could not be made: nothing can be drawn.
    bool Valid() const { return result_.Valid() && outlineMask_.Valid() && textMask_.Valid(); }
    bool Fits(const RECT& client) const {
        return client.left == client_.left && client.top == client_.top && client.right == client_.right &&
               client.bottom == client_.bottom;
    }

    // Draws `text` with the settings' font, outline and colours over a
    // cleared frame; a valid frame only.
    void Draw(const SubWindowSettings& settings, int32_t charSet, const PaintText& text);

    HDC ResultDc() const { return result_.Dc(); }
    const PixelPlane& Result() const { return result_.Plane(); }

private:
    struct FontKey {
        int Height = 0;
        int Weight = 0;
        int32_t CharSet = 0;
        std::wstring Face;
        bool operator==(const FontKey&) const = default;
    };
    void SelectFont(const FontKey& key);
    void ClearDrawnRows();

    RECT client_;
    DibSurface result_;
    DibSurface outlineMask_;
    DibSurface textMask_;
    HFONT font_ = nullptr;
    HGDIOBJ previousFont_ = nullptr;
    FontKey fontKey_;
    // Rows the last Draw may have written, cleared before the next.
    int drawnTop_ = 0;
    int drawnBottom_ = -1;
};

} // namespace zempa
