// The stand-in game's player steps on its own, with a winmm.dll that only
// satisfies its import: what the overlay's end-to-end tests drive it with.

#include "game_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zempa {
namespace {

using test::GameFolder;
using test::GameRun;

TEST(HostGameInput, MovesMinimisesRestoresAndFeelsTheClick) {
    test::GameFolderOptions options;
    options.Library = test::FakeLibraryPath();
    GameFolder game(options);
    GameRun run = game.Run({L"window", L"move=40|50|700|500", L"foreground", L"keys=0x12+0x46|50", L"wheel=-120",
                            L"rclick", L"hold=200", L"minimize", L"restore", L"overlay",
                            L"pixels=FFFFFF", L"screenshot=" + (game.Path() / L"shot.png").wstring()});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_NE(run.Find("move", {"ok"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("foreground", {"yes"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("keys", {"2"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("wheel", {"-120"}), nullptr) << run.Describe();
    // The right button's release reached the game's window.
    EXPECT_NE(run.Find("click", {"rbuttonup"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("minimize", {"iconic"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("restore", {"normal"}), nullptr) << run.Describe();
    // No library of ours, no overlay.
    EXPECT_NE(run.Find("overlay", {"none"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("pixels", {"none"}), nullptr) << run.Describe();
    // The picture of the window is a PNG file of the window's size.
    EXPECT_NE(run.Find("screenshot", {"ok", "700", "500"}), nullptr) << run.Describe();
    std::ifstream shot(game.Path() / L"shot.png", std::ios::binary);
    char signature[4] = {};
    shot.read(signature, 4);
    EXPECT_EQ(std::string(signature, 4), "\x89PNG");
}

} // namespace
} // namespace zempa
