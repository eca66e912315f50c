#include "vfs/find_hooks.h"

#include <absl/base/no_destructor.h>
#include <absl/container/flat_hash_map.h>

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/module_helpers.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "pack/pack_index.h"
#include "vfs/ansi_path.h"
#include "vfs/handle_source.h"
#include "vfs/path_normalize.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedFindFirstFileExW), decltype(&::FindFirstFileExW)>);
static_assert(std::is_same_v<decltype(&HookedFindFirstFileExWInline), decltype(&::FindFirstFileExW)>);
static_assert(std::is_same_v<decltype(&HookedFindFirstFileW), decltype(&::FindFirstFileW)>);
static_assert(std::is_same_v<decltype(&HookedFindFirstFileA), decltype(&::FindFirstFileA)>);
static_assert(std::is_same_v<decltype(&HookedFindNextFileW), decltype(&::FindNextFileW)>);
static_assert(std::is_same_v<decltype(&HookedFindNextFileA), decltype(&::FindNextFileA)>);
static_assert(std::is_same_v<decltype(&HookedFindClose), decltype(&::FindClose)>);

SRWLOCK VirtualFindTableLock = SRWLOCK_INIT;

namespace {

absl::NoDestructor<absl::flat_hash_map<HANDLE, VirtualFindPtr>> VirtualFindTable;
// Values of searches this layer closed. The real FindNextFile and FindClose
// take a search handle for a pointer to their own record and fault on one
// of ours, so a closed one must be answered here, as a closed real search
// is. A value the system hands out again as a new search leaves the set.
absl::NoDestructor<absl::flat_hash_set<HANDLE>> ClosedSearchHandles;

class SharedTableLock {
public:
    SharedTableLock() noexcept { AcquireSRWLockShared(&VirtualFindTableLock); }
    ~SharedTableLock() { ReleaseSRWLockShared(&VirtualFindTableLock); }
    SharedTableLock(const SharedTableLock&) = delete;
    SharedTableLock& operator=(const SharedTableLock&) = delete;
};

class ExclusiveTableLock {
public:
    ExclusiveTableLock() noexcept { AcquireSRWLockExclusive(&VirtualFindTableLock); }
    ~ExclusiveTableLock() { ReleaseSRWLockExclusive(&VirtualFindTableLock); }
    ExclusiveTableLock(const ExclusiveTableLock&) = delete;
    ExclusiveTableLock& operator=(const ExclusiveTableLock&) = delete;
};

// cFileName holds 259 units and the terminator.
constexpr size_t MaxFindName = MAX_PATH - 1;

std::wstring_view LastComponent(std::wstring_view key) {
    const size_t separator = key.find_last_of(L'\\');
    return separator == std::wstring_view::npos ? key : key.substr(separator + 1);
}

std::wstring_view ParentKey(std::wstring_view key) {
    const size_t separator = key.find_last_of(L'\\');
    return separator == std::wstring_view::npos ? std::wstring_view{} : key.substr(0, separator);
}

void SetTimes(FILETIME& creation, FILETIME& access, FILETIME& write, uint64_t time) {
    const FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    creation = access = write = value;
}

// What an emulated record says about one name, before the name is written in
// the record's own character form.
struct FindFacts {
    DWORD Attributes = FILE_ATTRIBUTE_NORMAL;
    uint64_t Time = 0;
    uint64_t Size = 0;
};

FindFacts EntryFacts(const PackEntry& entry) {
    if (entry.IsDirectory()) return {FILE_ATTRIBUTE_DIRECTORY, entry.modifiedTime, 0};
    return {FILE_ATTRIBUTE_NORMAL, entry.modifiedTime, entry.size};
}

FindFacts DiskFacts(std::wstring_view key) {
    const std::wstring path = BaseDir + L"\\" + std::wstring(key);
    FindFacts facts;
    const DWORD attributes = api::GetFileAttributesW.Call()(path.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory) facts.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!directory && api::GetFileAttributesExW.Call()(path.c_str(), GetFileExInfoStandard, &data) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        facts.Size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    if (api::GetFileAttributesExW.Call()(path.c_str(), GetFileExInfoStandard, &data)) {
        facts.Time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    }
    return facts;
}

template <typename FindData>
void WriteFacts(const FindFacts& facts, FindData& data) {
    data.dwFileAttributes = facts.Attributes;
    SetTimes(data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime, facts.Time);
    data.nFileSizeHigh = static_cast<DWORD>(facts.Size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(facts.Size);
}

bool FillRecord(std::wstring_view key, const FindFacts& facts, WIN32_FIND_DATAW& data) {
    const std::wstring_view name = LastComponent(key);
    if (name.size() > MaxFindName) return false;
    std::memset(&data, 0, sizeof(data));
    WriteFacts(facts, data);
    std::copy(name.begin(), name.end(), data.cFileName);
    return true;
}

bool FillRecord(std::wstring_view key, const FindFacts& facts, WIN32_FIND_DATAA& data) {
    const std::string name = WideToMultiByte(LastComponent(key), FileApiCodePage());
    if (name.size() > MaxFindName) return false;
    std::memset(&data, 0, sizeof(data));
    WriteFacts(facts, data);
    std::copy(name.begin(), name.end(), data.cFileName);
    return true;
}

// A result handed out: from the pack when the map holds the name.
template <typename FindData>
bool FillResult(const std::wstring& key, FindData& data) {
    auto found = PackEntryMap.find(key);
    if (found != PackEntryMap.end()) return FillFindDataFromEntry(key, *found->second, data);
    return FillFindDataFromDisk(key, data);
}

// Hands out the name at the cursor and moves on, leaving out names too long
// for the record; false at the end.
template <typename FindData>
bool NextResult(VirtualFind& find, FindData& data) {
    while (find.Cursor != find.Names.end()) {
        const std::wstring& key = *find.Cursor;
        ++find.Cursor;
        if (FillResult(key, data)) return true;
    }
    return false;
}

// A new search handle registered for `find`; INVALID_HANDLE_VALUE with the
// duplication's error when the system gives no handle.
HANDLE RegisterVirtualFind(VirtualFindPtr find) {
    const HANDLE handle = NewVirtualHandle();
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    VirtualFindPtr stale;
    try {
        ExclusiveTableLock lock;
        // A value left by a search closed past the hooks is replaced.
        auto [slot, inserted] = VirtualFindTable->try_emplace(handle);
        if (!inserted) stale = std::move(slot->second);
        slot->second = std::move(find);
        ClosedSearchHandles->erase(handle);
    } catch (...) {
        api::CloseHandle.Call()(handle);
        throw;
    }
    return handle;
}

bool IsClosedSearchHandle(HANDLE handle) noexcept {
    SharedTableLock lock;
    return ClosedSearchHandles->contains(handle);
}

// Whether the pattern key lists a whole folder.
bool MatchesEverything(std::wstring_view key, std::wstring_view directoryKey) {
    if (directoryKey.empty()) return key == L"*" || key == L"*.*";
    return key.ends_with(L"\\*.*") || key.ends_with(L"\\*");
}

bool HasWildcard(std::wstring_view key) { return key.find_first_of(L"*?") != std::wstring_view::npos; }

// The real listing of the pattern, merged into `names` under the folder's
// key; a failing real search adds nothing.
template <typename FirstCall>
void MergeRealListing(std::wstring_view directoryKey, FirstCall first, absl::flat_hash_set<std::wstring>& names) {
    WIN32_FIND_DATAW data{};
    const HANDLE search = first(data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring key = directoryKey.empty() ? std::wstring(data.cFileName)
                                                : std::wstring(directoryKey) + L"\\" + data.cFileName;
        names.insert(ToLowerAscii(key));
    } while (api::FindNextFileW.Call()(search, &data));
    api::FindClose.Call()(search);
}

// Wildcard search over the pack folder of the pattern. Null when the packs
// have nothing to say and the real function should answer instead;
// `packFolder` tells whether the folder is one the packs list.
template <typename FirstCall>
VirtualFindPtr CollectWildcardSearch(std::wstring_view key, bool directoriesOnly, FirstCall realFirst,
                                     bool& packFolder) {
    packFolder = false;
    if (PackNameMode == NameMode::HashedNames) return nullptr;
    const std::wstring_view directoryKey = ParentKey(key);
    auto row = DirectoryTable.find(directoryKey);
    if (row == DirectoryTable.end()) return nullptr;
    packFolder = true;
    const std::wstring pattern(key);
    auto passesDirectoryFilter = [&](const PackEntry& entry) { return !directoriesOnly || entry.IsDirectory(); };
    // Pack keys are stored null-terminated, so a listed key goes to the shell as it is.
    auto matches = [&](std::wstring_view childKey, const PackEntry& entry) {
        return passesDirectoryFilter(entry) && PathMatchSpecW(childKey.data(), pattern.c_str()) != FALSE;
    };
    const bool anyMatch = std::any_of(row->second.begin(), row->second.end(), [&](DirectoryListing child) {
        return matches(child->first, *child->second);
    });
    if (!anyMatch) return nullptr;

    auto find = std::make_shared<VirtualFind>();
    if (MatchesEverything(key, directoryKey)) {
        CollectDirectoryChildren(
            row->second, [&](std::wstring_view, const PackEntry& entry) { return passesDirectoryFilter(entry); },
            find->Names);
    } else {
        CollectDirectoryChildren(row->second, matches, find->Names);
    }
    MergeRealListing(directoryKey, realFirst, find->Names);
    find->Cursor = find->Names.begin();
    return find;
}

// An exact name that is a pack entry: answered at once, nothing left.
template <typename FindData>
VirtualFindPtr ExactSearch(const std::wstring& key, FindData& data) {
    const PackEntry* entry = FindVirtualFileEntry(key);
    if (entry == nullptr || !FillFindDataFromEntry(key, *entry, data)) return nullptr;
    auto find = std::make_shared<VirtualFind>();
    find->Names.insert(key);
    find->Cursor = find->Names.end();
    return find;
}

// The handle of a started search. A search that succeeds leaves the last
// error as the caller had it, whatever the real queries behind it set.
HANDLE Registered(VirtualFindPtr find, DWORD callerError) {
    const HANDLE handle = RegisterVirtualFind(std::move(find));
    if (handle != INVALID_HANDLE_VALUE) SetLastError(callerError);
    return handle;
}

// The first result of a wildcard search and its handle.
template <typename FindData>
HANDLE StartListing(VirtualFindPtr find, FindData& data, DWORD callerError) {
    if (!NextResult(*find, data)) {
        // Every name was too long for the record: nothing matched.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return Registered(std::move(find), callerError);
}

// The real search answered for a folder the packs list; where the folder
// exists only there the system says the path is missing, while an empty
// match in a real folder is "file not found".
HANDLE PackFolderRealAnswer(HANDLE result, bool packFolder) {
    if (result == INVALID_HANDLE_VALUE && packFolder && GetLastError() == ERROR_PATH_NOT_FOUND) {
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return result;
}

} // namespace

VirtualFindPtr LookupVirtualFind(HANDLE handle) noexcept {
    SharedTableLock lock;
    auto found = VirtualFindTable->find(handle);
    return found == VirtualFindTable->end() ? nullptr : found->second;
}

void ClearVirtualFindTable() noexcept {
    absl::flat_hash_map<HANDLE, VirtualFindPtr> finds;
    {
        ExclusiveTableLock lock;
        finds.swap(*VirtualFindTable);
        ClosedSearchHandles->clear();
    }
}

size_t VirtualFindCount() noexcept {
    SharedTableLock lock;
    return VirtualFindTable->size();
}

bool FillFindDataFromEntry(std::wstring_view key, const PackEntry& entry, WIN32_FIND_DATAW& data) {
    return FillRecord(key, EntryFacts(entry), data);
}
bool FillFindDataFromEntry(std::wstring_view key, const PackEntry& entry, WIN32_FIND_DATAA& data) {
    return FillRecord(key, EntryFacts(entry), data);
}
bool FillFindDataFromDisk(std::wstring_view key, WIN32_FIND_DATAW& data) {
    if (LastComponent(key).size() > MaxFindName) return false;
    return FillRecord(key, DiskFacts(key), data);
}
bool FillFindDataFromDisk(std::wstring_view key, WIN32_FIND_DATAA& data) {
    return FillRecord(key, DiskFacts(key), data);
}

void CollectDirectoryChildren(const std::vector<DirectoryListing>& children,
                              absl::FunctionRef<bool(std::wstring_view key, const PackEntry& entry)> filter,
                              absl::flat_hash_set<std::wstring>& names) {
    for (DirectoryListing child : children) {
        if (filter(child->first, *child->second)) names.emplace(child->first);
    }
}

bool IsKernelCallerModule(std::wstring_view moduleFileName) noexcept {
    return moduleFileName.size() >= 6 && ToLowerAscii(moduleFileName.substr(0, 6)) == L"kernel";
}

bool IsKernelCallerAddress(const void* returnAddress) noexcept {
    try {
        return IsKernelCallerModule(GetModulePathOfAddress(returnAddress, false, false));
    } catch (...) {
        return false;
    }
}

HANDLE StartVirtualSearchW(const wchar_t* path, size_t length, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                           FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags) {
    return FailWindowsWayOnException(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        const NormalizedPath normalized = NormalizeGamePath(path, length);
        auto real = [&] {
            return api::FindFirstFileExW.Call()(PassedOnName(path, normalized), infoLevel, findData, searchOp,
                                                searchFilter, additionalFlags);
        };
        if (infoLevel >= FindExInfoMaxInfoLevel || findData == nullptr || searchOp >= FindExSearchMaxSearchOp) {
            return real();
        }
        auto& data = *static_cast<WIN32_FIND_DATAW*>(findData);
        const DWORD callerError = GetLastError();
        if (!HasWildcard(normalized.Key())) {
            VirtualFindPtr find = ExactSearch(std::wstring(normalized.Key()), data);
            if (find == nullptr) return real();
            return Registered(std::move(find), callerError);
        }
        bool packFolder = false;
        VirtualFindPtr find = CollectWildcardSearch(
            normalized.Key(), searchOp == FindExSearchLimitToDirectories,
            [&](WIN32_FIND_DATAW& local) {
                return api::FindFirstFileExW.Call()(normalized.FullPathText(), FindExInfoBasic, &local, searchOp,
                                                    nullptr, 0);
            },
            packFolder);
        if (find == nullptr) return PackFolderRealAnswer(real(), packFolder);
        return StartListing(std::move(find), data, callerError);
    });
}

HANDLE StartVirtualSearchA(const char* path, size_t length, LPWIN32_FIND_DATAA findData) {
    return FailWindowsWayOnException(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        const NormalizedPath normalized = NormalizeGamePathA(path, length);
        auto real = [&] {
            if (path == nullptr) return api::FindFirstFileA.Call()(nullptr, findData);
            const std::string ansi = WideToMultiByte(normalized.FullPath(), FileApiCodePage());
            return api::FindFirstFileA.Call()(ansi.c_str(), findData);
        };
        if (findData == nullptr) return real();
        const DWORD callerError = GetLastError();
        if (!HasWildcard(normalized.Key())) {
            VirtualFindPtr find = ExactSearch(std::wstring(normalized.Key()), *findData);
            if (find == nullptr) return real();
            return Registered(std::move(find), callerError);
        }
        bool packFolder = false;
        VirtualFindPtr find = CollectWildcardSearch(
            normalized.Key(), false,
            [&](WIN32_FIND_DATAW& local) { return api::FindFirstFileW.Call()(normalized.FullPathText(), &local); },
            packFolder);
        if (find == nullptr) return PackFolderRealAnswer(real(), packFolder);
        return StartListing(std::move(find), *findData, callerError);
    });
}

HANDLE WINAPI HookedFindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                                     FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags) {
    return StartVirtualSearchW(fileName, fileName == nullptr ? 0 : wcslen(fileName), infoLevel, findData, searchOp,
                               searchFilter, additionalFlags);
}

