#include "vfs/read_hooks.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>

#include "hook/api_hook.h"
#include "pack/entry_reader.h"
#include "pack/pack_trust.h"
#include "vfs/virtual_file.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedReadFile), decltype(&::ReadFile)>);
static_assert(std::is_same_v<decltype(&HookedSetFilePointer), decltype(&::SetFilePointer)>);
static_assert(std::is_same_v<decltype(&HookedSetFilePointerEx), decltype(&::SetFilePointerEx)>);
static_assert(std::is_same_v<decltype(&HookedGetFileSize), decltype(&::GetFileSize)>);
static_assert(std::is_same_v<decltype(&HookedGetFileSizeEx), decltype(&::GetFileSizeEx)>);
static_assert(std::is_same_v<decltype(&HookedReadFileEx), decltype(&::ReadFileEx)>);
static_assert(std::is_same_v<decltype(&HookedCancelIo), decltype(&::CancelIo)>);
static_assert(std::is_same_v<decltype(&HookedCancelIoEx), decltype(&::CancelIoEx)>);
static_assert(std::is_same_v<decltype(&HookedGetOverlappedResult), decltype(&::GetOverlappedResult)>);
static_assert(std::is_same_v<decltype(&HookedGetOverlappedResultEx), api::GetOverlappedResultEx_t*>);

