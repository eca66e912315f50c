// Compressed content against the raw speed of its parts, measured in one run
// so that the ratios do not depend on the machine:
//
// - Chunked entries compressed with zstd and with xz, chunks of 4 KiB, 64 KiB
//   and 1 MiB, read uncached through ReadPackEntry whole and in 4 KiB ranges
//   at random offsets, against Botan opening each chunk the read touches plus
//   a plain libzstd / liblzma decode of it into a reused buffer. Target: a
//   ratio of at least 0.7 from 64 KiB chunks up; the 4 KiB rows are reported.
// - The compressed single-body forms read whole, against Botan opening the
//   body plus the plain decoder; reported.
// - DecompressToBuffer against a plain libzstd and a plain liblzma loop on the
//   same frames, 1 MiB and 16 MiB. Target: at least 0.9.
// - Mounting one pack of 10,000, 30,000 and 100,000 entries against reading,
//   opening and decompressing its index bytes alone. Target: below 1.5 at
//   each size, and the time per entry flat within 1.3 from 10,000 to 100,000.

#include "decompress_bench.h"

#include <windows.h>

#include <botan/stream_cipher.h>
#include <botan/system_rng.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_pack.h"
#include "bench_timing.h"
#include "core/raw_file.h"
#include "hook/api_hook.h"
#include "pack/decompressor.h"
#include "pack/entry_reader.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"

namespace zempa::bench {

namespace {

using zempa::test::Compression;
using zempa::test::CompressBytes;
using zempa::test::PackKeys;
using zempa::test::PackWriter;
using zempa::test::WriterEntry;

constexpr int Runs = 5;
constexpr size_t ChunkedEntrySize = 4u << 20;
constexpr size_t RangeLength = 4096;

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

const char* CompressionName(Compression compression) {
    return compression == Compression::Xz ? "xz" : "zstd";
}

// Script-like text: numbered lines with random tails, which zstd and xz
// shrink to about a third.
std::string ScriptText(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 128);
    for (uint32_t line = 0; text.size() < size; ++line) {
        text += fmt::format("{:06} 「台詞 {}」 ", line, random() % 5000);
        for (int i = 0; i < 24; ++i) text += static_cast<char>('a' + random() % 26);
        text += '\n';
    }
    text.resize(size);
    return text;
}

// One-shot plain decoders whose state is kept between calls.
class PlainDecoder {
public:
    explicit PlainDecoder(Compression compression) : compression_(compression) {
        if (compression_ == Compression::Zstd) zstd_ = ZSTD_createDCtx();
    }
    ~PlainDecoder() {
        ZSTD_freeDCtx(zstd_);
        lzma_end(&xz_);
    }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;

    void Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
        if (compression_ == Compression::Zstd) {
            if (ZSTD_decompressDCtx(zstd_, out, outSize, in, inSize) != outSize) {
                throw std::runtime_error("plain zstd decode failed");
            }
            return;
        }
        if (lzma_stream_decoder(&xz_, UINT64_MAX, 0) != LZMA_OK) throw std::runtime_error("lzma init failed");
        xz_.next_in = in;
        xz_.avail_in = inSize;
        xz_.next_out = out;
        xz_.avail_out = outSize;
        if (lzma_code(&xz_, LZMA_FINISH) != LZMA_STREAM_END || xz_.avail_out != 0) {
            throw std::runtime_error("plain xz decode failed");
        }
    }

private:
    Compression compression_;
    ZSTD_DCtx* zstd_ = nullptr;
    lzma_stream xz_ = LZMA_STREAM_INIT;
};

// The chunks of an entry sealed in memory, opened and decoded the plain way.
class RawChunks {
public:
    RawChunks(const std::string& content, uint32_t chunkSize, Compression compression)
        : chunkSize_(chunkSize), decoder_(compression), plain_(chunkSize) {
        std::vector<uint8_t> key(32);
        Botan::system_rng().randomize(key);
        Botan::system_rng().randomize(nonce_.data(), nonce_.size());
        auto sealer = CreateAeadCipher(AeadXChaCha20Poly1305, Botan::Cipher_Dir::Encryption);
        sealer->set_key(key);
        for (size_t at = 0; at < content.size(); at += chunkSize) {
            const std::string piece = content.substr(at, chunkSize);
            plainLengths_.push_back(piece.size());
            const std::string compressed = CompressBytes(piece, compression);
            Botan::secure_vector<uint8_t> sealed(compressed.begin(), compressed.end());
            sealer->start(nonce_);
            sealer->finish(sealed);
            sealed_.push_back(std::move(sealed));
        }
        opener_ = CreateAeadCipher(AeadXChaCha20Poly1305);
        opener_->set_key(key);
    }

