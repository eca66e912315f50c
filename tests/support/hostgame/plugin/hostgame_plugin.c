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
