#include "game/font_override.h"

#include <cstring>
#include <type_traits>

#include "core/text.h"
#include "hook/api_hook.h"
#include "vfs/ansi_path.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedCreateFontIndirectA), decltype(&::CreateFontIndirectA)>);

std::optional<std::wstring> FontFaceOverride;
std::optional<uint8_t> FontCharSetOverride;
FontCreateFilter CreateFontFilter;
LoadedFontMap LoadedFonts;

void SetFontFaceOverride(std::optional<std::wstring> face) { FontFaceOverride = std::move(face); }

namespace {

constexpr size_t MaxFaceBytes = LF_FACESIZE - 1;

// Drops the last character, a surrogate pair as one.
std::wstring_view WithoutLastCharacter(std::wstring_view text) {
    size_t cut = text.size() - 1;
    if (cut > 0 && IS_LOW_SURROGATE(text[cut]) && IS_HIGH_SURROGATE(text[cut - 1])) --cut;
    return text.substr(0, cut);
}

} // namespace

std::string AnsiFaceName(std::wstring_view face) {
    // Every character takes at least one byte, so no more than the field's
    // bytes in units can fit; a pair split by that cut is dropped whole.
    if (face.size() > MaxFaceBytes) {
        face = face.substr(0, MaxFaceBytes);
        if (IS_HIGH_SURROGATE(face.back())) face.remove_suffix(1);
    }
    std::string ansi = WideToMultiByte(face, CP_ACP);
    // A cut byte count could split a double-byte character and leave its lead
    // byte alone before the terminator: cut whole characters instead.
    while (ansi.size() > MaxFaceBytes && !face.empty()) {
        face = WithoutLastCharacter(face);
        ansi = WideToMultiByte(face, CP_ACP);
    }
    return ansi;
}

HFONT WINAPI HookedCreateFontIndirectA(const LOGFONTA* request) {
    if (request == nullptr) return api::CreateFontIndirectA.Call()(request);
    return FailWindowsWayOnException(static_cast<HFONT>(nullptr), [&] {
        LOGFONTA font = *request;
        if (CreateFontFilter) {
            HFONT answer = nullptr;
            if (CreateFontFilter(font, answer)) return answer;
        }
        if (FontFaceOverride) {
            const std::string face = AnsiFaceName(*FontFaceOverride);
            std::memcpy(font.lfFaceName, face.c_str(), face.size() + 1);
        }
        if (FontCharSetOverride) font.lfCharSet = *FontCharSetOverride;
        return api::CreateFontIndirectA.Call()(&font);
    });
}

} // namespace zempa
