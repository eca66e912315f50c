#pragma once
// Starting the game again under the locale-emulation loader library, with
// another ANSI and OEM code page, locale, font character set and time zone.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zempa {

// The [Game] settings handed to the loader, with their built-in values.
struct LocaleEmulationSettings {
    uint32_t AnsiCodePage = 932;
    uint32_t OemCodePage = 932;
    uint32_t LocaleId = 1041;
    uint32_t FontCharSet = 128;
    uint32_t RegistryRedirectionMode = 2;
    uint32_t HookUILanguageMode = 1;
    std::wstring TimezoneId = L"Tokyo Standard Time";
};

// What the loader receives, little-endian, 416 bytes.
struct LepParameterBlock {
    uint32_t Size;    // 416
    uint32_t Version; // 4
    uint32_t AnsiCodePage;
    uint32_t OemCodePage;
    uint32_t LocaleId;
    uint32_t FontCharSet;
    uint32_t RegistryRedirectionMode;
    uint32_t HookUILanguageMode;
    wchar_t TimezoneName[128]; // NUL-terminated, zero after the terminator
    uint8_t Reserved[128];     // zero
};
static_assert(sizeof(LepParameterBlock) == 416);

// The block for `settings`. A time-zone name longer than 127 characters is
// cut to 127 so that the terminator always fits.
LepParameterBlock BuildLepParameterBlock(const LocaleEmulationSettings& settings);

// "当前主模块路径 [<path>] 含有非法字符，请先将其移动至合法转区目标 ANSI(<code page>) 路径"
std::wstring FormatLepPathMessage(std::wstring_view path, uint32_t codePage);

// The loader's export: standard call, eleven 32-bit arguments; a negative
// result is a failure.
using LepCreateProcessFn = LONG(WINAPI*)(const LepParameterBlock* block, LPCWSTR applicationName,
                                         LPWSTR commandLine, LPCWSTR currentDirectory, DWORD creationFlags,
                                         LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation,
                                         LPVOID reserved1, LPVOID reserved2, LPVOID reserved3, LPVOID reserved4);

// Loads `loaderLibrary` (a file name found through the process's DLL search
// path, or a path) and starts the game EXE of the current directory through
// its LepCreateProcess, holding the "lep" wait mutex named after that EXE
// while the start succeeds. Failures are shown in "LEP-ERROR" boxes. True
// when the loader reported success.
bool StartProcessViaLep(const std::wstring& loaderLibrary, const LocaleEmulationSettings& settings);

// Warns when the game's path does not survive the target code page, then
// StartProcessViaLep. Ends the process: exit code 0 after a start, 1 after
// the final "LEP-ERROR" box.
[[noreturn]] void RelaunchWithLocaleEmulator(const std::wstring& loaderLibrary,
                                             const LocaleEmulationSettings& settings);

} // namespace zempa
