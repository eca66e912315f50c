#include "vfs/pack_module_image.h"

#include <windows.h>

#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

std::optional<Botan::secure_vector<uint8_t>> ReadPackModuleImage(std::wstring_view fullPath) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetVirtualFileAttributesEx(fullPath.data(), fullPath.size(), GetFileExInfoStandard, &attributes, true)) {
        return std::nullopt;
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const uint64_t size = (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
    if (size == 0 || size > MaxPackModuleFileSize) return std::nullopt;

    const HANDLE file = OpenVirtualFile(fullPath.data(), fullPath.size(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, true);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    Botan::secure_vector<uint8_t> image(static_cast<size_t>(size));
    bool complete = false;
    LARGE_INTEGER start{};
    if (HookedSetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        size_t done = 0;
        for (;;) {
            if (done == image.size()) {
                complete = true;
                break;
            }
            const DWORD wanted = static_cast<DWORD>(image.size() - done);
            DWORD read = 0;
            if (!HookedReadFile(file, image.data() + done, wanted, &read, nullptr) || read == 0) break;
            done += read;
            if (read < wanted && done != image.size()) break;
        }
    }
    const DWORD lastError = GetLastError();
    HookedCloseHandle(file);
    SetLastError(lastError);
    if (!complete) return std::nullopt;
    return image;
}

} // namespace zempa
