#include "vfs/info_hooks.h"

#include <cstring>
#include <cwchar>
#include <type_traits>

#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "vfs/ansi_path.h"
#include "vfs/file_layer_state.h"
#include "vfs/path_normalize.h"
#include "vfs/virtual_file.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedGetFileAttributesW), decltype(&::GetFileAttributesW)>);
static_assert(std::is_same_v<decltype(&HookedGetFileAttributesA), decltype(&::GetFileAttributesA)>);
static_assert(std::is_same_v<decltype(&HookedGetFileAttributesExW), decltype(&::GetFileAttributesExW)>);
static_assert(std::is_same_v<decltype(&HookedGetFileAttributesExA), decltype(&::GetFileAttributesExA)>);
static_assert(std::is_same_v<decltype(&HookedPathFileExistsW), decltype(&::PathFileExistsW)>);
static_assert(std::is_same_v<decltype(&HookedPathFileExistsA), decltype(&::PathFileExistsA)>);
static_assert(std::is_same_v<decltype(&HookedGetFileType), decltype(&::GetFileType)>);
static_assert(std::is_same_v<decltype(&HookedGetFileTime), decltype(&::GetFileTime)>);
static_assert(std::is_same_v<decltype(&HookedGetFileInformationByHandle), decltype(&::GetFileInformationByHandle)>);
static_assert(
    std::is_same_v<decltype(&HookedGetFileInformationByHandleEx), decltype(&::GetFileInformationByHandleEx)>);
static_assert(std::is_same_v<decltype(&HookedGetFinalPathNameByHandleW), decltype(&::GetFinalPathNameByHandleW)>);
static_assert(std::is_same_v<decltype(&HookedGetFinalPathNameByHandleA), decltype(&::GetFinalPathNameByHandleA)>);

namespace {

FILETIME ToFileTime(uint64_t time) {
    return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

LARGE_INTEGER ToLargeInteger(uint64_t value) {
    LARGE_INTEGER result;
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

bool IsBareDrive(std::wstring_view path) {
    return path.size() == 2 && path[1] == L':' &&
           ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
}

DWORD GetAttributesOfPath(const wchar_t* path, size_t length) {
    const NormalizedPath normalized = NormalizeGamePath(path, length);
    if (const PackEntry* entry = FindVirtualFileEntry(normalized.Key())) {
        return VirtualFileAttributes(*entry);
    }
    return api::GetFileAttributesW.Call()(PassedOnName(path, normalized));
}

BOOL PathExists(const wchar_t* path, size_t length) {
    const NormalizedPath normalized = NormalizeGamePath(path, length);
    if (HasVirtualFileEntry(normalized.Key())) {
        return TRUE;
    }
    return api::PathFileExistsW.Call()(PassedOnName(path, normalized));
}

// Copies `path` and its terminator when the buffer holds both and returns
// the path's length; otherwise writes nothing and returns the size needed.
template <typename Char>
DWORD CopyFinalPath(std::basic_string_view<Char> path, Char* buffer, DWORD bufferLength) {
    const DWORD length = static_cast<DWORD>(path.size());
    if (bufferLength < length + 1) {
        return length + 1;
    }
    if (buffer != nullptr) {
        std::memcpy(buffer, path.data(), path.size() * sizeof(Char));
        buffer[length] = Char{};
    }
    return length;
}

} // namespace

DWORD VirtualFileAttributes(const PackEntry& entry) noexcept {
    return entry.IsDirectory() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

std::wstring VirtualFinalPath(std::wstring_view key) {
    std::wstring path = L"\\\\?\\";
    path += BaseDir;
    if (!BaseDir.empty() && BaseDir.back() != L'\\' && BaseDir.back() != L'/' && !IsBareDrive(BaseDir)) {
        path += L'\\';
    }
    path += key;
    return path;
}

BOOL GetVirtualFileAttributesEx(const wchar_t* path, size_t length, GET_FILEEX_INFO_LEVELS infoLevel,
                                LPVOID fileInformation, bool virtualOnly) {
    const NormalizedPath normalized = NormalizeGamePath(path, length);
    if (infoLevel == GetFileExInfoStandard) {
        if (const PackEntry* entry = FindVirtualFileEntry(normalized.Key())) {
            auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
            data->dwFileAttributes = VirtualFileAttributes(*entry);
            data->ftCreationTime = ToFileTime(entry->modifiedTime);
            data->ftLastAccessTime = ToFileTime(entry->modifiedTime);
            data->ftLastWriteTime = ToFileTime(entry->modifiedTime);
            data->nFileSizeHigh = static_cast<DWORD>(entry->size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(entry->size);
            return TRUE;
        }
    }
    if (virtualOnly) {
        return FALSE;
    }
    return api::GetFileAttributesExW.Call()(PassedOnName(path, normalized), infoLevel, fileInformation);
}

DWORD WINAPI HookedGetFileAttributesW(LPCWSTR fileName) {
    return FailWindowsWayOnException(INVALID_FILE_ATTRIBUTES, [&] {
        return GetAttributesOfPath(fileName, fileName == nullptr ? 0 : std::wcslen(fileName));
    });
}

DWORD WINAPI HookedGetFileAttributesA(LPCSTR fileName) {
    return FailWindowsWayOnException(INVALID_FILE_ATTRIBUTES, [&] {
        const WidePathArgument name(fileName);
        return GetAttributesOfPath(name.Data(), name.Length());
    });
}

BOOL WINAPI HookedGetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
    return FailWindowsWayOnException(FALSE, [&] {
        return GetVirtualFileAttributesEx(fileName, fileName == nullptr ? 0 : std::wcslen(fileName), infoLevel,
                                          fileInformation, false);
    });
}

BOOL WINAPI HookedGetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
    return FailWindowsWayOnException(FALSE, [&] {
        const WidePathArgument name(fileName);
        return GetVirtualFileAttributesEx(name.Data(), name.Length(), infoLevel, fileInformation, false);
    });
}

BOOL WINAPI HookedPathFileExistsW(LPCWSTR path) {
    return FailWindowsWayOnException(FALSE,
                                     [&] { return PathExists(path, path == nullptr ? 0 : std::wcslen(path)); });
}

BOOL WINAPI HookedPathFileExistsA(LPCSTR path) {
    return FailWindowsWayOnException(FALSE, [&] {
        const WidePathArgument name(path);
        return PathExists(name.Data(), name.Length());
    });
}

DWORD WINAPI HookedGetFileType(HANDLE file) {
    if (LookupVirtualFile(file) == nullptr) {
        return api::GetFileType.Call()(file);
    }
    return FILE_TYPE_DISK;
}

BOOL WINAPI HookedGetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                              LPFILETIME lastWriteTime) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFileTime.Call()(file, creationTime, lastAccessTime, lastWriteTime);
    }
    const FILETIME time = ToFileTime(virtualFile->Entry->modifiedTime);
    for (LPFILETIME target : {creationTime, lastAccessTime, lastWriteTime}) {
        if (target != nullptr) {
            *target = time;
        }
    }
    return TRUE;
}

