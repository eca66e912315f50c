#pragma once
// Command lines of the processes the system starts. They hold the program's
// own path and nothing else: the game's arguments are never passed on.

#include <string>
#include <string_view>

namespace zempa {

// `path` enclosed in double quotation marks, escaped so that the C runtime's
// argument parsing gives back exactly `path` as the one argument. For every
// valid Windows path that is the path between two quotation marks.
std::wstring QuotedCommandLine(std::wstring_view path);

} // namespace zempa
