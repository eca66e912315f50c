// Mutated packs mounted in process. From a few valid seed packs, each case
// changes one region (bit flips, byte runs, insertions, truncations at region
// boundaries, fields set to edge values) and parses the result: the pack
// either mounts or is refused with its box; a refused pack leaves nothing
// registered; the pack mounted before it stays intact; and every entry of a
// pack that mounted decodes to bytes or fails through the decode error path.
//
// The run is deterministic: the seed packs are written with fixed keys and
// salts; the first cases cut each seed at every region boundary, and each
// later case n draws its mutation from the run seed and n alone. The
// seed and the count are printed; ZEMPA_PACK_MUTATION_SEED, _COUNT and _CASE
// replay a run or one case of it.

#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "entry_forms.h"
#include "core/raw_file.h"
#include "pack/entry_decoder.h"
#include "pack/pack_crypto.h"
#include "pack/pack_entry.h"
#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack/word_lock.h"
#include "pack_test_util.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

constexpr uint64_t DefaultRunSeed = 0x7A656D7061C0FFEEull;
constexpr uint64_t DefaultCaseCount = 10000;
// A case that runs this long is taken as a hang.
constexpr auto CaseTimeLimit = std::chrono::seconds(30);

class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound) for bounds far below 2^64; 0 for bound 0.
    size_t Below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(Next() % bound); }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

uint64_t ReadBigEndian(const std::string& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

void WriteBigEndian(std::string& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    }
}

struct Span {
    size_t Begin;
    size_t End;
    size_t Size() const { return End - Begin; }
};

struct Field {
    size_t Offset;
    size_t Width;
};

// Where the parts of a valid decoded index lie: its numeric fields, its
// chunk tables and every boundary between parts.
struct IndexLayout {
    std::vector<Field> Fields;
    std::vector<Span> ChunkTables;
    std::vector<size_t> Boundaries;
    std::vector<Span> EntryData; // stored bytes of every file entry, in the pack
};

IndexLayout WalkIndex(const std::string& index) {
    static constexpr size_t FixedWidths[] = {8, 8, 8, 8, 8, 1, 1, 1, 1};
    IndexLayout layout;
    auto field = [&](size_t offset, size_t width) {
        layout.Fields.push_back({offset, width});
        layout.Boundaries.push_back(offset);
        return ReadBigEndian(index, offset, width);
    };
    size_t p = 0;
    const uint64_t count = field(p, 8);
    p += 8;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t nameLength = field(p, 2);
        p += 2;
        if (nameLength == 0) {
            nameLength = field(p, 2);
            p += 2;
        }
        layout.Boundaries.push_back(p);
        p += static_cast<size_t>(nameLength);
        const size_t fixed = p;
        for (size_t width : FixedWidths) {
            field(p, width);
            p += width;
        }
        const uint64_t dataOffset = ReadBigEndian(index, fixed, 8);
        const uint64_t storedLength = ReadBigEndian(index, fixed + 8, 8);
        if (dataOffset != DirectoryDataOffset && storedLength != 0) {
            layout.EntryData.push_back({static_cast<size_t>(dataOffset), static_cast<size_t>(dataOffset + storedLength)});
        }
        if (static_cast<uint8_t>(index[fixed + 40]) == EntryMethod::Chunked) {
            const size_t table = p;
            layout.Boundaries.push_back(p);
            p += 2 * ChunkSaltSize;
            const uint64_t chunks = field(p, 4);
            field(p + 4, 4);
            p += 8;
            uint64_t chunkOffset = dataOffset;
            for (uint64_t k = 0; k < chunks; ++k) {
                const uint64_t stored = field(p, 4);
                field(p + 4, 1);
                p += 5;
                layout.EntryData.push_back({static_cast<size_t>(chunkOffset), static_cast<size_t>(chunkOffset + stored)});
                chunkOffset += stored;
            }
            layout.ChunkTables.push_back({table, p});
        }
    }
    layout.Boundaries.push_back(p);
    return layout;
}

