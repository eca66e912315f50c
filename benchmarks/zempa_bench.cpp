// Throughput of the pack read path against the raw speed of its ciphers,
// measured in one run so that the ratios do not depend on the machine.
//
//   zempa_bench.exe [megabytes per entry, default 16]
//
// Each row reads one sealed entry in cache mode 2 (decoded on every read)
// whole through ReadPackEntry, and compares it with Botan opening the same
// amount of data with the same cipher in memory (a copy of the sealed bytes
// into the work buffer included, as every real open needs one). Target: a
// ratio of at least 0.7 for the chunked forms, the form meant for uncached
// reading. The single-body forms must be compressed, so their reads also
// decompress the whole body; for them the time of that decompression alone
// is shown beside the ratio, and the target does not apply. The exit code is
// 0 when every chunked row meets the target.
//
//   zempa_bench.exe files | all
//
// times the file hooks in the stand-in game (file_hooks_bench.cpp), alone or
// after the decode rows; the exit code is then 0 when every target is met.

#include <windows.h>

#include <botan/system_rng.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/raw_file.h"
#include "pack/crc64.h"
#include "pack/decompress_stream.h"
#include "pack/entry_reader.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"

#ifdef ZEMPA_BENCH_GAME
#include "file_hooks_bench.h"
#endif

namespace {

using namespace zempa;
using zempa::test::Compression;
using zempa::test::PackKeys;
using zempa::test::PackWriter;
using zempa::test::WriterEntry;

constexpr int Repetitions = 7;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency;
}

template <typename Work>
double TimeOf(Work&& work) {
    LARGE_INTEGER from;
    LARGE_INTEGER to;
    QueryPerformanceCounter(&from);
    work();
    QueryPerformanceCounter(&to);
    return Seconds(from, to);
}

// Best of several runs of `work`, in seconds.
template <typename Work>
double BestTime(Work&& work) {
    double best = 1e30;
    for (int i = 0; i < Repetitions; ++i) {
        best = std::min(best, TimeOf(work));
    }
    return best;
}

// Best times of two pieces of work whose runs alternate, so that a busy
// machine slows both alike.
template <typename WorkA, typename WorkB>
std::pair<double, double> BestTimes(WorkA&& a, WorkB&& b) {
    std::pair<double, double> best{1e30, 1e30};
    for (int i = 0; i < Repetitions; ++i) {
        best.first = std::min(best.first, TimeOf(a));
        best.second = std::min(best.second, TimeOf(b));
    }
    return best;
}

struct Row {
    const char* Name;
    uint8_t Method;
    Compression Compress;
    uint8_t CipherFlag; // chunked rows
    int AeadType;
    uint32_t ChunkSize; // chunked rows: plain bytes per chunk; 0 = one sealed body
};

// Botan opening `total` plain bytes sealed in units of `unit` plain bytes, in memory.
class RawOpen {
public:
    RawOpen(int aeadType, size_t total, size_t unit) : sealed_(unit), units_(total / unit) {
        std::vector<uint8_t> key(32);
        Botan::system_rng().randomize(key);
        Botan::system_rng().randomize(nonce_.data(), nonce_.size());
        Botan::system_rng().randomize(sealed_.data(), sealed_.size());
        auto sealer = CreateAeadCipher(aeadType, Botan::Cipher_Dir::Encryption);
        sealer->set_key(key);
        sealer->start(nonce_);
        sealer->finish(sealed_);
        opener_ = CreateAeadCipher(aeadType);
        opener_->set_key(key);
        work_.reserve(sealed_.size());
    }

    void operator()() {
        for (size_t u = 0; u < units_; ++u) {
            work_.assign(sealed_.begin(), sealed_.end());
            opener_->start(nonce_);
            opener_->finish(work_);
        }
    }

private:
    Botan::secure_vector<uint8_t> nonce_ = Botan::secure_vector<uint8_t>(AeadNonceSize);
    Botan::secure_vector<uint8_t> sealed_;
    size_t units_;
    std::unique_ptr<Botan::AEAD_Mode> opener_;
    Botan::secure_vector<uint8_t> work_;
};

// In-memory decompression of the whole compressed content.
double DecompressTime(const std::string& content, Compression compression) {
    const std::string compressed = zempa::test::CompressBytes(content, compression);
    std::string out(content.size(), '\0');
    return BestTime([&] {
        DecompressToBuffer(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size(),
                           reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size()), 0);
    });
}

std::filesystem::path MakeWorkFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    auto folder = std::filesystem::path(temp) / fmt::format(L"zempa_bench_{}", GetCurrentProcessId());
    std::filesystem::create_directories(folder);
    return folder;
}

