#include "update/update_seams.h"

#include "core/environment_variable.h"
#include "core/text.h"

#include <shellapi.h>

#include <cstdio>
#include <mutex>

namespace zempa {

namespace {

std::optional<std::wstring> QueryProxyTextReal() {
    IeProxyConfigGuard guard;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&guard.Config) || guard.Config.lpszProxy == nullptr) {
        return std::nullopt;
    }
    return std::wstring(guard.Config.lpszProxy);
}

bool LogToCaptureFile(const std::wstring& url) {
    static const std::wstring path = EnvironmentValue(L"ZEMPA_OPEN_URL_LOG");
    if (path.empty()) return false;
    const std::string line = WideToMultiByte(url, CP_UTF8) + "\n";
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    return true;
}

void OpenUrlReal(const std::wstring& url) {
    if (LogToCaptureFile(url)) return;
    ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

UpdateCheckSeams& Seams() {
    static UpdateCheckSeams seams = RealUpdateCheckSeams();
    return seams;
}

} // namespace

IeProxyConfigGuard::~IeProxyConfigGuard() {
    if (Config.lpszAutoConfigUrl != nullptr) GlobalFree(Config.lpszAutoConfigUrl);
    if (Config.lpszProxy != nullptr) GlobalFree(Config.lpszProxy);
    if (Config.lpszProxyBypass != nullptr) GlobalFree(Config.lpszProxyBypass);
}

const UpdateCheckSeams& RealUpdateCheckSeams() {
    static const UpdateCheckSeams real{&QueryProxyTextReal, &OpenUrlReal};
    return real;
}

const UpdateCheckSeams& CurrentUpdateCheckSeams() { return Seams(); }

void SetUpdateCheckSeams(const UpdateCheckSeams& seams) { Seams() = seams; }

} // namespace zempa
