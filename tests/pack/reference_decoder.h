#pragma once
// A plain whole-entry decoder for the tests, straight from the stored layout
// of each entry method, to prove that the pack writer's entries open with the
// keys a mount derives.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pack/decompress_stream.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_entry.h"
#include "pack/pack_format.h"

namespace zempa::test {

inline Botan::secure_vector<uint8_t> ReferenceEntryKey(std::span<const uint8_t> masterKey,
                                                       std::span<const uint8_t> salt, bool hashed,
                                                       const std::wstring& lowerKey) {
    auto key = DeriveEntryKey(masterKey, salt);
    if (hashed) {
        ApplyFileKeyBytes(key, ComputeFileKeyBytes(lowerKey));
    }
    return key;
}

inline Botan::secure_vector<uint8_t> ReferenceOpen(int type, std::span<const uint8_t> key,
                                                   std::span<const uint8_t> nonce, std::string_view sealed) {
    auto aead = CreateAeadCipher(type);
    aead->set_key(key);
    aead->start(nonce);
    Botan::secure_vector<uint8_t> buffer(sealed.begin(), sealed.end());
    aead->finish(buffer);
    return buffer;
}

inline std::string ReferenceInflate(std::span<const uint8_t> body, bool compressed, uint64_t size) {
    if (!compressed) {
        return std::string(body.begin(), body.end());
    }
    std::string plain(static_cast<size_t>(size), '\0');
    DecompressToBuffer(body.data(), body.size(), reinterpret_cast<uint8_t*>(plain.data()),
                       static_cast<uint32_t>(size), 0);
    return plain;
}

// The whole plain content of a registered entry, read from the pack's bytes.
inline std::string ReferenceDecode(const PackEntry& entry, std::string_view pack, std::span<const uint8_t> masterKey,
                                   bool hashed, const std::wstring& lowerKey) {
    auto bytes = [&](uint64_t offset, uint64_t length) {
        if (length == 0) {
            return std::string_view(); // no stored bytes: valid wherever the offset points
        }
        return pack.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    };
    auto span = [](const auto& buffer) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
    };

    if (entry.method == EntryMethod::Chunked) {
        const ChunkTable& table = *entry.chunkTable;
        const auto key = ReferenceEntryKey(masterKey, table.ChunkKeySalt, hashed, lowerKey);
        std::string plain;
        for (uint32_t k = 0; k < table.records.size(); ++k) {
            const ChunkRecord& chunk = table.records[k];
            const int type = chunk.cipherFlag == 1 ? AeadXChaCha20Poly1305
                             : chunk.cipherFlag == 2 ? AeadAes256Gcm
                                                     : AeadCamellia256Gcm;
            const auto opened = ReferenceOpen(type, key, ComputeChunkNonce(table.ChunkNonceSalt, k, chunk.cipherFlag),
                                              bytes(chunk.fileOffset, chunk.storedLength));
            plain += ReferenceInflate(opened, table.compressed != 0, chunk.plainLength);
        }
        return plain;
    }
    const std::string_view stored = bytes(entry.dataOffset, entry.storedLength);
    if (entry.method == EntryMethod::Stored) {
        return ReferenceInflate(span(stored), entry.compressed != 0, entry.size);
    }
    const auto head = span(stored.substr(0, EntryHeadSize));
    const auto tail = span(stored.substr(stored.size() - EntryTailSize));
    const auto key = ReferenceEntryKey(masterKey, head, hashed, lowerKey);
    std::string body(stored.substr(EntryHeadSize, stored.size() - EntryHeadSize - EntryTailSize));
    switch (entry.method) {
    case EntryMethod::XChaCha20Stream:
        ApplyXChaCha20(reinterpret_cast<uint8_t*>(body.data()), body.size(), 0, key, tail);
        return ReferenceInflate(span(body), entry.compressed != 0, entry.size);
    case EntryMethod::AesGcm:
    case EntryMethod::CamelliaGcm: {
        const auto opened =
            ReferenceOpen(entry.method == EntryMethod::AesGcm ? AeadAes256Gcm : AeadCamellia256Gcm, key, tail, body);
        return ReferenceInflate(opened, true, entry.size);
    }
    default:
        if (entry.compressed == 0) {
            throw std::runtime_error("methods above 4 are only read compressed");
        }
        return ReferenceInflate(span(body), true, entry.size);
    }
}

} // namespace zempa::test
