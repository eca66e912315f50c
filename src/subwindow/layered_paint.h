#pragma once
// What the GDI and GDI+ overlays share around a paint: the Sentences and
// spacing a paint draws, and handing the finished bitmap to the layered
// window.

#include <windows.h>

#include <string>
#include <vector>

#include "subwindow/sub_window.h"

namespace zempa {

struct PaintText {
    std::vector<std::wstring> Sentences;
    float StartY = 0;           // of the first line, from the client top
    float LineSpacing = 0;      // added to the font's height per line
    float ParagraphSpacing = 0; // after every Sentence but the last
};

// The backlog view draws BackLogSeCount Sentences from its offset at the
// top; outside it the newest Sentence sits at 0.64 of the owner's height.
// Caller holds the overlay's Mutex.
PaintText CollectPaintText(const SubWindow& overlay);

// Shows a premultiplied 32-bit bitmap selected into `source` as the whole
// window, with its per-pixel alpha.
bool PresentLayered(HWND window, HDC source, int width, int height);

// TextAlpha as a byte: the setting is a free integer, and a value outside
// 0-255 would overflow the composition's bytes or wrap GDI+'s alpha.
BYTE ClampedTextAlpha(int32_t textAlpha);

} // namespace zempa
