#pragma once
// The project description base\project_info.json: the installed patch
// version, the update manifest's URL and the two window titles.

#include <cstdint>
#include <string>

namespace zempa {

// A description is a few hundred bytes; one larger than this is not read.
inline constexpr uint64_t ProjectInfoSizeLimit = 1 << 20;

// Reads the description from the packs only (a loose file of that name is
// never used) into the two outputs and GameWindowTitle. Members are taken in
// the order patch_version, update_manifest_url, org_title_1, title_1; a
// missing one leaves its destination alone, and the first one that is not a
// string ends the reading with what was taken so far. Never raises; the
// buffer is wiped on every way out.
void ReadProjectInfo(std::wstring& patchVersion, std::wstring& manifestUrl);

} // namespace zempa
