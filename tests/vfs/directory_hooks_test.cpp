// The file layer's own current directory through the installed hooks, in
// both modes, with this process as the game: pack folders as current
// directory, buffer answers as the system gives them, full paths of pack
// entries, folder calls resolved against it, and concurrent changes.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/pack_entry.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "file_hook_settings.h"
#include "test_support.h"
#include "vfs/directory_hooks.h"
#include "vfs/file_hooks.h"
#include "vfs/file_layer_state.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
    char buffer[64];
    DWORD read = 0;
    ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

class DirectoryHooksTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ShutdownFileLayer();
        previousDir_ = fs::current_path();
        fs::current_path(dir_.Path());
        hookSettings_.Set({OwnFileName(), L"ucrtbase.dll"}, GetParam());
        fs::create_directories(L"res");
        fs::create_directories(L"Real");
        WriteFile(L"Real\\a.ybn", "real");
        WriterEntry folder;
        folder.Name = L"pack";
        folder.Directory = true;
        PackWriter(keys_, NameMode::PlainNames)
            .Add(folder)
            .Add(PlainEntry(L"pack\\a.ybn", "pack"))
            .Add(PlainEntry(L"pack\\b.ybn", "pack b"))
            .Write(L"res\\game_1.pswj");
        const std::wstring include[] = {L"res\\game_*.pswj"};
        MountPacks(PresetKeyMountOptions(keys_, include));
        base_ = BaseDir;
        FileHookOptions hooks;
        hooks.HookFind = true;
        hooks.HookCurrentDirectory = true;
        hooks.ExtraFolder1 = L"one";
        hooks.ExtraFolder2 = L"two";
        InstallFileHooks(hooks);
        ASSERT_TRUE(CurrentDirectoryHooksInstalled);
    }

    void TearDown() override {
        ShutdownFileLayer();
        EXPECT_FALSE(CurrentDirectoryHooksInstalled);
        fs::current_path(previousDir_);
    }

    static std::wstring Current() {
        wchar_t buffer[MAX_PATH * 2] = {};
        const DWORD length = GetCurrentDirectoryW(MAX_PATH * 2, buffer);
        return std::wstring(buffer, length);
    }

    TempDir dir_{L"zcwd"};
    MessageBoxCapture boxes_;
    PackKeys keys_ = PackKeys::Random();
    std::wstring base_;

private:
    fs::path previousDir_;
    FileHookSettings hookSettings_;
};

