#pragma once
// The two halves of NormalizeGamePath, apart so that tests can hold the
// shortcut against the general rules. Not for other callers.

#include "vfs/path_normalize.h"

#include <string_view>

namespace zempa::detail {

// `current` is the folder relative names resolve against (see
// NormalizeGamePath); absolute names do not read it.

// The Windows path grammar applied in full; the reference for every input.
NormalizedPath NormalizeGamePathGeneral(std::wstring_view path, std::wstring_view current);

// The plain shapes games use ("data\bg.png", "c:\game\data\bg.png" with a
// plain BaseDir and current folder), answered without the general machinery.
// Returns false, leaving `result` alone, for anything else.
bool NormalizeGamePathFast(std::wstring_view path, std::wstring_view current, NormalizedPath& result);

} // namespace zempa::detail
