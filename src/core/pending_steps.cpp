#include "core/pending_steps.h"

namespace zempa {

void RelaunchSelf(bool) {}
bool RedirectToAsciiPathLink(const std::wstring&, uint32_t) { return false; }
void RelaunchWithLocaleEmulator(const std::wstring&, const LocaleEmulationSettings&) {}
void RunPackSignatureThread(std::unique_ptr<std::wstring>) {}
void ShutdownFileLayer() {}
void RunSignatureVideo() {}
void LoadTranslationMap() {}
void InstallGameDetours() {}
void InstallSaveFolderRedirect() {}
void LoadInternalFontAndHook() {}
void UnloadPrivateFonts() {}
void RunPostStartup() {}

} // namespace zempa
