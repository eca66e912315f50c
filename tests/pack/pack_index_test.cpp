// Pack files written at test time, read back by ParsePackIndex.

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "mounted_pack.h"
#include "pack/crc64.h"
#include "pack/entry_decoder.h"
#include "pack/pack_crypto.h"
#include "pack/pack_entry.h"
#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack_test_util.h"
#include "pack_writer.h"
#include "reference_decoder.h"
#include "test_support.h"

namespace zempa::test {
namespace {

// Writes the low `width` bytes of value into bytes at offset, most significant byte first, without
// bounds checks, so offset + width must not exceed bytes.size(). For example, value 2 with width 8
// at offset 0 gives seven zero bytes and then 0x02. The tests use it to overwrite fields of a
// decoded index before sealing.
void PutBigEndian(std::string& bytes, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    }
}

class PackIndexTest : public ::testing::Test {
protected:
    // The parser keeps its results in globals such as PackEntryMap, PackNameMode and
    // PackModeDecided. Resetting them before and after each test keeps one test's mode or entries
    // from deciding another's outcome.
    void SetUp() override { ResetPackIndexState(); }
    void TearDown() override { ResetPackIndexState(); }

    // The string every entry of the pack refers to; it lives as long as the test.
    const std::wstring& PackPath(const std::wstring& name) { return paths_.emplace_back((dir_ / name).wstring()); }

    // Every call uses the fixture's pack key and adds to the same directories_ map, so parsing
    // several packs in one test builds up a single listing.
    bool Parse(const std::wstring& path) { return ParsePackIndex(path, keys_.PackKey, directories_); }

    // Rebuilds the key the parser stores entries under: the name is ASCII-lowercased and, in
    // hashed mode, hashed. It reads the global PackNameMode, so it gives the right key only after
    // a parse has decided the mode. It returns nullptr when the key is absent.
    PackEntry* Find(const std::wstring& name) const {
        const std::wstring key = PackNameMode == NameMode::HashedNames ? HashPathName(LowerAscii(name)) : LowerAscii(name);
        auto found = PackEntryMap.find(key);
        return found == PackEntryMap.end() ? nullptr : found->second;
    }

    // A missing row and an empty row both give an empty vector, which is why one test checks
    // directories_.contains separately. Names come back in the order the row holds them.
    std::vector<std::wstring> Listed(const std::wstring& directory) const {
        auto row = directories_.find(directory);
        if (row == directories_.end()) return {};
        return {row->second.begin(), row->second.end()};
    }

    // ASSERT_EQ returns only from this helper, so the caller's later checks still run when the box
    // count is wrong. Masking with MB_ICONMASK compares the icon bits alone and ignores any button
    // or modality flags.
    void ExpectAnalyzeBox(const std::wstring& path) const {
        const auto boxes = capture_.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, L"Fail to analyze pswj file: [" + path + L"]");
        EXPECT_EQ(boxes[0].Caption, L"V-ERROR");
        EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    }

    // Pack files go into a per-test temporary directory; capture_ records message boxes so a
    // failed parse can be checked without showing a dialog.
    TempDir dir_{L"zpack"};
    MessageBoxCapture capture_;
    // Keys are random for each test, so a pack sealed with a second PackKeys::Random() cannot be
    // read with these.
    PackKeys keys_ = PackKeys::Random();
    PackDirectoryMap directories_;
    // A std::list never moves its elements on emplace_back, so every reference PackPath returned
    // stays valid. Parsed entries store that address as packPath, and the tests compare against
    // it.
    std::list<std::wstring> paths_;
};

// Every method, with and without compression, chunked entries with mixed
// cipher flags, an empty entry, a library and a directory.
std::vector<WriterEntry> EveryForm() {
    // A long run of one byte gives the Zstd and Xz entries data that really shrinks, so their
    // compressed path is exercised.
    const std::string text(3000, 'x');
    std::vector<WriterEntry> entries = {
        PlainEntry(L"Base\\Stored.TXT", LcgBytes(700, 1)),
        PlainEntry(L"base\\stored_zstd.txt", text + LcgBytes(100, 2), EntryMethod::Stored, Compression::Zstd),
        PlainEntry(L"base\\stored_xz.txt", text + LcgBytes(100, 3), EntryMethod::Stored, Compression::Xz),
        PlainEntry(L"script\\Stream.ybn", LcgBytes(1000, 4), EntryMethod::XChaCha20Stream),
        PlainEntry(L"script\\stream_zstd.ybn", text, EntryMethod::XChaCha20Stream, Compression::Zstd),
        PlainEntry(L"script\\stream_xz.ybn", text, EntryMethod::XChaCha20Stream, Compression::Xz),
        PlainEntry(L"gcm\\aes.bin", LcgBytes(333, 5), EntryMethod::AesGcm, Compression::Zstd),
        PlainEntry(L"gcm\\camellia.bin", LcgBytes(334, 6), EntryMethod::CamelliaGcm, Compression::Xz),
        PlainEntry(L"chunk\\mixed.bin", LcgBytes(5000, 7), EntryMethod::Chunked),
        PlainEntry(L"chunk\\mixed_zstd.bin", text + text + LcgBytes(99, 8), EntryMethod::Chunked, Compression::Zstd),
        PlainEntry(L"chunk\\mixed_xz.bin", text + LcgBytes(10, 9), EntryMethod::Chunked, Compression::Xz),
        PlainEntry(L"chunk\\empty.bin", "", EntryMethod::Chunked),
        PlainEntry(L"other\\method7.bin", LcgBytes(200, 10), 7, Compression::Zstd),
        PlainEntry(L"other\\method255.bin", LcgBytes(201, 11), 255, Compression::Xz),
        PlainEntry(L"empty.txt", "", EntryMethod::XChaCha20Stream),
        PlainEntry(L"plugins\\Helper.dll", LcgBytes(4096, 12)),
        PlainEntry(L"movie", ""),
    };
    // The tweaks below pick entries by position in the list above, so reordering that list
    // silently moves them onto other entries.
    entries[1].CacheMode = 1;
    entries[2].CacheMode = 2;
    entries[3].CacheMode = 200;
    // A modified time of 1 second maps to 116444736010000000 in FILETIME units, as
    // ModifiedTimeBecomesFileTime checks.
    entries[0].ModifiedTime = 1;
    entries[3].ModifiedTime = 1700000000;
    // 5000 bytes in chunks of 1000 make five chunks, carrying the listed cipher flags.
    entries[8].ChunkSize = 1000;
    entries[8].CipherFlags = {1, 2, 3, 9};
    entries[9].ChunkSize = 1024;
    entries[9].CipherFlags = {2, 1};
    entries[10].ChunkSize = 512;
    entries[10].CipherFlags = {3};
    // The empty chunked entry still gets a chunk size, so a chunk table with no content is parsed.
    entries[11].ChunkSize = 16;
    // Helper.dll is the only library here, which is why the round trip expects PackHasModules only
    // for this set.
    entries[15].Library = true;
    entries[16].Directory = true;
    return entries;
}

