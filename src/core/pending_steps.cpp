#include "core/pending_steps.h"

namespace zempa {

void LoadTranslationMap() {}
void InstallGameDetours() {}
void InstallSaveFolderRedirect() {}

} // namespace zempa
