/*
 * Hooks a function by overwriting the 32-bit import-address slots through which modules call it.
 * CollectIatSlots chooses the modules to search (one named module, a given base, or every loaded
 * module) and gets their slots from FindIatSlots; Hook and Unhook both collect afresh. Hook keeps
 * each slot's first original value in savedValues_, and Unhook writes those values back and clears
 * the map.
 */
#include "hook/multi_iat_hook.h"

#include "hook/code_patch.h"

#include <psapi.h>

#include <array>

namespace zempa {

namespace {

constexpr size_t kSlotSize = 4;

bool IsReadableImage(HMODULE base) {
    const auto* bytes = reinterpret_cast<const char*>(base);
    return bytes != nullptr && code::ReadableSize(reinterpret_cast<uintptr_t>(bytes), 2) == 2 && bytes[0] == 'M' &&
           bytes[1] == 'Z';
}

// Starts with room for 256 handles and, when the process has more, grows to the reported count
// plus 16 and asks again, since the list may have grown in the meantime; a failed enumeration
// yields no modules.
std::vector<HMODULE> LoadedModules() {
    std::vector<HMODULE> modules(256);
    for (;;) {
        DWORD needed = 0;
        const auto bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) return {};
        if (needed <= bytes) {
            modules.resize(needed / sizeof(HMODULE));
            return modules;
        }
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
}

std::wstring ModuleBaseName(HMODULE module) {
    std::array<wchar_t, MAX_PATH> name{};
    const DWORD length = GetModuleBaseNameW(GetCurrentProcess(), module, name.data(), static_cast<DWORD>(name.size()));
    // On failure the length is zero, and the empty name makes FindIatSlots parse that module
    // without caching it.
    return std::wstring(name.data(), length);
}

} // namespace

MultiIatHook::MultiIatHook(std::string importDll, std::string functionName, std::wstring moduleName,
                           HMODULE moduleBase, uint64_t replacement)
    : importDll_(std::move(importDll)), functionName_(std::move(functionName)), moduleName_(std::move(moduleName)),
      moduleBase_(moduleBase), replacement_(replacement) {}

MultiIatHook::~MultiIatHook() {
    if (hooked_) Unhook();
}

bool MultiIatHook::Hook() {
    bool patched = false;
    for (const uintptr_t slot : CollectIatSlots()) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(slot), &info, sizeof(info)) != sizeof(info)) continue;
        // Only the 4-byte slot is made writable, and its protection is put back right after the
        // store.
        const auto previous = ChangeProtection(slot, kSlotSize, code::WritableProtection(info.Protect));
        if (!previous) continue; // never write a slot that could not be made writable
        auto* word = reinterpret_cast<uint32_t*>(slot);
        // try_emplace keeps the value from the first Hook, so hooking a slot twice never records
        // the replacement as its original.
        savedValues_.try_emplace(slot, __atomic_load_n(word, __ATOMIC_ACQUIRE));
        // One aligned store: a caller racing the patch sees the old or the new address.
        __atomic_store_n(word, static_cast<uint32_t>(replacement_), __ATOMIC_RELEASE);
        ChangeProtection(slot, kSlotSize, *previous);
        patched = true;
    }
    if (patched) hooked_ = true;
    return patched;
}

bool MultiIatHook::Unhook() {
    if (!hooked_) return false;
    // Slots are collected again, so a slot no longer found, for example in a module since
    // unloaded, is skipped, yet its saved value is still dropped by the clear below.
    for (const uintptr_t slot : CollectIatSlots()) {
        const auto saved = savedValues_.find(slot);
        if (saved == savedValues_.end()) continue;
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(slot), &info, sizeof(info)) != sizeof(info)) continue;
        const auto previous = ChangeProtection(slot, kSlotSize, code::WritableProtection(info.Protect));
        if (!previous) continue;
        __atomic_store_n(reinterpret_cast<uint32_t*>(slot), static_cast<uint32_t>(saved->second), __ATOMIC_RELEASE);
        ChangeProtection(slot, kSlotSize, *previous);
    }
    savedValues_.clear();
    hooked_ = false;
    return true;
}

std::vector<uintptr_t> MultiIatHook::CollectIatSlots() {
    if (!moduleName_.empty()) {
        // A named module is looked up again on every call, so both Hook and Unhook follow it to
        // its current base; when it is not loaded there are no slots.
        moduleBase_ = GetModuleHandleW(moduleName_.c_str());
        if (moduleBase_ == nullptr) return {};
        return FindIatSlots(moduleName_, moduleBase_, importDll_, functionName_);
    }
    if (moduleBase_ != nullptr && IsReadableImage(moduleBase_)) {
        return FindIatSlots(std::wstring(), moduleBase_, importDll_, functionName_);
    }
    // With no usable base the stored one is forgotten and every loaded module is searched, each
    // one cached under its own base name.
    moduleBase_ = nullptr;
    std::vector<uintptr_t> slots;
    for (const HMODULE module : LoadedModules()) {
        const std::vector<uintptr_t> found = FindIatSlots(ModuleBaseName(module), module, importDll_, functionName_);
        slots.insert(slots.end(), found.begin(), found.end());
    }
    return slots;
}

void InstallIatHooks(IatHookList& list, const std::vector<std::wstring>& modules, const std::string& importDll,
                     const std::string& functionName, uint64_t replacement) {
    for (const std::wstring& module : modules) {
        auto hook = std::make_unique<MultiIatHook>(importDll, functionName, module, nullptr, replacement);
        if (hook->Hook()) list.push_back(std::move(hook));
    }
}

} // namespace zempa
