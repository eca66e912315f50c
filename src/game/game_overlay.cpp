#include "game/game_overlay.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/config.h"
#include "core/project_paths.h"
#include "core/text.h"
#include "game/game_binding.h"
#include "game/script_text.h"
#include "locale/environment.h"
#include "subwindow/render_backends.h"
#include "subwindow/windows_version.h"

namespace zempa {

std::unique_ptr<SubWindow> ActiveSubWindow;

namespace {

// The locale the overlay lays its text out in.
constexpr wchar_t OverlayLocaleName[] = L"ja-JP";

ULONG_PTR GdiplusToken = 0;

struct OverlaySettings {
    bool Enabled = true;
    bool AvoidEnvironment = true;
    int32_t Backend = 1;
};

OverlaySettings ReadOverlaySettings() {
    OverlaySettings settings;
    if (ConfigIni) {
        ReadConfigValue(config_keys::EnableSubWindow, settings.Enabled);
        ReadConfigValue(config_keys::AvoidUnsupportedEnvironment, settings.AvoidEnvironment);
        ReadConfigValue(config_keys::SubWindowBackend, settings.Backend);
    }
    return settings;
}

// Windows on Arm64 and Wine cannot show the overlay's drawing reliably.
bool EnvironmentAvoided() {
    const EnvironmentSeams& seams = CurrentEnvironmentSeams();
    return seams.IsArm64Windows() || seams.IsWine();
}

int32_t GdiCharSetOf(const std::wstring& localeName) {
    if (EqualsIgnoreCase(localeName, L"ja-JP") || EqualsIgnoreCase(localeName, L"JP")) return SHIFTJIS_CHARSET;
    if (EqualsIgnoreCase(localeName, L"zh-CN")) return GB2312_CHARSET;
    return DEFAULT_CHARSET;
}

} // namespace

// What a back end needs before its window thread can paint (the GDI
// character set, GDI+) is set up here, before the thread starts.

std::unique_ptr<SubWindow> MakeOverlayBackend(int32_t setting, HWND owner, bool windows8OrLater) {
    switch (std::clamp(setting, 1, 3)) {
    case 3: {
        auto gdi = std::make_unique<GDISubWindow>(owner, IniPath, OverlayLocaleName);
        gdi->FontCharSet = GdiCharSetOf(gdi->LocaleName);
        return gdi;
    }
    case 2:
        if (GdiplusToken == 0) {
            Gdiplus::GdiplusStartupInput input; // version 1, no callback, background thread and codecs on
            Gdiplus::GdiplusStartup(&GdiplusToken, &input, nullptr);
        }
        return std::make_unique<GDIPlusSubWindow>(owner, IniPath, OverlayLocaleName);
    default:
        if (windows8OrLater) return std::make_unique<D3DSubWindow>(owner, IniPath, OverlayLocaleName);
        return std::make_unique<D3DSubWindowLegacy>(owner, IniPath, OverlayLocaleName);
    }
}

void OpenGameOverlay(HWND owner) {
    if (ActiveSubWindow == nullptr) {
        const OverlaySettings settings = ReadOverlaySettings();
        if (!settings.Enabled) return;
        if (settings.AvoidEnvironment && EnvironmentAvoided()) return;
        std::unique_ptr<SubWindow> overlay =
            MakeOverlayBackend(settings.Backend, owner, IsWindowsVersionOrGreater(6, 2));
        overlay->OpenSubWindow();
        ActiveSubWindow = std::move(overlay);
    }
    if (TextHook == nullptr) {
        TextHook = MidHook::Create(reinterpret_cast<uintptr_t>(GameAddress(GameBinding::ScriptTextRoutine)),
                                   &OnScriptTextHook);
    }
}

int32_t ChosenGdiCharSet(const std::wstring& localeName) { return GdiCharSetOf(localeName); }

} // namespace zempa
