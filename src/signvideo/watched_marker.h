#pragma once
// The marker files of the signature video: 64-byte BLAKE2b-512 digests of a
// text, optionally bound to this machine's hardware identifiers.

#include <botan/secmem.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zempa {

// Build date; a watched marker verifies only in builds with the same tag.
inline constexpr std::wstring_view BuildDateTag = L"build2026121";
// Mixed into every marker digest; must not change between builds.
inline constexpr std::wstring_view MarkerKeyTag = L"zempa/sign-marker/v1";
static_assert(BuildDateTag.size() == 12 && MarkerKeyTag.size() == 20);

// Relative to the game folder.
std::wstring WatchedMarkerPath();
std::wstring HandoverMarkerPath();
std::wstring WatchedMarkerText();
// "_YYYY-MM-DD HH:MM" of `time` in UTC.
std::wstring MinuteStamp(std::chrono::system_clock::time_point time);

// No value when machine-bound and an identifier cannot be read.
std::optional<Botan::secure_vector<uint8_t>> ComputeWatchedDigest(std::wstring_view text, bool machineBound);
// True when the file holds exactly the digest of `text`.
bool VerifyWatchedMarker(const std::wstring& path, std::wstring_view text, bool machineBound);
// Writes the digest of `text`; a failed write shows a "T-ERROR" box and the
// caller goes on. Without a digest nothing is written.
void WriteWatchedMarker(const std::wstring& path, std::wstring_view text, bool machineBound);

} // namespace zempa
