#pragma once
// The game's saves go to a folder of their own, so that the translated
// game's saves never overwrite (or get read as) the original game's.

#include <cstdint>
#include <memory>

#include "hook/safe_detour.h"

namespace zempa {

// The detour on the game's save-folder routine, and the slot through which
// the routine itself stays reachable.
extern std::unique_ptr<SafeDetour> SaveFolderDetour;
extern uint64_t SaveFolderRoutineOriginal;

// The folder the saves go to, relative to the current directory.
inline constexpr char SaveFolderName[] = "save_cn\\";

// Replacement of the save-folder routine: runs the routine, then points the
// game's buffer at "save_cn\" once that folder exists; when it cannot be
// made the buffer keeps the game's own folder.
uint32_t RedirectSaveFolder();

// Places the detour; when it cannot be hooked shows "SUISIF" and goes on.
void InstallSaveFolderRedirect();

} // namespace zempa