HANDLE WINAPI HookedFindFirstFileExWInline(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                                           FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags) {
    if (IsKernelCallerAddress(__builtin_return_address(0))) {
        return FailWindowsWayOnException(INVALID_HANDLE_VALUE, [&] {
            const NormalizedPath normalized =
                NormalizeGamePath(fileName, fileName == nullptr ? 0 : wcslen(fileName));
            return api::FindFirstFileExW.Call()(PassedOnName(fileName, normalized), infoLevel, findData, searchOp,
                                                searchFilter, additionalFlags);
        });
    }
    return HookedFindFirstFileExW(fileName, infoLevel, findData, searchOp, searchFilter, additionalFlags);
}

HANDLE WINAPI HookedFindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    return StartVirtualSearchW(fileName, fileName == nullptr ? 0 : wcslen(fileName), FindExInfoStandard, findData,
                               FindExSearchNameMatch, nullptr, 0);
}

HANDLE WINAPI HookedFindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    return StartVirtualSearchA(fileName, fileName == nullptr ? 0 : strlen(fileName), findData);
}

namespace {

template <typename FindData, typename RealNext>
BOOL NextVirtualFind(HANDLE findFile, FindData* findData, RealNext realNext) {
    return FailWindowsWayOnException(FALSE, [&]() -> BOOL {
        VirtualFindPtr find = LookupVirtualFind(findFile);
        if (find == nullptr) {
            if (IsClosedSearchHandle(findFile)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            return realNext(findFile, findData);
        }
        if (findData == nullptr) {
            SetLastError(ERROR_NOACCESS);
            return FALSE;
        }
        const DWORD previous = GetLastError();
        if (!NextResult(*find, *findData)) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        SetLastError(previous);
        return TRUE;
    });
}

} // namespace

BOOL WINAPI HookedFindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    return NextVirtualFind(findFile, findData, api::FindNextFileW.Call());
}

BOOL WINAPI HookedFindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    return NextVirtualFind(findFile, findData, api::FindNextFileA.Call());
}

BOOL WINAPI HookedFindClose(HANDLE findFile) {
    return FailWindowsWayOnException(FALSE, [&]() -> BOOL {
        if (LookupVirtualFind(findFile) == nullptr) {
            if (IsClosedSearchHandle(findFile)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            return api::FindClose.Call()(findFile);
        }
        VirtualFindPtr closed;
        {
            ExclusiveTableLock lock;
            auto found = VirtualFindTable->find(findFile);
            if (found != VirtualFindTable->end()) {
                closed = std::move(found->second);
                VirtualFindTable->erase(found);
                ClosedSearchHandles->insert(findFile);
            }
        }
        return api::CloseHandle.Call()(findFile);
    });
}

} // namespace zempa
