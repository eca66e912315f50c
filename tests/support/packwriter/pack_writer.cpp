#include "pack_writer.h"

#include "pack/crc64.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_keys.h"

#include <botan/system_rng.h>

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace zempa::test {

namespace {

void AppendBigEndian(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;) {
        out += static_cast<char>(value >> (8 * i));
    }
}

} // namespace

// Salts and nonces: the system's generator, or SplitMix64 from a fixed seed
// so that the same entries give the same pack bytes.
class RandomSource {
public:
    explicit RandomSource(std::optional<uint64_t> seed) : seeded_(seed.has_value()), state_(seed.value_or(0)) {}

    template <size_t N>
    std::array<uint8_t, N> Bytes() {
        std::array<uint8_t, N> bytes{};
        if (!seeded_) {
            Botan::system_rng().randomize(bytes);
            return bytes;
        }
        for (size_t i = 0; i < N; i += 8) {
            state_ += 0x9E3779B97F4A7C15ull;
            uint64_t z = state_;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            for (size_t b = 0; b < 8 && i + b < N; ++b) {
                bytes[i + b] = static_cast<uint8_t>(z >> (8 * b));
            }
        }
        return bytes;
    }

private:
    bool seeded_;
    uint64_t state_;
};

namespace {

std::string AsString(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::wstring DirectoryOf(const std::wstring& name) {
    const auto lowered = LowerAscii(name);
    const size_t cut = lowered.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : lowered.substr(0, cut);
}

// The AEAD type of a chunk's cipher flag.
int CipherTypeOfFlag(uint8_t flag) {
    if (flag == ChunkCipherXChaCha20Poly1305) {
        return AeadXChaCha20Poly1305;
    }
    return flag == ChunkCipherAes256Gcm ? AeadAes256Gcm : AeadCamellia256Gcm;
}

std::string SealAead(int type, std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::string_view plain) {
    auto aead = CreateAeadCipher(type, Botan::Cipher_Dir::Encryption);
    aead->set_key(key);
    aead->start(nonce);
    Botan::secure_vector<uint8_t> buffer(plain.begin(), plain.end());
    aead->finish(buffer);
    return std::string(buffer.begin(), buffer.end());
}

} // namespace

std::wstring LowerAscii(std::wstring text) {
    for (auto& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c | 0x20);
    }
    return text;
}

std::string CompressBytes(std::string_view bytes, Compression compression, uint32_t xzPreset) {
    switch (compression) {
    case Compression::None:
        return std::string(bytes);
    case Compression::Zstd: {
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        const size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
        if (ZSTD_isError(size)) {
            throw std::runtime_error(ZSTD_getErrorName(size));
        }
        out.resize(size);
        return out;
    }
    case Compression::Xz: {
        std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
        size_t size = 0;
        const auto status = lzma_easy_buffer_encode(
            xzPreset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
            reinterpret_cast<uint8_t*>(out.data()), &size, out.size());
        if (status != LZMA_OK) {
            throw std::runtime_error("xz compression failed");
        }
        out.resize(size);
        return out;
    }
    }
    throw std::invalid_argument("unknown compression");
}

PackKeys PackKeys::FromModules(const std::wstring& ownModule, const std::wstring& masterKeyModule) {
    const auto packKey = DerivePackKey(ownModule);
    const auto masterKey = ComputePackMasterKey(masterKeyModule);
    return {{packKey.begin(), packKey.end()}, {masterKey.begin(), masterKey.end()}};
}

PackKeys PackKeys::Random() {
    PackKeys keys{std::vector<uint8_t>(PackKeySize), std::vector<uint8_t>(PackMasterKeySize)};
    Botan::system_rng().randomize(keys.PackKey);
    Botan::system_rng().randomize(keys.PackMasterKey);
    return keys;
}

MountOptions PresetKeyMountOptions(const PackKeys& keys, std::span<const std::wstring> include,
                                   std::span<const std::wstring> exclude) {
    MountOptions options;
    options.IncludePatterns = include;
    options.ExcludePatterns = exclude;
    options.PresetPackKey.emplace(keys.PackKey.begin(), keys.PackKey.end());
    options.PresetPackMasterKey.emplace(keys.PackMasterKey.begin(), keys.PackMasterKey.end());
    return options;
}

