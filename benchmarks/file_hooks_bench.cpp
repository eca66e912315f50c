// The file hooks in the stand-in game, started with the library as a player
// starts it, against the same game with a library that installs nothing:
//
// - the pass-through cost: CreateFileW + CloseHandle and GetFileAttributesW
//   of a real file with the hooks installed against the same calls without
//   them, as ratios (target at most 1.15), in both hook modes;
// - the start-up cost: the time from the executable's entry point to the
//   game's first code with two packs of 10,000 entries each (target below
//   100 ms, for the library and game as shipped). The start-up hashes the
//   whole library and game files to derive the pack keys, so it is shown
//   both for the files as built, with their debug information, and as
//   shipped (bin/shipped, stripped).
//
// Every configuration runs several times, alternating, and its best time
// counts, so that a busy machine slows all alike.

#include "file_hooks_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game_folder.h"
#include "pack_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace zempa::test;

constexpr int Runs = 5;
constexpr int CallIterations = 2000;
constexpr int PackEntries = 10000;
constexpr double RatioTarget = 1.15;
constexpr double StartupTargetMs = 100.0;

struct Config {
    const char* Name;
    bool RealLibrary;
    bool ImportTable;
    bool Shipped;
    double OpenCloseNs = 1e300;
    double AttributesNs = 1e300;
    std::vector<double> EntryMs;
};

void WritePack(const GameFolder& game, const PackKeys& keys, int number) {
    PackWriter writer(keys, zempa::NameMode::PlainNames);
    for (int i = 0; i < PackEntries; ++i) {
        WriterEntry entry;
        entry.Name = fmt::format(L"pack{}\\folder{:03}\\file{:05}.txt", number, i / 100, i);
        entry.Content = fmt::format("entry {} of pack {}", i, number);
        writer.Add(std::move(entry));
    }
    writer.Write(game / L"tessavarinoli_cn" / L"Resource" / fmt::format(L"tessavarinoli_cn_{}.pswj", number));
}

std::unique_ptr<GameFolder> MakeGame(const Config& config) {
    GameFolderOptions options;
    if (!config.RealLibrary) options.Library = FakeLibraryPath();
    else if (config.Shipped) options.Library = BinDir() / L"shipped" / L"winmm.dll";
    options.Ini = std::string("[Advanced]\nIatHookEnabled=") + (config.ImportTable ? "True" : "False") + "\n";
    options.Folders = {"tessavarinoli_cn/Resource", "data"};
    auto game = std::make_unique<GameFolder>(options);
    if (config.Shipped) {
        fs::copy_file(BinDir() / L"shipped" / HostGameExeName, game->ExePath(), fs::copy_options::overwrite_existing);
    }
    game->Write(L"data/real.bin", std::string(4096, 'r'));
    if (config.RealLibrary) {
        const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
        WritePack(*game, keys, 1);
        WritePack(*game, keys, 2);
    }
    return game;
}

bool RunOnce(const GameFolder& game, Config& config) {
    const GameRun run = game.Run({fmt::format(L"bench=data\\real.bin|{}", CallIterations), L"entry-time"});
    const GameEvent* bench = run.Find("bench", {"data\\real.bin", "ok"});
    const GameEvent* entry = run.Find("entry-time");
    if (run.ExitCode != 0 || bench == nullptr || entry == nullptr || entry->Field(0) == "-" || !run.Boxes.empty()) {
        std::fprintf(stderr, "%s: the game run failed\n%s\n", config.Name, run.Text.c_str());
        return false;
    }
    config.OpenCloseNs = std::min(config.OpenCloseNs, std::stod(bench->Field(3)));
    config.AttributesNs = std::min(config.AttributesNs, std::stod(bench->Field(4)));
    config.EntryMs.push_back(std::stod(entry->Field(0)) / 1000.0);
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int RunFileHookBenchmarks() {
    std::vector<Config> configs = {
        {"no hooks", false, true, false},
        {"import-table hooks", true, true, false},
        {"inline hooks", true, false, false},
        {"import-table shipped", true, true, true},
        {"inline shipped", true, false, true},
    };
    std::vector<std::unique_ptr<GameFolder>> games;
    for (const Config& config : configs) games.push_back(MakeGame(config));
    for (int run = 0; run < Runs; ++run) {
        for (size_t i = 0; i < configs.size(); ++i) {
            if (!RunOnce(*games[i], configs[i])) return 2;
        }
    }

    const Config& bare = configs[0];
    std::printf("\nfile hooks in the stand-in game, best of %d runs of %d calls each\n", Runs, CallIterations);
    std::printf("%-20s %16s %8s %16s %8s\n", "", "open+close ns", "ratio", "attributes ns", "ratio");
    bool met = true;
    for (const Config& config : configs) {
        const double openRatio = config.OpenCloseNs / bare.OpenCloseNs;
        const double attributesRatio = config.AttributesNs / bare.AttributesNs;
        if (config.RealLibrary) met = met && openRatio <= RatioTarget && attributesRatio <= RatioTarget;
        std::printf("%-20s %16.0f %8.3f %16.0f %8.3f\n", config.Name, config.OpenCloseNs, openRatio,
                    config.AttributesNs, attributesRatio);
    }
    std::printf("target: ratios at most %.2f\n", RatioTarget);

    std::printf("\nentry point to the game's code, two packs of %d entries each (%d runs)\n", PackEntries, Runs);
    std::printf("%-20s %10s %10s\n", "", "best ms", "median ms");
    for (const Config& config : configs) {
        const double best = *std::min_element(config.EntryMs.begin(), config.EntryMs.end());
        const double median = Median(config.EntryMs);
        if (config.Shipped) met = met && median < StartupTargetMs;
        std::printf("%-20s %10.1f %10.1f\n", config.Name, best, median);
    }
    std::printf("target: median below %.0f ms as shipped\n", StartupTargetMs);
    std::printf("file hook targets %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
