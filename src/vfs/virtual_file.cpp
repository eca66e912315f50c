#include "vfs/virtual_file.h"

#include <absl/base/no_destructor.h>
#include <absl/container/flat_hash_map.h>

#include <utility>

#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "pack/entry_reader.h"
#include "pack/pack_crypto.h"
#include "pack/pack_index.h"
#include "pack/pack_trust.h"
#include "vfs/handle_source.h"
#include "vfs/path_normalize.h"

namespace zempa {

namespace {

// Never destroyed: at process exit the pack entries its records point at may
// already be gone; shutdown empties it explicitly first.
absl::NoDestructor<absl::flat_hash_map<HANDLE, VirtualFilePtr>> VirtualFileTable;

class SharedTableLock {
public:
    SharedTableLock() noexcept { AcquireSRWLockShared(&VirtualFileTableLock); }
    ~SharedTableLock() { ReleaseSRWLockShared(&VirtualFileTableLock); }
    SharedTableLock(const SharedTableLock&) = delete;
    SharedTableLock& operator=(const SharedTableLock&) = delete;
};

class ExclusiveTableLock {
public:
    ExclusiveTableLock() noexcept { AcquireSRWLockExclusive(&VirtualFileTableLock); }
    ~ExclusiveTableLock() { ReleaseSRWLockExclusive(&VirtualFileTableLock); }
    ExclusiveTableLock(const ExclusiveTableLock&) = delete;
    ExclusiveTableLock& operator=(const ExclusiveTableLock&) = delete;
};

// Releases what a VirtualFile holds, in the order the entry needs: the last
// file on a mode-0 entry takes the shared cache with it.
void DestroyVirtualFile(VirtualFile& file) noexcept {
    PackEntry* entry = file.Entry;
    if (entry != nullptr && entry->openCount.fetch_sub(1) == 1 && entry->cacheMode == CacheModePlainUntilLastClose) {
        ReleaseEntryCache(*entry);
    }
    file.PackFileStream.reset();
    // secure_vector zeroes its whole capacity when it frees.
    Botan::secure_vector<uint8_t>().swap(file.FileKeyBytes);
    std::wstring().swap(file.Key);
}

} // namespace

SRWLOCK VirtualFileTableLock = SRWLOCK_INIT;

VirtualFile::VirtualFile(std::wstring key, PackEntry* entry, bool overlapped) noexcept
    : Key(std::move(key)), Entry(entry), Overlapped(overlapped) {
    if (Entry != nullptr) {
        Entry->openCount.fetch_add(1);
    }
}

VirtualFile::~VirtualFile() { DestroyVirtualFile(*this); }

VirtualFilePtr LookupVirtualFile(HANDLE handle) noexcept {
    SharedTableLock lock;
    auto found = VirtualFileTable->find(handle);
    return found == VirtualFileTable->end() ? nullptr : found->second;
}

HANDLE RegisterVirtualFile(VirtualFilePtr file) {
    const HANDLE handle = NewVirtualHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    VirtualFilePtr stale;
    try {
        ExclusiveTableLock lock;
        auto [slot, inserted] = VirtualFileTable->try_emplace(handle);
        if (!inserted) {
            stale = std::move(slot->second);
        }
        slot->second = std::move(file);
    } catch (...) {
        api::CloseHandle.Call()(handle);
        throw;
    }
    // `stale` goes here, outside the lock.
    return handle;
}

VirtualFilePtr UnregisterVirtualFile(HANDLE handle) noexcept {
    ExclusiveTableLock lock;
    auto found = VirtualFileTable->find(handle);
    if (found == VirtualFileTable->end()) {
        return nullptr;
    }
    VirtualFilePtr file = std::move(found->second);
    VirtualFileTable->erase(found);
    return file;
}

void ClearVirtualFileTable() noexcept {
    absl::flat_hash_map<HANDLE, VirtualFilePtr> records;
    {
        ExclusiveTableLock lock;
        records.swap(*VirtualFileTable);
    }
}

size_t VirtualFileCount() noexcept {
    SharedTableLock lock;
    return VirtualFileTable->size();
}

HANDLE OpenVirtualFile(const wchar_t* path, size_t length, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile, bool virtualOnly) {
    const NormalizedPath normalized = NormalizeGamePath(path, length);
    PackEntry* entry = FindVirtualFileEntry(normalized.Key());
    if (entry == nullptr) {
        if (virtualOnly) {
            return INVALID_HANDLE_VALUE;
        }
        return api::CreateFileW.Call()(PassedOnName(path, normalized), desiredAccess, shareMode, securityAttributes,
                                       creationDisposition, flagsAndAttributes, templateFile);
    }
    // A pack that failed its signature check opens nothing until the exit.
    if (RefuseDistrustedEntry(*entry)) {
        return INVALID_HANDLE_VALUE;
    }

    auto file = std::make_shared<VirtualFile>(std::wstring(normalized.Key()), entry,
                                              (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    if (PackNameMode == NameMode::HashedNames) {
        file->FileKeyBytes = ComputeFileKeyBytes(file->Key);
    }
    // A refused duplication fails the open with the system's reason.
    const HANDLE handle = RegisterVirtualFile(std::move(file));
    return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

VirtualFilePtr CloneVirtualFile(const VirtualFile& source) {
    auto file = std::make_shared<VirtualFile>(source.Key, source.Entry, false);
    file->FileKeyBytes = source.FileKeyBytes;
    return file;
}

} // namespace zempa
