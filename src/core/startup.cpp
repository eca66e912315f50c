#include "core/startup.h"

#include "core/config.h"
#include "core/internal_font.h"
#include "core/logging.h"
#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/module_registry.h"
#include "core/post_startup.h"
#include "core/project_paths.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "core/wait_mutex.h"
#include "game/font_override.h"
#include "game/game_detours.h"
#include "game/game_overlay.h"
#include "game/script_text.h"
#include "game/save_folder.h"
#include "game/translation_map.h"
#include "hook/api_hook.h"
#include "locale/ascii_path_link.h"
#include "locale/environment.h"
#include "locale/locale_emulator.h"
#include "locale/relaunch.h"
#include "locale/relaunch_mark.h"
#include "pack/pack_mount.h"
#include "signvideo/sign_video.h"
#include "vfs/file_hooks.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zempa {

std::vector<std::wstring> GameHookModules;
std::vector<std::wstring> FileHookModules;
bool IatHookEnabled = false;
int32_t MemoryModuleBackend = 1;

namespace {

constexpr wchar_t WriteAccessProbe[] = L"#ZEMPA_WRITE_ACCESS_TEST";
LauncherWaitLimits WaitLimits;

void SetModuleLists() {
    const std::wstring exeName = MainModulePath(false);
    GameHookModules = {exeName};
    FileHookModules = {exeName, L"ucrtbase.dll"};
}

void InitLogger() { InitGlobalLogger(); }

std::wstring AsciiLinkName() { return ProjectFolder + AsciiLinkSuffix; }

} // namespace

void SetLauncherWaitLimits(const LauncherWaitLimits& limits) { WaitLimits = limits; }

void WaitForLauncher() {
    const std::wstring self = MainModulePath(true);
    for (const wchar_t* tag : {L"relaunch", L"lep", L"loader"}) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, FormatWaitMutexName(tag, self).c_str());
        if (mutex == nullptr) continue;
        // Our own relauncher ends right after starting us: one still there
        // after the long bound hangs while exiting, and going on would run two
        // copies of the game at once. An outside launcher may live on, so it
        // only gets the short bound and start-up goes on.
        const bool ownPredecessor = std::wstring_view(tag) != L"loader";
        const DWORD result =
            WaitForSingleObject(mutex, ownPredecessor ? WaitLimits.PredecessorMs : WaitLimits.OutsideLauncherMs);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
        CloseHandle(mutex);
        if (result == WAIT_TIMEOUT && ownPredecessor) {
            FatalErrorBox(L"先前启动的游戏进程未能正常退出，请在任务管理器中结束该进程后重新启动游戏", CaptionTError);
        }
    }
}

void SetupDllSearchPath() {
    const std::filesystem::path pluginFolder = std::filesystem::absolute(ProjectFolder) / L"Plugin";
    // Both came to Windows 7 with KB2533623 only; importing them would keep
    // the DLL from loading there before this box could say so.
    auto* setDefaultDllDirectories = FindExport<BOOL WINAPI(DWORD)>(L"kernel32.dll", "SetDefaultDllDirectories");
    auto* addDllDirectory = FindExport<DLL_DIRECTORY_COOKIE WINAPI(PCWSTR)>(L"kernel32.dll", "AddDllDirectory");
    if (setDefaultDllDirectories == nullptr || addDllDirectory == nullptr) {
        FatalErrorBox(L"Please download KB2533623 for windows7", CaptionTError);
    }
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    addDllDirectory(pluginFolder.c_str());
}

void RefuseUtf8CodePage() {
    if (api::GetACP.Call()() == CP_UTF8) {
        FatalErrorBox(L"本游戏不支持在开启 UTF-8 全球语言支持选项的环境下运行，请先关闭此选项", CaptionDmError);
    }
}

void EnsureWriteAccess() {
    bool writable = false;
    {
        RawFileOutputStream probe(WriteAccessProbe);
        writable = probe.IsOpen();
        probe.Close();
    }
    if (!writable) {
        // Elevation cannot help a process that already has administrator
        // rights: it would relaunch itself again and again.
        if (IsAdministrator()) {
            FatalErrorBox(L"无法确保写入权限: 游戏目录不可写入\n", CaptionTError);
        }
        RelaunchSelf(true);
    }
    std::error_code error;
    std::filesystem::remove(WriteAccessProbe, error);
    if (error) {
        const std::string message = error.message();
        FatalErrorBox(fmt::format(L"无法确保写入权限: {}\n",
                                  MultiByteToWString(message, CP_ACP)),
                      CaptionTError);
    }
}

