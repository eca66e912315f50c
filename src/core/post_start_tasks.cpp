#include "core/post_start_tasks.h"

#include "core/config.h"
#include "core/message_box.h"
#include "core/text.h"
#include "locale/ascii_path_link.h"
#include "update/update_check.h"

#include <fmt/xchar.h>

#include <windows.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zempa {

namespace {

// Arranges the link's removal at exit when the game runs from the link.
void PrepareSymlinkDeleter(std::wstring_view linkSuffix) {
    try {
        const std::wstring current = std::filesystem::current_path().wstring();
        if (!current.ends_with(linkSuffix) || !IsSymbolicLinkPath(current)) return;
        static bool registered = false;
        if (registered) return;
        registered = true;
        InitSymlinkDeleter(current);
        std::atexit(&RunSymlinkDeleter);
    } catch (const std::exception& error) {
        ErrorBox(fmt::format(L"SymlinkDeleter 初始化失败: {}", MultiByteToWString(error.what(), CP_ACP)),
                 CaptionTError);
    }
}

void StartPatchUpdateCheck(std::wstring patchVersion, std::wstring manifestUrl) {
    bool enabled = true;
    ReadConfigValue(config_keys::PatchUpdateCheck, enabled);
    if (!enabled || patchVersion.empty() || manifestUrl.empty()) return;
    StartUpdateCheckThread(UpdateCheckRequest{std::move(patchVersion), std::move(manifestUrl)});
}

} // namespace

bool IsSymbolicLinkPath(const std::wstring& path) {
    LinkState state;
    if (const DWORD error = CurrentAsciiLinkSeams().QueryLink(path, state); error != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(error), std::system_category(), "symlink_status");
    }
    return state.Type == LinkState::Kind::SymbolicLink;
}

void RunPostStartTasks(std::wstring patchVersion, std::wstring manifestUrl, std::wstring_view linkSuffix) {
    PrepareSymlinkDeleter(linkSuffix);
    StartPatchUpdateCheck(std::move(patchVersion), std::move(manifestUrl));
}

} // namespace zempa
