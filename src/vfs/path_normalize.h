#pragma once
// Lexical normalisation of the paths the game hands to the file APIs, against
// BaseDir and the current folder (vfs/file_layer_state.h). Nothing on disk is
// consulted; the Windows path grammar is applied by hand so the result does
// not depend on the C++ library's own idea of it.
//
// The current folder is CurrentDir while the current-directory replacements
// keep it (CurrentDirectoryHooksInstalled); otherwise it is the process's
// real current directory at the time of the call, so that a relative name
// reaches the file it names without us.

#include <cstddef>
#include <string>
#include <string_view>

namespace zempa {

struct NormalizedPath {
    // Lower-case (A to Z only) path relative to BaseDir with single backslash
    // separators; empty unless the path lies strictly inside BaseDir. This is
    // the form in which pack entries are looked up.
    std::wstring Key;
    // Lower-case, lexically normal, absolute form of the path (made absolute
    // against the current folder, or its drive for a path starting with a
    // slash); what the real API receives when no pack entry answers.
    // Names the system itself takes as they stand keep the caller's text:
    // \\?\ and \??\ names, and relative names of DOS devices (NUL, CON...).
    std::wstring FullPath;
};

// `length` in characters; the text need not be terminated, and a null
// pointer is allowed with length 0. Never fails.
NormalizedPath NormalizeGamePath(const wchar_t* path, size_t length);
inline NormalizedPath NormalizeGamePath(std::wstring_view path) {
    return NormalizeGamePath(path.data(), path.size());
}

// Narrow form: `length` in bytes, converted in the code page of the file
// APIs (FileApiCodePage) through the real MultiByteToWideChar; text the
// conversion rejects normalises as empty.
NormalizedPath NormalizeGamePathA(const char* path, size_t length);

// The lexical relative form of `path` with respect to BaseDir ("." for
// BaseDir itself, ".."-prefixed forms beside or above it), or empty when no
// such form exists (another root, absolute against relative, ...).
std::wstring MakeRelativeToBaseDir(std::wstring_view path);

// The name a replacement hands the real function when no pack entry answers:
// FullPath, or null for a null name, which the system judges itself.
inline const wchar_t* PassedOnName(const wchar_t* given, const NormalizedPath& normalized) noexcept {
    return given == nullptr ? nullptr : normalized.FullPath.c_str();
}

} // namespace zempa
