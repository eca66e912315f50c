#pragma once
// Steps of start-up and shutdown whose subsystems have not landed yet. Each
// is called from its place in the sequence and does nothing until its
// subsystem replaces it; the declarations move to their areas then.

#include <cstdint>
#include <memory>
#include <string>

namespace zempa {

struct LocaleEmulationSettings {
    uint32_t AnsiCodePage = 932;
    uint32_t OemCodePage = 932;
    uint32_t LocaleId = 1041;
    uint32_t FontCharSet = 128;
    uint32_t RegistryRedirectionMode = 2;
    uint32_t HookUILanguageMode = 1;
    std::wstring TimezoneId = L"Tokyo Standard Time";
};

// Relaunch and locale emulation.
void RelaunchSelf(bool elevated);
bool RedirectToAsciiPathLink(const std::wstring& linkName, uint32_t codePage);
void RelaunchWithLocaleEmulator(const std::wstring& loaderDll, const LocaleEmulationSettings& settings);

// Packs and the file layer.
// Body of the detached thread that checks one mounted pack's signature; owns
// its copy of the pack's full path.
void RunPackSignatureThread(std::unique_ptr<std::wstring> packPath);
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
