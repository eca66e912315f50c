// The GDI overlay's blending of its coverage masks, byte for byte, and its
// debug frame and outline offsets.

#include "subwindow/gdi_composition.h"
#include "subwindow/layered_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zempa::test {
namespace {

constexpr uint32_t TextRgb = 0xA349FF;    // red 255, green 73, blue 163
constexpr uint32_t OutlineRgb = 0x1E140A; // red 10, green 20, blue 30

// Expected packs alpha, red, green and blue from the top byte, with colour premultiplied by alpha.
// Result is the pixel already there, so the mask colour goes over it. In the blue-over-red case,
// coverage 0x64 gives blue R(255 * 100 / 255) = 100 and leaves red R(255 * 155 / 255) = 155 =
// 0x9B. Text defaults to TextRgb; only that case overrides it.
TEST(GdiCompositionTest, BlendsOutlineThenTextIntoPremultipliedBytes) {
    struct Case {
        const char* Name;
        uint32_t Result, OutlineMask, TextMask;
        int32_t TextAlpha;
        uint32_t Expected; // alpha, red, green, blue from the top byte
        uint32_t Text = TextRgb;
    };
    // Partial outline traced: coverage 0x5A = 90 scaled by alpha 200 gives R(90 * 200 / 255) = 71
    // = 0x47. Red is then R(10 * 71 / 255) = 3, green R(20 * 71 / 255) = 6 and blue R(30 * 71 /
    // 255) = 8.
    const Case cases[] = {
        {"nothing covered stays", 0x12345678, 0, 0, 255, 0x12345678},
        {"full text", 0, 0xFFFFFF, 0xFFFFFF, 255, 0xFFFF49A3},
        {"full outline", 0, 0xFFFFFF, 0, 255, 0xFF0A141E},
        // a = R(R(255 * 127) * 175) = 87, b = R(128 * 175) = 88; blue
        // R(R(87 * 30) * 167) + R(88 * 163) = 7 + 56.
        {"half text on outline", 0, 0xFFFFFF, 0x808080, 175, 0x915A1E3F},
        {"partial outline", 0, 0x5A5A5A, 0, 200, 0x47030608},
        {"the largest colour byte is the coverage", 0, 0, 0x102030, 255, 0x30300E1F},
        {"blue text over a red frame pixel", 0xFFFF0000, 0, 0x646464, 255, 0xFF9B0064, 0xFF0000},
        // A TextAlpha beyond a byte is clamped, never overflowing a channel.
        {"alpha above 255 is 255", 0, 0xFFFFFF, 0xFFFFFF, 300, 0xFFFF49A3},
        {"alpha below 0 draws nothing", 0, 0xFFFFFF, 0xFFFFFF, -5, 0},
        {"alpha 0 draws nothing", 0, 0xFFFFFF, 0x808080, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t result = c.Result;
        // Each case runs on a one-pixel plane, with the masks read from single words. The alpha
        // passes through ClampedTextAlpha first, so 300 and -5 reach the blend as 255 and 0.
        ComposeMasks({&result, 1, 1}, &c.OutlineMask, &c.TextMask,
                     {c.Text, OutlineRgb, ClampedTextAlpha(c.TextAlpha)});
        EXPECT_EQ(result, c.Expected) << c.Name << ": got " << std::hex << result;
    }
}

// Marks each pixel '.' when untouched and 'r' when it is exactly 0x80800000. That value is red at
// alpha 0x80, premultiplied. Any other value shows as '?'.
std::vector<std::string> FrameRows(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
    DrawDebugFrame({pixels.data(), width, height}, 0x80);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
            row += pixel == 0 ? '.' : pixel == 0x80800000 ? 'r' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// The frame is a rectangle one pixel in and another two pixels in. At 6x6 the two rings fill the
// whole 4x4 interior. At 7x7 they leave the single centre pixel empty.
TEST(GdiCompositionTest, DebugFrameOneAndTwoPixelsIn) {
    EXPECT_EQ(FrameRows(6, 6), (std::vector<std::string>{"......", ".rrrr.", ".rrrr.", ".rrrr.", ".rrrr.", "......"}));
    EXPECT_EQ(FrameRows(7, 7), (std::vector<std::string>{".......", ".rrrrr.", ".rrrrr.", ".rr.rr.", ".rrrrr.",
                                                          ".rrrrr.", "......."}));
    // Below 5 pixels only the outer rectangle; below 3 none.
    EXPECT_EQ(FrameRows(4, 3), (std::vector<std::string>{"....", ".rr.", "...."}));
    EXPECT_EQ(FrameRows(2, 9), std::vector<std::string>(9, ".."));
}

// The reach is the width truncated toward zero, so 2.5 and 2.0 both give 2. Negative widths and
// NaN give 0, and a huge width stops at MaxOutlineReach.
TEST(GdiCompositionTest, OutlineOffsetsComeFromTheTruncatedWidth) {
    struct Case {
        float Width;
        int Reach;
    };
    const Case cases[] = {{2.5f, 2}, {2.0f, 2}, {0.9f, 0}, {0.0f, 0}, {-3.0f, 0}, {NAN, 0}, {1e9f, MaxOutlineReach}};
    for (const Case& c : cases) EXPECT_EQ(OutlineReach(c.Width), c.Reach) << c.Width;
}

} // namespace
} // namespace zempa::test
