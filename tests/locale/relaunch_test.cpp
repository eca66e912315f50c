#include "locale/relaunch.h"

#include "core/wait_mutex.h"

#include "child_scenario.h"
#include "game_folder.h"
#include "launch_harness.h"
#include "test_support.h"
#include "wine_dll_override.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <optional>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using test::EnvironmentValue;

ZEMPA_CHILD_SCENARIO(Relaunch) {
    test::ApplyLaunchHarness();
    RelaunchSelf(EnvironmentValue(L"ZEMPA_TEST_ELEVATED") == L"1");
}

std::wstring OwnModulePath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

std::wstring OwnExeName() { return fs::path(OwnModulePath()).filename().wstring(); }

fs::path RecorderExe() { return test::BinDir() / L"launch_recorder.exe"; }

bool SamePath(const std::string& utf8, const fs::path& expected) {
    std::error_code error;
    return fs::equivalent(test::Widen(utf8), expected, error);
}

std::vector<std::wstring> Arguments(const std::string& commandLine) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(test::Widen(commandLine).c_str(), &count);
    std::vector<std::wstring> out(arguments, arguments + (arguments != nullptr ? count : 0));
    LocalFree(arguments);
    return out;
}

// Save and restore what the in-process tests change.
class RelaunchPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDirectory_ = fs::current_path();
        savedLoader_ = GetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", nullptr, 0) != 0
                           ? std::optional(EnvironmentValue(L"ZEMPA_LOADER_PATH"))
                           : std::nullopt;
    }
    void TearDown() override {
        fs::current_path(savedDirectory_);
        SetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", savedLoader_ ? savedLoader_->c_str() : nullptr);
    }

    test::TempDir temp_{L"zempa-relaunch"};

private:
    fs::path savedDirectory_;
    std::optional<std::wstring> savedLoader_;
};

TEST_F(RelaunchPathTest, LoaderVariableWinsAsItStands) {
    SetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", L"Z:\\nowhere\\launcher.exe");
    EXPECT_EQ(RelaunchApplicationPath(), L"Z:\\nowhere\\launcher.exe");
    // Longer than the first buffer: read in full.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L"\\launcher.exe";
    SetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", longPath.c_str());
    EXPECT_EQ(RelaunchApplicationPath(), longPath);
}

TEST_F(RelaunchPathTest, GameExeOfTheCurrentDirectoryThenTheMainModule) {
    fs::current_path(temp_.Path());
    SetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", L""); // empty counts as unset
    EXPECT_EQ(RelaunchApplicationPath(), OwnModulePath()) << "no EXE of that name here";
    test::WriteFile(temp_ / OwnExeName(), "stand-in");
    SetEnvironmentVariableW(L"ZEMPA_LOADER_PATH", nullptr);
    const std::wstring application = RelaunchApplicationPath();
    EXPECT_TRUE(fs::equivalent(application, temp_ / OwnExeName())) << test::Narrow(application);
    EXPECT_EQ(fs::path(application).filename(), OwnExeName());
}

TEST(RelaunchWorkingDirectoryTest, ParentOfTheProgram) {
    EXPECT_EQ(RelaunchWorkingDirectory(L"C:\\Games\\Tessa\\game.exe"), L"C:\\Games\\Tessa");
    EXPECT_EQ(RelaunchWorkingDirectory(L"C:\\game.exe"), L"C:\\");
    EXPECT_EQ(RelaunchWorkingDirectory(L"D:\\a b\\\u6E38\u620F\\x.exe"), L"D:\\a b\\\u6E38\u620F");
    EXPECT_EQ(RelaunchWorkingDirectory(L"launcher.exe"), L"");
}

// One run of the relaunch scenario, with the stand-in launcher as the program
// it should start.
struct RelaunchRun {
    test::ChildResult Child;
    std::map<std::string, std::string> Start;    // the start call as made
    std::map<std::string, std::string> Recorder; // the started program's record, when it ran
    std::vector<test::HarnessBoxRecord> Boxes; // with the state of the wait mutex at each
};

struct RelaunchSetup {
    bool Elevated = false;
    std::wstring Seams;
    std::optional<std::wstring> LoaderPath; // ZEMPA_LOADER_PATH
    fs::path WorkingDirectory;
    std::wstring Application; // the program expected to be started; names the mutex
    bool ExpectStart = true;
};

