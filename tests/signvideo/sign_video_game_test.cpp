// The signature video at the start of the stand-in game: the library plays it
// through the stand-in player, relaunches the game and the relaunched copy
// runs the game without it. The relaunched copy takes its steps from
// ZEMPA_HOSTGAME_STEPS; the player logs every call with its process id.
//
// These tests run with a local time zone other than UTC (TZ in their CTest
// environment), so a stamp taken in local time would not verify.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "signvideo/watched_marker.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2246822519u) >> 11);
    return bytes;
}

const std::string Video = Bytes(200000, 3);

// Bytes no compression shrinks, so that an entry's stored data stay the
// bulk of its pack.
std::string RandomBytes(size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string Fnv1a(const std::string& bytes) {
    uint64_t digest = 14695981039346656037ull;
    for (char byte : bytes) digest = (digest ^ static_cast<uint8_t>(byte)) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(digest));
    return hex;
}

std::string Taken(const std::string& video) {
    return "TakeStream good size=" + std::to_string(video.size()) + " read=" + std::to_string(video.size()) +
           " fnv=" + Fnv1a(video) + " back=" + (video.size() > 16 ? "ok" : "none");
}

std::vector<std::string> FirstSetUp(const std::string& video, bool flag) {
    return {"initializeVantorel 1", "createVantorel logger", "SetDoubleA 0.4", "SetDoubleB 0.6", "SetFlagB 0",
            "SetFlagA 1", "SetFlagD 0", "SetFlagC 0", Taken(video), flag ? "QueryFlag 1" : "QueryFlag 0", "Destroy"};
}

std::vector<std::string> SecondSetUp(const std::string& video) {
    return {"initializeVantorel 1", "createVantorel logger", "SetDoubleA 0.4", "SetDoubleB 0.6", "SetFlagD 0",
            Taken(video), "Destroy"};
}

struct PlayerCall {
    std::string ProcessId;
    std::string Call;
};

class SignVideoGame {
public:
    SignVideoGame() : game_(Options()) {}

    static GameFolderOptions Options() {
        GameFolderOptions options;
        options.Ini = "[Advanced]\n";
        options.Folders = {"tessavarinoli_cn/Resource", "tessavarinoli_cn/Plugin"};
        return options;
    }

    // A pack with the video, or without it when `video` is null.
    void PackVideo(const std::string* video) {
        const PackKeys keys = PackKeys::FromModules((game_ / L"winmm.dll").wstring(), game_.ExePath().wstring());
        PackWriter pack(keys, NameMode::PlainNames);
        pack.Add(PlainEntry(L"base\\other.bin", "other"));
        if (video != nullptr) pack.Add(PlainEntry(L"base\\#morvendi_sign.webm", *video));
        // Signed, as the library checks every pack in the background.
        WriteSignedPack(pack, game_ / L"tessavarinoli_cn\\Resource\\tessavarinoli_cn_1.pswj");
    }
    // The video stored with `method` and `compression`, one byte of its stored
    // data changed after packing; the pack is signed again afterwards, so the
    // signature check passes and only the entry's own decode can notice.
    void PackTamperedVideo(const std::string& video, uint8_t method, Compression compression) {
        const PackKeys keys = PackKeys::FromModules((game_ / L"winmm.dll").wstring(), game_.ExePath().wstring());
        PackWriter pack(keys, NameMode::PlainNames);
        pack.Add(PlainEntry(L"base\\other.bin", "other"));
        pack.Add(PlainEntry(L"base\\#morvendi_sign.webm", video, method, compression));
        const fs::path file = game_ / L"tessavarinoli_cn\\Resource\\tessavarinoli_cn_1.pswj";
        std::string bytes = WriteSignedPack(pack, file);
        // The data area runs from PackDataOffset to the sealed index; the
        // video's data are nearly all of it, so its middle byte is theirs.
        ASSERT_GT(bytes.size(), PackDataOffset + video.size());
        bytes[PackDataOffset + (bytes.size() - PackDataOffset) / 2] ^= 0x40;
        WriteFile(file, bytes);
        TestPackSigner().SignPackFile(file);
    }
    void VideoOnDisk(const std::string& video) const { game_.Write(L"base\\#morvendi_sign.webm", video); }
    void InstallPlayer() const {
        fs::copy_file(BinDir() / L"vantorel" / L"Vantorel_dll.dll",
                      game_ / L"tessavarinoli_cn\\Plugin\\Vantorel_dll.dll");
    }

    GameRun Start(bool flag = false) {
        std::error_code ignored;
        fs::remove(log_, ignored);
        GameRunOptions options;
        options.Environment = {{L"ZEMPA_LOADER_PATH", game_.ExePath().wstring()},
                               {L"ZEMPA_HOSTGAME_STEPS", L"plain"},
                               {L"ZEMPA_VANTOREL_LOG", log_.wstring()},
                               {L"ZEMPA_VANTOREL_FLAG", flag ? L"1" : L"0"}};
        GameRun run = game_.Run({L"plain"}, options);
        calls_.clear();
        if (fs::exists(log_)) {
            std::istringstream lines(ReadFile(log_));
            std::string line;
            while (std::getline(lines, line)) {
                const size_t space = line.find(' ');
                calls_.push_back({line.substr(0, space), line.substr(space + 1)});
            }
        }
        return run;
    }

