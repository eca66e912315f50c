#include "locale/command_line.h"

namespace zempa {

std::wstring QuotedCommandLine(std::wstring_view path) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : path) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes escape only when a quotation mark follows them.
        out.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += unit;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace zempa
