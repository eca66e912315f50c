#pragma once
// The file layer's own current directory, which may be a folder that exists
// only in the packs, the full paths of pack entries, and the folder
// functions that must see normalised paths.
//
// A change into a pack folder moves only CurrentDir; a change into a real
// folder moves the process's current directory as well and sets CurrentDir
// to the folder's final path (short names and junctions resolved, lower
// case). GetCurrentDirectory reports CurrentDir, never the real one.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zempa {

// `length` in characters; null allowed with length 0.
BOOL SetVirtualCurrentDirectory(const wchar_t* path, size_t length);

// The form CurrentDir takes of a final path: "\\?\UNC\" becomes "\\",
// "\\?\" is dropped, A to Z lowered; a path under `baseFinal` (BaseDir's own
// final path, lower case) is written under BaseDir instead, so a game
// started from another spelling of its folder keeps resolving pack names.
// Empty when no drive or UNC path is left.
std::wstring CurrentDirFromFinalPath(std::wstring_view finalPath, std::wstring_view baseFinal);

BOOL WINAPI HookedSetCurrentDirectoryW(LPCWSTR pathName);
BOOL WINAPI HookedSetCurrentDirectoryA(LPCSTR pathName);
DWORD WINAPI HookedGetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
DWORD WINAPI HookedGetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
DWORD WINAPI HookedGetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD WINAPI HookedGetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
BOOL WINAPI HookedDeleteFileW(LPCWSTR fileName);
BOOL WINAPI HookedDeleteFileA(LPCSTR fileName);
BOOL WINAPI HookedCreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL WINAPI HookedCreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);

} // namespace zempa
