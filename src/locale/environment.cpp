#include "locale/environment.h"

#include "core/module_helpers.h"
#include "core/text.h"
#include "hook/api_hook.h"

namespace zempa {

namespace {

bool RealIsAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

bool RealIsArm64Windows() {
    auto* isWow64Process2 = FindExport<BOOL WINAPI(HANDLE, USHORT*, USHORT*)>(L"kernel32.dll", "IsWow64Process2");
    if (isWow64Process2 == nullptr) return false;
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    return isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine) &&
           nativeMachine == IMAGE_FILE_MACHINE_ARM64;
}

bool RealIsWine() {
    return FindExport(L"ntdll.dll", "wine_get_version") != nullptr;
}

EnvironmentSeams& Seams() {
    static EnvironmentSeams seams = RealEnvironmentSeams();
    return seams;
}

} // namespace

bool CodePageRoundTrips(std::wstring_view text, uint32_t codePage) {
    if (text.empty()) return true;
    // Windows refuses the used-default request for these code pages, so no
    // text passes there; Wine accepts it, and must not judge otherwise.
    if (codePage == CP_UTF7 || codePage == CP_UTF8) return false;
    BOOL usedDefault = FALSE;
    const std::string narrow = WideToMultiByte(text, codePage, &usedDefault);
    if (usedDefault) return false;
    return MultiByteToWString(narrow, codePage) == text;
}

bool IsArm64Windows() { return Seams().IsArm64Windows(); }

bool IsAdministrator() { return Seams().IsAdministrator(); }

bool IsWine() { return Seams().IsWine(); }

const EnvironmentSeams& RealEnvironmentSeams() {
    static const EnvironmentSeams real{
        &RealIsWine, &RealIsAdministrator, &RealIsArm64Windows, &::GetShellWindow, &::ShellExecuteExW,
        &::CreateProcessW,
    };
    return real;
}

const EnvironmentSeams& CurrentEnvironmentSeams() { return Seams(); }

void SetEnvironmentSeams(const EnvironmentSeams& seams) { Seams() = seams; }

} // namespace zempa
