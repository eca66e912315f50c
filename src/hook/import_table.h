#pragma once
// Import directories of loaded modules, parsed once per module and kept by
// module name, so collecting the slots of one function is one lookup.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zempa {

struct ImportRecord {
    uintptr_t Slot = 0;              // address of the 32-bit import-address entry
    const char* DllName = nullptr;   // inside the loaded image
    size_t DllNameLength = 0;
};

// Imported function name -> its records in import-directory order.
using ImportMap = std::unordered_map<std::string, std::vector<ImportRecord>>;

struct ImportCacheEntry {
    std::wstring ModuleName;
    HMODULE ModuleBase = nullptr;
    ImportMap Imports;
};

// The process-wide cache: appended to, never shrunk, alive until the process
// ends (also during static destruction). Used from the installing thread only.
std::vector<ImportCacheEntry>& ImportCache();

// The imports by name of the image loaded at `base`. Descriptors without a
// name table and imports by ordinal are left out. Offsets are checked against
// the image size, so a damaged image yields fewer records, never a fault.
ImportMap ParseImportTable(HMODULE base);

// Slots of `functionName` (exact) in one module, only those imported from
// `importDll` (ASCII case folded) unless it is empty. With a module name the
// map comes from the cache (parsed again when the module's base changed);
// without one the image at `base` is parsed afresh.
std::vector<uintptr_t> FindIatSlots(const std::wstring& moduleName, HMODULE base, const std::string& importDll,
                                    const std::string& functionName);

} // namespace zempa