PackWriter::PackWriter(PackKeys keys, NameMode mode) : keys_(std::move(keys)), mode_(mode) {}

PackWriter& PackWriter::Add(WriterEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

PackWriter& PackWriter::SetIndexCompression(Compression compression) {
    indexCompression_ = compression;
    return *this;
}

PackWriter& PackWriter::SetXzPreset(uint32_t preset) {
    xzPreset_ = preset;
    return *this;
}

PackWriter& PackWriter::SetRandomSeed(uint64_t seed) {
    randomSeed_ = seed;
    return *this;
}

PackWriter& PackWriter::SetAutomaticGroups(bool on) {
    automaticGroups_ = on;
    return *this;
}

// Appends the entry's stored bytes to `data` and returns its index record.
std::string PackWriter::EncodeRecord(const WriterEntry& entry, bool marker, std::string& data,
                                     RandomSource& random) const {
    const bool hashed = mode_ == NameMode::HashedNames;
    const std::wstring lowered = LowerAscii(entry.Name);

    // Entry key material: the master key, mixed with the per-file key bytes
    // in hashed-names packs.
    auto entryKey = [&](std::span<const uint8_t> salt) {
        auto derived = DeriveEntryKey(keys_.PackMasterKey, salt);
        if (hashed) {
            ApplyFileKeyBytes(derived, ComputeFileKeyBytes(lowered));
        }
        return derived;
    };

    const std::string payload =
        entry.Method == EntryMethod::Chunked ? std::string() : CompressBytes(entry.Content, entry.Compress, xzPreset_);
    const uint64_t dataOffset = PackDataOffset + data.size();
    std::string stored;
    std::string chunkTable;
    if (entry.Directory) {
        // nothing stored
    } else if (entry.Method == EntryMethod::Stored) {
        stored = payload;
    } else if (entry.Method == EntryMethod::Chunked) {
        const auto keySalt = random.Bytes<ChunkSaltSize>();
        const auto nonceSalt = random.Bytes<ChunkSaltSize>();
        const auto chunkKey = entryKey(keySalt);
        const uint32_t chunkSize = entry.ChunkSize != 0 ? entry.ChunkSize : 64u << 10;
        const auto chunkCount = static_cast<uint32_t>((entry.Content.size() + chunkSize - 1) / chunkSize);
        chunkTable = AsString(keySalt) + AsString(nonceSalt);
        AppendBigEndian(chunkTable, chunkCount, 4);
        AppendBigEndian(chunkTable, chunkSize, 4);
        for (uint32_t k = 0; k < chunkCount; ++k) {
            const uint8_t flag = entry.CipherFlags.empty() ? ChunkCipherXChaCha20Poly1305
                                                           : entry.CipherFlags[k % entry.CipherFlags.size()];
            const auto piece = std::string_view(entry.Content).substr(size_t{k} * chunkSize, chunkSize);
            const auto nonce = ComputeChunkNonce(nonceSalt, k, flag);
            const std::string sealed =
                SealAead(CipherTypeOfFlag(flag), chunkKey, nonce, CompressBytes(piece, entry.Compress, xzPreset_));
            AppendBigEndian(chunkTable, sealed.size(), 4);
            chunkTable += static_cast<char>(flag);
            stored += sealed;
        }
    } else {
        const auto head = random.Bytes<EntryHeadSize>();
        const auto tail = random.Bytes<EntryTailSize>();
        const auto key = entryKey(head);
        std::string body = payload;
        if (entry.Method == EntryMethod::XChaCha20Stream) {
            ApplyXChaCha20(reinterpret_cast<uint8_t*>(body.data()), body.size(), 0, key, tail);
        } else if (entry.Method == EntryMethod::AesGcm || entry.Method == EntryMethod::CamelliaGcm) {
            body = SealAead(entry.Method == EntryMethod::AesGcm ? AeadAes256Gcm : AeadCamellia256Gcm, key, tail, body);
        }
        // Methods above 4: head and tail around a body that is not enciphered.
        stored = AsString(head) + body + AsString(tail);
    }
    data += stored;

    std::string name;
    if (hashed) {
        for (wchar_t unit : HashPathName(lowered)) {
            name += static_cast<char>(unit & 0xFF);
            name += static_cast<char>(unit >> 8);
        }
    } else {
        for (wchar_t unit : entry.Name) {
            name += static_cast<char>(unit & 0xFF);
            name += static_cast<char>(unit >> 8);
        }
    }

    std::string record;
    if (marker) {
        AppendBigEndian(record, 0, 2);
    }
    AppendBigEndian(record, name.size(), 2);
    record += name;
    AppendBigEndian(record, entry.Directory ? DirectoryDataOffset : entry.DataOffset.value_or(dataOffset), 8);
    AppendBigEndian(record, stored.size(), 8);
    AppendBigEndian(record, entry.Directory ? 0 : entry.Content.size(), 8);
    AppendBigEndian(record,
                    entry.Checksum.value_or(entry.Directory ? 0 : ComputeCrc64(entry.Content.data(), entry.Content.size())),
                    8);
    AppendBigEndian(record, entry.ModifiedTime, 8);
    record += static_cast<char>(entry.Method);
    record += static_cast<char>(entry.Compress != Compression::None ? 1 : 0);
    record += static_cast<char>(entry.CacheMode);
    record += static_cast<char>(entry.Library ? 1 : 0);
    return record + chunkTable;
}

PackImage PackWriter::Build() const {
    PackImage image;
    std::copy(PackHeaderTemplate.begin(), PackHeaderTemplate.end(), image.Header.begin());
    const uint16_t marker = mode_ == NameMode::HashedNames ? PackKindHashedNames : PackKindPlainNames;
    image.Header[PackKindMarkerOffset] = static_cast<uint8_t>(marker);
    image.Header[PackKindMarkerOffset + 1] = static_cast<uint8_t>(marker >> 8);
    image.IndexCompression = indexCompression_;
    RandomSource random(randomSeed_);
    image.Nonce = random.Bytes<24>();

    std::vector<const WriterEntry*> order;
    for (const auto& entry : entries_) {
        order.push_back(&entry);
    }
    const bool grouped = automaticGroups_ && mode_ == NameMode::PlainNames;
    if (grouped) {
        std::stable_sort(order.begin(), order.end(), [](const WriterEntry* a, const WriterEntry* b) {
            return DirectoryOf(a->Name) < DirectoryOf(b->Name);
        });
    }

    AppendBigEndian(image.Index, order.size(), 8);
    std::wstring currentDirectory;
    for (const WriterEntry* entry : order) {
        bool marker = entry->GroupMarker;
        if (automaticGroups_) {
            marker = grouped && DirectoryOf(entry->Name) != currentDirectory;
            if (marker) {
                currentDirectory = DirectoryOf(entry->Name);
            }
        }
        image.Index += EncodeRecord(*entry, marker, image.Data, random);
    }
    return image;
}

std::string PackWriter::Seal(const PackImage& image) const {
    std::string plaintext = CompressBytes(image.Index, image.IndexCompression, xzPreset_);
    AppendBigEndian(plaintext, image.DeclaredIndexSize.value_or(static_cast<uint32_t>(image.Index.size())), 4);
    const std::string sealed = SealAead(AeadXChaCha20Poly1305, keys_.PackKey, image.Nonce, plaintext);

    std::string pack(PackDataOffset, '\0');
    for (size_t i = 0; i < PackHeaderSize; ++i) {
        pack[i] = static_cast<char>(image.Header[i] ^ PackHeaderScrambleTable[i]);
    }
    std::copy(image.Nonce.begin(), image.Nonce.end(), pack.begin() + PackIndexNonceOffset);
    pack += image.Data;
    pack += sealed;
    StoreMaskedIndexLength(pack, sealed.size());
    return pack;
}

std::string PackWriter::Write(const std::filesystem::path& file) const {
    std::string pack = Seal(Build());
    WriteBytes(file, pack);
    return pack;
}

void StoreMaskedIndexLength(std::string& pack, uint64_t indexLength) {
    const uint64_t masked = MaskIndexLength(indexLength, pack.size());
    for (size_t i = 0; i < 8; ++i) {
        pack[PackMaskedIndexLengthOffset + i] = static_cast<char>(masked >> (8 * i));
    }
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace zempa::test
