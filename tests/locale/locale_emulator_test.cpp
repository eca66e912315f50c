#include "locale/locale_emulator.h"

#include "core/config.h"
#include "core/startup.h"
#include "core/wait_mutex.h"

#include "child_scenario.h"
#include "game_folder.h"
#include "launch_harness.h"
#include "test_support.h"
#include "wine_dll_override.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using test::EnvironmentValue;

// Settings "a|o|l|f|r|h|time zone" from the environment.
LocaleEmulationSettings SettingsFromEnvironment() {
    // Any field that is absent keeps the default of LocaleEmulationSettings, so an unset variable
    // gives the defaults unchanged.
    LocaleEmulationSettings settings;
    std::wstringstream fields(EnvironmentValue(L"ZEMPA_TEST_LEP_SETTINGS"));
    std::wstring field;
    // The six numbers are read in this order, so "936|437|2052|134|7|0|China Standard Time" sets
    // the ANSI code page to 936 and the OEM code page to 437, and so on down to HookUILanguageMode
    // 0. Each field must be decimal, because std::stoul throws on an empty or non-numeric field.
    uint32_t* numbers[] = {&settings.AnsiCodePage, &settings.OemCodePage, &settings.LocaleId, &settings.FontCharSet,
                           &settings.RegistryRedirectionMode, &settings.HookUILanguageMode};
    for (uint32_t* number : numbers) {
        if (std::getline(fields, field, L'|')) *number = static_cast<uint32_t>(std::stoul(field));
    }
    // The time zone takes the rest of the text, so it may contain any character, including a
    // vertical bar.
    if (std::getline(fields, field)) settings.TimezoneId = field;
    return settings;
}

ZEMPA_CHILD_SCENARIO(LepLaunch) {
    test::ApplyLaunchHarness();
    // Runs only when a test names this scenario. The loader path and settings come from the
    // environment that LepTest::Run or the last test sets.
    RelaunchWithLocaleEmulator(EnvironmentValue(L"ZEMPA_TEST_LOADER"), SettingsFromEnvironment());
}

// The start-up step with the settings of the game folder's configuration.
ZEMPA_CHILD_SCENARIO(StartupLocaleEmulation) {
    test::ApplyLaunchHarness();
    LoadConfigIni();
    SetupDllSearchPath();
    // When the configuration asks for emulation and a start is made, the tests expect exit code 0,
    // so the process does not reach the return below.
    ApplyLocaleEmulation();
    // 90 lets a test tell "went on" apart from 0 (started) and 1 (failed).
    return 90; // went on: no relaunch
}

// Each copy of the game in a chain of locale-emulator starts: records that
// it ran and whether start-up went on, and refuses to go deeper than three
// copies so that a loop ends in a failed test, not in endless processes.
ZEMPA_CHILD_SCENARIO(StartupLocaleEmulationChain) {
    test::ApplyLaunchHarness();
    const std::wstring log = EnvironmentValue(L"ZEMPA_TEST_CHAIN_LOG");
    const std::wstring depthText = EnvironmentValue(L"ZEMPA_TEST_CHAIN_DEPTH");
    // The top copy finds no depth and starts at 0. Each copy writes depth + 1 into its own
    // environment, and the copy it starts inherits that value, so a healthy chain logs run=0,
    // run=1 and went-on=1.
    const int depth = depthText.empty() ? 0 : std::stoi(depthText);
    test::AppendUtf8(log, "run=" + std::to_string(depth) + "\n");
    // 91 marks a copy at depth 3 or more. The chain test stops waiting when it sees run=3, so a
    // relaunch loop fails the test and does not run forever.
    if (depth >= 3) return 91;
    SetEnvironmentVariableW(L"ZEMPA_TEST_CHAIN_DEPTH", std::to_wstring(depth + 1).c_str());
    LoadConfigIni();
    SetupDllSearchPath();
    ApplyLocaleEmulation();
    // Reached only when ApplyLocaleEmulation returned instead of relaunching.
    test::AppendUtf8(log, "went-on=" + std::to_string(depth) + "\n");
    return 90;
}

