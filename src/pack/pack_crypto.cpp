#include "pack/pack_crypto.h"

#include "pack/pack_constants.h"

#include <botan/hash.h>
#include <botan/stream_cipher.h>

#include <algorithm>
#include <stdexcept>

namespace zempa {

std::unique_ptr<Botan::KDF> CreateHkdf(int mode) {
    return Botan::KDF::create_or_throw(mode == HkdfModePackKey ? "HKDF(SHA-512)" : "HKDF(SHA-384)");
}

std::unique_ptr<Botan::AEAD_Mode> CreateAeadCipher(int type, Botan::Cipher_Dir direction) {
    const char* name = "AES-256/GCM";
    if (type == AeadXChaCha20Poly1305) {
        name = "ChaCha20Poly1305"; // a 24-byte nonce selects the XChaCha20 form
    } else if (type == AeadCamellia256Gcm) {
        name = "Camellia-256/GCM";
    }
    return Botan::AEAD_Mode::create_or_throw(name, direction);
}

void OpenSealed(int aeadType, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                Botan::secure_vector<uint8_t>& sealed) {
    auto aead = CreateAeadCipher(aeadType);
    aead->set_key(key);
    aead->start(nonce);
    aead->finish(sealed);
}

Botan::secure_vector<uint8_t> DeriveEntryKey(std::span<const uint8_t> secret, std::span<const uint8_t> salt) {
    auto kdf = CreateHkdf(HkdfModeEntryKey);
    Botan::secure_vector<uint8_t> key(EntryKeySize);
    kdf->derive_key(key, secret, salt, EntryKeyLabel);
    return key;
}

void ApplyXChaCha20(uint8_t* buffer, size_t length, uint32_t position, std::span<const uint8_t> key,
                    std::span<const uint8_t> nonce) {
    if (nonce.size() != AeadNonceSize) {
        throw std::invalid_argument("XChaCha20 needs a 24-byte nonce");
    }
    auto cipher = Botan::StreamCipher::create_or_throw("ChaCha(20)");
    cipher->set_key(key);
    cipher->set_iv(nonce.data(), nonce.size());
    // Keystream block = position / 64; the cipher skips position % 64 bytes of it.
    cipher->seek(static_cast<uint64_t>(position));
    if (length != 0) {
        cipher->cipher1(buffer, length);
    }
}

namespace {

Botan::secure_vector<uint8_t> Sha512OfUtf16(std::wstring_view text) {
    static_assert(sizeof(wchar_t) == 2, "UTF-16 wide strings expected");
    auto hash = Botan::HashFunction::create_or_throw("SHA-512");
    // Windows wide strings are UTF-16LE in memory already.
    hash->update(reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(wchar_t));
    return hash->final();
}

} // namespace

std::wstring HashPathName(std::wstring_view path) {
    const auto digest = Sha512OfUtf16(path);
    std::wstring name(digest.size() / 2, L'\0');
    for (size_t i = 0; i < name.size(); ++i) {
        name[i] = static_cast<wchar_t>(digest[2 * i] | (digest[2 * i + 1] << 8));
    }
    return name;
}

Botan::secure_vector<uint8_t> ComputeFileKeyBytes(std::wstring_view key) {
    std::wstring input;
    input.reserve(key.size() + FileKeySuffix.size());
    input.append(key).append(FileKeySuffix);
    auto bytes = Sha512OfUtf16(input);
    std::fill(input.begin(), input.end(), L'\0');
    return bytes;
}

void ApplyFileKeyBytes(Botan::secure_vector<uint8_t>& entryKey, std::span<const uint8_t> fileKeyBytes) noexcept {
    const size_t n = std::min(entryKey.size(), fileKeyBytes.size());
    for (size_t i = 0; i < n; ++i) {
        entryKey[i] ^= fileKeyBytes[i];
    }
}

Botan::secure_vector<uint8_t> ComputeChunkNonce(std::span<const uint8_t> chunkNonceSalt, uint32_t index,
                                                uint8_t cipherFlag) {
    auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    const uint8_t indexBytes[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                                   static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    hash->update(chunkNonceSalt.data(), chunkNonceSalt.size());
    hash->update(indexBytes, sizeof(indexBytes));
    hash->update(cipherFlag);
    hash->update(ChunkNonceLabel.data(), ChunkNonceLabel.size());
    auto digest = hash->final();
    digest.resize(AeadNonceSize);
    return digest;
}

} // namespace zempa
