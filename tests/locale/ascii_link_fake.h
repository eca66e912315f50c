#pragma once
// A stand-in for directory links where Wine makes none: the "link" is a real,
// empty folder at the link's path, and beside it "<path>.zlink" holds its
// target in UTF-8, so that child processes see the same links. Each call is
// appended to the file ZEMPA_TEST_LINK_LOG names as one line. The Windows
// directory is ZEMPA_TEST_WINDOWS_DIR ("none": the call fails), or the real
// one when that is unset.

#include "launch_harness.h"
#include "locale/ascii_path_link.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace zempa::test {

inline std::wstring FakeLinkTargetFile(const std::wstring& path) { return path + L".zlink"; }

inline void LogLinkCall(const std::string& line) { AppendUtf8(EnvironmentValue(L"ZEMPA_TEST_LINK_LOG"), line + "\n"); }

// Makes `link` a stand-in link to `target`.
inline void MakeFakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::filesystem::create_directories(link);
    WriteFile(FakeLinkTargetFile(link.wstring()), Narrow(target.wstring()));
}

inline void RemoveFakeLink(const std::filesystem::path& link) {
    std::error_code ignored;
    std::filesystem::remove(FakeLinkTargetFile(link.wstring()), ignored);
    std::filesystem::remove(link, ignored);
}

inline UINT WINAPI FakeGetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    const std::wstring configured = EnvironmentValue(L"ZEMPA_TEST_WINDOWS_DIR");
    if (configured.empty()) return GetWindowsDirectoryW(buffer, size);
    if (configured == L"none") {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (configured.size() >= size) return static_cast<UINT>(configured.size() + 1);
    configured.copy(buffer, configured.size());
    buffer[configured.size()] = L'\0';
    return static_cast<UINT>(configured.size());
}

inline BOOLEAN WINAPI FakeCreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD flags) {
    LogLinkCall("create " + Narrow(link) + " -> " + Narrow(target) + " flags=" + std::to_string(flags));
    if (!CreateDirectoryW(link, nullptr)) return FALSE;
    WriteFile(FakeLinkTargetFile(link), Narrow(target));
    return TRUE;
}

inline DWORD FakeQueryLink(const std::wstring& path, LinkState& state) {
    LogLinkCall("query " + Narrow(path));
    state = LinkState{};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        state.Type = LinkState::Kind::Other;
        return ERROR_SUCCESS;
    }
    std::error_code error;
    if (std::filesystem::exists(FakeLinkTargetFile(path), error)) {
        state.Type = LinkState::Kind::SymbolicLink;
        state.Target = Widen(ReadFile(FakeLinkTargetFile(path)));
    } else {
        state.Type = LinkState::Kind::Directory;
    }
    return ERROR_SUCCESS;
}

inline BOOL WINAPI FakeRemoveDirectoryW(LPCWSTR path) {
    LogLinkCall("remove " + Narrow(path));
    if (!RemoveDirectoryW(path)) return FALSE;
    DeleteFileW(FakeLinkTargetFile(path).c_str());
    return TRUE;
}

inline void UseFakeLinks() {
    SetAsciiLinkSeams(AsciiLinkSeams{&FakeGetWindowsDirectoryW, &FakeCreateSymbolicLinkW, &FakeQueryLink,
                                     &FakeRemoveDirectoryW});
}

} // namespace zempa::test
