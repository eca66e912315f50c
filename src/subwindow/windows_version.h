#pragma once

#include <cstdint>

namespace zempa {

// Whether Windows is at least major.minor. The version comes from
// RtlGetVersion (not subject to the compatibility shims of GetVersionEx),
// read once per process; without it VerifyVersionInfoW decides.
bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor);

} // namespace zempa
