#include "core/project_paths.h"

#include "game/game_title.h"

namespace zempa {

const std::wstring ProjectFolder = L"tessavarinoli_cn";
const std::wstring IniPath = ProjectFolder + L".ini";
const std::wstring ProjectCode = ProjectFolder.substr(0, ProjectFolder.size() - 3);
const std::wstring InternalFontPath = ProjectFolder + L"\\Font\\" + ProjectCode + L"_mjp.ttf";

WindowTitlePair GameWindowTitle{std::wstring(GameBuildTitle), std::wstring(GameBuildTitle)};

} // namespace zempa
