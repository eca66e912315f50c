#include "vfs/path_normalize.h"

#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "vfs/ansi_path.h"
#include "vfs/file_layer_state.h"
#include "vfs/path_normalize_general.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zempa {

namespace {

// The Windows path grammar as the standard path library defines it: a root
// name (drive, \\?\ \\.\ \??\ prefix or \\server), a root directory, then
// names separated by runs of slashes.

bool IsSlash(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

bool IsAsciiLetter(wchar_t unit) { return (unit >= L'a' && unit <= L'z') || (unit >= L'A' && unit <= L'Z'); }

bool HasDrivePrefix(std::wstring_view path) {
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':';
}

size_t RootNameLength(std::wstring_view path) {
    if (path.size() < 2) return 0;
    if (HasDrivePrefix(path)) return 2;
    if (!IsSlash(path[0])) return 0;
    // \\?\ \\.\ \??\ count only when a non-slash (or the end) follows.
    if (path.size() >= 4 && IsSlash(path[3]) && (path.size() == 4 || !IsSlash(path[4])) &&
        ((IsSlash(path[1]) && (path[2] == L'?' || path[2] == L'.')) || (path[1] == L'?' && path[2] == L'?')))
        return 3;
    if (path.size() >= 3 && IsSlash(path[1]) && !IsSlash(path[2])) {
        size_t end = 3;
        while (end < path.size() && !IsSlash(path[end])) ++end;
        return end;
    }
    return 0;
}

std::wstring_view RootName(std::wstring_view path) { return path.substr(0, RootNameLength(path)); }

// \\?\ and \??\ (backslashes only) make the system take the rest as it
// stands: no "." or ".." folding, and '/' is no separator.
bool IsLiteralName(std::wstring_view path) {
    return path.size() >= 4 && path[0] == L'\\' && path[3] == L'\\' &&
           ((path[1] == L'\\' && path[2] == L'?') || (path[1] == L'?' && path[2] == L'?'));
}

bool EqualsAsciiNoCase(std::wstring_view text, std::wstring_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t unit = text[i];
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit | 0x20);
        if (unit != lower[i]) return false;
    }
    return true;
}

// Whether the last name reads as a DOS device (NUL, CON, COM1, "nul.txt",
// "con: "...). The system resolves such a relative name to the device
// itself, not to a file in the current directory, and the rules differ
// between releases; so these names are left to it as the caller wrote them.
bool NamesDosDevice(std::wstring_view path) {
    const size_t lastSlash = path.find_last_of(L"\\/");
    std::wstring_view name = lastSlash == std::wstring_view::npos ? path : path.substr(lastSlash + 1);
    if (HasDrivePrefix(name)) name.remove_prefix(2);
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    if (name.size() == 3) {
        for (std::wstring_view device : {L"con", L"prn", L"aux", L"nul"}) {
            if (EqualsAsciiNoCase(name, device)) return true;
        }
        return false;
    }
    if (name.size() == 4 && name[3] >= L'1' && name[3] <= L'9') {
        return EqualsAsciiNoCase(name.substr(0, 3), L"com") || EqualsAsciiNoCase(name.substr(0, 3), L"lpt");
    }
    return EqualsAsciiNoCase(name, L"conin$") || EqualsAsciiNoCase(name, L"conout$");
}

// What a name that starts with a slash lands on: the drive of the current
// directory (with its \\?\ prefix, if any), or its whole \\server\share.
std::wstring_view RootOfCurrent(std::wstring_view current) {
    const size_t root = RootNameLength(current);
    if (root == 3 && current.size() >= 6 && IsSlash(current[3]) && HasDrivePrefix(current.substr(4))) {
        return current.substr(0, 6);
    }
    if (root < 3 || current[2] == L'?' || current[2] == L'.' || current[1] == L'?') return current.substr(0, root);
    size_t end = root;
    while (end < current.size() && IsSlash(current[end])) ++end;
    while (end < current.size() && !IsSlash(current[end])) ++end;
    return current.substr(0, end);
}

