#pragma once
// Byte layout of a pack file and the fixed values that the reader and every
// pack writer must share: the header template and its scramble table, the
// masking of the index length, the record sizes and the entry methods.
//
// File layout (S = file size, L = index length):
//   [0, 480)      scrambled header
//   [480, 488)    masked index length
//   [488, 512)    index nonce
//   [512, S - L)  stored entry data
//   [S - L, S)    sealed index (XChaCha20-Poly1305 under the pack key)

#include "pack/pack_constants.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zempa {

inline constexpr size_t PackHeaderSize = 480;
inline constexpr size_t PackMaskedIndexLengthOffset = 480;
inline constexpr size_t PackIndexNonceOffset = 488;
// First byte after the header and the index locator; entry data start here.
inline constexpr size_t PackDataOffset = 512;

// Content that the decoder addresses with 32-bit positions (keystream,
// decompression window, chunk arithmetic, the cache) ends below 4 GiB.
inline constexpr uint64_t MaxAddressableSize = 0xFFFFFFFFu;

// Little-endian word at this offset of the plain header tells the name mode.
inline constexpr size_t PackKindMarkerOffset = 158;
inline constexpr uint16_t PackKindHashedNames = 0xD864;
inline constexpr uint16_t PackKindPlainNames = 0xD872;

// Index length masking. The factor must stay above 1.5 so that every
// multiplication of a mask of 2 or more grows it by at least one.
inline constexpr uint64_t SizeMaskBound = 0x00003A5C96E1F00Dull;
inline constexpr double SizeMaskFactor = 1.6180339887498949;
inline constexpr unsigned IndexLengthRotation = 23;

// Sealed index: ciphertext, 16-byte tag; the plaintext ends in the 4-byte
// big-endian decoded size.
inline constexpr size_t PackIndexSizeFieldLength = 4;
inline constexpr size_t PackIndexMinimumLength = AeadTagSize + PackIndexSizeFieldLength;

// Index records (big-endian).
inline constexpr size_t IndexRecordNameLengthSize = 2;
inline constexpr size_t IndexRecordFixedSize = 44;
inline constexpr size_t IndexCountSize = 8;
// The smallest record: a name length, an empty name and the fixed fields.
inline constexpr size_t IndexRecordMinimumSize = IndexRecordNameLengthSize + IndexRecordFixedSize;
inline constexpr uint64_t DirectoryDataOffset = ~uint64_t{0};

// Chunk table of a Chunked record: two 24-byte salts, the chunk count and
// size (4 bytes each), then per chunk a 4-byte stored length and a cipher flag.
inline constexpr size_t ChunkTableFixedSize = 56;
inline constexpr size_t ChunkTableRecordSize = 5;

// Salt in front of and nonce behind the body of methods other than 0 and 4.
inline constexpr size_t EntryHeadSize = 24;
inline constexpr size_t EntryTailSize = 24;

enum EntryMethod : uint8_t {
    Stored = 0,
    XChaCha20Stream = 1,
    AesGcm = 2,
    CamelliaGcm = 3,
    Chunked = 4,
};

// Cipher flags of chunks; any other value also selects Camellia-256/GCM.
inline constexpr uint8_t ChunkCipherXChaCha20Poly1305 = 1;
inline constexpr uint8_t ChunkCipherAes256Gcm = 2;
inline constexpr uint8_t ChunkCipherCamellia256Gcm = 3;

namespace detail {

// SplitMix64: a fixed, well-spread byte source for the two header images.
consteval std::array<uint8_t, PackHeaderSize> GenerateHeaderBytes(uint64_t seed) {
    std::array<uint8_t, PackHeaderSize> bytes{};
    uint64_t state = seed;
    for (size_t i = 0; i < PackHeaderSize; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (size_t b = 0; b < 8; ++b) {
            bytes[i + b] = static_cast<uint8_t>(z >> (8 * b));
        }
    }
    return bytes;
}

consteval std::array<uint8_t, PackHeaderSize> GenerateHeaderTemplate() {
    auto bytes = GenerateHeaderBytes(0x7A656D7061507377ull);
    bytes[PackKindMarkerOffset] = static_cast<uint8_t>(PackKindPlainNames & 0xFF);
    bytes[PackKindMarkerOffset + 1] = static_cast<uint8_t>(PackKindPlainNames >> 8);
    return bytes;
}

} // namespace detail

// The plain header of every pack (with the plain-names marker).
inline constexpr std::array<uint8_t, PackHeaderSize> PackHeaderTemplate = detail::GenerateHeaderTemplate();
// Stored header byte i = plain header byte i XOR table byte i.
inline constexpr std::array<uint8_t, PackHeaderSize> PackHeaderScrambleTable =
    detail::GenerateHeaderBytes(0x536372616D626C65ull);

static_assert(PackHeaderSize % 16 == 0);
static_assert(PackHeaderTemplate[PackKindMarkerOffset] == 0x72 && PackHeaderTemplate[PackKindMarkerOffset + 1] == 0xD8);

// The mask of the index length of a file of `fileSize` bytes.
uint64_t ComputeSizeMask(uint64_t fileSize) noexcept;
// Index length from the stored masked value, and the stored value for a length.
uint64_t UnmaskIndexLength(uint64_t masked, uint64_t fileSize) noexcept;
uint64_t MaskIndexLength(uint64_t indexLength, uint64_t fileSize) noexcept;

} // namespace zempa
