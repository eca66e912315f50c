#pragma once
// Process-wide state of the file layer. Mounting writes it on the start-up
// thread before any file hook exists; afterwards it is read without locks
// (only the current-directory replacement changes CurrentDir later).

#include <cstdint>
#include <list>
#include <string>

namespace zempa {

// The game's base folder: the current directory at mount time with A to Z
// lowered. Every game path is made relative to it.
extern std::wstring BaseDir;

// The file layer's own current directory (lower case); relative game paths
// resolve against it. Starts equal to BaseDir.
extern std::wstring CurrentDir;

// Serial number of the volume of the current directory at mount time,
// reported for virtual files.
extern uint32_t VolumeSerialNumber;

// Full paths of the mounted packs in mount order. A list, not a vector:
// every entry of a pack points at its pack's element, so elements must never
// move.
extern std::list<std::wstring> MountedPackList;

} // namespace zempa
