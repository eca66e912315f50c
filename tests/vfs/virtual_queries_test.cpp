// What the side-by-side table cannot show: directory entries, what path
// queries hand to the real functions, the virtual-only attribute test, file
// identity, and the delivery order of ReadFileEx completions.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "original_recorder.h"
#include "pack/entry_lookup.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Stored as the last error before a call, so a test can tell whether the call left the last error
// alone or replaced it.
constexpr DWORD Sentinel = 0x0BADF00D;

// Paths the Record* replacements received, in call order; SetUp and the tests clear it before each
// group of checks.
std::vector<std::wstring> RealPaths;

// Each recorder keeps the path it was given and returns what RealTarget of the same API returns,
// so the hooked call still gets an answer.
DWORD WINAPI RecordGetFileAttributesW(LPCWSTR name) {
    RealPaths.push_back(name);
    return RealTarget(api::GetFileAttributesW)(name);
}
BOOL WINAPI RecordGetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID data) {
    RealPaths.push_back(name);
    return RealTarget(api::GetFileAttributesExW)(name, level, data);
}
BOOL WINAPI RecordPathFileExistsW(LPCWSTR name) {
    RealPaths.push_back(name);
    return RealTarget(api::PathFileExistsW)(name);
}

// Expected real paths are built from the current folder in lower case, so these checks assume the
// mounted game folder is the current directory.
std::wstring LowerBase() { return LowerAscii(fs::current_path().wstring()); }

// Parameterised by NameMode; the instantiation at the end runs every test once with plain names
// and once with hashed names.
class VirtualQueriesTest : public ::testing::TestWithParam<NameMode> {
protected:
    // twin and same hold different bytes but share one checksum, which the file identity test
    // needs to show that the index follows the checksum, not the content.
    void SetUp() override {
        RealPaths.clear();
        WriterEntry twin = FileEntry(L"data\\twin.bin", "other bytes", 0, 2, 1600000000);
        twin.Checksum = 0x1122334455667788ull;
        WriterEntry same = FileEntry(L"data\\same.bin", "different bytes", 0, 2, 1600000000);
        same.Checksum = 0x1122334455667788ull;
        folder_.Mount(folder_.Writer()
                          .Add(FileEntry(L"data\\file.bin", content_, 1, 2, 1650000000))
                          .Add(DirectoryEntry(L"data\\sub"))
                          .Add(twin)
                          .Add(same));
    }

