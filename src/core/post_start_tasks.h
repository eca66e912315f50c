#pragma once
// The last tasks of start-up, once the file hooks are in place: the clean-up
// of the ASCII-path link when the game runs from it, and the update check.

#include <string>
#include <string_view>

namespace zempa {

// `linkSuffix` ends the link's name. The strings are taken over by the
// update check.
void RunPostStartTasks(std::wstring patchVersion, std::wstring manifestUrl, std::wstring_view linkSuffix);

// Whether `path` itself (not what it leads to) is a directory-style symbolic
// link (reparse tag IO_REPARSE_TAG_SYMLINK). A path that does not exist is
// not one; any other failure raises std::system_error ("symlink_status").
bool IsSymbolicLinkPath(const std::wstring& path);

} // namespace zempa
