#pragma once
// The stand-in game's result file: one UTF-8 line per event, fields
// separated by tabs. The file is named by ZEMPA_HOSTGAME_RESULT (default:
// "hostgame-result.txt" beside the executable) and only appended to,
// line by line, so a relaunched process adds to it and an abrupt end keeps
// what was written before.

#include <string>
#include <string_view>
#include <vector>

namespace hostgame {

// Backslash, tab, CR, LF and other control bytes escaped (\\ \t \r \n \xNN).
std::string EscapeField(std::string_view bytes);
std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view utf8);

// Appends one line: the event name, then the fields (escaped here).
void Report(std::string_view event, const std::vector<std::string>& fields = {});

} // namespace hostgame
