// The file hooks installed in this process, in both modes: which groups are
// attached, what the process's own file calls see while they are, and what
// the file layer's shutdown leaves: real calls working, the slots and
// prologues restored, the tables empty. The test executable stands in for
// the game in import-table mode (its own import table is patched).

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "hook/api_hook.h"
#include "pack/pack_entry.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "file_hook_settings.h"
#include "test_support.h"
#include "vfs/file_hooks.h"
#include "vfs/file_layer_state.h"
#include "vfs/virtual_file.h"

namespace zempa {
// Test names and labels by mode.
void PrintTo(HookMode mode, std::ostream* out) { *out << (mode == HookMode::ImportTable ? "ImportTable" : "Inline"); }
} // namespace zempa

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

const std::string PackedContent = [] {
    std::string bytes(150000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}();

// The whole file through the process's own CreateFileW, GetFileSizeEx,
// ReadFile and CloseHandle; the error code when it does not open.
struct Read {
    bool Opened = false;
    DWORD Error = 0;
    std::string Content;
};
Read ReadThroughWindows(const wchar_t* path) {
    Read result;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.Error = GetLastError();
        return result;
    }
    result.Opened = true;
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    result.Content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(file, result.Content.data(), static_cast<DWORD>(result.Content.size()), &read, nullptr));
    result.Content.resize(read);
    EXPECT_TRUE(CloseHandle(file));
    return result;
}

std::set<std::string> InstalledFileRecords() {
    std::set<std::string> names;
    for (const ApiHookRecord* record : ApiHookCatalogue()) {
        if (record->Installer == HookInstaller::File && IsApiHookInstalled(*record)) names.insert(record->Name);
    }
    return names;
}

const std::set<std::string> AlwaysGroups = {
    "CloseHandle", "ReadFile", "SetFilePointer", "SetFilePointerEx", "GetFileSize", "GetFileSizeEx",
    "DuplicateHandle", "CreateFileA", "CreateFileW", "GetFileType", "GetFileAttributesA", "GetFileAttributesW",
    "GetFileAttributesExA", "GetFileAttributesExW", "GetFileTime", "GetFileInformationByHandle",
    "GetFileInformationByHandleEx", "GetFinalPathNameByHandleA", "GetFinalPathNameByHandleW"};

std::set<std::string> Union(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Packs mounted in a fresh current directory with this process as the game;
// the hook mode and module list of the game set for the test's mode.
class FileHooksTest : public ::testing::TestWithParam<HookMode> {
protected:
    void SetUp() override {
        ShutdownFileLayer();
        previousDir_ = fs::current_path();
        fs::current_path(dir_.Path());
        hookSettings_.Set({OwnFileName(), L"ucrtbase.dll"}, GetParam() == HookMode::ImportTable);

        fs::create_directory(L"res");
        fs::create_directory(L"pack");
        PackWriter(keys_, NameMode::PlainNames)
            .Add(PlainEntry(L"pack\\only.bin", PackedContent))
            .Add(PlainEntry(L"both.txt", "from the pack"))
            .Write(L"res\\game_1.pswj");
        WriteFile(L"both.txt", "from the disk");
        WriteFile(L"disk.txt", "disk only");
        const std::wstring include[] = {L"res\\game_*.pswj"};
        MountPacks(PresetKeyMountOptions(keys_, include));
        ASSERT_FALSE(PackEntryMap.empty());

        for (const ApiHookRecord* record : ApiHookCatalogue()) {
            if (record->Installer == HookInstaller::File && record->Target != 0) {
                prologues_[record->Name] = Prologue(record->Target);
            }
        }
    }

    void TearDown() override {
        ShutdownFileLayer();
        fs::current_path(previousDir_);
    }

    static std::array<uint8_t, 16> Prologue(uint64_t address) {
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), bytes.size());
        return bytes;
    }

    bool Inline() const { return GetParam() == HookMode::Inline; }

    // After removal: no file record hooked but those that stay attached, and
    // every removed one as before the install.
    void ExpectRestored(const std::set<std::string>& stayAttached = {}) {
        EXPECT_EQ(InstalledFileRecords(), stayAttached);
        for (const ApiHookRecord* record : ApiHookCatalogue()) {
            if (record->Installer != HookInstaller::File || stayAttached.count(record->Name) != 0) continue;
            SCOPED_TRACE(record->Name);
            EXPECT_EQ(record->Original, record->Target);
            if (record->Target != 0 && prologues_.count(record->Name) != 0) {
                EXPECT_EQ(Prologue(record->Target), prologues_[record->Name]);
            }
        }
    }

    TempDir dir_{L"zfilehooks"};
    MessageBoxCapture boxes_;
    PackKeys keys_ = PackKeys::Random();
    std::map<std::string, std::array<uint8_t, 16>> prologues_;