// One valid pack and what the mutations need to know about it.
struct SeedPack {
    std::string Name;
    NameMode Mode;
    PackWriter Writer;
    PackImage Image;
    std::string Compressed; // the index as sealed, before the size field
    std::string Bytes;      // the sealed pack
    IndexLayout Layout;
    std::vector<Span> FileRegions; // header, masked length, nonce, entry data, index, tag
    std::vector<size_t> FileBoundaries;
    // Per-file key bytes by entry key (hashed names): what opening the path gives.
    std::vector<std::pair<std::wstring, std::wstring>> KeyToPath;
};

PackKeys FixedKeys() {
    const std::string packKey = LcgBytes(PackKeySize, 0x51);
    const std::string masterKey = LcgBytes(PackMasterKeySize, 0x52);
    return {{packKey.begin(), packKey.end()}, {masterKey.begin(), masterKey.end()}};
}

WriterEntry Form(const char* form, std::wstring name, size_t size, uint32_t seed, uint8_t cacheMode = 0) {
    for (const auto& candidate : EveryEntryForm()) {
        if (std::string_view(candidate.Name) == form) {
            return FormEntry(candidate, std::move(name), EntryContent(size, seed), cacheMode);
        }
    }
    throw std::invalid_argument(form);
}

std::vector<WriterEntry> RichEntries() {
    std::vector<WriterEntry> entries = {
        Form("stored", L"base\\readme.txt", 600, 1),
        Form("stored_zstd", L"base\\transMap.json", 2500, 2, 1),
        Form("stream", L"script\\yst00001.ybn", 700, 3, 2),
        Form("stream_xz", L"script\\yst00002.ybn", 1800, 4),
        Form("aes_zstd", L"gcm\\aes.bin", 900, 5),
        Form("camellia_xz", L"gcm\\camellia.bin", 800, 6),
        Form("chunked", L"chunk\\plain.bin", 2200, 7),
        Form("chunked_zstd", L"chunk\\zstd.bin", 2100, 8),
        Form("method7_zstd", L"other\\m7.bin", 300, 9),
        PlainEntry(L"empty\\at_zero.txt", ""),
        PlainEntry(L"plugins\\helper.dll", LcgBytes(400, 10)),
        PlainEntry(L"movie", ""),
    };
    entries[9].DataOffset = 0;
    entries[10].Library = true;
    entries[11].Directory = true;
    return entries;
}

std::vector<WriterEntry> HashedEntries() {
    return {
        Form("stored", L"base\\project_info.json", 500, 11),
        Form("stream_zstd", L"script\\yst00003.ybn", 1500, 12),
        Form("chunked_xz", L"chunk\\xz.bin", 1700, 13),
        Form("camellia_zstd", L"gcm\\c.bin", 600, 14),
    };
}

std::vector<WriterEntry> SmallEntries() {
    return {
        Form("stored", L"a.txt", 100, 15),
        Form("stored_xz", L"dir\\b.txt", 900, 16),
        Form("chunked_xz", L"dir\\c.bin", 1600, 17),
    };
}

SeedPack MakeSeed(std::string name, NameMode mode, Compression indexCompression, std::vector<WriterEntry> entries,
                  uint64_t saltSeed) {
    SeedPack seed{std::move(name), mode, PackWriter(FixedKeys(), mode), {}, {}, {}, {}, {}, {}, {}};
    seed.Writer.SetIndexCompression(indexCompression).SetRandomSeed(saltSeed).SetXzPreset(0);
    for (const auto& entry : entries) {
        seed.KeyToPath.emplace_back(mode == NameMode::HashedNames ? HashPathName(LowerAscii(entry.Name))
                                                                   : LowerAscii(entry.Name),
                                    LowerAscii(entry.Name));
        seed.Writer.Add(entry);
    }
    seed.Image = seed.Writer.Build();
    seed.Compressed = CompressBytes(seed.Image.Index, indexCompression, 0);
    seed.Bytes = seed.Writer.Seal(seed.Image);
    seed.Layout = WalkIndex(seed.Image.Index);

    const size_t size = seed.Bytes.size();
    const size_t dataEnd = PackDataOffset + seed.Image.Data.size();
    seed.FileRegions = {{0, PackHeaderSize},
                        {PackMaskedIndexLengthOffset, PackIndexNonceOffset},
                        {PackIndexNonceOffset, PackDataOffset},
                        {PackDataOffset, dataEnd},
                        {dataEnd, size - AeadTagSize},
                        {size - AeadTagSize, size}};
    seed.FileBoundaries = {0, PackHeaderSize, PackIndexNonceOffset, PackDataOffset, dataEnd, size - AeadTagSize, size};
    for (const Span& data : seed.Layout.EntryData) {
        seed.FileBoundaries.push_back(data.Begin);
        seed.FileBoundaries.push_back(data.End);
    }
    return seed;
}

