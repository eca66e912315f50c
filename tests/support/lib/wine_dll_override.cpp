#include "wine_dll_override.h"

#include <windows.h>

#include <stdexcept>

namespace zempa::test {

WineNativeDllOverride::WineNativeDllOverride(std::wstring exeName, std::wstring dll, bool keep)
    : key_(L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides"), dll_(std::move(dll)), keep_(keep) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the Wine override key");
    }
    static constexpr wchar_t order[] = L"native,builtin";
    const LSTATUS status = RegSetValueExW(key, dll_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                          sizeof(order));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set the Wine override");
}

WineNativeDllOverride::~WineNativeDllOverride() {
    if (keep_) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, dll_.c_str());
        RegCloseKey(key);
    }
}

} // namespace zempa::test
