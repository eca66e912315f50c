#include "core/post_start_tasks.h"

#include "core/config.h"
#include "core/message_box.h"
#include "core/pending_steps.h"
#include "core/text.h"
#include "hook/api_hook.h"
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

bool MeansNotFound(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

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
    // FindFirstFileW reports the directory entry itself, with its reparse tag,
    // without following the link. Past the file layer: this is the real disk.
    WIN32_FIND_DATAW data{};
    HANDLE find = api::FindFirstFileW.Call()(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (MeansNotFound(error)) return false;
        throw std::system_error(static_cast<int>(error), std::system_category(), "symlink_status");
    }
    api::FindClose.Call()(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

void RunPostStartTasks(std::wstring patchVersion, std::wstring manifestUrl, std::wstring_view linkSuffix) {
    PrepareSymlinkDeleter(linkSuffix);
    StartPatchUpdateCheck(std::move(patchVersion), std::move(manifestUrl));
}

} // namespace zempa
