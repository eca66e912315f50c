#pragma once
// Restarting the game: a fresh copy of the game (or the launcher named by
// ZEMPA_LOADER_PATH), elevated or not, after which this process ends.

#include <string>

namespace zempa {

// The program a relaunch starts: ZEMPA_LOADER_PATH when set and non-empty
// (as it stands); else the EXE of the main module's name in the current
// directory; else, when that file is missing or the current directory cannot
// be read, the main module's own path.
std::wstring RelaunchApplicationPath();

// The folder a started program runs in: the parent of its path (a drive's
// root keeps its backslash); empty for a bare file name, which then runs in
// this process's current directory.
std::wstring RelaunchWorkingDirectory(const std::wstring& application);

// Starts the program of RelaunchApplicationPath without arguments, elevated
// through the "runas" verb or directly (as a child of the desktop shell when
// this process is no administrator), holding the "relaunch" wait mutex named
// after it. Ends the process: exit code 0 after the start, 1 after the
// "T-ERROR" box when the start failed.
[[noreturn]] void RelaunchSelf(bool elevated);

} // namespace zempa
