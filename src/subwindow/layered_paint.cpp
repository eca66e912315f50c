#include "subwindow/layered_paint.h"

#include <algorithm>

namespace zempa {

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

BYTE ClampedTextAlpha(int32_t textAlpha) { return static_cast<BYTE>(std::clamp(textAlpha, 0, 255)); }

} // namespace zempa
