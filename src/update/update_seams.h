#pragma once
// The platform calls of the update check that tests replace: the current
// user's proxy setting (Wine keeps it where a test cannot set it per test) and
// opening the release page in the browser.

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

namespace zempa {

// Owns what WinHttpGetIEProxyConfigForCurrentUser allocates.
class IeProxyConfigGuard {
public:
    IeProxyConfigGuard() = default;
    ~IeProxyConfigGuard();
    IeProxyConfigGuard(const IeProxyConfigGuard&) = delete;
    IeProxyConfigGuard& operator=(const IeProxyConfigGuard&) = delete;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG Config{};
};

struct UpdateCheckSeams {
    // The current user's proxy text; none when the query fails or no proxy is set.
    std::optional<std::wstring> (*QueryProxyText)();
    // Opens a URL already checked to be a web page.
    void (*OpenUrl)(const std::wstring& url);
};

// The real platform. In a child process under test, OpenUrl appends the URL
// as one UTF-8 line to the file that ZEMPA_OPEN_URL_LOG names instead.
const UpdateCheckSeams& RealUpdateCheckSeams();
const UpdateCheckSeams& CurrentUpdateCheckSeams();
// Before the update thread starts.
void SetUpdateCheckSeams(const UpdateCheckSeams& seams);

} // namespace zempa
