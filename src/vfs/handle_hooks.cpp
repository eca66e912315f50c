#include "vfs/handle_hooks.h"

#include <cwchar>
#include <type_traits>

#include "hook/api_hook.h"
#include "vfs/ansi_path.h"
#include "vfs/virtual_file.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedCreateFileW), decltype(&::CreateFileW)>);
static_assert(std::is_same_v<decltype(&HookedCreateFileA), decltype(&::CreateFileA)>);
static_assert(std::is_same_v<decltype(&HookedCloseHandle), decltype(&::CloseHandle)>);
static_assert(std::is_same_v<decltype(&HookedDuplicateHandle), decltype(&::DuplicateHandle)>);

std::atomic<void (*)(HANDLE)> VirtualMappingCloseHook{nullptr};

HANDLE WINAPI HookedCreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile) {
    return FailWindowsWayOnException(INVALID_HANDLE_VALUE, [&] {
        return OpenVirtualFile(fileName, fileName == nullptr ? 0 : std::wcslen(fileName), desiredAccess, shareMode,
                               securityAttributes, creationDisposition, flagsAndAttributes, templateFile, false);
    });
}

HANDLE WINAPI HookedCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile) {
    return FailWindowsWayOnException(INVALID_HANDLE_VALUE, [&] {
        const WidePathArgument name(fileName);
        return OpenVirtualFile(name.Data(), name.Length(), desiredAccess, shareMode, securityAttributes,
                               creationDisposition, flagsAndAttributes, templateFile, false);
    });
}

BOOL WINAPI HookedCloseHandle(HANDLE object) {
    if (LookupVirtualFile(object) != nullptr) {
        // Destroyed here, outside the table lock, unless another thread's
        // call on the handle still holds it; then it goes when that call ends.
        UnregisterVirtualFile(object);
    }
    if (auto closeMapping = VirtualMappingCloseHook.load(std::memory_order_acquire)) {
        closeMapping(object);
    }
    return api::CloseHandle.Call()(object);
}

BOOL WINAPI HookedDuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess,
                                  LPHANDLE targetHandle, DWORD desiredAccess, BOOL inheritHandle, DWORD options) {
    VirtualFilePtr source = LookupVirtualFile(sourceHandle);
    if (source == nullptr) {
        return api::DuplicateHandle.Call()(sourceProcess, sourceHandle, targetProcess, targetHandle, desiredAccess,
                                           inheritHandle, options);
    }
    // Without a place for the duplicate the system makes none (the value
    // could never be closed); only the close of the source remains.
    BOOL result = TRUE;
    if (targetHandle != nullptr) {
        result = FailWindowsWayOnException(FALSE, [&]() -> BOOL {
            const HANDLE duplicate = RegisterVirtualFile(CloneVirtualFile(*source));
            if (duplicate == nullptr) return FALSE;
            *targetHandle = duplicate;
            return TRUE;
        });
    }
    source.reset();
    // As the system does, the source is closed whether or not the duplicate
    // could be made; the caller sees the duplication's own last error.
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0) {
        const DWORD lastError = GetLastError();
        HookedCloseHandle(sourceHandle);
        SetLastError(lastError);
    }
    return result;
}

} // namespace zempa
