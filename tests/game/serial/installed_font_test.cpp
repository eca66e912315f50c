// Copies of the project's font installed in Windows, for the whole Wine
// prefix (its font folders do not move with the user profile): each is
// reported before the font loads, and the font-change broadcast that follows
// does not wait for another process's window that stopped pumping. Runs
// alone: every other game of the prefix would see the copies.

#include "game_folder.h"
#include "host_texts.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"
#include "tiny_font.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

fs::path KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

// The font file in the system and the per-user font folders while alive.
class InstalledCopies {
public:
    InstalledCopies()
        : system_(KnownFolder(FOLDERID_Fonts) / L"tessavarinoli_mjp.ttf"),
          user_(KnownFolder(FOLDERID_LocalAppData) / L"Microsoft" / L"Windows" / L"Fonts" / L"tessavarinoli_mjp.ttf") {
        fs::create_directories(user_.parent_path());
        WriteFile(system_, TinyTrueTypeFont(HostGameFontFamily));
        WriteFile(user_, TinyTrueTypeFont(HostGameFontFamily));
    }
    ~InstalledCopies() {
        std::error_code ignored;
        fs::remove(system_, ignored);
        fs::remove(user_, ignored);
    }
    InstalledCopies(const InstalledCopies&) = delete;
    InstalledCopies& operator=(const InstalledCopies&) = delete;

    const fs::path& System() const { return system_; }
    const fs::path& User() const { return user_; }

private:
    fs::path system_;
    fs::path user_;
};

std::wstring InstalledWarning(const fs::path& path) {
    return L"检测到自定义字体 " + path.wstring() + L" 已被安装至系统，可能导致游戏无法正常显示文字，建议先行卸载";
}

TEST(InstalledFont, EachCopyIsReportedAndAHungWindowDoesNotHoldStartUp) {
    ASSERT_FALSE(KnownFolder(FOLDERID_Fonts).empty());
    const InstalledCopies copies;

    // Another process with a top-level window that stops pumping messages.
    GameFolderOptions hungOptions;
    hungOptions.Library = FakeLibraryPath();
    hungOptions.FolderName = L"hung";
    const GameFolder hung(hungOptions);
    std::promise<DWORD> hungProcess;
    GameRunOptions hungRun;
    hungRun.OnStart = [&hungProcess](const GameEvent& start) {
        hungProcess.set_value(static_cast<DWORD>(std::stoul(start.Field(0))));
    };
    auto hungResult = std::async(std::launch::async, [&] { return hung.Run({L"window", L"freeze=60000"}, hungRun); });
    std::future<DWORD> hungStart = hungProcess.get_future();
    ASSERT_EQ(hungStart.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const DWORD hungId = hungStart.get();
    // Its window exists before it freezes; give the freeze a moment to begin.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FindWindowW(hostgame::WindowClassName, nullptr) == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(FindWindowW(hostgame::WindowClassName, nullptr), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    GameFolderOptions options;
    options.Folders = {"tessavarinoli_cn/Resource"};
    options.Ini = "[Game]\n";
    options.InternalFontOnDisk = false;
    const GameFolder game(options);
    const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
    // Signed, so that the background check lets the game run on.
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames)
                        .Add(PlainEntry(HostGameFontPath, TinyTrueTypeFont(HostGameFontFamily))),
                    game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");

    const auto started = std::chrono::steady_clock::now();
    const GameRun run = game.Run({L"font"});
    const auto elapsed = std::chrono::steady_clock::now() - started;

    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, hungId)) {
        TerminateProcess(process, 9);
        CloseHandle(process);
    }
    hungResult.get();

    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_FALSE(run.TimedOut) << run.Describe();
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    // Without a bound the broadcast waits for the frozen window for as long as it is frozen.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    // One warning per copy, system first; the font then loads from the pack.
    ASSERT_EQ(run.Boxes.size(), 2u) << run.Describe();
    EXPECT_EQ(run.Boxes[0].Caption, L"FC-ERROR");
    EXPECT_EQ(run.Boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(run.Boxes[0].Text, InstalledWarning(copies.System()));
    EXPECT_EQ(run.Boxes[1].Caption, L"FC-ERROR");
    EXPECT_EQ(run.Boxes[1].Text, InstalledWarning(copies.User()));
    const GameEvent* font = run.Find("font", {"ok"});
    ASSERT_NE(font, nullptr) << run.Describe();
    EXPECT_EQ(font->Field(5), "tessavarinoli");
    EXPECT_EQ(font->Field(7), "glyph");
}

} // namespace
} // namespace zempa::test