int Run(size_t megabytes) {
    const size_t size = megabytes << 20;
    const std::vector<Row> rows = {
        {"Chunked XChaCha20-Poly1305", EntryMethod::Chunked, Compression::None, 1, AeadXChaCha20Poly1305, 64u << 10},
        {"Chunked AES-256/GCM", EntryMethod::Chunked, Compression::None, 2, AeadAes256Gcm, 64u << 10},
        {"Chunked Camellia-256/GCM", EntryMethod::Chunked, Compression::None, 3, AeadCamellia256Gcm, 64u << 10},
        {"AesGcm (zstd, incompressible)", EntryMethod::AesGcm, Compression::Zstd, 0, AeadAes256Gcm, 0},
        {"CamelliaGcm (zstd, incompressible)", EntryMethod::CamelliaGcm, Compression::Zstd, 0, AeadCamellia256Gcm, 0},
    };

    std::string content(size, '\0');
    Botan::system_rng().randomize(reinterpret_cast<uint8_t*>(content.data()), content.size());
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    for (size_t i = 0; i < rows.size(); ++i) {
        WriterEntry entry;
        entry.Name = fmt::format(L"entry{}.bin", i);
        entry.Content = content;
        entry.Method = rows[i].Method;
        entry.Compress = rows[i].Compress;
        entry.CacheMode = CacheModeRange;
        entry.ChunkSize = rows[i].ChunkSize;
        entry.CipherFlags = {rows[i].CipherFlag};
        writer.Add(std::move(entry));
    }
    const auto folder = MakeWorkFolder();
    const std::wstring packPath = (folder / L"bench.pswj").wstring();
    writer.Write(packPath);
    PackDirectoryMap directories;
    if (!ParsePackIndex(packPath, writer.Keys().PackKey, directories)) {
        std::fprintf(stderr, "the benchmark pack did not mount\n");
        return 2;
    }
    PackMasterKey.assign(writer.Keys().PackMasterKey.begin(), writer.Keys().PackMasterKey.end());

    std::printf("entry size %zu MiB, best of %d runs, uncached whole reads through ReadPackEntry\n", megabytes,
                Repetitions);
    std::printf("%-36s %12s %12s %8s  %s\n", "form", "read MB/s", "Botan MB/s", "ratio", "target 0.7");
    std::string out(size, '\0');
    bool allMet = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        PackEntry* entry = PackEntryMap.find(fmt::format(L"entry{}.bin", i))->second.get();
        std::unique_ptr<RawFileInputStream> stream;
        WordLockWord waitWord{0};
        const EntryReadContext context{entry, {}, &stream, &waitWord};
        auto* destination = reinterpret_cast<uint8_t*>(out.data());
        // The first whole read also checks the CRC-64; later ones do not.
        ReadPackEntry(context, destination, 0, size);
        if (std::memcmp(out.data(), content.data(), size) != 0) {
            std::fprintf(stderr, "%s: wrong bytes\n", rows[i].Name);
            return 2;
        }
        RawOpen raw(rows[i].AeadType, size, rows[i].ChunkSize != 0 ? rows[i].ChunkSize : size);
        const auto [readTime, rawTime] = BestTimes([&] { ReadPackEntry(context, destination, 0, size); }, raw);
        const double mb = static_cast<double>(size) / 1e6;
        const double ratio = rawTime / readTime;
        std::string verdict;
        if (rows[i].Method == EntryMethod::Chunked) {
            allMet = allMet && ratio >= 0.7;
            verdict = ratio >= 0.7 ? "met" : "MISSED";
        } else {
            verdict = fmt::format("n/a: decompression alone {:.1f} MB/s", mb / DecompressTime(content, rows[i].Compress));
        }
        std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", rows[i].Name, mb / readTime, mb / rawTime, ratio,
                    verdict.c_str());
    }

    ResetPackIndexState();
    ClearPackMasterKey();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // [megabytes] | decode [megabytes] | files | all [megabytes]
    int next = 1;
    std::string section = "decode";
    if (argc > next && !std::isdigit(static_cast<unsigned char>(argv[next][0]))) section = argv[next++];
    size_t megabytes = 16;
    if (argc > next) {
        megabytes = std::max<size_t>(1, std::strtoul(argv[next], nullptr, 10));
    }
    try {
        int result = 0;
        if (section == "decode" || section == "all") result = std::max(result, Run(megabytes));
#ifdef ZEMPA_BENCH_GAME
        if (section == "files" || section == "all") result = std::max(result, RunFileHookBenchmarks());
#endif
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 2;
    }
}
