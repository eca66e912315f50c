#include "core/pending_steps.h"

namespace zempa {

bool RedirectToAsciiPathLink(const std::wstring&, uint32_t) { return false; }
void RunPackSignatureThread(std::unique_ptr<std::wstring>) {}
void ExtractPackFilesToDisk(std::span<const std::wstring>) {}
void RunSignatureVideo() {}
void LoadTranslationMap() {}
void InstallGameDetours() {}
void InstallSaveFolderRedirect() {}
void ReadProjectInfo(std::wstring&, std::wstring&) {}
void RunPostStartTasks(std::wstring, std::wstring, std::wstring_view) {}

} // namespace zempa
