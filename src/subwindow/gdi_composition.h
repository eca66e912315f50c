#pragma once
// The GDI overlay's pixels: the outline and text are drawn as white
// coverage masks, then laid over the result in the outline and text
// colours, premultiplied as the layered window expects.

#include <cstddef>
#include <cstdint>

namespace zempa {

// 32-bit top-down pixels, blue, green, red, alpha in memory.
struct PixelPlane {
    uint32_t* Pixels = nullptr;
    int Width = 0;
    int Height = 0;
};

struct MaskColours {
    uint32_t TextRgb = 0;    // red in the low byte
    uint32_t OutlineRgb = 0; // red in the low byte
    uint8_t Alpha = 0;       // TextAlpha, already 0-255
};

// Outline then text over every pixel of `result`; the masks have its size.
// Pixels that neither mask covers are left as they are.
void ComposeMasks(const PixelPlane& result, const uint32_t* outlineMask, const uint32_t* textMask,
                  const MaskColours& colours);

// The debug frame: the rectangles one and two pixels in from the edge in
// red with the text's alpha (the inner one only from 5 x 5 pixels on).
void DrawDebugFrame(const PixelPlane& result, uint8_t alpha);

// The outline mask that drawing the text again at every offset (dx, dy),
// -reach <= dx, dy <= reach, but (0, 0), would leave: each copy of the text
// coverage is laid over the others as anti-aliased white text lays over
// what is drawn (coverage adds as 1 - (1 - a)(1 - b)). A copy ends at
// column clipRight, as the offset text's box does. One pass over the text's
// pixels instead of a DrawTextW per offset and line: the paint's largest cost.
void SpreadOutline(const PixelPlane& outline, const uint32_t* textMask, int reach, int clipRight);

inline constexpr int MaxOutlineReach = 64;

// Offsets of the outline's copies: -k ... k with k the width truncated (at
// most MaxOutlineReach), none for a width of 0 or less.
int OutlineReach(float outlineWidth);

} // namespace zempa
