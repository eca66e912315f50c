/*
 * Draws one overlay frame with GDI into three same-sized DIB surfaces. Draw clears the rows the
 * previous frame wrote, selects a cached font, breaks the sentences into lines measured by GDI,
 * and draws them as white coverage into the text mask. It then spreads that coverage into the
 * outline mask and blends both masks into the result. The surfaces, font and dirty row range
 * persist between calls, so each Draw depends on what the previous one recorded.
 */
#include "subwindow/gdi_frame.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>

#include "hook/api_hook.h"
#include "subwindow/line_breaking.h"

namespace zempa {

namespace {

// Truncated toward zero and held inside int, whatever the settings hold.
int TruncatedInt(double value) {
    // NaN fails every comparison, so it is caught here and becomes 0; anything at or below INT_MIN
    // clamps to INT_MIN. For example, -3.7 becomes -3 and 1e12 becomes INT_MAX.
    if (!(value > std::numeric_limits<int>::min())) return value != value ? 0 : std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// One GetTextExtentExPointW gives the width of every prefix at once.
size_t MeasurePrefixes(HDC dc, std::wstring_view text, std::vector<INT>& extents, float* widths) {
    // The count is capped at INT_MAX, so `widths` must hold at least that many entries. The
    // extents are cumulative, giving the widths of the prefixes of length 1, 2 and so on.
    const int count = static_cast<int>(std::min<size_t>(text.size(), std::numeric_limits<int>::max()));
    extents.resize(static_cast<size_t>(count));
    SIZE size{};
    // A failed measurement reports 0 measured characters.
    if (!GetTextExtentExPointW(dc, text.data(), count, 0, nullptr, extents.data(), &size)) return 0;
    for (int i = 0; i < count; ++i) widths[i] = static_cast<float>(extents[static_cast<size_t>(i)]);
    return static_cast<size_t>(count);
}

// Rows the lines' boxes cover, as [top, bottom]; top > bottom when none.
struct RowSpan {
    // Top starts above Bottom, so a span no line ever widened is empty.
    int Top = 1 << 30;
    int Bottom = -(1 << 30);
};

RowSpan DrawLines(HDC dc, const std::vector<std::wstring>& sentences, const std::vector<TextLine>& lines, int left,
                  int right, int top) {
    RowSpan drawn;
    // In 64 bits: spacing settings of any size move y without wrapping.
    int64_t y = top;
    // Lines that are empty or have no positive advance draw nothing but still move y by their
    // advance.
    for (const TextLine& line : lines) {
        const int64_t advance = TruncatedInt(line.Advance);
        const int64_t bottom = y + advance;
        if (line.Length > 0 && advance > 0 && y < std::numeric_limits<int>::max() &&
            bottom > std::numeric_limits<int>::min()) {
            // The box edges are clamped into LONG range, because y and bottom may lie beyond int.
            RECT box{left, static_cast<LONG>(std::max<int64_t>(y, std::numeric_limits<int>::min())), right,
                     static_cast<LONG>(std::min<int64_t>(bottom, std::numeric_limits<int>::max()))};
            // DT_NOPREFIX: an "&" in a translation is text, not a mnemonic.
            DrawTextW(dc, sentences[line.Sentence].data() + line.Start, static_cast<int>(line.Length), &box,
                      DT_SINGLELINE | DT_NOPREFIX);
            drawn.Top = std::min<int>(drawn.Top, box.top);
            // box.bottom is exclusive, so one is subtracted to keep the span inclusive.
            drawn.Bottom = std::max<int>(drawn.Bottom, box.bottom - 1);
        }
        y = bottom;
    }
    return drawn;
}

} // namespace

// Width and height are kept even when creation fails; Pixels then stays null and Valid() reports
// false.
DibSurface::DibSurface(HDC compatible, int width, int height) : plane_{nullptr, width, height} {
    dc_ = CreateCompatibleDC(compatible);
    if (dc_ == nullptr) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 is the top row of the plane.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr) return;
    previous_ = SelectObject(dc_, bitmap_);
    plane_.Pixels = static_cast<uint32_t*>(bits);
}

// Each step checks its own handle, so a surface whose construction stopped partway still tears
// down correctly.
DibSurface::~DibSurface() {
    if (previous_ != nullptr) SelectObject(dc_, previous_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
}

std::vector<TextLine> BreakGdiLines(HDC dc, const PaintText& text, int maxWidth) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    std::vector<INT> extents;
    return BreakLines(text.Sentences,
                      {static_cast<float>(maxWidth), static_cast<float>(metrics.tmHeight), text.LineSpacing,
                       text.ParagraphSpacing},
                      [&](std::wstring_view line, float, float* widths) {
                          // The second float argument is ignored, and `extents` is reused as
                          // scratch space across every measurement call.
                          return MeasurePrefixes(dc, line, extents, widths);
                      });
}

GdiFrame::GdiFrame(HDC dc, const RECT& client)
    : client_(client),
      result_(dc, client.right - client.left, client.bottom - client.top),
      outlineMask_(dc, client.right - client.left, client.bottom - client.top),
      textMask_(dc, client.right - client.left, client.bottom - client.top) {
    // Only the text mask is set up for drawing text; the other two surfaces are written pixel by
    // pixel.
    if (!Valid()) return;
    SetBkMode(textMask_.Dc(), TRANSPARENT);
    SetTextColor(textMask_.Dc(), RGB(255, 255, 255));
}

GdiFrame::~GdiFrame() {
    if (font_ == nullptr) return;
    SelectObject(textMask_.Dc(), previousFont_);
    DeleteObject(font_);
}

void GdiFrame::SelectFont(const FontKey& key) {
    // The cached font is reused while its height, weight, charset and face all match.
    if (font_ != nullptr && key == fontKey_) return;
    // Through the original: the game's font overrides are not for the overlay.
    HFONT font = api::CreateFontW.Call()(key.Height, 0, 0, 0, key.Weight, FALSE, FALSE, FALSE,
                                         static_cast<DWORD>(key.CharSet), OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                                         ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, key.Face.c_str());
    // fontKey_ is left unchanged, so the next Draw tries to create the font again.
    if (font == nullptr) return; // the DC's own font draws instead
    HGDIOBJ previous = SelectObject(textMask_.Dc(), font);
    if (font_ != nullptr) {
        DeleteObject(font_);
    } else {
        // The DC's original font is saved only on the first successful selection, so the
        // destructor restores that font.
        previousFont_ = previous;
    }
    font_ = font;
    fontKey_ = key;
}

// The first Draw clears nothing (range 0 to -1), because the DIB memory starts out zeroed.
void GdiFrame::ClearDrawnRows() {
    const PixelPlane& plane = result_.Plane();
    const int top = std::max(0, drawnTop_);
    const int bottom = std::min(plane.Height - 1, drawnBottom_);
    if (top > bottom) return;
    const size_t offset = static_cast<size_t>(top) * plane.Width;
    const size_t count = static_cast<size_t>(bottom - top + 1) * plane.Width;
    for (const DibSurface* surface : {&result_, &outlineMask_, &textMask_})
        std::fill_n(surface->Plane().Pixels + offset, count, 0u);
    drawnTop_ = 0;
    drawnBottom_ = -1;
}

void GdiFrame::Draw(const SubWindowSettings& settings, int32_t charSet, const PaintText& text) {
    ClearDrawnRows();
    const int width = client_.right - client_.left;
    const int height = client_.bottom - client_.top;
    // The font height scales with the client width: 928 pixels wide at FontSize 24 gives a height
    // of 24.
    SelectFont({TruncatedInt(static_cast<double>(width) * settings.FontSize / 928.0), settings.FontWeight, charSet,
                settings.FontFace});
    // Plane rows and client coordinates: the client's top is 0 for the
    // overlay's popup window, and kept apart all the same.
    const int top = TruncatedInt(text.StartY) + client_.top;
    const int left = client_.left + 10;
    const int right = client_.right - 10;

    // The 10-pixel margins on each side leave width - 20 for line breaking.
    const std::vector<TextLine> lines = BreakGdiLines(textMask_.Dc(), text, width - 20);
    const RowSpan drawn = DrawLines(textMask_.Dc(), text.Sentences, lines, left, right, top);
    const int reach = OutlineReach(settings.OutlineWidth);
    if (drawn.Top <= drawn.Bottom) {
        // The span is widened by reach on both sides, because the outline spreads that many rows
        // past the text. It is converted from client coordinates to plane rows and clamped into
        // the plane.
        drawnTop_ = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(drawn.Top) - client_.top - reach));
        drawnBottom_ = static_cast<int>(
            std::min<int64_t>(height - 1, static_cast<int64_t>(drawn.Bottom) - client_.top + reach));
    }
    // The mask is read directly: GDI's queued drawing must land first.
    GdiFlush();
    // clipRight is the right margin converted to plane columns, so outline copies stop where the
    // text boxes end.
    if (reach > 0) SpreadOutline(outlineMask_.Plane(), textMask_.Plane().Pixels, reach, right - client_.left);

    const BYTE alpha = ClampedTextAlpha(settings.TextAlpha);
    if (settings.Debug) {
        DrawDebugFrame(result_.Plane(), alpha);
        // The debug rectangles run along the plane's edges, so every row counts as written.
        drawnTop_ = 0;
        drawnBottom_ = height - 1;
    }
    ComposeMasks(result_.Plane(), outlineMask_.Plane().Pixels, textMask_.Plane().Pixels,
                 {settings.TextColor, settings.OutlineColor, alpha});
}

} // namespace zempa
