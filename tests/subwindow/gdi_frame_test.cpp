// One frame of the GDI overlay drawn with a real font into memory: where
// the text and its outline land.

#include "subwindow/gdi_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zempa::test {
namespace {

// An installed family with Chinese glyphs.
constexpr wchar_t ChineseFace[] = L"WenQuanYi Micro Hei";

// Colours are COLORREF, 0x00BBGGRR, so the text is pure red and the outline pure blue, which Draw
// tells apart by their dominant channel. An outline width of 2.5 truncates to a reach of 2 pixels.
SubWindowSettings FrameSettings() {
    SubWindowSettings settings;
    settings.FontFace = ChineseFace;
    settings.FontSize = 22;
    settings.FontWeight = 400;
    settings.TextAlpha = 255;
    settings.OutlineWidth = 2.5f;
    settings.TextColor = 0x0000FF;    // red
    settings.OutlineColor = 0xFF0000; // blue
    return settings;
}

// The bounds start inverted so that the first covered pixel sets all four. With nothing covered,
// Left and Top stay at 1 << 30 and Right and Bottom at -1.
struct Covered {
    int Pixels = 0;
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
    int TextColoured = 0;    // red-dominant pixels
    int OutlineColoured = 0; // blue-dominant pixels
};

// Builds a frame for the screen's format and releases the screen DC once the frame is made. It
// draws the sentences with a Chinese charset, then scans the premultiplied result row by row. The
// 10 in the PaintText is where the tests below find the first line's top.
Covered Draw(const SubWindowSettings& settings, int width, int height, std::vector<std::wstring> sentences) {
    HDC screen = GetDC(nullptr);
    GdiFrame frame(screen, RECT{0, 0, width, height});
    ReleaseDC(nullptr, screen);
    Covered covered;
    EXPECT_TRUE(frame.Valid());
    if (!frame.Valid()) return covered;
    frame.Draw(settings, GB2312_CHARSET, {std::move(sentences), 10, 5, 30});
    const PixelPlane& plane = frame.Result();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = plane.Pixels[static_cast<size_t>(y) * width + x];
            // Only pixels with a non-zero alpha byte count as covered.
            if ((pixel >> 24) == 0) continue;
            ++covered.Pixels;
            covered.Left = std::min(covered.Left, x);
            covered.Right = std::max(covered.Right, x);
            covered.Top = std::min(covered.Top, y);
            covered.Bottom = std::max(covered.Bottom, y);
            // Result pixels are 0xAARRGGBB. A colour counts only when its channel is more than
            // twice the other, so antialiased edges that blend red and blue count as neither.
            const uint32_t blue = pixel & 0xFF, red = (pixel >> 16) & 0xFF;
            if (red > 2 * blue) ++covered.TextColoured;
            if (blue > 2 * red) ++covered.OutlineColoured;
        }
    }
    return covered;
}

const std::vector<std::wstring> Sentence{L"中文测试。Test"};

// The same text is drawn with no outline and then with width 2.5. The outline must add exactly the
// truncated reach of 2 on all four sides of the bounding box.
TEST(GdiFrameTest, OutlineOfWidthTwoAndAHalfReachesTwoPixelsEveryWay) {
    SubWindowSettings settings = FrameSettings();
    settings.OutlineWidth = 0;
    const Covered text = Draw(settings, 725, 240, Sentence);
    ASSERT_GT(text.Pixels, 100) << "the font draws nothing";
    EXPECT_EQ(text.OutlineColoured, 0);
    EXPECT_GT(text.TextColoured, 100);

    settings.OutlineWidth = 2.5f;
    const Covered outlined = Draw(settings, 725, 240, Sentence);
    EXPECT_GT(outlined.OutlineColoured, 100);
    EXPECT_GT(outlined.TextColoured, 50);
    EXPECT_EQ(outlined.Left, text.Left - 2);
    EXPECT_EQ(outlined.Right, text.Right + 2);
    EXPECT_EQ(outlined.Top, text.Top - 2);
    EXPECT_EQ(outlined.Bottom, text.Bottom + 2);
    // Text starts at the left margin of 10 and at the first line's y.
    EXPECT_GE(text.Left, 10);
    // The first glyph's side bearing may push its ink a few pixels past the margin of 10.
    EXPECT_LE(text.Left, 14);
    EXPECT_GE(text.Top, 10);
}

// Without sentences, or at alpha 0, the result keeps no non-zero alpha anywhere.
TEST(GdiFrameTest, NothingVisibleAtAlphaZeroOrWithoutSentences) {
    SubWindowSettings settings = FrameSettings();
    EXPECT_EQ(Draw(settings, 300, 100, {}).Pixels, 0);
    settings.TextAlpha = 0;
    EXPECT_EQ(Draw(settings, 300, 100, Sentence).Pixels, 0);
    // The debug frame shows even without text, at the text's alpha.
    settings.TextAlpha = 255;
    settings.Debug = true;
    const Covered frame = Draw(settings, 300, 100, {});
    // The debug frame's outer ring is one pixel in: it spans 1 to width - 2 (298) and reaches down
    // to height - 2 (98).
    EXPECT_EQ(frame.Left, 1);
    EXPECT_EQ(frame.Right, 298);
    EXPECT_EQ(frame.Bottom, 98);
}

