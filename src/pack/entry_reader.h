#pragma once
// The one read path from open handles into the packs. An entry's cache mode
// decides whether each range is decoded on its own or the whole entry is
// decoded once into its shared cache and served from there.

#include <cstdint>

#include "pack/entry_decoder.h"
#include "pack/pack_entry.h"

namespace zempa {

// Cache modes of an entry (the index's byte); values not listed act as 0
// except that their cache stays until shutdown.
inline constexpr uint8_t CacheModePlainUntilLastClose = 0;
inline constexpr uint8_t CacheModeMasked = 1;
inline constexpr uint8_t CacheModeRange = 2;

// Every byte of a mode-1 cache is kept XORed with this, so the shared cache
// never holds the plain content once filled.
inline constexpr uint8_t CacheMaskByte = 0xA5;

// Writes the plain bytes [offset, offset + length) of the context's entry to
// `destination`. Mode 2 decodes the range under the handle's WaitWord; the
// other modes fill the entry's cache once (one whole decode, checked against
// the CRC-64) under its cacheLockWord and copy out of it. A length of 0 does
// nothing. Fills the destination or does not return: failures end the process.
void ReadPackEntry(const EntryReadContext& context, uint8_t* destination, uint64_t offset, uint64_t length);

// Whether the entry's shared cache holds its plain bytes: every cache mode
// but the masked and the per-range one.
bool HasPlainEntryCache(const PackEntry& entry) noexcept;

// The plain bytes of an entry with a plain cache, in place in that cache,
// which is filled first as ReadPackEntry fills it. For readers that copy the
// bytes out themselves: the bytes stay until the cache goes (the last close of
// a mode-0 entry's file, or unmounting), so the caller keeps a file open on
// the entry while it uses them. Null for any other entry.
const uint8_t* PlainEntryCache(const EntryReadContext& context);

// Drops the entry's cache under its cacheLockWord, zeroing it over its whole
// capacity; waits for a whole decode in progress. For the last close of a
// handle on a mode-0 entry.
void ReleaseEntryCache(PackEntry& entry) noexcept;

// Copies `length` bytes from `source` to `destination`, XORed with
// CacheMaskByte; `destination` may be `source` (each block is read before it
// is written).
void CopyWithCacheMask(uint8_t* destination, const uint8_t* source, size_t length) noexcept;

} // namespace zempa
