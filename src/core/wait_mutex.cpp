#include "core/wait_mutex.h"

#include "hook/api_hook.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace zempa {

uint64_t HashWaitMutexPath(std::wstring_view path) {
    constexpr uint64_t OffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t Prime = 0x100000001B3ull;
    uint64_t hash = OffsetBasis;
    for (wchar_t unit : path) {
        auto value = static_cast<uint16_t>(unit);
        if (value >= 0x41 && value <= 0x5A) value |= 0x20;
        hash ^= value;
        hash *= Prime;
    }
    return hash;
}

std::wstring FormatWaitMutexName(std::wstring_view tag, std::wstring_view path) {
    return fmt::format(L"Local\\ZEMPA.Wait.{}.0x{:016X}", tag, HashWaitMutexPath(path));
}

HANDLE CreateWaitMutex(std::wstring_view tag, std::wstring_view path) {
    const std::wstring name = FormatWaitMutexName(tag, path);
    return api::CreateMutexW.Call()(nullptr, TRUE, name.c_str());
}

} // namespace zempa
