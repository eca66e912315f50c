#pragma once
// Where a file copied out of the packs may be written. The list of paths to
// extract is data; a path that would leave the game folder, or name what
// Windows treats specially (a drive, an alternate data stream, a device), is
// refused so that extraction can never create or overwrite anything else.

#include <optional>
#include <string>
#include <string_view>

namespace zempa {

// Whether one path element below the game folder names an ordinary file or
// folder: no colon or other character Windows forbids in names, no control
// character, no trailing dot or space, and no reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension, any case).
bool IsPlainNameElement(std::wstring_view element);

// The absolute, lexically normal form of `gamePath`, resolved against
// `gameFolder` (an absolute drive path) when relative, with the case of
// every element below the folder kept as given. None unless it lies
// strictly inside the folder and every element below it is plain; a path
// ending in a separator, a drive-relative path ("c:x") and server or device
// forms (\\server, \\?\, \\.\) are refused as well.
struct ExtractionPath {
    std::wstring FullPath;
    std::wstring Relative; // the part below the folder, backslashes, case kept
};
std::optional<ExtractionPath> ExtractionTarget(std::wstring_view gamePath, std::wstring_view gameFolder);

} // namespace zempa
