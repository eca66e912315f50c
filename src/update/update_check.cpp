#include "update/update_check.h"

#include "core/message_box.h"
#include "core/text.h"
#include "update/http_url.h"
#include "update/json_text.h"
#include "update/manifest_fetch.h"
#include "update/patch_version.h"
#include "update/update_seams.h"

#include <fmt/xchar.h>

#include <optional>
#include <thread>
#include <utility>

namespace zempa {

namespace {

constexpr UINT OfferBoxFlags = MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;

} // namespace

bool StartUpdateCheckThread(UpdateCheckRequest request) noexcept {
    try {
        auto owned = std::make_unique<UpdateCheckRequest>(std::move(request));
        std::thread(&UpdateCheckThreadProc, std::move(owned)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

unsigned UpdateCheckThreadProc(std::unique_ptr<UpdateCheckRequest> request) noexcept {
    try {
        RunPatchUpdateCheck(*request);
    } catch (...) {
        // The check is quiet by design: nothing to report, nothing to retry.
    }
    request.reset();
    return 0;
}

void RunPatchUpdateCheck(const UpdateCheckRequest& request) {
    const PatchVersion current = ParsePatchVersion(request.CurrentVersion);
    if (!current.Valid || !IsHttpUrl(request.ManifestUrl)) return;
    std::optional<std::string> body;
    FetchUpdateManifest(body, request.ManifestUrl, true);
    FetchUpdateManifest(body, request.ManifestUrl, false);
    if (!body) return;

    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(*body, nullptr, true, false);
    } catch (const std::exception&) {
        return;
    }
    std::wstring project;
    std::wstring latestVersion;
    std::wstring releaseUrl;
    if (!TryGetJsonString(manifest, "project", project) || !TryGetJsonString(manifest, "latest_version", latestVersion) ||
        !TryGetJsonString(manifest, "release_url", releaseUrl) || project.empty()) {
        return;
    }
    const PatchVersion latest = ParsePatchVersion(latestVersion);
    if (!latest.Valid || !IsLowerVersion(current, latest)) return;
    ShowUpdateAvailableDialog(request.CurrentVersion, project, latestVersion, releaseUrl,
                              JoinUpdateMessages(manifest));
}

std::wstring JoinUpdateMessages(const nlohmann::json& manifest) {
    const auto member = manifest.find("messages");
    if (member == manifest.end()) return {};
    try {
        std::wstring notes;
        bool first = true;
        for (const auto& message : *member) {
            if (!first) notes += L"\n\n";
            notes += MultiByteToWString(message.get_ref<const std::string&>(), CP_UTF8);
            first = false;
        }
        return notes;
    } catch (const std::exception&) {
        return L"无更新信息";
    }
}

void ShowUpdateAvailableDialog(std::wstring_view currentVersion, std::wstring_view project,
                               std::wstring_view latestVersion, const std::wstring& releaseUrl,
                               std::wstring_view notes) {
    const std::wstring text =
        fmt::format(L"检测到新的补丁版本。\n\n当前版本: {}\n最新版本: {}\n\n{}\n\n是否打开更新页面？", currentVersion,
                    latestVersion, notes);
    const std::wstring caption = fmt::format(L"{}\u3000|\u3000补丁更新", project);
    if (ShowMessageBox(nullptr, text, caption, OfferBoxFlags) != IDYES) return;
    if (IsOpenableWebUrl(releaseUrl)) CurrentUpdateCheckSeams().OpenUrl(releaseUrl);
}

} // namespace zempa