    // Opens and decodes chunk k into the reused buffer.
    const uint8_t* Chunk(size_t k) {
        work_.assign(sealed_[k].begin(), sealed_[k].end());
        opener_->start(nonce_);
        opener_->finish(work_);
        decoder_.Decode(work_.data(), work_.size(), plain_.data(), plainLengths_[k]);
        return plain_.data();
    }

    void Whole() {
        for (size_t k = 0; k < sealed_.size(); ++k) Chunk(k);
    }

    void Range(uint8_t* destination, size_t offset, size_t length) {
        for (size_t k = offset / chunkSize_; k <= (offset + length - 1) / chunkSize_; ++k) {
            const size_t chunkStart = k * chunkSize_;
            const size_t from = std::max(offset, chunkStart);
            const size_t to = std::min(chunkStart + plainLengths_[k], offset + length);
            std::memcpy(destination + (from - offset), Chunk(k) + (from - chunkStart), to - from);
        }
    }

private:
    size_t chunkSize_;
    PlainDecoder decoder_;
    Botan::secure_vector<uint8_t> nonce_ = Botan::secure_vector<uint8_t>(AeadNonceSize);
    std::vector<Botan::secure_vector<uint8_t>> sealed_;
    std::vector<size_t> plainLengths_;
    std::unique_ptr<Botan::AEAD_Mode> opener_;
    Botan::secure_vector<uint8_t> work_;
    std::vector<uint8_t> plain_;
};

// A single sealed body opened and decoded the plain way.
class RawBody {
public:
    RawBody(const std::string& content, uint8_t method, Compression compression)
        : method_(method), decoder_(compression), plain_(content.size()) {
        key_.resize(32);
        Botan::system_rng().randomize(key_.data(), key_.size());
        Botan::system_rng().randomize(nonce_.data(), nonce_.size());
        const std::string compressed = CompressBytes(content, compression);
        sealed_.assign(compressed.begin(), compressed.end());
        if (method_ == EntryMethod::XChaCha20Stream) {
            stream_ = Botan::StreamCipher::create_or_throw("ChaCha(20)");
            stream_->set_key(key_);
            stream_->set_iv(nonce_.data(), nonce_.size());
            stream_->cipher1(sealed_.data(), sealed_.size());
            return;
        }
        const int type = method_ == EntryMethod::AesGcm ? AeadAes256Gcm : AeadCamellia256Gcm;
        auto sealer = CreateAeadCipher(type, Botan::Cipher_Dir::Encryption);
        sealer->set_key(key_);
        sealer->start(nonce_);
        sealer->finish(sealed_);
        opener_ = CreateAeadCipher(type);
        opener_->set_key(key_);
    }

    void operator()() {
        work_.assign(sealed_.begin(), sealed_.end());
        if (stream_) {
            stream_->set_iv(nonce_.data(), nonce_.size());
            stream_->cipher1(work_.data(), work_.size());
        } else {
            opener_->start(nonce_);
            opener_->finish(work_);
        }
        decoder_.Decode(work_.data(), work_.size(), plain_.data(), plain_.size());
    }

private:
    uint8_t method_;
    PlainDecoder decoder_;
    Botan::secure_vector<uint8_t> key_;
    Botan::secure_vector<uint8_t> nonce_ = Botan::secure_vector<uint8_t>(AeadNonceSize);
    Botan::secure_vector<uint8_t> sealed_;
    Botan::secure_vector<uint8_t> work_;
    std::unique_ptr<Botan::StreamCipher> stream_;
    std::unique_ptr<Botan::AEAD_Mode> opener_;
    std::vector<uint8_t> plain_;
};

struct Handle {
    explicit Handle(PackEntry* entry) : Context{entry, {}, &Stream, &WaitWord} {}
    std::unique_ptr<RawFileInputStream> Stream;
    WordLockWord WaitWord{0};
    EntryReadContext Context;
};

PackEntry* FindEntry(const std::wstring& name) {
    const auto found = PackEntryMap.find(name);
    if (found == PackEntryMap.end()) throw std::runtime_error("benchmark entry missing");
    return found->second;
}

