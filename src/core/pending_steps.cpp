#include "core/pending_steps.h"

namespace zempa {

void RunPackSignatureThread(std::unique_ptr<std::wstring>) {}
void ExtractPackFilesToDisk(std::span<const std::wstring>) {}
void RunSignatureVideo() {}

} // namespace zempa
