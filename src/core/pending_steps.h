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

// Packs and the file layer.
// Body of the detached thread that checks one mounted pack's signature; owns
// its copy of the pack's full path.
void RunPackSignatureThread(std::unique_ptr<std::wstring> packPath);
// Copies game paths from the packs to the same paths on disk.
void ExtractPackFilesToDisk(std::span<const std::wstring> paths);

// Game text and overlay.
void RunSignatureVideo();

} // namespace zempa
