#include "pack/decompress_stream.h"
#include "pack/decompressor.h"


#include "pack_test_util.h"

#include <lzma.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>

namespace zempa {
namespace {

constexpr size_t MiB = 1048576;

// Text-like data that compresses but does not repeat: records with noise.
std::string SampleData(size_t size) {
    std::string data;
    for (uint32_t i = 0; data.size() < size; ++i) {
        data += "record " + std::to_string(i) + ": " + test::LcgBytes(i % 37, i) + "\n";
    }
    data.resize(size);
    return data;
}

std::string Zstd(const std::string& data, int level = 3) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const size_t n = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(n)) {
        throw std::runtime_error(ZSTD_getErrorName(n));
    }
    out.resize(n);
    return out;
}

std::string Xz(const std::string& data, uint32_t preset = 1) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    size_t position = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                                out.size()) != LZMA_OK) {
        throw std::runtime_error("xz encoding failed");
    }
    out.resize(position);
    return out;
}

enum class Kind { Zstd, Xz, Plain };

std::string Encode(Kind kind, const std::string& data) {
    switch (kind) {
    case Kind::Zstd:
        return Zstd(data);
    case Kind::Xz:
        return Xz(data);
    default:
        return data;
    }
}

const char* Name(Kind kind) {
    return kind == Kind::Zstd ? "zstd" : kind == Kind::Xz ? "xz" : "plain";
}

// Runs DecompressToBuffer into a destination pre-filled with a marker byte.
std::string Decompress(const std::string& source, uint32_t count, uint32_t start = 0) {
    std::string destination(count, '\xEE');
    DecompressToBuffer(reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                       reinterpret_cast<uint8_t*>(destination.data()), count, start);
    return destination;
}

// Reads the whole decompressed stream, as a full decode does.
std::string DecodeAll(const std::string& source) {
    MemorySpanStreamBuf span(reinterpret_cast<const uint8_t*>(source.data()),
                             reinterpret_cast<const uint8_t*>(source.data() + source.size()));
    SeekableDecompressStream decompressor(&span);
    std::istream stream(&decompressor);
    stream.exceptions(std::ios_base::badbit);
    std::string all;
    char block[65536];
    while (stream.read(block, sizeof(block)) || stream.gcount() > 0) {
        all.append(block, static_cast<size_t>(stream.gcount()));
    }
    return all;
}

std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(DecompressToBuffer, WholeAndWindowsOfEachFormat) {
    const std::string big = SampleData(3 * MiB + 123);
    for (Kind kind : {Kind::Zstd, Kind::Xz, Kind::Plain}) {
        SCOPED_TRACE(Name(kind));
        for (size_t size : {size_t{1}, size_t{1000}, big.size()}) {
            const std::string data = big.substr(0, size);
            EXPECT_EQ(Decompress(Encode(kind, data), static_cast<uint32_t>(size)), data) << size;
        }
        const std::string encoded = Encode(kind, big);
        const struct {
            uint32_t start, count;
        } windows[] = {{1, 100}, {MiB - 10, 20}, {2 * MiB + 5, 100000}, {uint32_t(big.size()) - 7, 7}, {10, 5}};
        for (const auto& w : windows) {
            EXPECT_EQ(Decompress(encoded, w.count, w.start), big.substr(w.start, w.count)) << w.start;
        }
    }
}

TEST(DecompressToBuffer, ConcatenatedStreamsDecodeAsOne) {
    const std::string a = SampleData(70000);
    const std::string b = test::LcgBytes(1500000, 7);
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"zstd+zstd", Zstd(a) + Zstd(b)},
        {"xz+xz", Xz(a) + Xz(b)},
        {"xz+padding+xz", Xz(a) + std::string(4, '\0') + Xz(b) + std::string(8, '\0')},
        {"zstd+empty+zstd", Zstd(a) + Zstd("") + Zstd(b)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decompress(c.source, uint32_t(a.size() + b.size())), a + b) << c.name;
        EXPECT_EQ(DecodeAll(c.source), a + b) << c.name;
    }
    EXPECT_THROW(DecodeAll(Xz(a) + std::string(3, '\0') + Xz(b)), std::runtime_error);
}

