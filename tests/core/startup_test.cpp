// The start-up steps that decide settings and refusals, run in this process
// (or a child copy when the step ends the process).

#include "core/config.h"
#include "core/environment_variable.h"
#include "core/message_box.h"
#include "core/startup.h"
#include "core/wait_mutex.h"
#include "hook/api_hook.h"
#include "locale/environment.h"
#include "locale/relaunch_mark.h"

#include "child_scenario.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zempa {
namespace {

namespace fs = std::filesystem;

// Runs in a folder of its own and leaves the globals as it found them.
class StartupStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.Path());
        ConfigIni.reset();
        IatHookEnabled = false;
        MemoryModuleBackend = 1;
    }
    void TearDown() override {
        fs::current_path(previous_);
        ConfigIni.reset();
        IatHookEnabled = false;
        MemoryModuleBackend = 1;
    }
    void WriteIni(const std::optional<std::string>& text) {
        if (text) test::WriteFile(dir_ / L"tessavarinoli_cn.ini", *text);
    }

    test::TempDir dir_;

private:
    fs::path previous_;
};

TEST_F(StartupStepTest, HookModeAndLibraryBackEndFromTheConfiguration) {
    const struct {
        const char* Name;
        std::optional<std::string> Ini;
        bool ExpectedIat;
        int32_t ExpectedBackend;
        std::wstring ExpectedBoxCaption; // empty: no box
    } cases[] = {
        {"no file: inline detours, back end 1", std::nullopt, false, 1, L"DM-ERROR"},
        {"empty Advanced section: import-table hooks", "[Advanced]\n", true, 1, L""},
        {"import-table mode switched off", "[Advanced]\nIatHookEnabled=False\n", false, 1, L""},
        {"back end 0 clamps to 1", "[Advanced]\nMemoryModuleBackend=0\n", true, 1, L""},
        {"negative back end clamps to 1", "[Advanced]\nMemoryModuleBackend=-5\n", true, 1, L""},
        {"back end 2 stays", "[advanced]\nmemorymodulebackend=2\n", true, 2, L""},
        {"back end 7 clamps to 3", "[Advanced]\nMemoryModuleBackend=7\n", true, 3, L""},
        {"a back end that does not convert keeps 1", "[Advanced]\nMemoryModuleBackend=abc\n", true, 1, L"T-ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::error_code ignored;
        fs::remove(dir_ / L"tessavarinoli_cn.ini", ignored);
        WriteIni(c.Ini);
        IatHookEnabled = false;
        MemoryModuleBackend = 1;
        test::MessageBoxCapture capture;
        LoadConfigIni();
        ApplyHookSettings();
        EXPECT_EQ(IatHookEnabled, c.ExpectedIat);
        EXPECT_EQ(MemoryModuleBackend, c.ExpectedBackend);
        const auto boxes = capture.Boxes();
        if (c.ExpectedBoxCaption.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Caption, c.ExpectedBoxCaption);
        }
    }
}

TEST_F(StartupStepTest, LocaleEmulationWantedUnderWineOnlyWarns) {
    // Wine's code page here is not 936, so the settings ask for a switch that
    // the loader cannot make under Wine: one warning, and start-up goes on.
    WriteIni("[Game]\nChangeLocale=True\nAnsiCodePage=936\n");
    test::MessageBoxCapture capture;
    LoadConfigIni();
    ApplyLocaleEmulation();
    const auto boxes = capture.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, L"T-WARNING");
    EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes[0].Text, L"检测到 wine 环境，LEP 自动转区失效，建议您手动切换至对应的区域和语言");
}

TEST_F(StartupStepTest, LocaleEmulationIdleWhenTheCodePageAlreadyMatches) {
    WriteIni("[Game]\nChangeLocale=True\nAnsiCodePage=" + std::to_string(GetACP()) + "\n");
    // As in a game the emulator started: copies it starts later begin afresh.
    SetLocaleRelaunchMark(LocaleRelaunchMark::Relaunched);
    test::MessageBoxCapture capture;
    LoadConfigIni();
    ApplyLocaleEmulation();
    EXPECT_TRUE(capture.Boxes().empty());
    EXPECT_EQ(CurrentLocaleRelaunchMark(), LocaleRelaunchMark::None);
}

TEST_F(StartupStepTest, WriteAccessProbeLeavesNothingBehind) {
    test::MessageBoxCapture capture;
    EnsureWriteAccess();
    EXPECT_TRUE(capture.Boxes().empty());
    EXPECT_FALSE(fs::exists(dir_ / L"#ZEMPA_WRITE_ACCESS_TEST"));
}

