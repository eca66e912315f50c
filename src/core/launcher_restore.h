#pragma once
// A launcher that injects this DLL by rewriting the game's import directory
// leaves a payload with the header entries it replaced. Putting them back
// lets the game (and anything that walks its imports) see its own table.

#include <windows.h>

#include <cstdint>

namespace zempa {

// {5B1E2C77-3A90-4D2B-9F61-0C8E4A7D2B13}
inline constexpr GUID LauncherPayloadMarker = {
    0x5b1e2c77, 0x3a90, 0x4d2b, {0x9f, 0x61, 0x0c, 0x8e, 0x4a, 0x7d, 0x2b, 0x13}};

// Written by the launcher at the start of a committed region of the game
// process (VirtualAllocEx) before the game's main thread resumes.
struct LauncherRestorePayload {
    GUID Marker;
    uint32_t Size;         // sizeof(LauncherRestorePayload)
    uint32_t ProcessId;    // the game process the payload belongs to
    uint32_t ImageBase;    // the game executable's base in that process
    IMAGE_DATA_DIRECTORY Import;
    IMAGE_DATA_DIRECTORY BoundImport;
    IMAGE_DATA_DIRECTORY Iat;
    uint32_t Restored;     // set once the entries are back
};

// Finds the payload and restores the executable's import, bound-import and
// import-address directory entries. Returns whether anything was restored;
// without a payload meant for this process and image, or with entries that
// do not lie inside the image, it does nothing.
bool RestoreAfterLauncher();

} // namespace zempa
