#include "core/pending_steps.h"

namespace zempa {

bool RedirectToAsciiPathLink(const std::wstring&, uint32_t) { return false; }
void RunPackSignatureThread(std::unique_ptr<std::wstring>) {}
void ExtractPackFilesToDisk(std::span<const std::wstring>) {}
void RunSignatureVideo() {}
void LoadTranslationMap() {}
void InstallGameDetours() {}
void InstallSaveFolderRedirect() {}
void InitSymlinkDeleter(std::wstring) {}
void RunSymlinkDeleter() {}

} // namespace zempa
