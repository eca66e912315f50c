#include "hook/code_patch.h"

#include "hook/api_hook.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace zempa::code {

namespace {

constexpr size_t kRegionSize = 64 * 1024;
constexpr size_t kAlignment = 16;

using NtGetNextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                        ULONG flags, HANDLE* next);

constexpr ACCESS_MASK kFreezeAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

// Null before Windows Vista; the Toolhelp snapshot serves there.
const NtGetNextThreadFn NtGetNextThread = reinterpret_cast<NtGetNextThreadFn>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread")));

// Through the Original slot: in inline mode the imported CloseHandle enters
// HookedCloseHandle and the handle table's lock, which a thread we suspended
// (or one waiting for us) may hold.
void CloseRawHandle(HANDLE handle) noexcept { api::CloseHandle.Call()(handle); }

// Handles that are closed when the list goes, also when building it throws.
class OwnedHandles {
public:
    OwnedHandles() = default;
    ~OwnedHandles() {
        for (HANDLE handle : handles_) CloseRawHandle(handle);
    }
    OwnedHandles(const OwnedHandles&) = delete;
    OwnedHandles& operator=(const OwnedHandles&) = delete;

    // Owns `handle` from now on; closes it when the list cannot take it.
    void Adopt(HANDLE handle) {
        try {
            handles_.push_back(handle);
        } catch (...) {
            CloseRawHandle(handle);
            throw;
        }
    }
    std::vector<HANDLE>& Get() noexcept { return handles_; }
    const std::vector<HANDLE>& Get() const noexcept { return handles_; }

private:
    std::vector<HANDLE> handles_;
};

// One handle closed at the end of its scope; taking it allocates nothing.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    void Reset(HANDLE handle = nullptr) noexcept {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseRawHandle(handle_);
        handle_ = handle;
    }
    HANDLE Get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// Opens every other thread of the process into `threads`. NtGetNextThread
// walks this process's threads alone; a Toolhelp snapshot lists every thread
// of the system and takes milliseconds.
void OpenOtherThreads(OwnedHandles& threads) {
    const NtGetNextThreadFn nextThread = NtGetNextThread;
    const DWORD self = GetCurrentThreadId();
    if (nextThread != nullptr) {
        // The walk goes on from the previous handle, so our own thread's is
        // closed one step late.
        ScopedHandle ownThread;
        HANDLE previous = nullptr;
        HANDLE next = nullptr;
        while (nextThread(GetCurrentProcess(), previous, kFreezeAccess, 0, 0, &next) >= 0) {
            ownThread.Reset();
            previous = next;
            if (GetThreadId(next) == self) {
                ownThread.Reset(next);
            } else {
                threads.Adopt(next);
            }
        }
        return;
    }
    const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.Get() == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    const DWORD process = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        if (const HANDLE thread = OpenThread(kFreezeAccess, FALSE, entry.th32ThreadID)) threads.Adopt(thread);
    }
}

} // namespace

// Suspends every other thread of the process for its lifetime. Between
// construction and destruction nothing may touch the heap or call through a
// hook of ours: a suspended thread may hold the heap's lock or one of ours.
class ThreadFreezer {
public:
    ThreadFreezer() {
        OpenOtherThreads(threads_);
        contexts_.resize(threads_.Get().size());
        // Nothing below allocates. Suspended threads move to the front; the
        // handles of threads that ended meanwhile stay behind them until the
        // end, when no thread is suspended any more.
        std::vector<HANDLE>& threads = threads_.Get();
        for (size_t i = 0; i < threads.size(); ++i) {
            if (SuspendThread(threads[i]) == static_cast<DWORD>(-1)) continue;
            std::swap(threads[suspended_], threads[i]);
            CONTEXT& context = contexts_[suspended_];
            context.ContextFlags = CONTEXT_CONTROL;
            // A thread whose place is unknown is taken to be outside every patch.
            if (!GetThreadContext(threads[suspended_], &context)) context.Eip = 0;
            ++suspended_;
        }
    }

    ~ThreadFreezer() {
        // Every thread runs again before any handle is closed.
        for (size_t i = 0; i < suspended_; ++i) ResumeThread(threads_.Get()[i]);
    }

    ThreadFreezer(const ThreadFreezer&) = delete;
    ThreadFreezer& operator=(const ThreadFreezer&) = delete;

    // Whether every thread stopped inside (begin, begin + size) has a move.
    bool CanMove(uintptr_t begin, size_t size, std::span<const IpMove> moves) const {
        for (size_t i = 0; i < suspended_; ++i) {
            const uintptr_t ip = contexts_[i].Eip;
            if (Inside(ip, begin, size) && FindMove(ip, moves) == nullptr) return false;
        }
        return true;
    }

