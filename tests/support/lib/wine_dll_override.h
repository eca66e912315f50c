#pragma once
// Wine takes WINEDLLOVERRIDES from the unix environment of the process that
// starts a program, whatever the environment block passed to CreateProcessW
// says, and so ignores an override set for one child only, and never passes
// one on to a grandchild. Its per-program overrides in the registry reach
// every process of that program name however it was started.

#include <string>

namespace zempa::test {

// Makes processes of the program `exeName` (file name only) load `dll` from
// their folder before Wine's own copy ("native,builtin"), while this object
// lives; with `keep` the setting stays afterwards (for names that only
// stand-in programs use, so parallel tests never see it vanish).
class WineNativeDllOverride {
public:
    WineNativeDllOverride(std::wstring exeName, std::wstring dll, bool keep);
    ~WineNativeDllOverride();
    WineNativeDllOverride(const WineNativeDllOverride&) = delete;
    WineNativeDllOverride& operator=(const WineNativeDllOverride&) = delete;

private:
    std::wstring key_;
    std::wstring dll_;
    bool keep_;
};

} // namespace zempa::test
