#pragma once
// The quiet patch update check: one detached thread per start asks the update
// manifest for the newest published patch version and offers the release
// page when it is newer than the installed one. Every failure ends the check
// without a trace.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace zempa {

struct UpdateCheckRequest {
    std::wstring CurrentVersion; // patch_version of the project description
    std::wstring ManifestUrl;    // update_manifest_url of the project description
};

// Starts the check on a detached thread that owns the request. False when no
// thread could start: then there is simply no check.
bool StartUpdateCheckThread(UpdateCheckRequest request) noexcept;

// The thread's body: the check, every exception dropped, then the request
// destroyed.
unsigned UpdateCheckThreadProc(std::unique_ptr<UpdateCheckRequest> request) noexcept;

void RunPatchUpdateCheck(const UpdateCheckRequest& request);

// The manifest's "messages" (array, object values, or a single value) joined
// with a blank line between neighbours; "无更新信息" when one is not a string.
std::wstring JoinUpdateMessages(const nlohmann::json& manifest);

// The offer box; Yes opens the release page when it is a web page fit for the
// browser's command line (IsOpenableWebUrl).
void ShowUpdateAvailableDialog(std::wstring_view currentVersion, std::wstring_view project,
                               std::wstring_view latestVersion, const std::wstring& releaseUrl,
                               std::wstring_view notes);

} // namespace zempa
