#pragma once
// Reading, file position, size and the overlapped family on virtual handles.
// Every read is served synchronously from the pack entry: an overlapped read
// has completed before its call returns, and the overlapped protocol only
// reports it the way the system reports a finished operation. A handle that
// is not virtual goes to the real function unchanged.
//
// OVERLAPPED as used here for virtual handles: Internal holds a Windows error
// code (0 or ERROR_HANDLE_EOF), not a status code; InternalHigh the bytes
// read; hEvent is reset before and set after a ReadFile.

#include <windows.h>

#include <cstdint>

namespace zempa {

class VirtualFile;

BOOL WINAPI HookedReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                           LPOVERLAPPED overlapped);
DWORD WINAPI HookedSetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL WINAPI HookedSetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                                   DWORD moveMethod);
DWORD WINAPI HookedGetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL WINAPI HookedGetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
// The completion is queued as a user APC on the calling thread and runs at
// its next alertable wait.
BOOL WINAPI HookedReadFileEx(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPOVERLAPPED overlapped,
                             LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
BOOL WINAPI HookedCancelIo(HANDLE file);
BOOL WINAPI HookedCancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
BOOL WINAPI HookedGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL WINAPI HookedGetOverlappedResultEx(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                        DWORD milliseconds, BOOL alertable);

// For a reader that copies the bytes itself (the signature video's stream):
// the bytes [offset, offset + count) of a virtual file whose entry has a plain
// cache (HasPlainEntryCache), in place in that cache, so they are not copied
// twice. Checked as a read is (a distrusted pack, an overlapped handle), and
// the file position moves past them as after a read; an empty range or one
// not inside the entry gives ERROR_INVALID_PARAMETER. Null on failure, with
// the last error. The bytes stay valid while the file is open.
const uint8_t* LendVirtualFileBytes(VirtualFile& file, uint64_t offset, DWORD count);

// The user APC that HookedReadFileEx queues: delivers the calling thread's
// oldest pending completion.
VOID CALLBACK DeliverReadFileExCompletions(ULONG_PTR unused);

// Completions of the calling thread whose APC has not run yet.
size_t PendingReadFileExCompletions() noexcept;

} // namespace zempa
