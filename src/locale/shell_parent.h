#pragma once
// A start-up record that makes the desktop shell's process the parent of a
// process about to be created, so a relaunched game does not hang below the
// process that started it.

#include <windows.h>

#include <cstdint>
#include <memory>

namespace zempa {

struct ShellParentStartupInfo {
    HANDLE parent = nullptr;                        // the shell's process, PROCESS_CREATE_PROCESS
    std::unique_ptr<uint8_t[]> attributeListBuffer; // storage of the attribute list
    STARTUPINFOEXW startupInfoEx{};                 // cb and lpAttributeList set once ready

    ShellParentStartupInfo() = default;
    ~ShellParentStartupInfo();
    ShellParentStartupInfo(const ShellParentStartupInfo&) = delete;
    ShellParentStartupInfo& operator=(const ShellParentStartupInfo&) = delete;
};

// Fills `info` for EXTENDED_STARTUPINFO_PRESENT with the shell as parent.
// Returns 0 when ready (at once when it already is), otherwise a Win32 error
// code: 1168 (ERROR_NOT_FOUND) without a shell window. A parent handle opened
// by a failed call stays in the record and is reused by the next.
uint32_t SetShellAsParent(ShellParentStartupInfo& info);

// The start-up record and creation flags of a relaunch: without
// administrator rights the game is started as the shell's child, in a new
// console either way. Filled in place (the extended record points into
// itself).
struct ChildStartup {
    STARTUPINFOW plain{};
    ShellParentStartupInfo shellParent;
    STARTUPINFOW* record = &plain;
    DWORD flags = CREATE_NEW_CONSOLE;

    ChildStartup() { plain.cb = sizeof(plain); }
    ChildStartup(const ChildStartup&) = delete;
    ChildStartup& operator=(const ChildStartup&) = delete;
};

// 0 when ready, otherwise the error of SetShellAsParent.
uint32_t PrepareChildStartup(ChildStartup& startup);

} // namespace zempa
