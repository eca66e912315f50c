#include "subwindow/gdi_composition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace zempa {

namespace {

// x / 255 rounded to nearest, for x up to 255 * 255.
constexpr uint32_t Div255(uint32_t x) { return (x + 127) / 255; }

uint32_t LargestColourByte(uint32_t pixel) {
    return std::max({pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF});
}

// One layer of coverage `a` in a colour over a premultiplied pixel.
uint32_t Over(uint32_t pixel, uint32_t a, const uint32_t colour[3]) {
    const uint32_t keep = 255 - a;
    uint32_t out = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const uint32_t c = (pixel >> (8 * channel)) & 0xFF;
        out |= (Div255(a * colour[channel]) + Div255(c * keep)) << (8 * channel);
    }
    const uint32_t alpha = pixel >> 24;
    return out | ((Div255(alpha * keep) + a) << 24);
}

} // namespace

void ComposeMasks(const PixelPlane& result, const uint32_t* outlineMask, const uint32_t* textMask,
                  const MaskColours& colours) {
    // Blue, green, red: the order of the pixel's bytes.
    const uint32_t text[3] = {(colours.TextRgb >> 16) & 0xFF, (colours.TextRgb >> 8) & 0xFF, colours.TextRgb & 0xFF};
    const uint32_t outline[3] = {(colours.OutlineRgb >> 16) & 0xFF, (colours.OutlineRgb >> 8) & 0xFF,
                                 colours.OutlineRgb & 0xFF};
    const uint32_t alpha = colours.Alpha;
    const size_t count = static_cast<size_t>(result.Width) * static_cast<size_t>(result.Height);
    for (size_t i = 0; i < count; ++i) {
        if ((textMask[i] | outlineMask[i]) == 0) continue; // both layers 0: the pixel stays
        const uint32_t t = LargestColourByte(textMask[i]);
        const uint32_t o = LargestColourByte(outlineMask[i]);
        uint32_t pixel = result.Pixels[i];
        const uint32_t a = Div255(Div255(o * (255 - t)) * alpha);
        if (a != 0) pixel = Over(pixel, a, outline);
        const uint32_t b = Div255(t * alpha);
        if (b != 0) pixel = Over(pixel, b, text);
        result.Pixels[i] = pixel;
    }
}

namespace {

// Over[c][o]: outline coverage o after coverage c is laid over it, as
// anti-aliased white text blends: 255 - R((255 - o)(255 - c)).
const std::array<std::array<uint8_t, 256>, 256>& OverTable() {
    static const auto table = [] {
        std::array<std::array<uint8_t, 256>, 256> built{};
        for (uint32_t c = 0; c < 256; ++c)
            for (uint32_t o = 0; o < 256; ++o) built[c][o] = static_cast<uint8_t>(255 - Div255((255 - o) * (255 - c)));
        return built;
    }();
    return table;
}

} // namespace

void SpreadOutline(const PixelPlane& outline, const uint32_t* textMask, int reach, int clipRight) {
    const int w = outline.Width;
    const int h = outline.Height;
    const int right = std::min(w, clipRight);
    if (w <= 0 || h <= 0 || right <= 0) return;
    const auto& over = OverTable();
    // Bytes rather than pixels: a quarter of the memory to walk.
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h);
    std::vector<uint8_t> spread(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = static_cast<uint8_t>(LargestColourByte(textMask[i]));
    // Each covered text pixel is laid over its neighbours; most pixels hold
    // no text, so this touches far fewer than a pass per offset would.
    int touchedTop = h, touchedBottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* source = coverage.data() + static_cast<size_t>(y) * w;
        const int top = std::max(0, y - reach);
        const int bottom = std::min(h - 1, y + reach);
        for (int x = 0; x < w; ++x) {
            const uint8_t c = source[x];
            if (c == 0) continue;
            touchedTop = std::min(touchedTop, top);
            touchedBottom = std::max(touchedBottom, bottom);
            const uint8_t* lay = over[c].data();
            const int from = std::max(0, x - reach);
            const int to = std::min(right - 1, x + reach);
            for (int ty = top; ty <= bottom; ++ty) {
                uint8_t* row = spread.data() + static_cast<size_t>(ty) * w;
                // The text's own pixel is offset (0, 0): no copy lands there.
                if (ty == y) {
                    for (int tx = from; tx < x && tx <= to; ++tx) row[tx] = lay[row[tx]];
                    for (int tx = std::max(from, x + 1); tx <= to; ++tx) row[tx] = lay[row[tx]];
                } else {
                    for (int tx = from; tx <= to; ++tx) row[tx] = lay[row[tx]];
                }
            }
        }
    }
    for (int y = touchedTop; y <= touchedBottom; ++y) {
        const uint8_t* row = spread.data() + static_cast<size_t>(y) * w;
        uint32_t* target = outline.Pixels + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            if (row[x] != 0) target[x] = row[x] * 0x010101u;
    }
}

void DrawDebugFrame(const PixelPlane& result, uint8_t alpha) {
    const int w = result.Width;
    const int h = result.Height;
    if (w < 3 || h < 3) return;
    const uint32_t red = (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(alpha) << 16);
    auto rectangle = [&](int inset) {
        for (int x = inset; x <= w - 1 - inset; ++x) {
            result.Pixels[static_cast<size_t>(inset) * w + x] = red;
            result.Pixels[static_cast<size_t>(h - 1 - inset) * w + x] = red;
        }
        for (int y = inset; y <= h - 1 - inset; ++y) {
            result.Pixels[static_cast<size_t>(y) * w + inset] = red;
            result.Pixels[static_cast<size_t>(y) * w + (w - 1 - inset)] = red;
        }
    };
    rectangle(1);
    if (w >= 5 && h >= 5) rectangle(2);
}

int OutlineReach(float outlineWidth) {
    if (!(outlineWidth > 0)) return 0;
    // Every offset is a pass over the text: a mistyped width in the
    // thousands would stall the window thread on every paint.
    return static_cast<int>(std::min(outlineWidth, static_cast<float>(MaxOutlineReach)));
}

} // namespace zempa
