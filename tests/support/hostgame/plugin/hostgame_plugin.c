/* A library the stand-in game loads: its export answers 42 only after its
   entry point has run, so a loader that skips the entry point shows. */
#include <windows.h>

static int Answer;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) Answer = 42;
    return TRUE;
}

__declspec(dllexport) int HostPluginAnswer(void) { return Answer; }

/* Size of "plugin-probe.bin" in the current directory, opened through the
   library's own imports (not the game's): the negated error code when it
   does not open. */
__declspec(dllexport) int HostPluginProbeFileSize(void) {
    LARGE_INTEGER size;
    BOOL ok;
    HANDLE file = CreateFileW(L"plugin-probe.bin", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return -(int)GetLastError();
    ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return ok ? (int)size.QuadPart : -1;
}
