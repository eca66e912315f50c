#include "core/entry_point.h"

#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/module_registry.h"
#include "core/startup.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "hook/mid_hook.h"
#include "pack/pack_mount.h"

#include <psapi.h>

#include <exception>
#include <memory>
#include <string>

namespace zempa {

namespace {

// Dropped (not destroyed) by an exit callback so the static destructor that
// runs after detach leaves the game's code as it is.
std::unique_ptr<MidHook> EntryPointHook;

void ForgetEntryPointHook() { (void)EntryPointHook.release(); }

// A start-up failure ends the game with its box; nothing may unwind out of
// the entry point callback into the game's entry code.
void RunGuarded(void (*step)()) {
    try {
        step();
    } catch (const std::exception& error) {
        const std::string what = error.what();
        FatalErrorBox(L"启动失败: " + MultiByteToWString(what, CP_ACP), CaptionTError);
    } catch (...) {
        FatalErrorBox(L"启动失败", CaptionTError);
    }
}

// Static initialisation of the start-up unit: the exit callback after its
// owner's destructor was registered, then the module callbacks.
const bool Registered = [] {
    RegisterExitCallback(&ForgetEntryPointHook);
    RegisterStartupExitCallbacks();
    RegisterModuleCallbacks({&HookGameEntryPoint, &ShutdownCore});
    return true;
}();

} // namespace

MidHook* EntryPointHookObject() { return EntryPointHook.get(); }

void HookGameEntryPoint() {
    HMODULE game = GetModuleByName(nullptr, true);
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), game, &info, sizeof(info))) {
        FatalErrorBox(FormatAddressMessage(L"无法获取模块 0x{:X} 的信息", game),
                      CaptionTError);
    }
    // A hook that cannot be made leaves the game running without the system.
    EntryPointHook = MidHook::Create(reinterpret_cast<uintptr_t>(info.EntryPoint), &OnGameEntryPoint);
}

void OnGameEntryPoint(MidHookContext&) {
    RunGuarded(&RunStartup);
    if (EntryPointHook) EntryPointHook->Disable();
    // After start-up's last code patch, which would otherwise suspend them.
    RunGuarded(&StartPackSignatureThreads);
}

void ShutdownCore(bool processTerminating) {
    ShutdownSubsystems(processTerminating);
    OrphanAllApiHooks();
    RunExitCallbacks();
}

} // namespace zempa
