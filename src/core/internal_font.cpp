#include "core/internal_font.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <botan/secmem.h>
#include <fmt/xchar.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/logging.h"
#include "core/message_box.h"
#include "core/project_paths.h"
#include "core/startup.h"
#include "game/font_override.h"
#include "hook/api_hook.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/path_normalize.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

namespace {

// Per window: a window that stopped pumping must not hold start-up up.
constexpr UINT FontChangeTimeoutMs = 500;
// Each successful removal drops one load of the file; a function that kept
// reporting success would otherwise hold start-up forever.
constexpr int MaxFontRemovals = 1024;

struct CoTaskMemDeleter {
    void operator()(wchar_t* memory) const noexcept { CoTaskMemFree(memory); }
};

std::wstring FileNamePart(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// `fileName` in the known folder below `subfolders`; empty when the folder
// is unknown.
std::wstring KnownFolderFile(REFKNOWNFOLDERID folderId, std::initializer_list<const wchar_t*> subfolders,
                             const std::wstring& fileName) {
    wchar_t* folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folderId, 0, nullptr, &folder);
    // Freed whether or not the query succeeded, as the shell asks.
    const std::unique_ptr<wchar_t, CoTaskMemDeleter> owner(folder);
    if (FAILED(result) || folder == nullptr) return {};
    std::wstring path = folder;
    for (const wchar_t* subfolder : subfolders) path.append(L"\\").append(subfolder);
    return path.append(L"\\").append(fileName);
}

// A copy installed in Windows shadows the private font under the same
// family name and may differ from it: the user is told, and the copy is
// taken out of the system font table for this session (the file stays).
void RemoveInstalledCopy(const std::wstring& candidate) {
    if (candidate.empty() || api::GetFileAttributesW.Call()(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    ErrorBox(fmt::format(L"检测到自定义字体 {} 已被安装至系统，可能导致游戏无法正常显示文字，建议先行卸载", candidate),
             CaptionFcError);
    for (int removed = 0; removed < MaxFontRemovals && RemoveFontResourceW(candidate.c_str()); ++removed) {
    }
    // A plain broadcast waits for every top-level window of the session,
    // forever for one whose thread stopped pumping.
    SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, FontChangeTimeoutMs, nullptr);
}

// The whole file through the file layer: a pack entry first, then the disk.
// Empty unless every byte was read: a font over a partly zero buffer is
// accepted by some systems and then realised without glyphs.
Botan::secure_vector<uint8_t> ReadFontImage(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetVirtualFileAttributesEx(path.c_str(), path.size(), GetFileExInfoStandard, &attributes, false)) return {};
    // AddFontMemResourceEx takes a 32-bit size; a larger file is no font.
    const DWORD size = attributes.nFileSizeLow;
    if (attributes.nFileSizeHigh != 0 || size == 0 || size > INT32_MAX) return {};

    Botan::secure_vector<uint8_t> image(size);
    const HANDLE file = OpenVirtualFile(path.c_str(), path.size(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, false);
    if (file == INVALID_HANDLE_VALUE) return {};
    HookedSetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
    DWORD filled = 0;
    while (filled < size) {
        const DWORD wanted = size - filled;
        DWORD got = 0;
        if (!HookedReadFile(file, image.data() + filled, wanted, &got, nullptr)) break;
        filled += got;
        if (got < wanted) break;
    }
    HookedCloseHandle(file);
    if (filled != size) return {};
    return image;
}

void ReportLoadFailure(const std::wstring& key) {
    ErrorBox(L"自定义字体 " + key + L" 加载失败，可能导致游戏无法正常显示文字", CaptionFcError);
}

void LoadFontFile(const std::wstring& key) {
    RemoveInstalledCopy(KnownFolderFile(FOLDERID_Fonts, {}, FileNamePart(key)));
    RemoveInstalledCopy(KnownFolderFile(FOLDERID_LocalAppData, {L"Microsoft", L"Windows", L"Fonts"}, FileNamePart(key)));

    HANDLE font = nullptr;
    if (Botan::secure_vector<uint8_t> image = ReadFontImage(key); !image.empty()) {
        DWORD fontCount = 0;
        // Private to the process: other programs neither see nor enumerate it.
        font = AddFontMemResourceEx(image.data(), static_cast<DWORD>(image.size()), nullptr, &fontCount);
    }
    if (font == nullptr) {
        ReportLoadFailure(key);
        return;
    }
    LoadedFonts.emplace(key, font);
}

} // namespace

void LoadInternalFont() {
    if (InternalFontPath.empty()) return;
    std::wstring key;
    try {
        key = NormalizeGamePath(InternalFontPath).FullPath();
        if (LoadedFonts.contains(key)) return;
        LoadFontFile(key);
    } catch (const std::exception& error) {
        // Start-up goes on without the font, as for a file that is no font.
        if (GlobalLogger) GlobalLogger->error("internal font: {}", error.what());
        ReportLoadFailure(key);
    }
}

void InstallFontHook() {
    SetFontFaceOverride(ProjectCode);
    try {
        InstallApiHook(api::CreateFontIndirectA, IatHookEnabled ? HookMode::ImportTable : HookMode::Inline,
                       reinterpret_cast<const void*>(&HookedCreateFontIndirectA), GameHookModules, "gdi32.dll");
    } catch (const std::exception& error) {
        if (GlobalLogger) GlobalLogger->warn("font hook not installed: {}", error.what());
    }
}

void UnloadPrivateFonts() {
    for (auto it = LoadedFonts.begin(); it != LoadedFonts.end();) {
        if (RemoveFontMemResourceEx(it->second)) {
            it = LoadedFonts.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace zempa