// Values that sit on the edges of the checks.
uint64_t EdgeValue(SplitMix& random, uint64_t fileSize, uint64_t original) {
    const uint64_t values[] = {0,
                               1,
                               ~uint64_t{0},
                               ~uint64_t{0} - 1,
                               0x7FFFFFFF,
                               0x80000000,
                               0xFFFFFFFF,
                               uint64_t{1} << 32,
                               uint64_t{1} << 63,
                               PackDataOffset,
                               PackDataOffset - 1,
                               fileSize,
                               fileSize - 1,
                               original + 1,
                               original - 1,
                               original * 2,
                               random.Next()};
    return values[random.Below(std::size(values))];
}

std::string RandomBytes(SplitMix& random, size_t count) {
    std::string bytes(count, '\0');
    for (auto& b : bytes) b = static_cast<char>(random.Next());
    return bytes;
}

// The mutations of one region of bytes; each returns a description.
std::string FlipBits(SplitMix& random, std::string& bytes, Span region) {
    const size_t flips = 1 + random.Below(4);
    std::string text = "flip";
    for (size_t i = 0; i < flips && region.Size() != 0; ++i) {
        const size_t at = region.Begin + random.Below(region.Size());
        const int bit = static_cast<int>(random.Below(8));
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        text += fmt::format(" {}.{}", at, bit);
    }
    return text;
}

std::string OverwriteRun(SplitMix& random, std::string& bytes, Span region) {
    if (region.Size() == 0) return "run none";
    const size_t at = region.Begin + random.Below(region.Size());
    const size_t length = std::min<size_t>(1 + random.Below(32), bytes.size() - at);
    const size_t kind = random.Below(4);
    const std::string fill = kind == 0   ? std::string(length, '\0')
                             : kind == 1 ? std::string(length, '\xFF')
                             : kind == 2 ? std::string(length, static_cast<char>(random.Next()))
                                         : RandomBytes(random, length);
    bytes.replace(at, length, fill);
    return fmt::format("run {}+{} kind {}", at, length, kind);
}

std::string Insert(SplitMix& random, std::string& bytes, size_t at) {
    const size_t length = 1 + random.Below(16);
    bytes.insert(at, RandomBytes(random, length));
    return fmt::format("insert {}+{}", at, length);
}

template <typename T>
const T& Pick(SplitMix& random, const std::vector<T>& items) {
    return items[random.Below(items.size())];
}

// A boundary, or one byte either side of it, within [0, size].
size_t NearBoundary(SplitMix& random, const std::vector<size_t>& boundaries, size_t size) {
    const size_t base = Pick(random, boundaries);
    const size_t shifted = base + random.Below(3);
    return std::min(size, shifted == 0 ? 0 : shifted - 1);
}

struct MutatedPack {
    std::string Bytes;
    std::string Description;
};

