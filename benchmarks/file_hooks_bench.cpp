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
// A call that reaches no pack entry is passed on with the normalised,
// lower-cased full path. Under Wine, whose file system is case-sensitive
// underneath, every component of that path whose case differs on disk costs
// a directory scan; so the calls are timed in the usual temporary folder
// (whose "Temp" differs) and in a folder whose path is all lower case.
//
// Every configuration runs several times, alternating, and its best call
// times and median start-up time count, so that a busy machine slows all
// alike.

#include "file_hooks_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "game_folder.h"
#include "pack_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace zempa::test;

constexpr int Runs = 9;
constexpr int CallIterations = 200;
int RoundsPerRun = 0; // as the game reports it
constexpr int PackEntries = 10000;
constexpr double RatioTarget = 1.15;
constexpr double StartupTargetMs = 100.0;

enum class Placement { TempFolder, LowerCaseFolder };

struct Config {
    const char* Name;
    Placement Where;
    bool RealLibrary;
    bool ImportTable;
    bool Shipped;
    size_t Baseline; // the row without hooks in the same place
    double OpenCloseNs = 1e300;
    double AttributesNs = 1e300;
    // The real functions called with the path the hooks hand on, in the
    // same process (not in inline mode, where they are patched).
    double PassedOnOpenCloseNs = 1e300;
    double PassedOnAttributesNs = 1e300;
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

// Temporary folders go where TMP says while the game folder is made.
class TemporaryRoot {
public:
    explicit TemporaryRoot(const fs::path& root) {
        wchar_t previous[MAX_PATH + 1] = {};
        const DWORD length = GetEnvironmentVariableW(L"TMP", previous, MAX_PATH + 1);
        if (length > 0 && length <= MAX_PATH) previous_ = previous;
        fs::create_directories(root);
        SetEnvironmentVariableW(L"TMP", root.c_str());
    }
    ~TemporaryRoot() { SetEnvironmentVariableW(L"TMP", previous_ ? previous_->c_str() : nullptr); }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

private:
    std::optional<std::wstring> previous_;
};

const fs::path LowerCaseRoot = L"c:\\zempa-bench";

std::unique_ptr<GameFolder> MakeGame(const Config& config) {
    std::optional<TemporaryRoot> root;
    if (config.Where == Placement::LowerCaseFolder) root.emplace(LowerCaseRoot);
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

// What a replacement hands the real function for the game's relative path:
// the full path, lower-cased.
std::wstring PassedOnPath(const GameFolder& game) {
    return zempa::ToLowerAscii((game / L"data" / L"real.bin").wstring());
}

bool RunOnce(const GameFolder& game, Config& config) {
    // Inline hooks patch the functions themselves, so GetProcAddress has no
    // unhooked address to offer there.
    const std::wstring passedOn = PassedOnPath(game);
    const std::wstring bench = config.ImportTable || !config.RealLibrary
                                   ? fmt::format(L"bench=data\\real.bin|{}|{}", CallIterations, passedOn)
                                   : fmt::format(L"bench=data\\real.bin|{}", CallIterations);
    const GameRun run = game.Run({bench, L"entry-time"});
    const GameEvent* result = run.Find("bench", {"data\\real.bin", "ok"});
    const GameEvent* entry = run.Find("entry-time");
    if (run.ExitCode != 0 || result == nullptr || entry == nullptr || entry->Field(0) == "-" || !run.Boxes.empty()) {
        std::fprintf(stderr, "%s: the game run failed\n%s\n", config.Name, run.Text.c_str());
        return false;
    }
    RoundsPerRun = std::stoi(result->Field(3));
    config.OpenCloseNs = std::min(config.OpenCloseNs, std::stod(result->Field(4)));
    config.AttributesNs = std::min(config.AttributesNs, std::stod(result->Field(5)));
    if (result->Fields.size() > 7) {
        config.PassedOnOpenCloseNs = std::min(config.PassedOnOpenCloseNs, std::stod(result->Field(6)));
        config.PassedOnAttributesNs = std::min(config.PassedOnAttributesNs, std::stod(result->Field(7)));
    }
    config.EntryMs.push_back(std::stod(entry->Field(0)) / 1000.0);
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

} // namespace

int RunFileHookBenchmarks() {
    using enum Placement;
    std::vector<Config> configs = {
        {"no hooks", TempFolder, false, true, false, 0},
        {"import-table", TempFolder, true, true, false, 0},
        {"inline", TempFolder, true, false, false, 0},
        {"no hooks", LowerCaseFolder, false, true, false, 3},
        {"import-table", LowerCaseFolder, true, true, true, 3},
        {"inline", LowerCaseFolder, true, false, true, 3},
    };
    bool met = true;
    {
        std::vector<std::unique_ptr<GameFolder>> games;
        for (const Config& config : configs) games.push_back(MakeGame(config));
        for (int run = 0; run < Runs; ++run) {
            for (size_t i = 0; i < configs.size(); ++i) {
                if (!RunOnce(*games[i], configs[i])) return 2;
            }
        }
    }
    std::error_code ignored;
    fs::remove(LowerCaseRoot, ignored);

    std::printf("\nfile hooks in the stand-in game: CreateFileW + CloseHandle and GetFileAttributesW of a real\n"
                "file by a relative path, the best round of %d calls (%d rounds in each of %d runs).\n"
                "ratio: against the same game without hooks (target: at most %.2f).\n"
                "same process: import-table, the hooked calls against the real functions (found with\n"
                "GetProcAddress) called with the path the hooks hand on, the full lower-case path, rounds\n"
                "alternating in one process: the cost of the hooks alone; no hooks, that path against the\n"
                "relative one: what Wine's case-insensitive lookup of the lower-case path costs in that folder.\n",
                CallIterations, RoundsPerRun, Runs, RatioTarget);
    std::printf("%-14s %-17s %14s %7s %8s %14s %7s %8s  %s\n", "hooks", "game folder", "open+close ns", "ratio",
                "same pr.", "attributes ns", "ratio", "same pr.", "");
    const auto sameProcess = [](double hooked, double direct) {
        return direct < 1e300 ? fmt::format("{:8.3f}", hooked / direct) : fmt::format("{:>8}", "-");
    };
    for (const Config& config : configs) {
        const Config& bare = configs[config.Baseline];
        const double openRatio = config.OpenCloseNs / bare.OpenCloseNs;
        const double attributesRatio = config.AttributesNs / bare.AttributesNs;
        // Without hooks the second calls are the slower form; with them, the baseline.
        const std::string openSame = config.RealLibrary
                                         ? sameProcess(config.OpenCloseNs, config.PassedOnOpenCloseNs)
                                         : sameProcess(config.PassedOnOpenCloseNs, config.OpenCloseNs);
        const std::string attributesSame = config.RealLibrary
                                               ? sameProcess(config.AttributesNs, config.PassedOnAttributesNs)
                                               : sameProcess(config.PassedOnAttributesNs, config.AttributesNs);
        const bool rowMet = openRatio <= RatioTarget && attributesRatio <= RatioTarget;
        if (config.RealLibrary) met = met && rowMet;
        std::printf("%-14s %-17s %14.0f %7.3f %s %14.0f %7.3f %s  %s\n", config.Name,
                    config.Where == TempFolder ? "temporary folder" : "lower-case path", config.OpenCloseNs,
                    openRatio, openSame.c_str(), config.AttributesNs, attributesRatio, attributesSame.c_str(),
                    config.RealLibrary ? Verdict(rowMet) : "");
    }

    std::printf("\nentry point to the game's code with two packs of %d entries each, %d runs\n"
                "(target: median below %.0f ms as shipped)\n",
                PackEntries, Runs, StartupTargetMs);
    std::printf("%-14s %-22s %10s %10s  %s\n", "hooks", "library and game", "best ms", "median ms", "");
    for (const Config& config : configs) {
        if (!config.RealLibrary) continue;
        const double best = *std::min_element(config.EntryMs.begin(), config.EntryMs.end());
        const double median = Median(config.EntryMs);
        const bool rowMet = median < StartupTargetMs;
        if (config.Shipped) met = met && rowMet;
        std::printf("%-14s %-22s %10.1f %10.1f  %s\n", config.Name,
                    config.Shipped ? "as shipped (stripped)" : "as built (debug info)", best, median,
                    config.Shipped ? Verdict(rowMet) : "");
    }
    std::printf("file hook targets %s\n", Verdict(met));
    return met ? 0 : 1;
}
