#pragma once
// The host game's main-window title. The library recognises the main window
// by it and presets its window title pair with it; the test stand-in of the
// game creates its window under it. Header-only, so the stand-in needs none
// of the library.

#include <string_view>

namespace zempa {

// The game's own title, "星灯りのアトリエ".
inline constexpr std::wstring_view HostGameTitle = L"\u661F\u706F\u308A\u306E\u30A2\u30C8\u30EA\u30A8";

// The title under which release 1.01a creates its main window.
inline constexpr std::wstring_view GameBuildTitle = L"\u661F\u706F\u308A\u306E\u30A2\u30C8\u30EA\u30A8 (ver1.01a)";

// The same title as the game holds it: code page 932 bytes.
inline constexpr std::string_view GameBuildTitleCp932 = "\x90\xaf\x93\x94\x82\xe8\x82\xcc\x83\x41\x83\x67\x83\x8a\x83\x47"
                                                        " (ver1.01a)";

} // namespace zempa