void PrintHeader(const char* first, const char* ours, const char* raw, const char* target) {
    std::printf("%-40s %12s %12s %8s  %s\n", first, ours, raw, "ratio", target);
}

} // namespace

bool RunCompressedEntryRows(const std::filesystem::path& folder) {
    constexpr double Target = 0.7;
    const uint32_t chunkSizes[] = {4u << 10, 64u << 10, 1u << 20};
    const Compression compressions[] = {Compression::Zstd, Compression::Xz};
    const std::string content = ScriptText(ChunkedEntrySize, 31);

    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    for (Compression compression : compressions) {
        for (uint32_t chunkSize : chunkSizes) {
            WriterEntry entry;
            entry.Name = fmt::format(L"chunked_{}_{}.bin", static_cast<int>(compression), chunkSize);
            entry.Content = content;
            entry.Method = EntryMethod::Chunked;
            entry.Compress = compression;
            entry.CacheMode = CacheModeRange;
            entry.ChunkSize = chunkSize;
            writer.Add(std::move(entry));
        }
        for (uint8_t method : {EntryMethod::XChaCha20Stream, EntryMethod::AesGcm, EntryMethod::CamelliaGcm}) {
            WriterEntry entry;
            entry.Name = fmt::format(L"body_{}_{}.bin", static_cast<int>(compression), method);
            entry.Content = content;
            entry.Method = method;
            entry.Compress = compression;
            entry.CacheMode = CacheModeRange;
            writer.Add(std::move(entry));
        }
    }
    const BenchPackMount pack(writer, folder / L"compressed.pswj", folder);
    if (!pack.Mounted()) throw std::runtime_error("the benchmark pack did not mount");

    const double mb = static_cast<double>(content.size()) / 1e6;
    std::string out(content.size(), '\0');
    auto* destination = reinterpret_cast<uint8_t*>(out.data());
    bool allMet = true;

    std::printf("\ncompressed Chunked entries (XChaCha20-Poly1305 chunks, script text, %zu MiB), uncached through "
                "ReadPackEntry, against Botan opening each chunk plus a plain decode of it\n",
                content.size() >> 20);
    PrintHeader("compression, chunk, read", "read MB/s", "raw MB/s", "target 0.7 (64 KiB and up)");
    for (Compression compression : compressions) {
        for (uint32_t chunkSize : chunkSizes) {
            Handle handle(FindEntry(fmt::format(L"chunked_{}_{}.bin", static_cast<int>(compression), chunkSize)));
            ReadPackEntry(handle.Context, destination, 0, content.size());
            if (out != content) throw std::runtime_error("chunked entry: wrong bytes");
            RawChunks raw(content, chunkSize, compression);
            const bool counted = chunkSize >= (64u << 10);
            auto row = [&](const std::string& name, double ours, double rawTime, double megabytes) {
                const double ratio = rawTime / ours;
                const bool met = ratio >= Target;
                if (counted) allMet = allMet && met;
                std::printf("%-40s %12.1f %12.1f %8.2f  %s\n", name.c_str(), megabytes / ours, megabytes / rawTime,
                            ratio, counted ? Verdict(met) : (met ? "met (reported)" : "MISSED (reported)"));
            };

            const auto [readTime, rawTime] = AlternatingBest(
                Runs, [&] { ReadPackEntry(handle.Context, destination, 0, content.size()); }, [&] { raw.Whole(); });
            row(fmt::format("{}, {} KiB, whole", CompressionName(compression), chunkSize >> 10), readTime, rawTime,
                mb);

            // Random 4 KiB ranges; as many as keep a run near the same length for every chunk size.
            const size_t reads = std::clamp<size_t>((8u << 20) / chunkSize, 16, 256);
            std::mt19937 random(chunkSize);
            std::vector<size_t> offsets(reads);
            for (auto& offset : offsets) offset = random() % (content.size() - RangeLength);
            std::string rangeOut(RangeLength, '\0');
            auto* rangeDestination = reinterpret_cast<uint8_t*>(rangeOut.data());
            for (size_t offset : offsets) {
                ReadPackEntry(handle.Context, rangeDestination, offset, RangeLength);
                if (rangeOut != content.substr(offset, RangeLength)) throw std::runtime_error("range: wrong bytes");
            }
            const auto [rangeTime, rawRangeTime] = AlternatingBest(
                Runs, [&] {
                    for (size_t offset : offsets) ReadPackEntry(handle.Context, rangeDestination, offset, RangeLength);
                },
                [&] {
                    for (size_t offset : offsets) raw.Range(rangeDestination, offset, RangeLength);
                });
            row(fmt::format("{}, {} KiB, 4 KiB ranges", CompressionName(compression), chunkSize >> 10), rangeTime,
                rawRangeTime, static_cast<double>(reads * RangeLength) / 1e6);
        }
    }

    std::printf("\ncompressed single-body entries (script text, %zu MiB), whole uncached reads through "
                "ReadPackEntry, against Botan opening the body plus a plain decode of it\n",
                content.size() >> 20);
    PrintHeader("form", "read MB/s", "raw MB/s", "reported (0.7 shown)");
    for (Compression compression : compressions) {
        for (uint8_t method : {EntryMethod::XChaCha20Stream, EntryMethod::AesGcm, EntryMethod::CamelliaGcm}) {
            Handle handle(FindEntry(fmt::format(L"body_{}_{}.bin", static_cast<int>(compression), method)));
            ReadPackEntry(handle.Context, destination, 0, content.size());
            if (out != content) throw std::runtime_error("single-body entry: wrong bytes");
            RawBody raw(content, method, compression);
            const auto [readTime, rawTime] =
                AlternatingBest(Runs, [&] { ReadPackEntry(handle.Context, destination, 0, content.size()); }, raw);
            const double ratio = rawTime / readTime;
            const char* form = method == EntryMethod::XChaCha20Stream ? "XChaCha20Stream"
                               : method == EntryMethod::AesGcm        ? "AesGcm"
                                                                      : "CamelliaGcm";
            const std::string name = fmt::format("{} ({})", form, CompressionName(compression));
            std::printf("%-40s %12.1f %12.1f %8.2f  %s\n", name.c_str(), mb / readTime, mb / rawTime, ratio,
                        ratio >= Target ? "met (reported)" : "MISSED (reported)");
        }
    }
    return allMet;
}

