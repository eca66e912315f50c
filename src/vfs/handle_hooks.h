#pragma once
// Replacements of CreateFileA, CreateFileW, CloseHandle and DuplicateHandle:
// pack entries open, duplicate and close where real files would; every other
// path and handle goes to the real function.

#include <windows.h>

#include <atomic>

namespace zempa {

HANDLE WINAPI HookedCreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);
// The name converted from the file APIs' code page; the real call is CreateFileW.
HANDLE WINAPI HookedCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);
// Drops the handle's virtual file (and virtual mapping), then closes the
// kernel handle through the real CloseHandle and returns its result.
BOOL WINAPI HookedCloseHandle(HANDLE object);
// A virtual source gets a new virtual handle in this process on the same
// entry (position 0, never overlapped); the process handles, access,
// inheritance and every option but DUPLICATE_CLOSE_SOURCE are not consulted.
BOOL WINAPI HookedDuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess,
                                  LPHANDLE targetHandle, DWORD desiredAccess, BOOL inheritHandle, DWORD options);

// Set by the file-mapping emulation once its hooks are installed (null
// before): frees the record of a virtual mapping handle, if the handle is
// one. HookedCloseHandle calls it before it closes the kernel handle.
extern std::atomic<void (*)(HANDLE)> VirtualMappingCloseHook;

} // namespace zempa
