// The word lock excludes every other thread while held and is free again
// after release, with the address wait and with the parking that stands in
// for it on systems without one.

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "pack/word_lock.h"

namespace zempa {
void PrintTo(WordWait wait, std::ostream* out) { *out << (wait == WordWait::Address ? "address wait" : "parking"); }
} // namespace zempa

namespace zempa::test {
namespace {

class WordLockTest : public ::testing::TestWithParam<WordWait> {};

TEST_P(WordLockTest, ExcludesOtherThreadsUnderContention) {
    const WordWait wait = GetParam();
    // Two words side by side: with parking they may share a bucket, so a
    // release must not strand the sleepers of the other word.
    WordLockWord words[2] = {0, 0};
    constexpr int Threads = 16;
    constexpr int Rounds = 20000;
    // Not atomic: only the locks keep the increments from getting lost.
    volatile long counters[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            const int which = t % 2;
            for (int i = 0; i < Rounds; ++i) {
                AcquireWordLock(words[which], wait);
                counters[which] = counters[which] + 1;
                if (i % 64 == 0) std::this_thread::yield(); // let waiters pile up on the word
                ReleaseWordLock(words[which], wait);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counters[0] + counters[1], long{Threads} * Rounds);
    EXPECT_EQ(counters[0], long{Threads / 2} * Rounds);
    EXPECT_EQ(words[0].load(), 0u);
    EXPECT_EQ(words[1].load(), 0u);
}

TEST_P(WordLockTest, HoldsOneAndReleasesToZero) {
    const WordWait wait = GetParam();
    WordLockWord word{0};
    AcquireWordLock(word, wait);
    EXPECT_EQ(word.load(), 1u);
    ReleaseWordLock(word, wait);
    EXPECT_EQ(word.load(), 0u);
    AcquireWordLock(word, wait); // free again without a waiter in between
    ReleaseWordLock(word, wait);
}

INSTANTIATE_TEST_SUITE_P(Waits, WordLockTest, ::testing::Values(WordWait::Address, WordWait::Parking),
                         [](const auto& info) { return info.param == WordWait::Address ? "Address" : "Parking"; });

TEST(WordLockWaitTest, AddressWaitIsUsedWhereTheSystemHasIt) {
    // Wine, like Windows 8 and later, has the address wait: the tests above
    // then cover the path the game takes, not only the fallback.
    EXPECT_EQ(ActiveWordWait(), WordWait::Address);
}

} // namespace
} // namespace zempa::test
