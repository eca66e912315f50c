// Waiting until every table lock is free at one moment, with and without a
// limit, and with a lock that a thread which ended left held.

#include "vfs/table_locks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zempa {
namespace {

using Clock = std::chrono::steady_clock;

struct Locks {
    std::array<SRWLOCK, 3> Storage{{SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT}};
    std::array<SRWLOCK*, 3> List{&Storage[0], &Storage[1], &Storage[2]};

    // True when no lock is held: each can be taken exclusively now.
    bool AllFree() {
        for (SRWLOCK* lock : List) {
            if (!TryAcquireSRWLockExclusive(lock)) return false;
            ReleaseSRWLockExclusive(lock);
        }
        return true;
    }
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(TableLocksTest, FreeLocksAreTakenAndReleasedAtOnce) {
    Locks locks;
    EXPECT_TRUE(WaitUntilLocksFree(locks.List));
    EXPECT_TRUE(WaitUntilLocksFree(locks.List, 0));
    EXPECT_TRUE(locks.AllFree());
    EXPECT_TRUE(WaitUntilLocksFree({}));
}

// Whichever lock an operation holds, shared or exclusive, the wait lasts
// until it is released, and then nothing stays held.
TEST(TableLocksTest, WaitsForEveryLockAnOperationHolds) {
    for (size_t index = 0; index < 3; ++index) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(testing::Message() << "lock " << index << (shared ? " shared" : " exclusive"));
            Locks locks;
            SRWLOCK* held = locks.List[index];
            std::atomic<bool> released{false};
            if (shared) AcquireSRWLockShared(held);
            else AcquireSRWLockExclusive(held);
            std::thread holder([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                released = true;
                if (shared) ReleaseSRWLockShared(held);
                else ReleaseSRWLockExclusive(held);
            });
            const auto start = Clock::now();
            EXPECT_TRUE(WaitUntilLocksFree(locks.List));
            EXPECT_TRUE(released.load());
            EXPECT_GE(MillisecondsSince(start), 40);
            holder.join();
            EXPECT_TRUE(locks.AllFree());
        }
    }
}

// Other threads keep taking the locks one at a time, as table operations do
// (a short hold, then other work), while the wait runs: it still finds all of
// them free at one moment and returns. The wait backs off whenever one is
// busy, so traffic that never leaves the locks free at once could hold it
// off; should it not return in time, the traffic stops, which lets it.
TEST(TableLocksTest, GetsThroughConstantSingleLockTraffic) {
    Locks locks;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            volatile unsigned work = 0;
            while (!stop) {
                SRWLOCK* lock = locks.List[w];
                AcquireSRWLockExclusive(lock);
                for (unsigned i = 0; i < 200; ++i) work = work + i;
                ReleaseSRWLockExclusive(lock);
                std::this_thread::yield();
            }
        });
    }
    std::atomic<int> done{0};
    std::thread waiter([&] {
        for (int i = 0; i < 20; ++i) {
            if (WaitUntilLocksFree(locks.List)) ++done;
        }
    });
    const auto start = Clock::now();
    while (done < 20 && MillisecondsSince(start) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.load(), 20) << "the wait did not get through the traffic within 30 s";
    stop = true;
    waiter.join();
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(locks.AllFree());
}

// A lock left held by a thread that has ended is never free again: only a
// limited wait returns, false, holding nothing.
TEST(TableLocksTest, LimitedWaitGivesUpOnALockOfAnEndedThread) {
    Locks locks;
    std::thread([&] { AcquireSRWLockExclusive(locks.List[1]); }).join();
    const auto start = Clock::now();
    EXPECT_FALSE(WaitUntilLocksFree(locks.List, 50));
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 45);
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(TryAcquireSRWLockExclusive(locks.List[0]));
    ReleaseSRWLockExclusive(locks.List[0]);
    EXPECT_TRUE(TryAcquireSRWLockExclusive(locks.List[2]));
    ReleaseSRWLockExclusive(locks.List[2]);
    // The first lock to block on held as well.
    std::thread([&] { AcquireSRWLockExclusive(locks.List[0]); }).join();
    EXPECT_FALSE(WaitUntilLocksFree(locks.List, 20));
    EXPECT_TRUE(TryAcquireSRWLockExclusive(locks.List[2]));
    ReleaseSRWLockExclusive(locks.List[2]);
}

} // namespace
} // namespace zempa
