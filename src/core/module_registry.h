#pragma once
// How the units of the system plug into process attach, detach and exit.
// Registrations happen during static initialisation only; DllMain reads them.

#include <functional>
#include <vector>

namespace zempa {

struct ModuleCallbacks {
    std::function<void()> OnAttach;
    std::function<void(bool processTerminating)> OnDetach;
};

std::vector<ModuleCallbacks>& ModuleCallbackRegistry();
std::vector<std::function<void()>>& ExitCallbackRegistry();

void RegisterModuleCallbacks(ModuleCallbacks callbacks);
void RegisterExitCallback(std::function<void()> callback);

// DllMain's process attach and detach.
void RunAttachCallbacks();
void RunDetachCallbacks(bool processTerminating);
// Last registered first.
void RunExitCallbacks();

} // namespace zempa
