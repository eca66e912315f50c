#include "core/config.h"

#include "core/text.h"

#include "core/message_box.h"
#include "core/project_paths.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdio>
#include <cwchar>
#include <unordered_map>

namespace zempa {

std::unique_ptr<ConfigDocument> ConfigIni;

const std::array<HotKeyName, 61> HotKeyNameTable{{
    {L"f1", 0x70}, {L"f2", 0x71}, {L"f3", 0x72}, {L"f4", 0x73}, {L"f5", 0x74}, {L"f6", 0x75},
    {L"f7", 0x76}, {L"f8", 0x77}, {L"f9", 0x78}, {L"f10", 0x79}, {L"f11", 0x7A}, {L"f12", 0x7B},
    {L"a", 0x41}, {L"b", 0x42}, {L"c", 0x43}, {L"d", 0x44}, {L"e", 0x45}, {L"f", 0x46},
    {L"g", 0x47}, {L"h", 0x48}, {L"i", 0x49}, {L"j", 0x4A}, {L"k", 0x4B}, {L"l", 0x4C},
    {L"m", 0x4D}, {L"n", 0x4E}, {L"o", 0x4F}, {L"p", 0x50}, {L"q", 0x51}, {L"r", 0x52},
    {L"s", 0x53}, {L"t", 0x54}, {L"u", 0x55}, {L"v", 0x56}, {L"w", 0x57}, {L"x", 0x58},
    {L"y", 0x59}, {L"z", 0x5A},
    {L"0", 0x30}, {L"1", 0x31}, {L"2", 0x32}, {L"3", 0x33}, {L"4", 0x34},
    {L"5", 0x35}, {L"6", 0x36}, {L"7", 0x37}, {L"8", 0x38}, {L"9", 0x39},
    {L"ctrl", VK_CONTROL}, {L"shift", VK_SHIFT}, {L"alt", VK_MENU}, {L"space", VK_SPACE},
    {L"enter", VK_RETURN}, {L"esc", VK_ESCAPE}, {L"tab", VK_TAB}, {L"backspace", VK_BACK},
    {L"delete", VK_DELETE}, {L"left", VK_LEFT}, {L"right", VK_RIGHT}, {L"up", VK_UP},
    {L"down", VK_DOWN},
}};

std::optional<int32_t> FindHotKey(std::wstring_view name) {
    // Built on first use; conversions may run on any thread.
    static const std::unordered_map<std::wstring_view, int32_t> map = [] {
        std::unordered_map<std::wstring_view, int32_t> built;
        for (const HotKeyName& row : HotKeyNameTable) built.emplace(row.Name, row.VirtualKey);
        return built;
    }();
    auto found = map.find(name);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::unique_ptr<ConfigDocument> LoadConfigDocument(const std::wstring& path) {
    auto document = std::make_unique<ConfigDocument>(/*a_bIsUtf8=*/true);
    FILE* file = nullptr;
    if (_wfopen_s(&file, path.c_str(), L"rb") != 0 || file == nullptr) return nullptr;
    SI_Error result = document->LoadFile(file);
    std::fclose(file);
    if (result < 0) return nullptr;
    return document;
}

void LoadConfigIni(const std::wstring& path) {
    ConfigIni.reset();
    ConfigIni = LoadConfigDocument(path);
    if (!ConfigIni) ErrorBox(ConfigLoadErrorText, CaptionDmError);
}

void LoadConfigIni() { LoadConfigIni(IniPath); }

void ReadConfigValue(const ConfigDocument& document, const wchar_t* section, const wchar_t* key,
                     const wchar_t* defaultText, const IniValueTarget& target) {
    ConvertIniValue(document.GetValue(section, key, defaultText), target);
}

void ReadConfigValue(const wchar_t* section, const wchar_t* key, const wchar_t* defaultText,
                     const IniValueTarget& target) {
    if (!ConfigIni) return;
    ReadConfigValue(*ConfigIni, section, key, defaultText, target);
}

std::wstring FormatIniConvertError(std::wstring_view text, int32_t typeCode) {
    return fmt::format(L"Failed to convert ini value {} to type: {}", text, typeCode);
}

void ParseRgbText(const wchar_t* text, int32_t& red, int32_t& green, int32_t& blue) {
    int r = red, g = green, b = blue;
    std::swscanf(text, L"%d,%d,%d", &r, &g, &b);
    red = r;
    green = g;
    blue = b;
}

namespace {

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c | 0x20) : c; }

bool ParseBool(const wchar_t* text) {
    wchar_t first = LowerAscii(text[0]);
    return first == L'1' || first == L't' || first == L'y';
}

uint32_t ParseRgb(const wchar_t* text) {
    int32_t red = 0, green = 0, blue = 0;
    ParseRgbText(text, red, green, blue);
    return (static_cast<uint32_t>(red) & 0xFF) | (static_cast<uint32_t>(green) & 0xFF) << 8 |
           (static_cast<uint32_t>(blue) & 0xFF) << 16;
}

HotKeyList ParseHotKeyCombo(const wchar_t* text) {
    const std::wstring lowered = ToLowerAscii(text);
    HotKeyList keys;
    if (lowered.empty()) return keys;
    // Every '+' ends a token, so a leading, trailing or doubled '+' yields an
    // empty token, which is unknown like any other.
    std::wstring_view rest = lowered;
    while (true) {
        std::size_t plus = rest.find(L'+');
        std::wstring_view token = rest.substr(0, plus);
        if (std::optional<int32_t> code = FindHotKey(token))
            keys.push_back(*code);
        else
            ErrorBox(fmt::format(L"Invaild key: {}", token), CaptionTError);
        if (plus == std::wstring_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    return keys;
}

// Throws on a failed numeric conversion; writes the destination only after
// the value is complete.
void Convert(const wchar_t* text, const IniValueTarget& target) {
    switch (TypeOf(target)) {
    case IniValueType::Bool:
        *std::get<0>(target) = ParseBool(text);
        break;
    case IniValueType::Int32:
        *std::get<1>(target) = std::stoi(text);
        break;
    case IniValueType::UInt32:
        // Windows' unsigned long is 32 bits; "-1" wraps as wcstoul does.
        *std::get<2>(target) = std::stoul(text);
        break;
    case IniValueType::UInt64:
        *std::get<3>(target) = std::stoull(text);
        break;
    case IniValueType::Float:
        *std::get<4>(target) = std::stof(text);
        break;
    case IniValueType::WString:
        *std::get<5>(target) = text;
        break;
    case IniValueType::Rgb:
        *std::get<6>(target) = ParseRgb(text);
        break;
    case IniValueType::HotKeyCombo:
        *std::get<7>(target) = ParseHotKeyCombo(text);
        break;
    }
}

} // namespace

void ConvertIniValue(const wchar_t* text, const IniValueTarget& target) {
    if (text == nullptr) text = L"";
    try {
        Convert(text, target);
    } catch (...) {
        try {
            ErrorBox(FormatIniConvertError(text, static_cast<int32_t>(target.index())), CaptionTError);
        } catch (...) {
            // Out of memory for the message: the destination is untouched either way.
        }
    }
}

} // namespace zempa
