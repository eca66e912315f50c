#include "pack/pack_trust.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <vector>

namespace zempa {

namespace {

SRWLOCK DistrustLock = SRWLOCK_INIT;
std::vector<std::wstring>* DistrustedPacks = nullptr; // under DistrustLock; leaked on purpose
// Read first by every check, so the common case takes no lock.
std::atomic<bool> AnyDistrusted{false};
std::atomic<bool> AllDistrusted{false};

} // namespace

void DistrustPack(const std::wstring& packPath) noexcept {
    AcquireSRWLockExclusive(&DistrustLock);
    try {
        // Never freed: a check may still run on another thread at exit.
        if (DistrustedPacks == nullptr) DistrustedPacks = new std::vector<std::wstring>();
        DistrustedPacks->push_back(packPath);
    } catch (const std::bad_alloc&) {
        AllDistrusted.store(true, std::memory_order_release);
    }
    AnyDistrusted.store(true, std::memory_order_release);
    ReleaseSRWLockExclusive(&DistrustLock);
}

bool IsEntryDistrusted(const PackEntry& entry) noexcept {
    if (!AnyDistrusted.load(std::memory_order_acquire)) return false;
    if (AllDistrusted.load(std::memory_order_acquire)) return true;
    // An entry without its pack cannot be placed: refused with the rest.
    if (entry.packPath == nullptr) return true;
    AcquireSRWLockShared(&DistrustLock);
    bool distrusted = false;
    if (DistrustedPacks != nullptr) {
        for (const std::wstring& pack : *DistrustedPacks) {
            if (pack == *entry.packPath) {
                distrusted = true;
                break;
            }
        }
    }
    ReleaseSRWLockShared(&DistrustLock);
    return distrusted;
}

bool RefuseDistrustedEntry(const PackEntry& entry) noexcept {
    if (!IsEntryDistrusted(entry)) return false;
    SetLastError(ERROR_FILE_CORRUPT);
    return true;
}

void ClearDistrustedPacks() noexcept {
    AcquireSRWLockExclusive(&DistrustLock);
    if (DistrustedPacks != nullptr) DistrustedPacks->clear();
    AnyDistrusted.store(false, std::memory_order_release);
    AllDistrusted.store(false, std::memory_order_release);
    ReleaseSRWLockExclusive(&DistrustLock);
}

} // namespace zempa
