#pragma once
// Tests of the environment the game runs in, and the process-wide seams
// through which the relaunch and locale-emulation code reaches the platform.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string_view>

namespace zempa {

// Whether `text` converts to the ANSI code page `codePage` and back with every
// UTF-16 unit unchanged: no default character and no best-fit substitute.
// Empty text always survives; a non-empty one never survives 65000 or 65001.
bool CodePageRoundTrips(std::wstring_view text, uint32_t codePage);

// Whether the native machine is Arm64 (IsWow64Process2; false without it).
bool IsArm64Windows();

// Whether the process token holds the Administrators group.
bool IsAdministrator();

// Whether the process runs under Wine (ntdll exports wine_get_version).
bool IsWine();

// The platform calls behind the functions above and behind the relaunches.
// Tests replace them to take the paths this machine cannot take for real
// (another platform, a token without rights, a refused start).
struct EnvironmentSeams {
    bool (*IsWine)();
    bool (*IsAdministrator)();
    bool (*IsArm64Windows)();
    HWND(WINAPI* GetShellWindow)();
    BOOL(WINAPI* ShellExecuteExW)(SHELLEXECUTEINFOW* info);
    BOOL(WINAPI* CreateProcessW)(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                 LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation);
};

// The real platform.
const EnvironmentSeams& RealEnvironmentSeams();
// What the system uses: the real platform until SetEnvironmentSeams.
const EnvironmentSeams& CurrentEnvironmentSeams();
// Main thread only, before the calls it is meant to change.
void SetEnvironmentSeams(const EnvironmentSeams& seams);

} // namespace zempa
