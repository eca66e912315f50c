#include "core/module_helpers.h"

#include "core/message_box.h"
#include "hook/api_hook.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <filesystem>

namespace zempa {

namespace {

// GetModuleFileNameW cannot report more than this.
constexpr size_t MaxModulePathBuffer = 32768;

std::wstring FileNamePart(const std::wstring& path) {
    return std::filesystem::path(path).filename().wstring();
}

} // namespace

std::wstring FormatAddressMessage(std::wstring_view format, uint32_t value) {
    return fmt::format(fmt::runtime(format), value);
}

std::wstring FormatAddressMessage(std::wstring_view format, const void* address) {
    return FormatAddressMessage(format, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}

HMODULE GetModuleByName(const wchar_t* name, bool fatal) {
    HMODULE module = GetModuleHandleW(name);
    if (module == nullptr && fatal) {
        FatalErrorBox(fmt::format(L"Failed to get the module handle of [{}]", name ? name : L"MainModule"),
                      CaptionTError);
    }
    return module;
}

FARPROC FindExport(const wchar_t* module, const char* name) {
    const HMODULE handle = GetModuleHandleW(module);
    return handle == nullptr ? nullptr : api::GetProcAddress.Call()(handle, name);
}

HMODULE GetModuleFromAddress(const void* address, bool fatal) {
    HMODULE module = nullptr;
    const BOOL found = GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(address), &module);
    if (!found) module = nullptr;
    if (module == nullptr && fatal) {
        FatalErrorBox(FormatAddressMessage(L"无法获取地址 0x{:X} 所处的模块句柄", address), CaptionTError);
    }
    return module;
}

std::wstring GetModuleFilePath(HMODULE module, bool fullPath, bool fatal) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (fatal) FatalErrorBox(FormatAddressMessage(L"获取模块 0x{:X} 的文件路径失败", module), CaptionTError);
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return fullPath ? buffer : FileNamePart(buffer);
        }
        // Truncated: grow until the largest path Windows can report.
        if (buffer.size() >= MaxModulePathBuffer) {
            if (fatal) FatalErrorBox(FormatAddressMessage(L"模块 0x{:X} 的文件路径过长", module), CaptionTError);
            return {};
        }
        buffer.resize(std::min(buffer.size() * 2, MaxModulePathBuffer));
    }
}

std::wstring MainModulePath(bool fullPath) {
    return GetModuleFilePath(GetModuleByName(nullptr, true), fullPath, true);
}

std::wstring GetModulePathOfAddress(const void* address, bool fullPath, bool fatal) {
    HMODULE module = GetModuleFromAddress(address, fatal);
    if (module == nullptr) return {};
    return GetModuleFilePath(module, fullPath, fatal);
}

} // namespace zempa
