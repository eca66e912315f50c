#pragma once
// DLLs held in the packs: the replacements of LoadLibrary*, GetProcAddress
// and FreeLibrary load such a module from memory with the back end chosen by
// MemoryModuleBackend, count its references and unload it at the last
// FreeLibrary; every other name and handle reaches the real functions.

#include <windows.h>

#include <cstddef>

#include "pack/pack_entry.h"

namespace zempa {

// Guards PackModuleTable: shared for a lookup, exclusive for a whole load or
// unload. The thread holding it exclusive may enter the library functions
// again (a module's entry point or TLS callbacks loading, resolving or
// freeing a pack DLL, or imports bound through the replacements) without
// waiting on itself. Taken before VirtualFileTableLock, never after.
extern SRWLOCK PackModuleTableLock;

// The loaded pack module behind a handle, or null.
PackModule* LookupPackModule(HMODULE handle) noexcept;
// The caller holds the lock exclusive. A handle already present keeps its
// entry.
void RegisterPackModule(HMODULE handle, PackModule* module);
void UnregisterPackModule(HMODULE handle) noexcept;
// Forgets every loaded module without unloading it (file layer shutdown).
void ClearPackModuleTable() noexcept;
size_t PackModuleCount() noexcept;

// The real LoadLibraryExW of the normalised full path, then of the name as
// given.
HMODULE LibraryLoadFallback(const wchar_t* name, const wchar_t* fullPath, HANDLE file, DWORD flags);

// `length` in characters; the name need not be terminated and may be null
// with length 0.
HMODULE LoadVirtualLibrary(const wchar_t* name, size_t length, HANDLE file, DWORD flags);

HMODULE WINAPI HookedLoadLibraryA(LPCSTR fileName);
HMODULE WINAPI HookedLoadLibraryW(LPCWSTR fileName);
HMODULE WINAPI HookedLoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
HMODULE WINAPI HookedLoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI HookedFreeLibrary(HMODULE module);

} // namespace zempa