TEST_P(DirectoryHooksTest, PackFolderAsCurrentDirectory) {
    ASSERT_TRUE(SetCurrentDirectoryW(L"PACK"));
    EXPECT_EQ(Current(), base_ + L"\\pack");
    EXPECT_EQ(ReadAll(L"a.ybn"), "pack");
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW(L"*.ybn", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
    int count = 1;
    while (FindNextFileW(search, &data)) ++count;
    EXPECT_EQ(count, 2);
    FindClose(search);

    // A pack file is no folder; the current directory stays.
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(L"a.ybn"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(Current(), base_ + L"\\pack");

    // Back into a real folder with upper case: its final path, lowered.
    ASSERT_TRUE(SetCurrentDirectoryA("..\\Real"));
    EXPECT_EQ(Current(), base_ + L"\\real");
    EXPECT_EQ(ReadAll(L"a.ybn"), "real");
}

TEST_P(DirectoryHooksTest, BufferAnswersMatchTheSystemsForARealFolder) {
    ASSERT_TRUE(SetCurrentDirectoryW(L"Real"));
    wchar_t realBuffer[MAX_PATH] = {};
    const DWORD realLength = api::GetCurrentDirectoryW.Call()(MAX_PATH, realBuffer);
    ASSERT_EQ(ToLowerAscii(std::wstring(realBuffer, realLength)), Current());
    const DWORD n = realLength;
    for (DWORD size : {DWORD{0}, n, n + 1, n + 5}) {
        SCOPED_TRACE(size);
        std::wstring mine(n + 5, L'#'), real(n + 5, L'#');
        EXPECT_EQ(GetCurrentDirectoryW(size, size == 0 ? nullptr : mine.data()),
                  api::GetCurrentDirectoryW.Call()(size, size == 0 ? nullptr : real.data()));
        EXPECT_EQ(mine, ToLowerAscii(real));
        std::string mineA(n + 5, '#'), realA(n + 5, '#');
        EXPECT_EQ(GetCurrentDirectoryA(size, size == 0 ? nullptr : mineA.data()),
                  api::GetCurrentDirectoryA.Call()(size, size == 0 ? nullptr : realA.data()));
    }
    // A real name: the system's answer for the lower-case full path.
    wchar_t buffer[MAX_PATH] = {};
    wchar_t* part = nullptr;
    const DWORD length = GetFullPathNameW(L"Other.TXT", MAX_PATH, buffer, &part);
    EXPECT_EQ(std::wstring(buffer, length), base_ + L"\\real\\other.txt");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::wstring(part), L"other.txt");
}

TEST_P(DirectoryHooksTest, FullPathsOfPackEntries) {
    ASSERT_TRUE(SetCurrentDirectoryW(L"pack"));
    const std::wstring expected = base_ + L"\\pack\\b.ybn";
    const DWORD size = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(GetFullPathNameW(L"B.ybn", 0, nullptr, nullptr), size);
    std::wstring buffer(size + 4, L'#');
    wchar_t* part = nullptr;
    EXPECT_EQ(GetFullPathNameW(L"B.ybn", size - 1, buffer.data(), &part), size);
    EXPECT_EQ(buffer, std::wstring(size + 4, L'#')) << "one short writes nothing";
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(GetFullPathNameW(L"B.ybn", size, buffer.data(), &part), size - 1);
    EXPECT_EQ(std::wstring(buffer.c_str()), expected);
    EXPECT_EQ(part, buffer.data() + expected.size() - 5);

    char narrow[MAX_PATH] = {};
    char* narrowPart = nullptr;
    EXPECT_EQ(GetFullPathNameA("b.ybn", MAX_PATH, narrow, &narrowPart), size - 1);
    EXPECT_EQ(std::string(narrowPart), "b.ybn");

    // Folder calls resolve against the pack folder too: the real one stays
    // at the base folder, so only CurrentDir puts this beside "pack".
    EXPECT_TRUE(CreateDirectoryA("..\\Made", nullptr));
    EXPECT_TRUE(fs::is_directory(dir_ / L"made"));
    WriteFile(dir_ / L"made\\gone.txt", "x");
    EXPECT_TRUE(DeleteFileW(L"..\\made\\gone.txt"));
    EXPECT_FALSE(fs::exists(dir_ / L"made\\gone.txt"));
}

TEST_P(DirectoryHooksTest, RelativeOpensWhileAnotherThreadChangesFolders) {
    const std::wstring folders[] = {base_ + L"\\pack", base_ + L"\\real"};
    ASSERT_TRUE(SetCurrentDirectoryW(folders[0].c_str()));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string content = ReadAll(L"a.ybn");
                if (content != "pack" && content != "real") ++failures;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        if (!SetCurrentDirectoryW(folders[i % 2].c_str())) {
            ADD_FAILURE() << "change refused: " << GetLastError();
            break;
        }
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CurrentDirFromFinalPathTest, PrefixesCaseAndTheBaseFoldersOtherSpelling) {
    const std::wstring savedBase = BaseDir;
    BaseDir = L"z:\\tmp\\game~1";
    struct Case {
        const wchar_t* Final;
        const wchar_t* BaseFinal;
        const wchar_t* Expected;
    };
    const Case cases[] = {
        {L"\\\\?\\UNC\\Server\\Share\\Dir", L"", L"\\\\server\\share\\dir"},
        {L"\\\\?\\C:\\Games\\Dir", L"", L"c:\\games\\dir"},
        {L"C:\\Games", L"", L"c:\\games"},
        {L"\\\\?\\C:\\Long Game\\Save", L"c:\\long game", L"z:\\tmp\\game~1\\save"},
        {L"\\\\?\\C:\\Long Game", L"c:\\long game", L"z:\\tmp\\game~1"},
        {L"\\\\?\\C:\\Long Games", L"c:\\long game", L"c:\\long games"},
        {L"\\\\?\\Volume{0}\\dir", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurrentDirFromFinalPath(c.Final, c.BaseFinal), c.Expected) << c.Final;
    }
    BaseDir = savedBase;
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectoryHooksTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ImportTable" : "Inline"; });

} // namespace
} // namespace zempa::test
