// The library replacements against the system, in one process, alternating,
// best of several rounds:
//
// - GetProcAddress of a kernel32 export through this program's own import,
//   with the library group attached (and a pack DLL loaded, so the handle is
//   looked up) against the same call without the group, in both hook modes
//   (target: at most 1.15);
// - LoadLibraryW + FreeLibrary of a 1 MiB DLL held in a pack as the game's
//   entries are (Chunked, zstd, XChaCha20-Poly1305 chunks, cache mode 0, so
//   every load decodes the entry), per back end, against the system's own
//   LoadLibraryW + FreeLibrary of the same DLL on disk (target: at most 1.5);
// - reported with them: the same DLL in a cache-mode-1 entry whose cache is
//   warm (the loader's own work without the decode), and the decode of the
//   entry alone.

#include "library_bench.h"

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pack.h"
#include "bench_timing.h"
#include "core/startup.h"
#include "hook/api_hook.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/library_hooks.h"
#include "vfs/pack_module_image.h"

namespace {

using namespace zempa;
using namespace zempa::test;
namespace fs = std::filesystem;

constexpr int Rounds = 9;
constexpr int ProcCalls = 20000;
constexpr int LoadRuns = 15;
constexpr double ProcTarget = 1.15;
constexpr double LoadTarget = 1.5;
constexpr wchar_t DllName[] = L"pack_dll_large.dll";
constexpr wchar_t CachedDllName[] = L"pack_dll_cached.dll";

// The library group as the file layer attaches it.
ApiHookRecord* const LibraryRecords[] = {&api::LoadLibraryA,   &api::LoadLibraryW,   &api::LoadLibraryExA,
                                         &api::LoadLibraryExW, &api::GetProcAddress, &api::FreeLibrary};
const void* const LibraryReplacements[] = {
    reinterpret_cast<const void*>(&HookedLoadLibraryA),   reinterpret_cast<const void*>(&HookedLoadLibraryW),
    reinterpret_cast<const void*>(&HookedLoadLibraryExA), reinterpret_cast<const void*>(&HookedLoadLibraryExW),
    reinterpret_cast<const void*>(&HookedGetProcAddress), reinterpret_cast<const void*>(&HookedFreeLibrary)};

void AttachLibraryGroup(HookMode mode) {
    std::vector<ApiHookRequest> requests;
    for (size_t i = 0; i < std::size(LibraryRecords); ++i) {
        const char* importDll = LibraryRecords[i]->ImportDll;
        requests.push_back({LibraryRecords[i], LibraryReplacements[i], importDll ? importDll : ""});
    }
    InstallApiHooks(requests, mode, {OwnFileName()});
}

volatile uintptr_t Sink = 0;

// Through the import slot, as the game calls it. Not inlined: the compiler
// takes an import slot for a constant and would read it once for the caller.
[[gnu::noinline]] void ResolveMany(HMODULE kernel) {
    for (int i = 0; i < ProcCalls; ++i) Sink = Sink + reinterpret_cast<uintptr_t>(GetProcAddress(kernel, "GetTickCount"));
}

void PrintRow(const std::string& name, double ours, double real, double target, bool& allMet) {
    const double ratio = ours / real;
    const bool met = ratio <= target;
    allMet = allMet && met;
    std::printf("%-44s %10.3f %10.3f %8.2f  at most %.2f: %s\n", name.c_str(), ours * 1e3, real * 1e3, ratio, target,
                met ? "met" : "MISSED");
}

} // namespace

