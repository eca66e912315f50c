#include "locale/relaunch_mark.h"

#include "core/environment_variable.h"

#include <windows.h>

namespace zempa {

namespace {

constexpr wchar_t MarkVariable[] = L"ZEMPA_LEP_RELAUNCHED";
constexpr wchar_t RelaunchedValue[] = L"1";
constexpr wchar_t WarnedValue[] = L"warned";

} // namespace

LocaleRelaunchMark CurrentLocaleRelaunchMark() {
    const std::wstring value = EnvironmentValue(MarkVariable);
    if (value.empty()) return LocaleRelaunchMark::None;
    // Any other value still comes from a copy of the game: it counts as a relaunch.
    return value == WarnedValue ? LocaleRelaunchMark::Warned : LocaleRelaunchMark::Relaunched;
}

void SetLocaleRelaunchMark(LocaleRelaunchMark mark) {
    switch (mark) {
    case LocaleRelaunchMark::None: SetEnvironmentVariableW(MarkVariable, nullptr); break;
    case LocaleRelaunchMark::Relaunched: SetEnvironmentVariableW(MarkVariable, RelaunchedValue); break;
    case LocaleRelaunchMark::Warned: SetEnvironmentVariableW(MarkVariable, WarnedValue); break;
    }
}

} // namespace zempa
