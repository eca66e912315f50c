// The word lock excludes every other thread while held and is free again
// after release.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pack/word_lock.h"

namespace zempa::test {
namespace {

TEST(WordLockTest, ExcludesOtherThreadsUnderContention) {
    WordLockWord word{0};
    constexpr int Threads = 12;
    constexpr int Rounds = 20000;
    // Not atomic: only the lock keeps the increments from getting lost.
    volatile long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                WordLockGuard guard(word);
                counter = counter + 1;
                if (i % 64 == 0) std::this_thread::yield(); // let waiters pile up on the word
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, long{Threads} * Rounds);
    EXPECT_EQ(word.load(), 0u);
}

TEST(WordLockTest, HoldsOneAndReleasesToZero) {
    WordLockWord word{0};
    AcquireWordLock(word);
    EXPECT_EQ(word.load(), 1u);
    ReleaseWordLock(word);
    EXPECT_EQ(word.load(), 0u);
    AcquireWordLock(word); // free again without a waiter in between
    ReleaseWordLock(word);
}

} // namespace
} // namespace zempa::test
