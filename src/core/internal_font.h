#pragma once
// The internal font: warned about and taken out of the system font table when
// a copy is installed in Windows, loaded privately into the process from the
// packs (or the disk), forced on the game's fonts by the font hook, and
// unloaded again at detach.

namespace zempa {

// Start-up step; reports its failures in boxes and never raises.
void LoadInternalFont();

// Sets the face override to ProjectCode and hooks CreateFontIndirectA in
// the hook mode of IatHookEnabled (the game executable's import in
// import-table mode). A function that cannot be hooked stays unhooked,
// silently.
void InstallFontHook();

// Detach: removes every font of LoadedFonts that can be removed and forgets
// it; one that cannot stays listed.
void UnloadPrivateFonts();

} // namespace zempa