class RelaunchTest : public ::testing::Test {
protected:
    RelaunchRun Run(const RelaunchSetup& setup) {
        const fs::path startLog = temp_ / L"start.txt";
        const fs::path recorderLog = temp_ / L"recorder.txt";
        const fs::path boxLog = temp_ / L"boxes.txt";
        const fs::path opened = temp_ / L"opened";
        const std::wstring mutexName = FormatWaitMutexName(L"relaunch", setup.Application);
        test::ChildOptions options;
        options.WorkingDirectory = setup.WorkingDirectory;
        options.Environment = {
            {L"ZEMPA_CHILD_SCENARIO", L"Relaunch"},
            {L"ZEMPA_TEST_ELEVATED", setup.Elevated ? L"1" : L"0"},
            {L"ZEMPA_TEST_SEAMS", setup.Seams},
            {L"ZEMPA_TEST_START_LOG", startLog.wstring()},
            {L"ZEMPA_TEST_HOLD_UNTIL", opened.wstring()},
            {L"ZEMPA_TEST_BOX_LOG", boxLog.wstring()},
            {L"ZEMPA_TEST_BOX_MUTEX", mutexName},
            {L"ZEMPA_RECORDER_LOG", recorderLog.wstring()},
            {L"ZEMPA_RECORDER_MUTEX", mutexName},
            {L"ZEMPA_RECORDER_OPENED", opened.wstring()},
            {L"ZEMPA_LOADER_PATH", setup.LoaderPath.value_or(L"")},
        };
        RelaunchRun run;
        // Arguments of the game's own that a relaunch must not pass on.
        run.Child = test::RunChild(test::ChildScenarioCommandLine() + L" --game-argument \"two words\"", options);
        run.Start = test::ReadKeyValues(startLog);
        run.Recorder = setup.ExpectStart ? test::WaitForRecord(recorderLog, std::chrono::seconds(30))
                                         : test::ReadKeyValues(recorderLog);
        run.Boxes = test::ReadHarnessBoxes(boxLog);
        return run;
    }

    // The stand-in launcher under an awkward path: spaces and non-ASCII.
    fs::path PlaceRecorder(const fs::path& relative) {
        const fs::path target = temp_ / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(RecorderExe(), target);
        return target;
    }

    void ExpectRecorderStarted(const RelaunchRun& run, const fs::path& program) {
        ASSERT_FALSE(run.Recorder.empty()) << "the program never ran";
        EXPECT_TRUE(SamePath(run.Recorder.at("module"), program)) << run.Recorder.at("module");
        EXPECT_TRUE(SamePath(run.Recorder.at("directory"), program.parent_path())) << run.Recorder.at("directory");
        const std::vector<std::wstring> arguments = Arguments(run.Recorder.at("command-line"));
        ASSERT_EQ(arguments.size(), 1u) << run.Recorder.at("command-line");
        // The relaunching process held the mutex named after the program until it ended.
        EXPECT_EQ(run.Recorder.at("mutex"), "abandoned");
    }

    test::TempDir temp_{L"zempa-relaunch"};
};

TEST_F(RelaunchTest, DirectStartOfTheLoaderAsAdministrator) {
    const fs::path launcher = PlaceRecorder(L"launcher \u542F\u52A8\\launch recorder.exe");
    fs::create_directories(temp_ / L"elsewhere");
    RelaunchRun run = Run({.Elevated = false, .Seams = L"admin", .LoaderPath = launcher.wstring(),
                           .WorkingDirectory = temp_ / L"elsewhere", .Application = launcher.wstring()});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    ASSERT_EQ(run.Start["call"], "CreateProcessW");
    EXPECT_EQ(run.Start["application"], test::Narrow(launcher.wstring()));
    EXPECT_EQ(run.Start["command-line"], "\"" + test::Narrow(launcher.wstring()) + "\"");
    EXPECT_EQ(run.Start["directory"], test::Narrow(launcher.parent_path().wstring()));
    EXPECT_EQ(run.Start["flags"], "16"); // CREATE_NEW_CONSOLE
    EXPECT_EQ(run.Start["startup-cb"], "68");
    EXPECT_EQ(run.Start["startup-flags"], "1"); // STARTF_USESHOWWINDOW
    EXPECT_EQ(run.Start["show"], "1");          // SW_SHOWNORMAL
    EXPECT_EQ(run.Start["inherit"], "0");
    EXPECT_EQ(run.Start["environment"], "0");
    EXPECT_EQ(run.Recorder["command-line"], run.Start["command-line"]);
    ExpectRecorderStarted(run, launcher);
}

