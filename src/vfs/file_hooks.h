#pragma once
// Putting the file side's replacements in place at the end of start-up,
// taking them out again, and the file layer's shutdown at detach.
//
// The global hook mode (IatHookEnabled) decides how each replacement is
// attached: import-table mode patches the import tables of FileHookModules
// (the game executable and the C runtime), so only calls through them reach
// the replacements; inline mode detours the real function, so every caller
// in the process does, while the system's own code goes past the
// replacements through the Original slots.

#include <optional>
#include <string>

namespace zempa {

// Switches for the optional groups of replacements.
struct FileHookOptions {
    // The folder group is wanted only when both are present.
    std::optional<std::wstring> ExtraFolder1;
    std::optional<std::wstring> ExtraFolder2;
    // Absent: whether a mounted pack holds a library entry.
    std::optional<bool> HookLibraryLoading;
    bool HookFind = false;
    bool HookFindFirstFileEx = false; // with HookFind
    bool HookCurrentDirectory = false;
    bool HookMapping = false;
    bool HookMediaFoundation = false;
    bool HookOverlapped = false;
};

// Set at the end of InstallFileHooks, cleared by ShutdownFileLayer.
extern bool FileHooksInstalled;

// Attaches the groups the options and the mode call for, in their fixed
// order; a function that cannot be hooked stays unreplaced and the others go
// on. Does nothing once the hooks are installed. Start-up thread only.
void InstallFileHooks(const FileHookOptions& options);

// Waits until no operation on the file layer's tables is under way, then
// takes every replacement out except those of ReadFileEx, CancelIo,
// CancelIoEx and library loading, which stay attached and from then on see
// nothing virtual. Nothing to do (true) unless the hooks are installed.
// At process termination a table lock may have been left held by a thread
// the system already ended: the wait is then limited, and when it runs out
// nothing is removed and the result is false.
bool RemoveFileHooks(bool processTerminating = false);

// Detach: removes the hooks, then empties the file layer's tables, the pack
// entries, the mounted packs, the base and current folders and the master
// key, and clears FileHooksInstalled. When the tables' locks cannot be had
// at process termination (see RemoveFileHooks) everything is left as it is:
// the process is ending and nothing may touch a table a dead thread was
// changing.
void ShutdownFileLayer(bool processTerminating = false);

} // namespace zempa
