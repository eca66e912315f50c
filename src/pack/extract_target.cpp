#include "pack/extract_target.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace zempa {

namespace {

bool IsSlash(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

bool IsAsciiLetter(wchar_t unit) { return (unit >= L'a' && unit <= L'z') || (unit >= L'A' && unit <= L'Z'); }

bool IsDriveAbsolute(std::wstring_view path) {
    return path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsSlash(path[2]);
}

// Splits the part after the drive into names, resolving "." and "..". False
// when ".." would climb above the root.
bool NormalElements(std::wstring_view rest, std::vector<std::wstring_view>& elements) {
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && IsSlash(rest[pos])) ++pos;
        size_t end = pos;
        while (end < rest.size() && !IsSlash(rest[end])) ++end;
        const std::wstring_view name = rest.substr(pos, end - pos);
        pos = end;
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            if (elements.empty()) return false;
            elements.pop_back();
            continue;
        }
        elements.push_back(name);
    }
    return true;
}

bool IsReservedDeviceName(std::wstring_view element) {
    // The device is found by the name before its first dot, trailing spaces cut.
    std::wstring_view stem = element.substr(0, element.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> Fixed = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (std::wstring_view name : Fixed) {
        if (EqualsIgnoreCase(stem, name)) return true;
    }
    if (stem.size() != 4) return false;
    const std::wstring_view prefix = stem.substr(0, 3);
    if (!EqualsIgnoreCase(prefix, L"COM") && !EqualsIgnoreCase(prefix, L"LPT")) return false;
    // Superscript one to three count as digits here, as Windows treats them.
    const wchar_t digit = stem[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

} // namespace

bool IsPlainNameElement(std::wstring_view element) {
    if (element.empty() || element == L"." || element == L"..") return false;
    for (wchar_t unit : element) {
        if (unit < 0x20) return false;
        switch (unit) {
        case L'<': case L'>': case L':': case L'"': case L'/': case L'\\': case L'|': case L'?': case L'*':
            return false;
        default:
            break;
        }
    }
    // Windows drops a trailing dot or space, so the name would not be the one asked for.
    if (element.back() == L'.' || element.back() == L' ') return false;
    return !IsReservedDeviceName(element);
}

std::optional<ExtractionPath> ExtractionTarget(std::wstring_view gamePath, std::wstring_view gameFolder) {
    if (gamePath.empty() || !IsDriveAbsolute(gameFolder)) return std::nullopt;
    if (gamePath.find(L'\0') != std::wstring_view::npos || IsSlash(gamePath.back())) return std::nullopt;

    std::wstring joined;
    if (IsDriveAbsolute(gamePath)) {
        joined.assign(gamePath);
    } else if (IsSlash(gamePath.front())) {
        // "\x" lands on the folder's drive; "\\server" and device forms never do.
        if (gamePath.size() >= 2 && IsSlash(gamePath[1])) return std::nullopt;
        joined.assign(gameFolder.substr(0, 2));
        joined.append(gamePath);
    } else {
        joined.assign(gameFolder);
        joined.push_back(L'\\');
        joined.append(gamePath);
    }

    std::vector<std::wstring_view> folder;
    std::vector<std::wstring_view> target;
    if (!NormalElements(gameFolder.substr(2), folder) ||
        !NormalElements(std::wstring_view(joined).substr(2), target)) {
        return std::nullopt;
    }
    if (!EqualsIgnoreCase(gameFolder.substr(0, 2), std::wstring_view(joined).substr(0, 2)) ||
        target.size() <= folder.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < folder.size(); ++i) {
        if (!EqualsIgnoreCase(folder[i], target[i])) return std::nullopt;
    }

    ExtractionPath result{joined.substr(0, 2), {}};
    for (size_t i = 0; i < target.size(); ++i) {
        result.FullPath.push_back(L'\\');
        result.FullPath.append(target[i]);
        if (i < folder.size()) continue;
        if (!IsPlainNameElement(target[i])) return std::nullopt;
        if (!result.Relative.empty()) result.Relative.push_back(L'\\');
        result.Relative.append(target[i]);
    }
    return result;
}

} // namespace zempa
