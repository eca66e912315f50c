#pragma once
// Lexical normalisation of the paths the game hands to the file APIs, against
// BaseDir and CurrentDir (vfs/file_layer_state.h). Nothing on disk is
// consulted; the Windows path grammar is applied by hand so the result does
// not depend on the C++ library's own idea of it.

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
    // against CurrentDir, or the drive of BaseDir for a path starting with a
    // backslash); what the real API receives when no pack entry answers.
    std::wstring FullPath;
};

// `length` in characters; the text need not be terminated, and a null
// pointer is allowed with length 0. Never fails.
NormalizedPath NormalizeGamePath(const wchar_t* path, size_t length);
inline NormalizedPath NormalizeGamePath(std::wstring_view path) {
    return NormalizeGamePath(path.data(), path.size());
}

// ANSI form: `length` in bytes, converted in the ANSI code page through the
// real MultiByteToWideChar; text the conversion rejects normalises as empty.
NormalizedPath NormalizeGamePathA(const char* path, size_t length);

// The lexical relative form of `path` with respect to BaseDir ("." for
// BaseDir itself, ".."-prefixed forms beside or above it), or empty when no
// such form exists (another root, absolute against relative, ...).
std::wstring MakeRelativeToBaseDir(std::wstring_view path);

} // namespace zempa
