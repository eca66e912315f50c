#include "host_report.h"

#include <windows.h>

namespace hostgame {

namespace {

std::wstring ResultPath() {
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(L"ZEMPA_HOSTGAME_RESULT", buffer, 32768);
    if (length > 0 && length < 32768) return std::wstring(buffer, length);
    length = GetModuleFileNameW(nullptr, buffer, 32768);
    std::wstring path(buffer, length < 32768 ? length : 0);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"hostgame-result.txt";
}

} // namespace

std::string EscapeField(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += Hex[u >> 4];
                out += Hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

void Report(std::string_view event, const std::vector<std::string>& fields) {
    std::string line = EscapeField(event);
    for (const std::string& field : fields) {
        line += '\t';
        line += EscapeField(field);
    }
    line += '\n';
    static const std::wstring path = ResultPath();
    // Opened per line: other processes of the same run append to the same file.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace hostgame
