#include "core/project_paths.h"


namespace zempa {

namespace {
// The host game's own main-window title.
constexpr wchar_t HostGameTitle[] = L"\u661F\u706F\u308A\u306E\u30A2\u30C8\u30EA\u30A8";
} // namespace

const std::wstring ProjectFolder = L"tessavarinoli_cn";
const std::wstring IniPath = ProjectFolder + L".ini";
const std::wstring ProjectCode = ProjectFolder.substr(0, ProjectFolder.size() - 3);
const std::wstring InternalFontPath = ProjectFolder + L"\\Font\\" + ProjectCode + L"_mjp.ttf";

WindowTitlePair GameWindowTitle{std::wstring(HostGameTitle) + L" (ver1.01a)",
                                std::wstring(HostGameTitle) + L" (ver1.01a)"};

} // namespace zempa
