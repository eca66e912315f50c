#include "signvideo/vantorel.h"

#include <windows.h>

namespace zempa {

VantorelEntries LoadVantorel() {
    static const VantorelEntries entries = [] {
        VantorelEntries found;
        // Through the search path, which holds the plug-in folder.
        HMODULE module = LoadLibraryW(VantorelLibraryName);
        if (module == nullptr) return found;
        found.Initialize =
            reinterpret_cast<QOR::VTR::InitializeVantorelFn*>(GetProcAddress(module, InitializeVantorelExport));
        found.Create = reinterpret_cast<QOR::VTR::CreateVantorelFn*>(GetProcAddress(module, CreateVantorelExport));
        if (found.Initialize == nullptr || found.Create == nullptr) return VantorelEntries{};
        return found;
    }();
    return entries;
}

} // namespace zempa