// "c:" alone or "c:x" is drive-relative and "\x" root-relative; every other
// root name makes a path absolute.
bool IsAbsolute(std::wstring_view path) {
    if (HasDrivePrefix(path)) return path.size() >= 3 && IsSlash(path[2]);
    return RootNameLength(path) != 0;
}

enum class ElementKind { RootName, RootDirectory, Name };

struct Element {
    ElementKind Kind;
    std::wstring_view Text; // the root directory's text is always "\"
};

bool operator==(const Element& a, const Element& b) {
    return a.Kind == b.Kind && (a.Kind == ElementKind::RootDirectory || a.Text == b.Text);
}

// Root name, root directory, then each name; a trailing separator after a
// name yields a final empty name.
std::vector<Element> SplitElements(std::wstring_view path) {
    std::vector<Element> elements;
    size_t pos = RootNameLength(path);
    if (pos != 0) elements.push_back({ElementKind::RootName, path.substr(0, pos)});
    if (pos < path.size() && IsSlash(path[pos])) {
        elements.push_back({ElementKind::RootDirectory, L"\\"});
        while (pos < path.size() && IsSlash(path[pos])) ++pos;
    }
    while (pos < path.size()) {
        size_t end = pos;
        while (end < path.size() && !IsSlash(path[end])) ++end;
        elements.push_back({ElementKind::Name, path.substr(pos, end - pos)});
        if (end == path.size()) break;
        while (end < path.size() && IsSlash(path[end])) ++end;
        if (end == path.size()) elements.push_back({ElementKind::Name, {}});
        pos = end;
    }
    return elements;
}

bool HasRootDirectory(const std::vector<Element>& elements) {
    return std::any_of(elements.begin(), elements.end(),
                       [](const Element& e) { return e.Kind == ElementKind::RootDirectory; });
}

// A name such as "c:" inside the relative part (what follows an uncut \\?\).
bool HasDriveInRelativePart(const std::vector<Element>& elements) {
    return std::any_of(elements.begin(), elements.end(),
                       [](const Element& e) { return e.Kind == ElementKind::Name && HasDrivePrefix(e.Text); });
}

// The standard library's `/=` on Windows.
void AppendPath(std::wstring& left, std::wstring_view right) {
    if (IsAbsolute(right)) {
        left.assign(right);
        return;
    }
    const size_t leftRoot = RootNameLength(left);
    const size_t rightRoot = RootNameLength(right);
    if (rightRoot != 0 && std::wstring_view(left).substr(0, leftRoot) != right.substr(0, rightRoot)) {
        left.assign(right);
        return;
    }
    if (rightRoot < right.size() && IsSlash(right[rightRoot])) {
        left.erase(leftRoot);
    } else if (leftRoot == left.size()) {
        // After \\server or a \\?\-style prefix, not after "c:" or nothing.
        if (leftRoot >= 3) left.push_back(L'\\');
    } else if (!IsSlash(left.back())) {
        left.push_back(L'\\');
    }
    left.append(right.substr(rightRoot));
}

// The standard library's lexically_normal on Windows.
std::wstring LexicallyNormal(std::wstring_view path) {
    if (path.empty()) return {};
    const size_t rootEnd = RootNameLength(path);
    std::wstring result(path.substr(0, rootEnd));
    std::replace(result.begin(), result.end(), L'/', L'\\');

    // An empty token stands for one separator, any other token is a name.
    std::vector<std::wstring_view> tokens;
    for (size_t pos = rootEnd; pos < path.size();) {
        if (IsSlash(path[pos])) {
            if (tokens.empty() || !tokens.back().empty()) tokens.emplace_back();
            ++pos;
        } else {
            size_t end = pos + 1;
            while (end < path.size() && !IsSlash(path[end])) ++end;
            tokens.push_back(path.substr(pos, end - pos));
            pos = end;
        }
    }
    const auto erase = [&tokens](size_t first, size_t last) {
        tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(first),
                     tokens.begin() + static_cast<ptrdiff_t>(std::min(last, tokens.size())));
    };

    // "." names go, each with the separator after it.
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] == L".")
            erase(i, i + 2);
        else
            ++i;
    }
    // "name\.." pairs go, with the separator after them; looking back from
    // each ".." makes the removal repeat until none is left.
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] == L".." && i >= 2 && tokens[i - 2] != L"..") {
            erase(i - 2, i + 2);
            i -= 2;
        } else {
            ++i;
        }
    }
    // Nothing lies above a root directory.
    if (!tokens.empty() && tokens.front().empty()) {
        while (tokens.size() > 1 && tokens[1] == L"..") erase(1, 3);
    }
    if (tokens.size() >= 2 && tokens.back().empty() && tokens[tokens.size() - 2] == L"..") tokens.pop_back();

    for (std::wstring_view token : tokens) {
        if (token.empty())
            result.push_back(L'\\');
        else
            result.append(token);
    }
    if (result.empty()) result = L".";
    return result;
}