TEST(DecompressToBuffer, IndexTrailerAfterStreamIsNeverRead) {
    // A pack index is followed by its 4-byte big-endian size; only that many bytes are taken.
    const std::string index = SampleData(5000);
    const std::string trailer("\x00\x00\x13\x88", 4);
    for (Kind kind : {Kind::Zstd, Kind::Xz}) {
        EXPECT_EQ(Decompress(Encode(kind, index) + trailer, uint32_t(index.size())), index) << Name(kind);
    }
}

TEST(DecompressToBuffer, PlainDataPassesUnchanged) {
    std::string plain = test::LcgBytes(100, 3);
    plain[0] = '\0'; // as an uncompressed index begins
    EXPECT_EQ(Decompress(plain, 5, 10), plain.substr(10, 5));
    EXPECT_EQ(Decompress("", 4), std::string(4, '\xEE'));
    EXPECT_EQ(Decompress("x", 1), "x");
}

TEST(DecompressToBuffer, RefusesZlibGzipAndBzip2) {
    const std::string headers[] = {std::string("\x78\x01", 2), std::string("\x78\x9C", 2),
                                   std::string("\x78\xDA", 2), std::string("\x1F\x8B", 2), "BZh"};
    for (const auto& header : headers) {
        EXPECT_EQ(ErrorText([&] { Decompress(header + "payload that follows", 4); }), "Unrecognized compression type.")
            << test::ToHex(header);
    }
    // Near misses are plain data.
    EXPECT_EQ(Decompress(std::string("\x78\x02zz", 4), 4), std::string("\x78\x02zz", 4));
}

TEST(DecompressToBuffer, ShortDataShortFillsWithoutError) {
    const std::string data = SampleData(3000);
    for (Kind kind : {Kind::Zstd, Kind::Xz, Kind::Plain}) {
        SCOPED_TRACE(Name(kind));
        const std::string encoded = Encode(kind, data);
        EXPECT_EQ(Decompress(encoded, 0), "");
        EXPECT_EQ(Decompress(encoded, 3010), data + std::string(10, '\xEE'));
        EXPECT_EQ(Decompress(encoded, 20, 2990), data.substr(2990) + std::string(10, '\xEE'));
        EXPECT_EQ(Decompress(encoded, 8, 5000), std::string(8, '\xEE')); // start beyond the end
    }
}

TEST(DecompressToBuffer, TruncatedOrCorruptDataIsAnError) {
    const std::string data = SampleData(400000);
    for (Kind kind : {Kind::Zstd, Kind::Xz}) {
        SCOPED_TRACE(Name(kind));
        const std::string encoded = Encode(kind, data);
        for (size_t cut : {encoded.size() / 4, encoded.size() / 2, encoded.size() * 3 / 4}) {
            EXPECT_THROW(Decompress(encoded.substr(0, cut), uint32_t(data.size())), std::runtime_error) << cut;
        }
        // Cut inside the trailer: the content is complete, the full decode is not.
        EXPECT_THROW(DecodeAll(encoded.substr(0, encoded.size() - 1)), std::runtime_error);
        for (size_t at : {encoded.size() / 3, encoded.size() / 2, encoded.size() - 10}) {
            std::string corrupt = encoded;
            corrupt[at] = static_cast<char>(corrupt[at] ^ 0x20);
            EXPECT_THROW(DecodeAll(corrupt), std::runtime_error) << at;
        }
    }
}