    void Move(uintptr_t begin, size_t size, std::span<const IpMove> moves) {
        for (size_t i = 0; i < suspended_; ++i) {
            CONTEXT& context = contexts_[i];
            if (!Inside(context.Eip, begin, size)) continue;
            if (const IpMove* move = FindMove(context.Eip, moves)) {
                context.Eip = static_cast<DWORD>(move->To);
                SetThreadContext(threads_.Get()[i], &context);
            }
        }
    }

private:
    // The first byte is excluded: a thread about to run it runs the new instruction.
    static bool Inside(uintptr_t ip, uintptr_t begin, size_t size) { return ip > begin && ip < begin + size; }

    static const IpMove* FindMove(uintptr_t ip, std::span<const IpMove> moves) {
        for (const IpMove& move : moves) {
            if (move.From == ip) return &move;
        }
        return nullptr;
    }

    OwnedHandles threads_;          // closed after the destructor's body has resumed them
    std::vector<CONTEXT> contexts_; // CONTEXT_CONTROL of each suspended thread
    size_t suspended_ = 0;          // threads_[0, suspended_) are suspended
};

uint32_t WritableProtection(uint32_t protection) {
    switch (protection & 0xFF) {
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return PAGE_EXECUTE_READWRITE;
    default: return PAGE_READWRITE;
    }
}

void* AllocateExecutable(size_t size) {
    static auto* lock = new std::mutex;
    static uint8_t* region = nullptr;
    static size_t used = 0;

    size = (size + kAlignment - 1) & ~(kAlignment - 1);
    std::lock_guard guard(*lock);
    if (size > kRegionSize) {
        return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ);
    }
    if (region == nullptr || used + size > kRegionSize) {
        auto* fresh = static_cast<uint8_t*>(VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ));
        if (fresh == nullptr) return nullptr;
        region = fresh;
        used = 0;
    }
    void* block = region + used;
    used += size;
    return block;
}

bool WriteExecutable(void* destination, std::span<const uint8_t> bytes) {
    DWORD previous = 0;
    if (!VirtualProtect(destination, bytes.size(), PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(destination, bytes.data(), bytes.size());
    VirtualProtect(destination, bytes.size(), previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), destination, bytes.size());
    return true;
}

size_t ReadableSize(uintptr_t address, size_t limit) {
    size_t readable = 0;
    while (readable < limit) {
        MEMORY_BASIC_INFORMATION info{};
        const uintptr_t at = address + readable;
        if (at < address) break; // wrapped around the address space
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof(info)) != sizeof(info) || !IsReadable(info)) {
            break;
        }
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        readable += regionEnd - at;
    }
    return std::min(readable, limit);
}

bool IsReadable(const MEMORY_BASIC_INFORMATION& info) {
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    switch (info.Protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return true;
    default: return false;
    }
}

PatchSession::PatchSession() : freezer_(std::make_unique<ThreadFreezer>()) {}

PatchSession::~PatchSession() = default;

PatchStatus PatchSession::Apply(const CodePatch& patch) {
    void* const target = reinterpret_cast<void*>(patch.Address);
    const size_t size = patch.Bytes.size();
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(target, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT) {
        return PatchStatus::NotWritable;
    }
    DWORD previous = 0;
    if (!VirtualProtect(target, size, WritableProtection(info.Protect), &previous)) return PatchStatus::NotWritable;
    PatchStatus status = PatchStatus::Ok;
    if (!patch.Expected.empty() && std::memcmp(target, patch.Expected.data(), patch.Expected.size()) != 0) {
        status = PatchStatus::Changed;
    } else if (!freezer_->CanMove(patch.Address, size, patch.Moves)) {
        status = PatchStatus::ThreadInside;
    } else {
        if (patch.Slot != nullptr) {
            auto* words = reinterpret_cast<uint32_t*>(patch.Slot);
            __atomic_store_n(&words[0], static_cast<uint32_t>(patch.SlotValue), __ATOMIC_RELEASE);
            __atomic_store_n(&words[1], 0u, __ATOMIC_RELEASE);
        }
        std::memcpy(target, patch.Bytes.data(), size);
        freezer_->Move(patch.Address, size, patch.Moves);
    }
    VirtualProtect(target, size, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), target, size);
    return status;
}

PatchStatus ApplyCodePatch(const CodePatch& patch) { return PatchSession().Apply(patch); }

} // namespace zempa::code
