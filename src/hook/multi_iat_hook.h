#pragma once
// Import-table hook: rewrites the import-address slots through which one
// module calls a function, instead of patching the function's code.

#include "hook/hook_base.h"
#include "hook/import_table.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zempa {

class MultiIatHook : public HookBase {
public:
    // `importDll` empty = slots imported from any DLL. `moduleName` empty = the image at
    // `moduleBase` when that is a readable image, else every module of the process.
    MultiIatHook(std::string importDll, std::string functionName, std::wstring moduleName, HMODULE moduleBase,
                 uint64_t replacement);
    // When hooked: Unhook.
    ~MultiIatHook() override;

    // Writes the replacement into every slot found; the value a slot held before the
    // first patch is kept. True when at least one slot was written. A slot whose
    // protection cannot be changed is left alone.
    bool Hook() override;
    // Writes the kept values back into the slots still found; true whenever it was hooked.
    bool Unhook() override;
    HookKind Type() const override { return HookKind::ImportTable; }

    std::vector<uintptr_t> CollectIatSlots();

    HMODULE ModuleBase() const { return moduleBase_; }
    const std::map<uintptr_t, uint64_t>& SavedValues() const { return savedValues_; }

private:
    std::string importDll_;
    std::string functionName_;
    std::wstring moduleName_;
    HMODULE moduleBase_;
    uint64_t replacement_;
    std::map<uintptr_t, uint64_t> savedValues_;
};

// The same list as an `ApiHook`'s owner: every element is a MultiIatHook.
using IatHookList = std::vector<std::unique_ptr<HookBase>>;

// One hook per module name, in list order; those that patched a slot are appended to `list`.
void InstallIatHooks(IatHookList& list, const std::vector<std::wstring>& modules, const std::string& importDll,
                     const std::string& functionName, uint64_t replacement);

} // namespace zempa
