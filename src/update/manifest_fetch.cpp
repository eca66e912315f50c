#include "update/manifest_fetch.h"

#include "core/text.h"
#include "update/http_url.h"
#include "update/update_seams.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zempa {

namespace {

constexpr char UserAgent[] = "ZEMPA PatchUpdate/1.0";
constexpr long ConnectTimeoutMs = 5000;
constexpr long TotalTimeoutMs = 8000;

std::string WithHttpScheme(std::string_view proxy) {
    if (proxy.size() >= 3 && proxy.find("://") != std::string_view::npos) return std::string(proxy);
    return "http://" + std::string(proxy);
}

// "name=" at the start, the name letters only: a per-scheme entry rather than
// a proxy URL that happens to hold '='.
std::optional<std::string_view> SchemeOfEntry(std::string_view entry) {
    const size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
    for (char c : entry.substr(0, equals)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    }
    return entry.substr(0, equals);
}

std::optional<std::string> PerSchemeProxy(std::string_view list, std::string_view scheme) {
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = std::min(list.find_first_of("; \t", start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        start = end + 1;
        const auto name = SchemeOfEntry(entry);
        if (!name || !EqualsIgnoreCaseA(*name, scheme)) continue;
        const std::string_view value = entry.substr(name->size() + 1);
        if (value.empty()) return std::nullopt;
        return WithHttpScheme(value);
    }
    return std::nullopt;
}

struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

size_t AppendCapped(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    // A short count makes libcurl abort the transfer.
    if (bytes > ManifestBodyLimit - body->size()) return 0;
    body->append(data, bytes);
    return bytes;
}

// libcurl's one-time set-up, on the first thread that fetches: never under
// the loader lock nor on the game's thread.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

std::optional<std::string> ProxyForUrl(std::string_view systemProxyText, std::wstring_view url) {
    const std::string_view first = systemProxyText.substr(0, systemProxyText.find(';'));
    if (first.empty()) return std::nullopt;
    if (SchemeOfEntry(first)) {
        const bool https = url.size() >= 6 && EqualsIgnoreCase(url.substr(0, 6), L"https:");
        return PerSchemeProxy(systemProxyText, https ? "https" : "http");
    }
    return WithHttpScheme(first);
}

void FetchUpdateManifest(std::optional<std::string>& body, std::wstring_view url, bool useSystemProxy) {
    if (body || !CurlReady()) return;
    std::string proxy; // empty: direct, also past any proxy variables of the environment
    if (useSystemProxy) {
        if (const auto text = CurrentUpdateCheckSeams().QueryProxyText()) {
            proxy = ProxyForUrl(WideToMultiByte(*text, CP_UTF8), url).value_or(std::string());
        }
    }
    const std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) return;
    const std::string utf8Url = WideToMultiByte(url, CP_UTF8);
    std::string received;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, utf8Url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, TotalTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    // The system's bypass list is not used, and no environment list either.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ManifestBodyLimit));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendCapped);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    if (curl_easy_perform(handle) != CURLE_OK) return;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) body = std::move(received);
}

} // namespace zempa