// A zstd frame without content size whose window descriptor asks for 2^windowLog bytes.
std::string ZstdFrameWithWindow(int windowLog, const std::string& content) {
    std::string frame("\x28\xB5\x2F\xFD", 4);
    frame += '\x00';                               // no content size, not single-segment, no checksum
    frame += static_cast<char>((windowLog - 10) << 3); // window descriptor, mantissa 0
    const uint32_t blockHeader = 1u | (static_cast<uint32_t>(content.size()) << 3); // last, raw
    frame += static_cast<char>(blockHeader);
    frame += static_cast<char>(blockHeader >> 8);
    frame += static_cast<char>(blockHeader >> 16);
    return frame + content;
}

// Rewrites the LZMA2 dictionary byte of the first xz block header and its CRC32.
std::string XzWithDictionaryByte(std::string xz, uint8_t dictionary) {
    const size_t header = 12; // stream header
    const size_t headerSize = (static_cast<uint8_t>(xz[header]) + 1u) * 4u;
    const uint8_t flags = static_cast<uint8_t>(xz[header + 1]);
    size_t p = header + 2;
    auto skipNumber = [&] {
        while (static_cast<uint8_t>(xz[p++]) & 0x80) {
        }
    };
    if (flags & 0x40) skipNumber(); // compressed size
    if (flags & 0x80) skipNumber(); // uncompressed size
    EXPECT_EQ(static_cast<uint8_t>(xz[p]), 0x21);  // LZMA2
    EXPECT_EQ(static_cast<uint8_t>(xz[p + 1]), 1); // one property byte
    xz[p + 2] = static_cast<char>(dictionary);
    const uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(xz.data() + header), headerSize - 4, 0);
    for (int i = 0; i < 4; ++i) {
        xz[header + headerSize - 4 + i] = static_cast<char>(crc >> (8 * i));
    }
    return xz;
}

TEST(DecompressToBuffer, HostileWindowOrDictionaryIsRefused) {
    const std::string content = "hello";
    EXPECT_EQ(Decompress(ZstdFrameWithWindow(ZstdWindowLogMax, content), 5), content);
    for (int windowLog : {ZstdWindowLogMax + 1, 31}) {
        EXPECT_THROW(Decompress(ZstdFrameWithWindow(windowLog, content), 5), std::runtime_error) << windowLog;
    }

    // Dictionary bytes: 28 = 64 MiB, 29 = 96 MiB (allowed); 30 = 128 MiB, 40 = 4 GiB (over the limit).
    const std::string xz = Xz(content);
    for (uint8_t dictionary : {uint8_t{28}, uint8_t{29}}) {
        EXPECT_EQ(Decompress(XzWithDictionaryByte(xz, dictionary), 5), content) << int(dictionary);
    }
    for (uint8_t dictionary : {uint8_t{30}, uint8_t{40}}) {
        EXPECT_THROW(Decompress(XzWithDictionaryByte(xz, dictionary), 5), std::runtime_error) << int(dictionary);
    }
}

// A span source that counts how often the decompressor rewinds it.
class CountingSource : public MemorySpanStreamBuf {
public:
    using MemorySpanStreamBuf::MemorySpanStreamBuf;
    int Rewinds = 0;

protected:
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        ++Rewinds;
        return MemorySpanStreamBuf::seekpos(position, mode);
    }
};

class SeekTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        data_ = SampleData(3 * MiB + 4321);
        encoded_ = Encode(GetParam(), data_);
        source_ = std::make_unique<CountingSource>(
            reinterpret_cast<const uint8_t*>(encoded_.data()),
            reinterpret_cast<const uint8_t*>(encoded_.data() + encoded_.size()));
        decompressor_ = std::make_unique<SeekableDecompressStream>(source_.get());
        stream_ = std::make_unique<std::istream>(decompressor_.get());
        stream_->exceptions(std::ios_base::badbit);
    }

    std::string Read(size_t n) {
        std::string out(n, '\0');
        stream_->read(out.data(), static_cast<std::streamsize>(n));
        out.resize(static_cast<size_t>(stream_->gcount()));
        return out;
    }
    std::string Slice(size_t at, size_t n) const { return data_.substr(at, n); }

    std::string data_;
    std::string encoded_;
    std::unique_ptr<CountingSource> source_;
    std::unique_ptr<SeekableDecompressStream> decompressor_;
    std::unique_ptr<std::istream> stream_;
};