namespace {

struct ReadFileExCompletion {
    LPOVERLAPPED_COMPLETION_ROUTINE Routine;
    LPOVERLAPPED Overlapped;
    DWORD ErrorCode;
    DWORD ByteCount;
};

// Created on the thread's first virtual ReadFileEx, released with the thread.
thread_local std::unique_ptr<std::deque<ReadFileExCompletion>> ReadFileExQueue;

uint64_t OverlappedOffset(const OVERLAPPED& overlapped) {
    return (static_cast<uint64_t>(overlapped.OffsetHigh) << 32) | overlapped.Offset;
}

void SetOverlappedOffset(OVERLAPPED& overlapped, uint64_t offset) {
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
}

// The part of [offset, offset + count) that lies inside the entry; an offset
// past the end is taken as the end.
struct ReadRange {
    uint64_t Offset;
    DWORD Length;
};

ReadRange ClampRead(const VirtualFile& file, uint64_t offset, DWORD count) {
    const uint64_t size = file.Entry->size;
    offset = std::min(offset, size);
    return {offset, static_cast<DWORD>(std::min<uint64_t>(count, size - offset))};
}

void FillFromEntry(VirtualFile& file, LPVOID buffer, const ReadRange& range) {
    if (range.Length != 0) {
        // Opening the handle's pack stream on its first decode would leave the
        // last error of a successful open behind; a read reports none.
        const DWORD lastError = GetLastError();
        ReadPackEntry(file.ReadContext(), static_cast<uint8_t*>(buffer), range.Offset, range.Length);
        SetLastError(lastError);
    }
}

BOOL ReadVirtualFile(VirtualFile& file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
    // Cleared first, as the system does, so a refused read reports 0 bytes.
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    // A pack that failed its signature check serves nothing, cached or not.
    if (RefuseDistrustedEntry(*file.Entry)) {
        return FALSE;
    }
    if (overlapped == nullptr && file.Overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The system refuses a buffer it cannot write to; a null one would
    // otherwise be written through.
    if (buffer == nullptr && bytesToRead != 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    uint64_t offset;
    if (overlapped != nullptr) {
        if (overlapped->hEvent != nullptr) {
            ResetEvent(overlapped->hEvent);
        }
        offset = OverlappedOffset(*overlapped);
    } else {
        offset = file.Position.load(std::memory_order_relaxed);
    }
    const ReadRange range = ClampRead(file, offset, bytesToRead);
    FillFromEntry(file, buffer, range);
    if (bytesRead != nullptr) {
        *bytesRead = range.Length;
    }
    const uint64_t newPosition = range.Offset + range.Length;
    if (overlapped == nullptr) {
        file.Position.store(newPosition, std::memory_order_relaxed);
        return TRUE;
    }

    const bool atEnd = bytesToRead != 0 && range.Length == 0;
    overlapped->Internal = atEnd ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
    overlapped->InternalHigh = range.Length;
    BOOL result;
    if (file.Overlapped) {
        // Already complete; reported as started, like the system's asynchronous reads.
        SetLastError(ERROR_IO_PENDING);
        result = FALSE;
    } else {
        SetOverlappedOffset(*overlapped, newPosition);
        file.Position.store(newPosition, std::memory_order_relaxed);
        result = TRUE;
        if (atEnd) {
            SetLastError(ERROR_HANDLE_EOF);
            result = FALSE;
        }
    }
    if (overlapped->hEvent != nullptr) {
        SetEvent(overlapped->hEvent);
    }
    return result;
}

// A move to `target`, refused with ERROR_NEGATIVE_SEEK when it is negative or
// past the end (a virtual file cannot grow); ERROR_INVALID_PARAMETER for an
// unknown method. Leaves the position unchanged on failure.
bool ComputeMove(const VirtualFile& file, int64_t distance, DWORD moveMethod, uint64_t& target) {
    const uint64_t size = file.Entry->size;
    int64_t base;
    switch (moveMethod) {
    case FILE_BEGIN:
        base = 0;
        break;
    case FILE_CURRENT:
        base = static_cast<int64_t>(file.Position.load(std::memory_order_relaxed));
        break;
    case FILE_END:
        base = static_cast<int64_t>(size);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    int64_t moved;
    if (__builtin_add_overflow(base, distance, &moved) || moved < 0 || static_cast<uint64_t>(moved) > size) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    target = static_cast<uint64_t>(moved);
    return true;
}

} // namespace

BOOL WINAPI HookedReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                           LPOVERLAPPED overlapped) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::ReadFile.Call()(file, buffer, bytesToRead, bytesRead, overlapped);
    }
    try {
        return ReadVirtualFile(*virtualFile, buffer, bytesToRead, bytesRead, overlapped);
    } catch (const std::bad_alloc&) {
        // The entry's cache could not be allocated; decoding faults never get here.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

const uint8_t* LendVirtualFileBytes(VirtualFile& file, uint64_t offset, DWORD count) {
    // The refusals of ReadVirtualFile, in its order.
    if (RefuseDistrustedEntry(*file.Entry)) {
        return nullptr;
    }
    if (file.Overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t size = file.Entry->size;
    if (count == 0 || offset > size || count > size - offset || !HasPlainEntryCache(*file.Entry)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uint8_t* cache = nullptr;
    try {
        // As in FillFromEntry: the first decode must not leave an open's last error.
        const DWORD lastError = GetLastError();
        cache = PlainEntryCache(file.ReadContext());
        SetLastError(lastError);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file.Position.store(offset + count, std::memory_order_relaxed);
    return cache + static_cast<size_t>(offset);
}

DWORD WINAPI HookedSetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::SetFilePointer.Call()(file, distanceToMove, distanceToMoveHigh, moveMethod);
    }
    const int64_t distance =
        distanceToMoveHigh != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                                   static_cast<uint32_t>(distanceToMove))
            : static_cast<int64_t>(distanceToMove);
    uint64_t target = 0;
    if (!ComputeMove(*virtualFile, distance, moveMethod, target)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceToMoveHigh == nullptr && target > 0xFFFFFFFFull) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    virtualFile->Position.store(target, std::memory_order_relaxed);
    if (distanceToMoveHigh != nullptr) {
        *distanceToMoveHigh = static_cast<LONG>(target >> 32);
    }
    return static_cast<DWORD>(target);
}

BOOL WINAPI HookedSetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                                   DWORD moveMethod) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::SetFilePointerEx.Call()(file, distanceToMove, newFilePointer, moveMethod);
    }
    uint64_t target = 0;
    if (!ComputeMove(*virtualFile, distanceToMove.QuadPart, moveMethod, target)) {
        return FALSE;
    }
    virtualFile->Position.store(target, std::memory_order_relaxed);
    if (newFilePointer != nullptr) {
        newFilePointer->QuadPart = static_cast<LONGLONG>(target);
    }
    return TRUE;
}

DWORD WINAPI HookedGetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFileSize.Call()(file, fileSizeHigh);
    }
    const uint64_t size = virtualFile->Entry->size;
    if (fileSizeHigh != nullptr) {
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    return static_cast<DWORD>(size);
}

