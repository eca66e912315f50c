// The stand-in game with its project description in the packs: the update
// check runs on its own thread while the game goes on, announces a newer
// version in one box, and never keeps the game from ending.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "game_folder.h"
#include "local_http_server.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ProjectInfo(const std::string& manifestUrl) {
    return R"({"patch_version":"1.2.3","update_manifest_url":")" + manifestUrl +
           R"json(","org_title_1":"星灯りのアトリエ (ver1.01a)","title_1":"星灯的工作室"})json";
}

const std::string NewerManifest =
    R"({"project":"Tessa CN","latest_version":"1.2.10","release_url":"https://example.com/r","messages":["a","b"]})";

std::string Describe(const GameRun& run) {
    std::string text = run.Describe();
    for (const CapturedBox& box : run.Boxes) text += "box\t" + Narrow(box.Caption) + "\t" + Narrow(box.Text) + "\n";
    return text;
}

struct Scenario {
    std::string Ini;
    bool InPack = true; // else the description lies loose on disk only
};

class UpdateInGameTest : public ::testing::Test {
protected:
    std::unique_ptr<GameFolder> MakeGame(const Scenario& scenario) {
        GameFolderOptions options;
        options.Ini = scenario.Ini;
        options.Folders = {"tessavarinoli_cn/Resource", "tessavarinoli_cn/Plugin"};
        auto folder = std::make_unique<GameFolder>(options);
        const GameFolder& game = *folder;
        const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
        const std::string info = ProjectInfo(server_.Url("/manifest.json"));
        PackWriter pack(keys, NameMode::PlainNames);
        if (scenario.InPack) pack.Add(PlainEntry(L"base\\project_info.json", info));
        else game.Write(L"base/project_info.json", info);
        pack.Add(PlainEntry(L"base\\other.txt", "x"));
        // Signed, so that the background check lets the game run on.
        WriteSignedPack(pack, game / L"tessavarinoli_cn/Resource/tessavarinoli_cn_1.pswj");
        return folder;
    }

    GameRunOptions RunOptions() const {
        GameRunOptions options;
        options.Environment[L"ZEMPA_MESSAGEBOX_ANSWER"] = L"7"; // No
        options.Environment[L"ZEMPA_OPEN_URL_LOG"] = (urlLog_ / L"urls.txt").wstring();
        return options;
    }

    LocalHttpServer server_;
    TempDir urlLog_{L"zurl"};
};

TEST_F(UpdateInGameTest, NewerVersionIsOfferedOnceWhileTheGameRuns) {
    server_.Serve("/manifest.json", HttpReply{200, NewerManifest});
    const auto game = MakeGame({});
    const GameRun run = game->Run({L"window", L"hold=5000", L"plain"}, RunOptions());
    ASSERT_TRUE(run.LibraryFromGameFolder) << Describe(run);
    EXPECT_EQ(run.ExitCode, 0u) << Describe(run);
    // The project description's title replaces the game's on its main window.
    EXPECT_NE(run.Find("window", {"ok", "星灯的工作室"}), nullptr) << Describe(run);
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << Describe(run);

    ASSERT_EQ(run.Boxes.size(), 1u) << Describe(run);
    EXPECT_EQ(run.Boxes[0].Caption, L"Tessa CN\u3000|\u3000补丁更新");
    EXPECT_EQ(run.Boxes[0].Flags, 0x50044u);
    EXPECT_EQ(run.Boxes[0].Text,
              L"检测到新的补丁版本。\n\n当前版本: 1.2.3\n最新版本: 1.2.10\n\na\n\nb\n\n是否打开更新页面？");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, "/manifest.json");
    EXPECT_EQ(requests[0].UserAgent, "ZEMPA PatchUpdate/1.0");
    EXPECT_FALSE(fs::exists(urlLog_ / L"urls.txt")); // answered No

    // Yes: the release page goes to the browser, here to the run's record.
    GameRunOptions yes = RunOptions();
    yes.Environment[L"ZEMPA_MESSAGEBOX_ANSWER"] = L"6";
    const GameRun second = game->Run({L"hold=5000"}, yes);
    EXPECT_EQ(second.Boxes.size(), 1u) << Describe(second);
    EXPECT_EQ(ReadFile(urlLog_ / L"urls.txt"), "https://example.com/r\n");
}

TEST_F(UpdateInGameTest, NoRequestWhenSwitchedOffOrTheDescriptionIsOnlyOnDisk) {
    server_.Serve("/manifest.json", HttpReply{200, NewerManifest});
    for (const Scenario& scenario : {Scenario{"[Advanced]\npatchupdatecheck=False\n", true}, Scenario{"", false}}) {
        const auto game = MakeGame(scenario);
        const GameRun run = game->Run({L"window", L"hold=3000"}, RunOptions());
        ASSERT_TRUE(run.LibraryFromGameFolder) << Describe(run);
        EXPECT_EQ(run.ExitCode, 0u) << Describe(run);
        EXPECT_TRUE(run.Boxes.empty()) << Describe(run);
    }
    EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(UpdateInGameTest, AWaitingCheckDoesNotHoldTheGameAtExit) {
    HttpReply silent;
    silent.Type = HttpReply::Kind::Silent;
    server_.Serve("/manifest.json", silent);
    const auto game = MakeGame({});
    const auto start = std::chrono::steady_clock::now();
    const GameRun run = game->Run({L"window", L"hold=1500"}, RunOptions());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.LibraryFromGameFolder) << Describe(run);
    EXPECT_EQ(run.ExitCode, 0u) << Describe(run);
    EXPECT_GE(server_.Connections(), 1u); // the check was waiting when the game ended
    EXPECT_LT(took, 12s);                 // a held exit would wait out both GETs, 16 s
    EXPECT_TRUE(run.Boxes.empty()) << Describe(run);
}

} // namespace
} // namespace zempa::test
