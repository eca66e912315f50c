#include "pack/decoder_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace zempa {
namespace {

constexpr size_t MiB = 1048576;

// Large decoder blocks are wiped only where they were written: every written
// page, across more pages than one query reports, and nothing is missed.
TEST(DecoderMemory, WrittenPagesOfAWatchedBlockAreWiped) {
    constexpr size_t Size = 4 * MiB;
    auto* base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT | MEM_WRITE_WATCH, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    const size_t written[][2] = {{0, 1}, {4096 * 100, 4096 * 700}, {Size - 1, 1}, {4096 * 900 + 7, 5000}};
    for (const auto& [at, length] : written) {
        std::memset(base + at, 0x5A, length);
    }
    detail::WipeWrittenPages(base, Size);
    size_t left = 0;
    for (size_t i = 0; i < Size; ++i) left += base[i] != 0;
    EXPECT_EQ(left, 0u);
    VirtualFree(base, 0, MEM_RELEASE);

    // Blocks of the allocator, both kinds, go back without a fault.
    for (size_t size : {size_t{100}, WatchedBlockMinimum, 3 * MiB}) {
        auto* block = static_cast<uint8_t*>(AllocateDecoderMemory(size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x33, size);
        FreeDecoderMemory(block);
    }
}

} // namespace
} // namespace zempa
