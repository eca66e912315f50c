#pragma once
// Fixed constants of the pack format that the reader and every pack writer
// must share. None of them is a secret: the keys come from the module files,
// these only separate the uses of the key material.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zempa {

namespace detail {
template <size_t N>
consteval std::array<uint8_t, N - 1> LabelBytes(const char (&text)[N]) {
    std::array<uint8_t, N - 1> bytes{};
    for (size_t i = 0; i + 1 < N; ++i) {
        bytes[i] = static_cast<uint8_t>(text[i]);
    }
    return bytes;
}
} // namespace detail

// HKDF info of the pack key (HKDF-SHA-512 over this library's own file).
inline constexpr auto PackKeyLabel = detail::LabelBytes("zempa/pack-key/hkdfsha512/1");
// HKDF info of every entry key (HKDF-SHA-384 over the pack master key).
inline constexpr auto EntryKeyLabel = detail::LabelBytes("zempa/entry-key/hkdfsha384/1");
// Last input of the SHA-256 that makes a chunk's nonce.
inline constexpr auto ChunkNonceLabel = detail::LabelBytes("zempa/chunk-nonce/sha256/v01");
// Appended to a file's key before hashing it into the per-file key bytes.
inline constexpr std::wstring_view FileKeySuffix = L":fkey0";

static_assert(PackKeyLabel.size() == 27);
static_assert(EntryKeyLabel.size() == 28);
static_assert(ChunkNonceLabel.size() == 28);
static_assert(FileKeySuffix.size() == 6);

inline constexpr size_t PackKeySize = 32;
inline constexpr size_t PackMasterKeySize = 64;
inline constexpr size_t EntryKeySize = 32;
inline constexpr size_t FileKeyBytesSize = 64;
inline constexpr size_t AeadNonceSize = 24;
inline constexpr size_t AeadTagSize = 16;
inline constexpr size_t ChunkSaltSize = 24;

// HKDF modes of CreateHkdf and AEAD types of CreateAeadCipher / chunk cipher flags.
inline constexpr int HkdfModeEntryKey = 1; // HKDF-SHA-384 (any mode but 2)
inline constexpr int HkdfModePackKey = 2;  // HKDF-SHA-512
inline constexpr int AeadXChaCha20Poly1305 = 1;
inline constexpr int AeadAes256Gcm = 2; // also every type that is not 1 or 3
inline constexpr int AeadCamellia256Gcm = 3;

} // namespace zempa