std::wstring OwnExeName() {
    // 32768 characters covers the longest path Windows allows. The string is then cut to the
    // length the call returns.
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    // Only the file name is kept, because the game copy in each folder must carry the same name as
    // this executable.
    return fs::path(buffer).filename().wstring();
}

fs::path StubLibrary() { return test::BinDir() / L"lepstub" / L"LoaderDll_x86.dll"; }

// The block as the loader must see it, written out field by field.
std::string ExpectedBlockHex(const uint32_t (&numbers)[6], std::wstring_view timeZone) {
    std::string bytes;
    auto put32 = [&](uint32_t value) {
        // Writes little-endian, so 936 (0x3A8) becomes bytes A8 03 00 00 and hex "A8030000".
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put32(416);
    put32(4);
    for (uint32_t number : numbers) put32(number);
    for (size_t i = 0; i < 128; ++i) {
        // A name is cut after 127 UTF-16 units, and unit 128 is always zero, so the terminator
        // survives any length. A shorter name is padded with zeros to 256 bytes.
        const uint16_t unit = i < timeZone.size() && i < 127 ? static_cast<uint16_t>(timeZone[i]) : 0;
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // The block ends with 128 zero bytes after the time zone field.
    bytes.append(128, '\0');
    std::string hex;
    for (unsigned char byte : bytes) {
        const char* digits = "0123456789ABCDEF";
        // Uppercase hex, two characters per byte, matching BlockHex.
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string BlockHex(const LepParameterBlock& block) {
    std::string hex;
    // Dumps the struct's raw memory, padding included, so any byte that differs from the
    // hand-built layout shows up in the comparison.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    for (size_t i = 0; i < sizeof(block); ++i) {
        const char* digits = "0123456789ABCDEF";
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

TEST(LepParameterBlockTest, LayoutByteForByte) {
    LocaleEmulationSettings settings;
    settings.AnsiCodePage = 936;
    settings.OemCodePage = 437;
    settings.LocaleId = 0x0804;
    settings.FontCharSet = 134;
    settings.RegistryRedirectionMode = 0xA1B2C3D4;
    settings.HookUILanguageMode = 0;
    settings.TimezoneId = L"China Standard Time";
    EXPECT_EQ(BlockHex(BuildLepParameterBlock(settings)),
              ExpectedBlockHex({936, 437, 0x0804, 134, 0xA1B2C3D4, 0}, L"China Standard Time"));
    // A default LocaleEmulationSettings must produce code pages 932/932, locale 1041, character
    // set 128, modes 2 and 1, and "Tokyo Standard Time".
    EXPECT_EQ(BlockHex(BuildLepParameterBlock({})), ExpectedBlockHex({932, 932, 1041, 128, 2, 1}, L"Tokyo Standard Time"));
}

TEST(LepParameterBlockTest, TimeZoneNameAlwaysKeepsItsTerminator) {
    // 0 gives an empty name, 127 fills the field exactly, and 128 and 300 must be cut to 127
    // units. U+6771 is one UTF-16 unit, so the length in units equals the length in characters.
    for (size_t length : {0u, 127u, 128u, 300u}) {
        SCOPED_TRACE(length);
        LocaleEmulationSettings settings;
        settings.TimezoneId.assign(length, L'\u6771');
        const LepParameterBlock block = BuildLepParameterBlock(settings);
        const size_t kept = std::min<size_t>(length, 127);
        EXPECT_EQ(std::wstring(block.TimezoneName), settings.TimezoneId.substr(0, kept));
        // ExpectedBlockHex does its own truncation, so it can be given the full over-long name.
        EXPECT_EQ(BlockHex(block), ExpectedBlockHex({932, 932, 1041, 128, 2, 1}, settings.TimezoneId));
    }
}

TEST(LepPathMessageTest, Text) {
    EXPECT_EQ(FormatLepPathMessage(L"C:\\\u7B80\u4F53\\game.exe", 932),
              L"当前主模块路径 [C:\\\u7B80\u4F53\\game.exe] 含有非法字符，请先将其移动至合法转区目标 ANSI(932) 路径");
    // The largest 32-bit code page is printed as an unsigned decimal, and an empty path leaves the
    // brackets empty.
    EXPECT_EQ(FormatLepPathMessage(L"", 4294967295u),
              L"当前主模块路径 [] 含有非法字符，请先将其移动至合法转区目标 ANSI(4294967295) 路径");
}

struct LepRun {
    test::ChildResult Child;
    std::map<std::string, std::string> Loader;   // what the stand-in loader received and did
    std::map<std::string, std::string> Recorder; // the started program's record
    std::vector<test::HarnessBoxRecord> Boxes; // with the state of the wait mutex at each
    bool LoaderLoaded = false;
};

struct LepSetup {
    std::wstring Scenario = L"LepLaunch";
    std::wstring Seams = L"admin";
    std::wstring Loader;   // for LepLaunch: the library to load
    std::wstring Settings; // for LepLaunch
    std::wstring LoaderResult = L"0";
    // When false, the recorder log is read once without waiting, because no program should have
    // started.
    bool ExpectStart = true;
};

// A game folder whose game EXE (named like this test executable, since that
// is the main module the launch looks at) is the stand-in launcher.
class LepTest : public ::testing::Test {
protected:
    void MakeFolder(const std::wstring& name) {
        folder_ = temp_ / name;
        fs::create_directories(folder_);
        // copy_file throws if the target exists, so each test makes one folder per name.
        fs::copy_file(test::BinDir() / L"launch_recorder.exe", Game());
    }
    fs::path Game() const { return folder_ / OwnExeName(); }

    LepRun Run(const LepSetup& setup) {
        const fs::path loaderLog = temp_ / L"loader.txt";
        const fs::path recorderLog = temp_ / L"recorder.txt";
        const fs::path boxLog = temp_ / L"boxes.txt";
        const fs::path opened = temp_ / L"opened";
        const fs::path loaded = temp_ / L"loaded";
        // Run is called repeatedly by the failure test, so files from an earlier case must not be
        // read as this one's.
        for (const fs::path& file : {loaderLog, recorderLog, boxLog, opened, loaded}) fs::remove(file);
        // The same name is given to the box seam and to the recorder: each box logs whether the
        // launcher's "lep" mutex existed at that moment, and the recorder reports how it found
        // that mutex.
        const std::wstring mutexName = FormatWaitMutexName(L"lep", Game().wstring());
        test::ChildOptions options;
        options.WorkingDirectory = folder_;
        options.Environment = {
            {L"ZEMPA_CHILD_SCENARIO", setup.Scenario},
            {L"ZEMPA_TEST_SEAMS", setup.Seams},
            {L"ZEMPA_TEST_LOADER", setup.Loader},
            {L"ZEMPA_TEST_LEP_SETTINGS", setup.Settings},
            {L"ZEMPA_TEST_BOX_LOG", boxLog.wstring()},
            {L"ZEMPA_TEST_BOX_MUTEX", mutexName},
            {L"ZEMPA_LEPSTUB_LOG", loaderLog.wstring()},
            {L"ZEMPA_LEPSTUB_RESULT", setup.LoaderResult},
            {L"ZEMPA_LEPSTUB_HOLD_UNTIL", opened.wstring()},
            {L"ZEMPA_LEPSTUB_LOADED", loaded.wstring()},
            {L"ZEMPA_RECORDER_LOG", recorderLog.wstring()},
            {L"ZEMPA_RECORDER_MUTEX", mutexName},
            {L"ZEMPA_RECORDER_OPENED", opened.wstring()},
        };
        LepRun run;
        // The extra argument lets ExpectGameStarted check that arguments of the launching process
        // are not passed on to the game.
        run.Child = test::RunChild(test::ChildScenarioCommandLine() + L" --game-argument", options);
        // The child has ended by now, so the loader's log is complete and is read without waiting.
        run.Loader = test::ReadKeyValues(loaderLog);
        // The started game outlives the child, so its record may appear up to 30 s later.
        run.Recorder = setup.ExpectStart ? test::WaitForRecord(recorderLog, std::chrono::seconds(30))
                                         : test::ReadKeyValues(recorderLog);
        run.Boxes = test::ReadHarnessBoxes(boxLog);
        run.LoaderLoaded = fs::exists(loaded);
        return run;
    }

    void ExpectGameStarted(const LepRun& run) {
        // Asserted first because the at() calls below throw on a missing key.
        ASSERT_FALSE(run.Recorder.empty()) << "the game never ran";
        std::error_code error;
        // With an error_code, fs::equivalent returns false instead of throwing when a path cannot
        // be compared.
        EXPECT_TRUE(fs::equivalent(test::Widen(run.Recorder.at("module")), Game(), error)) << run.Recorder.at("module");
        EXPECT_TRUE(fs::equivalent(test::Widen(run.Recorder.at("directory")), folder_, error));
        EXPECT_EQ(run.Recorder.at("command-line"), "\"" + test::Narrow(Game().wstring()) + "\"");
        // The launching process held the "lep" mutex named after the game until it ended.
        EXPECT_EQ(run.Recorder.at("mutex"), "abandoned");
    }

    test::TempDir temp_{L"zempa-lep"};
    fs::path folder_;
};

TEST_F(LepTest, StartupHandsTheConfiguredSettingsToTheLoader) {
    MakeFolder(L"game");
    // No loader path is given to this scenario, so the library must be found through the game
    // folder's configuration.
    fs::create_directories(folder_ / L"tessavarinoli_cn" / L"Plugin");
    fs::copy_file(StubLibrary(), folder_ / L"tessavarinoli_cn" / L"Plugin" / L"LoaderDll_x86.dll");
    // Code page 936 differs from the system's here; the loader is found in the plug-in folder.
    ASSERT_NE(GetACP(), 936u);
    test::WriteFile(folder_ / L"tessavarinoli_cn.ini",
                    "[Game]\r\nChangeLocale=True\r\nAnsiCodePage=936\r\nOemCodePage=437\r\nLocaleId=2052\r\n"
                    "FontCharSet=134\r\nRegistryRedirectionMode=7\r\nHookUILanguageMode=0\r\n"
                    "TimezoneId=China Standard Time\r\n");
    LepRun run = Run({.Scenario = L"StartupLocaleEmulation", .Seams = L"admin,not-wine"});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    ASSERT_FALSE(run.Loader.empty()) << "the loader was never called";
    // The ini gives the locale as decimal 2052, which is the same value as the 0x0804 used in the
    // layout test.
    EXPECT_EQ(run.Loader["block"], ExpectedBlockHex({936, 437, 2052, 134, 7, 0}, L"China Standard Time"));
    EXPECT_EQ(run.Loader["application"], test::Narrow(Game().wstring()));
    EXPECT_EQ(run.Loader["command-line"], "\"" + test::Narrow(Game().wstring()) + "\"");
    EXPECT_EQ(run.Loader["directory"], test::Narrow(folder_.wstring()));
    EXPECT_EQ(run.Loader["flags"], "0x10");
    // 68 here and 72 in the non-administrator test are the 32-bit sizes of STARTUPINFOW and
    // STARTUPINFOEXW.
    EXPECT_EQ(run.Loader["startup-cb"], "68");
    EXPECT_EQ(run.Loader["startup-flags"], "0x0"); // no show-window setting
    EXPECT_EQ(run.Loader["show-window"], "0");
    EXPECT_EQ(run.Loader["process-information-zero"], "1");
    EXPECT_EQ(run.Loader["reserved"], "0,0,0,0");
    EXPECT_EQ(run.Loader["start"], "ok");
    ExpectGameStarted(run);
}

// The stand-in loader reports success but leaves the code page as it was:
// the copy it started warns once and runs instead of starting the loader again.
TEST_F(LepTest, LoaderThatLeavesTheCodePageStartsNoSecondRound) {
    folder_ = temp_ / L"game";
    fs::create_directories(folder_ / L"tessavarinoli_cn" / L"Plugin");
    // The game is this test executable, so the started copy runs the chain scenario too.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Both copies inherit the same box log, so the single box expected below comes from whichever
    // copy reached it.
    fs::copy_file(self, Game());
    fs::copy_file(StubLibrary(), folder_ / L"tessavarinoli_cn" / L"Plugin" / L"LoaderDll_x86.dll");
    ASSERT_NE(GetACP(), 936u);
    test::WriteFile(folder_ / L"tessavarinoli_cn.ini", "[Game]\r\nChangeLocale=True\r\nAnsiCodePage=936\r\n");
    const fs::path chainLog = temp_ / L"chain.txt";
    const fs::path boxLog = temp_ / L"boxes.txt";
    test::ChildOptions options;
    options.WorkingDirectory = folder_;
    options.Environment = {
        {L"ZEMPA_CHILD_SCENARIO", L"StartupLocaleEmulationChain"},
        {L"ZEMPA_TEST_SEAMS", L"admin,not-wine"},
        {L"ZEMPA_TEST_CHAIN_LOG", chainLog.wstring()},
        {L"ZEMPA_TEST_BOX_LOG", boxLog.wstring()},
        {L"ZEMPA_LEPSTUB_LOG", (temp_ / L"loader.txt").wstring()},
    };
    const test::ChildResult first = test::RunChild(test::ChildScenarioCommandLine(), options);
    EXPECT_EQ(first.ExitCode, 0u) << "the first copy started the loader and ended";
    // The started copy lives on after the first one; wait until it is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string chain;
    while (std::chrono::steady_clock::now() < deadline) {
        chain = test::ReadFile(chainLog);
        // Stops at the first sign of an end: a copy that went on, or the depth cap. After 60 s the
        // log is checked as it stands.
        if (chain.find("went-on=") != std::string::npos || chain.find("run=3") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Exactly one relaunch: copy 0 started the loader and ended, and copy 1 found the code page
    // unchanged and went on.
    EXPECT_EQ(chain, "run=0\nrun=1\nwent-on=1\n");
    // The copy of this executable goes once its process has ended.
    for (int i = 0; i < 100 && fs::exists(Game()); ++i) {
        std::error_code busy;
        fs::remove(Game(), busy);
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto boxes = test::ReadHarnessBoxes(boxLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Box.Caption, L"T-WARNING");
    EXPECT_EQ(boxes[0].Box.Flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes[0].Box.Text, L"LEP 自动转区后系统代码页仍为 " + std::to_wstring(GetACP()) +
                                     L"，而不是目标代码页 936，游戏将以当前代码页继续运行");
}

TEST_F(LepTest, StartupUnderWineLeavesTheLoaderAlone) {
    // Only the real IsWine seam is left in place (no not-wine word), so this case can only run
    // under Wine.
    if (!RealEnvironmentSeams().IsWine()) GTEST_SKIP() << "needs Wine";
    MakeFolder(L"game");
    fs::create_directories(folder_ / L"tessavarinoli_cn" / L"Plugin");
    fs::copy_file(StubLibrary(), folder_ / L"tessavarinoli_cn" / L"Plugin" / L"LoaderDll_x86.dll");
    test::WriteFile(folder_ / L"tessavarinoli_cn.ini", "[Game]\r\nChangeLocale=True\r\nAnsiCodePage=936\r\n");
    // ExpectStart is false because under Wine the loader must not start anything.
    LepRun run = Run({.Scenario = L"StartupLocaleEmulation", .Seams = L"admin", .ExpectStart = false});
    EXPECT_EQ(run.Child.ExitCode, 90u);
    ASSERT_EQ(run.Boxes.size(), 1u);
    EXPECT_EQ(run.Boxes[0].Box.Caption, L"T-WARNING");
    EXPECT_EQ(run.Boxes[0].Box.Flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(run.Boxes[0].Box.Text, L"检测到 wine 环境，LEP 自动转区失效，建议您手动切换至对应的区域和语言");
    // The warning must appear before the loader library is loaded at all.
    EXPECT_FALSE(run.LoaderLoaded);
}

TEST_F(LepTest, NonAdministratorStartsAsChildOfTheShell) {
    MakeFolder(L"game");
    test::OwnWindow shell;
    ASSERT_NE(shell.Get(), nullptr);
    // The shell window is a message-only window of this test process, so the parent chosen through
    // the seam is this process, not the child scenario.
    LepRun run = Run({.Seams = L"not-admin," + test::ShellWindowSeam(shell.Get()), .Loader = StubLibrary().wstring(),
                      .Settings = L"932|932|1041|128|2|1|Tokyo Standard Time"});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    // Compared with the administrator case, the extra 0x80000 bit (EXTENDED_STARTUPINFO_PRESENT)
    // goes with the 72-byte startup info and its attribute list.
    EXPECT_EQ(run.Loader["flags"], "0x80010");
    EXPECT_EQ(run.Loader["startup-cb"], "72");
    EXPECT_EQ(run.Loader["attribute-list"], "set");
    EXPECT_EQ(run.Loader["startup-flags"], "0x0");
    ExpectGameStarted(run);
    // The game reports this test process as its parent, which shows that the attribute list was
    // honoured.
    EXPECT_EQ(run.Recorder["parent"], std::to_string(GetCurrentProcessId()));
}

TEST_F(LepTest, PathOutsideTheTargetCodePageIsReportedAndTheStartStillMade) {
    // The folder name holds characters that the test name says lie outside code page 932, so the
    // path message is shown even though the start goes ahead.
    MakeFolder(L"\u7B80\u4F53 game");
    LepRun run = Run({.Loader = StubLibrary().wstring(), .Settings = L"932|932|1041|128|2|1|Tokyo Standard Time"});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    ASSERT_EQ(run.Boxes.size(), 1u);
    EXPECT_EQ(run.Boxes[0].Box.Caption, L"LEP-ERROR");
    EXPECT_EQ(run.Boxes[0].Box.Flags, static_cast<UINT>(MB_ICONERROR));
    // The box text uses the full path of the game copy and the target ANSI code page 932 from the
    // settings.
    EXPECT_EQ(run.Boxes[0].Box.Text, FormatLepPathMessage(Game().wstring(), 932));
    EXPECT_EQ(run.Loader["start"], "ok");
    ExpectGameStarted(run);
}

TEST_F(LepTest, FailuresEndWithTheFinalBoxAndExitCodeOne) {
    MakeFolder(L"game");
    const std::wstring finalText = L"LEP 自动转区失败";
    const std::wstring armText = L"LEP 自动转区失败。检测到 Windows on arm 环境，请先确保 [" + OwnExeName() +
                                 L"] 属性中的『禁用混合执行模式』已开启。如果是模拟器请手动在 .ini 中关闭自动转区";
    const struct {
        const char* Name;
        std::wstring Seams;
        std::wstring Loader;
        std::wstring Result;
        std::vector<std::pair<std::wstring, UINT>> Boxes;
        bool Loaded;
    } cases[] = {
        {"negative result", L"admin", StubLibrary().wstring(), L"-5", {{finalText, MB_ICONERROR}}, true},
        {"negative result on Arm", L"admin,arm64", StubLibrary().wstring(), L"-1", {{armText, MB_ICONWARNING}}, true},
        {"no shell window",
         L"not-admin,no-shell",
         StubLibrary().wstring(),
         L"0",
         {{L"Failed to set LEP parent process, error code: 1168", MB_ICONERROR}, {finalText, MB_ICONERROR}},
         false},
        {"loader missing",
         L"admin",
         L"LoaderDll_x86.dll",
         L"0",
         {{L"Failed to load [LoaderDll_x86.dll]", MB_ICONERROR}, {finalText, MB_ICONERROR}},
         false},
        {"export missing",
         L"admin",
         (test::BinDir() / L"tiny.dll").wstring(),
         L"0",
         {{L"Failed to find function LepCreateProcess", MB_ICONERROR}, {finalText, MB_ICONERROR}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LepRun run = Run({.Seams = c.Seams, .Loader = c.Loader, .Settings = L"936|936|2052|134|2|1|UTC",
                          .LoaderResult = c.Result, .ExpectStart = false});
        // Every failing case ends the child with exit code 1, whichever step failed.
        EXPECT_EQ(run.Child.ExitCode, 1u);
        ASSERT_EQ(run.Boxes.size(), c.Boxes.size());
        for (size_t i = 0; i < c.Boxes.size(); ++i) {
            EXPECT_EQ(run.Boxes[i].Box.Caption, L"LEP-ERROR");
            EXPECT_EQ(run.Boxes[i].Box.Text, c.Boxes[i].first);
            EXPECT_EQ(run.Boxes[i].Box.Flags, c.Boxes[i].second);
            // No "lep" mutex outlives a failed start.
            EXPECT_EQ(run.Boxes[i].MutexState, "absent");
        }
        EXPECT_EQ(run.LoaderLoaded, c.Loaded);
        if (c.Loaded) {
            EXPECT_EQ(run.Loader["start"], "skipped");
            EXPECT_EQ(run.Loader["result"], test::Narrow(c.Result));
        }
        // No game may have started after a failure.
        EXPECT_TRUE(run.Recorder.empty());
    }
}

// The real library in the stand-in game, started by the stand-in loader: it
// waits for the "lep" mutex of the process that started it.
TEST(LepIntoGameTest, StartedGameWaitsForItsLauncher) {
    test::GameFolderOptions folderOptions;
    folderOptions.Ini = "[Game]\r\nChangeLocale=False\r\n";
    test::GameFolder game(folderOptions);
    // The game under the name of the main module the launch looks at.
    fs::copy_file(game.ExePath(), game / OwnExeName());
    // Only for this test: this executable's own name never loads the library otherwise.
    const test::WineNativeDllOverride native(OwnExeName(), L"winmm", false);
    test::TempDir temp(L"zempa-lep-game");
    const fs::path result = temp / L"result.txt";
    const fs::path loaderLog = temp / L"loader.txt";
    const fs::path boxLog = temp / L"boxes.txt";
    test::ChildOptions options;
    options.WorkingDirectory = game.Path();
    options.Environment = {
        {L"ZEMPA_CHILD_SCENARIO", L"LepLaunch"},
        {L"ZEMPA_TEST_SEAMS", L"admin"},
        {L"ZEMPA_TEST_LOADER", StubLibrary().wstring()},
        {L"ZEMPA_TEST_LEP_SETTINGS", L"936|936|2052|134|2|1|China Standard Time"},
        {L"ZEMPA_LEPSTUB_LOG", loaderLog.wstring()},
        {L"ZEMPA_LEPSTUB_HOLD_MS", L"3000"},
        {L"ZEMPA_LEPSTUB_WATCH", result.wstring()},
        // For the game, which inherits them.
        {L"ZEMPA_HOSTGAME_RESULT", result.wstring()},
        {L"ZEMPA_MESSAGEBOX_LOG", boxLog.wstring()},
        {L"WINEDLLOVERRIDES", L"winmm=n,b;mscoree,mshtml="},
    };
    const test::ChildResult child = test::RunChild(test::ChildScenarioCommandLine(), options);
    ASSERT_EQ(child.ExitCode, 0u);
    const auto loader = test::ReadKeyValues(loaderLog);
    EXPECT_EQ(loader.count("start") ? loader.at("start") : "", "ok");
    // "absent" means the game had not written anything while its launcher was still alive, i.e. it
    // was waiting for the launcher's mutex.
    EXPECT_EQ(loader.count("watch") ? loader.at("watch") : "", "absent")
        << "the game ran while its launcher still lived";

    const std::vector<test::GameEvent> events = test::WaitForGameEnd(result);
    ASSERT_FALSE(events.empty()) << "the game never ran";
    EXPECT_EQ(events.back().Name, "end");
    // Field 1 of the first event is empty, so no arguments reached the game.
    EXPECT_EQ(events.front().Field(1), "") << "no arguments reach the game";
    const auto library = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Name == "library"; });
    ASSERT_NE(library, events.end());
    std::error_code error;
    // The game must have loaded winmm.dll from its own folder.
    EXPECT_TRUE(fs::equivalent(test::Widen(library->Field(0)), game / L"winmm.dll", error)) << library->Field(0);
    // The game showed no message box, because it never created the message-box log.
    EXPECT_FALSE(fs::exists(boxLog)) << test::ReadFile(boxLog);
}

} // namespace
} // namespace zempa
