#include "pack/decoder_memory.h"

#include <windows.h>

#include <botan/mem_ops.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zempa {

namespace {

// In front of each block: its size and how it was allocated.
struct BlockHeader {
    size_t Size;
    uint32_t Watched; // 1: pages of its own with write watch, 0: C heap
};
constexpr size_t HeaderSize = 16;
static_assert(sizeof(BlockHeader) <= HeaderSize);

BlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) - HeaderSize);
}

} // namespace

namespace detail {

void WipeWrittenPages(uint8_t* base, size_t size) {
    constexpr ULONG_PTR Batch = 256;
    void* pages[Batch];
    uint8_t* from = base;
    const uint8_t* end = base + size;
    while (from < end) {
        ULONG_PTR count = Batch;
        ULONG pageSize = 0;
        // The wipe writes the pages again, so the query moves on past the
        // last page it reported instead of resetting the record.
        if (GetWriteWatch(0, from, static_cast<SIZE_T>(end - from), pages, &count, &pageSize) != 0 ||
            pageSize == 0) {
            Botan::secure_scrub_memory(from, static_cast<size_t>(end - from));
            return;
        }
        for (ULONG_PTR i = 0; i < count; ++i) {
            auto* page = static_cast<uint8_t*>(pages[i]);
            Botan::secure_scrub_memory(page, std::min<size_t>(pageSize, static_cast<size_t>(end - page)));
        }
        if (count < Batch) {
            return;
        }
        from = static_cast<uint8_t*>(pages[Batch - 1]) + pageSize;
    }
}

} // namespace detail

void* AllocateDecoderMemory(size_t size) noexcept {
    if (size > SIZE_MAX - HeaderSize) {
        return nullptr;
    }
    uint8_t* base = nullptr;
    uint32_t watched = 0;
    if (size >= WatchedBlockMinimum) {
        // Fresh pages arrive zeroed; only the ones the decoder writes need a wipe.
        base = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, size + HeaderSize, MEM_RESERVE | MEM_COMMIT | MEM_WRITE_WATCH, PAGE_READWRITE));
        watched = base != nullptr ? 1 : 0;
    }
    if (base == nullptr) {
        base = static_cast<uint8_t*>(std::malloc(size + HeaderSize));
        if (base == nullptr) {
            return nullptr;
        }
    }
    const BlockHeader header{size, watched};
    std::memcpy(base, &header, sizeof(header));
    return base + HeaderSize;
}

void FreeDecoderMemory(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    BlockHeader header;
    std::memcpy(&header, HeaderOf(block), sizeof(header));
    auto* base = static_cast<uint8_t*>(block) - HeaderSize;
    if (header.Watched != 0) {
        detail::WipeWrittenPages(base, header.Size + HeaderSize);
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    Botan::secure_scrub_memory(block, header.Size);
    std::free(base);
}

void* ZstdDecoderAlloc(void*, size_t size) { return AllocateDecoderMemory(size); }
void ZstdDecoderFree(void*, void* block) { FreeDecoderMemory(block); }

namespace {

void* LzmaAlloc(void*, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    return AllocateDecoderMemory(count * size);
}
void LzmaFree(void*, void* block) { FreeDecoderMemory(block); }

} // namespace

const lzma_allocator LzmaDecoderAllocator{LzmaAlloc, LzmaFree, nullptr};

} // namespace zempa