int RunLibraryBenchmark() {
    const std::string dll = ReadFile(BinDir() / DllName);
    if (dll.size() < (1u << 20)) {
        std::fprintf(stderr, "%ls is missing or smaller than 1 MiB\n", DllName);
        return 2;
    }
    TempDir folder(L"zlibbench");
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    SetCurrentDirectoryW(folder.Path().c_str());
    const int32_t previousBackend = MemoryModuleBackend;

    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    WriterEntry entry = PlainEntry(DllName, dll, EntryMethod::Chunked, Compression::Zstd);
    entry.Library = true;
    WriterEntry cached = entry;
    cached.Name = CachedDllName;
    cached.CacheMode = 1;
    writer.Add(std::move(entry)).Add(std::move(cached));
    const bench::BenchPackMount mount(writer, folder.Path() / L"lib_1.pswj", folder.Path());
    fs::create_directories(folder.Path() / L"disk");
    const fs::path diskDll = folder.Path() / L"disk" / DllName;
    WriteFile(diskDll, dll);
    if (!mount.Mounted()) {
        std::fprintf(stderr, "the library pack did not mount\n");
        SetCurrentDirectoryW(previous);
        return 2;
    }

    int result = 0;
    bool allMet = true;
    std::printf("\nlibrary replacements against the system, best of %d alternating rounds\n", Rounds);
    std::printf("%-44s %10s %10s %8s  %s\n", "row", "ours ms", "real ms", "ratio", "target");

    // A pack module stays loaded, so GetProcAddress looks its handle up.
    MemoryModuleBackend = 1;
    const HMODULE loaded = HookedLoadLibraryW(DllName);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (loaded == nullptr) {
        std::fprintf(stderr, "the pack DLL does not load: %lu\n", GetLastError());
        result = 2;
    } else {
        for (HookMode mode : {HookMode::ImportTable, HookMode::Inline}) {
            double with = 1e30, without = 1e30;
            for (int round = 0; round < Rounds; ++round) {
                without = std::min(without, bench::SecondsOf([&] { ResolveMany(kernel); }));
                AttachLibraryGroup(mode);
                if (!IsApiHookInstalled(api::GetProcAddress)) {
                    std::fprintf(stderr, "GetProcAddress could not be hooked\n");
                    result = 2;
                }
                with = std::min(with, bench::SecondsOf([&] { ResolveMany(kernel); }));
                RemoveApiHooks(LibraryRecords);
            }
            PrintRow(fmt::format("GetProcAddress x{}, {}", ProcCalls,
                                 mode == HookMode::ImportTable ? "import table" : "inline"),
                     with, without, ProcTarget, allMet);
        }
        HookedFreeLibrary(loaded);
    }

    const auto systemLoad = api::LoadLibraryW.Call();
    const auto systemFree = api::FreeLibrary.Call();
    bool failed = false;
    auto packPair = [&](const wchar_t* name) {
        const HMODULE module = HookedLoadLibraryW(name);
        failed = failed || module == nullptr || PackModuleCount() != 1;
        HookedFreeLibrary(module);
    };
    auto diskPair = [&] {
        const HMODULE module = systemLoad(diskDll.c_str());
        failed = failed || module == nullptr;
        systemFree(module);
    };
    for (int32_t backend = 1; backend <= 3 && result == 0; ++backend) {
        MemoryModuleBackend = backend;
        packPair(CachedDllName); // fills the cache that mode 1 keeps
        double pack = 1e30, warm = 1e30, disk = 1e30;
        for (int run = 0; run < LoadRuns; ++run) {
            pack = std::min(pack, bench::SecondsOf([&] { packPair(DllName); }));
            warm = std::min(warm, bench::SecondsOf([&] { packPair(CachedDllName); }));
            disk = std::min(disk, bench::SecondsOf(diskPair));
        }
        if (failed) {
            std::fprintf(stderr, "a load of back end %d or from disk failed\n", backend);
            result = 2;
            break;
        }
        PrintRow(fmt::format("LoadLibraryW + FreeLibrary 1 MiB, back end {}", backend), pack, disk, LoadTarget,
                 allMet);
        std::printf("%-44s %10.3f %10.3f %8.2f  reported\n",
                    fmt::format("  the same, entry cached (mode 1), back end {}", backend).c_str(), warm * 1e3,
                    disk * 1e3, warm / disk);
    }
    if (result == 0) {
        const std::wstring fullPath = (folder.Path() / DllName).wstring();
        const double read = bench::BestSeconds(LoadRuns, [&] { failed = failed || !ReadPackModuleImage(fullPath); });
        if (failed) result = 2;
        else std::printf("%-44s %10.3f %10s %8s  reported\n", "  decoding the 1 MiB entry alone", read * 1e3, "-", "-");
    }

    MemoryModuleBackend = previousBackend;
    SetCurrentDirectoryW(previous);
    if (result != 0) return result;
    return allMet ? 0 : 1;
}
