// One row: a cached 64 MiB entry read from start to end in 64 KiB pieces
// through the IMFByteStream that CreatePackByteStream makes over the pack
// stream, against the IMFByteStream of the real MFCreateFile over a real file
// holding the same bytes. Both run alternately in one process; the best of
// several runs counts. Target: a ratio of at least 0.8.

#include "media_stream_bench.h"

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

#include <botan/system_rng.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_pack.h"
#include "bench_timing.h"
#include "core/text.h"
#include "pack/entry_reader.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"
#include "vfs/pack_stream.h"
#include "vfs/virtual_file.h"

namespace {

using namespace zempa;
using namespace zempa::test;

constexpr size_t EntrySize = 64u << 20;
constexpr ULONG Piece = 64u << 10;
constexpr double Target = 0.8;
constexpr int Runs = 5;

using MFStartupFn = HRESULT(WINAPI*)(ULONG, DWORD);
using MFCreateFileFn = HRESULT(WINAPI*)(MF_FILE_ACCESSMODE, MF_FILE_OPENMODE, MF_FILE_FLAGS, LPCWSTR, IMFByteStream**);

// Reads the stream from its start; false when it gives other bytes than `expected` (checked on request).
bool ReadWhole(IMFByteStream* stream, std::string& buffer, const std::string& expected, bool check) {
    if (FAILED(stream->SetCurrentPosition(0))) return false;
    size_t total = 0;
    for (;;) {
        ULONG read = 0;
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data() + total), Piece, &read))) return false;
        if (read == 0) break;
        total += read;
    }
    return total == expected.size() && (!check || std::memcmp(buffer.data(), expected.data(), total) == 0);
}

} // namespace

int RunMediaStreamBenchmark() {
    HMODULE mfplat = LoadLibraryW(L"MFPlat.dll");
    auto startup = mfplat ? reinterpret_cast<MFStartupFn>(reinterpret_cast<void*>(GetProcAddress(mfplat, "MFStartup")))
                          : nullptr;
    auto createFile = mfplat ? reinterpret_cast<MFCreateFileFn>(
                                   reinterpret_cast<void*>(GetProcAddress(mfplat, "MFCreateFile")))
                             : nullptr;
    if (startup == nullptr || createFile == nullptr || FAILED(startup(MF_VERSION, MFSTARTUP_NOSOCKET))) {
        std::fprintf(stderr, "Media Foundation is not available\n");
        return 2;
    }
    TempDir folder(L"zmediabench");
    std::string content(EntrySize, '\0');
    Botan::system_rng().randomize(reinterpret_cast<uint8_t*>(content.data()), content.size());
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    WriterEntry entry;
    entry.Name = L"movie.bin";
    entry.Content = content;
    entry.Method = EntryMethod::XChaCha20Stream;
    entry.CacheMode = CacheModePlainUntilLastClose;
    writer.Add(std::move(entry));
    const bench::BenchPackMount mount(writer, folder.Path() / L"media.pswj", folder.Path());
    if (!mount.Mounted()) {
        std::fprintf(stderr, "the media pack did not mount\n");
        return 2;
    }
    const std::wstring realPath = (folder.Path() / L"real.bin").wstring();
    WriteBytes(realPath, content);
    const std::wstring entryPath = (folder.Path() / L"movie.bin").wstring();

    IMFByteStream* packed = nullptr;
    IMFByteStream* real = nullptr;
    int result = 2;
    if (SUCCEEDED(CreatePackByteStream(entryPath.c_str(), entryPath.size(), &packed)) &&
        SUCCEEDED(createFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, realPath.c_str(),
                             &real))) {
        std::string buffer(EntrySize + Piece, '\0');
        // The first read fills the entry's cache; both are warm afterwards.
        if (ReadWhole(packed, buffer, content, true) && ReadWhole(real, buffer, content, true)) {
            double packedBest = 1e30;
            double realBest = 1e30;
            for (int i = 0; i < Runs; ++i) {
                packedBest = std::min(packedBest, bench::SecondsOf([&] { ReadWhole(packed, buffer, content, false); }));
                realBest = std::min(realBest, bench::SecondsOf([&] { ReadWhole(real, buffer, content, false); }));
            }
            const double mb = static_cast<double>(EntrySize) / 1e6;
            const double ratio = realBest / packedBest;
            std::printf("\ncached 64 MiB entry through the pack byte stream against MFCreateFile on a real file, "
                        "64 KiB reads, best of %d\n",
                        Runs);
            std::printf("%-36s %12s %12s %8s  %s\n", "stream", "pack MB/s", "real MB/s", "ratio", "target 0.8");
            std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", "IMFByteStream over PackStream", mb / packedBest,
                        mb / realBest, ratio, ratio >= Target ? "met" : "MISSED");
            result = ratio >= Target ? 0 : 1;
        } else {
            std::fprintf(stderr, "the media streams gave wrong bytes\n");
        }
    } else {
        std::fprintf(stderr, "cannot open the media streams\n");
    }
    if (packed) packed->Release();
    if (real) real->Release();
    return result;
}