bool RunDecompressRows() {
    constexpr double Target = 0.9;
    std::printf("\nDecompressToBuffer against a plain decoding loop on the same frames (script text)\n");
    PrintHeader("format, size", "ours MB/s", "plain MB/s", "target 0.9");
    bool allMet = true;
    for (Compression compression : {Compression::Zstd, Compression::Xz}) {
        for (size_t size : {size_t{1} << 20, size_t{16} << 20}) {
            const std::string content = ScriptText(size, 17);
            const std::string frame = CompressBytes(content, compression);
            const auto* in = reinterpret_cast<const uint8_t*>(frame.data());
            std::string out(size, '\0');
            auto* destination = reinterpret_cast<uint8_t*>(out.data());
            DecompressToBuffer(in, frame.size(), destination, static_cast<uint32_t>(size), 0);
            if (out != content) throw std::runtime_error("DecompressToBuffer: wrong bytes");

            auto plainLoop = [&] {
                if (compression == Compression::Zstd) {
                    ZSTD_DCtx* context = ZSTD_createDCtx();
                    ZSTD_inBuffer input{in, frame.size(), 0};
                    ZSTD_outBuffer output{destination, size, 0};
                    while (input.pos < input.size) {
                        const size_t result = ZSTD_decompressStream(context, &output, &input);
                        if (ZSTD_isError(result) || result == 0) break;
                    }
                    ZSTD_freeDCtx(context);
                    return;
                }
                lzma_stream stream = LZMA_STREAM_INIT;
                if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) {
                    throw std::runtime_error("lzma init failed");
                }
                stream.next_in = in;
                stream.avail_in = frame.size();
                stream.next_out = destination;
                stream.avail_out = size;
                while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {
                }
                lzma_end(&stream);
            };
            const auto [oursTime, plainTime] = AlternatingBest(
                Runs, [&] { DecompressToBuffer(in, frame.size(), destination, static_cast<uint32_t>(size), 0); },
                plainLoop);
            const double ratio = plainTime / oursTime;
            allMet = allMet && ratio >= Target;
            const double mb = static_cast<double>(size) / 1e6;
            const std::string name = fmt::format("{}, {} MiB", CompressionName(compression), size >> 20);
            std::printf("%-40s %12.1f %12.1f %8.2f  %s\n", name.c_str(), mb / oursTime, mb / plainTime, ratio,
                        Verdict(ratio >= Target));
        }
    }
    return allMet;
}

