#pragma once
// File mapping for virtual handles. A pack entry has no file the system
// could map, so a mapping of a virtual file is a record of ours and each view
// is private memory filled with the entry's plain bytes: views are copies,
// nothing written into one reaches the pack or another view. Mappings of
// real files, and their views, go to the real functions.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "vfs/virtual_file.h"

namespace zempa {

struct VirtualMapping {
    uint64_t MaximumSize;
    // Shared, not borrowed: the usual order is open, create the mapping,
    // close the file, then map, and the entry must still be readable then.
    VirtualFilePtr File;
    DWORD Protection;
};
using VirtualMappingPtr = std::shared_ptr<VirtualMapping>;

struct VirtualView {
    uint64_t Offset;
    uint64_t Size;
    HANDLE MappingHandle;
    VirtualMappingPtr Mapping;
};

// Shared for lookups, exclusive around one insert or erase; never held
// together with another table's lock, nor while a view is filled.
extern SRWLOCK VirtualMappingTableLock;
extern SRWLOCK VirtualViewTableLock;

// The mapping behind a handle, or null when the handle is not a virtual mapping.
VirtualMappingPtr LookupVirtualMapping(HANDLE handle) noexcept;
// The view whose base address is exactly `address`, or null.
std::shared_ptr<const VirtualView> LookupVirtualView(const void* address) noexcept;

HANDLE WINAPI HookedCreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protection,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
HANDLE WINAPI HookedCreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protection,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
LPVOID WINAPI HookedMapViewOfFileEx(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                                    SIZE_T byteCount, LPVOID baseAddress);
LPVOID WINAPI HookedMapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                                  SIZE_T byteCount);
BOOL WINAPI HookedFlushViewOfFile(LPCVOID address, SIZE_T byteCount);
BOOL WINAPI HookedUnmapViewOfFile(LPCVOID address);

// Drops the record of a virtual mapping handle, if `handle` is one; views
// already mapped stay valid. The close replacement calls it while the
// mapping group is installed.
void CloseVirtualMapping(HANDLE handle) noexcept;

// Empties both tables (file layer shutdown). View memory is left alone: the
// game may still be reading it.
void ClearVirtualMappingTables() noexcept;

size_t VirtualMappingCount() noexcept;
size_t VirtualViewCount() noexcept;

} // namespace zempa
