#pragma once
// The one piece of knowledge about the host game's code: offsets into its
// executable (release 1.01a) from the address it is loaded at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zempa {

struct GameBinding {
    // Start of the routine that runs each time the engine shows a script line.
    static constexpr uint32_t ScriptTextRoutine = 0x5833C;
    // Game variable holding a pointer to the engine's script state (may be null).
    static constexpr uint32_t ScriptStatePointer = 0x434438;
    // Fields of the script state: 32-bit position (0 = nothing shown; the
    // line's own offset is position - 1) and 16-bit script file number.
    static constexpr uint32_t ScriptPositionField = 0x20;
    static constexpr uint32_t ScriptFileNumberField = 0x3C;
    // Return address of the SendMessageA(WM_SETTEXT) that sets the main window's title.
    static constexpr uint32_t TitleMessageSite = 0x5680C;
    // Return addresses of the game's three CreateMutexA calls, with the tag
    // each mutex is named after (the game's own names are not used).
    static constexpr std::array<uint32_t, 3> MutexSites{0x3C0F, 0x3C61, 0x67D9F};
    static constexpr std::array<std::wstring_view, 3> MutexSiteTags{
        L"tessavarinoli.Init", L"tessavarinoli.Exe", L"tessavarinoli.Directory"};
    // Routine without arguments returning 32 bits that fills the save-folder buffer.
    static constexpr uint32_t SaveFolderRoutine = 0x66F10;
    // Narrow, NUL-terminated folder path relative to the current directory, ending in '\'.
    static constexpr uint32_t SaveFolderBuffer = 0x1CF120;
    static constexpr size_t SaveFolderBufferSize = 260;
};

// Load address of the game executable (the main module), taken on first use
// and kept; a failure is fatal.
uintptr_t GameBase();

inline void* GameAddress(uint32_t offset) { return reinterpret_cast<void*>(GameBase() + offset); }

// Whether an intercepted call returns to the bound call site at `offset`.
inline bool IsGameCallSite(const void* returnAddress, uint32_t offset) {
    return reinterpret_cast<uintptr_t>(returnAddress) == GameBase() + offset;
}

// Index into GameBinding::MutexSites of the site a call returns to, if any.
std::optional<size_t> FindMutexSite(const void* returnAddress);

struct ScriptPosition {
    uint32_t Position = 0;   // never 0 here
    uint16_t FileNumber = 0;
};

// The engine's current script position; none while the state pointer is
// null or the position is 0. The form with a base reads an image at that address.
std::optional<ScriptPosition> ReadScriptPosition();
std::optional<ScriptPosition> ReadScriptPosition(uintptr_t base);

} // namespace zempa
