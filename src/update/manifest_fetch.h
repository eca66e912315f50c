#pragma once
// The HTTP GET of the update manifest.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zempa {

// A manifest is a few hundred bytes; anything beyond this is not one.
inline constexpr size_t ManifestBodyLimit = 1 << 20;

// The proxy for a GET of `url` from the system proxy text (UTF-8), or none
// for a direct connection. Only the first ';'-separated entry counts: empty
// means direct, one with "://" is used as it stands, "host:port" gets
// "http://" in front. A per-scheme list ("http=host:port;https=host:port")
// gives the entry of the URL's scheme, and direct when it has none.
std::optional<std::string> ProxyForUrl(std::string_view systemProxyText, std::wstring_view url);

// Does nothing when `body` holds a value. Otherwise one GET of the http(s)
// `url` (redirects followed within http and https, certificates verified,
// 5 s to connect, 8 s in all), through the system proxy when
// `useSystemProxy`, else direct whatever the environment says. A 200 answer
// within ManifestBodyLimit becomes `body` (possibly empty); anything else
// leaves it empty.
void FetchUpdateManifest(std::optional<std::string>& body, std::wstring_view url, bool useSystemProxy);

} // namespace zempa