TEST_P(SeekTest, ForwardBackwardAndRewind) {
    EXPECT_EQ(Read(10), Slice(0, 10));
    EXPECT_EQ(stream_->tellg(), std::streampos(10));

    const size_t far = 2 * MiB + MiB / 2;
    stream_->seekg(far);
    EXPECT_EQ(Read(100), Slice(far, 100));
    EXPECT_EQ(source_->Rewinds, 0);

    // Back inside the buffered output: no new decode.
    stream_->seekg(-1000, std::ios_base::cur);
    EXPECT_EQ(stream_->tellg(), std::streampos(far + 100 - 1000));
    EXPECT_EQ(Read(50), Slice(far - 900, 50));
    EXPECT_EQ(source_->Rewinds, 0);

    // Back before the buffered output: decoded again from the start, same bytes.
    stream_->seekg(MiB / 2);
    EXPECT_EQ(source_->Rewinds, 1);
    EXPECT_EQ(Read(2 * MiB), Slice(MiB / 2, 2 * MiB));

    stream_->seekg(0);
    EXPECT_EQ(Read(33), Slice(0, 33));

    stream_->seekg(std::streamoff(data_.size()));
    EXPECT_TRUE(stream_->good());
    EXPECT_EQ(Read(1), "");
}

TEST_P(SeekTest, SeekFromEndIsRefused) {
    EXPECT_EQ(ErrorText([&] { stream_->seekg(0, std::ios_base::end); }),
              "Cannot seek from the end position on a compressed stream (the size is not known in advance).");
}

TEST_P(SeekTest, SeekBeyondEndFailsInsteadOfWaiting) {
    stream_->seekg(std::streamoff(data_.size() + 10));
    EXPECT_TRUE(stream_->fail());
    EXPECT_FALSE(stream_->bad());
    stream_->clear();
    stream_->seekg(5);
    EXPECT_EQ(Read(5), Slice(5, 5));
    stream_->seekg(-1, std::ios_base::cur);
    EXPECT_EQ(Read(2), Slice(9, 2));
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekTest, ::testing::Values(Kind::Zstd, Kind::Xz, Kind::Plain),
                         [](const auto& info) { return std::string(Name(info.param)); });

