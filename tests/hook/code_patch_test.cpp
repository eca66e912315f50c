// Patching while the process's other threads are frozen: it must neither
// wait on a lock that a frozen (or waiting) thread holds, nor leave thread
// handles or suspended threads behind when building the freezer fails.

#include "hook/api_hook.h"
#include "hook/code_patch.h"
#include "vfs/handle_hooks.h"
#include "vfs/virtual_file.h"

#include "child_scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// Allocation failure on demand for the calling thread: after this many more
// allocations, operator new throws; negative never.
thread_local long AllocationsBeforeFailure = -1;

} // namespace

// Replaces the global allocation of this test executable; without a failure
// armed it is plain malloc, as the library's own operator new.
void* operator new(std::size_t size) {
    if (AllocationsBeforeFailure == 0) throw std::bad_alloc();
    if (AllocationsBeforeFailure > 0) --AllocationsBeforeFailure;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

namespace zempa {
namespace {

// The file layer's CloseHandle detour goes in and out while another thread
// holds the handle table's lock exclusively and waits for that to finish:
// the freezer must close its thread handles past the detour.
ZEMPA_CHILD_SCENARIO(DetourWhileTheHandleTableIsLocked) {
    HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        AcquireSRWLockExclusive(&VirtualFileTableLock);
        SetEvent(locked);
        WaitForSingleObject(finished, INFINITE);
        ReleaseSRWLockExclusive(&VirtualFileTableLock);
    });
    WaitForSingleObject(locked, INFINITE);
    InstallApiHook(api::CloseHandle, HookMode::Inline, reinterpret_cast<const void*>(&HookedCloseHandle));
    const bool installed = IsApiHookInstalled(api::CloseHandle);
    RemoveApiHook(api::CloseHandle);
    const bool removed = !IsApiHookInstalled(api::CloseHandle);
    SetEvent(finished);
    holder.join();
    return installed && removed ? 0 : 2;
}

TEST(ThreadFreezerTest, PatchingDoesNotWaitForAThreadHoldingTheHandleTable) {
    test::ChildOptions options;
    options.Timeout = std::chrono::seconds(30);
    const test::ChildResult result = test::RunChildScenario("DetourWhileTheHandleTableIsLocked", options);
    EXPECT_FALSE(result.TimedOut) << "the install or removal waited for the lock holder";
    EXPECT_EQ(result.ExitCode, 0u);
}

// The values of this process's open thread handles. Wine reports no handle
// count, so the low handle values are probed one by one: leaked handles
// take the lowest free ones.
std::vector<uintptr_t> OpenThreadHandles() {
    std::vector<uintptr_t> handles;
    for (uintptr_t value = 4; value < 0x1000; value += 4) {
        if (GetThreadId(reinterpret_cast<HANDLE>(value)) != 0) handles.push_back(value);
    }
    return handles;
}

TEST(ThreadFreezerTest, FailedBuildClosesEveryHandleAndFreezesNothing) {
    // Enough other threads that the handle list grows several times.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> others;
    std::atomic<int> running{0};
    for (int i = 0; i < 9; ++i) {
        others.emplace_back([release, &running] {
            ++running;
            WaitForSingleObject(release, INFINITE);
        });
    }
    // A thread that is still starting may open handles of its own.
    while (running.load() < 9) std::this_thread::yield();
    {
        // GoogleTest's first trace on Windows opens a handle to this thread.
        SCOPED_TRACE("warm-up");
    }
    const std::vector<uintptr_t> before = OpenThreadHandles();
    int failures = 0;
    bool built = false;
    // Each round lets one more allocation succeed, so the failure moves
    // through every allocation of building the freezer until none is left.
    for (long allowed = 0; allowed < 64 && !built; ++allowed) {
        SCOPED_TRACE(allowed);
        AllocationsBeforeFailure = allowed;
        try {
            code::PatchSession session;
            built = true;
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        AllocationsBeforeFailure = -1;
        EXPECT_EQ(OpenThreadHandles(), before);
    }
    EXPECT_TRUE(built);
    EXPECT_GE(failures, 3);
    // Every other thread runs: none was left suspended.
    SetEvent(release);
    for (std::thread& other : others) other.join();
    CloseHandle(release);
}

} // namespace
} // namespace zempa
