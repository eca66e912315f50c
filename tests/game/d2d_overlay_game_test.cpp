// The Direct2D overlay in the stand-in game, as a player sees it: a
// translated line, the toggle hot key, and the screen's pixels under the
// overlay. Under Wine the system reports Windows 6.1, so back end 1 is the
// legacy one that shows its frames through UpdateLayeredWindow.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game_folder.h"
#include "overlay_game.h"
#include "test_support.h"

namespace zempa::test {
namespace {

// Neither reads the same with red and blue swapped.
constexpr char TextRgb[] = "FF8000";    // 文本颜色 255,128,0
constexpr char OutlineRgb[] = "0040FF"; // 描边颜色 0,64,255

std::unique_ptr<GameFolder> MakeGame(const std::string& font) {
    return MakeTranslatedGame("[Settings]\n环境回避=False\n[Advanced]\nSubWindowBackend=1\n"
                              "[Font]\n字体名称=WenQuanYi Micro Hei\n" +
                              font + "[Colors]\n文本颜色=255,128,0\n描边颜色=0,64,255\n");
}

// The two colours under the overlay, each within 8 per channel, read until
// the text shows (at most 3 s): a loaded machine paints late.
std::wstring PixelsStep() { return L"pixels=" + Widen(TextRgb) + L"," + Widen(OutlineRgb) + L"|8|3000"; }

// The owner at a size, the toggle hot key, then the screen under the overlay.
std::vector<std::wstring> ShowAndRead(int ownerWidth, int ownerHeight) {
    return {L"window",
            L"move=0|0|" + std::to_wstring(ownerWidth) + L"|" + std::to_wstring(ownerHeight),
            L"script=1|1",
            // The overlay's thread makes its device before it polls keys.
            L"hold=2500",
            L"foreground",
            L"keys=0x12+0x46|200",
            L"hold=700",
            L"overlay=visible|3000",
            PixelsStep()};
}

TEST(D2DOverlayInGameTest, TheToggledOverlayShowsTheLineInTextAndOutlineColoursScaledToTheOwner) {
    const auto game = MakeGame("文本透明度=255\n描边宽度=4\n");
    std::vector<std::wstring> steps = ShowAndRead(1280, 800);
    steps.insert(steps.end(), {L"move=0|0|640|400", L"hold=700", PixelsStep()});
    const GameRun run = game->Run(steps);
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    ASSERT_NE(run.Find("overlay", {"visible"}), nullptr) << run.Describe();
    const auto reads = run.All("pixels");
    ASSERT_EQ(reads.size(), 2u) << run.Describe();
    // The overlay over the owner: 0.725 of its width, 0.4 of its height.
    EXPECT_EQ(reads[0].Field(0), "928") << run.Describe();
    EXPECT_EQ(reads[0].Field(1), "320") << run.Describe();
    const PixelCount text = PixelsOf(reads[0], TextRgb);
    const PixelCount outline = PixelsOf(reads[0], OutlineRgb);
    EXPECT_GT(text.Count, 300) << run.Describe();
    EXPECT_GT(outline.Count, 300) << run.Describe();
    EXPECT_GT(text.Rows(), 12) << run.Describe();

    // Half the owner's width, half the drawing width: the font follows.
    EXPECT_EQ(reads[1].Field(0), "464") << run.Describe();
    const PixelCount halfText = PixelsOf(reads[1], TextRgb);
    ASSERT_GT(halfText.Count, 0) << run.Describe();
    EXPECT_NEAR(static_cast<double>(halfText.Rows()) / text.Rows(), 0.5, 0.15) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
}

// Hidden and shown again with nothing changed, the overlay still shows the
// line: a repaint that keeps the frame must not keep one the system dropped.
TEST(D2DOverlayInGameTest, ShowsTheLineAgainAfterBeingHidden) {
    const auto game = MakeGame("文本透明度=255\n描边宽度=4\n");
    std::vector<std::wstring> steps = ShowAndRead(1280, 800);
    steps.insert(steps.end(), {L"keys=0x12+0x46|200", L"overlay=hidden|3000", L"keys=0x12+0x46|200",
                               L"overlay=visible|3000", PixelsStep()});
    const GameRun run = game->Run(steps);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const auto overlays = run.All("overlay");
    ASSERT_EQ(overlays.size(), 3u) << run.Describe();
    EXPECT_EQ(overlays[1].Field(0), "hidden") << run.Describe();
    EXPECT_EQ(overlays[2].Field(0), "visible") << run.Describe();
    const auto reads = run.All("pixels");
    ASSERT_EQ(reads.size(), 2u) << run.Describe();
    EXPECT_GT(PixelsOf(reads[0], TextRgb).Count, 300) << run.Describe();
    EXPECT_GT(PixelsOf(reads[1], TextRgb).Count, 300) << run.Describe();
}

TEST(D2DOverlayInGameTest, NoOutlineWidthDrawsTheFillOnlyAndNoAlphaDrawsNothing) {
    const struct {
        const char* Font;
        bool Text;
    } cases[] = {
        {"文本透明度=255\n描边宽度=0\n", true},
        {"文本透明度=0\n描边宽度=4\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Font);
        const auto game = MakeGame(c.Font);
        const GameRun run = game->Run(ShowAndRead(1280, 800));
        ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
        const GameEvent* pixels = run.Find("pixels");
        ASSERT_NE(pixels, nullptr) << run.Describe();
        // Shown, so that nothing seen means nothing drawn.
        ASSERT_NE(run.Find("overlay", {"visible"}), nullptr) << run.Describe();
        if (c.Text) {
            EXPECT_GT(PixelsOf(*pixels, TextRgb).Count, 300) << run.Describe();
        } else {
            EXPECT_EQ(PixelsOf(*pixels, TextRgb).Count, 0) << run.Describe();
        }
        EXPECT_EQ(PixelsOf(*pixels, OutlineRgb).Count, 0) << run.Describe();
    }
}

} // namespace
} // namespace zempa::test