namespace {

// Reads the sealed index at the end of the pack, opens it with the pack key
// and decompresses it with plain libzstd: the index work of a mount alone.
// Its output goes to a buffer of its own, as a mount's does: a buffer kept
// from the run before would spare it the fresh memory every mount touches.
void DecodeIndexAlone(const std::wstring& path, std::span<const uint8_t> packKey) {
    const HANDLE file = api::CreateFileW.Call()(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    const auto fileSize = static_cast<uint64_t>(size.QuadPart);
    uint8_t locator[32];
    ReadRawAt(file, PackMaskedIndexLengthOffset, locator, sizeof(locator));
    uint64_t masked = 0;
    std::memcpy(&masked, locator, 8);
    const uint64_t indexLength = UnmaskIndexLength(masked, fileSize);
    Botan::secure_vector<uint8_t> sealed(static_cast<size_t>(indexLength));
    ReadRawAt(file, fileSize - indexLength, sealed.data(), sealed.size());
    api::CloseHandle.Call()(file);
    OpenSealed(AeadXChaCha20Poly1305, packKey, std::span<const uint8_t>(locator + 8, AeadNonceSize), sealed);
    const uint8_t* tail = sealed.data() + sealed.size() - 4;
    const uint32_t decodedSize =
        (uint32_t{tail[0]} << 24) | (uint32_t{tail[1]} << 16) | (uint32_t{tail[2]} << 8) | tail[3];
    const std::unique_ptr<uint8_t[]> decoded(new uint8_t[decodedSize]);
    if (ZSTD_decompress(decoded.get(), decodedSize, sealed.data(), sealed.size() - 4) != decodedSize) {
        throw std::runtime_error("plain index decode failed");
    }
}

} // namespace

bool RunMountRows(const std::filesystem::path& folder) {
    constexpr double Target = 1.5;
    constexpr double FlatTarget = 1.3;
    std::printf("\nmounting one pack (ParsePackIndex) against reading, opening and decompressing its index alone\n");
    PrintHeader("entries", "mount ms", "index ms", "target below 1.5");
    bool allMet = true;
    std::vector<std::pair<size_t, double>> perEntry;
    for (size_t count : {size_t{10000}, size_t{30000}, size_t{100000}}) {
        PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
        for (size_t i = 0; i < count; ++i) {
            WriterEntry entry;
            entry.Name = fmt::format(L"script\\part{:03}\\line{:06}.ybn", i / 500, i);
            entry.Content = fmt::format("{}", i);
            writer.Add(std::move(entry));
        }
        const std::wstring path = (folder / fmt::format(L"mount{}.pswj", count)).wstring();
        writer.Write(path);
        double mountTime = 1e30;
        double indexTime = 1e30;
        double ownDecodeTime = 1e30; // the mount's own index decode, for the breakdown
        for (int run = 0; run < Runs; ++run) {
            PackDirectoryMap directories;
            mountTime = std::min(mountTime, SecondsOf([&] {
                if (!ParsePackIndex(path, writer.Keys().PackKey, directories)) {
                    throw std::runtime_error("the mount pack did not mount");
                }
            }));
            if (PackEntryMap.size() != count) throw std::runtime_error("the mount pack lost entries");
            ResetPackIndexState();
            indexTime = std::min(indexTime, SecondsOf([&] { DecodeIndexAlone(path, writer.Keys().PackKey); }));
            ownDecodeTime = std::min(ownDecodeTime, SecondsOf([&] { DecodePackIndex(path, writer.Keys().PackKey); }));
        }
        const double ratio = mountTime / indexTime;
        allMet = allMet && ratio < Target;
        perEntry.emplace_back(count, mountTime / static_cast<double>(count));
        std::printf("%-40zu %12.2f %12.2f %8.2f  %s (of the mount, its own index decode: %.2f ms)\n", count,
                    1000 * mountTime, 1000 * indexTime, ratio, Verdict(ratio < Target), 1000 * ownDecodeTime);
    }
    const double flat = perEntry.back().second / perEntry.front().second;
    allMet = allMet && flat <= FlatTarget;
    std::printf("%-40s %12.3f %12.3f %8.2f  %s\n", "time per entry, 100,000 against 10,000 (us)",
                1e6 * perEntry.back().second, 1e6 * perEntry.front().second, flat, Verdict(flat <= FlatTarget));
    std::printf("  (target: at most 1.3)\n");
    return allMet;
}

} // namespace zempa::bench
