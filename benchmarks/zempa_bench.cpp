// Throughput of the pack read path against the raw speed of its ciphers and
// decoders, measured in one run so that the ratios do not depend on the
// machine.
//
//   zempa_bench.exe [megabytes per entry, default 16]
//
// Each row of the first table reads one sealed, uncompressed Chunked entry in
// cache mode 2 (decoded on every read) whole through ReadPackEntry, and
// compares it with Botan opening the same amount of data with the same cipher
// in memory (a copy of the sealed bytes into the work buffer included, as
// every real open needs one). Target: a ratio of at least 0.7.
//
// A second table reads a cached entry (cache modes 0 and 1) through a virtual
// handle with HookedReadFile, in pieces of several sizes from start to end,
// and compares it with reading the same bytes from a real file with the real
// ReadFile. Target: a ratio of at least 0.8.
//
// Then the compressed entries, the decompressor and pack mounting
// (decompress_bench.cpp, which lists their rows and targets).
//
// The exit code is 0 when every row with a target meets it.
//
//   zempa_bench.exe compressed | mount
//
// runs the compressed-entry and decompressor rows, or the mount rows, alone.
//
//   zempa_bench.exe sign [megabytes, default 256]
//
// times the background signature check of a pack against BLAKE2b-512 of the
// same bytes in memory (target: a ratio of at most 1.2); "all" runs it too.
//
//   zempa_bench.exe files | media | video | translation | find | all
//
// times the file hooks in the stand-in game (file_hooks_bench.cpp), the
// Media Foundation byte stream over a pack entry (media_stream_bench.cpp) or
// the signature-video stream and step (sign_video_bench.cpp) or the
// translation map's load (translation_bench.cpp) or directory searches
// over pack folders (find_bench.cpp),
// alone or after the decode rows; the exit code is then 0 when every target
// is met.
//
//   zempa_bench.exe library
//
// times the library replacements against the system (library_bench.cpp):
// GetProcAddress with and without them, and loading a 1 MiB pack DLL per
// back end against the same DLL from disk; it also runs with "all".
//
//   zempa_bench.exe overlay
//
// compares the overlay's idle tick with a bare timer (overlay_bench.cpp); it
// also runs with "all".
//
//   zempa_bench.exe render-d2d
//
// times one paint of the Direct2D overlay against the 10 ms tick
// (render_d2d_bench.cpp); it also runs with "all".
//
//   zempa_bench.exe render-gdi
//
// times the GDI and GDI+ overlays' line breaking and paint
// (render_gdi_bench.cpp); it also runs with "all".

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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_pack.h"
#include "bench_timing.h"
#include "decompress_bench.h"
#include "overlay_bench.h"
#include "render_d2d_bench.h"
#include "render_gdi_bench.h"
#include "signature_bench.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/crc64.h"
#include "pack/entry_reader.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

#ifdef ZEMPA_BENCH_GAME
#include "file_hooks_bench.h"
#include "media_stream_bench.h"
#include "translation_bench.h"
#include "find_bench.h"
#include "library_bench.h"
#include "sign_video_bench.h"
#include "startup_bench.h"
#endif

namespace {

using namespace zempa;
using zempa::test::Compression;
using zempa::test::PackKeys;
using zempa::test::PackWriter;
using zempa::test::WriterEntry;

constexpr int Repetitions = 7;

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

std::filesystem::path MakeWorkFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    auto folder = std::filesystem::path(temp) / fmt::format(L"zempa_bench_{}", GetCurrentProcessId());
    std::filesystem::create_directories(folder);
    return folder;
}

// Reads the whole file from its start in pieces of `piece` bytes; false when
// the bytes differ from `expected` (checked only when `check` is set).
template <typename ReadFn, typename SeekFn>
bool ReadInPieces(ReadFn readFile, SeekFn seek, HANDLE file, std::string& buffer, size_t piece,
                  const std::string& expected, bool check) {
    seek(file, 0, nullptr, FILE_BEGIN);
    size_t total = 0;
    for (;;) {
        DWORD read = 0;
        if (!readFile(file, buffer.data() + total, static_cast<DWORD>(piece), &read, nullptr)) return false;
        if (read == 0) break;
        total += read;
    }
    return total == expected.size() && (!check || std::memcmp(buffer.data(), expected.data(), total) == 0);
}

