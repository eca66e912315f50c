#pragma once
// Steps of start-up and shutdown whose subsystems have not landed yet. Each
// is called from its place in the sequence and does nothing until its
// subsystem replaces it; the declarations move to their areas then.

#include <cstdint>
#include <string>

namespace zempa {

// ASCII path link.
bool RedirectToAsciiPathLink(const std::wstring& linkName, uint32_t codePage);

// Packs and the file layer.
void MountPacks(const std::wstring& pattern);
void ShutdownFileLayer();

// Game text, overlay and fonts.
void RunSignatureVideo();
void LoadTranslationMap();
void InstallGameDetours();
void InstallSaveFolderRedirect();
void LoadInternalFontAndHook();
void UnloadPrivateFonts();

// Project description, licence text, file hooks, post-start tasks.
void RunPostStartup();

} // namespace zempa
