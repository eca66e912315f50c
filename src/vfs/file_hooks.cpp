#include "vfs/file_hooks.h"

#include "core/logging.h"
#include "core/startup.h"
#include "hook/api_hook.h"
#include "pack/pack_index.h"
#include "pack/pack_mount.h"
#include "vfs/directory_hooks.h"
#include "vfs/file_layer_state.h"
#include "vfs/find_hooks.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/library_hooks.h"
#include "vfs/mapping_hooks.h"
#include "vfs/media_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/table_locks.h"
#include "vfs/virtual_file.h"

#include <exception>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zempa {

bool FileHooksInstalled = false;

namespace {

// One function of a group: its catalogue record and the replacement, which
// must have the function's exact type.
struct FileHook {
    ApiHookRecord* Record;
    const void* Replacement;
};

template <typename Fn>
FileHook Hook(ApiHook<Fn>& record, std::type_identity_t<Fn>* replacement) {
    return {&record, reinterpret_cast<const void*>(replacement)};
}

using FileHookGroup = std::span<const FileHook>;

const FileHook HandleGroup[] = {
    Hook(api::CloseHandle, &HookedCloseHandle),
    Hook(api::ReadFile, &HookedReadFile),
    Hook(api::SetFilePointer, &HookedSetFilePointer),
    Hook(api::SetFilePointerEx, &HookedSetFilePointerEx),
    Hook(api::GetFileSize, &HookedGetFileSize),
    Hook(api::GetFileSizeEx, &HookedGetFileSizeEx),
    Hook(api::DuplicateHandle, &HookedDuplicateHandle),
};

// In inline mode ReadFileEx, CancelIo and CancelIoEx belong to the Media
// Foundation group instead.
const FileHook OverlappedGroupImportTable[] = {
    Hook(api::ReadFileEx, &HookedReadFileEx),
    Hook(api::CancelIo, &HookedCancelIo),
    Hook(api::CancelIoEx, &HookedCancelIoEx),
    Hook(api::GetOverlappedResult, &HookedGetOverlappedResult),
    Hook(api::GetOverlappedResultEx, &HookedGetOverlappedResultEx),
};
const FileHook OverlappedGroupInline[] = {
    Hook(api::GetOverlappedResult, &HookedGetOverlappedResult),
    Hook(api::GetOverlappedResultEx, &HookedGetOverlappedResultEx),
};

const FileHook OpenGroup[] = {
    Hook(api::CreateFileA, &HookedCreateFileA),
    Hook(api::CreateFileW, &HookedCreateFileW),
};

// Import-table mode only.
const FileHook PathTestGroup[] = {
    Hook(api::PathFileExistsA, &HookedPathFileExistsA),
    Hook(api::PathFileExistsW, &HookedPathFileExistsW),
};

const FileHook InformationGroup[] = {
    Hook(api::GetFileType, &HookedGetFileType),
    Hook(api::GetFileAttributesA, &HookedGetFileAttributesA),
    Hook(api::GetFileAttributesW, &HookedGetFileAttributesW),
    Hook(api::GetFileAttributesExA, &HookedGetFileAttributesExA),
    Hook(api::GetFileAttributesExW, &HookedGetFileAttributesExW),
    Hook(api::GetFileTime, &HookedGetFileTime),
    Hook(api::GetFileInformationByHandle, &HookedGetFileInformationByHandle),
    Hook(api::GetFileInformationByHandleEx, &HookedGetFileInformationByHandleEx),
    Hook(api::GetFinalPathNameByHandleA, &HookedGetFinalPathNameByHandleA),
    Hook(api::GetFinalPathNameByHandleW, &HookedGetFinalPathNameByHandleW),
};

// In inline mode ReadFileEx, CancelIo and CancelIoEx come with this group:
// Media Foundation reads files asynchronously through them.
const FileHook MediaFoundationGroupImportTable[] = {
    Hook(api::MFCreateSourceReaderFromURL, &HookedMFCreateSourceReaderFromURL),
    Hook(api::MFCreateFile, &HookedMFCreateFile),
};
const FileHook MediaFoundationGroupInline[] = {
    Hook(api::ReadFileEx, &HookedReadFileEx),
    Hook(api::CancelIo, &HookedCancelIo),
    Hook(api::CancelIoEx, &HookedCancelIoEx),
    Hook(api::MFCreateSourceReaderFromURL, &HookedMFCreateSourceReaderFromURL),
    Hook(api::MFCreateFile, &HookedMFCreateFile),
};

const FileHook MappingGroup[] = {
    Hook(api::CreateFileMappingA, &HookedCreateFileMappingA),
    Hook(api::CreateFileMappingW, &HookedCreateFileMappingW),
    Hook(api::MapViewOfFile, &HookedMapViewOfFile),
    Hook(api::MapViewOfFileEx, &HookedMapViewOfFileEx),
    Hook(api::FlushViewOfFile, &HookedFlushViewOfFile),
    Hook(api::UnmapViewOfFile, &HookedUnmapViewOfFile),
};

// FindFirstFileExW joins only with HookFindFirstFileEx, each mode with its
// own replacement.
const FileHook FindGroupImportTable[] = {
    Hook(api::FindFirstFileA, &HookedFindFirstFileA),
    Hook(api::FindNextFileA, &HookedFindNextFileA),
    Hook(api::FindFirstFileW, &HookedFindFirstFileW),
    Hook(api::FindFirstFileExW, &HookedFindFirstFileExW),
    Hook(api::FindNextFileW, &HookedFindNextFileW),
    Hook(api::FindClose, &HookedFindClose),
};
const FileHook FindGroupInline[] = {
    Hook(api::FindFirstFileA, &HookedFindFirstFileA),
    Hook(api::FindNextFileA, &HookedFindNextFileA),
    Hook(api::FindFirstFileW, &HookedFindFirstFileW),
    Hook(api::FindFirstFileExW, &HookedFindFirstFileExWInline),
    Hook(api::FindNextFileW, &HookedFindNextFileW),
    Hook(api::FindClose, &HookedFindClose),
};
const FileHook FindGroupWithoutEx[] = {
    Hook(api::FindFirstFileA, &HookedFindFirstFileA),
    Hook(api::FindNextFileA, &HookedFindNextFileA),
    Hook(api::FindFirstFileW, &HookedFindFirstFileW),
    Hook(api::FindNextFileW, &HookedFindNextFileW),
    Hook(api::FindClose, &HookedFindClose),
};

// Installing it sets CurrentDirectoryHooksInstalled: from then on relative
// names resolve against CurrentDir, which these keep.
const FileHook CurrentDirectoryGroup[] = {
    Hook(api::SetCurrentDirectoryA, &HookedSetCurrentDirectoryA),
    Hook(api::SetCurrentDirectoryW, &HookedSetCurrentDirectoryW),
    Hook(api::GetCurrentDirectoryA, &HookedGetCurrentDirectoryA),
    Hook(api::GetCurrentDirectoryW, &HookedGetCurrentDirectoryW),
    Hook(api::GetFullPathNameA, &HookedGetFullPathNameA),
    Hook(api::GetFullPathNameW, &HookedGetFullPathNameW),
};

const FileHook FolderGroup[] = {
    Hook(api::DeleteFileA, &HookedDeleteFileA),
    Hook(api::DeleteFileW, &HookedDeleteFileW),
    Hook(api::CreateDirectoryA, &HookedCreateDirectoryA),
    Hook(api::CreateDirectoryW, &HookedCreateDirectoryW),
};

// Installed in both modes and never removed: a module loaded from a pack
// may be freed or resolved after shutdown, and then reaches the system.
const FileHook LibraryGroup[] = {
    Hook(api::LoadLibraryA, &HookedLoadLibraryA),
    Hook(api::LoadLibraryW, &HookedLoadLibraryW),
    Hook(api::LoadLibraryExA, &HookedLoadLibraryExA),
    Hook(api::LoadLibraryExW, &HookedLoadLibraryExW),
    Hook(api::GetProcAddress, &HookedGetProcAddress),
    Hook(api::FreeLibrary, &HookedFreeLibrary),
};


// Every group in installation order for one mode, each with its condition.
std::vector<FileHookGroup> GroupsToInstall(const FileHookOptions& options, HookMode mode) {
    std::vector<FileHookGroup> groups{HandleGroup};
    if (options.HookOverlapped) {
        if (mode == HookMode::ImportTable) groups.push_back(OverlappedGroupImportTable);
        else groups.push_back(OverlappedGroupInline);
    }
    groups.push_back(OpenGroup);
    if (options.HookMediaFoundation) {
        if (mode == HookMode::ImportTable) groups.push_back(MediaFoundationGroupImportTable);
        else groups.push_back(MediaFoundationGroupInline);
    }
    if (options.HookMapping && mode == HookMode::Inline) groups.push_back(MappingGroup);
    if (mode == HookMode::ImportTable) groups.push_back(PathTestGroup);
    groups.push_back(InformationGroup);
    if (options.HookMapping && mode == HookMode::ImportTable) groups.push_back(MappingGroup);
    if (options.HookFind) {
        if (!options.HookFindFirstFileEx) groups.push_back(FindGroupWithoutEx);
        else if (mode == HookMode::ImportTable) groups.push_back(FindGroupImportTable);
        else groups.push_back(FindGroupInline);
    }
    if (options.HookCurrentDirectory) groups.push_back(CurrentDirectoryGroup);
    if (options.ExtraFolder1.has_value() && options.ExtraFolder2.has_value()) groups.push_back(FolderGroup);
    if (options.HookLibraryLoading.value_or(PackHasModules)) groups.push_back(LibraryGroup);
    return groups;
}

// Every group's functions, in order, attached in one go: a function that
// cannot be hooked keeps running unreplaced.
void InstallGroups(const std::vector<FileHookGroup>& groups, HookMode mode) {
    std::vector<ApiHookRequest> requests;
    for (FileHookGroup group : groups) {
        for (const FileHook& hook : group) {
            const char* importDll = hook.Record->ImportDll;
            requests.push_back({hook.Record, hook.Replacement, importDll ? importDll : ""});
        }
    }
    InstallApiHooks(requests, mode, FileHookModules, [](const ApiHookRecord& record, const std::exception& error) {
        if (GlobalLogger) GlobalLogger->warn("file hooks: {} not hooked: {}", record.Name, error.what());
    });
}

// Removal order. ReadFileEx, CancelIo, CancelIoEx and the library group are
// not in it: their replacements stay attached.
ApiHookRecord* const RemovalOrder[] = {
    &api::CloseHandle, &api::ReadFile, &api::SetFilePointer, &api::SetFilePointerEx, &api::GetFileSize,
    &api::GetFileSizeEx, &api::DuplicateHandle, &api::GetOverlappedResult, &api::GetOverlappedResultEx,
    &api::CreateFileA, &api::CreateFileW, &api::MFCreateSourceReaderFromURL, &api::MFCreateFile,
    &api::CreateFileMappingA, &api::CreateFileMappingW, &api::MapViewOfFile, &api::MapViewOfFileEx,
    &api::UnmapViewOfFile, &api::FlushViewOfFile, &api::PathFileExistsA, &api::PathFileExistsW,
    &api::GetFileType, &api::GetFileAttributesA, &api::GetFileAttributesW, &api::GetFileAttributesExA,
    &api::GetFileAttributesExW, &api::GetFileTime, &api::GetFileInformationByHandle,
    &api::GetFileInformationByHandleEx, &api::GetFinalPathNameByHandleA, &api::GetFinalPathNameByHandleW,
    &api::FindFirstFileA, &api::FindNextFileA, &api::FindFirstFileW, &api::FindNextFileW, &api::FindFirstFileExW,
    &api::FindClose, &api::SetCurrentDirectoryA, &api::SetCurrentDirectoryW, &api::GetCurrentDirectoryA,
    &api::GetCurrentDirectoryW, &api::GetFullPathNameA, &api::GetFullPathNameW, &api::DeleteFileA,
    &api::DeleteFileW, &api::CreateDirectoryA, &api::CreateDirectoryW,
};

// The locks of the file layer's tables, in the order the removal takes them.
SRWLOCK* const FileTableLocks[] = {
    &PackModuleTableLock,
    &VirtualFileTableLock,
    &VirtualFindTableLock,
    &VirtualMappingTableLock,
    &VirtualViewTableLock,
};

// At process termination the other threads are gone: a lock still held now
// stays held, so a short wait tells.
constexpr DWORD TerminatingLockWaitMs = 100;

bool WaitForFileTableOperations(bool processTerminating) {
    const std::optional<DWORD> limit = processTerminating ? std::optional<DWORD>(TerminatingLockWaitMs) : std::nullopt;
    return WaitUntilLocksFree(FileTableLocks, limit);
}

} // namespace

