// Faults in entries and packs: tampered sealed bytes, wrong checksums,
// impossible lengths and vanished packs are decode errors with their own
// texts, and through the public entry points they end the process with the
// "V-ERROR" box.

#include <gtest/gtest.h>

#include <botan/exceptn.h>

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>

#include "child_scenario.h"
#include "entry_forms.h"
#include "mounted_pack.h"
#include "pack/crc64.h"
#include "pack/entry_reader.h"
#include "test_support.h"

namespace zempa::test {
namespace {

std::string DecodeError(TestHandle& handle, uint64_t offset, uint64_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    try {
        detail::DecodePackEntryOrThrow(handle.Context(), reinterpret_cast<uint8_t*>(out.data()), offset, length);
    } catch (...) {
        return Narrow(detail::DecodeFailureText(std::current_exception()));
    }
    return "no error";
}

void FlipByte(const std::filesystem::path& file, std::string pack, uint64_t offset) {
    pack[static_cast<size_t>(offset)] ^= 0x20;
    WriteBytes(file, pack);
}

class EntryDecoderTest : public ::testing::Test {
protected:
    TempDir dir_{L"zdec"};
    MountedPacks packs_{NameMode::PlainNames};
};

TEST_F(EntryDecoderTest, FailureTextsNameTheirCause) {
    auto text = [](std::exception_ptr failure) { return Narrow(detail::DecodeFailureText(failure)); };
    EXPECT_EQ(text(std::make_exception_ptr(Botan::Invalid_Authentication_Tag("tag"))), "Pswj file ra broken");
    EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("copf"))), "Pswj file r broken: copf");
    EXPECT_EQ(text(std::make_exception_ptr(std::bad_alloc())), "Pswj file r broken: bad allocation");
    EXPECT_EQ(text(std::make_exception_ptr(42)), "Pswj file unknown broken");
}