// Many empty files and one real one: records that differ only in a few name
// digits, so the index compresses by far more than its records suggest.
std::vector<WriterEntry> EmptyFiles(size_t count) {
    std::vector<WriterEntry> entries;
    // count empty files plus the one real entry appended after the loop.
    entries.reserve(count + 1);
    for (size_t i = 0; i < count; ++i) {
        // Zero-padded five-digit names, such as cg\thumb\e00042.png, make neighbouring records
        // almost identical.
        entries.push_back(PlainEntry(Widen(fmt::format("cg\\thumb\\e{:05}.png", i)), ""));
    }
    // The real entry must stay last, because the round trip decodes entries.back() with the
    // production decoder.
    entries.push_back(PlainEntry(L"base\\real.txt", LcgBytes(900, 21), EntryMethod::XChaCha20Stream));
    return entries;
}

// Entries without stored bytes recorded where no data lie: offset 0 (inside
// the header) and beyond the end of the file.
std::vector<WriterEntry> EmptyEntriesOutsideTheData() {
    std::vector<WriterEntry> entries = {
        PlainEntry(L"zero\\stored.txt", ""),
        PlainEntry(L"zero\\chunked.bin", "", EntryMethod::Chunked),
        PlainEntry(L"far\\stored.txt", ""),
        PlainEntry(L"base\\real.txt", LcgBytes(300, 22), EntryMethod::AesGcm, Compression::Zstd),
    };
    // Offset 0 lies inside the pack header, and 1 << 62 lies far beyond the end of any test file.
    // Both entries are empty, so a parser must accept them without range-checking data it never
    // reads.
    entries[0].DataOffset = 0;
    entries[1].DataOffset = 0;
    entries[2].DataOffset = uint64_t{1} << 62;
    return entries;
}

// The order of these values indexes the sets array in RoundTripName, so the two must change
// together.
enum class EntrySet { EveryForm, EmptyFiles2000, EmptyFiles50000, EmptyOutsideTheData };

std::vector<WriterEntry> EntriesOf(EntrySet set) {
    switch (set) {
    case EntrySet::EveryForm: return EveryForm();
    case EntrySet::EmptyFiles2000: return EmptyFiles(2000);
    case EntrySet::EmptyFiles50000: return EmptyFiles(50000);
    case EntrySet::EmptyOutsideTheData: return EmptyEntriesOutsideTheData();
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return {};
}

struct RoundTripCase {
    NameMode Mode;
    Compression IndexCompression;
    // Defaults to EveryForm, so the first six instantiations name only mode and compression.
    EntrySet Entries = EntrySet::EveryForm;
};

// The compressions array is indexed by the enum value, so it relies on None, Zstd and Xz being 0,
// 1 and 2. EveryForm adds an empty suffix. Plain names with Xz and EmptyFiles2000, for example,
// give "PlainNamesIndexXzEmptyFiles2000".
std::string RoundTripName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    static const char* const compressions[] = {"Stored", "Zstd", "Xz"};
    static const char* const sets[] = {"", "EmptyFiles2000", "EmptyFiles50000", "EmptyOutsideTheData"};
    return std::string(info.param.Mode == NameMode::HashedNames ? "Hashed" : "Plain") + "NamesIndex" +
           compressions[static_cast<int>(info.param.IndexCompression)] + sets[static_cast<int>(info.param.Entries)];
}

class PackRoundTripTest : public PackIndexTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PackRoundTripTest, EveryEntryIsRegisteredAndOpensWithTheMasterKey) {
    const auto [mode, indexCompression, set] = GetParam();
    PackWriter writer(keys_, mode);
    writer.SetIndexCompression(indexCompression);
    const auto entries = EntriesOf(set);
    for (const auto& entry : entries) writer.Add(entry);
    const auto& path = PackPath(L"x_1.pswj");
    // Build and Seal are called separately so the image's index and data sizes remain available
    // for the ratio check below.
    const PackImage image = writer.Build();
    const std::string pack = writer.Seal(image);
    WriteBytes(path, pack);
    if (set == EntrySet::EmptyFiles2000 || set == EntrySet::EmptyFiles50000) {
        // The row only tests something while the index compresses by more
        // than 64 to 1, beyond what a ratio bound on the index would allow.
        const size_t sealed = pack.size() - PackDataOffset - image.Data.size();
        // sealed is what remains of the file after the data region, taken as the sealed index.
        // Integer division: a 2,000,000-byte index sealed into 20,000 bytes gives 100, which
        // passes.
        EXPECT_GT(image.Index.size() / sealed, 64u);
    }

