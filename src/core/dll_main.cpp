// The DLL entry and its one export. DllMain runs under the loader lock and
// only places or drops hooks; the real start-up waits for the game's entry point.

#include "core/launcher_restore.h"
#include "core/message_box.h"
#include "core/module_registry.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        zempa::RestoreAfterLauncher();
        zempa::RunAttachCallbacks();
        break;
    case DLL_PROCESS_DETACH:
        zempa::RunDetachCallbacks(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}

// The ordinal-1 export that import-table injection binds to; nothing calls it.
extern "C" int ZEMPA_EXTERN_FUNC() {
    return zempa::ShowMessageBox(nullptr, L"ZEMPA_EXTERN_FUNC", zempa::CaptionDmInfo, MB_OK);
}