// The sealed file, changed in one of its regions.
MutatedPack MutateFile(SplitMix& random, const SeedPack& seed) {
    static const char* const regions[] = {"header", "masked length", "nonce", "entry data", "index", "tag"};
    MutatedPack pack{seed.Bytes, {}};
    const size_t which = random.Below(seed.FileRegions.size());
    const Span region = seed.FileRegions[which];
    const size_t indexLength = seed.Bytes.size() - seed.FileRegions[4].Begin;
    switch (random.Below(5)) {
    case 0:
        pack.Description = FlipBits(random, pack.Bytes, region);
        break;
    case 1:
        pack.Description = OverwriteRun(random, pack.Bytes, region);
        break;
    case 2:
        pack.Description = Insert(random, pack.Bytes, region.Begin + random.Below(region.Size() + 1));
        break;
    case 3: {
        const size_t cut = NearBoundary(random, seed.FileBoundaries, pack.Bytes.size());
        pack.Bytes.resize(cut);
        pack.Description = fmt::format("truncate at {}", cut);
        break;
    }
    default: {
        // The data region cut or grown at a boundary with the index kept whole
        // and its locator rewritten, so the index still opens and its entries
        // point at moved or missing data.
        const size_t dataEnd = seed.FileRegions[3].End;
        std::vector<size_t> inData;
        for (size_t b : seed.FileBoundaries) {
            if (b >= PackDataOffset && b <= dataEnd) inData.push_back(b);
        }
        const size_t at = Pick(random, inData);
        std::string data = pack.Bytes.substr(0, dataEnd);
        if (random.OneIn(2)) {
            data.resize(at);
            pack.Description = fmt::format("data cut at {}, index kept", at);
        } else {
            pack.Description = Insert(random, data, at) + ", index kept";
        }
        pack.Bytes = data + seed.Bytes.substr(seed.Bytes.size() - indexLength);
        StoreMaskedIndexLength(pack.Bytes, indexLength);
        return {std::move(pack.Bytes), std::string("entry data: ") + pack.Description};
    }
    }
    pack.Description = std::string(regions[which]) + ": " + pack.Description;
    return pack;
}

// The decoded index changed, then sealed again (stored uncompressed).
MutatedPack MutateIndex(SplitMix& random, const SeedPack& seed) {
    PackImage image = seed.Image;
    std::string& index = image.Index;
    const IndexLayout& layout = seed.Layout;
    std::string text;
    Span region{0, index.size()};
    if (!layout.ChunkTables.empty() && random.OneIn(3)) {
        region = Pick(random, layout.ChunkTables);
        text = "chunk table ";
    }
    switch (random.Below(5)) {
    case 0:
        text += FlipBits(random, index, region);
        break;
    case 1:
        text += OverwriteRun(random, index, region);
        break;
    case 2:
        text += Insert(random, index, region.Begin + random.Below(region.Size() + 1));
        break;
    case 3: {
        const size_t cut = NearBoundary(random, layout.Boundaries, index.size());
        index.resize(cut);
        text += fmt::format("truncate at {}", cut);
        break;
    }
    default: {
        const Field field = Pick(random, layout.Fields);
        const uint64_t original = ReadBigEndian(index, field.Offset, field.Width);
        const uint64_t value = EdgeValue(random, seed.Bytes.size(), original);
        WriteBigEndian(index, field.Offset, value, field.Width);
        text += fmt::format("field {}/{} = 0x{:X}", field.Offset, field.Width, value);
        break;
    }
    }
    image.IndexCompression = Compression::None;
    if (random.OneIn(8)) {
        image.DeclaredIndexSize = static_cast<uint32_t>(seed.Image.Index.size());
        text += ", original size declared";
    }
    return {seed.Writer.Seal(image), "index: " + text};
}

// The compressed index or its declared size changed, then sealed again.
MutatedPack MutateCompressedIndex(SplitMix& random, const SeedPack& seed) {
    PackImage image = seed.Image;
    image.IndexCompression = Compression::None;
    image.Index = seed.Compressed;
    image.DeclaredIndexSize = static_cast<uint32_t>(seed.Image.Index.size());
    std::string text;
    const Span whole{0, image.Index.size()};
    switch (random.Below(5)) {
    case 0:
        text = FlipBits(random, image.Index, whole);
        break;
    case 1:
        text = OverwriteRun(random, image.Index, whole);
        break;
    case 2:
        text = Insert(random, image.Index, random.Below(image.Index.size() + 1));
        break;
    case 3: {
        const size_t cut = random.Below(image.Index.size());
        image.Index.resize(cut);
        text = fmt::format("truncate at {}", cut);
        break;
    }
    default: {
        const uint32_t declared = static_cast<uint32_t>(
            EdgeValue(random, MaxDecodedIndexSize, seed.Image.Index.size()) & 0xFFFFFFFFu);
        image.DeclaredIndexSize = declared;
        text = fmt::format("declared size 0x{:X}", declared);
        break;
    }
    }
    return {seed.Writer.Seal(image), "compressed index: " + text};
}

