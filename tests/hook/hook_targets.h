#pragma once
// Access to the hand-written functions of hooktargets.dll for the hook tests.

#include "test_support.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace zempa::test {

using CdeclFn = int (*)(int);
using FastFn = int(__fastcall*)(int);

inline HMODULE HookTargets() {
    static const HMODULE module = LoadLibraryW((BinDir() / L"hooktargets.dll").c_str());
    return module;
}

inline uintptr_t HookTarget(HMODULE module, const char* name) {
    return reinterpret_cast<uintptr_t>(GetProcAddress(module, name));
}

inline uintptr_t HookTarget(const char* name) { return HookTarget(HookTargets(), name); }

template <typename Fn> Fn AsFunction(uint64_t address) {
    return reinterpret_cast<Fn>(static_cast<uintptr_t>(address));
}

inline uint64_t AddressOf(const void* function) { return reinterpret_cast<uintptr_t>(function); }

// The first bytes of a function, to compare before and after hooking.
inline std::array<uint8_t, 16> Prologue(uintptr_t address) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(address), bytes.size());
    return bytes;
}

} // namespace zempa::test
