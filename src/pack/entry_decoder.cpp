#include "pack/entry_decoder.h"

#include "core/message_box.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/crc64.h"
#include "pack/decompressor.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack/wait_before_exit.h"

#include <botan/exceptn.h>
#include <botan/mem_ops.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zempa {

namespace {

std::atomic<uint64_t> WholeDecodeCount{0};

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// Exactly `count` bytes of the pack from `offset`, read through the pack
// stream's own handle past its 64 KiB buffer: each read of the decoder is
// positioned anew, so the buffer would only add a copy. A failed seek or a
// short read is a fault, never stale or zero bytes handed on as content.
void ReadPackBytes(RawFileInputStream& stream, uint64_t offset, uint8_t* destination, uint64_t count) {
    if (count == 0) {
        return;
    }
    if (!ReadRawAt(stream.Handle(), offset, destination, count)) {
        Fail("short read from the pack");
    }
}

// The window [start, start + count) of the decompressed data; data that ends
// before the window does is a fault, not a short-filled destination.
void DecompressExactly(std::span<const uint8_t> data, uint8_t* destination, uint32_t count, uint32_t start) {
    if (count != 0 && DecompressInto(data.data(), data.size(), destination, count, start) != count) {
        Fail("decompressed content shorter than the entry");
    }
}

RawFileInputStream& PackStreamOf(const EntryReadContext& context) {
    if (context.PackFileStream == nullptr) {
        throw std::invalid_argument("no pack stream slot");
    }
    auto& slot = *context.PackFileStream;
    if (!slot) {
        if (context.Entry->packPath == nullptr) {
            Fail("copf");
        }
        slot = std::make_unique<RawFileInputStream>(*context.Entry->packPath);
    }
    if (slot->Handle() == INVALID_HANDLE_VALUE) {
        Fail("copf");
    }
    return *slot;
}

Botan::secure_vector<uint8_t> EntryKeyFor(const EntryReadContext& context, std::span<const uint8_t> salt) {
    auto key = DeriveEntryKey(PackMasterKey, salt);
    if (PackNameMode == NameMode::HashedNames) {
        ApplyFileKeyBytes(key, context.FileKeyBytes);
    }
    return key;
}

int AeadTypeOfCipherFlag(uint8_t flag) {
    if (flag == ChunkCipherXChaCha20Poly1305) {
        return AeadXChaCha20Poly1305;
    }
    return flag == ChunkCipherAes256Gcm ? AeadAes256Gcm : AeadCamellia256Gcm;
}

// The chunk ciphers of one decode, keyed once each: every chunk of an entry
// has the same key, only its nonce differs.
class ChunkCiphers {
public:
    explicit ChunkCiphers(std::span<const uint8_t> key) : key_(key) {}

