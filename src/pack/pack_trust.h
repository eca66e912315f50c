#pragma once
// Packs whose signature check failed. Between the failure and the end of the
// process (a few seconds later, so the box can be read) nothing may be served
// from such a pack any more: every path that opens or reads an entry asks here
// first and fails with ERROR_FILE_CORRUPT.

#include <string>

#include "pack/pack_entry.h"

namespace zempa {

// Marks the pack (its full path, as in MountedPackList) as untrusted until
// ClearDistrustedPacks. Never throws: a mark that cannot be stored turns every
// pack untrusted instead.
void DistrustPack(const std::wstring& packPath) noexcept;

// Whether the entry comes from an untrusted pack. Lock-free and cheap while
// every pack is trusted.
bool IsEntryDistrusted(const PackEntry& entry) noexcept;

// For a refused open or read: true and ERROR_FILE_CORRUPT as the last error
// when the entry's pack is untrusted; false with the last error untouched.
bool RefuseDistrustedEntry(const PackEntry& entry) noexcept;

// Forgets every mark (unmounting).
void ClearDistrustedPacks() noexcept;

} // namespace zempa
