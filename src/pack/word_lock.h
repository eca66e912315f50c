#pragma once
// A 32-bit word used as a lock through the address wait and wake operations:
// 0 free, 1 held. No owner is recorded and the lock is not recursive; it
// costs one word, so every open handle and every pack entry can carry one.

#include <atomic>
#include <cstdint>

namespace zempa {

using WordLockWord = std::atomic<uint32_t>;

// How a thread sleeps while the word is held. The address wait exists from
// Windows 8 on; Windows 7 parks the thread on an SRW lock and condition
// variable shared by every word that hashes to the same bucket.
enum class WordWait { Address, Parking };

// The address wait when this system has it, else parking; fixed on first use.
WordWait ActiveWordWait() noexcept;

// Takes the word; sleeps while another thread holds it.
void AcquireWordLock(WordLockWord& word) noexcept;
// Frees the word and wakes a waiter.
void ReleaseWordLock(WordLockWord& word) noexcept;

// The same with the wait chosen by the caller (tests drive both). Every
// thread that uses one word must use the same wait.
void AcquireWordLock(WordLockWord& word, WordWait wait) noexcept;
void ReleaseWordLock(WordLockWord& word, WordWait wait) noexcept;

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
