#include "hook/api_hook.h"

#include <algorithm>
#include <array>

namespace zempa {

namespace {

// Bytes a stdcall function pops, as the linker decorates its import symbol.
template <typename T> struct StdcallArgBytes;
template <typename R, typename... A> struct StdcallArgBytes<R __stdcall(A...)> {
    static constexpr int value = (0 + ... + static_cast<int>((sizeof(A) + 3) / 4 * 4));
};

} // namespace

// The import-address entries of this module. Reading them at static
// initialisation gives the addresses the loader bound, never a local jump stub.
#define ZEMPA_API_STATIC(name, bytes, module, installer) \
    extern "C" void* const zempa_imp_##name __asm__("__imp__" #name "@" #bytes);
#define ZEMPA_API_RESOLVED(name, loadModule, importDll, installer)
#include "hook/api_hook_list.inl"
#undef ZEMPA_API_STATIC
#undef ZEMPA_API_RESOLVED

namespace api {
#define ZEMPA_API_STATIC(name, bytes, module, installer)                                              \
    static_assert(StdcallArgBytes<decltype(::name)>::value == bytes, "wrong import decoration: " #name); \
    ApiHook<decltype(::name)> name{#name, module, HookInstaller::installer,                              \
                                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(zempa_imp_##name))};
#define ZEMPA_API_RESOLVED(name, loadModule, importDll, installer) \
    ApiHook<name##_t> name{#name, "", HookInstaller::installer, 0, loadModule, importDll};
#include "hook/api_hook_list.inl"
#undef ZEMPA_API_STATIC
#undef ZEMPA_API_RESOLVED
} // namespace api

ApiHookRecord::ApiHookRecord(const char* name, const char* module, HookInstaller installer, uint64_t address,
                             const wchar_t* loadModule, const char* importDll)
    : Name(name), Module(module), Installer(installer), LoadModule(loadModule), ImportDll(importDll),
      Target(address), Original(address) {}

ApiHookRecord::~ApiHookRecord() = default;

std::span<ApiHookRecord* const> ApiHookCatalogue() {
    static const auto records = [] {
        return std::array{
#define ZEMPA_API_STATIC(name, bytes, module, installer) static_cast<ApiHookRecord*>(&api::name),
#define ZEMPA_API_RESOLVED(name, loadModule, importDll, installer) static_cast<ApiHookRecord*>(&api::name),
#include "hook/api_hook_list.inl"
#undef ZEMPA_API_STATIC
#undef ZEMPA_API_RESOLVED
        };
    }();
    return records;
}

ApiHookRecord* FindApiHook(std::string_view name) {
    for (ApiHookRecord* record : ApiHookCatalogue()) {
        if (name == record->Name) return record;
    }
    return nullptr;
}

bool ResolveApiHook(ApiHookRecord& hook) {
    if (hook.Target != 0) return true;
    if (!hook.IsResolvedAtInstall()) return false;
    // One module handle per resolved record, kept for the rest of the process.
    static std::array<HMODULE, 8> modules{};
    static std::array<const wchar_t*, 8> names{};
    size_t index = 0;
    while (index < names.size() && names[index] != nullptr && names[index] != hook.LoadModule) ++index;
    if (index == names.size()) return false;
    if (modules[index] == nullptr) {
        modules[index] = api::LoadLibraryW.Call()(hook.LoadModule);
        if (modules[index] == nullptr) return false;
        names[index] = hook.LoadModule;
    }
    FARPROC address = api::GetProcAddress.Call()(modules[index], hook.Name);
    if (address == nullptr) return false;
    hook.Target = hook.Original = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
    return true;
}

void OrphanAllApiHooks() {
    for (ApiHookRecord* record : ApiHookCatalogue()) {
        (void)record->InlineHook.release();
        (void)record->IatHooks.release();
    }
}

} // namespace zempa
