#pragma once
// Reading this process's environment variables.

#include <string>

namespace zempa {

// The value of the variable `name`; empty when it is unset or empty.
std::wstring EnvironmentValue(const wchar_t* name);

} // namespace zempa
