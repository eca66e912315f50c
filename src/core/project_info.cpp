#include "core/project_info.h"

#include "core/project_paths.h"
#include "update/json_text.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

#include <botan/secmem.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <exception>
#include <string_view>

namespace zempa {

namespace {

constexpr std::wstring_view ProjectInfoPath = L"base\\project_info.json";

// Fills as much of `buffer` as the entry gives; what is not read stays zero
// and fails the parse.
void ReadEntryInto(HANDLE file, Botan::secure_vector<uint8_t>& buffer) {
    LARGE_INTEGER start{};
    if (!HookedSetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return;
    size_t filled = 0;
    while (filled < buffer.size()) {
        const DWORD wanted = static_cast<DWORD>(buffer.size() - filled);
        DWORD got = 0;
        if (!HookedReadFile(file, buffer.data() + filled, wanted, &got, nullptr)) return;
        filled += got;
        if (got < wanted) return;
    }
}

} // namespace

void ReadProjectInfo(std::wstring& patchVersion, std::wstring& manifestUrl) {
    try {
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        if (!GetVirtualFileAttributesEx(ProjectInfoPath.data(), ProjectInfoPath.size(), GetFileExInfoStandard,
                                        &attributes, true) ||
            (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return;
        }
        const uint64_t size = (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
        if (size > ProjectInfoSizeLimit) return;
        Botan::secure_vector<uint8_t> buffer(static_cast<size_t>(size));
        HANDLE file = OpenVirtualFile(ProjectInfoPath.data(), ProjectInfoPath.size(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, true);
        if (file != INVALID_HANDLE_VALUE) {
            ReadEntryInto(file, buffer);
            HookedCloseHandle(file);
        }
        const auto info = nlohmann::json::parse(buffer.begin(), buffer.end(), nullptr, true, false);
        if (!info.is_object()) return;
        TryGetJsonString(info, "patch_version", patchVersion);
        TryGetJsonString(info, "update_manifest_url", manifestUrl);
        TryGetJsonString(info, "org_title_1", GameWindowTitle.GameTitle);
        TryGetJsonString(info, "title_1", GameWindowTitle.DisplayTitle);
    } catch (const std::exception&) {
        // A broken description leaves what was taken before the fault; the
        // preset titles and no update check are the fall-back.
    }
}

} // namespace zempa