    ASSERT_TRUE(Parse(path));
    EXPECT_TRUE(capture_.Boxes().empty());
    EXPECT_TRUE(PackModeDecided);
    EXPECT_EQ(PackNameMode, mode);
    // Only EveryForm contains a library entry.
    EXPECT_EQ(PackHasModules, set == EntrySet::EveryForm);
    // All written names are distinct after lowercasing, so each one must yield its own map entry.
    EXPECT_EQ(PackEntryMap.size(), entries.size());

    for (const auto& written : entries) {
        SCOPED_TRACE(Narrow(written.Name));
        const PackEntry* entry = Find(written.Name);
        ASSERT_NE(entry, nullptr);
        // Compares addresses: the entry must point at the exact string kept in paths_, not at an
        // equal copy.
        EXPECT_EQ(entry->packPath, &path);
        EXPECT_EQ(entry->method, written.Method);
        EXPECT_EQ(entry->compressed != 0, written.Compress != Compression::None);
        EXPECT_EQ(entry->cacheMode, written.CacheMode);
        // The expected value goes through the same conversion the parser must apply to the stored
        // Unix seconds.
        EXPECT_EQ(entry->modifiedTime, UnixTimeToFileTime(written.ModifiedTime));
        EXPECT_EQ(entry->packModule != nullptr, written.Library);
        EXPECT_EQ(entry->chunkTable != nullptr, written.Method == EntryMethod::Chunked);
        EXPECT_EQ(entry->IsDirectory(), written.Directory);
        // A freshly parsed entry is unverified and has no cache; decoding happens later.
        EXPECT_EQ(entry->verified.load(), 0);
        EXPECT_EQ(entry->cache, nullptr);
        // Directory entries carry no content, so the size, checksum and decode checks do not
        // apply.
        if (written.Directory) continue;
        EXPECT_EQ(entry->size, written.Content.size());
        EXPECT_EQ(entry->checksum, ComputeCrc64(written.Content.data(), written.Content.size()));
        // Bounds are checked only when stored bytes exist, because empty entries may record
        // offsets outside the data, as EmptyOutsideTheData does.
        if (entry->storedLength != 0) {
            EXPECT_GE(entry->dataOffset, PackDataOffset);
            EXPECT_LE(entry->dataOffset + entry->storedLength, pack.size());
        }
        // value_or makes this trivially true when the writer picked the offset; only an explicit
        // DataOffset override is compared.
        EXPECT_EQ(entry->dataOffset, written.DataOffset.value_or(entry->dataOffset));
        const std::string plain = ReferenceDecode(*entry, pack, keys_.PackMasterKey, mode == NameMode::HashedNames,
                                                  LowerAscii(written.Name));
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole binary
        // content.
        EXPECT_TRUE(plain == written.Content);
    }

    // The reference decoder above is test code, so for these sets the real decoder also runs. It
    // reads the global PackMasterKey, which is set here and cleared afterwards so no later test
    // sees it.
    if (set != EntrySet::EveryForm) {
        // Still read by the decoder itself, which ends the process on a fault.
        PackMasterKey.assign(keys_.PackMasterKey.begin(), keys_.PackMasterKey.end());
        // entries.back() is the only entry with content in both the EmptyFiles and
        // EmptyOutsideTheData sets.
        TestHandle real(Find(entries.back().Name), LowerAscii(entries.back().Name));
        std::string plain(static_cast<size_t>(real.Entry().size), '\0');
        EXPECT_NO_THROW(detail::DecodePackEntryOrThrow(real.Context(), reinterpret_cast<uint8_t*>(plain.data()),
                                                       std::nullopt, std::nullopt));
        EXPECT_TRUE(plain == entries.back().Content);
        for (const auto& written : entries) {
            // Only entries with an overridden offset are the empty ones outside the data. Decoding
            // them into a one-byte dummy must not throw even though their offset points nowhere
            // valid.
            if (!written.DataOffset) continue;
            TestHandle empty(Find(written.Name), LowerAscii(written.Name));
            uint8_t none = 0;
            EXPECT_NO_THROW(detail::DecodePackEntryOrThrow(empty.Context(), &none, std::nullopt, std::nullopt));
        }
        ClearPackMasterKey();
    } else if (mode == NameMode::PlainNames) {
        // Listing keys and names are lowercased ("Base\\Stored.TXT" becomes "base\\stored.txt")
        // and keep the writer's order. The root row holds the entries without a directory part.
        EXPECT_EQ(Listed(L"base"), (std::vector<std::wstring>{L"base\\stored.txt", L"base\\stored_zstd.txt",
                                                              L"base\\stored_xz.txt"}));
        EXPECT_EQ(Listed(L""), (std::vector<std::wstring>{L"empty.txt", L"movie"}));
    } else {
        // Hashed packs fill no listing at all.
        EXPECT_TRUE(directories_.empty());
    }
}