private:
    fs::path previousDir_;
    FileHookSettings hookSettings_;
};

TEST_P(FileHooksTest, FileCallsReachThePacksUntilShutdown) {
    EXPECT_FALSE(ReadThroughWindows(L"pack\\only.bin").Opened);
    InstallFileHooks(FileHookOptions{});
    ASSERT_TRUE(FileHooksInstalled);

    Read packed = ReadThroughWindows(L"pack\\only.bin");
    ASSERT_TRUE(packed.Opened) << packed.Error;
    EXPECT_TRUE(packed.Content == PackedContent);
    EXPECT_EQ(ReadThroughWindows(L"Both.TXT").Content, "from the pack");
    EXPECT_EQ(ReadThroughWindows(L"disk.txt").Content, "disk only");
    EXPECT_EQ(GetFileAttributesW(L"pack\\only.bin"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    HANDLE file = CreateFileW(L"pack\\only.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_NE(LookupVirtualFile(file), nullptr);
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
    EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_END), PackedContent.size() - 10);
    char tail[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(::ReadFile(file, tail, sizeof(tail), &read, nullptr));
    EXPECT_EQ(std::string(tail, read), PackedContent.substr(PackedContent.size() - 10));
    EXPECT_TRUE(CloseHandle(file));

    // What the process writes reaches the disk.
    HANDLE written = CreateFileW(L"written.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(written, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD count = 0;
    EXPECT_TRUE(::WriteFile(written, "saved", 5, &count, nullptr));
    EXPECT_TRUE(CloseHandle(written));
    EXPECT_EQ(ReadFile(dir_.Path() / L"written.txt"), "saved");

    // An open virtual handle is dropped with the tables; its kernel handle
    // is the caller's to close.
    HANDLE left = CreateFileW(L"pack\\only.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    ShutdownFileLayer();
    EXPECT_FALSE(FileHooksInstalled);
    EXPECT_EQ(LookupVirtualFile(left), nullptr);
    EXPECT_TRUE(CloseHandle(left));
    EXPECT_TRUE(PackEntryMap.empty());
    EXPECT_TRUE(MountedPackList.empty());
    EXPECT_TRUE(BaseDir.empty());
    EXPECT_TRUE(CurrentDir.empty());
    ExpectRestored();

    // Real calls work as before the install.
    const Read gone = ReadThroughWindows(L"pack\\only.bin");
    EXPECT_FALSE(gone.Opened);
    EXPECT_EQ(gone.Error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadThroughWindows(L"both.txt").Content, "from the disk");
    EXPECT_EQ(ReadThroughWindows(L"disk.txt").Content, "disk only");
    EXPECT_EQ(GetFileAttributesW(L"pack\\only.bin"), INVALID_FILE_ATTRIBUTES);
}

TEST_P(FileHooksTest, DefaultOptionsAttachTheGroupsThatAreAlwaysInstalled) {
    InstallFileHooks(FileHookOptions{});
    const std::set<std::string> expected =
        Inline() ? AlwaysGroups : Union(AlwaysGroups, {"PathFileExistsA", "PathFileExistsW"});
    EXPECT_EQ(InstalledFileRecords(), expected);
    for (const std::string& name : expected) {
        const ApiHookRecord& record = *FindApiHook(name);
        SCOPED_TRACE(name);
        // Only an inline detour moves the call-through pointer to its trampoline.
        if (Inline()) EXPECT_NE(record.Original, record.Target);
        else EXPECT_EQ(record.Original, record.Target);
    }
    // A second install changes nothing, whatever it asks for.
    FileHookOptions more;
    more.HookOverlapped = true;
    InstallFileHooks(more);
    EXPECT_EQ(InstalledFileRecords(), expected);

    ShutdownFileLayer();
    ExpectRestored();
}

TEST_P(FileHooksTest, OverlappedGroupByModeAndWhatStaysAttached) {
    FileHookOptions options;
    options.HookOverlapped = true;
    InstallFileHooks(options);
    // Resolved by name just before its own hook.
    EXPECT_NE(api::GetOverlappedResultEx.Target, 0u);
    std::set<std::string> overlapped;
    if (Inline()) {
        overlapped = {"GetOverlappedResult", "GetOverlappedResultEx"};
    } else {
        // GetOverlappedResultEx is imported by no module of the list.
        overlapped = {"ReadFileEx", "CancelIo", "CancelIoEx", "GetOverlappedResult"};
    }
    const std::set<std::string> expected =
        Union(Union(AlwaysGroups, overlapped), Inline() ? std::set<std::string>{}
                                                        : std::set<std::string>{"PathFileExistsA", "PathFileExistsW"});
    EXPECT_EQ(InstalledFileRecords(), expected);

    ShutdownFileLayer();
    // ReadFileEx, CancelIo and CancelIoEx keep their replacements; they see
    // nothing virtual any more.
    const std::set<std::string> stay =
        Inline() ? std::set<std::string>{} : std::set<std::string>{"ReadFileEx", "CancelIo", "CancelIoEx"};
    ExpectRestored(stay);
    EXPECT_EQ(ReadThroughWindows(L"disk.txt").Content, "disk only");
    HANDLE file = CreateFileW(L"disk.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CancelIo(file));
    EXPECT_TRUE(CloseHandle(file));
}

INSTANTIATE_TEST_SUITE_P(Modes, FileHooksTest, ::testing::Values(HookMode::ImportTable, HookMode::Inline),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

DWORD WINAPI HoldHandleTableLock(void* holding) {
    AcquireSRWLockExclusive(&VirtualFileTableLock);
    SetEvent(holding);
    Sleep(INFINITE);
    return 0;
}

// Removal waits for a table operation under way; at process termination it
// does not wait for one that a thread which no longer runs left holding its lock.
TEST_P(FileHooksTest, ShutdownWaitsForTableOperationsButNotForEndedThreads) {
    InstallFileHooks(FileHookOptions{});

    // A thread ended while it changed the handle table. Its handles are
    // closed only once the lock is free again: the close replacement looks
    // the handle up under that lock.
    HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE holder = CreateThread(nullptr, 0, &HoldHandleTableLock, holding, 0, nullptr);
    ASSERT_NE(holder, nullptr);
    WaitForSingleObject(holding, INFINITE);
    TerminateThread(holder, 0);
    WaitForSingleObject(holder, INFINITE);

    const auto start = std::chrono::steady_clock::now();
    ShutdownFileLayer(true);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Left as it was: the process is ending.
    const bool installed = FileHooksInstalled;
    const bool hooked = IsApiHookInstalled(api::CreateFileW);
    const bool mounted = !PackEntryMap.empty();
    ReleaseSRWLockExclusive(&VirtualFileTableLock);
    CloseHandle(holder);
    CloseHandle(holding);
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(hooked);
    EXPECT_TRUE(mounted);

    // A lookup under way is waited for.
    AcquireSRWLockShared(&VirtualFileTableLock);
    std::atomic<bool> released{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
        ReleaseSRWLockShared(&VirtualFileTableLock);
    });
    ShutdownFileLayer(false);
    EXPECT_TRUE(released.load());
    reader.join();
    EXPECT_FALSE(FileHooksInstalled);
    ExpectRestored();
}

} // namespace
} // namespace zempa::test
