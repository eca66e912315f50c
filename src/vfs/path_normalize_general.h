#pragma once
// The two halves of NormalizeGamePath, apart so that tests can hold the
// shortcut against the general rules. Not for other callers.

#include "vfs/path_normalize.h"

#include <string_view>

namespace zempa::detail {

// The Windows path grammar applied in full; the reference for every input.
NormalizedPath NormalizeGamePathGeneral(std::wstring_view path);

// The plain shapes games use ("data\bg.png", "c:\game\data\bg.png" with
// plain BaseDir and CurrentDir), answered without the general machinery.
// Returns false, leaving `result` alone, for anything else.
bool NormalizeGamePathFast(std::wstring_view path, NormalizedPath& result);

} // namespace zempa::detail