    Botan::AEAD_Mode& For(uint8_t cipherFlag) {
        const int type = AeadTypeOfCipherFlag(cipherFlag);
        auto& cipher = ciphers_[type - 1];
        if (!cipher) {
            cipher = CreateAeadCipher(type);
            cipher->set_key(key_);
        }
        return *cipher;
    }

private:
    std::span<const uint8_t> key_;
    std::unique_ptr<Botan::AEAD_Mode> ciphers_[3];
};

// Only the chunks that the range touches are read and opened.
void DecodeChunked(const EntryReadContext& context, RawFileInputStream& stream, uint8_t* destination,
                   uint32_t offset, uint32_t length) {
    const ChunkTable* table = context.Entry->chunkTable.get();
    if (table == nullptr || table->chunkSize == 0) {
        Fail("entry without a usable chunk table");
    }
    const auto key = EntryKeyFor(context, table->ChunkKeySalt);
    if (length == 0) {
        return;
    }
    const uint32_t chunkSize = table->chunkSize;
    const uint32_t first = offset / chunkSize;
    const uint32_t last = (offset + length - 1) / chunkSize; // offset + length <= size < 2^32
    const uint64_t end = uint64_t{offset} + length;

    ChunkCiphers ciphers(key);
    // One decoder for all chunks of the read; a chunk that the range covers
    // only in part is decoded whole into `plain` and the part copied out.
    Decompressor decompressor;
    Botan::secure_vector<uint8_t> buffer;
    Botan::secure_vector<uint8_t> plain;
    uint32_t written = 0;
    for (uint32_t c = first; c <= last; ++c) {
        if (c >= table->records.size()) {
            Fail("chunk index outside the table");
        }
        const ChunkRecord& chunk = table->records[c];
        buffer.resize(chunk.storedLength);
        ReadPackBytes(stream, chunk.fileOffset, buffer.data(), chunk.storedLength);
        const auto nonce = ComputeChunkNonce(table->ChunkNonceSalt, c, chunk.cipherFlag);
        auto& cipher = ciphers.For(chunk.cipherFlag);
        cipher.start(nonce);
        cipher.finish(buffer);

        const uint64_t chunkStart = uint64_t{c} * chunkSize;
        const uint64_t from = std::max<uint64_t>(offset, chunkStart);
        const uint64_t to = std::min(chunkStart + chunk.plainLength, end);
        if (to < from || from != offset + uint64_t{written}) {
            Fail("chunk table does not cover the range");
        }
        const auto n = static_cast<uint32_t>(to - from);
        const auto within = static_cast<uint32_t>(from - chunkStart);
        if (table->compressed != 0) {
            // Every chunk decodes to exactly its plain length, however much of it the range takes.
            if (n == chunk.plainLength) {
                decompressor.Exactly(buffer.data(), buffer.size(), destination + written, n);
            } else {
                plain.resize(chunk.plainLength);
                decompressor.Exactly(buffer.data(), buffer.size(), plain.data(), plain.size());
                std::memcpy(destination + written, plain.data() + within, n);
            }
        } else {
            if (uint64_t{within} + n > buffer.size()) {
                Fail("chunk shorter than its plain length");
            }
            std::memcpy(destination + written, buffer.data() + within, n);
        }
        written += n;
    }
    if (written != length) {
        Fail("chunk table does not cover the range");
    }
}

// Methods other than Chunked: an optional head and tail around one body.
void DecodeBody(const EntryReadContext& context, RawFileInputStream& stream, uint8_t* destination, uint64_t offset,
                uint64_t length) {
    const PackEntry& entry = *context.Entry;
    uint64_t bodyStart = entry.dataOffset;
    uint64_t bodyLength = entry.storedLength;
    Botan::secure_vector<uint8_t> key;
    Botan::secure_vector<uint8_t> nonce;
    if (entry.method != EntryMethod::Stored) {
        if (entry.storedLength < EntryHeadSize + EntryTailSize) {
            Fail("stored length below head and tail");
        }
        Botan::secure_vector<uint8_t> head(EntryHeadSize);
        nonce.resize(EntryTailSize);
        ReadPackBytes(stream, entry.dataOffset, head.data(), head.size());
        ReadPackBytes(stream, entry.dataOffset + entry.storedLength - EntryTailSize, nonce.data(), nonce.size());
        key = EntryKeyFor(context, head);
        bodyStart += EntryHeadSize;
        bodyLength -= EntryHeadSize + EntryTailSize;
    }

    if (entry.compressed != 0) {
        if (bodyLength > MaxAddressableSize) {
            Fail("entry too large");
        }
        Botan::secure_vector<uint8_t> body(static_cast<size_t>(bodyLength));
        ReadPackBytes(stream, bodyStart, body.data(), body.size());
        switch (entry.method) {
        case EntryMethod::CamelliaGcm:
            OpenSealed(AeadCamellia256Gcm, key, nonce, body);
            break;
        case EntryMethod::AesGcm:
            OpenSealed(AeadAes256Gcm, key, nonce, body);
            break;
        case EntryMethod::XChaCha20Stream:
            ApplyXChaCha20(body.data(), body.size(), 0, key, nonce);
            break;
        default:
            break; // Stored and the methods above Chunked: not enciphered
        }
        DecompressExactly(body, destination, static_cast<uint32_t>(length), static_cast<uint32_t>(offset));
        return;
    }

    if (entry.method != EntryMethod::Stored && entry.method != EntryMethod::XChaCha20Stream) {
        throw std::runtime_error(fmt::format("_cmnmincw: 0x{:X}", entry.checksum));
    }
    if (offset > bodyLength || length > bodyLength - offset) {
        Fail("range outside the stored data");
    }
    ReadPackBytes(stream, bodyStart + offset, destination, length);
    if (entry.method == EntryMethod::XChaCha20Stream) {
        ApplyXChaCha20(destination, static_cast<size_t>(length), static_cast<uint32_t>(offset), key, nonce);
    }
}

} // namespace

