// Reading pack entries through every cache mode: exact plain bytes for whole
// reads and ranges, the state of the shared cache, the number of whole
// decodes, and the locks between handles and threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "entry_forms.h"
#include "mounted_pack.h"
#include "pack/entry_reader.h"
#include "pack/word_lock.h"
#include "reference_decoder.h"
#include "test_support.h"

namespace zempa::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t ContentSize = 5000;
const uint8_t CacheModes[] = {0, 1, 2, 200};

struct Range {
    uint64_t Offset;
    uint64_t Length;
};

// Ranges that start mid-chunk and span chunks (chunk sizes 777 to 1024),
// start at keystream positions that are not multiples of 64, and touch the end.
std::vector<Range> RangesOf(uint64_t size) {
    return {{0, size},         {0, 1},      {1, 63},          {63, 130},        {64, 64},
            {999, 2},          {1000, 1000}, {1500, 2600},    {777, 778},       {size - 1, 1},
            {size - 17, 17},   {size - 1000, 1000}, {size, 0}, {4321, 1}};
}

std::wstring EntryName(const EntryForm& form, uint8_t cacheMode) {
    return Widen(fmt::format("Forms\\{}_M{}.BIN", form.Name, cacheMode));
}

// Reads into a buffer with guard bytes on both sides, so a write outside the
// range shows.
std::string ReadGuarded(TestHandle& handle, uint64_t offset, uint64_t length) {
    constexpr size_t Guard = 32;
    std::string buffer(static_cast<size_t>(length) + 2 * Guard, '\xCC');
    ReadPackEntry(handle.Context(), reinterpret_cast<uint8_t*>(buffer.data()) + Guard, offset, length);
    EXPECT_EQ(buffer.substr(0, Guard), std::string(Guard, '\xCC'));
    EXPECT_EQ(buffer.substr(buffer.size() - Guard), std::string(Guard, '\xCC'));
    return buffer.substr(Guard, static_cast<size_t>(length));
}

std::string CacheBytes(const PackEntry& entry) {
    return std::string(entry.cache->begin(), entry.cache->end());
}

std::string Masked(std::string bytes) {
    for (auto& b : bytes) b = static_cast<char>(b ^ CacheMaskByte);
    return bytes;
}

class EntryReaderTest : public ::testing::TestWithParam<NameMode> {
protected:
    TempDir dir_{L"zread"};
    MountedPacks packs_{GetParam()};
};