BOOL WINAPI HookedGetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::GetFileSizeEx.Call()(file, fileSize);
    }
    if (fileSize != nullptr) {
        fileSize->QuadPart = static_cast<LONGLONG>(virtualFile->Entry->size);
    }
    return TRUE;
}

BOOL WINAPI HookedReadFileEx(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPOVERLAPPED overlapped,
                             LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
    VirtualFilePtr virtualFile = LookupVirtualFile(file);
    if (virtualFile == nullptr) {
        return api::ReadFileEx.Call()(file, buffer, bytesToRead, overlapped, completionRoutine);
    }
    if (completionRoutine == nullptr || overlapped == nullptr || !virtualFile->Overlapped ||
        (buffer == nullptr && bytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (RefuseDistrustedEntry(*virtualFile->Entry)) {
        return FALSE;
    }
    try {
        const ReadRange range = ClampRead(*virtualFile, OverlappedOffset(*overlapped), bytesToRead);
        FillFromEntry(*virtualFile, buffer, range);
        const DWORD errorCode = bytesToRead != 0 && range.Length == 0 ? ERROR_HANDLE_EOF : ERROR_SUCCESS;

        if (ReadFileExQueue == nullptr) {
            ReadFileExQueue = std::make_unique<std::deque<ReadFileExCompletion>>();
        }
        ReadFileExQueue->push_back({completionRoutine, overlapped, errorCode, range.Length});
        if (QueueUserAPC(DeliverReadFileExCompletions, GetCurrentThread(), 0) == 0) {
            const DWORD queueError = GetLastError();
            ReadFileExQueue->pop_back();
            SetLastError(queueError);
            return FALSE;
        }
        overlapped->Internal = errorCode;
        overlapped->InternalHigh = range.Length;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

VOID CALLBACK DeliverReadFileExCompletions(ULONG_PTR /*unused*/) {
    if (ReadFileExQueue == nullptr || ReadFileExQueue->empty()) {
        return;
    }
    // Taken off before the routine runs: a routine that reads again and waits
    // alertably gets its own completion next, not this one a second time.
    const ReadFileExCompletion completion = ReadFileExQueue->front();
    ReadFileExQueue->pop_front();
    completion.Routine(completion.ErrorCode, completion.ByteCount, completion.Overlapped);
}

size_t PendingReadFileExCompletions() noexcept {
    return ReadFileExQueue == nullptr ? 0 : ReadFileExQueue->size();
}

BOOL WINAPI HookedCancelIo(HANDLE file) {
    if (LookupVirtualFile(file) == nullptr) {
        return api::CancelIo.Call()(file);
    }
    return TRUE; // nothing is ever pending
}

BOOL WINAPI HookedCancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    if (LookupVirtualFile(file) == nullptr) {
        return api::CancelIoEx.Call()(file, overlapped);
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

namespace {

// Every virtual operation completed before its call returned: nothing waits.
BOOL VirtualOverlappedResult(LPOVERLAPPED overlapped, LPDWORD bytesTransferred) {
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bytesTransferred != nullptr) {
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (overlapped->Internal != 0) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL WINAPI HookedGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (LookupVirtualFile(file) != nullptr) {
        return VirtualOverlappedResult(overlapped, bytesTransferred);
    }
    // GetOverlappedResultEx is looked up when the hooks are installed; where
    // the system lacks it (or before), GetOverlappedResult does the same wait.
    if (api::GetOverlappedResultEx.Target != 0) {
        return api::GetOverlappedResultEx.Call()(file, overlapped, bytesTransferred, wait ? INFINITE : 0, FALSE);
    }
    return api::GetOverlappedResult.Call()(file, overlapped, bytesTransferred, wait);
}

BOOL WINAPI HookedGetOverlappedResultEx(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                        DWORD milliseconds, BOOL alertable) {
    if (LookupVirtualFile(file) != nullptr) {
        return VirtualOverlappedResult(overlapped, bytesTransferred);
    }
    // Only reachable unresolved through a direct call: the hook is attached
    // only where the system has the function.
    auto* real = api::GetOverlappedResultEx.Call();
    if (real == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return real(file, overlapped, bytesTransferred, milliseconds, alertable);
}

} // namespace zempa
