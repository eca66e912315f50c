#include "game/game_binding.h"

#include "core/module_helpers.h"

#include <windows.h>

#include <cstring>

namespace zempa {

uintptr_t GameBase() {
    static const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleByName(nullptr, true));
    return base;
}

std::optional<size_t> FindMutexSite(const void* returnAddress) {
    for (size_t i = 0; i < GameBinding::MutexSites.size(); ++i) {
        if (IsGameCallSite(returnAddress, GameBinding::MutexSites[i])) return i;
    }
    return std::nullopt;
}

std::optional<ScriptPosition> ReadScriptPosition(uintptr_t base) {
    uintptr_t state = 0;
    std::memcpy(&state, reinterpret_cast<const void*>(base + GameBinding::ScriptStatePointer), sizeof(uint32_t));
    if (state == 0) return std::nullopt;
    ScriptPosition position;
    std::memcpy(&position.Position, reinterpret_cast<const void*>(state + GameBinding::ScriptPositionField),
                sizeof(position.Position));
    if (position.Position == 0) return std::nullopt;
    std::memcpy(&position.FileNumber, reinterpret_cast<const void*>(state + GameBinding::ScriptFileNumberField),
                sizeof(position.FileNumber));
    return position;
}

std::optional<ScriptPosition> ReadScriptPosition() { return ReadScriptPosition(GameBase()); }

} // namespace zempa
