// The GDI+ and GDI overlays in the stand-in game: after a translated line
// and the toggle hot key, the player sees the text and its outline on the
// screen under the overlay.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <memory>
#include <string>
#include <vector>

#include "game_folder.h"
#include "overlay_game.h"
#include "test_support.h"

namespace zempa::test {
namespace {

// Red text, blue outline: neither is on the game window behind the overlay.
constexpr char TextColour[] = "FF0000";
constexpr char OutlineColour[] = "0000FF";

std::string OverlayIni(int backend, const std::string& fontExtra) {
    return fmt::format("[Settings]\n环境回避=False\n[Advanced]\nSubWindowBackend={}\n"
                       "[Font]\n字体名称=WenQuanYi Micro Hei\n文本透明度=255\n{}"
                       "[Colors]\n文本颜色=255,0,0\n描边颜色=0,0,255\n",
                       backend, fontExtra);
}

// A translated line, the overlay shown with Alt+F, then the screen under it.
// Owner 800 x 600 and then, with `halfWidth`, 400 x 600.
GameRun ShowLine(const std::string& ini, bool halfWidth = false) {
    const auto game = MakeTranslatedGame(ini);
    // Read until the text shows (at most 3 s): a loaded machine paints late.
    const std::wstring pixels = L"pixels=" + Widen(TextColour) + L"," + Widen(OutlineColour) + L"|24|3000";
    std::vector<std::wstring> steps{L"window",      L"move=40|40|800|600", L"foreground", L"script=1|1",
                                    L"hold=200",    L"keys=0x12+0x46|60",   L"hold=400",   L"overlay=visible|3000",
                                    pixels};
    if (halfWidth) {
        steps.insert(steps.end(), {L"move=40|40|400|600", L"foreground", L"hold=500", L"overlay=visible|3000", pixels});
    }
    return game->Run(steps);
}

class GdiOverlayGameTest : public testing::TestWithParam<int> {};

TEST_P(GdiOverlayGameTest, TextAndOutlineShowAndScaleWithTheOwner) {
    // Large enough that a glyph's rows measure its size well at half of it.
    const GameRun run = ShowLine(OverlayIni(GetParam(), "描边宽度=2.0\n字体大小=44\n"), true);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const auto shown = run.All("pixels");
    ASSERT_EQ(shown.size(), 2u) << run.Describe();
    ASSERT_NE(shown[0].Field(0), "none") << run.Describe();
    EXPECT_EQ(shown[0].Field(0), "580") << "0.725 of the owner's width\n" << run.Describe();
    const PixelCount text = PixelsOf(shown[0], TextColour);
    const PixelCount outline = PixelsOf(shown[0], OutlineColour);
    EXPECT_GT(text.Count, 100) << run.Describe();
    EXPECT_GT(outline.Count, 100) << run.Describe();

    // Half the owner's width draws the font at half the size.
    EXPECT_EQ(shown[1].Field(0), "290") << run.Describe();
    const PixelCount halfText = PixelsOf(shown[1], TextColour);
    ASSERT_GT(halfText.Count, 20) << run.Describe();
    const double ratio = static_cast<double>(halfText.Rows()) / static_cast<double>(text.Rows());
    EXPECT_NEAR(ratio, 0.5, 0.1) << text.Rows() << " rows, then " << halfText.Rows() << "\n" << run.Describe();
}

TEST_P(GdiOverlayGameTest, NoOutlineAtWidthZero) {
    const GameRun run = ShowLine(OverlayIni(GetParam(), "描边宽度=0\n"));
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const GameEvent* pixels = run.Find("pixels");
    ASSERT_NE(pixels, nullptr) << run.Describe();
    EXPECT_GT(PixelsOf(*pixels, TextColour).Count, 100) << run.Describe();
    EXPECT_EQ(PixelsOf(*pixels, OutlineColour).Count, 0) << run.Describe();
}

TEST_P(GdiOverlayGameTest, NothingVisibleAtAlphaZero) {
    std::string ini = OverlayIni(GetParam(), "描边宽度=2.0\n");
    ini.replace(ini.find("文本透明度=255"), std::string("文本透明度=255").size(), "文本透明度=0");
    const GameRun run = ShowLine(ini);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_NE(run.Find("overlay", {"visible"}), nullptr) << run.Describe();
    const GameEvent* pixels = run.Find("pixels");
    ASSERT_NE(pixels, nullptr) << run.Describe();
    EXPECT_EQ(PixelsOf(*pixels, TextColour).Count, 0) << run.Describe();
    EXPECT_EQ(PixelsOf(*pixels, OutlineColour).Count, 0) << run.Describe();
}

// Hidden and shown again with nothing changed, the overlay still shows the
// line: a repaint that keeps the window's contents must not keep emptiness.
TEST_P(GdiOverlayGameTest, ShowsTheLineAgainAfterBeingHidden) {
    const auto game = MakeTranslatedGame(OverlayIni(GetParam(), "描边宽度=2.0\n"));
    const GameRun run = game->Run({L"window", L"move=40|40|800|600", L"foreground", L"script=1|1", L"hold=200",
                                   L"keys=0x12+0x46|60", L"hold=400", L"keys=0x12+0x46|60", L"hold=400",
                                   L"overlay=hidden|3000", L"keys=0x12+0x46|60", L"hold=400", L"overlay=visible|3000",
                                   L"pixels=" + Widen(TextColour) + L"," + Widen(OutlineColour) + L"|24|3000"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const auto overlays = run.All("overlay");
    ASSERT_EQ(overlays.size(), 2u) << run.Describe();
    EXPECT_EQ(overlays[0].Field(0), "hidden") << run.Describe();
    EXPECT_EQ(overlays[1].Field(0), "visible") << run.Describe();
    const GameEvent* pixels = run.Find("pixels");
    ASSERT_NE(pixels, nullptr) << run.Describe();
    EXPECT_GT(PixelsOf(*pixels, TextColour).Count, 100) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Backends, GdiOverlayGameTest, testing::Values(2, 3), [](const auto& info) {
    return info.param == 2 ? std::string("GdiPlus") : std::string("Gdi");
});

// GDI+ finds installed families only; a name it does not know draws in the
// family GDI maps the name to.
TEST(GdiPlusOverlayGameTest, AnUnknownFaceDrawsInTheFamilyGdiChooses) {
    std::string ini = OverlayIni(2, "描边宽度=0\n");
    ini.replace(ini.find("WenQuanYi Micro Hei"), std::string("WenQuanYi Micro Hei").size(), "No Such Family 7");
    const GameRun run = ShowLine(ini);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const GameEvent* pixels = run.Find("pixels");
    ASSERT_NE(pixels, nullptr) << run.Describe();
    EXPECT_GT(PixelsOf(*pixels, TextColour).Count, 100) << run.Describe();
}

} // namespace
} // namespace zempa::test
