#include "subwindow/windows_version.h"

#include <windows.h>

#include "core/module_helpers.h"

namespace zempa {

namespace {

struct KeptVersion {
    bool Known = false;
    DWORD Major = 0, Minor = 0, Build = 0;
};

KeptVersion ReadVersion() {
    KeptVersion kept;
    using RtlGetVersionFn = LONG NTAPI(OSVERSIONINFOW*);
    auto* rtlGetVersion = FindExport<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (rtlGetVersion == nullptr) return kept;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) < 0) return kept;
    kept = {true, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    return kept;
}

} // namespace

bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor) {
    static const KeptVersion kept = ReadVersion();
    if (kept.Known) return major < kept.Major || (major == kept.Major && kept.Minor >= minor);
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    ULONGLONG conditions = 0;
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER, conditions) != FALSE;
}

} // namespace zempa