// \\?\ followed by a drive letter and colon; forward slashes do not count.
bool HasLongDrivePrefix(std::wstring_view path) {
    return path.size() >= 6 && path.substr(0, 4) == L"\\\\?\\" && IsAsciiLetter(path[4]) && path[5] == L':';
}

// The standard library's lexically_relative on Windows, after cutting a
// \\?\ drive prefix that both sides carry.
std::wstring MakeRelative(std::wstring_view path, std::wstring_view base) {
    if (HasLongDrivePrefix(path) && HasLongDrivePrefix(base)) {
        path.remove_prefix(4);
        base.remove_prefix(4);
    }
    const std::vector<Element> pathElements = SplitElements(path);
    const std::vector<Element> baseElements = SplitElements(base);
    if (RootName(path) != RootName(base) || IsAbsolute(path) != IsAbsolute(base) ||
        (!HasRootDirectory(pathElements) && HasRootDirectory(baseElements)) ||
        HasDriveInRelativePart(pathElements) || HasDriveInRelativePart(baseElements))
        return {};

    const auto [pathRest, baseStop] =
        std::mismatch(pathElements.begin(), pathElements.end(), baseElements.begin(), baseElements.end());
    if (pathRest == pathElements.end() && baseStop == baseElements.end()) return L".";

    auto baseRest = baseStop;
    while (baseRest != baseElements.end() && baseRest->Kind != ElementKind::Name) ++baseRest;
    ptrdiff_t depth = 0;
    for (; baseRest != baseElements.end(); ++baseRest) {
        if (baseRest->Text.empty() || baseRest->Text == L".") continue;
        depth += baseRest->Text == L".." ? -1 : 1;
    }
    if (depth < 0) return {};
    if (depth == 0 && (pathRest == pathElements.end() ||
                       (pathRest->Kind == ElementKind::Name && pathRest->Text.empty())))
        return L".";

    std::wstring result;
    for (; depth > 0; --depth) AppendPath(result, L"..");
    for (auto it = pathRest; it != pathElements.end(); ++it) AppendPath(result, it->Text);
    return result;
}

// Number of leading '\', '?' and '.' characters: the slashes of a server
// name and the \\?\, \\.\ and \??\ prefixes.
size_t LeadingRun(std::wstring_view path) {
    size_t run = 0;
    while (run < path.size() && (path[run] == L'\\' || path[run] == L'?' || path[run] == L'.')) ++run;
    return run;
}

std::wstring_view FirstElement(std::wstring_view relative) {
    return relative.substr(0, relative.find_first_of(L"\\/"));
}

// A relative form naming the base folder itself or something below it.
bool IsInBaseDir(std::wstring_view relative) { return !relative.empty() && FirstElement(relative) != L".."; }

bool StartsWithDotOrDotDot(std::wstring_view relative) {
    const std::wstring_view first = FirstElement(relative);
    return first == L"." || first == L"..";
}

// The shortcut. For the shapes below the general rules reduce to copying:
// no root name beyond a drive, single separators, no "." or ".." and no
// trailing separator leave lexical normalisation nothing to do but turn '/'
// into '\', and with BaseDir and CurrentDir in the same plain form the
// relative form against BaseDir is the text after BaseDir and a separator.