TEST_F(EntryDecoderTest, TamperedSealedFormsFailTheirTagAndATamperedStreamItsChecksum) {
    const std::string content = EntryContent(3000, 3);
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    auto chunked = [&](const wchar_t* name, uint8_t flag) {
        auto entry = FormEntry(EveryEntryForm()[10], name, content, CacheModeRange);
        entry.CipherFlags = {flag};
        return entry;
    };
    writer.Add(FormEntry(EveryEntryForm()[6], L"aes.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[8], L"camellia.bin", content, CacheModeRange));
    writer.Add(chunked(L"xchacha_chunks.bin", 1));
    writer.Add(chunked(L"aes_chunks.bin", 2));
    writer.Add(chunked(L"camellia_chunks.bin", 3));
    writer.Add(FormEntry(EveryEntryForm()[3], L"stream.bin", content, CacheModeRange));
    const auto file = dir_ / L"tamper.pswj";
    std::string pack = packs_.Mount(writer, file);

    // One byte in the body of each sealed entry, and in the second chunk of
    // each chunked one.
    for (const wchar_t* name : {L"aes.bin", L"camellia.bin"}) {
        pack[static_cast<size_t>(packs_.Find(name)->dataOffset + 30)] ^= 1;
    }
    for (const wchar_t* name : {L"xchacha_chunks.bin", L"aes_chunks.bin", L"camellia_chunks.bin"}) {
        pack[static_cast<size_t>(packs_.Find(name)->chunkTable->records[1].fileOffset + 7)] ^= 1;
    }
    const PackEntry& stream = *packs_.Find(L"stream.bin");
    pack[static_cast<size_t>(stream.dataOffset + 24 + 1500)] ^= 1;
    WriteBytes(file, pack);

    for (const wchar_t* name : {L"aes.bin", L"camellia.bin"}) {
        auto handle = packs_.Open(name);
        EXPECT_EQ(DecodeError(*handle, 0, 10), "Pswj file ra broken") << Narrow(name);
    }
    for (const wchar_t* name : {L"xchacha_chunks.bin", L"aes_chunks.bin", L"camellia_chunks.bin"}) {
        auto handle = packs_.Open(name);
        EXPECT_EQ(DecodeError(*handle, 0, 1000), "no error") << Narrow(name); // chunk 0 is intact
        EXPECT_EQ(DecodeError(*handle, 999, 2), "Pswj file ra broken") << Narrow(name);
    }
    // Ranges of a stream entry are not checked; only the whole decode is.
    auto handle = packs_.Open(L"stream.bin");
    EXPECT_EQ(DecodeError(*handle, 1400, 200), "no error");
    EXPECT_EQ(DecodeError(*handle, 0, 3000), fmt::format("Pswj file r broken: cswiiw: 0x{:X}", stream.checksum));
    EXPECT_EQ(stream.verified.load(), 0);
}

TEST_F(EntryDecoderTest, RangesAreNotCheckedAndAWholeDecodeIsCheckedOnce) {
    const std::string content = EntryContent(1200, 4);
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    auto wrong = FormEntry(EveryEntryForm()[0], L"wrong.bin", content, CacheModeRange);
    wrong.Checksum = 0x0123456789ABCDEFull;
    writer.Add(wrong);
    writer.Add(FormEntry(EveryEntryForm()[0], L"empty.bin", "", CacheModeRange));
    auto emptyWrong = FormEntry(EveryEntryForm()[10], L"empty_wrong.bin", "", CacheModeRange);
    emptyWrong.Checksum = 5;
    writer.Add(emptyWrong);
    packs_.Mount(writer, dir_ / L"sum.pswj");

    auto handle = packs_.Open(L"wrong.bin");
    EXPECT_EQ(DecodeError(*handle, 0, 1199), "no error");
    EXPECT_EQ(DecodeError(*handle, 0, 1200), "Pswj file r broken: cswiiw: 0x123456789ABCDEF");
    // An empty entry meets the test against the CRC of no bytes.
    auto empty = packs_.Open(L"empty.bin");
    EXPECT_EQ(DecodeError(*empty, 0, 0), "no error");
    EXPECT_EQ(empty->Entry().verified.load(), 1);
    auto emptyChunked = packs_.Open(L"empty_wrong.bin");
    EXPECT_EQ(DecodeError(*emptyChunked, 0, 0), "Pswj file r broken: cswiiw: 0x5");
}

// Stored values the index would refuse, and packs that changed after
// mounting: each is a decode error with its own text, never a crash, a wrap
// or bytes that were not read.
TEST_F(EntryDecoderTest, ImpossibleEntriesAndShortPacksAreDecodeErrors) {
    const std::string content = EntryContent(10, 6);
    const std::string longer = EntryContent(6000, 7);
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    auto chunked = FormEntry(EveryEntryForm()[10], L"chunked.bin", content, CacheModeRange);
    chunked.ChunkSize = 4; // chunks of 4, 4 and 2 bytes
    writer.Add(chunked);
    writer.Add(FormEntry(EveryEntryForm()[3], L"stream.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[6], L"aes.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[1], L"zstd.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[0], L"stored.bin", content, CacheModeRange));
    writer.Add(FormEntry(EveryEntryForm()[0], L"last.bin", longer, CacheModeRange));
    const auto file = dir_ / L"bad.pswj";
    const std::string pack = packs_.Mount(writer, file);

    struct Case {
        const char* Name;
        const wchar_t* Entry;
        std::function<void(PackEntry&)> Change;
        uint64_t Offset;
        uint64_t Length;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {"stored length below head and tail", L"stream.bin", [](PackEntry& e) { e.storedLength = 47; }, 0, 10,
         "Pswj file r broken: stored length below head and tail"},
        {"chunk index outside the table", L"chunked.bin", [](PackEntry& e) { e.chunkTable->records.pop_back(); }, 6,
         4, "Pswj file r broken: chunk index outside the table"},
        {"decrypted chunk shorter than its plain length", L"chunked.bin",
         [](PackEntry& e) {
             e.size = 12;
             e.chunkTable->records[2].plainLength = 4;
         },
         8, 4, "Pswj file r broken: chunk shorter than its plain length"},
        {"chunk size 0", L"chunked.bin", [](PackEntry& e) { e.chunkTable->chunkSize = 0; }, 0, 10,
         "Pswj file r broken: entry without a usable chunk table"},
        {"size beyond 32 bits", L"chunked.bin", [](PackEntry& e) { e.size = 0x100000000ull; }, 0, 10,
         "Pswj file r broken: entry too large"},
        {"stream size beyond 32 bits", L"stream.bin", [](PackEntry& e) { e.size = 0x100000001ull; }, 0x100000000ull,
         1, "Pswj file r broken: entry too large"},
        {"range past the entry", L"stored.bin", [](PackEntry&) {}, 5, 6, "Pswj file r broken: range outside the entry"},
        {"size past the stored data", L"stored.bin", [](PackEntry& e) { e.size = 11; }, 5, 6,
         "Pswj file r broken: range outside the stored data"},
        {"compressed content shorter than the size", L"zstd.bin", [](PackEntry& e) { e.size = 20; }, 8, 12,
         "Pswj file r broken: decompressed content shorter than the entry"},
        {"stored data wraps", L"stored.bin", [](PackEntry& e) { e.dataOffset = ~uint64_t{0} - 4; }, 0, 1,
         "Pswj file r broken: stored data outside the pack"},
        {"AesGcm without compression", L"aes.bin", [](PackEntry& e) { e.compressed = 0; }, 0, 10,
         fmt::format("Pswj file r broken: _cmnmincw: 0x{:X}", packs_.Find(L"aes.bin")->checksum)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PackEntry& entry = *packs_.Find(c.Entry);
        const auto chunkTable = entry.chunkTable ? std::make_unique<ChunkTable>(*entry.chunkTable) : nullptr;
        const auto saved = std::make_tuple(entry.size, entry.storedLength, entry.dataOffset, entry.compressed);
        c.Change(entry);
        auto handle = packs_.Open(c.Entry);
        EXPECT_EQ(DecodeError(*handle, c.Offset, c.Length), c.Expected);
        std::tie(entry.size, entry.storedLength, entry.dataOffset, entry.compressed) = saved;
        if (chunkTable) *entry.chunkTable = *chunkTable;
    }

    // The pack loses its tail after mounting: the last entry's bytes are gone.
    {
        auto last = packs_.Open(L"last.bin");
        EXPECT_EQ(DecodeError(*last, 0, 100), "no error");
    }
    WriteBytes(file, pack.substr(0, static_cast<size_t>(packs_.Find(L"last.bin")->dataOffset + 2000)));
    {
        auto truncated = packs_.Open(L"last.bin");
        EXPECT_EQ(DecodeError(*truncated, 1000, 10), "no error");
        EXPECT_EQ(DecodeError(*truncated, 1990, 20), "Pswj file r broken: short read from the pack");
        EXPECT_EQ(DecodeError(*truncated, 3000, 10), "Pswj file r broken: short read from the pack");
        auto chunks = packs_.Open(L"chunked.bin");
        EXPECT_EQ(DecodeError(*chunks, 0, 10), "no error");
    }

    // The pack is gone: the first decode of a handle cannot open it.
    std::filesystem::remove(file);
    auto gone = packs_.Open(L"stored.bin");
    EXPECT_EQ(DecodeError(*gone, 0, 1), "Pswj file r broken: copf");
    EXPECT_TRUE(gone->StreamOpened());
}

// A compressed chunk must decode to exactly its plain length, whichever part
// of it a range takes. The entries are stored uncompressed with compressed
// bytes as content; the table then says they are compressed, with the plain
// length each case needs.
TEST_F(EntryDecoderTest, CompressedChunksDecodeToExactlyTheirPlainLength) {
    const std::string plain = EntryContent(3000, 21);
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    struct Case {
        const char* Name;
        Compression Compress;
        bool Truncate;
        int64_t LengthChange;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {"zstd exact", Compression::Zstd, false, 0, "no error"},
        {"xz exact", Compression::Xz, false, 0, "no error"},
        {"zstd longer", Compression::Zstd, false, -1,
         "Pswj file r broken: decompressed data longer than its plain length"},
        {"xz longer", Compression::Xz, false, -1,
         "Pswj file r broken: decompressed data longer than its plain length"},
        {"zstd shorter", Compression::Zstd, false, 1,
         "Pswj file r broken: decompressed data shorter than its plain length"},
        {"xz shorter", Compression::Xz, false, 1,
         "Pswj file r broken: decompressed data shorter than its plain length"},
        {"zstd ends early", Compression::Zstd, true, 0, "Pswj file r broken: zstd: compressed data is truncated"},
        {"xz ends early", Compression::Xz, true, 0, "Pswj file r broken: xz: compressed data is truncated"},
    };
    for (const auto& c : cases) {
        std::string compressed = CompressBytes(plain, c.Compress);
        if (c.Truncate) compressed.resize(compressed.size() - 6);
        auto entry = FormEntry(EveryEntryForm()[10], Widen(c.Name), compressed, CacheModeRange);
        entry.ChunkSize = 1u << 20; // one chunk
        writer.Add(entry);
    }
    packs_.Mount(writer, dir_ / L"lengths.pswj");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PackEntry& entry = *packs_.Find(Widen(c.Name));
        entry.chunkTable->compressed = 1;
        entry.size = static_cast<uint64_t>(static_cast<int64_t>(plain.size()) + c.LengthChange);
        entry.chunkTable->records[0].plainLength = static_cast<uint32_t>(entry.size);
        entry.checksum = c.LengthChange == 0 ? ComputeCrc64(plain.data(), plain.size()) : 0;
        auto handle = packs_.Open(Widen(c.Name));
        EXPECT_EQ(DecodeError(*handle, 100, 20), c.Expected);
        EXPECT_EQ(DecodeError(*handle, 0, entry.size), c.Expected);
    }
}

// ---- The fatal end, in child processes ----

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length < 1024 ? std::wstring(value, length) : std::wstring();
}

struct FatalCase {
    const char* Name;
    size_t Form;
    uint8_t CacheMode;
    std::vector<uint8_t> CipherFlags;
    enum { TamperBody, TamperSecondChunk, RemovePack } Fault;
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.Name; }

const std::vector<FatalCase>& FatalCases() {
    static const std::vector<FatalCase> cases = {
        {"AesGcm", 6, CacheModePlainUntilLastClose, {}, FatalCase::TamperBody},
        {"CamelliaGcm", 8, CacheModeMasked, {}, FatalCase::TamperBody},
        {"ChunkXChaCha20Poly1305", 10, CacheModeRange, {1}, FatalCase::TamperSecondChunk},
        {"ChunkAesGcm", 10, CacheModeMasked, {2}, FatalCase::TamperSecondChunk},
        {"ChunkCamelliaGcm", 10, 200, {3}, FatalCase::TamperSecondChunk},
        {"StreamChecksum", 3, CacheModeRange, {}, FatalCase::TamperBody},
        {"MissingPack", 0, CacheModePlainUntilLastClose, {}, FatalCase::RemovePack},
    };
    return cases;
}

const std::string FatalContent = EntryContent(2500, 11);

// Mounts a pack with the case's entry in the folder the parent named, spoils
// it and reads the whole entry; returns only if the read does.
ZEMPA_CHILD_SCENARIO(FatalEntryDecode) {
    const std::string name = Narrow(Environment(L"ZEMPA_TEST_FATAL_CASE"));
    const std::filesystem::path file = std::filesystem::path(Environment(L"ZEMPA_TEST_FATAL_DIR")) / L"fatal.pswj";
    for (const auto& c : FatalCases()) {
        if (name != c.Name) continue;
        MountedPacks packs(NameMode::PlainNames);
        auto entry = FormEntry(EveryEntryForm()[c.Form], L"data\\entry.bin", FatalContent, c.CacheMode);
        entry.CipherFlags = c.CipherFlags;
        std::string pack = packs.Mount(PackWriter(PackKeys::Random(), NameMode::PlainNames).Add(entry), file);
        const PackEntry& mounted = *packs.Find(L"data\\entry.bin");
        if (c.Fault == FatalCase::TamperBody) {
            FlipByte(file, pack, mounted.dataOffset + 40);
        } else if (c.Fault == FatalCase::TamperSecondChunk) {
            FlipByte(file, pack, mounted.chunkTable->records[1].fileOffset + 3);
        } else {
            std::filesystem::remove(file);
        }
        auto handle = packs.Open(L"data\\entry.bin");
        std::string out(FatalContent.size(), '\0');
        ReadPackEntry(handle->Context(), reinterpret_cast<uint8_t*>(out.data()), 0, out.size());
        return 0;
    }
    return 3;
}

class FatalDecodeTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalDecodeTest, ShowsTheBoxWaitsAndExitsWithCodeOne) {
    const FatalCase& c = GetParam();
    TempDir dir(L"zfatal");
    ChildOptions options;
    options.Environment[L"ZEMPA_TEST_FATAL_CASE"] = Widen(c.Name);
    options.Environment[L"ZEMPA_TEST_FATAL_DIR"] = dir.Path().wstring();
    options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = (dir / L"boxes.log").wstring();

    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = RunChildScenario("FatalEntryDecode", options);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 1u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900)); // the box stays up before the exit
    std::string expected = "Pswj file ra broken";
    if (c.Fault == FatalCase::RemovePack) {
        expected = "Pswj file r broken: copf";
    } else if (c.Form == 3) {
        expected = fmt::format("Pswj file r broken: cswiiw: 0x{:X}", ComputeCrc64(FatalContent.data(), FatalContent.size()));
    }
    const auto boxes = ReadMessageBoxLog(dir / L"boxes.log");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Narrow(boxes[0].Text), expected);
    EXPECT_EQ(boxes[0].Caption, L"V-ERROR");
    EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

INSTANTIATE_TEST_SUITE_P(Faults, FatalDecodeTest, ::testing::ValuesIn(FatalCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zempa::test
