#pragma once
// The second loader of pack DLLs: maps an image section by section with its
// own page protections and keeps a record per image in MemoryImageRegistry.
// The system's loader does not know these modules; the GetProcAddress
// replacement answers for them through FindMemoryImageExport.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "vfs/memory_module.h"

namespace zempa {

// Allocation and module functions an image is loaded with.
struct ImageCallbacks {
    decltype(&::VirtualAlloc) Alloc;
    decltype(&::VirtualFree) Free;
    decltype(&::LoadLibraryA) LoadLibrary;
    decltype(&::GetProcAddress) GetProcAddress;
    decltype(&::FreeLibrary) FreeLibrary;
};
extern const ImageCallbacks DefaultImageCallbacks;

// Sorted export-name pair.
struct ExportName {
    const char* Name;
    uint16_t Index;
};

struct MemoryImage {
    IMAGE_NT_HEADERS32* Headers;
    uint8_t* Base;
    HMODULE* Modules; // loaded for imports, each released once
    size_t ModuleCount;
    bool EntryCalled;
    bool IsDll;
    ImageCallbacks Callbacks;
    ExportName* SortedNames; // built once, on the first lookup by name
    size_t SortedNameCount;
    INIT_ONCE SortedNamesOnce;
    DWORD PageSize;
};

// Once, before the registry's first use.
void InitMemoryImageLock() noexcept;

// The image base, or NULL with the last error: 13 or 193 for a damaged or
// foreign image (every field is checked against the data and the image),
// 14, 126, 127, 1114 (entry point returned FALSE), 183 (base registered
// already), or the error of a failed protection change. Everything built is
// released on failure.
HMODULE LoadImageFromMemory(const void* data, size_t size, PreEntryCallback preEntry) noexcept;

// By ordinal (a value up to 0xFFFF) or case-sensitive name; forwarders are
// followed through LoadLibraryA and GetProcAddress. NULL with
// ERROR_INVALID_HANDLE for an unknown image, ERROR_PROC_NOT_FOUND otherwise.
FARPROC FindMemoryImageExport(HMODULE module, LPCSTR name) noexcept;

// Takes the image out of the registry; null when it is not there.
MemoryImage* UnregisterMemoryImage(HMODULE module) noexcept;
// Entry point detach, imports released, memory and record freed. Null: none.
void UnloadImageFromMemory(MemoryImage* image) noexcept;

// Resolves `function` of `module` (RVA of an export inside the image of
// `base`/`size`, already found): when it lies in the export directory it is
// a forwarder "Module.Function" or "Module.#Ordinal", followed through the
// given functions (at most 260 characters; a chain is bounded). Null when
// it cannot be followed.
FARPROC FollowExport(uint8_t* base, uint32_t size, uint32_t functionRva, uint32_t directoryRva,
                     uint32_t directorySize, decltype(&::LoadLibraryA) loadLibrary,
                     decltype(&::GetProcAddress) getProcAddress) noexcept;

} // namespace zempa
