#include "pack/word_lock.h"

#include "core/module_helpers.h"

#include <windows.h>

#include <cstddef>

namespace zempa {

static_assert(sizeof(WordLockWord) == sizeof(uint32_t) && WordLockWord::is_always_lock_free,
              "the address wait compares the word's four bytes");

namespace {

constexpr uint32_t Free = 0;
constexpr uint32_t Held = 1;

using WaitOnAddressFn = BOOL WINAPI(volatile VOID* address, PVOID compare, SIZE_T size, DWORD milliseconds);
using WakeByAddressFn = VOID WINAPI(PVOID address);

struct AddressWaitFunctions {
    WaitOnAddressFn* Wait = nullptr;
    WakeByAddressFn* WakeOne = nullptr;
};

// Resolved at run time: importing them would keep the DLL from loading on
// Windows 7, where neither exists. Kernelbase is where Windows 8 and later
// export them (the synch API set maps there).
const AddressWaitFunctions& AddressWait() noexcept {
    static const AddressWaitFunctions functions = [] {
        AddressWaitFunctions found;
        found.Wait = FindExport<WaitOnAddressFn>(L"kernelbase.dll", "WaitOnAddress");
        found.WakeOne = FindExport<WakeByAddressFn>(L"kernelbase.dll", "WakeByAddressSingle");
        if (found.Wait == nullptr || found.WakeOne == nullptr) found = {};
        return found;
    }();
    return functions;
}

// Parking: a waiter sleeps on its bucket's condition variable, tested under
// the bucket's lock, so a release between its test and its sleep cannot be
// missed. Words share buckets, so a release wakes every sleeper of the
// bucket and each tests its own word again.
struct ParkingBucket {
    SRWLOCK Lock = SRWLOCK_INIT;
    CONDITION_VARIABLE Released = CONDITION_VARIABLE_INIT;
    uint32_t Sleepers = 0;
};

constexpr size_t ParkingBuckets = 64;
ParkingBucket Buckets[ParkingBuckets];

ParkingBucket& BucketOf(const WordLockWord& word) noexcept {
    // Words are 4-byte aligned; Fibonacci hashing spreads neighbouring ones.
    const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&word) >> 2) * 0x9E3779B9u;
    return Buckets[key >> 26];
}
static_assert(ParkingBuckets == 64, "BucketOf keeps the top six bits");

void ParkWhileHeld(WordLockWord& word) noexcept {
    ParkingBucket& bucket = BucketOf(word);
    AcquireSRWLockExclusive(&bucket.Lock);
    ++bucket.Sleepers;
    while (word.load(std::memory_order_seq_cst) == Held) {
        SleepConditionVariableSRW(&bucket.Released, &bucket.Lock, INFINITE, 0);
    }
    --bucket.Sleepers;
    ReleaseSRWLockExclusive(&bucket.Lock);
}

void WakeParked(WordLockWord& word) noexcept {
    ParkingBucket& bucket = BucketOf(word);
    // Taking the lock orders this wake after any sleeper that saw the word held.
    AcquireSRWLockExclusive(&bucket.Lock);
    const bool sleepers = bucket.Sleepers != 0;
    ReleaseSRWLockExclusive(&bucket.Lock);
    if (sleepers) WakeAllConditionVariable(&bucket.Released);
}

void SleepWhileHeld(WordLockWord& word, WordWait wait) noexcept {
    const AddressWaitFunctions& address = AddressWait();
    if (wait == WordWait::Parking || address.Wait == nullptr) {
        ParkWhileHeld(word);
        return;
    }
    uint32_t expected = Held;
    // Returns at once when the word no longer holds 1; a spurious wake just
    // tests again.
    while (word.load(std::memory_order_seq_cst) == Held) {
        address.Wait(&word, &expected, sizeof(expected), INFINITE);
    }
}

} // namespace

WordWait ActiveWordWait() noexcept {
    return AddressWait().Wait != nullptr ? WordWait::Address : WordWait::Parking;
}

void AcquireWordLock(WordLockWord& word, WordWait wait) noexcept {
    while (word.exchange(Held, std::memory_order_seq_cst) != Free) SleepWhileHeld(word, wait);
}

void ReleaseWordLock(WordLockWord& word, WordWait wait) noexcept {
    word.store(Free, std::memory_order_seq_cst);
    const AddressWaitFunctions& address = AddressWait();
    if (wait == WordWait::Parking || address.WakeOne == nullptr) {
        WakeParked(word);
    } else {
        address.WakeOne(&word);
    }
}

void AcquireWordLock(WordLockWord& word) noexcept { AcquireWordLock(word, ActiveWordWait()); }

void ReleaseWordLock(WordLockWord& word) noexcept { ReleaseWordLock(word, ActiveWordWait()); }

} // namespace zempa
