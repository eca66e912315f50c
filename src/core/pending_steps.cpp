#include "core/pending_steps.h"

namespace zempa {

bool RedirectToAsciiPathLink(const std::wstring&, uint32_t) { return false; }
void MountPacks(const std::wstring&) {}
void ShutdownFileLayer() {}
void RunSignatureVideo() {}
void LoadTranslationMap() {}
void InstallGameDetours() {}
void InstallSaveFolderRedirect() {}
void LoadInternalFontAndHook() {}
void UnloadPrivateFonts() {}
void RunPostStartup() {}

} // namespace zempa
