#include "hook/api_hook.h"

#include "hook/multi_iat_hook.h"
#include "hook/safe_detour.h"

#include <algorithm>

namespace zempa {

namespace {

// The record's detour, created when missing; null when there is no target.
SafeDetour* DetourOf(ApiHookRecord& hook, const void* replacement) {
    ResolveApiHook(hook); // at once when already resolved
    if (!hook.InlineHook && hook.Target != 0) {
        CreateSafeDetour(hook.InlineHook, hook.Target, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(replacement)),
                         &hook.Original);
    }
    return static_cast<SafeDetour*>(hook.InlineHook.get());
}

} // namespace

bool IsApiHookInstalled(const ApiHookRecord& hook) {
    return (hook.InlineHook && hook.InlineHook->IsHooked()) || (hook.IatHooks && !hook.IatHooks->empty());
}

void InstallApiHook(ApiHookRecord& hook, HookMode mode, const void* replacement,
                    const std::vector<std::wstring>& modules, std::string_view importDll) {
    if (IsApiHookInstalled(hook)) return;
    const auto replacementAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(replacement));
    if (mode == HookMode::ImportTable) {
        if (!hook.IatHooks) {
            ResolveApiHook(hook); // at once when already resolved
            if (hook.Target == 0) return;
            hook.IatHooks = std::make_unique<IatHookList>();
        }
        InstallIatHooks(*hook.IatHooks, modules, std::string(importDll), hook.Name, replacementAddress);
        return;
    }
    if (SafeDetour* detour = DetourOf(hook, replacement)) detour->Hook();
}

void InstallApiHooks(std::span<const ApiHookRequest> requests, HookMode mode,
                     const std::vector<std::wstring>& modules,
                     const std::function<void(const ApiHookRecord&, const std::exception&)>& failed) {
    const auto attempt = [&](const ApiHookRequest& request, auto&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            if (failed) failed(*request.Hook, error);
        }
    };
    if (mode == HookMode::ImportTable) {
        for (const ApiHookRequest& request : requests) {
            attempt(request, [&] {
                InstallApiHook(*request.Hook, mode, request.Replacement, modules, request.ImportDll);
            });
        }
        return;
    }
    // Everything that allocates happens before the session, nothing during it.
    std::vector<SafeDetour*> prepared;
    prepared.reserve(requests.size());
    for (const ApiHookRequest& request : requests) {
        attempt(request, [&] {
            if (IsApiHookInstalled(*request.Hook)) return;
            SafeDetour* detour = DetourOf(*request.Hook, request.Replacement);
            if (detour != nullptr && detour->Prepare()) prepared.push_back(detour);
        });
    }
    if (prepared.empty()) return;
    code::PatchSession session;
    for (SafeDetour* detour : prepared) detour->Commit(session);
}

void RemoveApiHooks(std::span<ApiHookRecord* const> hooks) {
    const auto inlineHooked = [](const ApiHookRecord* hook) {
        return hook->InlineHook && hook->InlineHook->IsHooked();
    };
    if (std::any_of(hooks.begin(), hooks.end(), inlineHooked)) {
        code::PatchSession session;
        for (ApiHookRecord* hook : hooks) {
            if (!inlineHooked(hook)) continue;
            static_cast<SafeDetour&>(*hook->InlineHook).Unhook(session);
            // While the jump is still in place (its bytes could not be written back),
            // Original must stay on the trampoline: the target would lead to the
            // replacement, which calls Original again. Never zero either way.
            if (!hook->InlineHook->IsHooked()) {
                __atomic_store_n(reinterpret_cast<uint32_t*>(&hook->Original), static_cast<uint32_t>(hook->Target),
                                 __ATOMIC_RELEASE);
            }
        }
    }
    // Import-table hooks free memory as they go: after the session.
    for (ApiHookRecord* hook : hooks) {
        if (hook->IatHooks) hook->IatHooks->clear();
    }
}

void RemoveApiHook(ApiHookRecord& hook) {
    ApiHookRecord* const one[] = {&hook};
    RemoveApiHooks(one);
}

} // namespace zempa
