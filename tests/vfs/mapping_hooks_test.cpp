// File mapping of pack files, with the mapping group installed in this
// process in both hook modes (the test executable stands in for the game):
// views hold the entry's plain bytes, are private copies, and the mapping
// and view handles behave as real ones do; real mappings are untouched.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "file_hook_settings.h"
#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "original_recorder.h"
#include "vfs/file_hooks.h"
#include "vfs/mapping_hooks.h"

namespace zempa {
// Declared in zempa so that PrintToString in the instantiation's name generator finds it by
// argument-dependent lookup.
void PrintTo(HookMode mode, std::ostream* out);
} // namespace zempa

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// The seed shifts the index, so Pattern(n, s)[i] equals Pattern(n, 0)[i + s]. StoredContent and
// ChunkedContent are therefore the same sequence, offset by one byte from each other.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return bytes;
}

const std::string StoredContent = Pattern(10000, 1);
// 200000 bytes in 4096-byte chunks make 48 full chunks plus a last chunk of 3392 bytes, so views
// can cross chunk edges and end mid-chunk.
const std::string ChunkedContent = Pattern(200000, 2);

// The entry is chunked, Zstd-compressed and carries cipher flags, so a view over it needs its
// chunks turned back into plain bytes rather than copied from the pack.
WriterEntry SealedChunked() {
    WriterEntry entry = FileEntry(L"data\\chunked.bin", ChunkedContent, EntryMethod::Chunked);
    entry.Compress = Compression::Zstd;
    entry.ChunkSize = 4096;
    entry.CipherFlags = {1, 2, 3};
    return entry;
}

class MappingHooksTest : public ::testing::TestWithParam<HookMode> {
protected:
    // Shutting down first clears any layer left from earlier. The pack is mounted and real.bin
    // written before InstallFileHooks, so the hooks start with both in place. HookMapping turns on
    // the mapping group this suite tests.
    void SetUp() override {
        ShutdownFileLayer();
        hookSettings_.Set({OwnFileName()}, GetParam() == HookMode::ImportTable);
        folder_.emplace();
        folder_->Mount(folder_->Writer()
                           .Add(FileEntry(L"data\\stored.bin", StoredContent))
                           .Add(SealedChunked())
                           .Add(FileEntry(L"data\\empty.bin", "")));
        folder_->WriteRealFile(L"real.bin", StoredContent);
        FileHookOptions options;
        options.HookMapping = true;
        InstallFileHooks(options);
    }

    void TearDown() override {
        // The layer shuts down before the folder is destroyed, so no hook or record outlives the
        // mounted pack.
        ShutdownFileLayer();
        folder_.reset();
    }

