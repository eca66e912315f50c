#include "update/patch_version.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <string>
#include <tuple>

namespace zempa {

namespace {

bool ParsePart(const std::wstring& part, uint64_t& value) {
    const wchar_t* begin = part.c_str();
    const wchar_t* first = begin;
    while (*first != L'\0' && std::iswspace(*first)) ++first;
    if (*first == L'-') return false;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long converted = std::wcstoull(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    value = converted;
    return true;
}

} // namespace

bool IsLowerVersion(const PatchVersion& a, const PatchVersion& b) {
    return std::tie(a.Major, a.Minor, a.Patch) < std::tie(b.Major, b.Minor, b.Patch);
}

PatchVersion ParsePatchVersion(std::wstring_view text) {
    PatchVersion version;
    if (text.empty()) return version;
    uint64_t* const fields[] = {&version.Major, &version.Minor, &version.Patch};
    size_t start = 0;
    for (uint64_t* field : fields) {
        if (start > text.size()) return version; // fewer than three parts
        const size_t dot = text.find(L'.', start);
        const std::wstring part(text.substr(start, dot == std::wstring_view::npos ? std::wstring_view::npos : dot - start));
        if (!ParsePart(part, *field)) return version;
        start = dot == std::wstring_view::npos ? text.size() + 1 : dot + 1;
    }
    version.Valid = true;
    return version;
}

} // namespace zempa
