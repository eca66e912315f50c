#pragma once
// Opening one pack at mount time: its scrambled header is checked against the
// template, its sealed index is opened with the pack key and decompressed, and
// every entry it lists is registered in PackEntryMap, with the per-directory
// listings of plain-names packs collected in a PackDirectoryMap.

#include <absl/container/flat_hash_map.h>

#include <botan/secmem.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/pack_entry.h"

namespace zempa {

enum class NameMode : uint8_t {
    PlainNames = 0,  // names are lower-cased relative paths; directory listings exist
    HashedNames = 1, // names are SHA-512 digests of the lower-case path
};

// Fixed by the first pack whose header carries a marker; every later pack must
// carry the same kind. Reset by ResetPackIndexState.
extern NameMode PackNameMode;
extern bool PackModeDecided;
// Some registered record carries the library flag.
extern bool PackHasModules;

// Directory key (lower-case, relative, backslashes, root = empty) to the entry
// keys listed there, in the order they were added: views of the map's own
// keys, valid until the entries are cleared. Lives for one mount.
using PackDirectoryMap =
    absl::flat_hash_map<std::wstring, std::vector<std::wstring_view>, WideKeyHash, WideKeyEqual>;

// Registers every entry of the pack at `packPath`. Every entry keeps a pointer
// to that very string (`packPath`), which must outlive the entries. On any
// failure shows the "V-ERROR" box with the path, registers nothing and
// returns false; never throws. A pack mounted later replaces entries of the
// same key.
bool ParsePackIndex(const std::wstring& packPath, std::span<const uint8_t> packKey, PackDirectoryMap& directories);

// Bytes that are filled in full before they are read, so they are taken
// without zero-filling, and that are wiped with one plain fill before they
// are freed.
class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(size_t size) : bytes_(new uint8_t[size]), size_(size) {}
    WipedBytes(WipedBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    WipedBytes& operator=(WipedBytes&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~WipedBytes();

    uint8_t* data() noexcept { return bytes_; }
    const uint8_t* data() const noexcept { return bytes_; }
    size_t size() const noexcept { return size_; }
    operator std::span<const uint8_t>() const noexcept { return {bytes_, size_}; }

    // Wipes every byte from `keep` on and hands the whole allocation over.
    std::unique_ptr<uint8_t[]> Release(size_t keep) noexcept;

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// A pack's index opened with the pack key and decompressed: the part of a
// mount that needs none of its shared state, so that a mount can decode the
// next pack on another thread while it registers the current one.
struct DecodedPackIndex {
    WipedBytes Decoded;
    uint64_t DataEnd = 0; // where the entries' data must end: the sealed index follows
};
// Throws on any failure (the file, the locator, the seal, the decompression).
DecodedPackIndex DecodePackIndex(const std::wstring& packPath, std::span<const uint8_t> packKey);

// ParsePackIndex with the decoding handed in: `decode` runs after the header
// check, and an error it raises fails the pack as any other would.
bool ParsePackIndex(const std::wstring& packPath, const std::function<DecodedPackIndex()>& decode,
                    PackDirectoryMap& directories);

// Replaces `name` with the first nameLength / 2 UTF-16LE units at `position`
// of the decoded index and advances `position` by nameLength; lowers A to Z
// unless the mode is HashedNames. Throws std::out_of_range when the name runs
// past the end of the index.
void ReadIndexName(std::wstring& name, uint16_t nameLength, std::span<const uint8_t> decodedIndex,
                   size_t& position);

// Modified time of an index record (Unix seconds) as FILETIME; 0 stays 0.
uint64_t UnixTimeToFileTime(uint64_t seconds) noexcept;

// Empties PackEntryMap and returns the name mode and the module flag to their
// state at load (file layer shutdown).
void ResetPackIndexState() noexcept;

// Largest decoded index accepted: 256 MiB. No bound ties it to the sealed
// size: an index of many empty files compresses by several hundred to one.
// A size plausible for the sealed bytes is decoded into one buffer of that
// size; beyond that the buffer grows with what the decompressor delivers, so
// an index that declares more than it holds is refused without that
// allocation.
inline constexpr uint32_t MaxDecodedIndexSize = 256u << 20;

} // namespace zempa