TEST_F(RelaunchTest, ElevatedStartGoesThroughRunasEvenForAnAdministrator) {
    const fs::path launcher = PlaceRecorder(L"launcher dir\\launch recorder.exe");
    RelaunchRun run = Run({.Elevated = true, .Seams = L"admin", .LoaderPath = launcher.wstring(),
                           .WorkingDirectory = temp_.Path(), .Application = launcher.wstring()});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    ASSERT_EQ(run.Start["call"], "ShellExecuteExW");
    EXPECT_EQ(run.Start["size"], "60");
    EXPECT_EQ(run.Start["mask"], "0");
    EXPECT_EQ(run.Start["window"], "0");
    EXPECT_EQ(run.Start["verb"], "runas");
    EXPECT_EQ(run.Start["file"], test::Narrow(launcher.wstring()));
    EXPECT_EQ(run.Start["parameters"], "(null)");
    EXPECT_EQ(run.Start["directory"], test::Narrow(launcher.parent_path().wstring()));
    EXPECT_EQ(run.Start["show"], "1");
    ExpectRecorderStarted(run, launcher);
}

TEST_F(RelaunchTest, WithoutLoaderTheGameExeOfTheCurrentDirectoryIsStarted) {
    // The stand-in launcher under the test executable's own name.
    const fs::path game = PlaceRecorder(fs::path(L"game folder") / OwnExeName());
    RelaunchRun run = Run({.Elevated = false, .Seams = L"admin", .LoaderPath = std::nullopt,
                           .WorkingDirectory = game.parent_path(), .Application = game.wstring()});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    EXPECT_EQ(run.Recorder["command-line"], "\"" + test::Narrow(game.wstring()) + "\"");
    ExpectRecorderStarted(run, game);
}

TEST_F(RelaunchTest, BareLoaderNameRunsInTheCurrentDirectory) {
    const fs::path launcher = PlaceRecorder(L"here\\launch recorder.exe");
    RelaunchRun run = Run({.Elevated = false, .Seams = L"admin", .LoaderPath = L"launch recorder.exe",
                           .WorkingDirectory = launcher.parent_path(), .Application = L"launch recorder.exe"});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    EXPECT_EQ(run.Start["directory"], "(null)");
    ExpectRecorderStarted(run, launcher);
}

TEST_F(RelaunchTest, NonAdministratorStartsAsChildOfTheShell) {
    const fs::path launcher = PlaceRecorder(L"launch recorder.exe");
    test::OwnWindow shell; // this process plays the desktop shell
    ASSERT_NE(shell.Get(), nullptr);
    RelaunchRun run = Run({.Elevated = false, .Seams = L"not-admin," + test::ShellWindowSeam(shell.Get()),
                           .LoaderPath = launcher.wstring(), .WorkingDirectory = temp_.Path(),
                           .Application = launcher.wstring()});
    ASSERT_EQ(run.Child.ExitCode, 0u);
    EXPECT_TRUE(run.Boxes.empty());
    EXPECT_EQ(run.Start["flags"], std::to_string(EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_CONSOLE));
    EXPECT_EQ(run.Start["startup-cb"], "72");
    EXPECT_EQ(run.Start["attribute-list"], "set");
    EXPECT_EQ(run.Start["startup-flags"], "1");
    EXPECT_EQ(run.Start["show"], "1");
    ExpectRecorderStarted(run, launcher);
    EXPECT_EQ(run.Recorder["parent"], std::to_string(GetCurrentProcessId()));
}

