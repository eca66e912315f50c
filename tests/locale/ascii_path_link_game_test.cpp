// The stand-in game with the library, real calls: in a folder the ANSI code
// page cannot hold, Wine makes no directory link (CreateSymbolicLinkW reports
// success and creates nothing), so the switch into it fails with the
// link-failure box and the game ends, leaving the drive's root and the game
// folder as they were. In an ASCII folder the game simply runs.

#include "core/startup.h"

#include "game_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

fs::path RealLinkPath() {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return fs::path(windows).root_path() / (std::wstring(HostGameProjectFolder) + AsciiLinkSuffix);
}

TEST(AsciiPathLinkGameTest, NoLinkToEnterEndsWithTheBoxAndTouchesNothing) {
    GameFolderOptions options;
    options.FolderName = L"\uAC8C\uC784\u0E44\u0E17\u0E22";
    options.Ini = "";
    const GameFolder game(options);
    const GameRun run = game.Run({L"plain"});
    // Start-up ends the game before its own code reports anything; the box
    // is the library's, and a relaunch would have shown a second one.
    EXPECT_EQ(run.ExitCode, 1u) << run.Describe();
    EXPECT_TRUE(run.Events.empty()) << run.Describe();
    ASSERT_EQ(run.Boxes.size(), 1u) << run.Describe();
    EXPECT_EQ(run.Boxes[0].Caption, L"T-ERROR");
    EXPECT_TRUE(run.Boxes[0].Text.starts_with(L"创建符号链接失败: ")) << Narrow(run.Boxes[0].Text);
    EXPECT_TRUE(run.Boxes[0].Text.ends_with(L"\n请手动将游戏移动至纯英文目录")) << Narrow(run.Boxes[0].Text);
    std::error_code error;
    EXPECT_FALSE(fs::exists(RealLinkPath(), error));
    EXPECT_TRUE(fs::exists(game.ExePath()));
    EXPECT_TRUE(fs::exists(game / L"winmm.dll"));
}

TEST(AsciiPathLinkGameTest, AnAsciiFolderRunsAsItIs) {
    GameFolderOptions options;
    options.Ini = "";
    const GameFolder game(options);
    const GameRun run = game.Run({L"plain", L"cwd"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << run.Describe();
    const GameEvent* cwd = run.Find("cwd");
    ASSERT_NE(cwd, nullptr) << run.Describe();
    EXPECT_TRUE(fs::equivalent(Widen(cwd->Field(0)), game.Path())) << cwd->Field(0);
}

} // namespace
} // namespace zempa::test
