#pragma once
// Which modules the file hooks patch and in which mode, set by a fixture for
// its tests and put back when the fixture ends, so no test leaks its choice
// into the next one.

#include <string>
#include <vector>

namespace zempa::test {

class FileHookSettings {
public:
    FileHookSettings();
    ~FileHookSettings();
    FileHookSettings(const FileHookSettings&) = delete;
    FileHookSettings& operator=(const FileHookSettings&) = delete;

    // The test executable (and optionally the C runtime) as the game's modules.
    void Set(std::vector<std::wstring> modules, bool importTable);

private:
    std::vector<std::wstring> previousModules_;
    bool previousMode_;
};

} // namespace zempa::test
