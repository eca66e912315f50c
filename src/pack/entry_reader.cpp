#include "pack/entry_reader.h"

#include "pack/word_lock.h"

#include <emmintrin.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace zempa {

namespace {

// The whole entry decoded into a new cache buffer of exactly its size.
std::unique_ptr<Botan::secure_vector<uint8_t>> DecodeWholeEntry(const EntryReadContext& context) {
    const uint64_t size = context.Entry->size;
    std::unique_ptr<Botan::secure_vector<uint8_t>> cache;
    try {
        // One buffer with 32-bit offsets into it.
        if (size > std::numeric_limits<uint32_t>::max() || size > std::numeric_limits<size_t>::max()) {
            throw std::length_error("entry too large");
        }
        cache = std::make_unique<Botan::secure_vector<uint8_t>>(static_cast<size_t>(size));
    } catch (...) {
        FailPackEntryDecode(std::current_exception());
    }
    DecodePackEntry(context, cache->data());
    return cache;
}

void ReadRange(const EntryReadContext& context, uint8_t* destination, uint64_t offset, uint64_t length) {
    if (context.WaitWord == nullptr) {
        FailPackEntryDecode(std::make_exception_ptr(std::invalid_argument("no wait word")));
    }
    WordLockGuard guard(*context.WaitWord);
    DecodePackEntry(context, destination, offset, length);
}

// Decodes the whole entry into its cache unless that is done; the caller
// holds the entry's cacheLockWord.
void FillEntryCache(const EntryReadContext& context, bool masked) {
    PackEntry& entry = *context.Entry;
    if (!entry.cache) {
        auto cache = DecodeWholeEntry(context);
        if (masked) {
            CopyWithCacheMask(cache->data(), cache->data(), cache->size());
        }
        entry.cache = std::move(cache);
    }
}

void ReadThroughCache(const EntryReadContext& context, uint8_t* destination, uint64_t offset, uint64_t length,
                      bool masked) {
    PackEntry& entry = *context.Entry;
    {
        WordLockGuard guard(entry.cacheLockWord);
        FillEntryCache(context, masked);
        const uint8_t* source = entry.cache->data() + static_cast<size_t>(offset);
        if (masked) {
            CopyWithCacheMask(destination, source, static_cast<size_t>(length));
        } else {
            std::memcpy(destination, source, static_cast<size_t>(length));
        }
    }
}

} // namespace

// One pass over the bytes: a copy followed by a second XOR pass costs about
// twice the memory traffic of a plain copy.
__attribute__((target("sse2"))) void CopyWithCacheMask(uint8_t* destination, const uint8_t* source,
                                                       size_t length) noexcept {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(CacheMaskByte));
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_xor_si128(block, mask));
    }
    for (; i < length; ++i) destination[i] = source[i] ^ CacheMaskByte;
}

void ReadPackEntry(const EntryReadContext& context, uint8_t* destination, uint64_t offset, uint64_t length) {
    if (length == 0) {
        return;
    }
    // The callers keep the range inside the entry; a range that is not is
    // refused before anything is copied.
    if (context.Entry == nullptr || offset > context.Entry->size ||
        length > context.Entry->size - offset) {
        FailPackEntryDecode(std::make_exception_ptr(std::out_of_range("range outside the entry")));
    }
    switch (context.Entry->cacheMode) {
    case CacheModeRange:
        ReadRange(context, destination, offset, length);
        break;
    case CacheModeMasked:
        ReadThroughCache(context, destination, offset, length, true);
        break;
    default:
        ReadThroughCache(context, destination, offset, length, false);
        break;
    }
}

bool HasPlainEntryCache(const PackEntry& entry) noexcept {
    return entry.cacheMode != CacheModeMasked && entry.cacheMode != CacheModeRange;
}

const uint8_t* PlainEntryCache(const EntryReadContext& context) {
    if (context.Entry == nullptr || !HasPlainEntryCache(*context.Entry)) {
        return nullptr;
    }
    PackEntry& entry = *context.Entry;
    WordLockGuard guard(entry.cacheLockWord);
    FillEntryCache(context, false);
    return entry.cache->data();
}

void ReleaseEntryCache(PackEntry& entry) noexcept {
    WordLockGuard guard(entry.cacheLockWord);
    // secure_vector zeroes its whole capacity when it frees its bytes.
    entry.cache.reset();
}

} // namespace zempa
