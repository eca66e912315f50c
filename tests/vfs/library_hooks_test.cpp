// DLLs stored in packs, loaded through the process's own LoadLibrary calls
// with the library replacements attached (both modes; the test executable
// stands in for the game), and the in-memory loader fed damaged images.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "pack/pack_entry.h"
#include "file_hook_settings.h"
#include "test_support.h"
#include "vfs/file_hooks.h"
#include "vfs/library_hooks.h"
#include "vfs/loader_records.h"
#include "vfs/memory_module.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

constexpr uintptr_t PackDllBase = 0x30000000;

std::string BinaryFile(const wchar_t* name) { return ReadFile(BinDir() / name); }

std::wstring Events() {
    wchar_t events[256] = {};
    const DWORD length = GetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", events, 256);
    return std::wstring(events, length < 256 ? length : 0);
}

void ClearEvents() { SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", nullptr); }

// Nothing of an image is left at `address`: the heap may take the freed
// range again, but not with a PE header at its start.
bool ImageGone(uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return true;
    return std::memcmp(reinterpret_cast<const void*>(address), "MZ", 2) != 0;
}

WriterEntry LibraryEntry(std::wstring name, std::string content) {
    WriterEntry entry = PlainEntry(std::move(name), std::move(content), EntryMethod::Chunked, Compression::Zstd);
    entry.Library = true;
    entry.ChunkSize = 4096;
    return entry;
}

const ApiHookRecord* const LibraryRecords[] = {&api::LoadLibraryA, &api::LoadLibraryW, &api::LoadLibraryExA,
                                              &api::LoadLibraryExW, &api::GetProcAddress, &api::FreeLibrary};

// The pack DLLs mounted as library entries, the file hooks installed in the
// test's mode; the library group (which shutdown leaves attached) removed
// again at the end.
struct LoaderCase {
    HookMode Mode;
    int32_t Backend;
};
void PrintTo(const LoaderCase& c, std::ostream* out) {
    *out << (c.Mode == HookMode::ImportTable ? "ImportTable" : "Inline") << " back end " << c.Backend;
}

class LibraryHooksTest : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override {
        previousBackend_ = MemoryModuleBackend;
        MemoryModuleBackend = GetParam().Backend;
        ClearEvents();
        SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", nullptr);
        hookSettings_.Set({OwnFileName(), L"ucrtbase.dll"}, GetParam().Mode == HookMode::ImportTable);
        folder_.Mount(folder_.Writer()
                          .Add(LibraryEntry(L"pack_dll.dll", BinaryFile(L"pack_dll.dll")))
                          .Add(LibraryEntry(L"pack_dll_user.dll", BinaryFile(L"pack_dll_user.dll")))
                          .Add(LibraryEntry(L"broken.dll", "MZ not an image"))
                          // A name the system has loaded already.
                          .Add(LibraryEntry(L"kernel32.dll", BinaryFile(L"pack_dll.dll")))
                          // Preferred base 0x30400000: the same 64 KiB granule bit as pack_dll.dll.
                          .Add(LibraryEntry(L"pack_dll_large.dll", BinaryFile(L"pack_dll_large.dll")))
                          // No file of this name exists anywhere the system looks.
                          .Add(LibraryEntry(L"pack_only.dll", BinaryFile(L"pack_dll.dll"))));
        InstallFileHooks(FileHookOptions{});
        for (const ApiHookRecord* record : LibraryRecords) ASSERT_TRUE(IsApiHookInstalled(*record)) << record->Name;
    }
    void TearDown() override {
        ShutdownFileLayer();
        for (const ApiHookRecord* record : LibraryRecords) RemoveApiHook(*const_cast<ApiHookRecord*>(record));
        SystemKnowsModule = &SystemLookupsFindModule;
        MemoryModuleBackend = previousBackend_;
    }

    bool SystemLoader() const { return GetParam().Backend == 1; }
    // What the unload shows: the default back end detaches the entry point,
    // then the TLS callbacks; the image loader the entry point only; the
    // manual mapper the TLS callbacks, then the entry point.
    const wchar_t* UnloadedEvents() const {
        switch (GetParam().Backend) {
        case 1: return L"TADt";
        case 2: return L"TAD";
        default: return L"TAtD";
        }
    }

    static PackModule& Module(const wchar_t* key) { return *PackEntryMap.find(key)->second->packModule; }

    MountedGameFolder folder_;

private:
    FileHookSettings hookSettings_;
    int32_t previousBackend_ = 1;
};

using ValueFn = int (*)();
using AddOneFn = int (*)(int);

