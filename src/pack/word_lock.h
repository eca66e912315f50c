#pragma once
// A 32-bit word used as a lock through the address wait and wake operations:
// 0 free, 1 held. No owner is recorded and the lock is not recursive; it
// costs one word, so every open handle and every pack entry can carry one.

#include <atomic>
#include <cstdint>

namespace zempa {

using WordLockWord = std::atomic<uint32_t>;

// Takes the word; sleeps on its address while another thread holds it.
void AcquireWordLock(WordLockWord& word) noexcept;
// Frees the word and wakes one waiter.
void ReleaseWordLock(WordLockWord& word) noexcept;

class WordLockGuard {
public:
    explicit WordLockGuard(WordLockWord& word) noexcept : word_(word) { AcquireWordLock(word_); }
    ~WordLockGuard() { ReleaseWordLock(word_); }
    WordLockGuard(const WordLockGuard&) = delete;
    WordLockGuard& operator=(const WordLockGuard&) = delete;

private:
    WordLockWord& word_;
};

} // namespace zempa
