// Rows:
// - a cached 16 MiB entry read from start to end through SignVideoStream in
//   4 KiB pieces (as a demuxer reads), against HookedReadFile on a virtual
//   handle of the same entry in 64 KiB pieces; alternately in one process,
//   best of several runs. Target: a ratio of at least 0.9.
// - RunSignatureVideo on a start that skips the video (no player library),
//   without and with a watched marker (the second asks WMI for the machine's
//   identifiers): the time it adds to start-up. No target.

#include "sign_video_bench.h"

#include <windows.h>

#include <botan/system_rng.h>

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
#include "signvideo/sign_video.h"
#include "signvideo/sign_video_stream.h"
#include "signvideo/watched_marker.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"
#include "vfs/read_hooks.h"
#include "vfs/handle_hooks.h"
#include "vfs/virtual_file.h"

namespace {

using namespace zempa;
using namespace zempa::test;

constexpr size_t EntrySize = 16u << 20;
constexpr double Target = 0.9;
constexpr int Runs = 5;

bool ReadStream(SignVideoStream& stream, std::string& buffer, const std::string& expected, bool check) {
    stream.clear();
    if (!stream.seekg(0)) return false;
    size_t total = 0;
    while (stream.read(buffer.data() + total, 4096) || stream.gcount() > 0) total += static_cast<size_t>(stream.gcount());
    return total == expected.size() && (!check || std::memcmp(buffer.data(), expected.data(), total) == 0);
}

bool ReadHandle(HANDLE handle, std::string& buffer, const std::string& expected, bool check) {
    LARGE_INTEGER start{};
    if (!HookedSetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return false;
    size_t total = 0;
    for (;;) {
        DWORD read = 0;
        if (!HookedReadFile(handle, buffer.data() + total, 65536, &read, nullptr)) return false;
        if (read == 0) break;
        total += read;
    }
    return total == expected.size() && (!check || std::memcmp(buffer.data(), expected.data(), total) == 0);
}

void SkippedStartRows() {
    const double without = bench::BestSeconds(Runs, [] { RunSignatureVideo(); });
    WriteWatchedMarker(WatchedMarkerPath(), WatchedMarkerText(), true);
    const double with = bench::BestSeconds(Runs, [] { RunSignatureVideo(); });
    std::printf("\nthe video step on a start that skips it (no player library), best of %d\n", Runs);
    std::printf("%-36s %12s\n", "start", "ms added");
    std::printf("%-36s %12.2f\n", "no watched marker", without * 1e3);
    std::printf("%-36s %12.2f\n", "watched marker (WMI identifiers)", with * 1e3);
}

} // namespace

int RunSignVideoBenchmark() {
    TempDir folder(L"zsignbench");
    std::string content(EntrySize, '\0');
    Botan::system_rng().randomize(reinterpret_cast<uint8_t*>(content.data()), content.size());
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    WriterEntry entry;
    entry.Name = L"base\\#morvendi_sign.webm";
    entry.Content = content;
    entry.Method = EntryMethod::XChaCha20Stream;
    entry.CacheMode = CacheModePlainUntilLastClose;
    writer.Add(std::move(entry));
    const bench::BenchPackMount mount(writer, folder.Path() / L"video.pswj", folder.Path());
    if (!mount.Mounted()) {
        std::fprintf(stderr, "the video pack did not mount\n");
        return 2;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());

    int result = 2;
    {
        SignVideoStream stream;
        HANDLE handle = OpenVirtualFile(SignVideoPath.data(), SignVideoPath.size(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr, true);
        std::string buffer(EntrySize + 65536, '\0');
        // The first reads fill the entry's cache, which both handles keep.
        if (stream.good() && handle != INVALID_HANDLE_VALUE && ReadStream(stream, buffer, content, true) &&
            ReadHandle(handle, buffer, content, true)) {
            double streamBest = 1e30;
            double handleBest = 1e30;
            for (int i = 0; i < Runs; ++i) {
                streamBest = std::min(streamBest, bench::SecondsOf([&] { ReadStream(stream, buffer, content, false); }));
                handleBest = std::min(handleBest, bench::SecondsOf([&] { ReadHandle(handle, buffer, content, false); }));
            }
            const double mb = static_cast<double>(EntrySize) / 1e6;
            const double ratio = handleBest / streamBest;
            std::printf("\ncached 16 MiB video entry: SignVideoStream in 4 KiB reads against HookedReadFile in "
                        "64 KiB reads, best of %d\n",
                        Runs);
            std::printf("%-36s %12s %12s %8s  %s\n", "stream", "stream MB/s", "read MB/s", "ratio", "target 0.9");
            std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", "SignVideoStream", mb / streamBest, mb / handleBest, ratio,
                        ratio >= Target ? "met" : "MISSED");
            result = ratio >= Target ? 0 : 1;
        } else {
            std::fprintf(stderr, "the video streams gave wrong bytes\n");
        }
        if (handle != INVALID_HANDLE_VALUE) HookedCloseHandle(handle);
    }
    SkippedStartRows();
    std::filesystem::current_path(previous);
    return result;
}
