// The ASCII-path link: when the game folder is outside the code page the game
// switches into a directory link at the drive's root and relaunches from
// there, and the process running from the link removes it at exit. Wine makes
// no directory links, so the decisions run against stand-in links
// (ascii_link_fake.h) in child processes, with every start recorded and none
// made.

#include "locale/ascii_path_link.h"

#include "core/post_start_tasks.h"
#include "core/startup.h"
#include "locale/relaunch.h"

#include "ascii_link_fake.h"
#include "child_scenario.h"
#include "game_folder.h"
#include "launch_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using test::EnvironmentValue;

// Letters of two scripts that no single ANSI code page holds.
constexpr wchar_t OutsideCodePage[] = L"\uAC8C\uC784\u0E44\u0E17\u0E22";

ZEMPA_CHILD_SCENARIO(AsciiLink) {
    test::ApplyLaunchHarness();
    test::UseFakeLinks();
    const bool switched = RedirectToAsciiPathLink(EnvironmentValue(L"ZEMPA_TEST_LINK_NAME"), 0);
    test::AppendUtf8(EnvironmentValue(L"ZEMPA_TEST_RESULT"),
                     std::string("switched=") + (switched ? "1" : "0") + "\ncwd=" +
                         test::Narrow(fs::current_path().wstring()) + "\nmark=" +
                         test::Narrow(EnvironmentValue(AsciiLinkRelaunchVariable)) + "\n");
    if (switched) RelaunchSelf(false);
    return 0;
}

// A process running from the link to its end: the post-start tasks arrange
// the removal, then the link may be changed under it before it exits.
ZEMPA_CHILD_SCENARIO(RunFromLink) {
    test::ApplyLaunchHarness();
    test::UseFakeLinks();
    RunPostStartTasks(L"", L"", AsciiLinkSuffix);
    const fs::path link = fs::current_path();
    const std::wstring change = EnvironmentValue(L"ZEMPA_TEST_LINK_CHANGE");
    if (change == L"elsewhere") test::WriteFile(test::FakeLinkTargetFile(link.wstring()), "C:\\elsewhere");
    if (change == L"folder") fs::remove(test::FakeLinkTargetFile(link.wstring()));
    if (change == L"busy") test::WriteFile(link / L"keeps-it", "x");
    // A process in a real link holds the folder behind it, not the link; the
    // stand-in is a real folder, which Windows will not remove while it is
    // some process's current directory.
    fs::current_path(link.parent_path());
    std::exit(0); // the C runtime's exit runs the atexit callbacks, as the library's detach does
}

struct LinkRun {
    test::ChildResult Child;
    std::map<std::string, std::string> Result;
    std::map<std::string, std::string> Start;
    std::vector<test::HarnessBoxRecord> Boxes;
    std::string LinkCalls;
};

enum class AtLink { Nothing, LinkHere, LinkElsewhere, LinkDangling, EmptyFolder, BusyFolder, File };

struct LinkCase {
    const char* Name;
    AtLink Before = AtLink::Nothing;
    bool AsciiFolder = false;
    std::wstring Seams = L"admin,pretend-start";
    std::wstring WindowsDir;
    bool ExeOutside = false;
    bool Marked = false;
};

class AsciiPathLinkTest : public ::testing::Test {
protected:
    void TearDown() override { test::RemoveFakeLink(Link()); }

    // Unique per test, so parallel tests never meet at the drive's root.
    std::wstring LinkName() const {
        return L"zlink" + std::to_wstring(GetCurrentProcessId()) + L"_" + temp_.Path().filename().wstring() +
               AsciiLinkSuffix;
    }
    fs::path Link() const {
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        return fs::path(windows).root_path() / LinkName();
    }
    fs::path GameFolder(bool ascii) const { return temp_ / (ascii ? std::wstring(L"game") : OutsideCodePage); }

