// Notes each notification it sees in the process's environment, where the
// test reads them after the image is gone: T/t TLS attach/detach, A/D entry
// point attach/detach. Its entry point fails on purpose when the variable
// ZEMPA_PACK_DLL_FAIL is set.
#include <windows.h>

int PackData = 42;
int* PackDataPointer = &PackData;

static void Note(wchar_t event) {
    wchar_t events[256];
    DWORD length = GetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", events, 250);
    if (length >= 250) length = 0;
    events[length] = event;
    events[length + 1] = L'\0';
    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", events);
}

int PackValue(void) { return *PackDataPointer; }
int PackAddOne(int value) { return value + 1; }


static void NTAPI PackTlsCallback(PVOID module, DWORD reason, PVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) Note(L'T');
    if (reason == DLL_PROCESS_DETACH) Note(L't');
}

ULONG _tls_index = 0;
static PIMAGE_TLS_CALLBACK TlsCallbacks[] = {PackTlsCallback, 0};
static char TlsTemplate[4];
const IMAGE_TLS_DIRECTORY32 _tls_used = {
    (DWORD)(ULONG_PTR)TlsTemplate, (DWORD)(ULONG_PTR)(TlsTemplate + sizeof(TlsTemplate)),
    (DWORD)(ULONG_PTR)&_tls_index, (DWORD)(ULONG_PTR)TlsCallbacks, 0, 0};

BOOL WINAPI PackDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        if (GetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", NULL, 0) != 0) return FALSE;
        Note(L'A');
    }
    if (reason == DLL_PROCESS_DETACH) Note(L'D');
    return TRUE;
}