// Cached entries read through virtual handles against the same bytes read
// from a real file. Returns whether every row met the target.
bool RunVirtualHandleRows(const std::string& content, const std::filesystem::path& folder) {
    constexpr double Target = 0.8;
    const uint8_t modes[] = {CacheModePlainUntilLastClose, CacheModeMasked};
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    for (uint8_t mode : modes) {
        WriterEntry entry;
        entry.Name = fmt::format(L"cached{}.bin", mode);
        entry.Content = content;
        entry.Method = EntryMethod::XChaCha20Stream;
        entry.CacheMode = mode;
        writer.Add(std::move(entry));
    }
    const bench::BenchPackMount mount(writer, folder / L"handles.pswj", folder);
    if (!mount.Mounted()) {
        std::fprintf(stderr, "the virtual-handle pack did not mount\n");
        return false;
    }
    const std::wstring realPath = (folder / L"real.bin").wstring();
    zempa::test::WriteBytes(realPath, content);

    std::printf("\ncached entry read through a virtual handle (HookedReadFile) against the same bytes from a real "
                "file (ReadFile), whole file in pieces\n");
    std::printf("%-36s %12s %12s %8s  %s\n", "cache mode, piece", "virtual MB/s", "real MB/s", "ratio",
                "target 0.8");
    std::string buffer(content.size() + (1 << 20), '\0');
    const double mb = static_cast<double>(content.size()) / 1e6;
    bool allMet = true;
    for (uint8_t mode : modes) {
        for (size_t piece : {size_t{4096}, size_t{65536}, size_t{1} << 20}) {
            const std::wstring entryPath = (folder / fmt::format(L"cached{}.bin", mode)).wstring();
            const HANDLE virtualFile = HookedCreateFileW(entryPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, 0, nullptr);
            const HANDLE realFile = api::CreateFileW.Call()(realPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                            OPEN_EXISTING, 0, nullptr);
            if (LookupVirtualFile(virtualFile) == nullptr || realFile == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "cannot open the files of the virtual-handle rows\n");
                return false;
            }
            auto readVirtual = [&](bool check) {
                return ReadInPieces(HookedReadFile, HookedSetFilePointer, virtualFile, buffer, piece, content, check);
            };
            auto readReal = [&](bool check) {
                return ReadInPieces(api::ReadFile.Call(), api::SetFilePointer.Call(), realFile, buffer, piece,
                                    content, check);
            };
            // The first virtual read fills the entry's cache; both files are warm afterwards.
            if (!readVirtual(true) || !readReal(true)) {
                std::fprintf(stderr, "mode %u, piece %zu: wrong bytes\n", mode, piece);
                return false;
            }
            const auto [virtualTime, realTime] =
                bench::AlternatingBest(Repetitions, [&] { readVirtual(false); }, [&] { readReal(false); });
            const double ratio = realTime / virtualTime;
            allMet = allMet && ratio >= Target;
            const std::string name = fmt::format("mode {}, {} KiB", mode, piece >> 10);
            std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", name.c_str(), mb / virtualTime, mb / realTime, ratio,
                        ratio >= Target ? "met" : "MISSED");
            HookedCloseHandle(virtualFile);
            api::CloseHandle.Call()(realFile);
        }
    }
    return allMet;
}

