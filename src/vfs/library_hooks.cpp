#include "vfs/library_hooks.h"

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/logging.h"
#include "core/text.h"
#include "core/startup.h"
#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "vfs/ansi_path.h"
#include "vfs/manual_mapper.h"
#include "vfs/memory_image.h"
#include "vfs/memory_module.h"
#include "vfs/pack_module_image.h"
#include "vfs/path_normalize.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedLoadLibraryA), decltype(&::LoadLibraryA)>);
static_assert(std::is_same_v<decltype(&HookedLoadLibraryW), decltype(&::LoadLibraryW)>);
static_assert(std::is_same_v<decltype(&HookedLoadLibraryExA), decltype(&::LoadLibraryExA)>);
static_assert(std::is_same_v<decltype(&HookedLoadLibraryExW), decltype(&::LoadLibraryExW)>);
static_assert(std::is_same_v<decltype(&HookedGetProcAddress), decltype(&::GetProcAddress)>);
static_assert(std::is_same_v<decltype(&HookedFreeLibrary), decltype(&::FreeLibrary)>);

SRWLOCK PackModuleTableLock = SRWLOCK_INIT;

namespace {

absl::flat_hash_map<HMODULE, PackModule*> PackModuleTable;
std::atomic<size_t> LoadedPackModules{0};
// One bit per 64 KiB-aligned handle in the table, by its allocation
// granule: GetProcAddress and FreeLibrary of a system module, nearly every
// call, skip the lock when its bit is clear. Changed under the exclusive lock.
std::atomic<uint64_t> PackModuleHandleBits{0};

uint64_t HandleBit(HMODULE handle) noexcept {
    return uint64_t{1} << ((reinterpret_cast<uintptr_t>(handle) >> 16) & 63);
}
// The thread holding PackModuleTableLock exclusive; 0 when none does.
std::atomic<DWORD> ExclusiveOwner{0};

bool HeldExclusiveByThisThread() noexcept {
    return ExclusiveOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

// Exclusive hold that lets the holding thread enter again: a module's own
// initialisation runs under it and may call back into the library functions.
class ExclusiveModuleLock {
public:
    ExclusiveModuleLock() noexcept : outer_(!HeldExclusiveByThisThread()) {
        if (outer_) {
            AcquireSRWLockExclusive(&PackModuleTableLock);
            ExclusiveOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        }
    }
    ~ExclusiveModuleLock() {
        if (outer_) {
            ExclusiveOwner.store(0, std::memory_order_relaxed);
            ReleaseSRWLockExclusive(&PackModuleTableLock);
        }
    }
    ExclusiveModuleLock(const ExclusiveModuleLock&) = delete;
    ExclusiveModuleLock& operator=(const ExclusiveModuleLock&) = delete;

private:
    bool outer_;
};

void NoPreEntryAction(HMODULE) {}

// The manual mapper's laid-out copy, zeroed like every file image.
void FreeImageCopy(PackModule& module) noexcept {
    if (module.ImageCopy != nullptr) {
        SecureZeroMemory(module.ImageCopy, module.ImageSize);
        HeapFree(GetProcessHeap(), 0, module.ImageCopy);
    }
    module.ImageCopy = nullptr;
    module.ImageSize = 0;
}

std::wstring_view LastComponent(std::wstring_view path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

// Loads the module's image with the configured back end; `module.Handle` is
// set on success and null otherwise.
bool LoadWithBackend(PackModule& module, const std::wstring& fullPath) {
    auto image = ReadPackModuleImage(fullPath);
    if (!image) {
        if (GlobalLogger) GlobalLogger->warn("library: cannot read pack module {}", WideToMultiByte(fullPath, CP_UTF8));
        return false;
    }
    bool loaded;
    if (MemoryModuleBackend == 3) {
        const ManualMapping mapping = MapImageManually(*image, &NoPreEntryAction);
        module.ImageCopy = mapping.ImageCopy;
        module.ImageSize = mapping.ImageSize;
        module.Handle = mapping.Base;
        loaded = module.Handle != nullptr;
        if (!loaded) FreeImageCopy(module);
    } else if (MemoryModuleBackend == 2) {
        module.Handle = LoadImageFromMemory(image->data(), image->size(), &NoPreEntryAction);
        loaded = module.Handle != nullptr;
    } else {
        loaded = LoadMemoryModule(&module.Handle, *image, LastComponent(fullPath), fullPath, &NoPreEntryAction) >= 0 &&
                 module.Handle != nullptr;
    }
    if (!loaded) {
        const DWORD error = GetLastError();
        if (GlobalLogger) {
            GlobalLogger->warn("library: loading pack module {} from memory failed ({})",
                               WideToMultiByte(fullPath, CP_UTF8), error);
        }
        module.Handle = nullptr;
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace

PackModule* LookupPackModule(HMODULE handle) noexcept {
    if ((PackModuleHandleBits.load(std::memory_order_acquire) & HandleBit(handle)) == 0) return nullptr;
    const bool lock = !HeldExclusiveByThisThread();
    if (lock) AcquireSRWLockShared(&PackModuleTableLock);
    PackModule* module = nullptr;
    if (auto found = PackModuleTable.find(handle); found != PackModuleTable.end()) module = found->second;
    if (lock) ReleaseSRWLockShared(&PackModuleTableLock);
    return module;
}

void RegisterPackModule(HMODULE handle, PackModule* module) {
    if (PackModuleTable.try_emplace(handle, module).second) {
        LoadedPackModules.fetch_add(1);
        PackModuleHandleBits.fetch_or(HandleBit(handle), std::memory_order_release);
    }
}

void UnregisterPackModule(HMODULE handle) noexcept {
    if (PackModuleTable.erase(handle) == 0) return;
    LoadedPackModules.fetch_sub(1);
    // Another handle may share the bit.
    uint64_t bits = 0;
    for (const auto& [loaded, module] : PackModuleTable) bits |= HandleBit(loaded);
    PackModuleHandleBits.store(bits, std::memory_order_release);
}

void ClearPackModuleTable() noexcept {
    ExclusiveModuleLock lock;
    PackModuleTable.clear();
    LoadedPackModules.store(0);
    PackModuleHandleBits.store(0, std::memory_order_release);
}

size_t PackModuleCount() noexcept { return LoadedPackModules.load(); }

HMODULE LibraryLoadFallback(const wchar_t* name, const wchar_t* fullPath, HANDLE file, DWORD flags) {
    const HMODULE byFullPath = api::LoadLibraryExW.Call()(fullPath, file, flags);
    if (byFullPath != nullptr) return byFullPath;
    return api::LoadLibraryExW.Call()(name, file, flags);
}

HMODULE LoadVirtualLibrary(const wchar_t* name, size_t length, HANDLE file, DWORD flags) {
    const NormalizedPath path = NormalizeGamePath(name, length);
    // The real functions get a terminated copy of the name as given.
    const std::wstring givenName = name == nullptr ? std::wstring() : std::wstring(name, length);
    const wchar_t* given = name == nullptr ? nullptr : givenName.c_str();
    PackEntry* entry = FindVirtualFileEntry(path.Key());
    if (entry == nullptr || entry->packModule == nullptr) {
        return LibraryLoadFallback(given, path.FullPathText(), file, flags);
    }
    PackModule& module = *entry->packModule;
    ExclusiveModuleLock lock;
    // Asked only when its answer matters: a name with a folder makes the
    // system search the file system, a millisecond per load under Wine.
    if (module.Handle == nullptr && given != nullptr && GetModuleHandleW(given) != nullptr) {
        return LibraryLoadFallback(given, path.FullPathText(), file, flags);
    }
    if (module.Handle != nullptr) {
        // Also a module loading itself again from its own initialisation:
        // the handle is set before its entry point runs.
        module.RefCount.fetch_add(1);
        return module.Handle;
    }
    if (!LoadWithBackend(module, std::wstring(path.FullPath()))) {
        return LibraryLoadFallback(given, path.FullPathText(), file, flags);
    }
    RegisterPackModule(module.Handle, &module);
    module.RefCount.fetch_add(1);
    return module.Handle;
}

HMODULE WINAPI HookedLoadLibraryA(LPCSTR fileName) {
    return FailWindowsWayOnException(static_cast<HMODULE>(nullptr), [&] {
        const WidePathArgument name(fileName);
        return LoadVirtualLibrary(name.Data(), name.Length(), nullptr, 0);
    });
}

HMODULE WINAPI HookedLoadLibraryW(LPCWSTR fileName) {
    return FailWindowsWayOnException(static_cast<HMODULE>(nullptr), [&] {
        return LoadVirtualLibrary(fileName, fileName == nullptr ? 0 : std::wcslen(fileName), nullptr, 0);
    });
}

HMODULE WINAPI HookedLoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
    return FailWindowsWayOnException(static_cast<HMODULE>(nullptr), [&] {
        const WidePathArgument name(fileName);
        return LoadVirtualLibrary(name.Data(), name.Length(), file, flags);
    });
}

HMODULE WINAPI HookedLoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
    return FailWindowsWayOnException(static_cast<HMODULE>(nullptr), [&] {
        return LoadVirtualLibrary(fileName, fileName == nullptr ? 0 : std::wcslen(fileName), file, flags);
    });
}

FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR procName) {
    const PackModule* packModule = LookupPackModule(module);
    // The system's loader knows modules of the default back end.
    if (packModule == nullptr || packModule->Handle == nullptr || MemoryModuleBackend == 1) {
        return api::GetProcAddress.Call()(module, procName);
    }
    if (MemoryModuleBackend == 3) return FindImageExport(module, procName);
    return FindMemoryImageExport(module, procName);
}

BOOL WINAPI HookedFreeLibrary(HMODULE handle) {
    PackModule* module = LookupPackModule(handle);
    if (module == nullptr) return api::FreeLibrary.Call()(handle);
    ExclusiveModuleLock lock;
    // Freed to zero by another thread since the lookup: the system answers.
    if (module->Handle != handle) return api::FreeLibrary.Call()(handle);
    if (module->RefCount.fetch_sub(1) - 1 != 0) return TRUE;
    module->Handle = nullptr;
    BOOL result = TRUE;
    if (MemoryModuleBackend == 3) {
        result = UnmapImageManually(handle);
        FreeImageCopy(*module);
    } else if (MemoryModuleBackend == 2) {
        UnloadImageFromMemory(UnregisterMemoryImage(handle));
    } else {
        result = UnloadMemoryModule(handle) >= 0 ? TRUE : FALSE;
    }
    UnregisterPackModule(handle);
    return result;
}

} // namespace zempa