void ApplyLocaleEmulation() {
    if (!ConfigIni) return;
    bool changeLocale = false;
    LocaleEmulationSettings settings;
    ReadConfigValue(config_keys::ChangeLocale, changeLocale);
    ReadConfigValue(config_keys::AnsiCodePage, settings.AnsiCodePage);
    ReadConfigValue(config_keys::OemCodePage, settings.OemCodePage);
    ReadConfigValue(config_keys::LocaleId, settings.LocaleId);
    ReadConfigValue(config_keys::FontCharSet, settings.FontCharSet);
    ReadConfigValue(config_keys::RegistryRedirectionMode, settings.RegistryRedirectionMode);
    ReadConfigValue(config_keys::HookUILanguageMode, settings.HookUILanguageMode);
    ReadConfigValue(config_keys::TimezoneId, settings.TimezoneId);
    if (!changeLocale) return;
    const uint32_t codePage = api::GetACP.Call()();
    if (codePage == settings.AnsiCodePage) {
        // The emulator did its work: copies this one starts begin afresh.
        SetLocaleRelaunchMark(LocaleRelaunchMark::None);
        return;
    }
    if (IsWine()) {
        ErrorBox(L"检测到 wine 环境，LEP 自动转区失效，建议您手动切换至对应的区域和语言", CaptionTWarning);
        return;
    }
    // Started under the emulator and still on the wrong code page: another
    // start would end the same way, again and again. Say so once and run.
    switch (CurrentLocaleRelaunchMark()) {
    case LocaleRelaunchMark::Relaunched:
        SetLocaleRelaunchMark(LocaleRelaunchMark::Warned);
        ErrorBox(fmt::format(L"LEP 自动转区后系统代码页仍为 {}，而不是目标代码页 {}，游戏将以当前代码页继续运行",
                             codePage, settings.AnsiCodePage),
                 CaptionTWarning);
        return;
    case LocaleRelaunchMark::Warned: return;
    case LocaleRelaunchMark::None: break;
    }
    RedirectToAsciiPathLink(AsciiLinkName(), settings.AnsiCodePage);
    RelaunchWithLocaleEmulator(L"LoaderDll_x86.dll", settings);
}

void ApplyDpiSetting() {
    if (!ConfigIni) return;
    bool appManagesDpi = false;
    ReadConfigValue(config_keys::AppManagedDpiScaling, appManagesDpi);
    if (!appManagesDpi) return;
    auto* setDpiContext = FindExport<BOOL WINAPI(HANDLE)>(L"user32.dll", "SetProcessDpiAwarenessContext");
    if (setDpiContext) setDpiContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
}

void ApplyHookSettings() {
    if (!ConfigIni) return;
    ReadConfigValue(config_keys::IatHookEnabled, IatHookEnabled);
    ReadConfigValue(config_keys::MemoryModuleBackend, MemoryModuleBackend);
    MemoryModuleBackend = std::clamp(MemoryModuleBackend, 1, 3);
}

void MountProjectPacks() {
    const std::wstring patterns[] = {ProjectFolder + L"\\Resource\\" + ProjectFolder + L"_*.pswj"};
    MountOptions options;
    options.IncludePatterns = patterns;
    options.HashOwnModule = false; // the game executable keys the entries
    MountPacks(std::move(options));
}


void ApplyInternalFont() {
    bool forceInternalFont = true;
    if (ConfigIni) ReadConfigValue(config_keys::ForceUseInternalFont, forceInternalFont);
    if (!forceInternalFont) return;
    LoadInternalFont();
    InstallFontHook();
    FontCharSetOverride = SHIFTJIS_CHARSET;
}

void RunStartup() {
    SetModuleLists();
    WaitForLauncher();
    InitLogger();
    LoadConfigIni();
    SetupDllSearchPath();
    RefuseUtf8CodePage();
    EnsureWriteAccess();
    ApplyLocaleEmulation();
    if (RedirectToAsciiPathLink(AsciiLinkName(), 0)) RelaunchSelf(false);
    ApplyDpiSetting();
    ApplyHookSettings();
    MountProjectPacks();
    RunSignatureVideo();
    LoadTranslationMap();
    InstallGameDetours();
    InstallSaveFolderRedirect();
    ApplyInternalFont();
    RunPostStartup();
}

void RegisterStartupExitCallbacks() {
    // Dropped, not destroyed: the game may still be inside the routine or
    // the window thread may still draw while the process ends.
    RegisterExitCallback([] { (void)ActiveSubWindow.release(); });
    RegisterExitCallback([] { (void)TextHook.release(); });
    RegisterExitCallback([] { (void)SaveFolderDetour.release(); });
}

void ShutdownSubsystems(bool processTerminating) {
    ShutdownFileLayer(processTerminating);
    UnloadPrivateFonts();
}

} // namespace zempa
