#include "subwindow/layered_paint.h"


namespace zempa {

PaintScope::PaintScope(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {
    GetClientRect(window, &client_);
}

PaintScope::~PaintScope() { EndPaint(window_, &paint_); }

PaintText CollectPaintText(const SubWindow& overlay) {
    PaintText text;
    text.Sentences = overlay.CollectShownSentences();
    const SubWindowSettings& settings = overlay.Settings;
    if (overlay.BackLogView) {
        text.StartY = settings.BackLogOffset + 10.0f;
        text.LineSpacing = settings.BackLogLineSpacing;
        text.ParagraphSpacing = settings.BackLogParagraphSpacing;
    } else {
        RECT owner{};
        GetWindowRect(overlay.OwnerWindow.load(), &owner);
        text.StartY = static_cast<float>(owner.bottom - owner.top) * 0.64f + settings.TextOffset;
        text.LineSpacing = settings.NormalLineSpacing;
        text.ParagraphSpacing = settings.NormalParagraphSpacing;
    }
    return text;
}

bool PresentLayered(HWND window, HDC source, int width, int height) {
    SIZE size{width, height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    return UpdateLayeredWindow(window, nullptr, nullptr, &size, source, &origin, 0, &blend, ULW_ALPHA) != FALSE;
}

bool PaintInputs::operator==(const PaintInputs& other) const {
    const SubWindowSettings& a = Settings;
    const SubWindowSettings& b = other.Settings;
    return Width == other.Width && Height == other.Height && CharSet == other.CharSet && Text == other.Text &&
           a.FontFace == b.FontFace && a.FontSize == b.FontSize && a.FontWeight == b.FontWeight &&
           a.TextAlpha == b.TextAlpha && a.OutlineWidth == b.OutlineWidth && a.TextColor == b.TextColor &&
           a.OutlineColor == b.OutlineColor && a.Debug == b.Debug;
}

void PaintMemo::Observe(UINT message, LPARAM lParam) {
    if (message != WM_WINDOWPOSCHANGED || lParam == 0) return;
    const UINT flags = reinterpret_cast<const WINDOWPOS*>(lParam)->flags;
    if ((flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) == 0) return;
    shown_ = (flags & SWP_SHOWWINDOW) != 0;
    Forget();
}

} // namespace zempa
