#pragma once
// Directory searches that see pack entries. An exact name that is a pack
// entry answers with that entry; a wildcard search in a folder holding pack
// entries answers with the union of the matching entries and the matching
// real files, each name once, the pack winning a name both sides have.
// Everything else goes to the real function with the normalised path.
//
// Emulated results are lower case and carry only the directory bit or
// FILE_ATTRIBUTE_NORMAL, also for the real files among them.

#include <windows.h>

#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_entry.h"
#include "vfs/file_layer_state.h"

namespace zempa {

// One emulated search. Names is fixed when the search starts; only Cursor
// moves, one name per FindNextFile.
struct VirtualFind {
    absl::flat_hash_set<std::wstring> Names; // keys relative to BaseDir
    absl::flat_hash_set<std::wstring>::iterator Cursor;
};

using VirtualFindPtr = std::shared_ptr<VirtualFind>;

// Guards VirtualFindTable: shared for lookups, exclusive around one insert
// or erase. Never held while a search is read.
extern SRWLOCK VirtualFindTableLock;

// The search behind a handle, or null. The reference keeps it alive past a
// shutdown that empties the table under a running call.
VirtualFindPtr LookupVirtualFind(HANDLE handle) noexcept;

// Empties the table (file layer shutdown); no handle is closed.
void ClearVirtualFindTable() noexcept;
size_t VirtualFindCount() noexcept;

HANDLE StartVirtualSearchW(const wchar_t* path, size_t length, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                           FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags);
HANDLE StartVirtualSearchA(const char* path, size_t length, LPWIN32_FIND_DATAA findData);

// Fill one result record; false (record untouched) when the name does not
// fit into cFileName, so the caller leaves it out.
bool FillFindDataFromEntry(std::wstring_view key, const PackEntry& entry, WIN32_FIND_DATAW& data);
bool FillFindDataFromEntry(std::wstring_view key, const PackEntry& entry, WIN32_FIND_DATAA& data);
bool FillFindDataFromDisk(std::wstring_view key, WIN32_FIND_DATAW& data);
bool FillFindDataFromDisk(std::wstring_view key, WIN32_FIND_DATAA& data);

// Inserts the keys of those children that pass `filter` into `names`. A key
// handed to `filter` is followed by a null in memory.
void CollectDirectoryChildren(const std::vector<DirectoryListing>& children,
                              absl::FunctionRef<bool(std::wstring_view key, const PackEntry& entry)> filter,
                              absl::flat_hash_set<std::wstring>& names);

// "kernel" over exactly the first six characters, any case.
bool IsKernelCallerModule(std::wstring_view moduleFileName) noexcept;
// Whether a call returning to `returnAddress` comes from kernel32 or
// KernelBase; false when no module holds the address.
bool IsKernelCallerAddress(const void* returnAddress) noexcept;

HANDLE WINAPI HookedFindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                                     FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags);
// Inline mode: the system's own FindFirstFileW runs through FindFirstFileExW
// inside kernel32/KernelBase; those calls are passed on, not emulated twice.
HANDLE WINAPI HookedFindFirstFileExWInline(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                                           FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags);
HANDLE WINAPI HookedFindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
HANDLE WINAPI HookedFindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL WINAPI HookedFindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL WINAPI HookedFindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
BOOL WINAPI HookedFindClose(HANDLE findFile);

} // namespace zempa