// Names separated by single slashes (backslashes only when
// `backslashesOnly`), none empty, "." or "..", no separator at either end and
// no ':' anywhere, so that no name can read as a drive.
bool IsPlainNames(std::wstring_view names, bool backslashesOnly) {
    if (names.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= names.size(); ++i) {
        if (i == names.size() || IsSlash(names[i])) {
            if (i < names.size() && backslashesOnly && names[i] != L'\\') return false;
            const size_t length = i - start;
            if (length == 0) return false;
            if (length <= 2 && names[start] == L'.' && names[i - 1] == L'.') return false;
            start = i + 1;
        } else if (names[i] == L':') {
            return false;
        }
    }
    return true;
}

// "x:\" or "x:\name\...\name" with plain names: a folder that normalisation
// leaves as it stands.
bool IsPlainDriveDirectory(std::wstring_view folder) {
    if (folder.size() < 3 || !HasDrivePrefix(folder) || folder[2] != L'\\') return false;
    return folder.size() == 3 || IsPlainNames(folder.substr(3), true);
}

// Where the part of `path` below `folder` starts, or npos unless `path` lies
// strictly inside it. Both are plain, so the test is textual.
size_t BelowStart(std::wstring_view path, std::wstring_view folder) {
    if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return std::wstring_view::npos;
    if (folder.back() == L'\\') return folder.size(); // a drive root
    return path[folder.size()] == L'\\' ? folder.size() + 1 : std::wstring_view::npos;
}

// Writes `text` with A to Z lowered and '/' turned into '\'.
void CopyLoweredWithBackslashes(wchar_t* target, std::wstring_view text) {
    for (wchar_t unit : text) {
        if (unit >= L'A' && unit <= L'Z')
            unit = static_cast<wchar_t>(unit | 0x20);
        else if (unit == L'/')
            unit = L'\\';
        *target++ = unit;
    }
}

// "x:\name\...\name" (either slash kind) with a plain BaseDir.
bool NormalizePlainAbsolute(std::wstring_view path, NormalizedPath& result) {
    if (path.size() < 4 || !IsPlainNames(path.substr(3), false)) return false;
    wchar_t* full = result.PrepareFullPath(path.size());
    CopyLoweredWithBackslashes(full, path);
    const size_t below = BelowStart(std::wstring_view(full, path.size()), BaseDir);
    result.Finish(below != std::wstring_view::npos ? below : path.size());
    return true;
}

// "name\...\name" (either slash kind) against a plain `current` folder, with
// a plain BaseDir. Both plain, the joined path is too, and its place in the
// base folder shows in its text.
bool NormalizePlainRelative(std::wstring_view path, std::wstring_view current, NormalizedPath& result) {
    if (!IsPlainNames(path, false) || NamesDosDevice(path)) return false;
    const std::wstring_view base = BaseDir;
    if (current != base && !IsPlainDriveDirectory(current)) return false;
    // Plain, so `current` ends in a backslash only as a drive root.
    const bool addSeparator = current.back() != L'\\';
    const size_t length = current.size() + (addSeparator ? 1 : 0) + path.size();
    wchar_t* full = result.PrepareFullPath(length);
    wchar_t* next = std::copy(current.begin(), current.end(), full);
    if (addSeparator) *next++ = L'\\';
    CopyLoweredWithBackslashes(next, path);
    const size_t below = BelowStart(std::wstring_view(full, length), base);
    result.Finish(below != std::wstring_view::npos ? below : length);
    return true;
}

// The Key of an absolute path in normal form, and whether FullPath drops the
// path's leading run of '\', '?' and '.'.
std::wstring AbsoluteKey(std::wstring_view normal, bool& dropLeadingRun) {
    dropLeadingRun = false;
    const size_t run = LeadingRun(normal);
    if (run == 0) return MakeRelativeToBaseDir(normal);
    if (run == normal.size()) return {};
    // A base folder of the same form (on a server share, or itself
    // prefixed) is matched as it stands.
    std::wstring key = MakeRelativeToBaseDir(normal);
    if (IsInBaseDir(key)) return key;
    // Otherwise the prefix is compared without its leading run, and dropped
    // from FullPath only for a path in the base folder (or the folder
    // itself); beside or above it the real API gets the caller's form, whose
    // prefix may be what lets a long path through.
    key = MakeRelativeToBaseDir(normal.substr(run));
    dropLeadingRun = IsInBaseDir(key);
    return key;
}

