#pragma once
// The start-up sequence that runs once at the game's entry point.

#include <cstdint>
#include <string>
#include <vector>

namespace zempa {

// Module lists of the import-table hooks, set by the first step.
extern std::vector<std::wstring> GameHookModules;
extern std::vector<std::wstring> FileHookModules;
// Hook mode of the file and font hooks, and the back end that loads DLLs from the packs.
extern bool IatHookEnabled;
extern int32_t MemoryModuleBackend;

void RunStartup();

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

// The start-up unit's exit callbacks after the entry-point hook's, in order.
void RegisterStartupExitCallbacks();
// Everything ShutdownCore does before it orphans the hooks.
void ShutdownSubsystems();

} // namespace zempa