// The first six rows cover both name modes with each index compression. The last five cover the
// empty-file and out-of-range-offset sets.
INSTANTIATE_TEST_SUITE_P(Forms, PackRoundTripTest,
                         ::testing::Values(RoundTripCase{NameMode::PlainNames, Compression::Zstd},
                                           RoundTripCase{NameMode::PlainNames, Compression::Xz},
                                           RoundTripCase{NameMode::PlainNames, Compression::None},
                                           RoundTripCase{NameMode::HashedNames, Compression::Zstd},
                                           RoundTripCase{NameMode::HashedNames, Compression::Xz},
                                           RoundTripCase{NameMode::HashedNames, Compression::None},
                                           // Valid packs that once failed the index checks.
                                           RoundTripCase{NameMode::PlainNames, Compression::Xz, EntrySet::EmptyFiles2000},
                                           RoundTripCase{NameMode::PlainNames, Compression::Xz, EntrySet::EmptyFiles50000},
                                           RoundTripCase{NameMode::PlainNames, Compression::Zstd, EntrySet::EmptyFiles50000},
                                           RoundTripCase{NameMode::PlainNames, Compression::Zstd,
                                                         EntrySet::EmptyOutsideTheData},
                                           RoundTripCase{NameMode::HashedNames, Compression::Xz,
                                                         EntrySet::EmptyOutsideTheData}),
                         RoundTripName);

TEST_F(PackIndexTest, ChunkRecordsFollowTheTable) {
    // 10 bytes in chunks of 4 give three chunks of 4, 4 and 2 plain bytes.
    auto entry = PlainEntry(L"c.bin", "0123456789", EntryMethod::Chunked);
    entry.ChunkSize = 4;
    entry.CipherFlags = {1, 2, 7};
    const auto& path = PackPath(L"c.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(entry).Write(path);
    ASSERT_TRUE(Parse(path));

    const PackEntry* found = Find(L"c.bin");
    ASSERT_NE(found, nullptr);
    const ChunkTable& table = *found->chunkTable;
    EXPECT_EQ(table.chunkSize, 4u);
    EXPECT_EQ(table.chunkCount, 3u);
    EXPECT_EQ(table.compressed, 0);
    EXPECT_EQ(table.ChunkKeySalt.size(), 24u);
    EXPECT_EQ(table.ChunkNonceSalt.size(), 24u);
    ASSERT_EQ(table.records.size(), 3u);
    const uint32_t plain[] = {4, 4, 2};
    const uint8_t flags[] = {1, 2, 7};
    // Chunk records must be laid out back to back from the entry's data offset. Each stores its
    // plain length plus 16 bytes, because nothing is compressed: 20 + 20 + 18 = 58 bytes, which
    // must equal the entry's storedLength.
    uint64_t offset = found->dataOffset;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(table.records[k].fileOffset, offset);
        EXPECT_EQ(table.records[k].plainLength, plain[k]);
        EXPECT_EQ(table.records[k].storedLength, plain[k] + 16u);
        EXPECT_EQ(table.records[k].cipherFlag, flags[k]);
        offset += table.records[k].storedLength;
    }
    EXPECT_EQ(offset, found->dataOffset + found->storedLength);
}

TEST_F(PackIndexTest, ModifiedTimeBecomesFileTime) {
    // Zero stays zero instead of becoming the Unix epoch. One second adds 10,000,000 ticks of 100
    // ns to the epoch offset 116444736000000000.
    EXPECT_EQ(UnixTimeToFileTime(0), 0u);
    EXPECT_EQ(UnixTimeToFileTime(1), 116444736010000000ull);
}

TEST_F(PackIndexTest, GroupsListEntriesByTheirMarkedDirectory) {
    PackWriter writer(keys_, NameMode::PlainNames);
    // With automatic groups, each record is listed under its lowercased parent directory.
    // "a\\B\\3" lands in row "a\\b", and row "a" keeps 1 before 4 although 3 came between them.
    for (const wchar_t* name : {L"a\\1", L"b\\2", L"Root.txt", L"a\\B\\3", L"a\\4"}) {
        writer.Add(PlainEntry(name, "x"));
    }
    const auto& path = PackPath(L"g.pswj");
    writer.Write(path);
    ASSERT_TRUE(Parse(path));
    EXPECT_EQ(directories_.size(), 4u);
    EXPECT_EQ(Listed(L""), std::vector<std::wstring>{L"root.txt"});
    EXPECT_EQ(Listed(L"a"), (std::vector<std::wstring>{L"a\\1", L"a\\4"}));
    EXPECT_EQ(Listed(L"a\\b"), std::vector<std::wstring>{L"a\\b\\3"});
    EXPECT_EQ(Listed(L"b"), std::vector<std::wstring>{L"b\\2"});
}

TEST_F(PackIndexTest, GroupChangesOnlyAtAMarkerRecord) {
    PackWriter writer(keys_, NameMode::PlainNames);
    // Without automatic groups, the group changes only at a record flagged GroupMarker. The marker
    // on a\\1 opens group "a", and b\\4 carries no marker, so it stays in that group.
    writer.SetAutomaticGroups(false);
    auto first = PlainEntry(L"a\\1", "1");
    first.GroupMarker = true;
    writer.Add(first).Add(PlainEntry(L"a\\2", "2")).Add(PlainEntry(L"a\\3", "3")).Add(PlainEntry(L"b\\4", "4"));
    const auto& path = PackPath(L"m.pswj");
    writer.Write(path);
    ASSERT_TRUE(Parse(path));
    EXPECT_EQ(Listed(L"a"), (std::vector<std::wstring>{L"a\\1", L"a\\2", L"a\\3", L"b\\4"}));
    // The root row exists even though no record was listed under it.
    EXPECT_TRUE(directories_.contains(L""));
    EXPECT_TRUE(Listed(L"").empty());
}

