#pragma once
// The configuration file: one UTF-8 ini document loaded at start-up, and the
// one way to read a setting from it into a typed destination. Nothing is ever
// written back.

#include <SimpleIni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zempa {

// Wide document in Unicode mode (the file is UTF-8, a byte-order mark is
// accepted); section and key names compare with _wcsicmp, so in any letter
// case. SimpleIni's default options otherwise: no repeated keys, no
// multi-line values.
using ConfigDocument = CSimpleIniW;

// The document of the configuration file; null when it did not load.
extern std::unique_ptr<ConfigDocument> ConfigIni;

// The type code of a setting. The number is part of the conversion error
// text, so the numbering is fixed.
enum class IniValueType : int32_t {
    Bool = 0,
    Int32 = 1,
    UInt32 = 2,
    UInt64 = 3,
    Float = 4,
    WString = 5,
    Rgb = 6, // COLORREF order: red in the low byte, then green, then blue
    HotKeyCombo = 7,
};

// Virtual-key codes that must all be down for a hot key to fire.
using HotKeyList = std::vector<int32_t>;

// One destination; the alternative's index is its IniValueType. UInt32 and
// Rgb share a pointer type, so targets are made with MakeIniTarget.
using IniValueTarget =
    std::variant<bool*, int32_t*, uint32_t*, uint64_t*, float*, std::wstring*, uint32_t*, HotKeyList*>;

template <IniValueType T> struct IniDestination;
template <> struct IniDestination<IniValueType::Bool> { using Type = bool; };
template <> struct IniDestination<IniValueType::Int32> { using Type = int32_t; };
template <> struct IniDestination<IniValueType::UInt32> { using Type = uint32_t; };
template <> struct IniDestination<IniValueType::UInt64> { using Type = uint64_t; };
template <> struct IniDestination<IniValueType::Float> { using Type = float; };
template <> struct IniDestination<IniValueType::WString> { using Type = std::wstring; };
template <> struct IniDestination<IniValueType::Rgb> { using Type = uint32_t; };
template <> struct IniDestination<IniValueType::HotKeyCombo> { using Type = HotKeyList; };

template <IniValueType T>
IniValueTarget MakeIniTarget(typename IniDestination<T>::Type& destination) {
    return IniValueTarget(std::in_place_index<static_cast<std::size_t>(T)>, &destination);
}

inline IniValueType TypeOf(const IniValueTarget& target) { return static_cast<IniValueType>(target.index()); }

// A setting of the file: its place, its type and the text read when the key
// is absent. The strings are NUL-terminated literals.
template <IniValueType T>
struct ConfigKey {
    static constexpr IniValueType Type = T;
    const wchar_t* Section;
    const wchar_t* Key;
    const wchar_t* DefaultText;
};

// Settings read through ReadConfigValue. When no document loaded, the reader
// keeps its built-in value, which equals the default text except for
// IatHookEnabled (built in false: inline detours).
namespace config_keys {
// Locale emulation, read in this order.
inline constexpr ConfigKey<IniValueType::Bool> ChangeLocale{L"Game", L"ChangeLocale", L"False"};
inline constexpr ConfigKey<IniValueType::UInt32> AnsiCodePage{L"Game", L"AnsiCodePage", L"932"};
inline constexpr ConfigKey<IniValueType::UInt32> OemCodePage{L"Game", L"OemCodePage", L"932"};
inline constexpr ConfigKey<IniValueType::UInt32> LocaleId{L"Game", L"LocaleId", L"1041"};
inline constexpr ConfigKey<IniValueType::UInt32> FontCharSet{L"Game", L"FontCharSet", L"128"};
inline constexpr ConfigKey<IniValueType::UInt32> RegistryRedirectionMode{L"Game", L"RegistryRedirectionMode", L"2"};
inline constexpr ConfigKey<IniValueType::UInt32> HookUILanguageMode{L"Game", L"HookUILanguageMode", L"1"};
inline constexpr ConfigKey<IniValueType::WString> TimezoneId{L"Game", L"TimezoneId", L"Tokyo Standard Time"};
// Start-up, then post-start.
inline constexpr ConfigKey<IniValueType::Bool> AppManagedDpiScaling{L"Advanced", L"使用应用程序管理DPI缩放", L"False"};
inline constexpr ConfigKey<IniValueType::Bool> IatHookEnabled{L"Advanced", L"IatHookEnabled", L"True"};
inline constexpr ConfigKey<IniValueType::Int32> MemoryModuleBackend{L"Advanced", L"MemoryModuleBackend", L"1"};
inline constexpr ConfigKey<IniValueType::Bool> ForceUseInternalFont{L"Game", L"ForceUseInternalFont", L"True"};
inline constexpr ConfigKey<IniValueType::Bool> PatchUpdateCheck{L"Advanced", L"PatchUpdateCheck", L"True"};
// Read when the game creates its main window.
inline constexpr ConfigKey<IniValueType::Bool> EnableSubWindow{L"Settings", L"启用窗口", L"True"};
inline constexpr ConfigKey<IniValueType::Bool> AvoidUnsupportedEnvironment{L"Settings", L"环境回避", L"True"};
inline constexpr ConfigKey<IniValueType::Int32> SubWindowBackend{L"Advanced", L"SubWindowBackend", L"1"};
} // namespace config_keys

inline constexpr std::wstring_view ConfigLoadErrorText = L"读取 ini 配置文件失败，请检查文件完整性与合法性！";

// A new document loaded from a file opened with _wfopen_s "rb"; null when the
// file cannot be opened or SimpleIni reports an error. An empty file is an
// empty document.
std::unique_ptr<ConfigDocument> LoadConfigDocument(const std::wstring& path);

// Replaces ConfigIni with the document of the file at path (IniPath, relative
// to the game folder, by default); on failure leaves it null and shows the
// "DM-ERROR" box. Start-up goes on either way. The file is read with the C
// runtime, so it is always the real file, never a pack entry.
void LoadConfigIni(const std::wstring& path);
void LoadConfigIni();

// The text of section/key (the empty text for a key written with an empty
// value, the default text when the section or key is absent), converted into
// the target. Does nothing when there is no document.
void ReadConfigValue(const ConfigDocument& document, const wchar_t* section, const wchar_t* key,
                     const wchar_t* defaultText, const IniValueTarget& target);
void ReadConfigValue(const wchar_t* section, const wchar_t* key, const wchar_t* defaultText,
                     const IniValueTarget& target);

template <IniValueType T>
void ReadConfigValue(const ConfigKey<T>& key, typename IniDestination<T>::Type& destination) {
    ReadConfigValue(key.Section, key.Key, key.DefaultText, MakeIniTarget<T>(destination));
}

// Converts value text into the target; never raises. A failure is reported in
// a "T-ERROR" box and leaves the destination unchanged.
void ConvertIniValue(const wchar_t* text, const IniValueTarget& target);

// "Failed to convert ini value {} to type: {}".
std::wstring FormatIniConvertError(std::wstring_view text, int32_t typeCode);

// Up to three comma-separated decimal integers; what is not read keeps its value.
void ParseRgbText(const wchar_t* text, int32_t& red, int32_t& green, int32_t& blue);

struct HotKeyName {
    std::wstring_view Name; // lower case
    int32_t VirtualKey;
};

// Every name a hot-key combination may use: function keys, letters, digits,
// then the named keys.
extern const std::array<HotKeyName, 61> HotKeyNameTable;

// The virtual-key code of a lower-case name of HotKeyNameTable (whole-name match).
std::optional<int32_t> FindHotKey(std::wstring_view name);

} // namespace zempa