    // A plain CreateFileW, which reaches the installed hooks. Callers assert on
    // INVALID_HANDLE_VALUE themselves.
    static HANDLE Open(const wchar_t* path) {
        return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Held in an optional so SetUp can build it after ShutdownFileLayer and TearDown can destroy
    // it after the next shutdown.
    std::optional<MountedGameFolder> folder_;

private:
    FileHookSettings hookSettings_;
};

struct ViewCase {
    const wchar_t* Path;
    uint64_t MaximumSize; // 0: the entry's size
    uint64_t Offset;
    SIZE_T Count;         // 0: to the end of the mapping
    DWORD Error;          // 0: the view maps
};

TEST_P(MappingHooksTest, ViewsHoldThePlainBytesOrFailWithInvalidParameter) {
    const uint64_t chunked = ChunkedContent.size();
    const uint64_t stored = StoredContent.size();
    // Zero-filled rows: a view of chunked with maximum chunked + 5000 at offset chunked - 10 is
    // 5010 bytes, of which 10 come from the entry and the rest are zeros. Refused rows: offset =
    // stored leaves nothing to map, and stored - 4 + 5 runs one byte past the end. A 5 GiB maximum
    // leaves more than 32 bits to map. empty.bin has a size of 0.
    const ViewCase cases[] = {
        {L"data\\stored.bin", 0, 0, 0, 0},
        {L"data\\stored.bin", 0, 1, 17, 0},
        {L"data\\stored.bin", 0, stored - 1, 0, 0},
        {L"data\\chunked.bin", 0, 0, 0, 0},
        {L"data\\chunked.bin", 0, 4095, 4098, 0},          // across two chunks, unaligned
        {L"data\\chunked.bin", 0, 100001, 0, 0},           // mid-chunk to the end
        {L"data\\chunked.bin", chunked + 5000, chunked - 10, 0, 0}, // past the entry: zeros
        {L"data\\stored.bin", stored + 10, stored, 10, 0},
        {L"data\\stored.bin", 0, stored, 0, ERROR_INVALID_PARAMETER},
        {L"data\\stored.bin", 0, stored - 4, 5, ERROR_INVALID_PARAMETER},
        {L"data\\stored.bin", 0, 0xFFFFFFFFFFFFFFF0ull, 0x20, ERROR_INVALID_PARAMETER}, // would wrap
        {L"data\\stored.bin", 5ull << 30, 0, 0, ERROR_INVALID_PARAMETER}, // remainder past 32 bits
        {L"data\\empty.bin", 0, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << fs::path(c.Path).string() << " max " << c.MaximumSize << " offset "
                                          << c.Offset << " count " << c.Count);
        const std::string& content = std::wstring(c.Path).find(L"chunked") != std::wstring::npos ? ChunkedContent
                                                                                                 : StoredContent;
        HANDLE file = Open(c.Path);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The sentinel shows whether CreateFileMappingW touched the last error. A virtual mapping
        // must leave it alone.
        SetLastError(1234);
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(c.MaximumSize >> 32),
                                            static_cast<DWORD>(c.MaximumSize), nullptr);
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(GetLastError(), 1234u); // never ERROR_ALREADY_EXISTS
        // A non-null record proves the hooks made the mapping, rather than the system.
        EXPECT_NE(LookupVirtualMapping(mapping), nullptr);
        SetLastError(0);
        auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(c.Offset >> 32),
                                                            static_cast<DWORD>(c.Offset), c.Count));
        if (c.Error != 0) {
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(GetLastError(), c.Error);
        } else {
            ASSERT_NE(view, nullptr) << GetLastError();
            // Expected bytes start as all zeros, and then the entry's bytes from Offset are copied
            // in. std::string::replace clamps the copied length to what content holds past Offset,
            // so only the entry's part is overwritten.
            const uint64_t maximum = c.MaximumSize != 0 ? c.MaximumSize : content.size();
            const size_t size = c.Count != 0 ? c.Count : static_cast<size_t>(maximum - c.Offset);
            std::string expected(size, '\0');
            if (c.Offset < content.size())
                expected.replace(0, std::min<size_t>(size, content.size() - c.Offset), content, c.Offset, size);
            EXPECT_TRUE(std::memcmp(view, expected.data(), size) == 0);
            MEMORY_BASIC_INFORMATION info{};
            ASSERT_NE(VirtualQuery(view, &info, sizeof(info)), 0u);
            // The committed region must cover the whole view, not just its first page.
            EXPECT_GE(info.RegionSize, size);
            EXPECT_TRUE(UnmapViewOfFile(view));
        }
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(CloseHandle(file));
    }
    // Once every view is unmapped and every handle closed, no mapping or view record may remain.
    EXPECT_EQ(VirtualMappingCount(), 0u);
    EXPECT_EQ(VirtualViewCount(), 0u);
}

// Returns 0 when VirtualQuery fails, which never equals an expected protection.
DWORD Protection(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof(info)) != 0 ? info.Protect : 0;
}

