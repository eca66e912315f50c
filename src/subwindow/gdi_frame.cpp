#include "subwindow/gdi_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hook/api_hook.h"
#include "subwindow/line_breaking.h"

namespace zempa {

namespace {

// Truncated toward zero and held inside int, whatever the settings hold.
int TruncatedInt(double value) {
    if (!(value > std::numeric_limits<int>::min())) return value != value ? 0 : std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// The font selected into both masks for the paint, deselected and deleted after.
class MaskFont {
public:
    MaskFont(HFONT font, HDC first, HDC second) : font_(font), first_(first), second_(second) {
        if (font_ == nullptr) return;
        firstPrevious_ = SelectObject(first_, font_);
        secondPrevious_ = SelectObject(second_, font_);
    }
    ~MaskFont() {
        if (font_ == nullptr) return;
        if (firstPrevious_ != nullptr) SelectObject(first_, firstPrevious_);
        if (secondPrevious_ != nullptr) SelectObject(second_, secondPrevious_);
        DeleteObject(font_);
    }
    MaskFont(const MaskFont&) = delete;
    MaskFont& operator=(const MaskFont&) = delete;

private:
    HFONT font_;
    HDC first_, second_;
    HGDIOBJ firstPrevious_ = nullptr, secondPrevious_ = nullptr;
};

// One GetTextExtentExPointW gives the width of every prefix at once.
size_t MeasurePrefixes(HDC dc, std::wstring_view text, std::vector<INT>& extents, float* widths) {
    const int count = static_cast<int>(std::min<size_t>(text.size(), std::numeric_limits<int>::max()));
    extents.resize(static_cast<size_t>(count));
    SIZE size{};
    if (!GetTextExtentExPointW(dc, text.data(), count, 0, nullptr, extents.data(), &size)) return 0;
    for (int i = 0; i < count; ++i) widths[i] = static_cast<float>(extents[static_cast<size_t>(i)]);
    return static_cast<size_t>(count);
}

void DrawLines(HDC dc, const std::vector<std::wstring>& sentences, const std::vector<TextLine>& lines, int left,
               int right, int top) {
    int y = top;
    for (const TextLine& line : lines) {
        const int advance = TruncatedInt(line.Advance);
        if (line.Length > 0) {
            RECT box{left, y, right, y + advance};
            // DT_NOPREFIX: an "&" in a translation is text, not a mnemonic.
            DrawTextW(dc, sentences[line.Sentence].data() + line.Start, static_cast<int>(line.Length), &box,
                      DT_SINGLELINE | DT_NOPREFIX);
        }
        y += advance;
    }
}

} // namespace

DibSurface::DibSurface(HDC compatible, int width, int height) : plane_{nullptr, width, height} {
    dc_ = CreateCompatibleDC(compatible);
    if (dc_ == nullptr) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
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
                          return MeasurePrefixes(dc, line, extents, widths);
                      });
}

GdiFrame::GdiFrame(HDC dc, const RECT& client)
    : client_(client),
      result_(dc, client.right - client.left, client.bottom - client.top),
      outlineMask_(dc, client.right - client.left, client.bottom - client.top),
      textMask_(dc, client.right - client.left, client.bottom - client.top) {}

void GdiFrame::Draw(const SubWindowSettings& settings, int32_t charSet, const PaintText& text) {
    const int width = client_.right - client_.left;
    for (HDC mask : {outlineMask_.Dc(), textMask_.Dc()}) {
        SetBkMode(mask, TRANSPARENT);
        SetTextColor(mask, RGB(255, 255, 255));
    }
    // Through the original: the game's font overrides are not for the overlay.
    MaskFont font(api::CreateFontW.Call()(TruncatedInt(static_cast<double>(width) * settings.FontSize / 928.0), 0, 0,
                                          0, settings.FontWeight, FALSE, FALSE, FALSE, static_cast<DWORD>(charSet),
                                          OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                          VARIABLE_PITCH | FF_SWISS, settings.FontFace.c_str()),
                  outlineMask_.Dc(), textMask_.Dc());
    const int top = TruncatedInt(text.StartY) + client_.top;
    const int left = client_.left + 10;
    const int right = client_.right - 10;

    const std::vector<TextLine> lines = BreakGdiLines(textMask_.Dc(), text, width - 20);

    DrawLines(textMask_.Dc(), text.Sentences, lines, left, right, top);
    // The mask is read directly: GDI's queued drawing must land first.
    GdiFlush();
    const int reach = OutlineReach(settings.OutlineWidth);
    if (reach > 0) SpreadOutline(outlineMask_.Plane(), textMask_.Plane().Pixels, reach, right - client_.left);

    const BYTE alpha = ClampedTextAlpha(settings.TextAlpha);
    if (settings.Debug) DrawDebugFrame(result_.Plane(), alpha);
    ComposeMasks(result_.Plane(), outlineMask_.Plane().Pixels, textMask_.Plane().Pixels,
                 {settings.TextColor, settings.OutlineColor, alpha});
}

} // namespace zempa
