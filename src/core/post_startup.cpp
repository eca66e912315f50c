#include "core/post_startup.h"

#include "core/post_start_tasks.h"
#include "core/project_info.h"
#include "core/project_paths.h"
#include "core/startup.h"
#include "pack/extract_to_disk.h"
#include "vfs/file_hooks.h"

#include <windows.h>

#include <string>
#include <utility>

namespace zempa {

void RunPostStartup() {
    std::wstring patchVersion;
    std::wstring manifestUrl;
    ReadProjectInfo(patchVersion, manifestUrl);
    const std::wstring licence[] = {ProjectFolder + L"\\License\\LICENSE.TXT"};
    ExtractPackFilesToDisk(licence);
    // Every optional group off; library loading follows the packs.
    InstallFileHooks(FileHookOptions{});
    RunPostStartTasks(std::move(patchVersion), std::move(manifestUrl), AsciiLinkSuffix);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

} // namespace zempa
