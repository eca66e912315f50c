#include "locale/command_line.h"
#include "locale/environment.h"
#include "locale/shell_parent.h"

#include "launch_harness.h"

#include <gtest/gtest.h>

#include <shellapi.h>

namespace zempa {
namespace {

TEST(CodePageRoundTripsTest, Table) {
    const struct {
        const wchar_t* Text;
        uint32_t CodePage;
        bool Expected;
    } cases[] = {
        {L"", 932, true},
        {L"", 65001, true},
        {L"C:\\Games\\Tessa\\game.exe", 932, true},
        {L"C:\\\u30B2\u30FC\u30E0\\\u4E16\u754C.exe", 932, true}, // kana and kanji of the target code page
        {L"C:\\\u7B80\u4F53\\game.exe", 932, false},               // a simplified-Chinese character: default used
        {L"C:\\\u7B80\u4F53\\game.exe", 936, true},
        {L"caf\u00E9", 932, false},                                // best-fit 'e': converts, but not back
        {L"caf\u00E9", 1252, true},
        {L"\U0001F600", 932, false},                               // a surrogate pair
        {L"abc", 65001, false},                                    // the used-default request is refused there
        {L"abc", 65000, false},
        {L"abc", 12345, false},                                    // no such code page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << test::Narrow(c.Text) << " @" << c.CodePage);
        EXPECT_EQ(CodePageRoundTrips(c.Text, c.CodePage), c.Expected);
    }
}

TEST(EnvironmentTest, NotArm64Here) {
    EXPECT_FALSE(IsArm64Windows());
    EXPECT_FALSE(RealEnvironmentSeams().IsArm64Windows());
}

TEST(QuotedCommandLineTest, GivesBackThePathAsTheOneArgument) {
    const wchar_t* paths[] = {
        L"C:\\Games\\Tessa\\game.exe",
        L"C:\\Program Files (x86)\\\u6E38\u620F\\game.exe",
        L"C:\\dir\\",      // trailing backslashes must not escape the closing quote
        L"C:\\a\"b\\c.exe", // no valid path holds a quote, but a variable might
        L"",
    };
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(test::Narrow(path));
        const std::wstring commandLine = QuotedCommandLine(path);
        int count = 0;
        LPWSTR* arguments = CommandLineToArgvW((L"x.exe " + commandLine).c_str(), &count);
        ASSERT_NE(arguments, nullptr);
        EXPECT_EQ(count, 2);
        if (count == 2) {
            EXPECT_STREQ(arguments[1], path);
        }
        LocalFree(arguments);
    }
    EXPECT_EQ(QuotedCommandLine(L"C:\\Program Files\\game.exe"), L"\"C:\\Program Files\\game.exe\"");
}

// Swaps the shell-window seam for one test.
class ShellParentTest : public ::testing::Test {
protected:
    static HWND& Shell() {
        static HWND shell = nullptr;
        return shell;
    }
    static HWND WINAPI FakeShellWindow() { return Shell(); }

    void UseShell(HWND shell) {
        Shell() = shell;
        EnvironmentSeams seams = RealEnvironmentSeams();
        seams.GetShellWindow = &FakeShellWindow;
        SetEnvironmentSeams(seams);
    }
    void TearDown() override { SetEnvironmentSeams(RealEnvironmentSeams()); }
};

TEST_F(ShellParentTest, NoShellWindowIsNotFound) {
    UseShell(nullptr);
    ShellParentStartupInfo info;
    EXPECT_EQ(SetShellAsParent(info), 1168u);
    EXPECT_EQ(info.parent, nullptr);
    EXPECT_EQ(info.startupInfoEx.lpAttributeList, nullptr);
    EXPECT_EQ(info.startupInfoEx.StartupInfo.cb, 0u);
}

TEST_F(ShellParentTest, VanishedShellWindowGivesItsErrorCode) {
    HWND gone = test::OwnWindow().Get();
    ASSERT_NE(gone, nullptr);
    UseShell(gone);
    ShellParentStartupInfo info;
    const uint32_t error = SetShellAsParent(info);
    EXPECT_NE(error, 0u) << "a failure never reads as ready";
    EXPECT_EQ(info.startupInfoEx.lpAttributeList, nullptr);
}

TEST_F(ShellParentTest, PreparesTheRecordOnceWithTheShellsProcess) {
    test::OwnWindow shell;
    ASSERT_NE(shell.Get(), nullptr);
    UseShell(shell.Get());
    ShellParentStartupInfo info;
    ASSERT_EQ(SetShellAsParent(info), 0u);
    ASSERT_NE(info.parent, nullptr);
    EXPECT_EQ(info.startupInfoEx.StartupInfo.cb, 72u);
    EXPECT_NE(info.startupInfoEx.lpAttributeList, nullptr);
    EXPECT_EQ(static_cast<void*>(info.startupInfoEx.lpAttributeList), info.attributeListBuffer.get());

    // Ready already: nothing is looked at again, not even the shell.
    UseShell(nullptr);
    const HANDLE parent = info.parent;
    const auto list = info.startupInfoEx.lpAttributeList;
    EXPECT_EQ(SetShellAsParent(info), 0u);
    EXPECT_EQ(info.parent, parent);
    EXPECT_EQ(info.startupInfoEx.lpAttributeList, list);
}

} // namespace
} // namespace zempa
