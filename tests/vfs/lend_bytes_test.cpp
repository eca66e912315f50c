// Bytes of a cached entry lent in place to a reader that copies them itself:
// only from a plain cache, and refused where a read would be.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mounted_game_folder.h"
#include "pack/entry_reader.h"
#include "pack/pack_trust.h"
#include "vfs/handle_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa::test {
namespace {

// The 100000 bytes follow their index through a multiply and shift rather than repeating one
// value, so a pointer lent at the wrong offset makes the memcmp below fail.
const std::string Content = [] {
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}();

// Each test opens its own handles through Open. TearDown closes every one of them, so a test never
// has to close what it opened.
class LendVirtualFileBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The three entries hold the same bytes and differ only in cache mode. Only plain.bin is
        // expected to lend; masked.bin and range.bin are expected to be refused.
        folder_.Mount(folder_.Writer()
                          .Add(FileEntry(L"plain.bin", Content, 0, CacheModePlainUntilLastClose))
                          .Add(FileEntry(L"masked.bin", Content, 0, CacheModeMasked))
                          .Add(FileEntry(L"range.bin", Content, 0, CacheModeRange)));
    }
    void TearDown() override {
        // Any pack marked by DistrustPack is cleared before the handles close, so the next test
        // mounts with no pack distrusted.
        ClearDistrustedPacks();
        for (HANDLE handle : handles_) HookedCloseHandle(handle);
    }

    // The handle is recorded even when the EXPECT fails, and the lookup result is returned as is.
    // Callers therefore ASSERT that the file is non-null before using it.
    VirtualFilePtr Open(std::wstring_view name, DWORD flags = 0) {
        const HANDLE handle = OpenVirtualFile(name.data(), name.size(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, flags, nullptr, true);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        handles_.push_back(handle);
        return LookupVirtualFile(handle);
    }

    MountedGameFolder folder_;
    std::vector<HANDLE> handles_;
};

TEST_F(LendVirtualFileBytesTest, LendsThePlainCacheInPlaceAndMovesThePosition) {
    const VirtualFilePtr file = Open(L"plain.bin");
    ASSERT_NE(file, nullptr);
    // The lent range is [0, 65536). Lending also advances Position past it, as a read of that size
    // would.
    const uint8_t* first = LendVirtualFileBytes(*file, 0, 65536);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(file->Position, 65536u);
    // The tail count is 100000 - 65536 = 34464, which ends exactly at the entry's end and so is
    // still accepted.
    const uint8_t* tail = LendVirtualFileBytes(*file, 65536, static_cast<DWORD>(Content.size() - 65536));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail, first + 65536); // the one shared cache, not a copy
    // The memcmp can cover all 100000 bytes from first alone because the two lends are one
    // contiguous block.
    EXPECT_EQ(std::memcmp(first, Content.data(), Content.size()), 0);
    EXPECT_EQ(file->Position, Content.size());

    // A second handle on the entry sees the same bytes.
    const VirtualFilePtr other = Open(L"plain.bin");
    // A fresh handle has a different Position, yet offset 10 still lands at first + 10. This shows
    // the cache belongs to the entry, not to the handle.
    EXPECT_EQ(LendVirtualFileBytes(*other, 10, 1), first + 10);
}

TEST_F(LendVirtualFileBytesTest, RefusesWhereAReadWouldOrTheCacheIsNotPlain) {
    struct Case {
        const char* Name;
        const wchar_t* File;
        DWORD Flags;
        uint64_t Offset;
        DWORD Count;
        DWORD Error;
    };
    // Every case expects ERROR_INVALID_PARAMETER. Worked checks: one byte past the end is 99985 +
    // 16 = 100001 > 100000. UINT64_MAX + 16 wraps to 15, which a plain sum check would accept.
    const Case cases[] = {
        {"masked cache", L"masked.bin", 0, 0, 16, ERROR_INVALID_PARAMETER},
        {"decoded per range", L"range.bin", 0, 0, 16, ERROR_INVALID_PARAMETER},
        {"overlapped handle", L"plain.bin", FILE_FLAG_OVERLAPPED, 0, 16, ERROR_INVALID_PARAMETER},
        {"nothing asked", L"plain.bin", 0, 0, 0, ERROR_INVALID_PARAMETER},
        {"one byte past the end", L"plain.bin", 0, Content.size() - 15, 16, ERROR_INVALID_PARAMETER},
        {"offset past the end", L"plain.bin", 0, Content.size() + 1, 1, ERROR_INVALID_PARAMETER},
        {"offset that wraps", L"plain.bin", 0, UINT64_MAX, 16, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh handle, so the Position check below starts from 0.
        const VirtualFilePtr file = Open(c.File, c.Flags);
        ASSERT_NE(file, nullptr);
        // Clearing the last error first means the expected code must come from the refused lend
        // itself.
        SetLastError(0);
        EXPECT_EQ(LendVirtualFileBytes(*file, c.Offset, c.Count), nullptr);
        EXPECT_EQ(GetLastError(), c.Error);
        // A refused lend leaves Position where it was.
        EXPECT_EQ(file->Position, 0u);
    }

    // A pack that failed its signature check lends nothing, cached or not.
    const VirtualFilePtr file = Open(L"plain.bin");
    // This first lend succeeds and moves Position to 16, so the later refusal is tested against
    // bytes that are already cached.
    ASSERT_NE(LendVirtualFileBytes(*file, 0, 16), nullptr);
    DistrustPack(*file->Entry->packPath);
    SetLastError(0);
    // Once the entry's pack is distrusted, the same cached bytes are refused with
    // ERROR_FILE_CORRUPT, and Position stays at 16.
    EXPECT_EQ(LendVirtualFileBytes(*file, 16, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
    EXPECT_EQ(file->Position, 16u);
}

} // namespace
} // namespace zempa::test
