#pragma once
// The cryptographic primitives of the pack side: which algorithm is used
// where, with which parameters. Every call builds and destroys its own
// hash, KDF and cipher objects; nothing here keeps state.

#include <botan/aead.h>
#include <botan/kdf.h>
#include <botan/secmem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zempa {

// Mode 2: HKDF-SHA-512; every other mode: HKDF-SHA-384.
std::unique_ptr<Botan::KDF> CreateHkdf(int mode);

// Type 1: XChaCha20-Poly1305; type 3: Camellia-256/GCM; every other type:
// AES-256/GCM. All with 16-byte tags and used with 24-byte nonces. The
// system itself only decrypts; a pack writer asks for the encryption side.
std::unique_ptr<Botan::AEAD_Mode> CreateAeadCipher(int type,
                                                   Botan::Cipher_Dir direction = Botan::Cipher_Dir::Decryption);

// Opens `sealed` in place with a decrypting cipher of `aeadType`: the tag is
// checked (Botan::Invalid_Authentication_Tag when it does not match) and removed.
void OpenSealed(int aeadType, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                Botan::secure_vector<uint8_t>& sealed);

// 32-byte entry key: HKDF-SHA-384 (secret, salt, EntryKeyLabel).
Botan::secure_vector<uint8_t> DeriveEntryKey(std::span<const uint8_t> secret, std::span<const uint8_t> salt);

// XORs `length` bytes in place with the XChaCha20 keystream of key and
// 24-byte nonce, starting at keystream byte `position`.
void ApplyXChaCha20(uint8_t* buffer, size_t length, uint32_t position, std::span<const uint8_t> key,
                    std::span<const uint8_t> nonce);

// SHA-512 of the string's UTF-16LE bytes, as 32 code units (digest bytes 2i
// and 2i+1 form unit i). The key of an entry in a hashed-names pack.
std::wstring HashPathName(std::wstring_view path);

// Per-file key bytes of a hashed-names entry: the 64 digest bytes of
// HashPathName(key + FileKeySuffix).
Botan::secure_vector<uint8_t> ComputeFileKeyBytes(std::wstring_view key);

// XORs the entry key with the file key bytes over the shorter length.
void ApplyFileKeyBytes(Botan::secure_vector<uint8_t>& entryKey, std::span<const uint8_t> fileKeyBytes) noexcept;

// 24-byte nonce of chunk `index`: the first 24 bytes of SHA-256 over the
// salt, the index (32-bit big-endian), the cipher flag and ChunkNonceLabel.
Botan::secure_vector<uint8_t> ComputeChunkNonce(std::span<const uint8_t> chunkNonceSalt, uint32_t index,
                                                uint8_t cipherFlag);

} // namespace zempa
