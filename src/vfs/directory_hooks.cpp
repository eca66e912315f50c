#include "vfs/directory_hooks.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>

#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "vfs/ansi_path.h"
#include "vfs/file_layer_state.h"
#include "vfs/path_normalize.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedSetCurrentDirectoryW), decltype(&::SetCurrentDirectoryW)>);
static_assert(std::is_same_v<decltype(&HookedSetCurrentDirectoryA), decltype(&::SetCurrentDirectoryA)>);
static_assert(std::is_same_v<decltype(&HookedGetCurrentDirectoryW), decltype(&::GetCurrentDirectoryW)>);
static_assert(std::is_same_v<decltype(&HookedGetCurrentDirectoryA), decltype(&::GetCurrentDirectoryA)>);
static_assert(std::is_same_v<decltype(&HookedGetFullPathNameW), decltype(&::GetFullPathNameW)>);
static_assert(std::is_same_v<decltype(&HookedGetFullPathNameA), decltype(&::GetFullPathNameA)>);
static_assert(std::is_same_v<decltype(&HookedDeleteFileW), decltype(&::DeleteFileW)>);
static_assert(std::is_same_v<decltype(&HookedDeleteFileA), decltype(&::DeleteFileA)>);
static_assert(std::is_same_v<decltype(&HookedCreateDirectoryW), decltype(&::CreateDirectoryW)>);
static_assert(std::is_same_v<decltype(&HookedCreateDirectoryA), decltype(&::CreateDirectoryA)>);