UINT WINAPI Utf8CodePage() { return CP_UTF8; }

ZEMPA_CHILD_SCENARIO(RefuseUtf8) {
    api::GetACP.Original = reinterpret_cast<uintptr_t>(&Utf8CodePage);
    RefuseUtf8CodePage();
    return 0;
}

HANDLE WINAPI FailingCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

ZEMPA_CHILD_SCENARIO(NoWriteAccessAsAdministrator) {
    api::CreateFileW.Original = reinterpret_cast<uintptr_t>(&FailingCreateFileW);
    EnsureWriteAccess();
    return 0;
}

// Windows 7 without KB2533623: kernel32 lacks the one export named here.
const char* HiddenExport = "";

FARPROC WINAPI GetProcAddressWithoutHidden(HMODULE module, LPCSTR name) {
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF && std::string_view(name) == HiddenExport) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return GetProcAddress(module, name);
}

int SetupSearchPathWithout(const char* hidden) {
    HiddenExport = hidden;
    api::GetProcAddress.Original = reinterpret_cast<uintptr_t>(&GetProcAddressWithoutHidden);
    SetupDllSearchPath();
    return 0;
}

ZEMPA_CHILD_SCENARIO(NoAddDllDirectory) { return SetupSearchPathWithout("AddDllDirectory"); }

ZEMPA_CHILD_SCENARIO(NoSetDefaultDllDirectories) { return SetupSearchPathWithout("SetDefaultDllDirectories"); }

bool NotAdministrator() { return false; }

BOOL WINAPI RecordShellExecute(SHELLEXECUTEINFOW* info) {
    wchar_t path[1024] = {};
    GetEnvironmentVariableW(L"ZEMPA_TEST_RECORD", path, 1024);
    test::WriteFile(path, test::Narrow(std::wstring(info->lpVerb ? info->lpVerb : L"") + L"|" +
                                       (info->lpFile ? info->lpFile : L"")));
    return TRUE;
}

ZEMPA_CHILD_SCENARIO(NoWriteAccessRelaunchesElevated) {
    api::CreateFileW.Original = reinterpret_cast<uintptr_t>(&FailingCreateFileW);
    EnvironmentSeams seams = RealEnvironmentSeams();
    seams.IsAdministrator = &NotAdministrator;
    seams.ShellExecuteExW = &RecordShellExecute;
    SetEnvironmentSeams(seams);
    EnsureWriteAccess();
    return 7; // not reached: the relaunch ends the process
}

TEST(StartupRelaunchTest, NoWriteAccessWithoutAdministratorRightsRelaunchesElevated) {
    test::TempDir dir;
    test::ChildOptions options;
    options.WorkingDirectory = dir.Path();
    options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = (dir / L"boxes.log").wstring();
    options.Environment[L"ZEMPA_TEST_RECORD"] = (dir / L"relaunch.txt").wstring();
    const auto result = test::RunChildScenario("NoWriteAccessRelaunchesElevated", options);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0u);
    EXPECT_TRUE(test::ReadMessageBoxLog(dir / L"boxes.log").empty());
    const std::string record = test::ReadFile(dir / L"relaunch.txt");
    EXPECT_TRUE(record.starts_with("runas|")) << record;
}

struct FatalCase {
    const char* Scenario;
    std::wstring Caption;
    std::wstring Text;
};

TEST(StartupFatalTest, RefusalsShowTheirBoxAndExitWithOne) {
    const FatalCase cases[] = {
        {"RefuseUtf8", L"DM-ERROR",
         L"本游戏不支持在开启 UTF-8 全球语言支持选项的环境下运行，请先关闭此选项"},
        // Wine's processes hold administrator rights: an elevated relaunch
        // would meet the same folder again, so the process stops instead.
        {"NoWriteAccessAsAdministrator", L"T-ERROR", L"无法确保写入权限: 游戏目录不可写入\n"},
        {"NoAddDllDirectory", L"T-ERROR", L"Please download KB2533623 for windows7"},
        {"NoSetDefaultDllDirectories", L"T-ERROR", L"Please download KB2533623 for windows7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scenario);
        test::TempDir dir;
        const fs::path log = dir / L"boxes.log";
        test::ChildOptions options;
        options.WorkingDirectory = dir.Path();
        options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = log.wstring();
        const auto result = test::RunChildScenario(c.Scenario, options);
        ASSERT_FALSE(result.TimedOut);
        EXPECT_EQ(result.ExitCode, 1u);
        const auto boxes = test::ReadMessageBoxLog(log);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Caption, c.Caption);
        EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes[0].Text, c.Text);
    }
}