TEST_F(PackIndexTest, HashedPacksReadMarkersButListNothing) {
    PackWriter writer(keys_, NameMode::HashedNames);
    writer.SetAutomaticGroups(false);
    auto marked = PlainEntry(L"a\\1", "1");
    marked.GroupMarker = true;
    writer.Add(marked).Add(PlainEntry(L"B\\2", "2"));
    const auto& path = PackPath(L"h.pswj");
    writer.Write(path);
    ASSERT_TRUE(Parse(path));
    EXPECT_NE(Find(L"a\\1"), nullptr);
    EXPECT_NE(Find(L"b\\2"), nullptr);
    // Hashed keys are 32 characters wide regardless of the name's length.
    EXPECT_EQ(PackEntryMap.begin()->first.size(), 32u);
    EXPECT_TRUE(directories_.empty());
}

// A pack with no records still succeeds and creates the root row.
TEST_F(PackIndexTest, EmptyIndexLeavesAnEmptyRootRow) {
    const auto& path = PackPath(L"e.pswj");
    PackWriter(keys_, NameMode::PlainNames).Write(path);
    ASSERT_TRUE(Parse(path));
    EXPECT_TRUE(PackEntryMap.empty());
    ASSERT_EQ(directories_.size(), 1u);
    EXPECT_TRUE(Listed(L"").empty());
    EXPECT_FALSE(PackHasModules);
}

// Keys are case-insensitive, so "A\\Shared" in the second pack replaces "a\\shared" from the
// first. Its size of 10 is the length of "the second". The listing names the shared entry once and
// keeps the first pack's order.
TEST_F(PackIndexTest, PackParsedLaterWinsASharedKey) {
    const auto& first = PackPath(L"x_1.pswj");
    const auto& second = PackPath(L"x_2.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"a\\shared", "first")).Add(PlainEntry(L"a\\only1", "1")).Write(first);
    PackWriter(keys_, NameMode::PlainNames)
        .Add(PlainEntry(L"A\\Shared", "the second"))
        .Add(PlainEntry(L"b\\only2", "2"))
        .Write(second);
    ASSERT_TRUE(Parse(first));
    ASSERT_TRUE(Parse(second));

    EXPECT_EQ(PackEntryMap.size(), 3u);
    const PackEntry* shared = Find(L"a\\shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->packPath, &second);
    EXPECT_EQ(shared->size, 10u);
    EXPECT_EQ(Find(L"a\\only1")->packPath, &first);
    EXPECT_EQ(Listed(L"a"), (std::vector<std::wstring>{L"a\\shared", L"a\\only1"}));
    EXPECT_EQ(Listed(L"b"), std::vector<std::wstring>{L"b\\only2"});
}

// The last record with a key wins (size 10), but the name is listed only in the group where it
// first appeared. It does not appear in y, although the second record followed y's marker.
TEST_F(PackIndexTest, SameKeyTwiceInOnePackKeepsTheLastRecordListedInItsFirstGroup) {
    PackWriter writer(keys_, NameMode::PlainNames);
    writer.SetAutomaticGroups(false);
    auto dup = PlainEntry(L"x\\dup", "first");
    dup.GroupMarker = true;
    auto other = PlainEntry(L"y\\f", "f");
    other.GroupMarker = true;
    writer.Add(dup).Add(other).Add(PlainEntry(L"X\\DUP", "the second"));
    const auto& path = PackPath(L"d.pswj");
    writer.Write(path);
    ASSERT_TRUE(Parse(path));
    EXPECT_EQ(PackEntryMap.size(), 2u);
    EXPECT_EQ(Find(L"x\\dup")->size, 10u);
    EXPECT_EQ(Listed(L"x"), std::vector<std::wstring>{L"x\\dup"});
    EXPECT_EQ(Listed(L"y"), std::vector<std::wstring>{L"y\\f"});
}

// The first successful pack fixes the name mode. A later pack of the other mode fails with a box
// and adds nothing.
TEST_F(PackIndexTest, LaterPackOfTheOtherNameModeIsRejected) {
    const auto& hashed = PackPath(L"x_1.pswj");
    const auto& plain = PackPath(L"x_2.pswj");
    PackWriter(keys_, NameMode::HashedNames).Add(PlainEntry(L"a.txt", "a")).Write(hashed);
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"b.txt", "b")).Write(plain);
    ASSERT_TRUE(Parse(hashed));
    EXPECT_FALSE(Parse(plain));
    ExpectAnalyzeBox(plain);
    EXPECT_EQ(PackNameMode, NameMode::HashedNames);
    EXPECT_EQ(PackEntryMap.size(), 1u);
    EXPECT_NE(Find(L"a.txt"), nullptr);
}

