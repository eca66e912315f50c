#include "update/http_url.h"

#include "core/text.h"

namespace zempa {

namespace {

constexpr std::wstring_view HttpsPrefix = L"https://";
constexpr std::wstring_view HttpPrefix = L"http://";

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool BreaksCommandLine(wchar_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == L'"' || c == L' ') return true;
    // Unicode spaces and separators the shell or a browser may split at.
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

} // namespace

bool IsHttpUrl(std::wstring_view text) {
    return StartsWithIgnoreCase(text, HttpsPrefix) || StartsWithIgnoreCase(text, HttpPrefix);
}

bool IsOpenableWebUrl(std::wstring_view text) {
    std::wstring_view rest;
    if (StartsWithIgnoreCase(text, HttpsPrefix)) rest = text.substr(HttpsPrefix.size());
    else if (StartsWithIgnoreCase(text, HttpPrefix)) rest = text.substr(HttpPrefix.size());
    else return false;
    for (wchar_t c : text) {
        if (BreaksCommandLine(c)) return false;
    }
    std::wstring_view authority = rest.substr(0, rest.find_first_of(L"/?#"));
    if (const size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
    std::wstring_view host;
    if (authority.starts_with(L'[')) {
        host = authority.substr(0, authority.find(L']') == std::wstring_view::npos ? 0 : authority.find(L']') + 1);
        if (host.size() <= 2) return false;
    } else {
        host = authority.substr(0, authority.find(L':'));
    }
    return !host.empty();
}

} // namespace zempa
