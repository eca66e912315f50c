#pragma once
// Waiting until no operation on a set of tables is under way, without a
// fixed lock order: every lock is held at the same moment once, then all are
// released.

#include <windows.h>

#include <optional>
#include <span>

namespace zempa {

// Blocks on one lock (the first, later the one found busy), tries the others
// without blocking, and when one is busy releases everything, yields and
// starts again by blocking on that one; when all are held at once they are
// released in list order. With `limitMs`, blocking becomes trying again
// every millisecond until the limit has passed: then nothing is held and the
// result is false. A lock left held by a thread that no longer runs is never
// free, so only a limited wait returns in that case.
bool WaitUntilLocksFree(std::span<SRWLOCK* const> locks, std::optional<DWORD> limitMs = std::nullopt);

} // namespace zempa
