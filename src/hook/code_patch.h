#pragma once
// Low-level pieces of code patching: executable memory for trampolines and
// stubs, and writing over code that other threads may be running.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zempa::code {

// Executable memory for trampolines and stubs, 16-byte aligned; null when the
// system has none left. Never released: a thread may still run in a
// trampoline, or return into one, long after its hook was removed.
void* AllocateExecutable(size_t size);

// Copies code into memory from AllocateExecutable and flushes the instruction cache.
bool WriteExecutable(void* destination, std::span<const uint8_t> bytes);

// The protection with write access added, the execute bit kept and modifier bits dropped.
uint32_t WritableProtection(uint32_t protection);

// How many bytes from `address` on (at most `limit`) can be read without faulting.
size_t ReadableSize(uintptr_t address, size_t limit);

// Committed memory whose protection allows reading (PAGE_GUARD refused).
bool IsReadable(const MEMORY_BASIC_INFORMATION& info);

// A suspended thread whose instruction pointer is `From` continues at `To`.
struct IpMove {
    uintptr_t From = 0;
    uintptr_t To = 0;
};

struct CodePatch {
    uintptr_t Address = 0;
    std::span<const uint8_t> Bytes;    // written at Address
    std::span<const uint8_t> Expected; // when not empty: what must be at Address before the write
    // Threads stopped inside the patched bytes (past the first one) continue at the
    // matching `To`; a thread at any other place inside them cancels the patch.
    std::span<const IpMove> Moves;
    // When set, receives SlotValue (one aligned 32-bit store, high half zero) just
    // before the code is written, while every other thread is stopped.
    uint64_t* Slot = nullptr;
    uint64_t SlotValue = 0;
};

enum class PatchStatus { Ok, NotWritable, Changed, ThreadInside };

class ThreadFreezer;

// Every other thread of the process stays suspended for the session's
// lifetime, so that several patches cost one suspension of each thread.
// While a session lives, the thread that holds it must not touch the heap (a
// suspended thread may hold its lock): prepare every patch before, finish
// the bookkeeping after.
class PatchSession {
public:
    PatchSession();
    ~PatchSession();
    PatchSession(const PatchSession&) = delete;
    PatchSession& operator=(const PatchSession&) = delete;

    // Writes the patch so that no thread runs half-written instructions; the
    // protection is restored after. Nothing is written (code or slot) unless
    // the status is Ok. Touches no heap.
    PatchStatus Apply(const CodePatch& patch);

private:
    std::unique_ptr<ThreadFreezer> freezer_;
};

// One patch in a session of its own.
PatchStatus ApplyCodePatch(const CodePatch& patch);

} // namespace zempa::code