MutatedPack Mutate(uint64_t runSeed, uint64_t caseNumber, const SeedPack& seed) {
    SplitMix random(runSeed ^ (caseNumber * 0xD1B54A32D192ED03ull));
    const size_t layer = random.Below(20);
    if (layer < 7) return MutateFile(random, seed);
    if (layer < 16) return MutateIndex(random, seed);
    return MutateCompressedIndex(random, seed);
}

// One cut of every seed at every region boundary and a byte either side:
// the file as it lies, and the decoded index sealed again.
struct Cut {
    size_t Seed;
    bool InIndex;
    size_t At;
};

std::vector<Cut> BoundaryCuts(const std::vector<SeedPack>& seeds) {
    std::vector<Cut> cuts;
    auto around = [&](size_t seed, bool inIndex, std::vector<size_t> boundaries, size_t size) {
        std::vector<size_t> at;
        for (size_t b : boundaries) {
            for (size_t d = 0; d < 3; ++d) {
                if (b + d >= 1 && b + d - 1 < size) at.push_back(b + d - 1);
            }
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        for (size_t a : at) cuts.push_back({seed, inIndex, a});
    };
    for (size_t s = 0; s < seeds.size(); ++s) {
        around(s, false, seeds[s].FileBoundaries, seeds[s].Bytes.size());
        around(s, true, seeds[s].Layout.Boundaries, seeds[s].Image.Index.size());
    }
    return cuts;
}

MutatedPack ApplyCut(const SeedPack& seed, const Cut& cut) {
    if (!cut.InIndex) {
        return {seed.Bytes.substr(0, cut.At), fmt::format("file cut at {}", cut.At)};
    }
    PackImage image = seed.Image;
    image.Index.resize(cut.At);
    image.IndexCompression = Compression::None;
    return {seed.Writer.Seal(image), fmt::format("index cut at {}", cut.At)};
}

// A destination whose last byte sits just before an inaccessible page, so a
// decode that writes past its range faults, and guard bytes in front of it.
class GuardedBuffer {
public:
    static constexpr size_t Capacity = 1u << 20;
    static constexpr size_t FrontGuard = 64;

    GuardedBuffer() {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        const size_t reserved = (Capacity + FrontGuard + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, reserved, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) throw std::bad_alloc();
        DWORD old = 0;
        end_ = base_ + reserved - page_;
        VirtualProtect(end_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* Prepare(size_t length) {
        uint8_t* destination = end_ - length;
        std::memset(destination - FrontGuard, 0xCC, FrontGuard);
        return destination;
    }
    bool FrontIntact(const uint8_t* destination) const {
        return std::all_of(destination - FrontGuard, destination, [](uint8_t b) { return b == 0xCC; });
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* end_ = nullptr;
};

// The case in progress, for the watchdog and a crash.
std::atomic<uint64_t> CaseStarted{0};
std::atomic<bool> RunFinished{false};
char CaseLine[512] = "";

LONG WINAPI ReportCaseOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "\nfault 0x%08lX during %s\n", info->ExceptionRecord->ExceptionCode, CaseLine);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

struct RunCounts {
    uint64_t Mounted = 0;
    uint64_t Refused = 0;
    uint64_t Reads = 0;
    uint64_t DecodeErrors = 0;
};

class PackMutationRun {
public:
    PackMutationRun() {
        seeds_.push_back(MakeSeed("plain-zstd", NameMode::PlainNames, Compression::Zstd, RichEntries(), 101));
        seeds_.push_back(MakeSeed("hashed-xz", NameMode::HashedNames, Compression::Xz, HashedEntries(), 102));
        seeds_.push_back(MakeSeed("plain-stored", NameMode::PlainNames, Compression::None, SmallEntries(), 103));
        earlierEntries_ = {Form("stored", L"earlier\\kept.txt", 300, 30), Form("stream_zstd", L"earlier\\z.bin", 900, 31)};
        for (NameMode mode : {NameMode::PlainNames, NameMode::HashedNames}) {
            PackWriter writer(FixedKeys(), mode);
            writer.SetRandomSeed(200 + static_cast<int>(mode));
            for (const auto& entry : earlierEntries_) writer.Add(entry);
            writer.Write(earlierPaths_[static_cast<int>(mode)]);
            earlier_.push_back(writer);
        }
        cuts_ = BoundaryCuts(seeds_);
        const PackKeys keys = FixedKeys();
        PackMasterKey.assign(keys.PackMasterKey.begin(), keys.PackMasterKey.end());
    }
    ~PackMutationRun() {
        ResetPackIndexState();
        ClearPackMasterKey();
    }

    const std::vector<SeedPack>& Seeds() const { return seeds_; }

    // The first cases cut every seed at each boundary; the rest draw their
    // mutation, in one block of cases per seed.
    std::pair<const SeedPack*, MutatedPack> CaseOf(uint64_t runSeed, uint64_t caseNumber, uint64_t count) const {
        if (caseNumber < cuts_.size()) {
            const SeedPack& seed = seeds_[cuts_[caseNumber].Seed];
            return {&seed, ApplyCut(seed, cuts_[caseNumber])};
        }
        const uint64_t drawn = count - std::min<uint64_t>(count, cuts_.size());
        const SeedPack& seed = seeds_[static_cast<size_t>((caseNumber - cuts_.size()) * seeds_.size() / drawn)];
        return {&seed, Mutate(runSeed, caseNumber, seed)};
    }

    size_t BoundaryCutCount() const { return cuts_.size(); }

    void RunCase(uint64_t runSeed, uint64_t caseNumber, uint64_t count, RunCounts& counts) {
        auto [seedPointer, pack] = CaseOf(runSeed, caseNumber, count);
        const SeedPack& seed = *seedPointer;
        const std::string replay = fmt::format("case {} (seed pack {}, {}, {} bytes); replay with "
                                               "ZEMPA_PACK_MUTATION_SEED=0x{:X} ZEMPA_PACK_MUTATION_COUNT={} "
                                               "ZEMPA_PACK_MUTATION_CASE={}",
                                               caseNumber, seed.Name, pack.Description, pack.Bytes.size(), runSeed,
                                               count, caseNumber);
        std::snprintf(CaseLine, sizeof CaseLine, "%s", replay.c_str());
        CaseStarted.store(caseNumber + 1);
        SCOPED_TRACE(replay);

        MountEarlier(seed.Mode);
        WritePack(pack.Bytes);
        const auto before = Snapshot();
        const auto directoriesBefore = directories_;
        const bool modulesBefore = PackHasModules;

        MessageBoxCapture capture;
        const bool mounted = ParsePackIndex(mutatedPath_, seed.Writer.Keys().PackKey, directories_);
        const auto boxes = capture.Boxes();
        if (!mounted) {
            ++counts.Refused;
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Text, L"Fail to analyze pswj file: [" + mutatedPath_ + L"]");
            EXPECT_EQ(boxes[0].Caption, L"V-ERROR");
            ASSERT_EQ(Snapshot(), before) << "a refused pack changed the entry map";
            ASSERT_EQ(directories_, directoriesBefore) << "a refused pack changed the listings";
            EXPECT_EQ(PackHasModules, modulesBefore);
            return;
        }
        ++counts.Mounted;
        EXPECT_TRUE(boxes.empty());
        for (const auto& [key, entry] : before) {
            const auto found = PackEntryMap.find(key);
            ASSERT_NE(found, PackEntryMap.end()) << "an earlier entry disappeared";
            // Replaced only by an entry of the new pack under the same key.
            ASSERT_TRUE(found->second == entry || found->second->packPath == &mutatedPath_);
        }
        ReadMutatedEntries(seed, counts);
        earlierMode_.reset(); // the mutated pack's entries go with the next mount
    }

    // Every entry of the earlier pack still reads as written.
    void ExpectEarlierIntact(NameMode mode) {
        MountEarlier(mode);
        stream_.reset();
        for (const auto& written : earlierEntries_) {
            const std::wstring lowered = LowerAscii(written.Name);
            const auto found = PackEntryMap.find(mode == NameMode::HashedNames ? HashPathName(lowered) : lowered);
            ASSERT_NE(found, PackEntryMap.end());
            std::string plain(static_cast<size_t>(found->second->size), '\0');
            Decode(found->second, lowered, reinterpret_cast<uint8_t*>(plain.data()), 0, plain.size());
            EXPECT_TRUE(plain == written.Content);
        }
    }

private:
    using MapSnapshot = std::vector<std::pair<std::wstring, const PackEntry*>>;

    MapSnapshot Snapshot() const {
        MapSnapshot snapshot;
        for (const auto& [key, entry] : PackEntryMap) snapshot.emplace_back(key, entry);
        std::sort(snapshot.begin(), snapshot.end());
        return snapshot;
    }

    // Rewritten in place and cut to size: under Wine, replacing the file
    // (CREATE_ALWAYS, or a stream opened for truncation) costs ten times more,
    // ten thousand times over.
    void WritePack(const std::string& bytes) const {
        HANDLE file = CreateFileW(mutatedPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        SetEndOfFile(file);
        CloseHandle(file);
        ASSERT_TRUE(ok && written == bytes.size());
    }

    // The earlier pack registered alone, once per name mode in a row.
    void MountEarlier(NameMode mode) {
        if (earlierMode_ == mode) return;
        ResetPackIndexState();
        directories_.clear();
        const std::wstring& path = earlierPaths_[static_cast<int>(mode)];
        if (!ParsePackIndex(path, earlier_[static_cast<int>(mode)].Keys().PackKey, directories_)) {
            throw std::runtime_error("the earlier pack did not mount");
        }
        earlierMode_ = mode;
    }

    // Throws what the decoder throws; a fault or a write outside the range
    // ends the run.
    void Decode(PackEntry* entry, const std::wstring& lowered, uint8_t* destination, uint64_t offset, uint64_t length) {
        const auto keyBytes = PackNameMode == NameMode::HashedNames ? ComputeFileKeyBytes(lowered)
                                                                   : Botan::secure_vector<uint8_t>();
        WordLockWord waitWord{0};
        const EntryReadContext context{entry, keyBytes, &stream_, &waitWord};
        detail::DecodePackEntryOrThrow(context, destination, offset, length);
    }

    // Whole entries up to the buffer's size (else their first and last
    // pieces), and a range from the middle of each.
    void ReadMutatedEntries(const SeedPack& seed, RunCounts& counts) {
        stream_.reset();
        for (const auto& [key, entry] : PackEntryMap) {
            if (entry->packPath != &mutatedPath_ || entry->IsDirectory()) continue;
            std::wstring lowered(key);
            for (const auto& [seedKey, path] : seed.KeyToPath) {
                if (seedKey == key) lowered = path;
            }
            const uint64_t size = entry->size;
            const uint64_t piece = std::min<uint64_t>(size, 4096);
            std::vector<std::pair<uint64_t, uint64_t>> ranges;
            if (entry->compressed == 0) {
                // A compressed range costs a whole decompression; plain ones start mid-keystream or mid-chunk.
                ranges.emplace_back(size / 3, std::min<uint64_t>(size - size / 3, 700));
            }
            if (size <= GuardedBuffer::Capacity) {
                ranges.emplace_back(0, size);
            } else {
                ranges.emplace_back(0, piece);
                ranges.emplace_back(size - piece, piece);
            }
            for (const auto& [offset, length] : ranges) {
                ++counts.Reads;
                uint8_t* destination = buffer_.Prepare(static_cast<size_t>(length));
                try {
                    Decode(entry, lowered, destination, offset, length);
                } catch (...) {
                    ++counts.DecodeErrors; // the decode error path: a box, then the process ends
                }
                ASSERT_TRUE(buffer_.FrontIntact(destination)) << "a decode wrote before its range";
            }
        }
        stream_.reset();
    }

    std::vector<SeedPack> seeds_;
    std::vector<Cut> cuts_;
    std::vector<WriterEntry> earlierEntries_;
    std::vector<PackWriter> earlier_;
    TempDir dir_{L"zmut"};
    const std::wstring mutatedPath_ = (dir_.Path() / L"mutated.pswj").wstring();
    const std::wstring earlierPaths_[2] = {(dir_.Path() / L"earlier_plain.pswj").wstring(),
                                           (dir_.Path() / L"earlier_hashed.pswj").wstring()};
    std::optional<NameMode> earlierMode_;
    PackDirectoryMap directories_;
    std::unique_ptr<RawFileInputStream> stream_;
    GuardedBuffer buffer_;
};

// The cases run in shards, one process each, so that CTest spreads them over
// the cores it is given.
constexpr uint64_t Shards = 4;

class PackMutationTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PackMutationTest, MutatedPacksMountOrGetTheirBoxAndReadAsBytesOrTheDecodeError) {
    const uint64_t runSeed = EnvironmentNumber("ZEMPA_PACK_MUTATION_SEED", DefaultRunSeed);
    const uint64_t count = EnvironmentNumber("ZEMPA_PACK_MUTATION_COUNT", DefaultCaseCount);
    uint64_t first = GetParam() * count / Shards;
    uint64_t end = (GetParam() + 1) * count / Shards;
    const char* only = std::getenv("ZEMPA_PACK_MUTATION_CASE");
    if (only != nullptr) {
        const uint64_t replayed = std::strtoull(only, nullptr, 0);
        if (replayed < first || replayed >= end) GTEST_SKIP() << "case " << replayed << " is in another shard";
        first = replayed;
        end = replayed + 1;
    }

    PackMutationRun run;
    std::printf("pack mutation run: seed 0x%llX, cases %llu to %llu of %llu mutated packs from %u seed packs "
                "(the first %u cut at region boundaries)\n",
                static_cast<unsigned long long>(runSeed), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(end - 1), static_cast<unsigned long long>(count),
                static_cast<unsigned>(run.Seeds().size()), static_cast<unsigned>(run.BoundaryCutCount()));
    std::fflush(stdout);

    const auto previousFilter = SetUnhandledExceptionFilter(ReportCaseOnCrash);
    RunFinished = false;
    std::thread watchdog([] {
        uint64_t watched = 0;
        auto since = std::chrono::steady_clock::now();
        while (!RunFinished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t current = CaseStarted.load();
            if (current != watched) {
                watched = current;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > CaseTimeLimit) {
                std::fprintf(stderr, "\nhang: no progress for 30 s in %s\n", CaseLine);
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    });

    RunCounts counts;
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t n = first; n < end; ++n) {
        run.RunCase(runSeed, n, count, counts);
        if (::testing::Test::HasFailure()) break; // the first failing case is the one to replay
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RunFinished = true;
    watchdog.join();
    SetUnhandledExceptionFilter(previousFilter);

    run.ExpectEarlierIntact(NameMode::PlainNames);
    run.ExpectEarlierIntact(NameMode::HashedNames);

    std::printf("pack mutation run: %llu mounted, %llu refused, %llu reads (%llu decode errors) in %.1f s\n",
                static_cast<unsigned long long>(counts.Mounted), static_cast<unsigned long long>(counts.Refused),
                static_cast<unsigned long long>(counts.Reads), static_cast<unsigned long long>(counts.DecodeErrors),
                seconds);
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(counts.Mounted + counts.Refused, end - first);
    if (only == nullptr) {
        // Both outcomes must be common, or the mutations miss the parser.
        EXPECT_GT(counts.Mounted, (end - first) / 10);
        EXPECT_GT(counts.Refused, (end - first) / 10);
        EXPECT_GT(counts.DecodeErrors, 0u);
        EXPECT_LT(counts.DecodeErrors, counts.Reads);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, PackMutationTest, ::testing::Range<uint64_t>(0, Shards));

} // namespace
} // namespace zempa::test