TEST_F(RelaunchTest, FailedStartsShowTheirCodeAndExitWithOne) {
    const fs::path launcher = PlaceRecorder(L"launch recorder.exe");
    const struct {
        const char* Name;
        bool Elevated;
        const wchar_t* Seams;
        fs::path Program;
        const wchar_t* Text;
    } cases[] = {
        {"no shell window", false, L"not-admin,no-shell", launcher, L"Failed to relaunch self, error code: 1168"},
        {"elevation refused", true, L"refuse-runas", launcher, L"Failed to relaunch self, error code: 1223"},
        {"program missing", false, L"admin", temp_ / L"missing.exe", L"Failed to relaunch self, error code: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RelaunchRun run = Run({.Elevated = c.Elevated, .Seams = c.Seams, .LoaderPath = c.Program.wstring(),
                               .WorkingDirectory = temp_.Path(), .Application = c.Program.wstring(),
                               .ExpectStart = false});
        EXPECT_EQ(run.Child.ExitCode, 1u);
        ASSERT_EQ(run.Boxes.size(), 1u);
        EXPECT_EQ(run.Boxes[0].Box.Caption, L"T-ERROR");
        EXPECT_EQ(run.Boxes[0].Box.Flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(run.Boxes[0].Box.Text, c.Text);
        EXPECT_EQ(run.Boxes[0].MutexState, "absent") << "the mutex is closed before the box";
        EXPECT_TRUE(run.Recorder.empty());
        std::error_code ignored;
        fs::remove(temp_ / L"start.txt", ignored);
        fs::remove(temp_ / L"boxes.txt", ignored);
    }
}

// The real library in the stand-in game: the relaunched game must not get
// past its wait for the launcher while the relaunching process lives.
class RelaunchIntoGameTest : public ::testing::TestWithParam<bool> {};

TEST_P(RelaunchIntoGameTest, RelaunchedGameWaitsForItsPredecessor) {
    test::GameFolderOptions folderOptions;
    folderOptions.Ini = "[Game]\r\nChangeLocale=False\r\n";
    test::GameFolder game(folderOptions);
    const test::WineNativeDllOverride native(test::HostGameExeName, L"winmm", true);
    test::TempDir temp(L"zempa-relaunch-game");
    const fs::path result = temp / L"result.txt";
    const fs::path holdLog = temp / L"hold.txt";
    const fs::path boxLog = temp / L"boxes.txt";
    test::ChildOptions options;
    options.WorkingDirectory = temp.Path();
    options.Environment = {
        {L"ZEMPA_CHILD_SCENARIO", L"Relaunch"},
        {L"ZEMPA_TEST_ELEVATED", GetParam() ? L"1" : L"0"},
        {L"ZEMPA_TEST_SEAMS", L"admin"},
        {L"ZEMPA_LOADER_PATH", game.ExePath().wstring()},
        {L"ZEMPA_TEST_HOLD_MS", L"3000"},
        {L"ZEMPA_TEST_HOLD_WATCH", result.wstring()},
        {L"ZEMPA_TEST_HOLD_LOG", holdLog.wstring()},
        // For the game, which inherits them.
        {L"ZEMPA_HOSTGAME_RESULT", result.wstring()},
        {L"ZEMPA_MESSAGEBOX_LOG", boxLog.wstring()},
        {L"WINEDLLOVERRIDES", L"winmm=n,b;mscoree,mshtml="},
    };
    const test::ChildResult child = test::RunChild(test::ChildScenarioCommandLine(), options);
    ASSERT_EQ(child.ExitCode, 0u);
    EXPECT_EQ(test::ReadFile(holdLog), "watch=absent\n") << "the game ran while its predecessor still lived";

    const std::vector<test::GameEvent> events = test::WaitForGameEnd(result);
    ASSERT_FALSE(events.empty()) << "the game never ran";
    EXPECT_EQ(events.back().Name, "end");
    EXPECT_EQ(events.front().Name, "start");
    EXPECT_EQ(events.front().Field(1), "") << "no arguments reach the game";
    const auto library = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Name == "library"; });
    ASSERT_NE(library, events.end());
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(test::Widen(library->Field(0)), game / L"winmm.dll", error)) << library->Field(0);
    EXPECT_FALSE(fs::exists(boxLog)) << test::ReadFile(boxLog);
}

INSTANTIATE_TEST_SUITE_P(DirectAndElevated, RelaunchIntoGameTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Elevated" : "Direct"; });

} // namespace
} // namespace zempa
