#include "pack/word_lock.h"

#include <windows.h>

namespace zempa {

static_assert(sizeof(WordLockWord) == sizeof(uint32_t) && WordLockWord::is_always_lock_free,
              "the address wait compares the word's four bytes");

namespace {
constexpr uint32_t Free = 0;
constexpr uint32_t Held = 1;
} // namespace

void AcquireWordLock(WordLockWord& word) noexcept {
    uint32_t old = word.exchange(Held, std::memory_order_seq_cst);
    while (old != Free) {
        uint32_t expected = Held;
        // Returns at once when the word no longer holds 1; a spurious wake
        // just tests again.
        while (word.load(std::memory_order_seq_cst) == Held) {
            WaitOnAddress(&word, &expected, sizeof(expected), INFINITE);
        }
        old = word.exchange(Held, std::memory_order_seq_cst);
    }
}

void ReleaseWordLock(WordLockWord& word) noexcept {
    word.store(Free, std::memory_order_seq_cst);
    WakeByAddressSingle(&word);
}

} // namespace zempa
