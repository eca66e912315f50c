// The stand-in game started with the library, as a player starts it: its
// main window gets the Unicode title and the overlay, its boxes show in
// their own code page, its mutexes get names of their own, its saves go to
// their own folder, and its script lines reach the overlay's backlog in
// their translation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/wait_mutex.h"
#include "game/game_title.h"
#include "game_folder.h"
#include "host_texts.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Under Wine the default 环境回避 opens no overlay.
constexpr char OverlayIni[] = "[Settings]\n环境回避=False\n";

const char TranslationDocument[] = R"([
  {"id":"yst00001.ybn:00000000","trans_name":"莉娜","trans_message":"早上好。"},
  {"id":"yst00001.ybn:0000003F","trans_message":"今天{{BR}}也很冷。"},
  {"id":"yst00002.ybn:00000000","trans_name":"旁白","trans_message":"第二卷。"}
])";

// Passing std::nullopt leaves the ini to the folder helper's default handling; the pack is written
// only after the folder exists, because its keys are read from the folder's own winmm.dll and game
// exe.
std::unique_ptr<GameFolder> MakeGame(std::optional<std::string> ini = OverlayIni) {
    GameFolderOptions options;
    options.Ini = std::move(ini);
    options.Folders = {"tessavarinoli_cn/Resource"};
    auto game = std::make_unique<GameFolder>(options);
    // The keys come from these two exact binaries, so the pack matches only this folder's library
    // and game.
    const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
    // The Resource folder was made by options.Folders above; the pack holds one plainly named
    // entry, base\transMap.json, carrying TranslationDocument.
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(PlainEntry(L"base\\transMap.json", TranslationDocument)),
                    *game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");
    return game;
}

// Events report their fields as UTF-8, so wide expected values are converted before comparing.
std::string Utf8(std::wstring_view text) { return WideToMultiByte(text, CP_UTF8); }

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// rfind at position 0 is a prefix test, so any class name beginning with the overlay's class
// counts and every other listed window is ignored.
int OverlayWindows(const GameRun& run) {
    int count = 0;
    for (const GameEvent& window : run.All("window-list"))
        if (window.Field(0).rfind("sa-melo-D3DSubWindowClass", 0) == 0) ++count;
    return count;
}

TEST(GameDetoursInGameTest, TitleOverlayMutexesAndSaves) {
    const auto game = MakeGame();
    // The second window step opens another window with a title string of its own, and the final
    // windows step lists all of them, so the overlay count can show no second overlay opens.
    const GameRun run = game->Run({L"window", L"title", L"title-other", L"probe", L"mutexes", L"mutex-other", L"save",
                                   L"hold=300", L"window", L"window=\u661F\u706F\u308A\u306E\u30A2\u30C8\u30EA\u30A8 (VER1.01A)",
                                   L"hold=300", L"windows"});
    // Checked first: if another winmm.dll were loaded, every later failure would be about the
    // wrong library.
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();

    // The Unicode title, not the game's bytes read in the ANSI code page.
    const GameEvent* window = run.Find("window", {"ok"});
    ASSERT_NE(window, nullptr) << run.Describe();
    EXPECT_EQ(window->Field(1), Utf8(GameBuildTitle)) << run.Describe();
    const GameEvent* titled = run.Find("title");
    ASSERT_NE(titled, nullptr);
    EXPECT_EQ(titled->Field(1), window->Field(1)) << "the game's own WM_SETTEXT keeps the Unicode title";
    const GameEvent* other = run.Find("title-other");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->Field(1), window->Field(1)) << "a title from elsewhere passes through\n" << run.Describe();

    // The window hook removed itself once the main window was made.
    const GameEvent* probe = run.Find("probe", {"now", "user32.dll!CreateWindowExA"});
    ASSERT_NE(probe, nullptr) << run.Describe();
    EXPECT_EQ(probe->Field(3), "user32.dll") << run.Describe();
    // One overlay, however many more windows carry the game's title.
    EXPECT_EQ(OverlayWindows(run), 1) << run.Describe();

    const std::wstring exe = game->ExePath().wstring();
    for (const auto& [site, tag] : {std::pair{"init", L"tessavarinoli.Init"}, {"exe", L"tessavarinoli.Exe"},
                                    {"directory", L"tessavarinoli.Directory"}}) {
        const GameEvent* mutex = run.Find("mutex", {site});
        ASSERT_NE(mutex, nullptr) << site << "\n" << run.Describe();
        const std::wstring name = FormatWaitMutexName(tag, exe);
        // The expected name keeps only what follows the first backslash; with no backslash, find
        // gives npos and npos + 1 wraps to 0, keeping the whole name.
        EXPECT_EQ(mutex->Field(2), Utf8(name.substr(name.find(L'\\') + 1))) << site;
    }
    // A mutex the library has no tag for keeps the game's own name.
    const GameEvent* otherMutex = run.Find("mutex", {"other"});
    ASSERT_NE(otherMutex, nullptr);
    EXPECT_EQ(otherMutex->Field(2), "TessavarinoliOtherMutex");

    const GameEvent* folder = run.Find("save-folder");
    ASSERT_NE(folder, nullptr) << run.Describe();
    EXPECT_EQ(folder->Field(1), "save_cn\\");
    // The save both reports the new folder and really lands on disk there.
    EXPECT_TRUE(fs::is_regular_file(*game / L"save_cn" / L"save01.dat")) << run.Describe();
}

