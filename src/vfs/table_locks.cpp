#include "vfs/table_locks.h"

#include <cstddef>

namespace zempa {

namespace {

constexpr size_t None = static_cast<size_t>(-1);

// Holds `lock`, blocking or within the limit.
bool AcquireOne(SRWLOCK* lock, std::optional<DWORD> limitMs, ULONGLONG start) {
    if (!limitMs) {
        AcquireSRWLockExclusive(lock);
        return true;
    }
    while (!TryAcquireSRWLockExclusive(lock)) {
        if (GetTickCount64() - start >= *limitMs) return false;
        Sleep(1);
    }
    return true;
}

} // namespace

bool WaitUntilLocksFree(std::span<SRWLOCK* const> locks, std::optional<DWORD> limitMs) {
    const ULONGLONG start = GetTickCount64();
    size_t first = 0;
    while (!locks.empty()) {
        if (!AcquireOne(locks[first], limitMs, start)) return false;
        size_t busy = None;
        for (size_t i = 0; i < locks.size() && busy == None; ++i) {
            if (i == first) continue;
            if (!TryAcquireSRWLockExclusive(locks[i])) busy = i;
        }
        if (busy == None) {
            for (SRWLOCK* lock : locks) ReleaseSRWLockExclusive(lock);
            return true;
        }
        // Held: `first` and every other lock before `busy`.
        for (size_t i = 0; i < busy; ++i) {
            if (i != first) ReleaseSRWLockExclusive(locks[i]);
        }
        ReleaseSRWLockExclusive(locks[first]);
        SwitchToThread();
        first = busy;
    }
    return true;
}

} // namespace zempa