    // The player's calls; each from the process `processId` unless it is empty.
    std::vector<std::string> Calls(const std::string& processId) const {
        std::vector<std::string> calls;
        for (const PlayerCall& call : calls_) {
            if (!processId.empty()) {
                EXPECT_EQ(call.ProcessId, processId) << call.Call;
            }
            calls.push_back(call.Call);
        }
        return calls;
    }
    std::string PlayerProcess() const { return calls_.empty() ? std::string() : calls_[0].ProcessId; }

    fs::path Watched() const { return game_ / L"tessavarinoli_cn\\License\\tessavarinoli_cn_sign.bin"; }
    fs::path Handover() const { return game_ / L"tessavarinoli_cn\\License\\tessavarinoli_cn_tmp_sign.bin"; }
    const GameFolder& Folder() const { return game_; }

private:
    GameFolder game_;
    TempDir logDir_{L"zvtr"};
    fs::path log_ = logDir_ / L"player.log";
    std::vector<PlayerCall> calls_;
};

// Played in the first process, which ends with 0 before the game's code
// reports anything; the game runs in the relaunched one, which plays nothing.
void ExpectPlayedThenRelaunched(SignVideoGame& game, const GameRun& run, const std::vector<std::string>& calls) {
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Text;
    EXPECT_EQ(run.ExitCode, 0u) << run.Text;
    const auto processes = run.Processes();
    ASSERT_EQ(processes.size(), 1u) << run.Text;
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << run.Text;
    const std::string relaunched = processes[0][0].Field(0);
    ASSERT_FALSE(game.Calls("").empty()) << run.Text;
    const std::string player = game.PlayerProcess();
    EXPECT_NE(player, relaunched) << run.Text;
    EXPECT_EQ(game.Calls(player), calls) << run.Text;
    EXPECT_FALSE(fs::is_regular_file(game.Handover())) << run.Text;
}

// One process that runs the game without playing.
void ExpectNotPlayed(SignVideoGame& game, const GameRun& run) {
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Text;
    EXPECT_EQ(run.ExitCode, 0u) << run.Text;
    EXPECT_EQ(run.Processes().size(), 1u) << run.Text;
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << run.Text;
    EXPECT_TRUE(game.Calls("").empty()) << run.Text;
}

class SignVideoStartTest : public ::testing::TestWithParam<bool> {};

TEST_P(SignVideoStartTest, PlaysOnceAndUsesTheSecondSetUpOnceWatched) {
    const bool inPack = GetParam();
    SignVideoGame game;
    if (inPack) game.PackVideo(&Video);
    else game.VideoOnDisk(Video);
    game.InstallPlayer();

    GameRun run = game.Start(false);
    ExpectPlayedThenRelaunched(game, run, FirstSetUp(Video, false));
    EXPECT_TRUE(run.Boxes.empty()) << run.Text;
    EXPECT_FALSE(fs::exists(game.Watched()));

    run = game.Start(true);
    ExpectPlayedThenRelaunched(game, run, FirstSetUp(Video, true));
    EXPECT_EQ(ReadFile(game.Watched()).size(), 64u);

    run = game.Start(false);
    ExpectPlayedThenRelaunched(game, run, SecondSetUp(Video));
}

INSTANTIATE_TEST_SUITE_P(VideoPlace, SignVideoStartTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("InPack") : std::string("OnDiskOnly");
                         });

TEST(SignVideoGameTest, AnUnwritableHandoverMarkerStillRelaunchesOnlyOnce) {
    SignVideoGame game;
    game.PackVideo(&Video);
    game.InstallPlayer();
    fs::create_directories(game.Handover());
    const GameRun run = game.Start(false);
    ExpectPlayedThenRelaunched(game, run, FirstSetUp(Video, false));
    ASSERT_EQ(run.Boxes.size(), 1u) << run.Text;
    EXPECT_EQ(run.Boxes[0].Caption, L"T-ERROR");
    EXPECT_EQ(run.Boxes[0].Text, L"签名写入失败，可能需要以管理员身份运行或反馈该问题");
}

