// The stand-in game started with the library: the font it creates with its
// own face and SHIFTJIS_CHARSET is realised in the project's font from the
// packs, in both hook modes; what the configuration and a missing font
// change.

#include "core/text.h"
#include "game_folder.h"
#include "host_texts.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"
#include "tiny_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

constexpr char Family[] = "tessavarinoli";

// The game's folder with a pack; the project's font only in that pack, or
// nowhere.
std::unique_ptr<GameFolder> MakeGame(std::optional<std::string> ini, bool fontInPack) {
    GameFolderOptions options;
    options.Ini = std::move(ini);
    options.Folders = {"tessavarinoli_cn/Resource"};
    options.InternalFontOnDisk = false;
    auto game = std::make_unique<GameFolder>(options);
    const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
    PackWriter pack(keys, NameMode::PlainNames);
    pack.Add(PlainEntry(L"base\\placeholder.txt", "x"));
    if (fontInPack) pack.Add(PlainEntry(HostGameFontPath, TinyTrueTypeFont(HostGameFontFamily)));
    // Signed, so that the background check lets the game run on.
    WriteSignedPack(pack, *game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");
    return game;
}

std::vector<CapturedBox> FontBoxes(const GameRun& run) {
    std::vector<CapturedBox> boxes;
    std::copy_if(run.Boxes.begin(), run.Boxes.end(), std::back_inserter(boxes),
                 [](const CapturedBox& box) { return box.Caption == L"FC-ERROR"; });
    return boxes;
}

// The font line: created face and charset, height, weight, realised face and
// charset, glyph of the test character.
void ExpectProjectFont(const GameRun& run, bool realised) {
    const GameEvent* font = run.Find("font", {"ok"});
    ASSERT_NE(font, nullptr) << run.Describe();
    EXPECT_EQ(font->Field(1), Family);
    EXPECT_EQ(font->Field(2), "128");
    EXPECT_EQ(font->Field(3), "-24") << "other fields as the game asked";
    EXPECT_EQ(font->Field(4), "400");
    if (realised) {
        EXPECT_EQ(font->Field(5), Family);
        EXPECT_EQ(font->Field(6), "128");
        EXPECT_EQ(font->Field(7), "glyph");
    } else {
        EXPECT_NE(font->Field(5), Family);
        EXPECT_EQ(font->Field(7), "no-glyph");
    }
}

// Where the game's call of CreateFontIndirectA leads: its import slot and
// the code reached through it.
std::pair<std::string, std::string> FontCallRoute(const GameRun& run) {
    const GameEvent* probe = run.Find("probe", {"now", "gdi32.dll!CreateFontIndirectA"});
    if (probe == nullptr) return {};
    return {probe->Field(2), probe->Field(3)};
}

class FontInGameTest : public ::testing::TestWithParam<bool> {
protected:
    bool ImportTable() const { return GetParam(); }
};

TEST_P(FontInGameTest, GameFontIsRealisedInTheProjectFontFromThePack) {
    const auto game =
        MakeGame(std::string("[Advanced]\nIatHookEnabled=") + (ImportTable() ? "True" : "False") + "\n", true);
    const GameRun run = game->Run({L"font", L"probe"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    ExpectProjectFont(run, true);
    // Import-table mode patches the game's own import; inline mode detours
    // the function itself.
    const auto [slot, reached] = FontCallRoute(run);
    EXPECT_EQ(slot, ImportTable() ? "winmm.dll" : "gdi32.dll") << run.Describe();
    EXPECT_EQ(reached, "winmm.dll");
}

INSTANTIATE_TEST_SUITE_P(Modes, FontInGameTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ImportTable" : "Inline");
});

TEST(FontInGame, SwitchedOffLeavesTheGameFontAlone) {
    const auto game = MakeGame("[Game]\nForceUseInternalFont=False\n", true);
    const GameRun run = game->Run({L"font", L"probe"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    const GameEvent* font = run.Find("font", {"ok"});
    ASSERT_NE(font, nullptr) << run.Describe();
    // The game's face as the system reads its bytes.
    wchar_t ownFace[LF_FACESIZE] = L"";
    MultiByteToWideChar(CP_ACP, 0, hostgame::FontFaceCp932, -1, ownFace, LF_FACESIZE);
    EXPECT_EQ(font->Field(1), Narrow(ownFace));
    EXPECT_EQ(font->Field(2), "128");
    EXPECT_NE(font->Field(5), Family);
    EXPECT_EQ(font->Field(7), "no-glyph") << "the project's font was not loaded";
    const auto [slot, reached] = FontCallRoute(run);
    EXPECT_EQ(slot, "gdi32.dll") << run.Describe();
    EXPECT_EQ(reached, "gdi32.dll");
}

TEST(FontInGame, WithoutConfigurationTheFontLoadsUnderAnInlineHook) {
    const auto game = MakeGame(std::nullopt, true);
    const GameRun run = game->Run({L"font", L"probe"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(FontBoxes(run).empty()) << run.Describe();
    ExpectProjectFont(run, true);
    const auto [slot, reached] = FontCallRoute(run);
    EXPECT_EQ(slot, "gdi32.dll") << run.Describe();
    EXPECT_EQ(reached, "winmm.dll");
}

TEST(FontInGame, MissingFontIsReportedAndTheOverridesStillApply) {
    const auto game = MakeGame("[Game]\n", false);
    const GameRun run = game->Run({L"font"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    ASSERT_EQ(run.Boxes.size(), 1u) << run.Describe();
    const std::wstring fullPath = zempa::ToLowerAscii((*game / HostGameFontPath).wstring());
    EXPECT_EQ(run.Boxes[0].Caption, L"FC-ERROR");
    EXPECT_EQ(run.Boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(run.Boxes[0].Text, L"自定义字体 " + fullPath + L" 加载失败，可能导致游戏无法正常显示文字");
    ExpectProjectFont(run, false);
}

} // namespace
} // namespace zempa::test