    void Prepare(const LinkCase& c) {
        fs::create_directories(GameFolder(c.AsciiFolder));
        test::WriteFile(GameFolder(c.AsciiFolder) / L"data.bin", "game data");
        switch (c.Before) {
        case AtLink::Nothing: break;
        case AtLink::LinkHere: test::MakeFakeLink(Link(), GameFolder(c.AsciiFolder)); break;
        case AtLink::LinkElsewhere:
            fs::create_directories(temp_ / L"other copy");
            test::MakeFakeLink(Link(), temp_ / L"other copy");
            break;
        case AtLink::LinkDangling: test::MakeFakeLink(Link(), temp_ / L"gone"); break;
        case AtLink::EmptyFolder: fs::create_directories(Link()); break;
        case AtLink::BusyFolder:
            fs::create_directories(Link());
            test::WriteFile(Link() / L"mine.txt", "user data");
            break;
        case AtLink::File: test::WriteFile(Link(), "user file"); break;
        }
    }

    LinkRun Run(const LinkCase& c) {
        const fs::path logs = temp_ / L"logs";
        fs::create_directories(logs);
        for (const wchar_t* log : {L"result.txt", L"start.txt", L"boxes.txt", L"links.txt"}) fs::remove(logs / log);
        test::ChildOptions options;
        options.WorkingDirectory = GameFolder(c.AsciiFolder);
        options.Environment = {
            {L"ZEMPA_CHILD_SCENARIO", L"AsciiLink"},
            {L"ZEMPA_TEST_SEAMS", c.Seams},
            {L"ZEMPA_TEST_START_LOG", (logs / L"start.txt").wstring()},
            {L"ZEMPA_TEST_BOX_LOG", (logs / L"boxes.txt").wstring()},
            {L"ZEMPA_TEST_LINK_LOG", (logs / L"links.txt").wstring()},
            {L"ZEMPA_TEST_RESULT", (logs / L"result.txt").wstring()},
            {L"ZEMPA_TEST_LINK_NAME", LinkName()},
            {L"ZEMPA_TEST_WINDOWS_DIR", c.WindowsDir},
            {L"ZEMPA_LOADER_PATH", (GameFolder(c.AsciiFolder) / L"launch_recorder.exe").wstring()},
            {AsciiLinkRelaunchVariable, c.Marked ? L"1" : L""},
        };
        std::wstring commandLine = test::ChildScenarioCommandLine();
        if (c.ExeOutside) {
            const fs::path copy = temp_ / (std::wstring(OutsideCodePage) + L".exe");
            if (!fs::exists(copy)) fs::copy_file(test::BinDir() / L"locale_tests.exe", copy);
            commandLine = test::QuoteArgument(copy.wstring());
        }
        LinkRun run;
        run.Child = test::RunChild(commandLine, options);
        run.Result = test::ReadKeyValues(logs / L"result.txt");
        run.Start = test::ReadKeyValues(logs / L"start.txt");
        run.Boxes = test::ReadHarnessBoxes(logs / L"boxes.txt");
        std::error_code error;
        if (fs::exists(logs / L"links.txt", error)) run.LinkCalls = test::ReadFile(logs / L"links.txt");
        return run;
    }

    std::optional<std::wstring> FakeLinkTarget() const {
        std::error_code error;
        if (!fs::exists(test::FakeLinkTargetFile(Link().wstring()), error)) return std::nullopt;
        return test::Widen(test::ReadFile(test::FakeLinkTargetFile(Link().wstring())));
    }

    test::TempDir temp_{L"zlink"};
};

const std::wstring LinkFailurePrefix = L"创建符号链接失败: ";
const std::wstring LinkFailureSuffix = L"\n请手动将游戏移动至纯英文目录";