// The launcher wait with short bounds: 1.5 s (or ZEMPA_TEST_PREDECESSOR_WAIT_MS)
// for a predecessor of this system, 1 s for an outside launcher.
ZEMPA_CHILD_SCENARIO(WaitForLauncherBriefly) {
    const std::wstring predecessorMs = EnvironmentValue(L"ZEMPA_TEST_PREDECESSOR_WAIT_MS");
    const uint32_t predecessorLimit = predecessorMs.empty() ? 1500u : static_cast<uint32_t>(std::stoul(predecessorMs));
    SetLauncherWaitLimits({.PredecessorMs = predecessorLimit, .OutsideLauncherMs = 1000});
    WaitForLauncher();
    return 90; // went on
}

// A wait mutex named after this executable, as the process that starts a
// copy of it holds it; held on a thread of its own until `holdMs` have
// passed or the holder is destroyed.
class HeldWaitMutex {
public:
    HeldWaitMutex(const wchar_t* tag, DWORD holdMs) : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        holder_ = std::thread([this, tag, holdMs, created] {
            wchar_t self[MAX_PATH] = {};
            GetModuleFileNameW(nullptr, self, MAX_PATH);
            HANDLE mutex = CreateWaitMutex(tag, self);
            // Another test of this executable (a relaunch) may have made the
            // same name a moment earlier, and then creating it does not own it.
            WaitForSingleObject(mutex, 30000);
            SetEvent(created);
            WaitForSingleObject(stop_, holdMs);
            while (ReleaseMutex(mutex)) {
            }
            CloseHandle(mutex);
        });
        WaitForSingleObject(created, INFINITE);
        CloseHandle(created);
    }
    ~HeldWaitMutex() {
        SetEvent(stop_);
        holder_.join();
        CloseHandle(stop_);
    }
    HeldWaitMutex(const HeldWaitMutex&) = delete;
    HeldWaitMutex& operator=(const HeldWaitMutex&) = delete;

private:
    HANDLE stop_;
    std::thread holder_;
};

void LauncherWaitCases() {
    const struct {
        const char* Name;
        const wchar_t* Tag; // null: nobody holds a mutex
        DWORD HoldMs;
        DWORD ExpectedExit;
        bool ExpectBox;
    } cases[] = {
        {"no launcher", nullptr, 0, 90, false},
        {"relaunching copy that hangs while exiting", L"relaunch", INFINITE, 1, true},
        {"locale-emulator launch that hangs while exiting", L"lep", INFINITE, 1, true},
        {"outside launcher that lives on", L"loader", INFINITE, 90, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        test::ChildOptions options;
        options.WorkingDirectory = dir.Path();
        options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = (dir / L"boxes.log").wstring();
        std::optional<HeldWaitMutex> held;
        if (c.Tag != nullptr) held.emplace(c.Tag, c.HoldMs);
        const auto result = test::RunChildScenario("WaitForLauncherBriefly", options);
        held.reset();
        ASSERT_FALSE(result.TimedOut);
        EXPECT_EQ(result.ExitCode, c.ExpectedExit);
        const auto boxes = test::ReadMessageBoxLog(dir / L"boxes.log");
        if (!c.ExpectBox) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Caption, L"T-ERROR");
        EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes[0].Text, L"先前启动的游戏进程未能正常退出，请在任务管理器中结束该进程后重新启动游戏");
    }
}

void PredecessorEndingInTimeCase() {
    test::TempDir dir;
    test::ChildOptions options;
    options.WorkingDirectory = dir.Path();
    options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = (dir / L"boxes.log").wstring();
    options.Environment[L"ZEMPA_TEST_PREDECESSOR_WAIT_MS"] = L"30000";
    constexpr std::chrono::milliseconds Hold{3000}; // longer than the child takes to start
    const auto start = std::chrono::steady_clock::now();
    test::ChildResult result;
    {
        // Released early when the child ends first.
        HeldWaitMutex held(L"relaunch", static_cast<DWORD>(Hold.count()));
        result = test::RunChildScenario("WaitForLauncherBriefly", options);
    }
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 90u);
    EXPECT_GE(ended - start, Hold) << "the copy went on before its predecessor ended";
    EXPECT_TRUE(test::ReadMessageBoxLog(dir / L"boxes.log").empty());
}

// One test for every case: the mutexes are named after this executable, so
// tests running side by side would meet each other's.
TEST(StartupLauncherWaitTest, PredecessorIsWaitedForWithinABound) {
    LauncherWaitCases();
    SCOPED_TRACE("predecessor that ends in time");
    PredecessorEndingInTimeCase();
}

} // namespace
} // namespace zempa