BOOL WINAPI HookedGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION fileInformation) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFileInformationByHandle.Call()(file, fileInformation);
    }
    if (fileInformation == nullptr) {
        return TRUE;
    }
    const PackEntry& entry = *virtualFile->Entry;
    const FILETIME time = ToFileTime(entry.modifiedTime);
    fileInformation->dwFileAttributes = VirtualFileAttributes(entry);
    fileInformation->ftCreationTime = time;
    fileInformation->ftLastAccessTime = time;
    fileInformation->ftLastWriteTime = time;
    fileInformation->dwVolumeSerialNumber = VolumeSerialNumber;
    fileInformation->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    fileInformation->nFileSizeLow = static_cast<DWORD>(entry.size);
    fileInformation->nNumberOfLinks = 1;
    fileInformation->nFileIndexHigh = static_cast<DWORD>(entry.checksum >> 32);
    fileInformation->nFileIndexLow = static_cast<DWORD>(entry.checksum);
    return TRUE;
}

BOOL WINAPI HookedGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS fileInformationClass,
                                               LPVOID fileInformation, DWORD bufferSize) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFileInformationByHandleEx.Call()(file, fileInformationClass, fileInformation, bufferSize);
    }
    if (fileInformation == nullptr) {
        return TRUE;
    }
    const PackEntry& entry = *virtualFile->Entry;
    switch (fileInformationClass) {
    case FileBasicInfo: {
        if (bufferSize < sizeof(FILE_BASIC_INFO)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        auto* info = static_cast<FILE_BASIC_INFO*>(fileInformation);
        const LARGE_INTEGER time = ToLargeInteger(entry.modifiedTime);
        info->CreationTime = time;
        info->LastAccessTime = time;
        info->LastWriteTime = time;
        info->ChangeTime = time;
        info->FileAttributes = VirtualFileAttributes(entry);
        return TRUE;
    }
    case FileStandardInfo: {
        if (bufferSize < sizeof(FILE_STANDARD_INFO)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        auto* info = static_cast<FILE_STANDARD_INFO*>(fileInformation);
        info->AllocationSize = ToLargeInteger(entry.size);
        info->EndOfFile = ToLargeInteger(entry.size);
        info->NumberOfLinks = 1;
        info->DeletePending = FALSE;
        info->Directory = entry.IsDirectory() ? TRUE : FALSE;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

DWORD WINAPI HookedGetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD flags) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFinalPathNameByHandleW.Call()(file, filePath, filePathLength, flags);
    }
    return FailWindowsWayOnException(DWORD{0}, [&] {
        const std::wstring path = VirtualFinalPath(virtualFile->Key);
        return CopyFinalPath(std::wstring_view(path), filePath, filePathLength);
    });
}

DWORD WINAPI HookedGetFinalPathNameByHandleA(HANDLE file, LPSTR filePath, DWORD filePathLength, DWORD flags) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFinalPathNameByHandleA.Call()(file, filePath, filePathLength, flags);
    }
    return FailWindowsWayOnException(DWORD{0}, [&] {
        const std::string path = WideToMultiByte(VirtualFinalPath(virtualFile->Key), FileApiCodePage());
        return CopyFinalPath(std::string_view(path), filePath, filePathLength);
    });
}

} // namespace zempa
