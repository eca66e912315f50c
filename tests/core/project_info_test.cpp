// The project description read from the packs, and the post-start tasks'
// handling of a game folder that only looks like the ASCII-path link.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mounted_game_folder.h"
#include "core/post_start_tasks.h"
#include "core/project_info.h"
#include "core/project_paths.h"
#include "core/startup.h"
#include "game/game_title.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

class TitleRestore {
public:
    TitleRestore() : saved_(GameWindowTitle) { GameWindowTitle = {L"preset game", L"preset display"}; }
    ~TitleRestore() { GameWindowTitle = saved_; }

private:
    WindowTitlePair saved_;
};

TEST(ProjectInfoTest, TakesStringMembersInOrderUntilTheFirstFault) {
    struct Case {
        const char* Name;
        std::optional<std::string> Packed; // none: no entry
        std::wstring Version, Url, GameTitle, DisplayTitle;
        std::optional<std::string> Loose = std::nullopt; // a real file of the same name
        bool AsDirectory = false;
    };
    const std::wstring keep = L"kept";
    const std::vector<Case> cases = {
        {"none", std::nullopt, keep, keep, L"preset game", L"preset display"},
        {"all",
         R"({"patch_version":"1.2.3","update_manifest_url":"https://e/m.json","org_title_1":"星灯りのアトリエ","title_1":"星灯的工作室","other":5})",
         L"1.2.3", L"https://e/m.json", L"星灯りのアトリエ", L"星灯的工作室"},
        {"version-only", R"({"patch_version":"1.2.3"})", L"1.2.3", keep, L"preset game", L"preset display"},
        {"display-title-only", R"({"title_1":"新标题"})", keep, keep, L"preset game", L"新标题"},
        {"version-a-number", R"({"patch_version":1,"update_manifest_url":"u","title_1":"t"})", keep, keep,
         L"preset game", L"preset display"},
        {"url-a-number", R"({"patch_version":"1.0.0","update_manifest_url":2,"org_title_1":"g","title_1":"t"})",
         L"1.0.0", keep, L"preset game", L"preset display"},
        {"title-a-null", R"({"patch_version":"1.0.0","org_title_1":"g","title_1":null})", L"1.0.0", keep, L"g",
         L"preset display"},
        {"empty-game-title", R"({"org_title_1":""})", keep, keep, L"", L"preset display"},
        {"array-root", R"([{"patch_version":"1.0.0"}])", keep, keep, L"preset game", L"preset display"},
        {"string-root", R"("1.0.0")", keep, keep, L"preset game", L"preset display"},
        {"invalid", R"({"patch_version":"1.0.0",)", keep, keep, L"preset game", L"preset display"},
        {"comment", "// c\n{\"patch_version\":\"1.0.0\"}", keep, keep, L"preset game", L"preset display"},
        {"empty", "", keep, keep, L"preset game", L"preset display"},
        {"over-the-limit",
         R"({"patch_version":"1.0.0"})" + std::string(ProjectInfoSizeLimit, ' '), keep, keep, L"preset game",
         L"preset display"},
        {"loose-file-only", std::nullopt, keep, keep, L"preset game", L"preset display",
         R"({"patch_version":"1.0.0","title_1":"t"})"},
        {"folder-entry", std::nullopt, keep, keep, L"preset game", L"preset display", std::nullopt, true},
    };
    for (const Case& c : cases) {
        TitleRestore titles;
        MountedGameFolder folder;
        PackWriter pack = folder.Writer();
        pack.Add(FileEntry(L"base\\other.txt", "x"));
        if (c.Packed) pack.Add(FileEntry(L"base\\project_info.json", *c.Packed));
        if (c.AsDirectory) pack.Add(DirectoryEntry(L"base\\project_info.json"));
        if (c.Loose) folder.WriteRealFile(L"base\\project_info.json", *c.Loose);
        folder.Mount(pack);

        std::wstring version = keep;
        std::wstring url = keep;
        ReadProjectInfo(version, url);
        EXPECT_EQ(version, c.Version) << c.Name;
        EXPECT_EQ(url, c.Url) << c.Name;
        EXPECT_EQ(GameWindowTitle.GameTitle, c.GameTitle) << c.Name;
        EXPECT_EQ(GameWindowTitle.DisplayTitle, c.DisplayTitle) << c.Name;
        EXPECT_EQ(VirtualFileCount(), 0u) << c.Name; // the entry's handle is closed
    }
}

TEST(PostStartTasksTest, AFolderNamedLikeTheLinkIsNoLink) {
    TempDir root(L"zlink");
    const fs::path lookalike = root / (ProjectFolder + AsciiLinkSuffix);
    fs::create_directories(lookalike);
    EXPECT_FALSE(IsSymbolicLinkPath(lookalike.wstring()));
    EXPECT_FALSE(IsSymbolicLinkPath((root / L"missing").wstring()));
    EXPECT_FALSE(IsSymbolicLinkPath((root / L"missing" / L"deeper").wstring()));

    const fs::path previous = fs::current_path();
    fs::current_path(lookalike);
    MessageBoxCapture boxes;
    RunPostStartTasks(L"", L"", AsciiLinkSuffix);
    fs::current_path(previous);
    EXPECT_TRUE(boxes.Boxes().empty());
}

} // namespace
} // namespace zempa::test
