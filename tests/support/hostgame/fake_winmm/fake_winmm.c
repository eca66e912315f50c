/* A stand-in for the library, for tests of the stand-in game alone: it only
   satisfies the game's import of winmm.dll by ordinal 1. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) int ZEMPA_EXTERN_FUNC(void) { return 0; }
