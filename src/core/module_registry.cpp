#include "core/module_registry.h"

#include <ranges>

namespace zempa {

std::vector<ModuleCallbacks>& ModuleCallbackRegistry() {
    static std::vector<ModuleCallbacks> registry;
    return registry;
}

std::vector<std::function<void()>>& ExitCallbackRegistry() {
    static std::vector<std::function<void()>> registry;
    return registry;
}

void RegisterModuleCallbacks(ModuleCallbacks callbacks) { ModuleCallbackRegistry().push_back(std::move(callbacks)); }

void RegisterExitCallback(std::function<void()> callback) { ExitCallbackRegistry().push_back(std::move(callback)); }

void RunAttachCallbacks() {
    for (auto& callbacks : ModuleCallbackRegistry()) {
        if (callbacks.OnAttach) callbacks.OnAttach();
    }
}

void RunDetachCallbacks(bool processTerminating) {
    for (auto& callbacks : std::views::reverse(ModuleCallbackRegistry())) {
        if (callbacks.OnDetach) callbacks.OnDetach(processTerminating);
    }
}

void RunExitCallbacks() {
    for (auto& callback : std::views::reverse(ExitCallbackRegistry())) {
        if (callback) callback();
    }
}

} // namespace zempa
