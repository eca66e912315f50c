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
#include <memory>
#include <string>
#include <string_view>

namespace zempa {

// Key and FullPath share one buffer: FullPath, its terminator, then Key
// unless Key is the tail of FullPath (as it is for everything in the base
// folder but a literal name whose case the caller chose). A FullPath within
// MAX_PATH fits in the object itself, so the usual game path is normalised
// without an allocation: these run on every file call the game makes.
class NormalizedPath {
public:
    NormalizedPath() noexcept { inline_[0] = L'\0'; }
    NormalizedPath(std::wstring_view key, std::wstring_view fullPath);
    NormalizedPath(const NormalizedPath& other);
    NormalizedPath(NormalizedPath&& other) noexcept;
    NormalizedPath& operator=(const NormalizedPath& other);
    NormalizedPath& operator=(NormalizedPath&& other) noexcept;
    ~NormalizedPath() = default;

    // Lower-case (A to Z only) path relative to BaseDir with single backslash
    // separators; empty unless the path lies strictly inside BaseDir. This is
    // the form in which pack entries are looked up.
    std::wstring_view Key() const noexcept { return {Data() + keyStart_, keyLength_}; }
    // Lower-case, lexically normal, absolute form of the path (made absolute
    // against the current folder, or its drive for a path starting with a
    // slash); what the real API receives when no pack entry answers.
    // Names the system itself takes as they stand keep the caller's text:
    // \\?\ and \??\ names, and relative names of DOS devices (NUL, CON...).
    std::wstring_view FullPath() const noexcept { return {Data(), fullLength_}; }
    // FullPath with its terminator, for the real API.
    const wchar_t* FullPathText() const noexcept { return Data(); }

    // For the normalisation itself: room for a FullPath of `length` units
    // (and its terminator) to be written in place; then Finish, with Key the
    // tail of FullPath from `keyStart` (`length` for an empty Key).
    wchar_t* PrepareFullPath(size_t length);
    void Finish(size_t keyStart) noexcept;

private:
    static constexpr size_t InlineUnits = 260; // MAX_PATH

    const wchar_t* Data() const noexcept { return heap_ ? heap_.get() : inline_; }
    wchar_t* Data() noexcept { return heap_ ? heap_.get() : inline_; }
    // Room for `units` units, the contents dropped.
    wchar_t* Reserve(size_t units);
    void CopyFrom(const NormalizedPath& other);

    std::unique_ptr<wchar_t[]> heap_;
    size_t used_ = 0; // units of the buffer in use, terminator included
    size_t fullLength_ = 0;
    size_t keyStart_ = 0;
    size_t keyLength_ = 0;
    wchar_t inline_[InlineUnits];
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
    return given == nullptr ? nullptr : normalized.FullPathText();
}

} // namespace zempa