TEST_P(MappingHooksTest, ReadViewsAreReadOnlyAndWriteViewsArePrivateCopies) {
    HANDLE file = Open(L"data\\stored.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The mapping itself allows writing, so the differences between views below come only from
    // each view's access.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);

    void* read = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // FILE_MAP_ALL_ACCESS still gets a read-only view, as the checks below require.
    void* all = MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, nullptr);
    auto* write = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    // The copy view starts at offset 16, so its bytes begin at StoredContent[16].
    auto* copy = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 16, 0));
    ASSERT_TRUE(read && all && write && copy);
    EXPECT_EQ(Protection(read), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(Protection(all), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(Protection(write), static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(Protection(copy), static_cast<DWORD>(PAGE_READWRITE));
    // A write into a read view faults, as on a real one (the system catches it here).
    EXPECT_TRUE(IsBadWritePtr(read, 1));
    EXPECT_TRUE(IsBadWritePtr(all, 1));
    EXPECT_FALSE(IsBadWritePtr(write, 1));

    // Each view gets its own writes. The read view, the file's own read and the other views must
    // not see them.
    std::memset(write, 'W', 64);
    std::memset(copy, 'C', 64);
    EXPECT_EQ(std::string(static_cast<const char*>(read), 64), StoredContent.substr(0, 64));
    // Only bytes 16 to 63 of the write view are compared, 48 bytes in all.
    EXPECT_EQ(std::string(write + 16, 64 - 16), std::string(48, 'W'));
    EXPECT_EQ(std::string(copy, 64), std::string(64, 'C'));
    char bytes[64] = {};
    DWORD count = 0;
    EXPECT_TRUE(::ReadFile(file, bytes, sizeof(bytes), &count, nullptr));
    // A read through the file handle still returns the entry's bytes, so writes made through views
    // never reach the entry.
    EXPECT_EQ(std::string(bytes, count), StoredContent.substr(0, 64));

    for (void* view : {read, all, static_cast<void*>(write), static_cast<void*>(copy)}) EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

// Calls that reach the real functions, counted, then passed on through the
// call-through slot they replace (in inline mode Target leads back into the
// detour).
std::atomic<int> RealFlushes{0};
// Counts the unmap calls that get past the layer to the real function.
std::atomic<int> RealUnmaps{0};
decltype(&::FlushViewOfFile) NextFlush = nullptr;
decltype(&::UnmapViewOfFile) NextUnmap = nullptr;
// Counts the call, then forwards it to whatever the call-through slot held before the swap, so the
// real behaviour is kept.
BOOL WINAPI RecordFlush(LPCVOID address, SIZE_T count) {
    ++RealFlushes;
    return NextFlush(address, count);
}
BOOL WINAPI RecordUnmap(LPCVOID address) {
    ++RealUnmaps;
    return NextUnmap(address);
}

TEST_P(MappingHooksTest, HandlesLiveAsRealOnes) {
    HANDLE file = Open(L"data\\chunked.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The name passed here has no effect on the test. The checks only use the returned handle.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, "ignored name");
    ASSERT_NE(mapping, nullptr);
    // The file first: the mapping keeps what it needs of it.
    EXPECT_TRUE(CloseHandle(file));
    // Offsets 70000 to 70999 lie inside chunk 17, which starts at 69632, so this view needs a
    // chunk decoded after the file handle is already closed.
    auto* first = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 70000, 1000));
    ASSERT_NE(first, nullptr) << GetLastError();
    EXPECT_EQ(std::string(first, 1000), ChunkedContent.substr(70000, 1000));
    // The mapping next: its views stay.
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(LookupVirtualMapping(mapping), nullptr);
    EXPECT_EQ(std::string(first, 1000), ChunkedContent.substr(70000, 1000));
    SetLastError(0);
    // A second close fails with ERROR_INVALID_HANDLE, as closing an already closed real handle
    // does.
    EXPECT_FALSE(CloseHandle(mapping));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    {
        // The current call-through targets are captured before the swap, so the recorders can
        // forward to them.
        NextFlush = api::FlushViewOfFile.Call();
        NextUnmap = api::UnmapViewOfFile.Call();
        OriginalSwap<decltype(::FlushViewOfFile)> flush(api::FlushViewOfFile, &RecordFlush);
        OriginalSwap<decltype(::UnmapViewOfFile)> unmap(api::UnmapViewOfFile, &RecordUnmap);
        RealFlushes = RealUnmaps = 0;
        // Flushing at a view's base is answered by the layer and never reaches the real function.
        // An address inside the view is passed on, which makes the count 1.
        EXPECT_TRUE(FlushViewOfFile(first, 0));
        EXPECT_EQ(RealFlushes, 0);
        FlushViewOfFile(first + 1, 0); // inside the view, not its base
        EXPECT_EQ(RealFlushes, 1);
        EXPECT_TRUE(UnmapViewOfFile(first));
        EXPECT_EQ(RealUnmaps, 0);
        // Unmapping the same base a second time has no view record left, so the call reaches the
        // real function and fails there.
        EXPECT_FALSE(UnmapViewOfFile(first));
        EXPECT_EQ(RealUnmaps, 1);
    }
    EXPECT_EQ(VirtualViewCount(), 0u);
    // With the view and both handles gone, no file record remains, so the mapping held the file
    // only while it lived.
    EXPECT_EQ(VirtualFileCount(), 0u);
}

TEST_P(MappingHooksTest, RealAndPagingFileMappingsAreUntouched) {
    // A paging-file mapping has no pack entry behind it, so it must get no virtual record.
    HANDLE paging = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    ASSERT_NE(paging, nullptr);
    EXPECT_EQ(LookupVirtualMapping(paging), nullptr);
    auto* shared = static_cast<char*>(MapViewOfFile(paging, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(shared, nullptr);
    auto* second = static_cast<char*>(MapViewOfFile(paging, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(second, nullptr);
    std::memcpy(shared, "shared", 6);
    // Both views show the same bytes, so the system's shared section is used, not a private copy.
    EXPECT_EQ(std::string(second, 6), "shared"); // one section behind both views
    EXPECT_TRUE(FlushViewOfFile(shared, 0));
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_TRUE(UnmapViewOfFile(shared));
    EXPECT_TRUE(CloseHandle(paging));

    HANDLE real = CreateFileW((*folder_ / L"real.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(real, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, StoredContent.size()), StoredContent);
    EXPECT_TRUE(UnmapViewOfFile(view));
    // Real ranges stay the system's to refuse.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 1, 0, 0), nullptr);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(real));
    EXPECT_EQ(VirtualMappingCount(), 0u);
}

TEST_P(MappingHooksTest, ThreadsMapWhileTheFileHandleCloses) {
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        HANDLE file = Open(L"data\\chunked.bin");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping, nullptr);
        std::atomic<int> good{0};
        std::vector<std::thread> mappers;
        for (int t = 0; t < 4; ++t) {
            mappers.emplace_back([&, t] {
                // Each thread maps a 5000-byte window at its own offset, shifted by the round
                // number. For example, round 3, thread 2 maps from 80003.
                const DWORD offset = static_cast<DWORD>(t * 40000 + round);
                auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, offset, 5000));
                if (view != nullptr && std::memcmp(view, ChunkedContent.data() + offset, 5000) == 0) ++good;
                if (view != nullptr) UnmapViewOfFile(view);
            });
        }
        // The file handle closes while the threads may still be mapping. All four threads must
        // still get correct bytes.
        CloseHandle(file);
        for (std::thread& mapper : mappers) mapper.join();
        EXPECT_EQ(good, 4);
        EXPECT_TRUE(CloseHandle(mapping));
    }
    // After 40 rounds, every file record kept alive by a mapping has been released.
    EXPECT_EQ(VirtualFileCount(), 0u);
}

TEST_P(MappingHooksTest, ShutdownDropsTheRecordsAndRemovesTheGroup) {
    // All six mapping hooks must be installed before shutdown, so that the removal checked below
    // means something.
    for (const char* name : {"CreateFileMappingA", "CreateFileMappingW", "MapViewOfFile", "MapViewOfFileEx",
                             "FlushViewOfFile", "UnmapViewOfFile"}) {
        EXPECT_TRUE(IsApiHookInstalled(*FindApiHook(name))) << name;
    }
    HANDLE file = Open(L"data\\stored.bin");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    ShutdownFileLayer();
    // Shutdown drops the mapping and view records even though the view and both handles are still
    // open.
    EXPECT_EQ(VirtualMappingCount(), 0u);
    EXPECT_EQ(VirtualViewCount(), 0u);
    EXPECT_FALSE(IsApiHookInstalled(api::MapViewOfFile));
    // The view's memory is the game's to keep reading until it exits.
    EXPECT_EQ(std::string(static_cast<const char*>(view), 32), StoredContent.substr(0, 32));
    // Both handles still close successfully after the layer has shut down.
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

// Each mode gets its own instance, named by the PrintTo declared above.
INSTANTIATE_TEST_SUITE_P(Modes, MappingHooksTest, ::testing::Values(HookMode::ImportTable, HookMode::Inline),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

} // namespace
} // namespace zempa::test