namespace {

size_t Length(const wchar_t* text) { return text == nullptr ? 0 : std::wcslen(text); }

// The final path of a folder as the system reports it (normalised name, DOS
// volume), or empty when the folder cannot be opened or named.
std::wstring FinalPathOf(const std::wstring& folder) {
    const HANDLE handle = api::CreateFileW.Call()(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = api::GetFinalPathNameByHandleW.Call()(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = api::GetFinalPathNameByHandleW.Call()(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
        if (length >= buffer.size()) length = 0; // changed in between: unnamed
    }
    api::CloseHandle.Call()(handle);
    return std::wstring(buffer.data(), length);
}

bool StartsWithFolder(std::wstring_view path, std::wstring_view folder) {
    return !folder.empty() && path.starts_with(folder) &&
           (path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\');
}

// Copies `text` and its terminator when the buffer holds them; the system's
// answer for a current directory: the length without terminator, or the
// size needed with it.
template <typename Char>
DWORD AnswerInBuffer(std::basic_string_view<Char> text, DWORD bufferLength, Char* buffer) {
    const size_t n = text.size();
    if (bufferLength < n + 1) return static_cast<DWORD>(n + 1);
    if (buffer == nullptr) return static_cast<DWORD>(n);
    std::copy(text.begin(), text.end(), buffer);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// Parent, backslash, last component: the full path of a pack entry.
template <typename Char>
DWORD FullPathInBuffer(std::basic_string_view<Char> parent, std::basic_string_view<Char> name, DWORD bufferLength,
                       Char* buffer, Char** filePart) {
    const size_t d = parent.size(), m = name.size();
    if (bufferLength < d + m + 2) return static_cast<DWORD>(d + m + 2);
    Char* out = std::copy(parent.begin(), parent.end(), buffer);
    *out++ = Char('\\');
    Char* namePart = out;
    out = std::copy(name.begin(), name.end(), out);
    *out = 0;
    if (filePart != nullptr) *filePart = namePart;
    return static_cast<DWORD>(d + m + 1);
}

struct SplitPath {
    std::wstring_view Parent;
    std::wstring_view Name;
};

SplitPath Split(std::wstring_view fullPath) {
    const size_t separator = fullPath.find_last_of(L'\\');
    if (separator == std::wstring_view::npos) return {{}, fullPath};
    return {fullPath.substr(0, separator), fullPath.substr(separator + 1)};
}

} // namespace

std::wstring CurrentDirFromFinalPath(std::wstring_view finalPath, std::wstring_view baseFinal) {
    std::wstring path;
    if (finalPath.size() >= 8 && finalPath.starts_with(L"\\\\?\\UNC\\")) {
        path = L"\\\\" + std::wstring(finalPath.substr(8));
    } else if (finalPath.size() >= 4 && finalPath.starts_with(L"\\\\?\\")) {
        path = finalPath.substr(4);
    } else {
        path = finalPath;
    }
    path = ToLowerAscii(path);
    const bool drive = path.size() >= 2 && path[1] == L':' && path[0] >= L'a' && path[0] <= L'z';
    const bool unc = path.size() > 2 && path.starts_with(L"\\\\") && path[2] != L'\\' && path[2] != L'?';
    if (!drive && !unc) return {};
    if (StartsWithFolder(path, baseFinal) && !BaseDir.empty()) {
        path = BaseDir + path.substr(baseFinal.size());
    }
    return path;
}

BOOL SetVirtualCurrentDirectory(const wchar_t* path, size_t length) {
    return FailWindowsWayOnException(FALSE, [&]() -> BOOL {
        const NormalizedPath normalized = NormalizeGamePath(path, length);
        if (const PackEntry* entry = FindVirtualFileEntry(normalized.Key())) {
            if (!entry->IsDirectory()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            CurrentDir = std::wstring(normalized.FullPath());
            return TRUE;
        }
        if (!api::SetCurrentDirectoryW.Call()(PassedOnName(path, normalized))) return FALSE;
        // The real folder has changed; whatever naming it costs must not
        // show in the last error of a call that succeeded.
        const DWORD lastError = GetLastError();
        const std::wstring baseFinal = ToLowerAscii(CurrentDirFromFinalPath(FinalPathOf(BaseDir), {}));
        std::wstring current = CurrentDirFromFinalPath(FinalPathOf(std::wstring(normalized.FullPath())), baseFinal);
        // Unnamed: the lexical form still names the folder just entered.
        if (current.empty()) current = normalized.FullPath();
        CurrentDir = std::move(current);
        SetLastError(lastError);
        return TRUE;
    });
}

BOOL WINAPI HookedSetCurrentDirectoryW(LPCWSTR pathName) { return SetVirtualCurrentDirectory(pathName, Length(pathName)); }

BOOL WINAPI HookedSetCurrentDirectoryA(LPCSTR pathName) {
    return FailWindowsWayOnException(FALSE, [&] {
        const WidePathArgument path(pathName);
        return SetVirtualCurrentDirectory(path.Data(), path.Length());
    });
}

DWORD WINAPI HookedGetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    const std::shared_ptr<const std::wstring> current = CurrentDir.Snapshot();
    return AnswerInBuffer(std::wstring_view(*current), bufferLength, buffer);
}

DWORD WINAPI HookedGetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    return FailWindowsWayOnException(DWORD{0}, [&] {
        const std::string current = WideToMultiByte(*CurrentDir.Snapshot(), FileApiCodePage());
        return AnswerInBuffer(std::string_view(current), bufferLength, buffer);
    });
}

DWORD WINAPI HookedGetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    return FailWindowsWayOnException(DWORD{0}, [&] {
        const NormalizedPath normalized = NormalizeGamePath(fileName, Length(fileName));
        if (!HasVirtualFileEntry(normalized.Key())) {
            return api::GetFullPathNameW.Call()(PassedOnName(fileName, normalized), bufferLength, buffer, filePart);
        }
        const SplitPath parts = Split(normalized.FullPath());
        return FullPathInBuffer(parts.Parent, parts.Name, bufferLength, buffer, filePart);
    });
}

DWORD WINAPI HookedGetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    return FailWindowsWayOnException(DWORD{0}, [&] {
        const NormalizedPath normalized = NormalizeGamePathA(fileName, fileName == nullptr ? 0 : std::strlen(fileName));
        const UINT codePage = FileApiCodePage();
        if (!HasVirtualFileEntry(normalized.Key())) {
            if (fileName == nullptr) return api::GetFullPathNameA.Call()(nullptr, bufferLength, buffer, filePart);
            const std::string fullPath = WideToMultiByte(normalized.FullPath(), codePage);
            return api::GetFullPathNameA.Call()(fullPath.c_str(), bufferLength, buffer, filePart);
        }
        const SplitPath parts = Split(normalized.FullPath());
        const std::string parent = WideToMultiByte(parts.Parent, codePage);
        const std::string name = WideToMultiByte(parts.Name, codePage);
        return FullPathInBuffer(std::string_view(parent), std::string_view(name), bufferLength, buffer, filePart);
    });
}

BOOL WINAPI HookedDeleteFileW(LPCWSTR fileName) {
    return FailWindowsWayOnException(FALSE, [&] {
        const NormalizedPath normalized = NormalizeGamePath(fileName, Length(fileName));
        return api::DeleteFileW.Call()(PassedOnName(fileName, normalized));
    });
}

BOOL WINAPI HookedDeleteFileA(LPCSTR fileName) {
    return FailWindowsWayOnException(FALSE, [&] {
        const WidePathArgument path(fileName);
        const NormalizedPath normalized = NormalizeGamePath(path.Data(), path.Length());
        return api::DeleteFileW.Call()(PassedOnName(path.Data(), normalized));
    });
}

BOOL WINAPI HookedCreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
    return FailWindowsWayOnException(FALSE, [&] {
        const NormalizedPath normalized = NormalizeGamePath(pathName, Length(pathName));
        return api::CreateDirectoryW.Call()(PassedOnName(pathName, normalized), securityAttributes);
    });
}

BOOL WINAPI HookedCreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
    return FailWindowsWayOnException(FALSE, [&] {
        const WidePathArgument path(pathName);
        const NormalizedPath normalized = NormalizeGamePath(path.Data(), path.Length());
        return api::CreateDirectoryW.Call()(PassedOnName(path.Data(), normalized), securityAttributes);
    });
}

} // namespace zempa
