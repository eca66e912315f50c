#include "locale/locale_emulator.h"

#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/raw_file.h"
#include "core/wait_mutex.h"
#include "hook/api_hook.h"
#include "locale/command_line.h"
#include "locale/environment.h"
#include "locale/relaunch_mark.h"
#include "locale/shell_parent.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

namespace zempa {

namespace {

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
    return (std::filesystem::path(dir) / name).wstring();
}

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::wstring& name) : module_(api::LoadLibraryW.Call()(name.c_str())) {}
    ~LoadedLibrary() {
        if (module_ != nullptr) api::FreeLibrary.Call()(module_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    HMODULE Get() const { return module_; }

private:
    HMODULE module_;
};

} // namespace

LepParameterBlock BuildLepParameterBlock(const LocaleEmulationSettings& settings) {
    LepParameterBlock block;
    std::memset(&block, 0, sizeof(block));
    block.Size = sizeof(LepParameterBlock);
    block.Version = 4;
    block.AnsiCodePage = settings.AnsiCodePage;
    block.OemCodePage = settings.OemCodePage;
    block.LocaleId = settings.LocaleId;
    block.FontCharSet = settings.FontCharSet;
    block.RegistryRedirectionMode = settings.RegistryRedirectionMode;
    block.HookUILanguageMode = settings.HookUILanguageMode;
    const size_t units = std::min(settings.TimezoneId.size(), std::size(block.TimezoneName) - 1);
    std::copy_n(settings.TimezoneId.begin(), units, block.TimezoneName);
    return block;
}

std::wstring FormatLepPathMessage(std::wstring_view path, uint32_t codePage) {
    return fmt::format(L"当前主模块路径 [{}] 含有非法字符，请先将其移动至合法转区目标 ANSI({}) 路径", path, codePage);
}

bool StartProcessViaLep(const std::wstring& loaderLibrary, const LocaleEmulationSettings& settings) {
    LepParameterBlock block = BuildLepParameterBlock(settings);
    const std::optional<std::wstring> dir = GetCurrentDirectoryRaw();
    if (!dir) return false;
    const std::wstring application = JoinPath(*dir, MainModulePath(false));
    std::wstring commandLine = QuotedCommandLine(application);

    ChildStartup startup;
    if (const uint32_t error = PrepareChildStartup(startup); error != ERROR_SUCCESS) {
        ErrorBox(fmt::format(L"Failed to set LEP parent process, error code: {}", error), CaptionLepError,
                 MB_ICONERROR);
        return false;
    }

    LoadedLibrary library(loaderLibrary);
    if (library.Get() == nullptr) {
        ErrorBox(fmt::format(L"Failed to load [{}]", loaderLibrary), CaptionLepError, MB_ICONERROR);
        return false;
    }
    auto lepCreateProcess = reinterpret_cast<LepCreateProcessFn>(
        reinterpret_cast<void*>(api::GetProcAddress.Call()(library.Get(), "LepCreateProcess")));
    if (lepCreateProcess == nullptr) {
        ErrorBox(L"Failed to find function LepCreateProcess", CaptionLepError, MB_ICONERROR);
        return false;
    }

    // Owned until this process ends, so the started game waits for our exit.
    HANDLE mutex = CreateWaitMutex(L"lep", application);
    // The loader passes our environment on: the game it starts knows it must
    // not start the emulator again.
    const LocaleRelaunchMark previousMark = CurrentLocaleRelaunchMark();
    SetLocaleRelaunchMark(LocaleRelaunchMark::Relaunched);
    PROCESS_INFORMATION process{};
    const LONG result = lepCreateProcess(&block, application.c_str(), commandLine.data(), dir->c_str(), startup.flags,
                                         startup.record, &process, nullptr, nullptr, nullptr, nullptr);
    if (result < 0) {
        SetLocaleRelaunchMark(previousMark);
        if (mutex != nullptr) api::CloseHandle.Call()(mutex);
    }
    return result >= 0;
}

void RelaunchWithLocaleEmulator(const std::wstring& loaderLibrary, const LocaleEmulationSettings& settings) {
    const uint32_t codePage = settings.AnsiCodePage;
    if (const std::optional<std::wstring> dir = GetCurrentDirectoryRaw()) {
        const std::wstring exeName = MainModulePath(false);
        if (!CodePageRoundTrips(*dir, codePage) || !CodePageRoundTrips(exeName, codePage)) {
            ErrorBox(FormatLepPathMessage(JoinPath(*dir, exeName), codePage), CaptionLepError, MB_ICONERROR);
        }
    }
    if (StartProcessViaLep(loaderLibrary, settings)) api::ExitProcess.Call()(0);
    if (IsArm64Windows()) {
        ErrorBox(fmt::format(L"LEP 自动转区失败。检测到 Windows on arm 环境，请先确保 [{}] 属性中的『禁用混合执行模式』"
                             L"已开启。如果是模拟器请手动在 .ini 中关闭自动转区",
                             MainModulePath(false)),
                 CaptionLepError, MB_ICONWARNING);
    } else {
        ErrorBox(L"LEP 自动转区失败", CaptionLepError, MB_ICONERROR);
    }
    api::ExitProcess.Call()(1);
    __builtin_unreachable();
}

} // namespace zempa
