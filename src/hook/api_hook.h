#pragma once
// One record per Windows function that the system may replace or must call
// past its own replacements. The system's own code calls the real behaviour
// through `Original`, never through its import, so its calls stay correct
// whatever hooks are installed.

#include <windows.h>
// Declarations of the catalogued functions beyond windows.h.
#include <shlobj.h>
#include <shlwapi.h>
#include <winternl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "hook/hook_base.h"

namespace zempa {


// The owners hold the shared hook interface; InlineHook is always a
// SafeDetour and each element of IatHooks a MultiIatHook.
using IatHookList = std::vector<std::unique_ptr<HookBase>>;

enum class HookInstaller { File, Game, Font, None };

struct ApiHookRecord {
    ApiHookRecord(const char* name, const char* module, HookInstaller installer, uint64_t address,
                  const wchar_t* loadModule = nullptr, const char* importDll = nullptr);
    ~ApiHookRecord();
    ApiHookRecord(const ApiHookRecord&) = delete;
    ApiHookRecord& operator=(const ApiHookRecord&) = delete;

    const char* Name;        // exported function name
    const char* Module;      // exporting module of the import (catalogue column)
    HookInstaller Installer;
    const wchar_t* LoadModule; // resolved records: module passed to LoadLibraryW
    const char* ImportDll;     // resolved records: import DLL name in import-table mode

    uint64_t Target = 0;     // real function; 0 = unavailable
    uint64_t Original = 0;   // call-through pointer; equals Target unless an inline hook is in place
    std::unique_ptr<HookBase> InlineHook;
    std::unique_ptr<IatHookList> IatHooks;

    // One aligned 32-bit load, so a reader racing a hook change sees the old or the new pointer.
    void* OriginalAddress() const noexcept {
        return reinterpret_cast<void*>(
            static_cast<uintptr_t>(__atomic_load_n(reinterpret_cast<const uint32_t*>(&Original), __ATOMIC_ACQUIRE)));
    }
    bool IsResolvedAtInstall() const noexcept { return LoadModule != nullptr; }
};

template <typename Fn>
struct ApiHook : ApiHookRecord {
    using ApiHookRecord::ApiHookRecord;
    using FunctionType = Fn;
    // The real function with its own signature and calling convention.
    Fn* Call() const noexcept { return reinterpret_cast<Fn*>(OriginalAddress()); }
};

namespace api {
#define ZEMPA_API_STATIC(name, bytes, module, installer) extern ApiHook<decltype(::name)> name;
#define ZEMPA_API_RESOLVED(name, loadModule, importDll, installer) extern ApiHook<name##_t> name;
using GetOverlappedResultEx_t = BOOL WINAPI(HANDLE, LPOVERLAPPED, LPDWORD, DWORD, BOOL);
using MFCreateSourceReaderFromURL_t = HRESULT WINAPI(LPCWSTR, void* /*IMFAttributes*/, void** /*IMFSourceReader*/);
using MFCreateFile_t = HRESULT WINAPI(int /*MF_FILE_ACCESSMODE*/, int /*MF_FILE_OPENMODE*/, int /*MF_FILE_FLAGS*/,
                                      LPCWSTR, void** /*IMFByteStream*/);
#include "hook/api_hook_list.inl"
#undef ZEMPA_API_STATIC
#undef ZEMPA_API_RESOLVED
} // namespace api

// All 108 records, in catalogue order.
std::span<ApiHookRecord* const> ApiHookCatalogue();
ApiHookRecord* FindApiHook(std::string_view name);

// Install protocol shared by every installer (hook/api_hook_install.cpp). `importDll` empty = any DLL.
// Resolves a not-imported record first when its Target is still zero.
enum class HookMode { ImportTable, Inline };
void InstallApiHook(ApiHookRecord& hook, HookMode mode, const void* replacement,
                    const std::vector<std::wstring>& modules = {}, std::string_view importDll = {});
// Several at once, in order. In inline mode every detour is written while the
// process's other threads are suspended once, instead of once per function.
// A function that cannot be hooked stays unreplaced and the others go on;
// `failed` (when given) receives each error raised for one.
struct ApiHookRequest {
    ApiHookRecord* Hook;
    const void* Replacement;
    std::string_view ImportDll; // empty = any DLL
};
void InstallApiHooks(std::span<const ApiHookRequest> requests, HookMode mode,
                     const std::vector<std::wstring>& modules,
                     const std::function<void(const ApiHookRecord&, const std::exception&)>& failed = {});
void RemoveApiHook(ApiHookRecord& hook);
// Several at once; in inline mode every detour's bytes go back while the
// process's other threads are suspended once.
void RemoveApiHooks(std::span<ApiHookRecord* const> hooks);
// Whether an inline hook reports itself hooked or the import-hook list is not empty.
bool IsApiHookInstalled(const ApiHookRecord& hook);
// Looks a resolved-at-install record up by name (LoadLibraryW + GetProcAddress); keeps the module.
bool ResolveApiHook(ApiHookRecord& hook);
// Drops every owner without unhooking or destroying it (detach).
void OrphanAllApiHooks();

} // namespace zempa