    // Opens through the hooked CreateFileW for reading only; flags lets the overlapped tests ask
    // for FILE_FLAG_OVERLAPPED.
    HANDLE Open(const wchar_t* path, DWORD flags = 0) {
        return HookedCreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    // Built from GetParam when the fixture is constructed, before SetUp mounts the pack into it.
    MountedGameFolder folder_{GetParam()};
    // 3004 bytes: 3000 'q' then "tail". Offsets near 3000 give reads that straddle the boundary,
    // e.g. 8 bytes from 2996 are "qqqqtail".
    const std::string content_ = std::string(3000, 'q') + "tail";
};

TEST_P(VirtualQueriesTest, ADirectoryEntryLooksLikeAFolder) {
    // Lookup ignores case, and both the W and A entry points find the lower-case entry.
    EXPECT_EQ(HookedGetFileAttributesW(L"Data\\Sub"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(HookedGetFileAttributesA("DATA\\SUB"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_TRUE(HookedPathFileExistsA("data\\sub"));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(HookedGetFileAttributesExA("data\\sub", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(data.nFileSizeLow, 0u);

    // It opens like a file entry.
    const HANDLE folder = Open(L"data\\sub");
    // A non-null record shows the handle belongs to the virtual layer and was not opened on disk.
    ASSERT_NE(LookupVirtualFile(folder), nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(HookedGetFileInformationByHandle(folder, &info));
    EXPECT_EQ(info.dwFileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    FILE_STANDARD_INFO standard{};
    ASSERT_TRUE(HookedGetFileInformationByHandleEx(folder, FileStandardInfo, &standard, sizeof standard));
    EXPECT_TRUE(standard.Directory);
    FILE_BASIC_INFO basic{};
    ASSERT_TRUE(HookedGetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic));
    EXPECT_EQ(basic.FileAttributes, DWORD{FILE_ATTRIBUTE_DIRECTORY});
    HookedCloseHandle(folder);

    // A file entry is FILE_ATTRIBUTE_NORMAL, never read-only.
    EXPECT_EQ(HookedGetFileAttributesW(L"data\\file.bin"), DWORD{FILE_ATTRIBUTE_NORMAL});
}

// A path with no entry is passed on lower-cased and made absolute, with "/" and "." resolved.
// Every such path here becomes the same string.
TEST_P(VirtualQueriesTest, PathsWithoutEntryReachTheRealFunctionsAsTheirNormalisedFullPath) {
    // Each swap routes the real target of one query to a recorder, so the test sees exactly which
    // path the hooks pass on.
    const OriginalSwap attributes(api::GetFileAttributesW, &RecordGetFileAttributesW);
    const OriginalSwap attributesEx(api::GetFileAttributesExW, &RecordGetFileAttributesExW);
    const OriginalSwap exists(api::PathFileExistsW, &RecordPathFileExistsW);
    const std::wstring missing = LowerBase() + L"\\data\\none.txt";

    SetLastError(Sentinel);
    EXPECT_EQ(HookedGetFileAttributesA("Data\\NONE.txt"), INVALID_FILE_ATTRIBUTES);
    // The real folder "data" does not exist on disk, so the real call reports a missing path
    // rather than a missing file.
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND}) << "the folder exists only in the pack";
    EXPECT_EQ(HookedGetFileAttributesW(L"Data/./NONE.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(HookedPathFileExistsW(L"DATA\\None.TXT"));
    EXPECT_FALSE(HookedPathFileExistsA("data\\none.txt"));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(HookedGetFileAttributesExW(L"Data\\None.txt", GetFileExInfoStandard, &data));
    // Five calls were made, and each reached a W recorder once. This includes the two A calls, so
    // the A hooks pass on wide paths.
    EXPECT_EQ(RealPaths, std::vector<std::wstring>(5, missing));

    // Another information level is not looked up, even for an entry; the
    // real function (where there is no such file) fails.
    RealPaths.clear();
    SetLastError(Sentinel);
    // Only GetFileExInfoStandard is answered from the pack. Any other level goes to the real
    // function with the normalised path, even though an entry exists.
    EXPECT_FALSE(HookedGetFileAttributesExW(L"Data\\File.bin", GetFileExMaxInfoLevel, &data));
    EXPECT_NE(GetLastError(), Sentinel);
    EXPECT_EQ(RealPaths, std::vector<std::wstring>{LowerBase() + L"\\data\\file.bin"});

    // Entries never reach the real functions.
    RealPaths.clear();
    EXPECT_TRUE(HookedPathFileExistsW(L"data\\file.bin"));
    EXPECT_TRUE(HookedGetFileAttributesExW(L"data\\file.bin", GetFileExInfoStandard, &data));
    EXPECT_NE(HookedGetFileAttributesW(L"data\\file.bin"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RealPaths.empty());
}

TEST_P(VirtualQueriesTest, TheVirtualOnlyAttributeTestNeverReachesTheDisk) {
    const OriginalSwap attributesEx(api::GetFileAttributesExW, &RecordGetFileAttributesExW);
    folder_.WriteRealFile(L"data\\ondisk.txt", "on disk");
    const std::wstring entry = L"data\\file.bin";
    const std::wstring onDisk = L"data\\ondisk.txt";
    WIN32_FILE_ATTRIBUTE_DATA data{};

    SetLastError(Sentinel);
    // The last argument asks for pack entries only. Success leaves the last error untouched.
    ASSERT_TRUE(GetVirtualFileAttributesEx(entry.data(), entry.size(), GetFileExInfoStandard, &data, true));
    EXPECT_EQ(GetLastError(), Sentinel);
    EXPECT_EQ(data.nFileSizeLow, content_.size());
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // Unix seconds times 10^7 gives 100 ns ticks. Adding 116444736000000000, the tick count from
    // 1601 to 1970, gives FILETIME. All three times come from the one entry timestamp.
    const uint64_t time = 1650000000ull * 10000000ull + 116444736000000000ull;
    for (const FILETIME& t : {data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime}) {
        EXPECT_EQ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime, time);
    }

    // With the virtual-only flag, a real file with no entry is not found. Both this miss and the
    // unsupported level below fail without setting the last error or calling the real function.
    EXPECT_FALSE(GetVirtualFileAttributesEx(onDisk.data(), onDisk.size(), GetFileExInfoStandard, &data, true));
    EXPECT_EQ(GetLastError(), Sentinel);
    EXPECT_FALSE(GetVirtualFileAttributesEx(entry.data(), entry.size(), GetFileExMaxInfoLevel, &data, true));
    EXPECT_EQ(GetLastError(), Sentinel);
    EXPECT_TRUE(RealPaths.empty());

    // Without virtualOnly the file on disk answers.
    EXPECT_TRUE(GetVirtualFileAttributesEx(onDisk.data(), onDisk.size(), GetFileExInfoStandard, &data, false));
    // 7 is the length of "on disk", so the answer came from the real file.
    EXPECT_EQ(data.nFileSizeLow, 7u);
}

// Opening the same entry under two spellings must give one index. The two entries that share a
// checksum must also share an index.
TEST_P(VirtualQueriesTest, FileIdentityComesFromTheEntry) {
    const HANDLE first = Open(L"data\\file.bin");
    const HANDLE second = Open(L"DATA\\FILE.BIN");
    const HANDLE twin = Open(L"data\\twin.bin");
    const HANDLE same = Open(L"data\\same.bin");
    BY_HANDLE_FILE_INFORMATION a{}, b{}, c{}, d{};
    ASSERT_TRUE(HookedGetFileInformationByHandle(first, &a));
    ASSERT_TRUE(HookedGetFileInformationByHandle(second, &b));
    ASSERT_TRUE(HookedGetFileInformationByHandle(twin, &c));
    ASSERT_TRUE(HookedGetFileInformationByHandle(same, &d));
    EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
    EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
    // Equal checksums, equal indexes.
    EXPECT_EQ(c.nFileIndexHigh, 0x11223344u);
    // The 64-bit checksum is split into the index: the high half goes to nFileIndexHigh and the
    // low half to nFileIndexLow.
    EXPECT_EQ(c.nFileIndexLow, 0x55667788u);
    EXPECT_EQ(d.nFileIndexHigh, c.nFileIndexHigh);
    EXPECT_EQ(d.nFileIndexLow, c.nFileIndexLow);

    DWORD serial = 0;
    // A null root asks for the volume of the current directory, so the virtual handle claims the
    // serial of the volume it lives on.
    ASSERT_TRUE(GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(a.dwVolumeSerialNumber, VolumeSerialNumber);
    EXPECT_EQ(a.dwVolumeSerialNumber, serial);
    EXPECT_EQ(a.nNumberOfLinks, 1u);

    // The final path names the key below the base folder, in either name mode.
    wchar_t path[MAX_PATH];
    // The final path uses the "\\?\" prefix and the lower-case key under the base folder, even
    // when names are hashed in the pack.
    const std::wstring expected = L"\\\\?\\" + LowerBase() + L"\\data\\file.bin";
    // The return value is the length without the terminator, here equal to expected.size().
    EXPECT_EQ(HookedGetFinalPathNameByHandleW(second, path, MAX_PATH, 0), expected.size());
    EXPECT_EQ(std::wstring(path), expected);
    // A null buffer with a huge claimed size is accepted and gives back the same length.
    EXPECT_EQ(HookedGetFinalPathNameByHandleW(second, nullptr, 0x7FFFFFFF, 0), expected.size());
    for (HANDLE h : {first, second, twin, same}) HookedCloseHandle(h);
}

// ReadFileEx completions of one thread.
struct Delivery {
    int Tag;
    DWORD Error;
    DWORD Bytes;
};
// Completion routines run on the thread that waits alertably, so each thread keeps its own record
// pointer. It must be set before any routine runs.
thread_local std::vector<Delivery>* Deliveries = nullptr;
thread_local HANDLE ChainFile = nullptr;
thread_local char ChainBuffer[8];

struct TaggedOverlapped {
    // Overlapped is the first member, so the OVERLAPPED pointer handed to a routine can be cast
    // back to the whole struct to read Tag.
    OVERLAPPED Overlapped{};
    int Tag = 0;
};

VOID CALLBACK RecordDelivery(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    Deliveries->push_back({reinterpret_cast<TaggedOverlapped*>(overlapped)->Tag, error, bytes});
}

// Issues one more read from inside the routine and waits alertably there.
VOID CALLBACK ChainAndWait(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    RecordDelivery(error, bytes, overlapped);
    // Static, so the OVERLAPPED outlives the call that issued the read. Offset 2996 reads
    // "qqqqtail".
    static thread_local TaggedOverlapped next;
    next.Tag = 100;
    next.Overlapped.Offset = 2996;
    if (!HookedReadFileEx(ChainFile, ChainBuffer, 8, &next.Overlapped, RecordDelivery)) {
        // A refused chained read is logged as an extra delivery tagged -1, which the size check
        // then catches.
        Deliveries->push_back({-1, GetLastError(), 0});
    }
    // A nested alertable wait inside a routine must deliver only the read just issued, not the
    // routine's own completion again.
    SleepEx(0, TRUE);
}

TEST_P(VirtualQueriesTest, ReadFileExCompletionsArriveOnceInTheOrderOfTheReads) {
    std::vector<Delivery> deliveries;
    Deliveries = &deliveries;
    const HANDLE file = Open(L"data\\file.bin", FILE_FLAG_OVERLAPPED);
    ChainFile = file;

    TaggedOverlapped reads[3];
    char buffers[3][8];
    // Reading 8 bytes: at 0 all 8 are read; at 2998 only 6 remain ("qqtail"); at 5000, past the
    // 3004-byte end, the read gives end of file and 0 bytes.
    const DWORD offsets[3] = {0, 2998, 5000};
    for (int i = 0; i < 3; ++i) {
        reads[i].Tag = i;
        reads[i].Overlapped.Offset = offsets[i];
        ASSERT_TRUE(HookedReadFileEx(file, buffers[i], 8, &reads[i].Overlapped, RecordDelivery));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    }
    EXPECT_TRUE(deliveries.empty()) << "nothing before an alertable wait";
    EXPECT_EQ(PendingReadFileExCompletions(), 3u);
    SleepEx(0, FALSE);
    EXPECT_TRUE(deliveries.empty()) << "a wait that is not alertable delivers nothing";
    // One alertable wait runs all three queued routines, in issue order, and reports that
    // completions ran.
    EXPECT_EQ(SleepEx(0, TRUE), DWORD{WAIT_IO_COMPLETION});
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[0].Tag, 0);
    EXPECT_EQ(deliveries[0].Bytes, 8u);
    EXPECT_EQ(deliveries[1].Tag, 1);
    EXPECT_EQ(deliveries[1].Bytes, 6u);
    EXPECT_EQ(std::string(buffers[1], 6), "qqtail");
    EXPECT_EQ(deliveries[2].Tag, 2);
    EXPECT_EQ(deliveries[2].Error, DWORD{ERROR_HANDLE_EOF});
    EXPECT_EQ(deliveries[2].Bytes, 0u);
    // The status goes to Internal and the byte count to InternalHigh.
    EXPECT_EQ(reads[1].Overlapped.Internal, 0u);
    EXPECT_EQ(reads[1].Overlapped.InternalHigh, 6u);
    EXPECT_EQ(reads[1].Overlapped.Offset, 2998u) << "the offset is not touched";
    EXPECT_EQ(PendingReadFileExCompletions(), 0u);

    // A routine that reads again and waits alertably gets the new completion,
    // never its own a second time.
    deliveries.clear();
    TaggedOverlapped first;
    first.Tag = 7;
    ASSERT_TRUE(HookedReadFileEx(file, buffers[0], 8, &first.Overlapped, ChainAndWait));
    // The first wait runs ChainAndWait, whose inner wait delivers tag 100. The second wait must
    // add nothing, which the size check of 2 confirms.
    SleepEx(0, TRUE);
    SleepEx(0, TRUE);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].Tag, 7);
    EXPECT_EQ(deliveries[1].Tag, 100);
    EXPECT_EQ(deliveries[1].Bytes, 8u);
    EXPECT_EQ(std::string(ChainBuffer, 8), "qqqqtail");
    EXPECT_EQ(PendingReadFileExCompletions(), 0u);

    // Refused calls queue nothing.
    TaggedOverlapped refused;
    char buffer[8];
    SetLastError(Sentinel);
    // A null routine, a null OVERLAPPED, or a null buffer with a nonzero length is each refused
    // with ERROR_INVALID_PARAMETER, and nothing is queued.
    EXPECT_FALSE(HookedReadFileEx(file, buffer, 8, &refused.Overlapped, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_FALSE(HookedReadFileEx(file, buffer, 8, nullptr, RecordDelivery));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_FALSE(HookedReadFileEx(file, nullptr, 8, &refused.Overlapped, RecordDelivery));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(PendingReadFileExCompletions(), 0u);
    EXPECT_TRUE(HookedReadFileEx(file, nullptr, 0, &refused.Overlapped, RecordDelivery)) << "nothing to read";
    // Consumes the zero-length completion while Deliveries still points at a live vector.
    SleepEx(0, TRUE);

    HookedCloseHandle(file);
    // Cleared so no later routine on this thread writes into the vector after it is destroyed.
    Deliveries = nullptr;
}

TEST_P(VirtualQueriesTest, OverlappedResultsNeverWait) {
    const HANDLE file = Open(L"data\\file.bin", FILE_FLAG_OVERLAPPED);
    OVERLAPPED overlapped{};
    // 3004 - 2990 leaves 14 bytes for the 32-byte read: ten 'q' then "tail".
    overlapped.Offset = 2990;
    char buffer[32];
    // The data is already there, yet the call reports ERROR_IO_PENDING the way a real overlapped
    // read would.
    EXPECT_FALSE(HookedReadFile(file, buffer, 32, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_IO_PENDING});
    DWORD transferred = 0;
    EXPECT_TRUE(HookedGetOverlappedResult(file, &overlapped, &transferred, FALSE));
    EXPECT_EQ(transferred, 14u);
    EXPECT_EQ(std::string(buffer, 14), "qqqqqqqqqqtail");
    transferred = 0;
    // Even an infinite alertable wait returns at once with the stored count.
    EXPECT_TRUE(HookedGetOverlappedResultEx(file, &overlapped, &transferred, INFINITE, TRUE));
    EXPECT_EQ(transferred, 14u);
    // A missing OVERLAPPED is refused instead of read through.
    EXPECT_FALSE(HookedGetOverlappedResult(file, nullptr, &transferred, TRUE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    LARGE_INTEGER size{};
    EXPECT_TRUE(HookedGetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(content_.size()));
    // A null size pointer is accepted.
    EXPECT_TRUE(HookedGetFileSizeEx(file, nullptr));
    HookedCloseHandle(file);
}

// Handles passed to the mapping close hook, in the order they were closed.
std::vector<HANDLE> MappingCloses;
void RecordMappingClose(HANDLE handle) { MappingCloses.push_back(handle); }

TEST_P(VirtualQueriesTest, CloseHandleLetsTheMappingEmulationReleaseItsRecords) {
    MappingCloses.clear();
    const HANDLE file = Open(L"data\\file.bin");
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Installed only around the two closes, so other tests never call it.
    VirtualMappingCloseHook = &RecordMappingClose;
    EXPECT_TRUE(HookedCloseHandle(file));
    EXPECT_TRUE(HookedCloseHandle(event));
    VirtualMappingCloseHook = nullptr;
    // The hook sees both the virtual handle and the real event handle. The real CloseHandle on the
    // event then fails because the hooked close already released it.
    EXPECT_EQ(MappingCloses, (std::vector<HANDLE>{file, event}));
    // Closed for real both.
    EXPECT_FALSE(api::CloseHandle.Call()(event));
}

// The third argument names each instance after its mode through NameModeName.
INSTANTIATE_TEST_SUITE_P(NameModes, VirtualQueriesTest,
                         ::testing::Values(NameMode::PlainNames, NameMode::HashedNames),
                         [](const auto& info) { return NameModeName(info.param); });

} // namespace
} // namespace zempa::test
