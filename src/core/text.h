#pragma once
// Code-page conversion, ASCII-only case folding and the natural ordering of
// names. Lengths are counts of code units (wide) or bytes (narrow); no
// terminator is needed.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zempa {

// Through the real MultiByteToWideChar (flags 0, so invalid sequences become
// replacement characters). Any failure gives an empty string.
std::wstring MultiByteToWString(const char* text, size_t length, UINT codePage);
inline std::wstring MultiByteToWString(std::string_view text, UINT codePage) {
    return MultiByteToWString(text.data(), text.size(), codePage);
}

// Through the real WideCharToMultiByte (flags 0, no default character).
// `usedDefault`, when given, is written by the size query only and tells
// whether some character had no equivalent in the code page; empty input
// leaves it untouched. Windows refuses the flag for CP_UTF7/CP_UTF8, which
// then gives an empty string. Any failure gives an empty string.
std::string WideToMultiByte(const wchar_t* text, size_t length, UINT codePage, BOOL* usedDefault = nullptr);
inline std::string WideToMultiByte(std::wstring_view text, UINT codePage, BOOL* usedDefault = nullptr) {
    return WideToMultiByte(text.data(), text.size(), codePage, usedDefault);
}

// 'A'..'Z' lowered; every other unit, non-ASCII letters included, unchanged.
std::wstring ToLowerAscii(std::wstring_view text);
std::wstring ToLowerAscii(const wchar_t* text, size_t length);

// Same length and equal after folding ASCII letters, which is what the
// classic locale's ctype facet does (this module never changes its global
// locale), without copying the locale on every call.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool EqualsIgnoreCaseA(std::string_view a, std::string_view b);

// Natural order: digit runs compare by value (any length), then the run with
// more leading zeros first; other units compare with only 'A'..'Z' folded.
// Returns -1, 0 or 1.
int NaturalCompare(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);
inline int NaturalCompare(std::wstring_view a, std::wstring_view b) {
    return NaturalCompare(a.data(), a.size(), b.data(), b.size());
}

} // namespace zempa
