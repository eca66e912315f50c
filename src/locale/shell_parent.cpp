#include "locale/shell_parent.h"

#include "hook/api_hook.h"
#include "locale/environment.h"

namespace zempa {

namespace {

// A failure must never read as "ready", even when it left no error code.
uint32_t LastErrorOr(uint32_t fallback) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

} // namespace

ShellParentStartupInfo::~ShellParentStartupInfo() {
    if (startupInfoEx.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startupInfoEx.lpAttributeList);
    if (parent != nullptr) api::CloseHandle.Call()(parent);
}

uint32_t SetShellAsParent(ShellParentStartupInfo& info) {
    if (info.startupInfoEx.lpAttributeList != nullptr) return ERROR_SUCCESS;
    HWND shell = CurrentEnvironmentSeams().GetShellWindow();
    if (shell == nullptr) return ERROR_NOT_FOUND;
    DWORD processId = 0;
    if (GetWindowThreadProcessId(shell, &processId) == 0) return LastErrorOr(ERROR_INVALID_WINDOW_HANDLE);
    if (info.parent == nullptr) {
        info.parent = OpenProcess(PROCESS_CREATE_PROCESS, FALSE, processId);
        if (info.parent == nullptr) return LastErrorOr(ERROR_ACCESS_DENIED);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return LastErrorOr(ERROR_GEN_FAILURE);
    info.attributeListBuffer = std::make_unique<uint8_t[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(info.attributeListBuffer.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return LastErrorOr(ERROR_GEN_FAILURE);
    info.startupInfoEx.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    info.startupInfoEx.lpAttributeList = list;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &info.parent, sizeof(HANDLE),
                                  nullptr, nullptr)) {
        return ERROR_SUCCESS;
    }
    const uint32_t error = LastErrorOr(ERROR_GEN_FAILURE);
    DeleteProcThreadAttributeList(list);
    info.startupInfoEx.lpAttributeList = nullptr;
    return error;
}

uint32_t PrepareChildStartup(ChildStartup& startup) {
    if (IsAdministrator()) return ERROR_SUCCESS;
    const uint32_t error = SetShellAsParent(startup.shellParent);
    if (error != ERROR_SUCCESS) return error;
    startup.flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_CONSOLE;
    startup.record = &startup.shellParent.startupInfoEx.StartupInfo;
    return ERROR_SUCCESS;
}

} // namespace zempa
