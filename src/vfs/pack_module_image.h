#pragma once
// Reading a pack DLL whole, through the file layer, for the in-memory
// loaders.

#include <botan/secmem.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zempa {

// Largest pack DLL file read for loading; a bigger entry is refused rather
// than allocated.
inline constexpr uint64_t MaxPackModuleFileSize = 512ull << 20;

// The content of the pack entry at `fullPath`, opened by that path so the
// current directory does not matter. Null when the entry has no size, is a
// folder, cannot be opened, is larger than MaxPackModuleFileSize (an entry
// of 4 GiB or more is refused, never cut), or a read fails or comes back
// short: a partly read image is never loaded.
std::optional<Botan::secure_vector<uint8_t>> ReadPackModuleImage(std::wstring_view fullPath);

} // namespace zempa
