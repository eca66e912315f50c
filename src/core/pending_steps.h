#pragma once
// Steps of start-up and shutdown whose subsystems have not landed yet. Each
// is called from its place in the sequence and does nothing until its
// subsystem replaces it; the declarations move to their areas then.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zempa {

// Game text and overlay.
void LoadTranslationMap();
void InstallGameDetours();
void InstallSaveFolderRedirect();

} // namespace zempa
