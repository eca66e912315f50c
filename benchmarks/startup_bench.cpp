// The start-up steps whose cost grows with the shipped files, each timed on
// its own in this process (best of several runs): the digests of the game and
// the library that key the packs, and the index of a pack of 10,000 entries.
// The total from the entry point to the game's code is measured in the game
// itself (file_hooks_bench.cpp); this table says where it goes.

#include "startup_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "signature_bench.h"
#include "core/startup.h"
#include "pack/file_digest.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_hooks.h"

namespace {

namespace fs = std::filesystem;
using namespace zempa;
using zempa::test::PackKeys;
using zempa::test::PackWriter;
using zempa::test::WriterEntry;

constexpr int Runs = 5;
constexpr int PackEntries = 10000;

template <typename Work>
double BestMs(Work&& work) {
    return 1000.0 * bench::BestSeconds(Runs, work);
}

double MegabytesOf(const fs::path& file) { return static_cast<double>(fs::file_size(file)) / 1e6; }

} // namespace

void RunStartupBreakdown() {
    const fs::path shipped = zempa::test::BinDir() / L"shipped";
    const std::wstring library = (shipped / L"winmm.dll").wstring();
    const std::wstring game = (shipped / L"zempa_hostgame.exe").wstring();

    std::printf("\nstart-up steps in this process, best of %d runs, library and game as shipped\n", Runs);
    std::printf("%-44s %10s %10s\n", "step", "ms", "MB/s");
    const auto row = [](const char* name, double ms, double megabytes) {
        if (megabytes > 0) std::printf("%-44s %10.2f %10.1f\n", name, ms, megabytes * 1000.0 / ms);
        else std::printf("%-44s %10.2f\n", name, ms);
    };
    row("SHA3-512 of the game (pack master key)", BestMs([&] { ComputeFileSha3(game); }), MegabytesOf(game));
    row("BLAKE2b of the library (pack key secret)", BestMs([&] { ComputeFileBlake2b(library); }),
        MegabytesOf(library));
    row("CRC-64 halves of the library (pack key salt)", BestMs([&] { ComputeFileCrc64Halves(library); }),
        MegabytesOf(library));

    const PackKeys keys = PackKeys::Random();
    PackWriter writer(keys, NameMode::PlainNames);
    for (int i = 0; i < PackEntries; ++i) {
        WriterEntry entry;
        entry.Name = fmt::format(L"pack\\folder{:03}\\file{:05}.txt", i / 100, i);
        entry.Content = fmt::format("entry {}", i);
        writer.Add(std::move(entry));
    }
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const fs::path pack = fs::path(temp) / fmt::format(L"zempa_startup_{}.pswj", GetCurrentProcessId());
    writer.Write(pack);
    const std::wstring packPath = pack.wstring();
    // Emptying the entry map again is part of each run, untimed.
    double bestIndex = 1e30;
    for (int i = 0; i < Runs; ++i) {
        PackDirectoryMap directories;
        bestIndex = std::min(bestIndex, 1000.0 * bench::SecondsOf([&] {
            if (!ParsePackIndex(packPath, keys.PackKey, directories)) std::fprintf(stderr, "the pack did not mount\n");
        }));
        ResetPackIndexState();
    }
    row("index of one pack of 10,000 entries", bestIndex, MegabytesOf(pack));

    // Installing the file hooks; removal is part of each run, untimed.
    for (const bool importTable : {true, false}) {
        IatHookEnabled = importTable;
        FileHookModules = {L"zempa_bench.exe", L"ucrtbase.dll"};
        double best = 1e30;
        for (int i = 0; i < Runs; ++i) {
            best = std::min(best, 1000.0 * bench::SecondsOf([] { InstallFileHooks({}); }));
            RemoveFileHooks();
            FileHooksInstalled = false;
        }
        row(importTable ? "file hooks, import-table mode" : "file hooks, inline mode", best, 0);
    }
    std::error_code ignored;
    fs::remove(pack, ignored);

    const double extractMs = ExtractUpToDateLicenceMs();
    std::printf("%-44s %10.3f            target below 1 ms: %s\n", "licence extraction, up to date (64 KiB)",
                extractMs, extractMs >= 0 && extractMs < 1.0 ? "met" : "MISSED");
}