// Markers made here as a previous start would have left them.
TEST(SignVideoGameTest, OnlyAFreshUnboundHandoverMarkerSkipsTheVideo) {
    // Stay clear of a minute's end, so that "the previous minute" still is
    // one when the game looks.
    const auto second = [] {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count() %
               60;
    };
    if (second() >= 40) std::this_thread::sleep_for(std::chrono::seconds(61 - second()));
    const auto now = std::chrono::system_clock::now();
    const std::wstring folder = L"tessavarinoli_cn";
    auto marker = [&](std::chrono::system_clock::time_point time, bool machineBound) {
        const auto digest = ComputeWatchedDigest(folder + MinuteStamp(time), machineBound);
        return std::string(digest->begin(), digest->end());
    };

    struct Case {
        const char* Name;
        std::string Content;
        bool Skips;
    };
    const Case cases[] = {
        {"previous minute", marker(now - 60s, false), true},
        {"three minutes old", marker(now - 180s, false), false},
        {"63 bytes", marker(now, false).substr(0, 63), false},
        {"machine-bound", marker(now, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignVideoGame game;
        game.PackVideo(&Video);
        game.InstallPlayer();
        game.Folder().Write(game.Handover().lexically_relative(game.Folder().Path()), c.Content);
        const GameRun run = game.Start(false);
        if (c.Skips) {
            ExpectNotPlayed(game, run);
            EXPECT_FALSE(fs::exists(game.Handover()));
        } else {
            ExpectPlayedThenRelaunched(game, run, FirstSetUp(Video, false));
        }
    }

    // A valid marker that cannot be removed ends the step early: the game
    // runs in this process and the marker stays.
    SignVideoGame game;
    game.PackVideo(&Video);
    game.InstallPlayer();
    game.Folder().Write(game.Handover().lexically_relative(game.Folder().Path()), marker(now, false));
    SetFileAttributesW(game.Handover().c_str(), FILE_ATTRIBUTE_READONLY);
    const GameRun run = game.Start(false);
    ExpectNotPlayed(game, run);
    EXPECT_TRUE(fs::exists(game.Handover()));
    SetFileAttributesW(game.Handover().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(SignVideoGameTest, WithoutVideoOrPlayer) {
    {
        SCOPED_TRACE("no video: the player gets a failed stream, one relaunch");
        SignVideoGame game;
        game.PackVideo(nullptr);
        game.InstallPlayer();
        const GameRun run = game.Start(false);
        std::vector<std::string> calls = FirstSetUp("", false);
        calls[8] = "TakeStream failed unseekable";
        ExpectPlayedThenRelaunched(game, run, calls);
    }
    {
        SCOPED_TRACE("no player: one process, no marker");
        SignVideoGame game;
        game.PackVideo(&Video);
        const GameRun run = game.Start(false);
        ExpectNotPlayed(game, run);
        EXPECT_FALSE(fs::exists(game.Handover()));
        EXPECT_TRUE(run.Boxes.empty()) << run.Text;
    }
}

// The player reads the video on the main thread; the failed decode ends the
// process with its box before anything is relaunched.
TEST(SignVideoGameTest, ATamperedVideoEntryEndsTheStartWithTheDecodeBox) {
    struct Case {
        const char* Name;
        uint8_t Method;
        Compression Compress;
        std::wstring TextStart; // the box text, or its start when it names the decoder's error
        bool WholeText;
    };
    const Case cases[] = {
        {"authentication tag", EntryMethod::AesGcm, Compression::Zstd, L"Pswj file ra broken", true},
        {"compressed data", EntryMethod::XChaCha20Stream, Compression::Zstd, L"Pswj file r broken: ", false},
    };
    const std::string video = RandomBytes(200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SignVideoGame game;
        game.PackTamperedVideo(video, c.Method, c.Compress);
        game.InstallPlayer();
        const GameRun run = game.Start(false);
        // The game's code never ran, so it reported nothing.
        EXPECT_EQ(run.ExitCode, 1u) << run.Text;
        EXPECT_TRUE(run.Processes().empty()) << run.Text;
        ASSERT_EQ(run.Boxes.size(), 1u) << run.Text;
        EXPECT_EQ(run.Boxes[0].Caption, L"V-ERROR");
        if (c.WholeText) {
            EXPECT_EQ(run.Boxes[0].Text, c.TextStart);
        } else {
            EXPECT_EQ(run.Boxes[0].Text.substr(0, c.TextStart.size()), c.TextStart);
            EXPECT_GT(run.Boxes[0].Text.size(), c.TextStart.size());
        }
        // The player got as far as the stream, which never finished.
        std::vector<std::string> calls = FirstSetUp(video, false);
        calls.resize(8);
        EXPECT_EQ(game.Calls(game.PlayerProcess()), calls) << run.Text;
    }
}

// Registered as a test of its own (see CMakeLists.txt): the whole test
// process runs with WMI disabled, because Wine gives a program it starts the
// WINEDLLOVERRIDES of the starting process, whatever its environment block
// says. Without the machine's identifiers no watched marker is ever made,
// silently, so every start takes the first set-up.
TEST(SignVideoWmiOffTest, DISABLED_EveryStartUsesTheFirstSetUpAndWritesNoMarker) {
    ASSERT_FALSE(ComputeWatchedDigest(L"probe", true).has_value()) << "WMI answers: wbemprox is not disabled";
    SignVideoGame game;
    game.PackVideo(&Video);
    game.InstallPlayer();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const GameRun run = game.Start(true);
        ExpectPlayedThenRelaunched(game, run, FirstSetUp(Video, true));
        EXPECT_TRUE(run.Boxes.empty()) << run.Text;
        EXPECT_FALSE(fs::exists(game.Watched()));
    }
}

} // namespace
} // namespace zempa::test
