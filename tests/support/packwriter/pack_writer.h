#pragma once
// Writes pack files for tests, in every form the reader accepts: both name
// modes, directory groups, every entry method with or without compression,
// chunked entries with mixed cipher flags, directory and library entries.
// The keys are inputs: take them from the built modules (PackKeys::FromModules)
// so that a mount of the real build opens the packs.
//
// Tests that corrupt a pack take the unsealed PackImage from Build(), change
// it, and seal it with Seal().

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack/pack_mount.h"

namespace zempa::test {

enum class Compression { None, Zstd, Xz };

struct PackKeys {
    std::vector<uint8_t> PackKey;       // 32 bytes: seals the index
    std::vector<uint8_t> PackMasterKey; // 64 bytes: feeds every entry key

    // The keys a mount derives: the pack key from this library's own file,
    // the master key from the game executable (or the library itself).
    static PackKeys FromModules(const std::wstring& ownModule, const std::wstring& masterKeyModule);
    static PackKeys Random();
};

// Options that mount with `keys` in place of the keys start-up derives from
// the modules. The patterns are views: they must outlive the mount call.
MountOptions PresetKeyMountOptions(const PackKeys& keys, std::span<const std::wstring> include,
                                   std::span<const std::wstring> exclude = {});

struct WriterEntry {
    std::wstring Name;   // relative path, backslashes; plain names are stored as given
    std::string Content; // plain content
    uint8_t Method = EntryMethod::Stored; // any value 0 to 255
    Compression Compress = Compression::None;
    uint8_t CacheMode = 0;
    bool Library = false;
    bool Directory = false;    // a folder entry: data offset all ones, nothing stored
    uint64_t ModifiedTime = 0; // Unix seconds
    uint32_t ChunkSize = 0;    // Chunked: plain bytes per chunk (0: 64 KiB)
    std::vector<uint8_t> CipherFlags; // Chunked: chunk k uses CipherFlags[k % size] (empty: all 1)
    bool GroupMarker = false;  // honoured only when automatic groups are off
    std::optional<uint64_t> Checksum; // stored in place of the content's CRC-64
    std::optional<uint64_t> DataOffset; // recorded in place of where the stored data lie
};

// An entry of `name` and `content`, the rest as WriterEntry has it unless given.
inline WriterEntry PlainEntry(std::wstring name, std::string content, uint8_t method = EntryMethod::Stored,
                              Compression compression = Compression::None) {
    WriterEntry entry;
    entry.Name = std::move(name);
    entry.Content = std::move(content);
    entry.Method = method;
    entry.Compress = compression;
    return entry;
}

// 'A'..'Z' lowered, as plain-name keys are; written apart from the library's
// own helper so the tests check it.
std::wstring LowerAscii(std::wstring text);

// The name of a name mode in parameterised test names.
inline std::string NameModeName(NameMode mode) {
    return mode == NameMode::HashedNames ? "HashedNames" : "PlainNames";
}

// A pack before sealing.
struct PackImage {
    std::array<uint8_t, PackHeaderSize> Header{}; // plain header, marker set
    std::string Data;                             // stored entry data, at file offset 512
    std::string Index;                            // decoded index
    Compression IndexCompression = Compression::Zstd;
    std::optional<uint32_t> DeclaredIndexSize;    // the size field; default Index.size()
    std::array<uint8_t, 24> Nonce{};
};

class RandomSource;

class PackWriter {
public:
    PackWriter(PackKeys keys, NameMode mode);

    PackWriter& Add(WriterEntry entry);
    PackWriter& SetIndexCompression(Compression compression);
    // On (default): plain-names records sorted by directory, the first of each
    // directory marked. Off: records in the order added, each entry's
    // GroupMarker written as given.
    PackWriter& SetAutomaticGroups(bool on);

    // xz preset of entries and index (default 6, an 8 MiB dictionary that
    // each decoder allocates; 0 takes 256 KiB).
    PackWriter& SetXzPreset(uint32_t preset);
    // Salts and nonces from a generator seeded with `seed` instead of the
    // system's: the same keys and entries then give the same bytes.
    PackWriter& SetRandomSeed(uint64_t seed);

    PackImage Build() const;
    std::string Seal(const PackImage& image) const;
    // Build, seal and write the file; returns its bytes.
    std::string Write(const std::filesystem::path& file) const;

    const PackKeys& Keys() const { return keys_; }

private:
    std::string EncodeRecord(const WriterEntry& entry, bool marker, std::string& data,
                             RandomSource& random) const;

    PackKeys keys_;
    NameMode mode_;
    Compression indexCompression_ = Compression::Zstd;
    bool automaticGroups_ = true;
    std::optional<uint64_t> randomSeed_;
    uint32_t xzPreset_ = 6;
    std::vector<WriterEntry> entries_;
};

// zstd (with the frame checksum) or xz of `bytes`; None returns them unchanged.
std::string CompressBytes(std::string_view bytes, Compression compression, uint32_t xzPreset = 6);

// Rewrites the masked index length at offset 480 of a sealed pack so that it
// reads as `indexLength` for the pack's current size.
void StoreMaskedIndexLength(std::string& pack, uint64_t indexLength);

void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

} // namespace zempa::test
