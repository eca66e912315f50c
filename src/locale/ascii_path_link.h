#pragma once
// The ASCII-path link: a directory symbolic link with an ASCII-only name at
// the root of the Windows directory's drive, pointing at a game folder whose
// path the ANSI code page cannot hold. The game is relaunched from the link,
// and the process running from it removes it again at exit.

#include <windows.h>

#include <cstdint>
#include <string>

namespace zempa {

// What lies at a path, seen without following a link there.
struct LinkState {
    enum class Kind { Absent, SymbolicLink, Directory, Other };
    Kind Type = Kind::Absent;
    std::wstring Target; // SymbolicLink: where it points, as stored
};

// The platform calls behind the link. Tests replace them: Wine makes no
// directory links.
struct AsciiLinkSeams {
    UINT(WINAPI* GetWindowsDirectoryW)(LPWSTR buffer, UINT size);
    BOOLEAN(WINAPI* CreateSymbolicLinkW)(LPCWSTR link, LPCWSTR target, DWORD flags);
    // ERROR_SUCCESS with the state (the "not found" family of errors means
    // Absent), or the Win32 error that kept the path from being examined.
    DWORD (*QueryLink)(const std::wstring& path, LinkState& state);
    BOOL(WINAPI* RemoveDirectoryW)(LPCWSTR path);
};

const AsciiLinkSeams& RealAsciiLinkSeams();
const AsciiLinkSeams& CurrentAsciiLinkSeams();
// Main thread only, before the calls it is meant to change.
void SetAsciiLinkSeams(const AsciiLinkSeams& seams);

// Set in the environment of a relaunch from the link: a process that carries
// it and still finds its folder outside the code page gives up instead of
// relaunching again.
inline constexpr wchar_t AsciiLinkRelaunchVariable[] = L"ZEMPA_ASCII_LINK_RELAUNCH";

// False when the current directory survives `codePage` (0: the ANSI code
// page). Otherwise makes sure the link `linkName` at the Windows drive's root
// points at the current directory, enters it and returns true; or relaunches
// elevated, or ends the process with exit code 1 after a "T-ERROR" box.
bool RedirectToAsciiPathLink(const std::wstring& linkName, uint32_t codePage);

// After a switch into the link, a path inside the game folder as seen
// through the link; any other path, or any path before a switch, unchanged.
std::wstring ThroughAsciiLink(const std::wstring& path);

// Whether two folder paths name the same folder, element by element (ASCII
// letters in any case, separators and a trailing one ignored).
bool SameFolderPath(const std::wstring& a, const std::wstring& b);

// The link's clean-up. InitSymlinkDeleter records the link and the folder it
// points at; RunSymlinkDeleter (at exit) removes the path only while it is
// still a symbolic link to that folder, never recursively; a failed removal
// shows "清理符号链接失败: {}" and the exit goes on.
void InitSymlinkDeleter(const std::wstring& linkPath);
void RunSymlinkDeleter();

} // namespace zempa
