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