// A \\?\ or \??\ name goes to the real API exactly as given: the system
// folds nothing in it, so folding it here would open what the caller did
// not name (or hide the error the system gives for such a name). It names a
// pack entry only when it needs no folding at all.
NormalizedPath NormalizeLiteral(std::wstring_view path) {
    std::wstring key;
    const std::wstring lowered = ToLowerAscii(path);
    if (lowered.find(L'/') == std::wstring::npos && LexicallyNormal(lowered) == lowered) {
        bool dropLeadingRun = false;
        key = AbsoluteKey(lowered, dropLeadingRun);
        if (StartsWithDotOrDotDot(key)) key.clear();
    }
    return NormalizedPath(key, path);
}

// The folder relative names resolve against, for one call: the file layer's
// own while the current-directory replacements keep it, else the process's
// real one, read afresh each time since nothing here sees it change. Kept in
// the caller's frame: no allocation for the usual length, and nothing
// thread-local, whose access would clear the last error.
class ResolutionDirectory {
public:
    ResolutionDirectory() {
        if (CurrentDirectoryHooksInstalled) {
            snapshot_ = CurrentDir.Snapshot();
            view_ = *snapshot_;
            return;
        }
        const DWORD lastError = GetLastError();
        const DWORD length = api::GetCurrentDirectoryW.Call()(MAX_PATH + 1, buffer_);
        if (length != 0 && length <= MAX_PATH) {
            LowerAscii(buffer_, length);
            view_ = std::wstring_view(buffer_, length);
        } else if (std::optional<std::wstring> longer = GetCurrentDirectoryRaw()) {
            // Longer than MAX_PATH, or changed between the calls.
            longer_ = ToLowerAscii(*longer);
            view_ = longer_;
        }
        SetLastError(lastError);
    }
    ResolutionDirectory(const ResolutionDirectory&) = delete;
    ResolutionDirectory& operator=(const ResolutionDirectory&) = delete;

    std::wstring_view View() const noexcept { return view_; }

private:
    static void LowerAscii(wchar_t* text, size_t length) noexcept {
        for (size_t i = 0; i < length; ++i) {
            if (text[i] >= L'A' && text[i] <= L'Z') text[i] = static_cast<wchar_t>(text[i] | 0x20);
        }
    }

    wchar_t buffer_[MAX_PATH + 1];
    std::shared_ptr<const std::wstring> snapshot_;
    std::wstring longer_;
    std::wstring_view view_;
};

} // namespace

NormalizedPath::NormalizedPath(std::wstring_view key, std::wstring_view fullPath) {
    // Key is nearly always the tail of FullPath; only then is it not stored twice.
    const bool tail = key.size() <= fullPath.size() && fullPath.substr(fullPath.size() - key.size()) == key;
    wchar_t* data = Reserve(fullPath.size() + 1 + (tail ? 0 : key.size()));
    std::copy(fullPath.begin(), fullPath.end(), data);
    data[fullPath.size()] = L'\0';
    fullLength_ = fullPath.size();
    keyLength_ = key.size();
    if (tail) {
        keyStart_ = fullPath.size() - key.size();
        used_ = fullPath.size() + 1;
    } else {
        keyStart_ = fullPath.size() + 1;
        std::copy(key.begin(), key.end(), data + keyStart_);
        used_ = keyStart_ + key.size();
    }
}

NormalizedPath::NormalizedPath(const NormalizedPath& other) { CopyFrom(other); }

NormalizedPath::NormalizedPath(NormalizedPath&& other) noexcept { *this = std::move(other); }

