#pragma once
// Lookups of loaded modules and their file paths. With `fatal` set a failure
// shows a "T-ERROR" box and ends the process with exit code 1; without it the
// failure value (null or an empty string) is returned.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zempa {

// GetModuleHandleW(name); a null name is the main module.
HMODULE GetModuleByName(const wchar_t* name, bool fatal);

// The export `name` of the loaded module `module` through the real
// GetProcAddress; null when the module is not loaded or has no such export.
FARPROC FindExport(const wchar_t* module, const char* name);
template <typename Fn>
Fn* FindExport(const wchar_t* module, const char* name) {
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(FindExport(module, name)));
}

// The module containing `address`, without raising its reference count.
HMODULE GetModuleFromAddress(const void* address, bool fatal);

// The module's file path (or only its file name when `fullPath` is false).
// Paths of any length up to 32767 characters.
std::wstring GetModuleFilePath(HMODULE module, bool fullPath, bool fatal);

// The game executable's path (or file name), fatal on failure.
std::wstring MainModulePath(bool fullPath);

// GetModuleFromAddress then GetModuleFilePath; empty when no module holds it.
std::wstring GetModulePathOfAddress(const void* address, bool fullPath, bool fatal);

// Fills the one "0x{:X}" placeholder of `format` with a 32-bit value.
std::wstring FormatAddressMessage(std::wstring_view format, uint32_t value);
std::wstring FormatAddressMessage(std::wstring_view format, const void* address);

} // namespace zempa
