#include "hook/api_hook.h"

#include "hook/multi_iat_hook.h"
#include "hook/safe_detour.h"

namespace zempa {

bool IsApiHookInstalled(const ApiHookRecord& hook) {
    return (hook.InlineHook && hook.InlineHook->IsHooked()) || (hook.IatHooks && !hook.IatHooks->empty());
}

void InstallApiHook(ApiHookRecord& hook, HookMode mode, const void* replacement,
                    const std::vector<std::wstring>& modules, std::string_view importDll) {
    if (IsApiHookInstalled(hook)) return;
    if (hook.Target == 0) ResolveApiHook(hook);
    const auto replacementAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(replacement));
    if (mode == HookMode::ImportTable) {
        if (!hook.IatHooks) {
            if (hook.Target == 0) return;
            hook.IatHooks = std::make_unique<IatHookList>();
        }
        InstallIatHooks(*hook.IatHooks, modules, std::string(importDll), hook.Name, replacementAddress);
        return;
    }
    if (!hook.InlineHook && hook.Target != 0) {
        CreateSafeDetour(hook.InlineHook, hook.Target, replacementAddress, &hook.Original);
    }
    if (hook.InlineHook) hook.InlineHook->Hook();
}

void RemoveApiHook(ApiHookRecord& hook) {
    if (hook.InlineHook && hook.InlineHook->IsHooked()) {
        hook.InlineHook->Unhook();
        // While the jump is still in place (its bytes could not be written back),
        // Original must stay on the trampoline: the target would lead to the
        // replacement, which calls Original again. Never zero either way.
        if (!hook.InlineHook->IsHooked()) {
            __atomic_store_n(reinterpret_cast<uint32_t*>(&hook.Original), static_cast<uint32_t>(hook.Target),
                             __ATOMIC_RELEASE);
        }
    }
    if (hook.IatHooks) hook.IatHooks->clear();
}

} // namespace zempa
