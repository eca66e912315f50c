#pragma once
// The three-part patch version of the project description and the update
// manifest.

#include <cstdint>
#include <string_view>

namespace zempa {

struct PatchVersion {
    uint64_t Major = 0;
    uint64_t Minor = 0;
    uint64_t Patch = 0;
    bool Valid = false;
};

// Major, then Minor, then Patch, each as an unsigned number. Only meaningful
// for valid versions.
bool IsLowerVersion(const PatchVersion& a, const PatchVersion& b);

// The first three '.'-separated parts, each read the way wcstoull reads a
// decimal number (leading white space skipped, trailing text ignored, so
// "3rc1" is 3); later parts are not looked at. Fewer than three parts, a part
// without leading digits, one too large, or one with a minus sign (which
// wcstoull would wrap to a huge number) gives an invalid version.
PatchVersion ParsePatchVersion(std::wstring_view text);

} // namespace zempa
