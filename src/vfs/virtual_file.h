#pragma once
// Open-file state behind every virtual handle, the table that maps handle
// values to it, and the opening of a game path that may name a pack entry.
//
// Ownership: the table holds one reference to each VirtualFile and every call
// that works on a handle holds another for its duration (LookupVirtualFile
// returns a shared pointer). Closing a handle only drops the table's
// reference, so a thread still reading through the handle keeps the object
// alive until its call returns; the last reference destroys it.

#include <windows.h>

#include <botan/secmem.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/raw_file.h"
#include "pack/entry_decoder.h"
#include "pack/pack_entry.h"
#include "pack/word_lock.h"

namespace zempa {

class VirtualFile {
public:
    // Raises the entry's openCount; the key bytes are computed (hashed-names
    // packs) or copied by the caller.
    VirtualFile(std::wstring key, PackEntry* entry, bool overlapped) noexcept;
    // DestroyVirtualFile.
    ~VirtualFile();
    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;

    // What the handle lends to a read of its entry.
    EntryReadContext ReadContext() noexcept { return {Entry, FileKeyBytes, &PackFileStream, &WaitWord}; }

    std::wstring Key; // lower-case path relative to BaseDir
    // File position. Concurrent position-based calls on one handle are the
    // caller's to serialise; atomic only so that such misuse cannot tear it.
    std::atomic<uint64_t> Position{0};
    PackEntry* Entry;
    // Per-file key bytes of hashed-names packs; empty for plain names.
    Botan::secure_vector<uint8_t> FileKeyBytes;
    // Opened by the first decode on this handle.
    std::unique_ptr<RawFileInputStream> PackFileStream;
    WordLockWord WaitWord{0}; // serialises range decodes on PackFileStream
    bool Overlapped;          // opened with FILE_FLAG_OVERLAPPED
};

using VirtualFilePtr = std::shared_ptr<VirtualFile>;

// Guards the table: shared for lookups, exclusive around one insert or
// erase. The library loader may hold its module-table lock while taking
// this one, never the reverse.
extern SRWLOCK VirtualFileTableLock;

// The VirtualFile behind a handle, or null when the handle is not virtual.
// The reference keeps it alive after a concurrent close.
VirtualFilePtr LookupVirtualFile(HANDLE handle) noexcept;

// Makes a new virtual handle for `file` and registers it. Null when no
// handle could be made (last error of the duplication); `file` is then
// dropped. A stale record under the same value (a virtual handle closed past
// the hooks whose value the system gave out again) is replaced. Throws
// std::bad_alloc when the table cannot grow (the new handle is closed).
HANDLE RegisterVirtualFile(VirtualFilePtr file);

// Takes the handle's record out of the table; null when it was not there.
// Dropping the result destroys the VirtualFile unless a call still uses it.
VirtualFilePtr UnregisterVirtualFile(HANDLE handle) noexcept;

// Empties the table (file layer shutdown); no handle is closed. Each
// VirtualFile goes once no call uses it any more.
void ClearVirtualFileTable() noexcept;

// Number of registered virtual handles.
size_t VirtualFileCount() noexcept;

// Opens a game path: a virtual handle when it names a pack entry; otherwise
// INVALID_HANDLE_VALUE (last error untouched) under `virtualOnly`, else the
// real CreateFileW of the normalised full path with the caller's other
// arguments. `length` in characters; the path need not be terminated and
// may be null with length 0. For a pack entry every argument but
// FILE_FLAG_OVERLAPPED is ignored: it opens read-only, nothing is created
// or truncated, and the last error is left as it was.
HANDLE OpenVirtualFile(const wchar_t* path, size_t length, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile, bool virtualOnly);

// A second VirtualFile on the same entry, at position 0 and never
// overlapped; its own pack stream and wait word, a copy of the key bytes.
// For DuplicateHandle.
VirtualFilePtr CloneVirtualFile(const VirtualFile& source);

} // namespace zempa
