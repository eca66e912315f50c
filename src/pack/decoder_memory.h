#pragma once
// Memory of the zstd and xz decoders. Their windows and dictionaries hold
// decoded content, so every block is wiped before it goes back: small blocks
// whole, large ones (a dictionary of several MiB of which a chunk writes a
// few pages) only on the pages that were written since they were allocated.

#include <lzma.h>

#include <cstddef>
#include <cstdint>

namespace zempa {

// Blocks of at least this many bytes get pages of their own whose writes the
// system records, so that freeing them wipes only what was written.
inline constexpr size_t WatchedBlockMinimum = 256u << 10;

void* AllocateDecoderMemory(size_t size) noexcept;
// Wipes and frees a block of AllocateDecoderMemory; null is ignored.
void FreeDecoderMemory(void* block) noexcept;

// The same pair in the forms the libraries take.
void* ZstdDecoderAlloc(void* opaque, size_t size);
void ZstdDecoderFree(void* opaque, void* block);
extern const lzma_allocator LzmaDecoderAllocator;

namespace detail {
// Wipes the pages of [base, base + size), memory allocated with write watch,
// that were written since the allocation; everything when the system cannot
// tell which.
void WipeWrittenPages(uint8_t* base, size_t size);
} // namespace detail

} // namespace zempa