TEST_P(EntryReaderTest, EveryFormAndCacheModeGivesThePlainBytes) {
    PackWriter writer(PackKeys::Random(), GetParam());
    uint32_t seed = 1;
    for (const auto& form : EveryEntryForm()) {
        for (uint8_t mode : CacheModes) {
            writer.Add(FormEntry(form, EntryName(form, mode), EntryContent(ContentSize, seed++), mode));
        }
    }
    const std::string pack = packs_.Mount(writer, dir_ / L"forms.pswj");

    seed = 1;
    for (const auto& form : EveryEntryForm()) {
        for (uint8_t mode : CacheModes) {
            SCOPED_TRACE(fmt::format("{} cache mode {}", form.Name, mode));
            const std::string content = EntryContent(ContentSize, seed++);
            const std::wstring name = EntryName(form, mode);
            auto first = packs_.Open(name);
            auto second = packs_.Open(name);
            PackEntry& entry = first->Entry();
            ASSERT_EQ(entry.size, content.size());
            // Independent of the reader under test: straight from the stored layout.
            ASSERT_TRUE(ReferenceDecode(entry, pack, PackMasterKey, GetParam() == NameMode::HashedNames,
                                        LowerAscii(name)) == content);

            const uint64_t decodesBefore = WholeEntryDecodes();
            uint64_t wholeReads = 0;
            for (const auto [offset, length] : RangesOf(entry.size)) {
                SCOPED_TRACE(fmt::format("range {} + {}", offset, length));
                EXPECT_TRUE(ReadGuarded(*first, offset, length) ==
                            content.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
                wholeReads += length == entry.size;
            }
            EXPECT_TRUE(ReadGuarded(*second, 0, entry.size) == content);
            ++wholeReads;
            EXPECT_TRUE(ReadGuarded(*second, 2000, 10) == content.substr(2000, 10));
            EXPECT_EQ(entry.verified.load(), 1);

            switch (mode) {
            case CacheModeRange:
                EXPECT_EQ(entry.cache, nullptr);
                EXPECT_EQ(WholeEntryDecodes() - decodesBefore, wholeReads);
                break;
            case CacheModeMasked:
                ASSERT_NE(entry.cache, nullptr);
                EXPECT_TRUE(CacheBytes(entry) == Masked(content));
                EXPECT_EQ(WholeEntryDecodes() - decodesBefore, 1u);
                break;
            default:
                ASSERT_NE(entry.cache, nullptr);
                EXPECT_TRUE(CacheBytes(entry) == content);
                EXPECT_EQ(WholeEntryDecodes() - decodesBefore, 1u);
                // The shared cache serves a handle that has never opened its pack stream.
                auto third = packs_.Open(name);
                EXPECT_TRUE(ReadGuarded(*third, 10, 20) == content.substr(10, 20));
                EXPECT_FALSE(third->StreamOpened());
                break;
            }
        }
    }
}

TEST_P(EntryReaderTest, HashedNamesKeysDependOnThePathOfTheHandle) {
    PackWriter writer(PackKeys::Random(), GetParam());
    const std::string content = EntryContent(3000, 77);
    writer.Add(FormEntry(EveryEntryForm()[3], L"script\\a.ybn", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[10], L"script\\b.ybn", content, CacheModeRange));
    packs_.Mount(writer, dir_ / L"keys.pswj");

    // Handles whose per-file key bytes come from another path.
    TestHandle stream(packs_.Find(L"script\\a.ybn"), L"script\\other.ybn");
    TestHandle chunked(packs_.Find(L"script\\b.ybn"), L"script\\other.ybn");
    std::string plain(content.size(), '\0');
    auto* out = reinterpret_cast<uint8_t*>(plain.data());
    if (GetParam() == NameMode::HashedNames) {
        detail::DecodePackEntryOrThrow(stream.Context(), out, 100, 50);
        EXPECT_NE(plain.substr(0, 50), content.substr(100, 50));
        EXPECT_THROW(detail::DecodePackEntryOrThrow(chunked.Context(), out, 0, 10), Botan::Invalid_Authentication_Tag);
    } else {
        // Plain-names packs use the entry key alone.
        detail::DecodePackEntryOrThrow(stream.Context(), out, std::nullopt, std::nullopt);
        EXPECT_TRUE(plain == content);
        detail::DecodePackEntryOrThrow(chunked.Context(), out, std::nullopt, std::nullopt);
        EXPECT_TRUE(plain == content);
    }
}

TEST_P(EntryReaderTest, ModeZeroCacheIsDecodedAgainAfterItsRelease) {
    PackWriter writer(PackKeys::Random(), GetParam());
    const std::string content = EntryContent(4096, 5);
    writer.Add(FormEntry(EveryEntryForm()[6], L"a.bin", content, CacheModePlainUntilLastClose));
    writer.Add(FormEntry(EveryEntryForm()[6], L"b.bin", content, CacheModeMasked));
    packs_.Mount(writer, dir_ / L"release.pswj");

    auto zero = packs_.Open(L"a.bin");
    const uint64_t before = WholeEntryDecodes();
    EXPECT_TRUE(ReadGuarded(*zero, 100, 10) == content.substr(100, 10));
    ReleaseEntryCache(zero->Entry());
    EXPECT_EQ(zero->Entry().cache, nullptr);
    EXPECT_TRUE(ReadGuarded(*zero, 4000, 96) == content.substr(4000));
    EXPECT_EQ(WholeEntryDecodes() - before, 2u);
    // Once verified, a later whole decode does not check the checksum again.
    zero->Entry().checksum ^= 1;
    ReleaseEntryCache(zero->Entry());
    EXPECT_TRUE(ReadGuarded(*zero, 0, 4096) == content);
}

// Compressed chunks from one byte to 1 MiB, both compressions: every chunk
// a read touches is decoded by one decoder reused across them, whole reads
// and ranges that start and end mid-chunk give the plain bytes.
TEST(EntryReaderChunkSizes, CompressedChunksOfEverySizeReadWholeAndInRanges) {
    struct Size {
        uint32_t Chunk;
        size_t Content;
    };
    const Size sizes[] = {{1, 90}, {7, 700}, {4096, 40000}, {65536, 300000}, {1u << 20, (5u << 20) / 2}};
    TempDir dir(L"zchunks");
    MountedPacks packs(NameMode::PlainNames);
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    uint32_t seed = 40;
    for (Compression compression : {Compression::Zstd, Compression::Xz}) {
        for (const auto& size : sizes) {
            WriterEntry entry = FormEntry({"chunked", EntryMethod::Chunked, compression, size.Chunk, {1, 2, 3}},
                                          Widen(fmt::format("c{}_{}.bin", static_cast<int>(compression), size.Chunk)),
                                          EntryContent(size.Content, seed++), CacheModeRange);
            writer.Add(std::move(entry));
        }
    }
    packs.Mount(writer, dir / L"chunks.pswj");

    seed = 40;
    for (Compression compression : {Compression::Zstd, Compression::Xz}) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(fmt::format("compression {} chunk {}", static_cast<int>(compression), size.Chunk));
            const std::string content = EntryContent(size.Content, seed++);
            auto handle = packs.Open(Widen(fmt::format("c{}_{}.bin", static_cast<int>(compression), size.Chunk)));
            const uint64_t chunk = size.Chunk;
            const uint64_t n = content.size();
            const Range ranges[] = {{0, n},
                                    {0, 1},
                                    {n - 1, 1},
                                    {chunk / 2, std::min<uint64_t>(2 * chunk + 3, n - chunk / 2)},
                                    {n - 3 * chunk / 2 - 1, 3 * chunk / 2 + 1},
                                    {n / 3, n / 3}};
            for (const auto [offset, length] : ranges) {
                SCOPED_TRACE(fmt::format("range {} + {}", offset, length));
                EXPECT_TRUE(ReadGuarded(*handle, offset, length) ==
                            content.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NameModes, EntryReaderTest,
                         ::testing::Values(NameMode::PlainNames, NameMode::HashedNames),
                         [](const auto& info) { return NameModeName(info.param); });

class EntryReaderLockTest : public ::testing::Test {
protected:
    TempDir dir_{L"zlock"};
    MountedPacks packs_{NameMode::HashedNames};
};

// Sixteen threads, each with its own handles, read the same entries at once;
// a mode-2 entry is also read through one handle shared by all of them.
TEST_F(EntryReaderLockTest, SixteenThreadsReadExactBytesWithOneWholeDecodePerCachedEntry) {
    constexpr int Threads = 16;
    struct Item {
        std::wstring Name;
        std::string Content;
    };
    std::vector<Item> items;
    PackWriter writer(PackKeys::Random(), NameMode::HashedNames);
    uint32_t seed = 100;
    for (const size_t formIndex : {0u, 3u, 4u, 6u, 8u, 10u, 11u}) {
        const auto& form = EveryEntryForm()[formIndex];
        for (uint8_t mode : CacheModes) {
            Item item{EntryName(form, mode), EntryContent(ContentSize + seed, seed)};
            ++seed;
            writer.Add(FormEntry(form, item.Name, item.Content, mode));
            items.push_back(std::move(item));
        }
    }
    packs_.Mount(writer, dir_ / L"threads.pswj");
    size_t cachedEntries = 0;
    for (const auto& item : items) cachedEntries += packs_.Find(item.Name)->cacheMode != CacheModeRange;
    const Item& sharedItem = items[1 * 4 + 2]; // the uncompressed stream in mode 2
    auto shared = packs_.Open(sharedItem.Name);
    ASSERT_EQ(shared->Entry().cacheMode, CacheModeRange);

    std::latch start(Threads);
    std::atomic<uint64_t> rangeModeWholeReads{0};
    std::atomic<int> mismatches{0};
    const uint64_t before = WholeEntryDecodes();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<TestHandle>> handles;
            for (const auto& item : items) handles.push_back(packs_.Open(item.Name));
            std::mt19937 random(static_cast<uint32_t>(t));
            start.arrive_and_wait();
            for (int round = 0; round < 6; ++round) {
                for (size_t i = 0; i < items.size(); ++i) {
                    const std::string& content = items[i].Content;
                    const bool whole = round == 0 || random() % 4 == 0;
                    const uint64_t offset = whole ? 0 : random() % content.size();
                    const uint64_t length = whole ? content.size() : 1 + random() % (content.size() - offset);
                    std::string out(static_cast<size_t>(length), '\0');
                    ReadPackEntry(handles[i]->Context(), reinterpret_cast<uint8_t*>(out.data()), offset, length);
                    mismatches += out != content.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
                    if (whole && handles[i]->Entry().cacheMode == CacheModeRange) ++rangeModeWholeReads;
                }
                const std::string& content = sharedItem.Content;
                const uint64_t offset = random() % content.size();
                const uint64_t length = 1 + random() % (content.size() - offset);
                std::string out(static_cast<size_t>(length), '\0');
                ReadPackEntry(shared->Context(), reinterpret_cast<uint8_t*>(out.data()), offset, length);
                mismatches += out != content.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(WholeEntryDecodes() - before, cachedEntries + rangeModeWholeReads.load());
    EXPECT_EQ(shared->WaitWord().load(), 0u);
    for (const auto& item : items) {
        const PackEntry& entry = *packs_.Find(item.Name);
        EXPECT_EQ(entry.cacheLockWord.load(), 0u);
        EXPECT_EQ(entry.cache != nullptr, entry.cacheMode != CacheModeRange);
    }
}

// The WaitWord of a handle serialises range decodes on that handle only; the
// cacheLockWord of an entry holds back every cached read of it.
TEST_F(EntryReaderLockTest, ReadsWaitForTheLockOfTheirHandleOrEntry) {
    PackWriter writer(PackKeys::Random(), NameMode::HashedNames);
    const std::string content = EntryContent(2048, 9);
    writer.Add(FormEntry(EveryEntryForm()[3], L"range.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[3], L"cached.bin", content, CacheModeMasked));
    packs_.Mount(writer, dir_ / L"wait.pswj");

    auto readAsync = [](TestHandle& handle) {
        return std::async(std::launch::async, [&handle] {
            std::string out(100, '\0');
            ReadPackEntry(handle.Context(), reinterpret_cast<uint8_t*>(out.data()), 5, 100);
            return out;
        });
    };

    auto held = packs_.Open(L"range.bin");
    auto other = packs_.Open(L"range.bin");
    AcquireWordLock(held->WaitWord());
    auto blocked = readAsync(*held);
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    // Another handle of the same entry decodes on its own stream meanwhile.
    EXPECT_TRUE(ReadGuarded(*other, 5, 100) == content.substr(5, 100));
    ReleaseWordLock(held->WaitWord());
    EXPECT_TRUE(blocked.get() == content.substr(5, 100));

    auto cached = packs_.Open(L"cached.bin");
    AcquireWordLock(cached->Entry().cacheLockWord);
    auto waiting = readAsync(*cached);
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(cached->Entry().cache, nullptr);
    ReleaseWordLock(cached->Entry().cacheLockWord);
    EXPECT_TRUE(waiting.get() == content.substr(5, 100));
}

} // namespace
} // namespace zempa::test
