// The Direct2D overlay in the stand-in game, as a player sees it: a
// translated line, the toggle hot key, and the screen's pixels under the
// overlay. Under Wine the system reports Windows 6.1, so back end 1 is the
// legacy one that shows its frames through UpdateLayeredWindow.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

// Neither reads the same with red and blue swapped.
constexpr char TextRgb[] = "FF8000";    // 文本颜色 255,128,0
constexpr char OutlineRgb[] = "0040FF"; // 描边颜色 0,64,255

const char TranslationDocument[] = R"([
  {"id":"yst00001.ybn:00000000","trans_name":"莉娜","trans_message":"早上好，今天也很冷呢。"}
])";

std::unique_ptr<GameFolder> MakeGame(const std::string& font) {
    GameFolderOptions options;
    options.Ini = "[Settings]\n环境回避=False\n[Advanced]\nSubWindowBackend=1\n"
                  "[Font]\n字体名称=WenQuanYi Micro Hei\n" +
                  font + "[Colors]\n文本颜色=255,128,0\n描边颜色=0,64,255\n";
    options.Folders = {"tessavarinoli_cn/Resource"};
    auto game = std::make_unique<GameFolder>(options);
    const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(PlainEntry(L"base\\transMap.json", TranslationDocument)),
                    *game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");
    return game;
}

// One colour of a "pixels" report: how many, and the rows they span.
struct ColourCount {
    long Count = -1;
    long Rows = 0; // last row - first row + 1; 0 when none
};

ColourCount CountOf(const GameEvent& pixels, std::string_view rgb) {
    for (const std::string& field : pixels.Fields) {
        if (field.rfind(rgb, 0) != 0) continue;
        ColourCount count;
        const size_t first = field.find(':', rgb.size() + 1);
        const size_t second = field.find(':', first + 1);
        count.Count = std::stol(field.substr(rgb.size() + 1, first - rgb.size() - 1));
        if (count.Count > 0)
            count.Rows = std::stol(field.substr(second + 1)) - std::stol(field.substr(first + 1, second - first - 1)) + 1;
        return count;
    }
    return {};
}

// The two colours under the overlay, each within 8 per channel.
std::wstring PixelsStep() { return L"pixels=" + Widen(TextRgb) + L"," + Widen(OutlineRgb) + L"|8"; }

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
            L"overlay",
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
    const ColourCount text = CountOf(reads[0], TextRgb);
    const ColourCount outline = CountOf(reads[0], OutlineRgb);
    EXPECT_GT(text.Count, 300) << run.Describe();
    EXPECT_GT(outline.Count, 300) << run.Describe();
    EXPECT_GT(text.Rows, 12) << run.Describe();

    // Half the owner's width, half the drawing width: the font follows.
    EXPECT_EQ(reads[1].Field(0), "464") << run.Describe();
    const ColourCount halfText = CountOf(reads[1], TextRgb);
    ASSERT_GT(halfText.Count, 0) << run.Describe();
    EXPECT_NEAR(static_cast<double>(halfText.Rows) / text.Rows, 0.5, 0.15) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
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
            EXPECT_GT(CountOf(*pixels, TextRgb).Count, 300) << run.Describe();
        } else {
            EXPECT_EQ(CountOf(*pixels, TextRgb).Count, 0) << run.Describe();
        }
        EXPECT_EQ(CountOf(*pixels, OutlineRgb).Count, 0) << run.Describe();
    }
}

} // namespace
} // namespace zempa::test
