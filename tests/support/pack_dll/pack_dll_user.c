// Imports pack_dll.dll, and from its own entry point loads it again by name,
// resolves an export and frees it: both must work while the loader that
// maps this DLL is still busy with it.
#include <windows.h>

__declspec(dllimport) int PackValue(void);

static int EntryResult;

int UserValue(void) { return PackValue() + 1; }
int UserEntryResult(void) { return EntryResult; }

BOOL WINAPI PackDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE module = LoadLibraryW(L"pack_dll.dll");
        if (module != NULL) {
            typedef int(* AddOne)(int);
            AddOne addOne = (AddOne)GetProcAddress(module, "PackAddOne");
            EntryResult = addOne != NULL ? addOne(99) : -1;
            FreeLibrary(module);
        }
    }
    return TRUE;
}
