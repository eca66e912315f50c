// The library in a real game process: the hand-over at the game's entry point
// and the one export.

#include "core/wait_mutex.h"

#include "game_folder.h"
#include "pe_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ResultHasStart(const test::GameFolder& game) {
    const fs::path result = game.Path().parent_path() / L"result.txt";
    return fs::exists(result) && test::ReadFile(result).find("start\t") != std::string::npos;
}

TEST(EntryPointTest, StartupRunsOnceBeforeTheGameAndTheEntryIsRestored) {
    test::GameFolder game;
    // While a relauncher still holds its mutex, start-up waits at the entry
    // point, so none of the game's own code can have run.
    HANDLE mutex = CreateWaitMutex(L"relaunch", game.ExePath().wstring());
    ASSERT_NE(mutex, nullptr);
    auto run = std::async(std::launch::async, [&game] { return game.Run({L"plain", L"hold=4000"}); });

    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(ResultHasStart(game)) << "the game's code ran before start-up finished";

    ReleaseMutex(mutex);
    CloseHandle(mutex);
    // Once the game's own code runs, its entry point holds its own bytes again.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ResultHasStart(game) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ResultHasStart(game));

    const test::PeImage image(game.ExePath());
    const auto expected = image.Read(image.EntryPoint(), 16);
    std::vector<uint8_t> actual(expected.size());
    DWORD pid = 0;
    {
        const auto events = test::ParseGameEvents(test::ReadFile(game.Path().parent_path() / L"result.txt"));
        ASSERT_FALSE(events.empty());
        pid = static_cast<DWORD>(std::stoul(events.front().Field(0)));
    }
    HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    SIZE_T read = 0;
    EXPECT_TRUE(ReadProcessMemory(process,
                                  reinterpret_cast<const void*>(uintptr_t{0x400000} + image.EntryPoint()),
                                  actual.data(), actual.size(), &read));
    CloseHandle(process);
    EXPECT_EQ(actual, expected);

    const test::GameRun result = run.get();
    EXPECT_TRUE(result.LibraryFromGameFolder);
    EXPECT_EQ(result.ExitCode, 0u) << result.Text;
    ASSERT_NE(result.Find("plain"), nullptr);
    // Start-up ran once: without a configuration file it reports that once.
    ASSERT_EQ(result.Boxes.size(), 1u);
    EXPECT_EQ(result.Boxes[0].Caption, L"DM-ERROR");
}

TEST(EntryPointTest, AnOutsideLaunchersMutexIsWaitedForAtMostFiveSeconds) {
    test::GameFolder game;
    HANDLE mutex = CreateWaitMutex(L"loader", game.ExePath().wstring());
    ASSERT_NE(mutex, nullptr);
    const auto started = std::chrono::steady_clock::now();
    const test::GameRun result = game.Run({L"plain"});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    CloseHandle(mutex);
    EXPECT_EQ(result.ExitCode, 0u) << result.Text;
    EXPECT_NE(result.Find("plain"), nullptr);
    EXPECT_GE(elapsed, 4500ms);
}

TEST(EntryPointTest, TheExportShowsItsOwnNameUnderDmInfo) {
    test::GameFolder game;
    game.WriteIni("[Advanced]\n");
    const test::GameRun result = game.Run({L"load=winmm.dll|ZEMPA_EXTERN_FUNC"});
    EXPECT_TRUE(result.LibraryFromGameFolder) << result.Text;
    EXPECT_EQ(result.ExitCode, 0u) << result.Text;
    ASSERT_EQ(result.Boxes.size(), 1u) << result.Text;
    EXPECT_EQ(result.Boxes[0].Caption, L"DM-INFO");
    EXPECT_EQ(result.Boxes[0].Flags, static_cast<UINT>(MB_OK));
    EXPECT_EQ(result.Boxes[0].Text, L"ZEMPA_EXTERN_FUNC");
    const test::GameEvent* load = result.Find("load");
    ASSERT_NE(load, nullptr) << result.Text;
    EXPECT_NE(result.Text.find("\t1"), std::string::npos) << "the export returns IDOK";
}

} // namespace
} // namespace zempa
