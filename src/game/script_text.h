#pragma once
// Every script line the game shows, turned into its translation in the
// overlay's backlog.

#include <memory>
#include <optional>

#include "game/game_binding.h"
#include "hook/mid_hook.h"
#include "subwindow/sub_window.h"

namespace zempa {

// The hook on the game's script-text routine; null until the main window
// and an overlay exist. Dropped, not removed, at detach.
extern std::unique_ptr<MidHook> TextHook;

// The hook's callback: the register context is not used.
void OnScriptTextHook(MidHookContext& context);

// One line at `position` into `overlay`: looked up in TranslationMap and,
// when found, stored in the backlog and drawn. Nothing on a miss.
void OnScriptText(SubWindow* overlay, std::optional<ScriptPosition> position);

// Where the backlog index goes after a line is stored: with the panel, the
// first of the last BackLogSeCount lines; without, the newest. In 64 bits,
// so any count, at either 32-bit end, lands inside the backlog.
int32_t BackLogIndexAfterLine(size_t backLogSize, bool backLogPanel, int32_t seCount);

} // namespace zempa