void InstallFileHooks(const FileHookOptions& options) {
    if (FileHooksInstalled) return;
    const HookMode mode = IatHookEnabled ? HookMode::ImportTable : HookMode::Inline;
    InstallGroups(GroupsToInstall(options, mode), mode);
    // From now on closing a handle also drops a virtual mapping's record.
    if (options.HookMapping) VirtualMappingCloseHook.store(&CloseVirtualMapping, std::memory_order_release);
    if (options.HookCurrentDirectory) CurrentDirectoryHooksInstalled = true;
    FileHooksInstalled = true;
}

bool RemoveFileHooks(bool processTerminating) {
    if (!FileHooksInstalled) return true;
    if (!WaitForFileTableOperations(processTerminating)) return false;
    RemoveApiHooks(RemovalOrder);
    // Nothing keeps CurrentDir any more: the real current directory counts.
    CurrentDirectoryHooksInstalled = false;
    return true;
}

void ShutdownFileLayer(bool processTerminating) {
    if (FileHooksInstalled) {
        if (!RemoveFileHooks(processTerminating)) return;
    } else if (!WaitForFileTableOperations(processTerminating)) {
        return;
    }
    // Records before the entries they point at: views and mappings hold
    // virtual files, virtual files hold entries. The loaded modules join
    // ahead of the handles with their table.
    VirtualMappingCloseHook.store(nullptr, std::memory_order_release);
    ClearVirtualMappingTables();
    ClearVirtualFindTable();
    ClearVirtualFileTable();
    CurrentDirectoryHooksInstalled = false;
    UnmountPacks();
    FileHooksInstalled = false;
}

} // namespace zempa