TEST_F(PackIndexTest, PlainModeRejectsAHashedPack) {
    const auto& plain = PackPath(L"x_1.pswj");
    const auto& hashed = PackPath(L"x_2.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"a.txt", "a")).Write(plain);
    PackWriter(keys_, NameMode::HashedNames).Add(PlainEntry(L"b.txt", "b")).Write(hashed);
    ASSERT_TRUE(Parse(plain));
    EXPECT_FALSE(Parse(hashed));
    ExpectAnalyzeBox(hashed);
    EXPECT_EQ(PackEntryMap.size(), 1u);
}

TEST_F(PackIndexTest, ModeIsDecidedByAMarkerEvenWhenTheHeaderFails) {
    PackWriter hashedWriter(keys_, NameMode::HashedNames);
    auto image = hashedWriter.Add(PlainEntry(L"a.txt", "a")).Build();
    // Flipping a header bit makes the parse fail, yet the mode is already fixed from the kind
    // marker. The valid plain pack that follows is therefore rejected too, giving two boxes and no
    // entries.
    image.Header[0] ^= 0x01;
    const auto& broken = PackPath(L"x_1.pswj");
    WriteBytes(broken, hashedWriter.Seal(image));
    const auto& plain = PackPath(L"x_2.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"b.txt", "b")).Write(plain);

    EXPECT_FALSE(Parse(broken));
    EXPECT_TRUE(PackModeDecided);
    EXPECT_EQ(PackNameMode, NameMode::HashedNames);
    EXPECT_FALSE(Parse(plain));
    EXPECT_EQ(capture_.Boxes().size(), 2u);
    EXPECT_TRUE(PackEntryMap.empty());
}

TEST_F(PackIndexTest, MarkerOfNeitherKindLeavesTheModeUndecided) {
    PackWriter writer(keys_, NameMode::HashedNames);
    auto image = writer.Add(PlainEntry(L"a.txt", "a")).Build();
    // These two bytes match neither kind, so the failed parse must not fix a mode, and the later
    // plain pack decides it.
    image.Header[PackKindMarkerOffset] = 0x34;
    image.Header[PackKindMarkerOffset + 1] = 0x12;
    const auto& broken = PackPath(L"x_1.pswj");
    WriteBytes(broken, writer.Seal(image));
    const auto& plain = PackPath(L"x_2.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"b.txt", "b")).Write(plain);

    EXPECT_FALSE(Parse(broken));
    ExpectAnalyzeBox(broken);
    EXPECT_FALSE(PackModeDecided);
    EXPECT_TRUE(Parse(plain));
    EXPECT_EQ(PackNameMode, NameMode::PlainNames);
}

TEST(ReadIndexNameTest, TakesWholeUnitsLowersPlainNamesAndStopsAtTheEnd) {
    ResetPackIndexState();
    // The name is read as little-endian 16-bit units, and the ninth byte is a stray byte.
    const std::string bytes("A\0b\0Z\0\xC4\x00Q", 9); // "AbZÄ" then one stray byte
    const std::span<const uint8_t> index(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::wstring name = L"old";
    size_t position = 0;
    // Length 9 yields four whole units, and position still advances over all 9 bytes. The old
    // content is replaced, and only ASCII letters are lowered, so 0xC4 is kept.
    ReadIndexName(name, 9, index, position);
    EXPECT_EQ(name, L"abz\u00C4");
    EXPECT_EQ(position, 9u);

    position = 2;
    // 2 + 8 = 10 exceeds the 9 available bytes, so reading must throw rather than stop early.
    EXPECT_THROW(ReadIndexName(name, 8, index, position), std::out_of_range);

    // In hashed mode names keep their case; 6 bytes give three units.
    PackNameMode = NameMode::HashedNames;
    position = 0;
    ReadIndexName(name, 6, index, position);
    EXPECT_EQ(name, L"AbZ");
    // This test does not use the fixture, so it restores the global mode itself.
    ResetPackIndexState();
}

// Layout of the decoded index of one root entry named "a.txt" or "c.bin":
// count [0, 8), name length [8, 10), name [10, 20), fixed fields from 20.
constexpr size_t DataOffsetField = 20;
// Each fixed field is 8 bytes wide: data offset at 20, stored length at 28, size at 36. All these
// offsets hold only for a five-character root name, whose name takes 10 bytes.
constexpr size_t StoredLengthField = 28;
constexpr size_t SizeField = 36;
constexpr size_t MethodField = 60;
constexpr size_t CompressedField = 61;
// Chunk table of "c.bin": count at 112, size at 116, the first chunk's stored length at 120.
constexpr size_t ChunkCountField = 112;
constexpr size_t ChunkSizeField = 116;
constexpr size_t FirstChunkField = 120;

// Image runs on the built image before sealing, and Bytes runs on the sealed file. Either may be
// empty.
struct Corruption {
    const char* Name;
    bool Chunked; // the pack holds "c.bin" (10 bytes, chunks of 4) instead of "a.txt"
    std::function<void(PackImage&)> Image;       // change before sealing
    std::function<void(std::string&)> Bytes;     // change of the sealed file
};

// Lets gtest print a row by its name instead of dumping the struct's bytes, which include
// std::function members.
void PrintTo(const Corruption& corruption, std::ostream* out) { *out << corruption.Name; }

class PackCorruptionTest : public PackIndexTest, public ::testing::WithParamInterface<Corruption> {};

// Every row must fail with exactly one box and leave nothing behind, not even the root row or the
// modules flag.
TEST_P(PackCorruptionTest, BadPackGetsItsBoxAndRegistersNothing) {
    const Corruption& corruption = GetParam();
    PackWriter writer(keys_, NameMode::PlainNames);
    if (corruption.Chunked) {
        auto entry = PlainEntry(L"c.bin", "0123456789", EntryMethod::Chunked);
        entry.ChunkSize = 4;
        writer.Add(entry);
    } else {
        writer.Add(PlainEntry(L"a.txt", "hello"));
    }
    PackImage image = writer.Build();
    if (corruption.Image) corruption.Image(image);
    std::string pack = writer.Seal(image);
    if (corruption.Bytes) corruption.Bytes(pack);
    const auto& path = PackPath(L"bad.pswj");
    WriteBytes(path, pack);

    EXPECT_FALSE(Parse(path));
    ExpectAnalyzeBox(path);
    EXPECT_TRUE(PackEntryMap.empty());
    EXPECT_TRUE(directories_.empty());
    EXPECT_FALSE(PackHasModules);
}

// Rows marked Chunked build c.bin, because the chunk table fields at 112 and beyond exist only in
// its index.
const Corruption Corruptions[] = {
    {"HeaderByteChanged", false, [](PackImage& i) { i.Header[3] ^= 0x40; }, {}},
    {"FileShorterThanHeader", false, {}, [](std::string& p) { p.resize(300); }},
    {"FileCutAfterHeader", false, {}, [](std::string& p) { p.resize(PackHeaderSize); }},
    {"FileCutAfterLocator", false, {}, [](std::string& p) { p.resize(PackDataOffset + 10); }},
    {"LastByteCut", false, {}, [](std::string& p) { p.pop_back(); }},
    {"IndexLengthBeyondFile", false, {}, [](std::string& p) { StoreMaskedIndexLength(p, p.size() - 500); }},
    {"IndexLengthHuge", false, {}, [](std::string& p) { StoreMaskedIndexLength(p, uint64_t{1} << 40); }},
    {"IndexLengthBelowTagAndSize", false, {}, [](std::string& p) { StoreMaskedIndexLength(p, 19); }},
    {"IndexTagTampered", false, {}, [](std::string& p) { p.back() ^= 0x01; }},
    {"IndexCiphertextTampered", false, {}, [](std::string& p) { p[p.size() - 20] ^= 0x01; }},
    {"NonceTampered", false, {}, [](std::string& p) { p[PackIndexNonceOffset] ^= 0x01; }},
    {"DeclaredSizeLargerThanIndex", false, [](PackImage& i) { i.DeclaredIndexSize = i.Index.size() + 1; }, {}},
    {"DeclaredSizeZero", false, [](PackImage& i) { i.DeclaredIndexSize = 0; }, {}},
    {"DeclaredSizeBelowCount", false, [](PackImage& i) { i.DeclaredIndexSize = 7; }, {}},
    {"DeclaredSizeAtTheLimit", false, [](PackImage& i) { i.DeclaredIndexSize = MaxDecodedIndexSize; }, {}},
    {"DeclaredSizeAboveTheLimit", false, [](PackImage& i) { i.DeclaredIndexSize = MaxDecodedIndexSize + 1; }, {}},
    {"DeclaredSizeImplausible", false, [](PackImage& i) { i.DeclaredIndexSize = 0x7FFFFFFF; }, {}},
    {"DeclaredSizeTwoGiB", false, [](PackImage& i) { i.DeclaredIndexSize = 0x80000000u; }, {}},
    {"CompressedIndexCorrupt", false,
     [](PackImage& i) {
         // Storing these 64 bytes uncompressed lets the writer seal them exactly as given, and the
         // parser must still refuse them.
         i.IndexCompression = Compression::None;
         i.Index = std::string("\x28\xB5\x2F\xFD", 4) + std::string(60, '\x55');
     },
     {}},
    {"EntryCountTooLarge", false, [](PackImage& i) { PutBigEndian(i.Index, 0, 2, 8); }, {}},
    {"EntryCountAllOnes", false, [](PackImage& i) { PutBigEndian(i.Index, 0, ~uint64_t{0}, 8); }, {}},
    {"NameBeyondIndex", false, [](PackImage& i) { PutBigEndian(i.Index, 8, 0x1000, 2); }, {}},
    // Two records fit the bytes, but the first name takes the room the second needs.
    {"NameLeavesTheNextRecordNoRoom", false,
     [](PackImage& i) {
         // The count is raised to 2, and a zeroed minimum-size record is appended so the byte
         // total could hold both records.
         PutBigEndian(i.Index, 0, 2, 8);
         i.Index.append(IndexRecordMinimumSize, '\0');
         // The first name length grows from 10 to 14 bytes, so the first record eats into the
         // bytes the second needs.
         PutBigEndian(i.Index, 8, 14, 2);
     },
     {}},
    {"FixedFieldsCut", false, [](PackImage& i) { i.Index.resize(50); }, {}},
    {"DataBeyondDataRegion", false, [](PackImage& i) { PutBigEndian(i.Index, StoredLengthField, 6, 8); }, {}},
    {"DataLengthHuge", false, [](PackImage& i) { PutBigEndian(i.Index, StoredLengthField, uint64_t{1} << 40, 8); }, {}},
    {"DataOffsetInHeader", false, [](PackImage& i) { PutBigEndian(i.Index, DataOffsetField, 100, 8); }, {}},
    {"DataOffsetWraps", false,
     [](PackImage& i) { PutBigEndian(i.Index, DataOffsetField, 0xFFFFFFFFFFFFFF00ull, 8); }, {}},
    {"StoredEntryLargerThanItsData", false, [](PackImage& i) { PutBigEndian(i.Index, SizeField, 6, 8); }, {}},
    {"StreamEntryShorterThanHeadAndTail", false, [](PackImage& i) { i.Index[MethodField] = 1; }, {}},
    {"CompressedEntryBeyondFourGiB", false,
     [](PackImage& i) {
         // A compressed entry declaring 2^32 bytes, one more than a 32-bit length can hold, must
         // be refused.
         i.Index[CompressedField] = 1;
         PutBigEndian(i.Index, SizeField, uint64_t{1} << 32, 8);
     },
     {}},
    {"ChunkTableBeyondIndex", true, [](PackImage& i) { PutBigEndian(i.Index, ChunkCountField, 0x00FFFFFF, 4); }, {}},
    {"ChunkSizeZero", true, [](PackImage& i) { PutBigEndian(i.Index, ChunkSizeField, 0, 4); }, {}},
    {"TooFewChunksForTheSize", true, [](PackImage& i) { PutBigEndian(i.Index, ChunkSizeField, 1, 4); }, {}},
    {"ChunksBeyondTheEntryData", true, [](PackImage& i) { PutBigEndian(i.Index, FirstChunkField, 1000, 4); }, {}},
    {"ChunkedIndexCut", true, [](PackImage& i) { i.Index.resize(FirstChunkField + 3); }, {}},
};

// gtest needs unique names made of letters, digits and underscores, so each row's Name must follow
// that rule.
INSTANTIATE_TEST_SUITE_P(Table, PackCorruptionTest, ::testing::ValuesIn(Corruptions),
                         [](const auto& info) { return std::string(info.param.Name); });

// A size far beyond what the sealed bytes could hold is decoded into a buffer
// that grows with what the decompressor delivers: a few sealed bytes that
// declare the largest size are refused without taking it. (When an earlier
// test already raised the peak this far, the check says nothing.)
TEST_F(PackIndexTest, IndexDeclaringTheLargestSizeIsRefusedWithoutTakingIt) {
    PackWriter writer(keys_, NameMode::PlainNames);
    PackImage image = writer.Add(PlainEntry(L"a.txt", "a")).Build();
    // The same declared size fails in the corruption table. Here the check is on memory, not on
    // the outcome.
    image.DeclaredIndexSize = MaxDecodedIndexSize;
    const auto& path = PackPath(L"large.pswj");
    WriteBytes(path, writer.Seal(image));

    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    EXPECT_FALSE(Parse(path));
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    // The parse may raise the peak working set by at most 64 MiB over the current working set,
    // unless an earlier peak was already higher. For example, a 30 MiB working set with a 40 MiB
    // peak allows 94 MiB.
    EXPECT_LE(after.PeakWorkingSetSize, std::max<SIZE_T>(before.PeakWorkingSetSize, before.WorkingSetSize + (64u << 20)));
    ExpectAnalyzeBox(path);
}

// Zeros after the last record compress to almost nothing: a real index far
// beyond the plausible ratio takes the growing buffer and still mounts.
TEST_F(PackIndexTest, IndexFarBeyondThePlausibleRatioStillMounts) {
    PackWriter writer(keys_, NameMode::PlainNames);
    PackImage image = writer.Add(PlainEntry(L"a.txt", "hello")).Build();
    // Four MiB of zeros follow the one real record and must be ignored once that record has been
    // read.
    image.Index.append(size_t{4} << 20, '\0');
    const auto& path = PackPath(L"padded.pswj");
    const std::string pack = writer.Seal(image);
    // Under 2 KiB sealed for more than 4 MiB decoded is a ratio above 2000 to 1.
    ASSERT_LT(pack.size(), size_t{2} << 10);
    WriteBytes(path, pack);
    ASSERT_TRUE(Parse(path));
    const PackEntry* entry = Find(L"a.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 5u);
}

TEST_F(PackIndexTest, PackSealedWithAnotherKeyIsRejected) {
    const auto& path = PackPath(L"k.pswj");
    // The pack is sealed with keys other than keys_, so the index cannot be opened.
    PackWriter(PackKeys::Random(), NameMode::PlainNames).Add(PlainEntry(L"a.txt", "a")).Write(path);
    EXPECT_FALSE(Parse(path));
    ExpectAnalyzeBox(path);
}

TEST_F(PackIndexTest, MissingFileAndFolderNamedLikeAPackAreRejected) {
    const auto& missing = PackPath(L"missing.pswj");
    EXPECT_FALSE(Parse(missing));
    ExpectAnalyzeBox(missing);

    const auto& folder = PackPath(L"folder.pswj");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(Parse(folder));
    // Only the count is checked, since ExpectAnalyzeBox requires exactly one box. Neither file
    // gave a header to read, so the mode stays undecided.
    EXPECT_EQ(capture_.Boxes().size(), 2u);
    EXPECT_FALSE(PackModeDecided);
}

TEST_F(PackIndexTest, FailedPackLeavesEarlierEntriesUntouched) {
    const auto& good = PackPath(L"x_1.pswj");
    PackWriter(keys_, NameMode::PlainNames).Add(PlainEntry(L"a\\shared", "good")).Write(good);
    ASSERT_TRUE(Parse(good));

    // Its first record would replace the shared entry; its second is broken.
    PackWriter writer(keys_, NameMode::PlainNames);
    writer.Add(PlainEntry(L"a\\shared", "bad")).Add(PlainEntry(L"a\\z", "z"));
    auto image = writer.Build();
    // Cutting the last index byte breaks the second record after the first has already been read.
    image.Index.resize(image.Index.size() - 1);
    const auto& bad = PackPath(L"x_2.pswj");
    WriteBytes(bad, writer.Seal(image));
    EXPECT_FALSE(Parse(bad));

    // The failed pack must not have replaced the shared entry or listed a\z, so registering has to
    // wait until the whole index has been checked.
    ASSERT_EQ(PackEntryMap.size(), 1u);
    EXPECT_EQ(Find(L"a\\shared")->packPath, &good);
    EXPECT_EQ(Listed(L"a"), std::vector<std::wstring>{L"a\\shared"});
}

} // namespace
} // namespace zempa::test
