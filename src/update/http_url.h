#pragma once
// Which URLs the update check fetches and which it hands to the browser.

#include <string_view>

namespace zempa {

// Starts with "https://" or "http://", the scheme in any ASCII letter case.
bool IsHttpUrl(std::wstring_view text);

// An http(s) URL safe to pass to the shell: a non-empty host, and no white
// space, control character or double quote anywhere (the shell builds the
// browser's command line from it, where a quote or a space could add
// arguments).
bool IsOpenableWebUrl(std::wstring_view text);

} // namespace zempa