// The font size follows the frame's width, so at half the width the ink height must fall within
// 0.12 of half.
TEST(GdiFrameTest, HalfTheWidthHalvesTheText) {
    const SubWindowSettings settings = FrameSettings();
    const Covered full = Draw(settings, 928, 300, Sentence);
    const Covered half = Draw(settings, 464, 300, Sentence);
    const int fullHeight = full.Bottom - full.Top + 1;
    const int halfHeight = half.Bottom - half.Top + 1;
    ASSERT_GT(fullHeight, 15);
    EXPECT_NEAR(static_cast<double>(halfHeight) / fullHeight, 0.5, 0.12) << fullHeight << " " << halfHeight;
}

// A frame kept between paints shows exactly what a new one would: nothing
// of an earlier, larger drawing remains.
TEST(GdiFrameTest, AKeptFrameLeavesNothingOfTheLastPaint) {
    HDC screen = GetDC(nullptr);
    const RECT client{0, 0, 300, 200};
    GdiFrame kept(screen, client);
    GdiFrame fresh(screen, client);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(kept.Valid() && fresh.Valid());
    SubWindowSettings settings = FrameSettings();
    settings.Debug = true;
    std::wstring longText;
    for (int i = 0; i < 40; ++i) longText += L"字";
    // A debug frame and three long lines, one of them empty, cover far more of the frame than the
    // later short text does.
    kept.Draw(settings, GB2312_CHARSET, {{longText, L"", longText}, 10, 5, 30});
    settings.Debug = false;
    settings.FontSize = 30;
    const PaintText shortText{{L"短句"}, 60, 0, 0};
    kept.Draw(settings, GB2312_CHARSET, shortText);
    fresh.Draw(settings, GB2312_CHARSET, shortText);
    const size_t count = 300 * 200;
    // Whatever the first paint left must be cleared, so the kept frame matches a fresh one byte
    // for byte.
    EXPECT_TRUE(std::equal(kept.Result().Pixels, kept.Result().Pixels + count, fresh.Result().Pixels));
    // A non-empty result keeps the comparison from passing on two blank frames.
    EXPECT_GT(std::count_if(fresh.Result().Pixels, fresh.Result().Pixels + count, [](uint32_t p) { return p != 0; }),
              50);
}

// Sixty characters cannot fit on one line of 400 pixels. The ink must end before the right margin
// and stand more than twice as tall as one glyph.
TEST(GdiFrameTest, LongTextWrapsInsideTheMargins) {
    const SubWindowSettings settings = FrameSettings();
    std::wstring longText;
    for (int i = 0; i < 60; ++i) longText += L"字";
    const Covered covered = Draw(settings, 400, 300, {longText});
    const Covered one = Draw(settings, 400, 300, {L"字"});
    EXPECT_LT(covered.Right, 400 - 10) << "the outline is clipped to the text box too";
    EXPECT_GT(covered.Bottom - covered.Top, 2 * (one.Bottom - one.Top)) << "more than one line";
}

} // namespace
} // namespace zempa::test

namespace zempa::test {
namespace {

// The outline spread from one text pass against the text drawn again at
// every offset, as a plain GDI outline is made.
TEST(GdiFrameTest, SpreadOutlineMatchesTextDrawnAtEveryOffset) {
    // Reference: the text drawn once at every offset within a 2-pixel reach except the centre,
    // against SpreadOutline applied to a single pass.
    constexpr int Width = 200, Height = 60, Reach = 2;
    HDC screen = GetDC(nullptr);
    DibSurface text(screen, Width, Height), drawn(screen, Width, Height), spread(screen, Width, Height);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(text.Valid() && drawn.Valid() && spread.Valid());
    HFONT font = CreateFontW(24, 0, 0, 0, 600, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_OUTLINE_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, ChineseFace);
    const std::wstring line = L"中文 Wg测试";
    // The box ends 10 short of the right edge, as the overlay's does.
    auto draw = [&](HDC dc, int dx, int dy) {
        // The box's right edge stays fixed at Width - 10 while the left edge moves, so shifted
        // copies are clipped where the overlay's would be.
        RECT box{10 + dx, 10 + dy, Width - 10, 10 + dy + 30};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
    };
    for (HDC dc : {text.Dc(), drawn.Dc()}) {
        SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
    }
    draw(text.Dc(), 0, 0);
    for (int dx = -Reach; dx <= Reach; ++dx)
        for (int dy = -Reach; dy <= Reach; ++dy)
            if (dx != 0 || dy != 0) draw(drawn.Dc(), dx, dy);
    // GDI may batch drawing, and the flush makes it land in the DIB memory before the pixels are
    // read directly.
    GdiFlush();
    // The right limit passed is the same Width - 10 that bounds every drawn copy.
    SpreadOutline(spread.Plane(), text.Plane().Pixels, Reach, Width - 10);

    int covered = 0, differentCover = 0, largestDifference = 0;
    for (size_t i = 0; i < static_cast<size_t>(Width) * Height; ++i) {
        // The text is white, so the low byte alone carries each pixel's coverage.
        const int a = static_cast<int>(drawn.Plane().Pixels[i] & 0xFF);
        const int b = static_cast<int>(spread.Plane().Pixels[i] & 0xFF);
        covered += a > 0;
        differentCover += (a > 0) != (b > 0);
        largestDifference = std::max(largestDifference, std::abs(a - b));
    }
    // The font is deselected before deletion, since a GDI object still selected into a DC must not
    // be deleted.
    for (HDC dc : {text.Dc(), drawn.Dc()}) SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    // The font must have produced real ink, or the equality checks below would hold trivially.
    ASSERT_GT(covered, 500);
    EXPECT_EQ(differentCover, 0) << "of " << covered;
    EXPECT_LE(largestDifference, 2);
}

} // namespace
} // namespace zempa::test
