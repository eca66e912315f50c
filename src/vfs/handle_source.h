#pragma once
// The source of every virtual handle. The file side hands out duplicates of
// one unnamed event that nothing ever signals: each is a real kernel handle,
// so the system never gives the same value to anything else while it is
// open, and a function that is not replaced sees an event and fails the way
// it fails for a wrong handle type.

#include <windows.h>

namespace zempa {

// Manual-reset, not signalled, unnamed; created at static initialisation and
// closed when the module's static objects are destroyed.
extern const HANDLE HandleSourceEvent;
// The current process's pseudo-handle, kept beside it.
extern const HANDLE CurrentProcessHandle;

// A new duplicate of HandleSourceEvent in this process (not inheritable,
// same access) through the real DuplicateHandle. Null when the system
// refuses one (handle quota); the last error then tells why.
HANDLE NewVirtualHandle() noexcept;

} // namespace zempa
