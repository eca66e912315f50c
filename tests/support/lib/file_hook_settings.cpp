#include "file_hook_settings.h"

#include "core/startup.h"

namespace zempa::test {

FileHookSettings::FileHookSettings() : previousModules_(FileHookModules), previousMode_(IatHookEnabled) {}

FileHookSettings::~FileHookSettings() {
    FileHookModules = previousModules_;
    IatHookEnabled = previousMode_;
}

void FileHookSettings::Set(std::vector<std::wstring> modules, bool importTable) {
    FileHookModules = std::move(modules);
    IatHookEnabled = importTable;
}

} // namespace zempa::test