// A source without seeking.
class ForwardOnlySource : public std::streambuf {
public:
    explicit ForwardOnlySource(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

TEST(SeekableDecompressStream, RewindNeedsSeekableSource) {
    std::string encoded = Zstd(SampleData(3 * MiB));
    ForwardOnlySource source(encoded);
    SeekableDecompressStream decompressor(&source);
    std::istream stream(&decompressor);
    stream.exceptions(std::ios_base::badbit);
    std::string skip(2 * MiB + 10, '\0');
    stream.read(skip.data(), static_cast<std::streamsize>(skip.size()));
    EXPECT_EQ(ErrorText([&] { stream.seekg(5); }), "could not seek underlying stream.");
}

TEST(MemorySpanStreamBuf, SeeksInsideSpanOnly) {
    const std::string bytes = "0123456789";
    MemorySpanStreamBuf span(reinterpret_cast<const uint8_t*>(bytes.data()),
                             reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size()));
    std::istream stream(&span);
    const struct {
        std::streamoff offset;
        std::ios_base::seekdir direction;
        std::streamoff expected; // -1 = refused, position unchanged
    } cases[] = {
        {4, std::ios_base::beg, 4},  {2, std::ios_base::cur, 6},   {0, std::ios_base::end, 10},
        {-3, std::ios_base::end, 7}, {11, std::ios_base::beg, -1}, {-8, std::ios_base::cur, -1},
        {1, std::ios_base::end, -1}, {0, std::ios_base::beg, 0},
    };
    std::streamoff position = 0;
    for (const auto& c : cases) {
        const auto result = span.pubseekoff(c.offset, c.direction, std::ios_base::in);
        EXPECT_EQ(std::streamoff(result), c.expected) << c.offset << " dir " << int(c.direction);
        if (c.expected >= 0) {
            position = c.expected;
        }
        EXPECT_EQ(std::streamoff(span.pubseekoff(0, std::ios_base::cur, std::ios_base::in)), position);
    }
    span.pubseekpos(3);
    char c = 0;
    stream.get(c);
    EXPECT_EQ(c, '3');
}

// ---- One session over many inputs (the chunks of one read) ----

// Decodes with Exactly into a destination of `plainLength` marker bytes.
std::string Exactly(Decompressor& session, const std::string& source, size_t plainLength) {
    std::string destination(plainLength, '\xEE');
    session.Exactly(reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                    reinterpret_cast<uint8_t*>(destination.data()), plainLength);
    return destination;
}

TEST(Decompressor, ExactlyTakesOnlyDataThatDecodesToThePlainLength) {
    const std::string data = SampleData(70000);
    for (Kind kind : {Kind::Zstd, Kind::Xz, Kind::Plain}) {
        SCOPED_TRACE(Name(kind));
        const std::string encoded = Encode(kind, data);
        Decompressor session;
        EXPECT_EQ(Exactly(session, encoded, data.size()), data);
        EXPECT_EQ(Exactly(session, Encode(kind, ""), 0), "");
        const char* longer = "decompressed data longer than its plain length";
        const char* shorter = "decompressed data shorter than its plain length";
        EXPECT_EQ(ErrorText([&] { Exactly(session, encoded, data.size() - 1); }), longer);
        EXPECT_EQ(ErrorText([&] { Exactly(session, encoded, data.size() + 1); }), shorter);
        if (kind == Kind::Plain) continue;
        // Two streams or frames back to back are one content.
        const std::string half = data.substr(0, 30000);
        const std::string rest = data.substr(30000);
        EXPECT_EQ(Exactly(session, Encode(kind, half) + Encode(kind, rest), data.size()), data);
        if (kind == Kind::Xz) {
            EXPECT_EQ(Exactly(session, encoded + std::string(4, '\0'), data.size()), data); // stream padding
        }
        // Ends inside the trailer: the content is all there, the stream is not.
        EXPECT_THROW(Exactly(session, encoded.substr(0, encoded.size() - 1), data.size()), std::runtime_error);
        EXPECT_THROW(Exactly(session, encoded.substr(0, encoded.size() / 2), data.size()), std::runtime_error);
        // Anything after the last stream is not a stream.
        EXPECT_THROW(Exactly(session, encoded + "\x01\x02\x03\x04", data.size()), std::runtime_error);
    }
}

TEST(Decompressor, ASessionDecodesCorrectlyAfterAFailedInput) {
    const std::string first = SampleData(50000);
    const std::string second = SampleData(90000).substr(1000);
    Decompressor session;
    for (int round = 0; round < 2; ++round) {
        for (Kind kind : {Kind::Zstd, Kind::Xz}) {
            SCOPED_TRACE(Name(kind));
            std::string corrupt = Encode(kind, first);
            corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x40);
            EXPECT_THROW(Exactly(session, corrupt, first.size()), std::runtime_error);
            EXPECT_EQ(Exactly(session, Encode(kind, second), second.size()), second);
            // A window that stops early leaves the decoder mid-stream; the next input starts afresh.
            std::string window(100, '\0');
            const std::string encoded = Encode(kind, first);
            EXPECT_EQ(session.Window(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(),
                                     reinterpret_cast<uint8_t*>(window.data()), 100, 20000),
                      100u);
            EXPECT_EQ(window, first.substr(20000, 100));
            EXPECT_EQ(Exactly(session, Encode(kind, second), second.size()), second);
        }
    }
}

} // namespace
} // namespace zempa
