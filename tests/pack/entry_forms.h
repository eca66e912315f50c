#pragma once
// Every stored form of an entry that the decoder reads, and the content the
// tests fill them with.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "pack/pack_format.h"
#include "pack_test_util.h"
#include "pack_writer.h"

namespace zempa::test {

struct EntryForm {
    const char* Name;
    uint8_t Method;
    Compression Compress;
    uint32_t ChunkSize = 0;
    std::vector<uint8_t> CipherFlags = {};
};

inline const std::vector<EntryForm>& EveryEntryForm() {
    static const std::vector<EntryForm> forms = {
        {"stored", EntryMethod::Stored, Compression::None},
        {"stored_zstd", EntryMethod::Stored, Compression::Zstd},
        {"stored_xz", EntryMethod::Stored, Compression::Xz},
        {"stream", EntryMethod::XChaCha20Stream, Compression::None},
        {"stream_zstd", EntryMethod::XChaCha20Stream, Compression::Zstd},
        {"stream_xz", EntryMethod::XChaCha20Stream, Compression::Xz},
        {"aes_zstd", EntryMethod::AesGcm, Compression::Zstd},
        {"aes_xz", EntryMethod::AesGcm, Compression::Xz},
        {"camellia_zstd", EntryMethod::CamelliaGcm, Compression::Zstd},
        {"camellia_xz", EntryMethod::CamelliaGcm, Compression::Xz},
        {"chunked", EntryMethod::Chunked, Compression::None, 1000, {1, 2, 3, 9}},
        {"chunked_zstd", EntryMethod::Chunked, Compression::Zstd, 1024, {2, 1, 3}},
        {"chunked_xz", EntryMethod::Chunked, Compression::Xz, 777, {3, 1}},
        {"method7_zstd", 7, Compression::Zstd},
        {"method255_xz", 255, Compression::Xz},
    };
    return forms;
}

// Partly compressible: numbered lines with random tails.
inline std::string EntryContent(size_t size, uint32_t seed) {
    std::string content;
    for (uint32_t line = 0; content.size() < size; ++line) {
        content += fmt::format("{:05} line of entry {} ", line, seed);
        content += LcgBytes(11, seed * 7919u + line);
        content += '\n';
    }
    content.resize(size);
    return content;
}

inline WriterEntry FormEntry(const EntryForm& form, std::wstring name, std::string content, uint8_t cacheMode) {
    WriterEntry entry;
    entry.Name = std::move(name);
    entry.Content = std::move(content);
    entry.Method = form.Method;
    entry.Compress = form.Compress;
    entry.CacheMode = cacheMode;
    entry.ChunkSize = form.ChunkSize;
    entry.CipherFlags = form.CipherFlags;
    return entry;
}

} // namespace zempa::test
