#include "core/environment_variable.h"

#include <windows.h>

namespace zempa {

std::wstring EnvironmentValue(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        // The value did not fit: length is the size it needs, terminator included.
        value.assign(length, L'\0');
        length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length >= value.size()) return {};
    }
    value.resize(length);
    return value;
}

} // namespace zempa