namespace detail {

void DecodePackEntryOrThrow(const EntryReadContext& context, uint8_t* destination, std::optional<uint64_t> offsetArg,
                            std::optional<uint64_t> lengthArg) {
    if (context.Entry == nullptr) {
        throw std::invalid_argument("no entry to decode");
    }
    PackEntry& entry = *context.Entry;
    const uint64_t offset = offsetArg.value_or(0);
    if (offset > entry.size) {
        Fail("range outside the entry");
    }
    const uint64_t length = lengthArg.value_or(entry.size - offset);
    if (length > entry.size - offset) {
        Fail("range outside the entry");
    }
    // Only plain stored content is read with 64-bit offsets all the way.
    const bool addressedIn32Bits = entry.method != EntryMethod::Stored || entry.compressed != 0;
    if (addressedIn32Bits && entry.size > MaxAddressableSize) {
        Fail("entry too large");
    }
    if (entry.dataOffset > UINT64_MAX - entry.storedLength && entry.method != EntryMethod::Chunked) {
        Fail("stored data outside the pack");
    }

    RawFileInputStream& stream = PackStreamOf(context);
    if (entry.method == EntryMethod::Chunked) {
        DecodeChunked(context, stream, destination, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    } else {
        DecodeBody(context, stream, destination, offset, length);
    }

    if (length == entry.size) {
        WholeDecodeCount.fetch_add(1, std::memory_order_relaxed);
        if (entry.verified.load(std::memory_order_relaxed) == 0) {
            if (ComputeCrc64(destination, static_cast<size_t>(length)) != entry.checksum) {
                throw std::runtime_error(fmt::format("cswiiw: 0x{:X}", entry.checksum));
            }
            entry.verified.store(1, std::memory_order_relaxed);
        }
    }
}

std::wstring DecodeFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Botan::Invalid_Authentication_Tag&) {
        return L"Pswj file ra broken";
    } catch (const std::bad_alloc&) {
        // The text the system's runtime gives an allocation failure.
        return L"Pswj file r broken: bad allocation";
    } catch (const std::exception& error) {
        return L"Pswj file r broken: " + MultiByteToWString(error.what(), std::strlen(error.what()), CP_ACP);
    } catch (...) {
        return L"Pswj file unknown broken";
    }
}

} // namespace detail

void FailPackEntryDecode(std::exception_ptr failure) {
    std::wstring text;
    try {
        text = detail::DecodeFailureText(failure);
    } catch (...) {
        text = L"Pswj file unknown broken";
    }
    try {
        ShowErrorBoxAsync(text, CaptionVError);
    } catch (...) {
        // Without a box the process still ends.
    }
    WaitBeforeExit();
    api::ExitProcess.Call()(1);
    __builtin_unreachable();
}

void DecodePackEntry(const EntryReadContext& context, uint8_t* destination, std::optional<uint64_t> offset,
                     std::optional<uint64_t> length) {
    try {
        detail::DecodePackEntryOrThrow(context, destination, offset, length);
    } catch (...) {
        FailPackEntryDecode(std::current_exception());
    }
}

uint64_t WholeEntryDecodes() noexcept { return WholeDecodeCount.load(std::memory_order_relaxed); }

} // namespace zempa