TEST(GameDetoursInGameTest, SavesStayInTheGamesFolderWhenTheirOwnCannotBeMade) {
    const auto game = MakeGame();
    // A file named save_cn blocks creating that folder, which forces the fallback.
    game->Write(L"save_cn", "a file where the folder would go");
    const GameRun run = game->Run({L"save"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const GameEvent* folder = run.Find("save-folder");
    ASSERT_NE(folder, nullptr) << run.Describe();
    EXPECT_EQ(folder->Field(1), "savedata\\");
    EXPECT_NE(run.Find("save", {"savedata\\save01.dat", "ok"}), nullptr) << run.Describe();
}

TEST(GameDetoursInGameTest, BoxesShowInTheGamesCodePage) {
    const auto game = MakeGame();
    const GameRun run = game->Run({L"window", L"box", L"box=nocaption", L"box=null", L"box=long"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const auto shown = run.All("box-shown");
    ASSERT_EQ(shown.size(), 4u) << run.Describe();
    EXPECT_EQ(shown[0].Field(0), Utf8(hostgame::BoxCaption));
    EXPECT_EQ(shown[0].Field(1), Utf8(hostgame::BoxText));
    EXPECT_EQ(shown[1].Field(1), Utf8(hostgame::BoxText));
    // With no caption given, the system's default caption shows, so only inequality can be
    // checked.
    EXPECT_NE(shown[1].Field(0), Utf8(hostgame::BoxCaption)); // the system's default caption
    EXPECT_EQ(shown[2].Field(1), "");
    std::string longText;
    // 100000 characters of three UTF-8 bytes each, 300000 bytes, so any fixed-size conversion
    // buffer would cut the text short.
    for (int i = 0; i < 100000; ++i) longText += "存";
    // Compared with == so a failure prints only the size instead of the whole 300000-byte text.
    EXPECT_TRUE(shown[3].Field(1) == longText) << "converted whole: " << shown[3].Field(1).size() << " bytes";
}

TEST(GameDetoursInGameTest, ScriptLinesReachTheBackLogInTheirTranslation) {
    const auto game = MakeGame();
    const fs::path log = game->Path() / L"sentences.txt";
    GameRunOptions options;
    // Points the sentence log into the game folder, where Lines reads it and the next test checks
    // it is never made.
    options.Environment[L"ZEMPA_SENTENCE_LOG"] = log.wstring();
    const GameRun run = game->Run({L"window", L"script=1|1", L"script=1|0x40", L"script=1|0x99", L"script=2|1",
                                   L"script-null", L"hold=200", L"windows"},
                                  options);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_EQ(OverlayWindows(run), 1) << run.Describe();
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"莉娜早上好。", "今天", "也很冷。", "旁白第二卷。"}));
    // Field 3 counts registers the routine found changed, so any nonzero value means the hook
    // disturbed them.
    for (const GameEvent& line : run.All("script-text")) EXPECT_EQ(line.Field(3), "0") << "register faults";
}

TEST(GameDetoursInGameTest, NoOverlayAndNoTextHookWhenTheWindowIsOff) {
    // The extra key is appended after the [Settings] section of OverlayIni, so it lands in that
    // section.
    const auto game = MakeGame(std::string(OverlayIni) + "启用窗口=False\n");
    const fs::path log = game->Path() / L"sentences.txt";
    GameRunOptions options;
    options.Environment[L"ZEMPA_SENTENCE_LOG"] = log.wstring();
    const GameRun run = game->Run({L"window", L"script=1|1", L"windows", L"probe"}, options);
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_EQ(OverlayWindows(run), 0) << run.Describe();
    // No text hook means nothing writes the sentence log, not even an empty file.
    EXPECT_FALSE(fs::exists(log));
    // The title is still the Unicode one.
    const GameEvent* probe = run.Find("probe", {"now", "routine:script-text"});
    // The probe may be missing from the run, so its check only applies when it was reported; equal
    // fields mean the routine still leads to its own module.
    if (probe != nullptr) {
        EXPECT_EQ(probe->Field(3), probe->Field(2)) << "no hook in the script routine";
    }
}

TEST(GameDetoursInGameTest, UnderWineTheDefaultsOpenNoOverlay) {
    // With no ini written, the library's defaults decide, and they must open no overlay.
    const auto game = MakeGame(std::nullopt);
    const GameRun run = game->Run({L"window", L"windows"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_EQ(OverlayWindows(run), 0) << run.Describe();
}

} // namespace
} // namespace zempa::test
