#include "core/module_helpers.h"

#include "child_scenario.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using test::BinDir;

const void* const NoModuleAddress = reinterpret_cast<const void*>(0x10);
const HMODULE NoModuleHandle = reinterpret_cast<HMODULE>(0x12340000);

ZEMPA_CHILD_SCENARIO(FatalModuleByName) {
    GetModuleByName(L"zempa-no-such-module.dll", true);
    return 0;
}

ZEMPA_CHILD_SCENARIO(FatalModuleFromAddress) {
    GetModuleFromAddress(NoModuleAddress, true);
    return 0;
}

ZEMPA_CHILD_SCENARIO(FatalModuleFilePath) {
    GetModuleFilePath(NoModuleHandle, true, true);
    return 0;
}

ZEMPA_CHILD_SCENARIO(FatalModulePathOfAddress) {
    GetModulePathOfAddress(NoModuleAddress, false, true);
    return 0;
}

TEST(ModuleHelpersTest, FatalFormsShowTheirBoxAndExitWithOne) {
    const struct {
        const char* Scenario;
        std::wstring Text;
    } cases[] = {
        {"FatalModuleByName", L"Failed to get the module handle of [zempa-no-such-module.dll]"},
        {"FatalModuleFromAddress", L"无法获取地址 0x10 所处的模块句柄"},
        {"FatalModuleFilePath", L"获取模块 0x12340000 的文件路径失败"},
        {"FatalModulePathOfAddress", L"无法获取地址 0x10 所处的模块句柄"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scenario);
        test::TempDir dir;
        const fs::path log = dir / L"boxes.log";
        test::ChildOptions options;
        options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = log.wstring();
        const test::ChildResult result = test::RunChildScenario(c.Scenario, options);
        ASSERT_FALSE(result.TimedOut);
        EXPECT_EQ(result.ExitCode, 1u);
        const auto boxes = test::ReadMessageBoxLog(log);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Caption, L"T-ERROR");
        EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(boxes[0].Text, c.Text);
    }
}

TEST(ModuleHelpersTest, NonFatalFormsReturnTheFailureValue) {
    test::MessageBoxCapture capture;
    EXPECT_EQ(GetModuleByName(nullptr, false), GetModuleHandleW(nullptr));
    EXPECT_EQ(GetModuleByName(L"KERNEL32.DLL", false), GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(GetModuleByName(L"zempa-no-such-module.dll", false), nullptr);
    EXPECT_EQ(GetModuleFromAddress(NoModuleAddress, false), nullptr);
    EXPECT_EQ(GetModuleFilePath(NoModuleHandle, true, false), L"");
    EXPECT_EQ(GetModulePathOfAddress(NoModuleAddress, true, false), L"");
    EXPECT_TRUE(capture.Boxes().empty());
}

void FunctionInThisExecutable() {}

TEST(ModuleHelpersTest, FindsTheModuleAndPathOfAnAddress) {
    const auto* address = reinterpret_cast<const void*>(&FunctionInThisExecutable);
    EXPECT_EQ(GetModuleFromAddress(address, true), GetModuleHandleW(nullptr));
    const fs::path exe = BinDir() / L"core_tests.exe";
    EXPECT_TRUE(fs::equivalent(GetModulePathOfAddress(address, true, true), exe));
    EXPECT_EQ(GetModulePathOfAddress(address, false, true), L"core_tests.exe");
    EXPECT_EQ(_wcsicmp(GetModuleFilePath(GetModuleHandleW(L"kernel32.dll"), false, true).c_str(), L"kernel32.dll"), 0);
}

TEST(ModuleHelpersTest, FormatsAddressesAsUpperCaseHex) {
    EXPECT_EQ(FormatAddressMessage(L"at 0x{:X}.", 0xABCDEFu), L"at 0xABCDEF.");
    EXPECT_EQ(FormatAddressMessage(L"0x{:X}", 0u), L"0x0");
    EXPECT_EQ(FormatAddressMessage(L"模块 0x{:X} 的", reinterpret_cast<const void*>(0x7FFE0000)), L"模块 0x7FFE0000 的");
}

// A copy of the tiny DLL at a path of exactly `length` characters, in
// folders of at most 200 characters each.
class LongPathDll {
public:
    LongPathDll(const test::TempDir& base, size_t length) {
        const std::wstring file = L"tiny.dll";
        std::wstring folder = base.Path().wstring();
        size_t remaining = length - folder.size() - 1 - file.size();
        while (remaining > 0) {
            // Each folder costs its name and one separator; never leave a lone separator.
            size_t name = std::min<size_t>(remaining - 1, 200);
            if (remaining - 1 - name == 1) --name;
            folder += L"\\" + std::wstring(name, L'd');
            folders_.push_back(folder);
            EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
            remaining -= name + 1;
        }
        path_ = folder + L"\\" + file;
        EXPECT_EQ(path_.size(), length);
        EXPECT_TRUE(CopyFileW((BinDir() / L"tiny.dll").c_str(), (L"\\\\?\\" + path_).c_str(), FALSE));
    }
    ~LongPathDll() {
        DeleteFileW((L"\\\\?\\" + path_).c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
    }
    const std::wstring& Path() const { return path_; }

private:
    std::vector<std::wstring> folders_;
    std::wstring path_;
};

TEST(ModuleHelpersTest, GrowsTheBufferForPathsFrom260Characters) {
    for (size_t length : {259u, 260u, 261u, 600u}) {
        SCOPED_TRACE(length);
        test::TempDir base;
        LongPathDll dll(base, length);
        HMODULE module = LoadLibraryW(dll.Path().c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(GetModuleFilePath(module, true, true), dll.Path());
        EXPECT_EQ(GetModuleFilePath(module, false, true), L"tiny.dll");
        FreeLibrary(module);
    }
}

} // namespace
} // namespace zempa
