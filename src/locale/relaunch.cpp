#include "locale/relaunch.h"

#include "core/environment_variable.h"
#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/raw_file.h"
#include "core/wait_mutex.h"
#include "hook/api_hook.h"
#include "locale/ascii_path_link.h"
#include "locale/command_line.h"
#include "locale/environment.h"
#include "locale/shell_parent.h"

#include <fmt/xchar.h>

#include <filesystem>
#include <optional>

namespace zempa {

namespace {

constexpr wchar_t LoaderPathVariable[] = L"ZEMPA_LOADER_PATH";

// A program given without a folder keeps this process's current directory.
const wchar_t* DirectoryOrNull(const std::wstring& directory) {
    return directory.empty() ? nullptr : directory.c_str();
}

// The outcome of one start attempt: a failure may come without an error code.
struct StartResult {
    bool Started = false;
    DWORD Error = ERROR_SUCCESS;
};

StartResult StartElevated(const std::wstring& application, const std::wstring& workDir) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpVerb = L"runas";
    info.lpFile = application.c_str();
    info.lpDirectory = DirectoryOrNull(workDir);
    info.nShow = SW_SHOWNORMAL;
    if (CurrentEnvironmentSeams().ShellExecuteExW(&info)) return {true, ERROR_SUCCESS};
    return {false, GetLastError()};
}

StartResult StartDirect(const std::wstring& application, const std::wstring& workDir) {
    ChildStartup startup;
    if (const uint32_t error = PrepareChildStartup(startup); error != ERROR_SUCCESS) return {false, error};
    STARTUPINFOW* record = startup.record;
    record->dwFlags = STARTF_USESHOWWINDOW;
    record->wShowWindow = SW_SHOWNORMAL;
    std::wstring commandLine = QuotedCommandLine(application);
    PROCESS_INFORMATION process{};
    if (!CurrentEnvironmentSeams().CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                                  startup.flags, nullptr, DirectoryOrNull(workDir), record,
                                                  &process)) {
        return {false, GetLastError()};
    }
    api::CloseHandle.Call()(process.hThread);
    api::CloseHandle.Call()(process.hProcess);
    return {true, ERROR_SUCCESS};
}

} // namespace

std::wstring RelaunchApplicationPath() {
    std::wstring loader = EnvironmentValue(LoaderPathVariable);
    // After a switch into the ASCII-path link the game must start from the
    // link, or it would switch and relaunch again.
    if (!loader.empty()) return ThroughAsciiLink(loader);
    const std::wstring exeName = MainModulePath(false);
    if (const std::optional<std::wstring> dir = GetCurrentDirectoryRaw()) {
        const std::wstring application = (std::filesystem::path(*dir) / exeName).wstring();
        if (api::GetFileAttributesW.Call()(application.c_str()) != INVALID_FILE_ATTRIBUTES) return application;
    }
    return ThroughAsciiLink(MainModulePath(true));
}

std::wstring RelaunchWorkingDirectory(const std::wstring& application) {
    return std::filesystem::path(application).parent_path().wstring();
}

void RelaunchSelf(bool elevated) {
    const std::wstring application = RelaunchApplicationPath();
    const std::wstring workDir = RelaunchWorkingDirectory(application);
    // Owned until this process ends, so the new one waits for our exit.
    HANDLE mutex = CreateWaitMutex(L"relaunch", application);
    const StartResult result = elevated ? StartElevated(application, workDir) : StartDirect(application, workDir);
    if (result.Started) api::ExitProcess.Call()(0);
    if (mutex != nullptr) api::CloseHandle.Call()(mutex);
    ErrorBox(fmt::format(L"Failed to relaunch self, error code: {}", result.Error), CaptionTError, MB_ICONERROR);
    api::ExitProcess.Call()(1);
    __builtin_unreachable();
}

} // namespace zempa
