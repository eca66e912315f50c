// Directory searches through the find replacements against the real ones,
// in one process, alternating, best of several runs:
//
// - a folder that exists only in a pack, 5,000 entries, listed whole, against
//   the real listing of a folder of 5,000 files (target: at most 0.5);
// - a folder with 5,000 real files and 5,000 pack entries, listed whole and
//   merged, against the same real listing (reported: the merge asks the
//   attributes of every pack name on disk).

#include "find_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "hook/api_hook.h"
#include "pack/pack_index.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_hooks.h"
#include "vfs/find_hooks.h"

namespace {

using namespace zempa;
using namespace zempa::test;
namespace fs = std::filesystem;

constexpr int Entries = 5000;
constexpr int Runs = 5;
constexpr double Target = 0.5;

using FindFirst = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
using FindNext = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
using FindCloseFn = BOOL(WINAPI*)(HANDLE);

int ListAll(FindFirst first, FindNext next, FindCloseFn close, const wchar_t* pattern) {
    WIN32_FIND_DATAW data;
    const HANDLE search = first(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return -1;
    int count = 1;
    while (next(search, &data)) ++count;
    close(search);
    return count;
}

} // namespace

int RunFindBenchmark() {
    TempDir folder(L"zfindbench");
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    SetCurrentDirectoryW(folder.Path().c_str());
    MessageBoxCapture boxes; // the mount's warning about the benchmark's own folder

    const PackKeys keys = PackKeys::Random();
    PackWriter writer(keys, NameMode::PlainNames);
    for (int i = 0; i < Entries; ++i) {
        writer.Add(PlainEntry(fmt::format(L"packonly\\file{:05}.txt", i), "p"));
        writer.Add(PlainEntry(fmt::format(L"merged\\pack{:05}.txt", i), "p"));
    }
    fs::create_directories(folder.Path() / L"res");
    writer.Write(folder.Path() / L"res" / L"find_1.pswj");
    fs::create_directories(folder.Path() / L"real");
    fs::create_directories(folder.Path() / L"merged");
    for (int i = 0; i < Entries; ++i) {
        WriteFile(folder.Path() / L"real" / fmt::format(L"file{:05}.txt", i), "r");
        WriteFile(folder.Path() / L"merged" / fmt::format(L"disk{:05}.txt", i), "r");
    }
    const std::wstring include[] = {L"res\\find_*.pswj"};
    MountPacks(PresetKeyMountOptions(keys, include));

    const auto realFirst = api::FindFirstFileW.Call();
    const auto realNext = api::FindNextFileW.Call();
    const auto realClose = api::FindClose.Call();
    const int packCount = ListAll(&HookedFindFirstFileW, &HookedFindNextFileW, &HookedFindClose, L"packonly\\*");
    const int mergedCount = ListAll(&HookedFindFirstFileW, &HookedFindNextFileW, &HookedFindClose, L"merged\\*");
    const int realCount = ListAll(realFirst, realNext, realClose, L"real\\*");
    int result = 2;
    if (packCount >= Entries && mergedCount >= 2 * Entries && realCount >= Entries) {
        double pack = 1e30, merged = 1e30, real = 1e30;
        for (int i = 0; i < Runs; ++i) {
            pack = std::min(pack, bench::SecondsOf([&] {
                ListAll(&HookedFindFirstFileW, &HookedFindNextFileW, &HookedFindClose, L"packonly\\*");
            }));
            merged = std::min(merged, bench::SecondsOf([&] {
                ListAll(&HookedFindFirstFileW, &HookedFindNextFileW, &HookedFindClose, L"merged\\*");
            }));
            real = std::min(real, bench::SecondsOf([&] { ListAll(realFirst, realNext, realClose, L"real\\*"); }));
        }
        std::printf("\ndirectory searches through the find replacements against the real listing of %d files, best "
                    "of %d\n",
                    Entries, Runs);
        std::printf("%-44s %10s %10s %8s  %s\n", "listing", "ours ms", "real ms", "ratio", "target");
        const double packRatio = pack / real;
        std::printf("%-44s %10.2f %10.2f %8.2f  %s\n", fmt::format("pack-only folder, {} entries", packCount).c_str(),
                    pack * 1e3, real * 1e3, packRatio, packRatio <= Target ? "at most 0.5: met" : "at most 0.5: MISSED");
        std::printf("%-44s %10.2f %10.2f %8.2f  %s\n",
                    fmt::format("merged folder, {} entries", mergedCount).c_str(), merged * 1e3, real * 1e3,
                    merged / real, "reported");
        result = packRatio <= Target ? 0 : 1;
    } else {
        std::fprintf(stderr, "listings incomplete: pack %d, merged %d, real %d\n", packCount, mergedCount, realCount);
    }
    ShutdownFileLayer();
    SetCurrentDirectoryW(previous);
    return result;
}
