#pragma once
// Paths of the localisation project, fixed at static initialisation. All are
// relative: they resolve against the current directory, the game folder.

#include <string>

namespace zempa {

extern const std::wstring ProjectFolder;    // "tessavarinoli_cn"
extern const std::wstring IniPath;          // ProjectFolder + ".ini"
extern const std::wstring ProjectCode;      // ProjectFolder without its last three characters
extern const std::wstring InternalFontPath; // ProjectFolder\Font\ProjectCode_mjp.ttf

// The game's main-window title and the title shown in its place; the
// project description may replace either.
struct WindowTitlePair {
    std::wstring GameTitle;
    std::wstring DisplayTitle;
};
extern WindowTitlePair GameWindowTitle;

} // namespace zempa
