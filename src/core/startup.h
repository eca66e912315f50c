#pragma once
// The start-up sequence that runs once at the game's entry point.

#include <cstdint>
#include <string>
#include <vector>

namespace zempa {

// Ends the name of the ASCII-path link.
inline constexpr wchar_t AsciiLinkSuffix[] = L"{C0573120-EE1F-4A80-9C75-5271814A1456}";

// Module lists of the import-table hooks, set by the first step.
extern std::vector<std::wstring> GameHookModules;
extern std::vector<std::wstring> FileHookModules;
// Hook mode of the file and font hooks, and the back end that loads DLLs from the packs.
extern bool IatHookEnabled;
extern int32_t MemoryModuleBackend;

void RunStartup();

// How long WaitForLauncher waits for the process that started this one: a
// predecessor of this system ("relaunch", "lep"; afterwards a box and exit
// code 1) and an outside launcher ("loader"; afterwards start-up goes on).
struct LauncherWaitLimits {
    uint32_t PredecessorMs = 60000;
    uint32_t OutsideLauncherMs = 5000;
};
// Test seam; main thread, before WaitForLauncher.
void SetLauncherWaitLimits(const LauncherWaitLimits& limits);

// Named steps of RunStartup.
void WaitForLauncher();
void SetupDllSearchPath();
void RefuseUtf8CodePage();
void EnsureWriteAccess();
void ApplyLocaleEmulation();
void ApplyDpiSetting();
void ApplyHookSettings();
void MountProjectPacks();
void InstallGameHooks();
void InstallSaveFolderDetour();
// Loads the internal font and forces it on the game's fonts unless ForceUseInternalFont is off.
void ApplyInternalFont();

// The start-up unit's exit callbacks after the entry-point hook's, in order.
void RegisterStartupExitCallbacks();
// Everything ShutdownCore does before it orphans the hooks. At process
// termination the file layer does not wait for locks of ended threads.
void ShutdownSubsystems(bool processTerminating);

} // namespace zempa
