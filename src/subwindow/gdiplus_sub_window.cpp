#include "subwindow/gdiplus_sub_window.h"

#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <vector>

#include "subwindow/layered_paint.h"
#include "subwindow/line_breaking.h"

namespace zempa {

namespace {

namespace gp = Gdiplus;

// The family GDI gives a face name: GDI+ finds installed families only,
// while GDI maps any name to one (Wine's GDI+ lacks even the generic
// sans-serif family).
std::wstring GdiMappedFace(const std::wstring& face) {
    LOGFONTW request{};
    request.lfCharSet = DEFAULT_CHARSET;
    face.copy(request.lfFaceName, LF_FACESIZE - 1);
    std::wstring mapped;
    HFONT font = CreateFontIndirectW(&request);
    HDC dc = CreateCompatibleDC(nullptr);
    if (font != nullptr && dc != nullptr) {
        HGDIOBJ previous = SelectObject(dc, font);
        wchar_t name[LF_FACESIZE] = L"";
        if (GetTextFaceW(dc, LF_FACESIZE, name) > 0) mapped = name;
        SelectObject(dc, previous);
    }
    if (dc != nullptr) DeleteDC(dc);
    if (font != nullptr) DeleteObject(font);
    return mapped;
}

std::unique_ptr<gp::FontFamily> ResolveFontFamily(const std::wstring& face) {
    auto family = std::make_unique<gp::FontFamily>(face.c_str());
    if (family->IsAvailable()) return family;
    const std::wstring mapped = GdiMappedFace(face);
    if (!mapped.empty()) family = std::make_unique<gp::FontFamily>(mapped.c_str());
    return family;
}

gp::Color ArgbOf(BYTE alpha, uint32_t rgb) {
    return gp::Color(alpha, static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16));
}

// Every prefix measured on its own, as drawn: GDI+ widths are not sums of
// character widths. Stops at the first prefix of two or more characters
// that is too wide.
size_t MeasurePrefixes(gp::Graphics& graphics, const gp::Font& font, const gp::StringFormat& format,
                       std::wstring_view text, float limit, float* widths) {
    const gp::RectF layout(0, 0, 0, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        gp::RectF box;
        if (graphics.MeasureString(text.data(), static_cast<INT>(i + 1), &font, layout, &format, &box) != gp::Ok)
            return i;
        widths[i] = box.Width;
        if (i >= 1 && box.Width > limit) return i + 1;
    }
    return text.size();
}

// Shows the GDI+ bitmap through an HBITMAP copy of it.
bool Present(HWND window, HDC paintDc, gp::Bitmap& bitmap, int width, int height) {
    HBITMAP copy = nullptr;
    if (bitmap.GetHBITMAP(gp::Color(0, 0, 0, 0), &copy) != gp::Ok || copy == nullptr) return false;
    bool shown = false;
    if (HDC dc = CreateCompatibleDC(paintDc)) {
        HGDIOBJ previous = SelectObject(dc, copy);
        shown = PresentLayered(window, dc, width, height);
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    DeleteObject(copy);
    return shown;
}

} // namespace

// The destructor closes the window while the back end's own part of the
// object still exists, so the window thread never calls into a half-destroyed one.
GDIPlusSubWindow::~GDIPlusSubWindow() { CloseSubWindow(); }

bool GDIPlusSubWindow::HandleMessage(HWND window, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    LastPaint.Observe(message, lParam);
    if (message != WM_PAINT) return false;
    Paint(window);
    result = 0;
    return true;
}

void GDIPlusSubWindow::Paint(HWND window) {
    const PaintScope paint(window);
    if (paint.Empty()) return;
    const int width = paint.Width();
    const int height = paint.Height();
    std::lock_guard lock(Mutex);
    PaintInputs inputs{width, height, CollectPaintText(*this), Settings, 0};
    if (LastPaint.Unchanged(inputs)) return;
    LastPaint.Forget();
    {
        const SubWindowSettings& settings = Settings;
        gp::Bitmap bitmap(width, height, PixelFormat32bppARGB);
        gp::Graphics graphics(&bitmap);
        graphics.SetSmoothingMode(gp::SmoothingModeAntiAlias);
        graphics.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
        graphics.Clear(gp::Color(0, 0, 0, 0));
        if (settings.Debug) {
            gp::Pen frame(gp::Color(255, 255, 0, 0), 2);
            graphics.DrawRectangle(&frame, 1, 1, width - 2, height - 2);
        }

        const std::unique_ptr<gp::FontFamily> family = ResolveFontFamily(settings.FontFace);
        const INT style = settings.FontWeight >= 600 ? gp::FontStyleBold : gp::FontStyleRegular;
        const float emSize = static_cast<float>(width) * settings.FontSize / 928.0f;
        const gp::Font font(family.get(), emSize, style, gp::UnitPixel);
        const BYTE alpha = ClampedTextAlpha(settings.TextAlpha);
        gp::StringFormat format; // near alignment, no flags
        const PaintText& text = inputs.Text;

        const std::vector<TextLine> lines = BreakLines(
            text.Sentences,
            {static_cast<float>(width - 20), font.GetHeight(&graphics), text.LineSpacing, text.ParagraphSpacing},
            [&](std::wstring_view line, float limit, float* widths) {
                return MeasurePrefixes(graphics, font, format, line, limit, widths);
            });

        gp::Pen pen(ArgbOf(alpha, settings.OutlineColor), settings.OutlineWidth);
        pen.SetLineJoin(gp::LineJoinRound);
        gp::SolidBrush brush(ArgbOf(alpha, settings.TextColor));
        float y = text.StartY;
        for (const TextLine& line : lines) {
            if (line.Length > 0) {
                gp::GraphicsPath path(gp::FillModeAlternate);
                path.AddString(text.Sentences[line.Sentence].data() + line.Start, static_cast<INT>(line.Length),
                               family.get(), style, emSize, gp::PointF(10, y), &format);
                if (settings.OutlineWidth > 0) graphics.DrawPath(&pen, &path);
                graphics.FillPath(&brush, &path);
            }
            y += line.Advance;
        }
        if (Present(window, paint.Dc(), bitmap, width, height)) LastPaint.Presented(std::move(inputs));
    }
}

} // namespace zempa