TEST_F(AsciiPathLinkTest, SwitchesIntoAFreshOrStaleLinkAndRelaunchesFromIt) {
    const LinkCase cases[] = {
        {"absent", AtLink::Nothing},
        {"elsewhere", AtLink::LinkElsewhere},
        {"dangling", AtLink::LinkDangling},
        {"empty-folder", AtLink::EmptyFolder},
        {"link-here", AtLink::LinkHere},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Prepare(c);
        LinkRun run = Run(c);
        EXPECT_EQ(run.Child.ExitCode, 0u) << run.LinkCalls;
        EXPECT_TRUE(run.Boxes.empty());
        EXPECT_EQ(run.Result["switched"], "1");
        EXPECT_TRUE(SameFolderPath(test::Widen(run.Result["cwd"]), Link().wstring())) << run.Result["cwd"];
        EXPECT_EQ(run.Result["mark"], "1");
        // The link leads to this game folder; one already doing so is not made anew.
        const auto target = FakeLinkTarget();
        ASSERT_TRUE(target.has_value());
        EXPECT_TRUE(SameFolderPath(*target, GameFolder(false).wstring())) << test::Narrow(*target);
        const bool created = run.LinkCalls.find("create ") != std::string::npos;
        EXPECT_EQ(created, c.Before != AtLink::LinkHere) << run.LinkCalls;
        if (created) {
            EXPECT_NE(run.LinkCalls.find("flags=1\n"), std::string::npos) << run.LinkCalls;
        }
        // The loader inside the game folder starts through the link, in it.
        EXPECT_EQ(run.Start["call"], "CreateProcessW");
        EXPECT_TRUE(SameFolderPath(test::Widen(run.Start["application"]), (Link() / L"launch_recorder.exe").wstring()))
            << run.Start["application"];
        EXPECT_TRUE(SameFolderPath(test::Widen(run.Start["directory"]), Link().wstring())) << run.Start["directory"];
        EXPECT_EQ(test::ReadFile(GameFolder(false) / L"data.bin"), "game data");
        test::RemoveFakeLink(Link());
    }
}

TEST_F(AsciiPathLinkTest, RefusesWhatItMustNotTouchAndWhatItCannotDo) {
    struct Refusal {
        LinkCase Case;
        std::wstring Box; // exact, or the link-failure frame when empty
    };
    const Refusal refusals[] = {
        {{"busy-folder", AtLink::BusyFolder}, L""},
        {{"file", AtLink::File}, L""},
        {{"marked-relaunch", AtLink::Nothing, false, L"admin,pretend-start", L"", false, true}, L""},
        {{"no-windows-dir", AtLink::Nothing, false, L"admin,pretend-start", L"none"}, L"获取 Windows Directory 失败"},
        {{"exe-outside", AtLink::Nothing, true, L"admin,pretend-start", L"", true}, L"当前 exe 文件名不合法，请修改后重试"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.Case.Name);
        Prepare(r.Case);
        LinkRun run = Run(r.Case);
        EXPECT_EQ(run.Child.ExitCode, 1u);
        ASSERT_EQ(run.Boxes.size(), 1u);
        EXPECT_EQ(run.Boxes[0].Box.Caption, L"T-ERROR");
        EXPECT_EQ(run.Boxes[0].Box.Flags, static_cast<UINT>(MB_ICONERROR));
        if (r.Box.empty()) {
            EXPECT_TRUE(run.Boxes[0].Box.Text.starts_with(LinkFailurePrefix)) << test::Narrow(run.Boxes[0].Box.Text);
            EXPECT_TRUE(run.Boxes[0].Box.Text.ends_with(LinkFailureSuffix)) << test::Narrow(run.Boxes[0].Box.Text);
        } else {
            EXPECT_EQ(run.Boxes[0].Box.Text, r.Box);
        }
        EXPECT_TRUE(run.Start.empty());
        EXPECT_EQ(run.LinkCalls.find("create "), std::string::npos) << run.LinkCalls;
        // Only an empty folder may go, and this one is not.
        if (r.Case.Before != AtLink::BusyFolder) {
            EXPECT_EQ(run.LinkCalls.find("remove "), std::string::npos) << run.LinkCalls;
        }
        // What lay there is intact.
        if (r.Case.Before == AtLink::BusyFolder) {
            EXPECT_EQ(test::ReadFile(Link() / L"mine.txt"), "user data");
        } else if (r.Case.Before == AtLink::File) {
            EXPECT_EQ(test::ReadFile(Link()), "user file");
        } else {
            EXPECT_FALSE(fs::exists(Link()));
        }
        EXPECT_EQ(test::ReadFile(GameFolder(r.Case.AsciiFolder) / L"data.bin"), "game data");
        std::error_code ignored;
        fs::remove_all(Link(), ignored);
    }
}