int Run(size_t megabytes) {
    const size_t size = megabytes << 20;
    const std::vector<Row> rows = {
        {"Chunked XChaCha20-Poly1305", EntryMethod::Chunked, Compression::None, 1, AeadXChaCha20Poly1305, 64u << 10},
        {"Chunked AES-256/GCM", EntryMethod::Chunked, Compression::None, 2, AeadAes256Gcm, 64u << 10},
        {"Chunked Camellia-256/GCM", EntryMethod::Chunked, Compression::None, 3, AeadCamellia256Gcm, 64u << 10},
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
    std::optional<bench::BenchPackMount> mount(std::in_place, writer, folder / L"bench.pswj", folder);
    if (!mount->Mounted()) {
        std::fprintf(stderr, "the benchmark pack did not mount\n");
        return 2;
    }

    std::printf("entry size %zu MiB, best of %d runs, uncached whole reads through ReadPackEntry\n", megabytes,
                Repetitions);
    std::printf("%-36s %12s %12s %8s  %s\n", "form", "read MB/s", "Botan MB/s", "ratio", "target 0.7");
    std::string out(size, '\0');
    bool allMet = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        PackEntry* entry = PackEntryMap.find(fmt::format(L"entry{}.bin", i))->second;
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
        RawOpen raw(rows[i].AeadType, size, rows[i].ChunkSize);
        const auto [readTime, rawTime] =
            bench::AlternatingBest(Repetitions, [&] { ReadPackEntry(context, destination, 0, size); }, raw);
        const double mb = static_cast<double>(size) / 1e6;
        const double ratio = rawTime / readTime;
        allMet = allMet && ratio >= 0.7;
        std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", rows[i].Name, mb / readTime, mb / rawTime, ratio,
                    ratio >= 0.7 ? "met" : "MISSED");
    }

    allMet = RunVirtualHandleRows(content, folder) && allMet;

    mount.reset(); // the sections below mount their own packs
    allMet = bench::RunCompressedEntryRows(folder) && allMet;
    allMet = bench::RunDecompressRows() && allMet;
    allMet = bench::RunMountRows(folder) && allMet;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // [megabytes] | decode [megabytes] | compressed | mount | files | media | library | overlay | render-d2d | render-gdi | all [megabytes]
    int next = 1;
    std::string section = "decode";
    if (argc > next && !std::isdigit(static_cast<unsigned char>(argv[next][0]))) section = argv[next++];
    size_t megabytes = section == "sign" ? 256 : 16;
    if (argc > next) {
        megabytes = std::max<size_t>(1, std::strtoul(argv[next], nullptr, 10));
    }
    try {
        int result = 0;
        if (section == "decode" || section == "all") result = std::max(result, Run(megabytes));
        if (section == "overlay" || section == "all") result = std::max(result, RunOverlayBenchmark());
        if (section == "render-d2d" || section == "all") result = std::max(result, RunRenderD2DBenchmark());
        if (section == "render-gdi" || section == "all") result = std::max(result, RunRenderGdiBenchmark());
        if (section == "compressed" || section == "mount") {
            // One group of the decode section alone.
            const auto folder = MakeWorkFolder();
            bool met = section == "mount" ? bench::RunMountRows(folder)
                                          : bench::RunCompressedEntryRows(folder) && bench::RunDecompressRows();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            result = std::max(result, met ? 0 : 1);
        }
        if (section == "sign" || section == "all") {
            result = std::max(result, RunSignatureBenchmark(section == "sign" ? megabytes : 256) ? 0 : 1);
        }
#ifdef ZEMPA_BENCH_GAME
        if (section == "files" || section == "all") result = std::max(result, RunFileHookBenchmarks());
        if (section == "media" || section == "all") result = std::max(result, RunMediaStreamBenchmark());
        if (section == "translation" || section == "all") result = std::max(result, RunTranslationBenchmark());
        if (section == "find" || section == "all") result = std::max(result, RunFindBenchmark());
        if (section == "video" || section == "all") result = std::max(result, RunSignVideoBenchmark());
        if (section == "library" || section == "all") result = std::max(result, RunLibraryBenchmark());
        if (section == "startup" || section == "files" || section == "all") RunStartupBreakdown();
#endif
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 2;
    }
}
