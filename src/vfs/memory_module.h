#pragma once
// The default loader of DLLs held in the packs: maps a whole DLL file from
// memory like the system loader does (sections, relocations, imports, TLS
// callbacks, entry point) and registers it with the system's loader, so the
// system's GetModuleHandleW, GetProcAddress and GetModuleHandleExW know it
// while it is loaded. Every header field is checked before use.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zempa {

// Called with the image base just before a loaded module's entry point
// runs: mapped, relocated, bound, its TLS callbacks done.
using PreEntryCallback = void (*)(HMODULE base);

// Page protection of a section by its execute, read, write and not-cached
// characteristics.
DWORD SectionProtection(DWORD characteristics) noexcept;

// Loads the DLL file `image` (which the loader does not keep) and writes its
// base to `handle` just before its TLS callbacks and entry point run (a
// module that loads itself again from them gets the same handle); on
// failure `handle` is null again. `fullName` and `baseName` are the names
// the system's loader lists it under. The status is negative on failure
// (HRESULT_FROM_WIN32 of the last error, which is set as well): a damaged
// image, a relocation-stripped image whose preferred base is taken, an
// import that cannot be bound, an entry point that returns FALSE
// (ERROR_DLL_INIT_FAILED), or a record the system's lookups do not find.
// Everything built is released on failure.
LONG LoadMemoryModule(HMODULE* handle, std::span<const uint8_t> image, std::wstring_view baseName,
                      std::wstring_view fullName, PreEntryCallback preEntry) noexcept;

// Detaches (entry point, then TLS callbacks), takes the module off the
// system's lists, releases its imports and its memory. Negative
// (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) for a handle this loader does not
// hold.
LONG UnloadMemoryModule(HMODULE handle) noexcept;

} // namespace zempa
