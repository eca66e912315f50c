#pragma once
// The overlay over the game's main window and the script text hook that
// feeds it, both made once when that window is created.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "subwindow/sub_window.h"

namespace zempa {

// The one overlay of the process; null while there is none. Dropped, not
// destroyed, at detach: the window and its threads end with the process.
extern std::unique_ptr<SubWindow> ActiveSubWindow;

// Opens the overlay unless the settings (启用窗口, 环境回避) or the
// environment say not to, on the back end SubWindowBackend chooses (clamped
// to 1..3), then places the script text hook once an overlay exists.
void OpenGameOverlay(HWND owner);

// The back end SubWindowBackend chooses (clamped to 1..3; 1 is the
// composition back end from Windows 8 on, the layered one before), not
// opened yet but ready to: GDI+ started, the GDI character set chosen.
std::unique_ptr<SubWindow> MakeOverlayBackend(int32_t setting, HWND owner, bool windows8OrLater);

// The GDI back end's character set for a locale name.
int32_t ChosenGdiCharSet(const std::wstring& localeName);

} // namespace zempa