TEST_F(AsciiPathLinkTest, NeedsRightsFirstAndLeavesAnAsciiFolderAlone) {
    // Without administrator rights: the elevated relaunch, nothing created.
    LinkCase notAdmin{"not-admin"};
    notAdmin.Seams = L"not-admin,pretend-start";
    Prepare(notAdmin);
    LinkRun run = Run(notAdmin);
    EXPECT_EQ(run.Child.ExitCode, 0u);
    EXPECT_EQ(run.Start["call"], "ShellExecuteExW");
    EXPECT_EQ(run.Start["verb"], "runas");
    EXPECT_TRUE(run.LinkCalls.empty()) << run.LinkCalls;
    EXPECT_FALSE(fs::exists(Link()));

    // An ASCII folder: no rights check (it would relaunch), no link call.
    LinkCase ascii{"ascii", AtLink::Nothing, true};
    ascii.Seams = L"not-admin,pretend-start";
    Prepare(ascii);
    run = Run(ascii);
    EXPECT_EQ(run.Child.ExitCode, 0u);
    EXPECT_EQ(run.Result["switched"], "0");
    EXPECT_TRUE(run.Start.empty());
    EXPECT_TRUE(run.Boxes.empty());
    EXPECT_TRUE(run.LinkCalls.empty()) << run.LinkCalls;
}

TEST_F(AsciiPathLinkTest, TheProcessRunningFromTheLinkRemovesOnlyItsOwnLinkAtExit) {
    struct ExitCase {
        const char* Name;
        const wchar_t* Change;
        bool Removed;
        bool Box;
    };
    const ExitCase cases[] = {
        {"own-link", L"", true, false},
        {"pointed-elsewhere", L"elsewhere", false, false},
        {"real-folder", L"folder", false, false},
        {"removal-fails", L"busy", false, true},
    };
    fs::create_directories(GameFolder(false));
    test::WriteFile(GameFolder(false) / L"data.bin", "game data");
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::MakeFakeLink(Link(), GameFolder(false));
        const fs::path boxes = temp_ / L"exit-boxes.txt";
        fs::remove(boxes);
        test::ChildOptions options;
        options.WorkingDirectory = Link();
        options.Environment = {{L"ZEMPA_CHILD_SCENARIO", L"RunFromLink"},
                               {L"ZEMPA_TEST_BOX_LOG", boxes.wstring()},
                               {L"ZEMPA_TEST_LINK_CHANGE", c.Change}};
        const test::ChildResult child = test::RunChild(test::ChildScenarioCommandLine(), options);
        EXPECT_EQ(child.ExitCode, 0u);
        EXPECT_EQ(fs::exists(Link()), !c.Removed);
        const auto shown = test::ReadHarnessBoxes(boxes);
        ASSERT_EQ(shown.size(), c.Box ? 1u : 0u) << (shown.empty() ? "" : test::Narrow(shown[0].Box.Text));
        if (c.Box) {
            EXPECT_EQ(shown[0].Box.Caption, L"T-ERROR");
            EXPECT_TRUE(shown[0].Box.Text.starts_with(L"清理符号链接失败: ")) << test::Narrow(shown[0].Box.Text);
        }
        EXPECT_EQ(test::ReadFile(GameFolder(false) / L"data.bin"), "game data");
        std::error_code ignored;
        fs::remove_all(Link(), ignored);
        fs::remove(test::FakeLinkTargetFile(Link().wstring()), ignored);
    }
}

TEST(AsciiLinkPathsTest, SameFolderAndMappingThroughTheLink) {
    EXPECT_TRUE(SameFolderPath(L"C:\\Games\\Tessa", L"c:\\games\\tessa\\"));
    EXPECT_TRUE(SameFolderPath(L"C:/Games/./Tessa", L"C:\\Games\\Tessa"));
    EXPECT_FALSE(SameFolderPath(L"C:\\Games\\Tessa2", L"C:\\Games\\Tessa"));
    EXPECT_FALSE(SameFolderPath(L"C:\\Games", L"C:\\Games\\Tessa"));
    EXPECT_FALSE(SameFolderPath(L"D:\\Games\\Tessa", L"C:\\Games\\Tessa"));
    // Nothing is mapped before a switch.
    EXPECT_EQ(ThroughAsciiLink(L"C:\\Games\\Tessa\\game.exe"), L"C:\\Games\\Tessa\\game.exe");
}

} // namespace
} // namespace zempa