TEST_P(LibraryHooksTest, PackDllLoadsOnceServesItsExportsAndUnloadsAtTheLastFree) {
    const HMODULE module = LoadLibraryW(L"pack_dll.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module), PackDllBase);
    EXPECT_EQ(LoadLibraryA("PACK_DLL.dll"), module);
    EXPECT_EQ(LoadLibraryExW(L".\\pack_dll.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), module);
    EXPECT_EQ(Module(L"pack_dll.dll").RefCount.load(), 3);
    EXPECT_EQ(Events(), L"TA"); // TLS callback, then the entry point, once

    auto value = reinterpret_cast<ValueFn>(GetProcAddress(module, "PackValue"));
    auto addOne = reinterpret_cast<AddOneFn>(GetProcAddress(module, MAKEINTRESOURCEA(6)));
    auto* data = reinterpret_cast<int*>(GetProcAddress(module, "PackData"));
    auto** pointer = reinterpret_cast<int**>(GetProcAddress(module, "PackDataPointer"));
    ASSERT_TRUE(value && addOne && data && pointer);
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(addOne(1), 2);
    EXPECT_EQ(*pointer, data);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "PackForwardedTickCount")),
              reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    SetLastError(0);
    if (GetParam().Backend == 3) {
        // The manual mapper matches names without ASCII case.
        EXPECT_EQ(GetProcAddress(module, "packvalue"), reinterpret_cast<FARPROC>(value));
    } else {
        EXPECT_EQ(GetProcAddress(module, "packvalue"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(11)), nullptr); // one past the last ordinal

    if (SystemLoader()) {
        // The system's loader knows it by name and by address while loaded.
        EXPECT_EQ(GetModuleHandleW(L"pack_dll.dll"), module);
        HMODULE byAddress = nullptr;
        EXPECT_TRUE(GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(value), &byAddress));
        EXPECT_EQ(byAddress, module);
    } else {
        EXPECT_EQ(GetModuleHandleW(L"pack_dll.dll"), nullptr);
    }

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(value(), 42); // still loaded
    EXPECT_EQ(Events(), L"TA");
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Events(), UnloadedEvents());
    EXPECT_EQ(Module(L"pack_dll.dll").ImageCopy, nullptr);
    EXPECT_TRUE(ImageGone(PackDllBase));
    EXPECT_EQ(Module(L"pack_dll.dll").Handle, nullptr);
    EXPECT_EQ(PackModuleCount(), 0u);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"pack_dll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Freed to zero: the system answers.
    EXPECT_FALSE(FreeLibrary(module));

    ClearEvents();
    const HMODULE again = LoadLibraryW(L"pack_dll.dll");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Events(), L"TA");
    EXPECT_EQ(reinterpret_cast<ValueFn>(GetProcAddress(again, "PackValue"))(), 42);
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_P(LibraryHooksTest, TakenPreferredBaseRelocatesTheImage) {
    void* blocker = VirtualAlloc(reinterpret_cast<void*>(PackDllBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(blocker, nullptr);
    const HMODULE module = LoadLibraryW(L"pack_dll.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(reinterpret_cast<uintptr_t>(module), PackDllBase);
    auto* data = reinterpret_cast<int*>(GetProcAddress(module, "PackData"));
    auto** pointer = reinterpret_cast<int**>(GetProcAddress(module, "PackDataPointer"));
    ASSERT_TRUE(data && pointer);
    EXPECT_EQ(*pointer, data);
    EXPECT_EQ(reinterpret_cast<ValueFn>(GetProcAddress(module, "PackValue"))(), 42);
    EXPECT_TRUE(FreeLibrary(module));
    VirtualFree(blocker, 0, MEM_RELEASE);
}

// The replacements skip the table for handles whose granule bit no loaded
// module has; freeing one of two modules that share a bit keeps the other's.
TEST_P(LibraryHooksTest, FreeingOneModuleKeepsAnotherOfTheSameBitServed) {
    const HMODULE module = LoadLibraryW(L"pack_dll.dll");
    const HMODULE large = LoadLibraryW(L"pack_dll_large.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    ASSERT_NE(large, nullptr) << GetLastError();
    EXPECT_EQ(PackModuleCount(), 2u);
    EXPECT_TRUE(FreeLibrary(large));
    EXPECT_EQ(PackModuleCount(), 1u);
    const auto value = reinterpret_cast<ValueFn>(GetProcAddress(module, "PackValue"));
    ASSERT_NE(value, nullptr) << GetLastError();
    EXPECT_EQ(value(), 42);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(PackModuleCount(), 0u);
    EXPECT_TRUE(ImageGone(PackDllBase));
}

TEST_P(LibraryHooksTest, FailedLoadsFallBackToTheSystem) {
    struct Case {
        const char* What;
        const wchar_t* Name;
        std::function<void()> Arrange;
    };
    const Case cases[] = {
        {"damaged image", L"broken.dll", [] {}},
        {"entry point returns FALSE", L"pack_only.dll",
         [] { SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", L"1"); }},
        {"the system's lookups miss the record (default back end)", L"pack_only.dll",
         [] { SystemKnowsModule = [](HMODULE, std::wstring_view) { return false; }; }},
    };
    for (const Case& c : cases) {
        if (!SystemLoader() && std::string_view(c.What).find("default back end") != std::string_view::npos) continue;
        SCOPED_TRACE(c.What);
        c.Arrange();
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.Name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_TRUE(ImageGone(PackDllBase));
        EXPECT_EQ(PackModuleCount(), 0u);
        EXPECT_EQ(GetModuleHandleW(L"pack_only.dll"), nullptr);
        SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", nullptr);
        SystemKnowsModule = &SystemLookupsFindModule;
    }
    // Each later load tries again.
    const HMODULE module = LoadLibraryW(L"pack_only.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_P(LibraryHooksTest, AModuleTheSystemHasLoadedUnderThatNameWins) {
    const HMODULE module = LoadLibraryW(L"kernel32.dll");
    EXPECT_EQ(module, GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(PackModuleCount(), 0u);
    EXPECT_EQ(Module(L"kernel32.dll").RefCount.load(), 0);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_P(LibraryHooksTest, NamesOutsideThePacksReachTheSystem) {
    const HMODULE system = LoadLibraryW(L"version.dll");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(PackModuleCount(), 0u);
    EXPECT_NE(GetProcAddress(system, "GetFileVersionInfoW"), nullptr);
    EXPECT_TRUE(FreeLibrary(system));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"no_such_library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

std::string CaseName(const ::testing::TestParamInfo<LoaderCase>& info) {
    return std::string(info.param.Mode == HookMode::ImportTable ? "ImportTable" : "Inline") + "Backend" +
           std::to_string(info.param.Backend);
}

INSTANTIATE_TEST_SUITE_P(Loaders, LibraryHooksTest,
                         ::testing::Values(LoaderCase{HookMode::ImportTable, 1}, LoaderCase{HookMode::Inline, 1},
                                           LoaderCase{HookMode::ImportTable, 2}, LoaderCase{HookMode::Inline, 2},
                                           LoaderCase{HookMode::ImportTable, 3}, LoaderCase{HookMode::Inline, 3}),
                         CaseName);

// Re-entry from a module's own initialisation, and concurrent first loads.
// Inline only: the module's own calls reach the replacements only then.
class LibraryHooksInlineTest : public LibraryHooksTest {};

TEST_P(LibraryHooksInlineTest, PackDllImportingAnotherAndUsingItFromItsEntryPoint) {
    std::atomic<HMODULE> user{nullptr};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        user = LoadLibraryW(L"pack_dll_user.dll");
        done = true;
    });
    // A deadlock on the loader's own lock would end the wait, not the test.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (!done.load() && GetTickCount64() < deadline) Sleep(10);
    if (!done.load()) {
        loader.detach();
        FAIL() << "the load did not finish within the wait";
    }
    loader.join();
    ASSERT_NE(user.load(), nullptr);
    EXPECT_EQ(reinterpret_cast<ValueFn>(GetProcAddress(user, "UserValue"))(), 43);
    EXPECT_EQ(reinterpret_cast<ValueFn>(GetProcAddress(user, "UserEntryResult"))(), 100);
    EXPECT_EQ(Module(L"pack_dll.dll").RefCount.load(), 1); // the import; the entry point's own pair freed
    EXPECT_EQ(Events(), L"TA");
    EXPECT_TRUE(FreeLibrary(user));
    if (GetParam().Backend == 3) {
        // The manual mapper never releases the modules it loads for imports.
        EXPECT_EQ(Events(), L"TA");
        EXPECT_EQ(Module(L"pack_dll.dll").RefCount.load(), 1);
    } else {
        EXPECT_EQ(Events(), UnloadedEvents());
        EXPECT_EQ(PackModuleCount(), 0u);
    }
}

TEST_P(LibraryHooksInlineTest, EightThreadsLoadingOneDllShareOneLoad) {
    std::vector<std::thread> threads;
    std::vector<HMODULE> handles(8);
    for (size_t i = 0; i < handles.size(); ++i) {
        threads.emplace_back([&, i] { handles[i] = LoadLibraryW(L"pack_dll.dll"); });
    }
    for (std::thread& thread : threads) thread.join();
    for (HMODULE handle : handles) EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), PackDllBase);
    EXPECT_EQ(Events(), L"TA");
    EXPECT_EQ(Module(L"pack_dll.dll").RefCount.load(), 8);
    for (HMODULE handle : handles) EXPECT_TRUE(FreeLibrary(handle));
    EXPECT_EQ(Events(), UnloadedEvents());
}

INSTANTIATE_TEST_SUITE_P(Loaders, LibraryHooksInlineTest,
                         ::testing::Values(LoaderCase{HookMode::Inline, 1}, LoaderCase{HookMode::Inline, 2},
                                           LoaderCase{HookMode::Inline, 3}),
                         CaseName);

} // namespace
} // namespace zempa::test
