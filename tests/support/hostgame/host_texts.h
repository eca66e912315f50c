#pragma once
// The stand-in game's own texts, in the code pages the game keeps them in.

#include <string_view>

namespace hostgame {

// Message box in code page 936: "存档数据读取失败。请确认存档文件夹是否存在。" / "游戏提示".
inline constexpr char BoxTextCp936[] =
    "\xb4\xe6\xb5\xb5\xca\xfd\xbe\xdd\xb6\xc1\xc8\xa1\xca\xa7\xb0\xdc\xa1\xa3"
    "\xc7\xeb\xc8\xb7\xc8\xcf\xb4\xe6\xb5\xb5\xce\xc4\xbc\xfe\xbc\xd0\xca\xc7\xb7\xf1\xb4\xe6\xd4\xda\xa1\xa3";
inline constexpr char BoxCaptionCp936[] = "\xd3\xce\xcf\xb7\xcc\xe1\xca\xbe";
inline constexpr std::wstring_view BoxText = L"存档数据读取失败。请确认存档文件夹是否存在。";
inline constexpr std::wstring_view BoxCaption = L"游戏提示";

// Face of the game's text font in code page 932: "ＭＳ ゴシック".
inline constexpr char FontFaceCp932[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";
// The private-use character that only the tests' tiny font maps
// (TinyFontCharacter of tests/support/lib/tiny_font.h).
inline constexpr wchar_t FontTestCharacter = 0xE000;

// The game's own names of its three mutexes.
inline constexpr char MutexNameInit[] = "TessavarinoliInitMutex";
inline constexpr char MutexNameExe[] = "TessavarinoliExeMutex";
inline constexpr char MutexNameDirectory[] = "TessavarinoliDirectoryMutex";

// The save folder the game's own routine chooses, and what a save holds.
inline constexpr char OwnSaveFolder[] = "savedata\\";
inline constexpr char SaveFileName[] = "save01.dat";
inline constexpr std::string_view SaveContent = "tessavarinoli save 1\r\n";

inline constexpr wchar_t WindowClassName[] = L"TessavarinoliMainWindow";

} // namespace hostgame
