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

} // namespace zempa