NormalizedPath& NormalizedPath::operator=(const NormalizedPath& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

NormalizedPath& NormalizedPath::operator=(NormalizedPath&& other) noexcept {
    if (this == &other) return *this;
    if (other.heap_) {
        heap_ = std::move(other.heap_);
    } else {
        heap_.reset();
        std::copy(other.inline_, other.inline_ + other.used_, inline_);
        if (other.used_ == 0) inline_[0] = L'\0';
    }
    used_ = other.used_;
    fullLength_ = other.fullLength_;
    keyStart_ = other.keyStart_;
    keyLength_ = other.keyLength_;
    // What is left is an empty path.
    other.inline_[0] = L'\0';
    other.used_ = other.fullLength_ = other.keyStart_ = other.keyLength_ = 0;
    return *this;
}

void NormalizedPath::CopyFrom(const NormalizedPath& other) {
    wchar_t* data = Reserve(other.used_);
    const wchar_t* source = other.Data();
    std::copy(source, source + other.used_, data);
    used_ = other.used_;
    fullLength_ = other.fullLength_;
    keyStart_ = other.keyStart_;
    keyLength_ = other.keyLength_;
}

wchar_t* NormalizedPath::Reserve(size_t units) {
    if (units <= InlineUnits) {
        heap_.reset();
    } else {
        heap_ = std::make_unique_for_overwrite<wchar_t[]>(units);
    }
    used_ = 0;
    fullLength_ = keyStart_ = keyLength_ = 0;
    wchar_t* data = Data();
    data[0] = L'\0';
    return data;
}

wchar_t* NormalizedPath::PrepareFullPath(size_t length) {
    wchar_t* data = Reserve(length + 1);
    fullLength_ = length;
    return data;
}

void NormalizedPath::Finish(size_t keyStart) noexcept {
    wchar_t* data = Data();
    data[fullLength_] = L'\0';
    used_ = fullLength_ + 1;
    keyStart_ = keyStart;
    keyLength_ = fullLength_ - keyStart;
}

std::wstring MakeRelativeToBaseDir(std::wstring_view path) { return MakeRelative(path, BaseDir); }

namespace detail {

NormalizedPath NormalizeGamePathGeneral(std::wstring_view path, std::wstring_view current) {
    if (path.empty()) return {};
    if (IsLiteralName(path)) return NormalizeLiteral(path);
    if (!IsAbsolute(path) && NamesDosDevice(path)) return NormalizedPath({}, path);
    const std::wstring lowered = ToLowerAscii(path);

    std::wstring key;
    std::wstring full;
    if (IsAbsolute(lowered)) {
        full = LexicallyNormal(lowered);
        bool dropLeadingRun = false;
        key = AbsoluteKey(full, dropLeadingRun);
        if (dropLeadingRun) full.erase(0, LeadingRun(full));
    } else {
        // "\x" and "/x" land on the drive (or share) of the current folder;
        // "x" and "c:x" resolve against the folder itself.
        std::wstring joined;
        if (IsSlash(lowered.front())) {
            joined.assign(RootOfCurrent(current));
            joined.append(lowered);
        } else {
            joined.assign(current);
            AppendPath(joined, lowered);
        }
        full = LexicallyNormal(joined);
        key = MakeRelativeToBaseDir(full);
    }

    // The base folder itself and anything beside or above it.
    if (StartsWithDotOrDotDot(key)) key.clear();
    return NormalizedPath(key, full);
}

bool NormalizeGamePathFast(std::wstring_view path, std::wstring_view current, NormalizedPath& result) {
    if (path.empty() || !IsPlainDriveDirectory(BaseDir)) return false;
    if (HasDrivePrefix(path) && IsAbsolute(path)) return NormalizePlainAbsolute(path, result);
    return NormalizePlainRelative(path, current, result);
}

} // namespace detail

NormalizedPath NormalizeGamePath(const wchar_t* path, size_t length) {
    if (path == nullptr || length == 0) return {};
    const std::wstring_view given(path, length);
    NormalizedPath result;
    // An absolute name needs no current folder; fetching it would cost a
    // system call on every such name.
    if (IsAbsolute(given)) {
        if (!detail::NormalizeGamePathFast(given, {}, result)) result = detail::NormalizeGamePathGeneral(given, {});
        return result;
    }
    const ResolutionDirectory current;
    if (!detail::NormalizeGamePathFast(given, current.View(), result)) {
        result = detail::NormalizeGamePathGeneral(given, current.View());
    }
    return result;
}

NormalizedPath NormalizeGamePathA(const char* path, size_t length) {
    if (path == nullptr || length == 0) return {};
    return NormalizeGamePath(MultiByteToWString(path, length, FileApiCodePage()));
}

} // namespace zempa
