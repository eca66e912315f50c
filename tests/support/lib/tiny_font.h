#pragma once
// A TrueType font built in memory for the font tests: well under 1 KB, one
// family, a single square glyph for TinyFontCharacter (a private-use
// character no installed font maps), and the Japanese code page declared in
// its OS/2 table, without which a SHIFTJIS_CHARSET request gets another face.

#include <string>
#include <string_view>

namespace zempa::test {

inline constexpr wchar_t TinyFontCharacter = 0xE000;

// The font file's bytes; `family` is its family and full name.
std::string TinyTrueTypeFont(std::wstring_view family);

} // namespace zempa::test
