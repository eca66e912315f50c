#pragma once
// Attribute and information queries: a pack entry looks like a plain file
// (or a directory) that no one can write to. Path queries look the
// normalised path up in the packs; handle queries ask the handle table. What
// is not virtual goes to the real function, a path as its normalised full
// path in wide form. No virtual answer sets the last error.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "pack/pack_entry.h"

namespace zempa {

// FILE_ATTRIBUTE_DIRECTORY for a directory entry, FILE_ATTRIBUTE_NORMAL
// otherwise; never the read-only bit.
DWORD VirtualFileAttributes(const PackEntry& entry) noexcept;

// "\\?\" followed by BaseDir joined with the key (all lower case).
std::wstring VirtualFinalPath(std::wstring_view key);

// Size and existence test of a path, also used directly by the program's own
// readers of pack files. `length` in characters. Only the standard level is
// answered from the packs; another level, or a path without entry, goes to
// the real GetFileAttributesExW unless `virtualOnly`, which instead gives
// FALSE without touching the last error.
BOOL GetVirtualFileAttributesEx(const wchar_t* path, size_t length, GET_FILEEX_INFO_LEVELS infoLevel,
                                LPVOID fileInformation, bool virtualOnly);

DWORD WINAPI HookedGetFileAttributesW(LPCWSTR fileName);
DWORD WINAPI HookedGetFileAttributesA(LPCSTR fileName);
BOOL WINAPI HookedGetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
BOOL WINAPI HookedGetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
BOOL WINAPI HookedPathFileExistsW(LPCWSTR path);
BOOL WINAPI HookedPathFileExistsA(LPCSTR path);

DWORD WINAPI HookedGetFileType(HANDLE file);
BOOL WINAPI HookedGetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                              LPFILETIME lastWriteTime);
BOOL WINAPI HookedGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION fileInformation);
// FileBasicInfo and FileStandardInfo only; any other class FALSE. A buffer
// smaller than the class's structure is refused with ERROR_BAD_LENGTH.
BOOL WINAPI HookedGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS fileInformationClass,
                                               LPVOID fileInformation, DWORD bufferSize);
// The DOS form for every flag value. A buffer of fewer than length + 1
// units receives nothing and the call returns length + 1.
DWORD WINAPI HookedGetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD flags);
// The same in bytes of the file APIs' code page (ANSI or OEM).
DWORD WINAPI HookedGetFinalPathNameByHandleA(HANDLE file, LPSTR filePath, DWORD filePathLength, DWORD flags);

} // namespace zempa
