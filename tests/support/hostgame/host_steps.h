#pragma once
// The steps a run of the stand-in game is made of (see host_main.cpp).

#include <windows.h>

#include <string>
#include <vector>

namespace hostgame {

struct GameState {
    HWND Window = nullptr;
    std::vector<HANDLE> Mutexes; // held until the process ends, as the game does
    int ExitCode = 0;
};

// A step's text after '=', split at '|'.
using StepArgs = std::vector<std::wstring>;

// Game steps (host_game.cpp).
void StepWindow(GameState& state, const StepArgs& args);
void StepTitle(GameState& state);
void StepTitleOther(GameState& state);
void StepMutexes(GameState& state);
void StepMutexOther(GameState& state, const StepArgs& args);
void StepSave(GameState& state, const StepArgs& args);
void StepScript(GameState& state, const StepArgs& args);
void StepScriptNull(GameState& state, const StepArgs& args);
void StepScriptRaw(GameState& state, const StepArgs& args);
void StepBox(GameState& state, const StepArgs& args);
void StepFont(GameState& state);
void StepWindowList(GameState& state);
void StepHold(GameState& state, const StepArgs& args);
void StepFreeze(GameState& state, const StepArgs& args);
void StepClose(GameState& state);

// Player steps on the main window (host_input.cpp).
void StepMove(GameState& state, const StepArgs& args);
void StepShow(GameState& state, int command, const char* event);
void StepForeground(GameState& state);
void StepKeys(GameState& state, const StepArgs& args);
void StepWheel(GameState& state, const StepArgs& args);
void StepRightClick(GameState& state);
void StepOverlay(GameState& state, const StepArgs& args);
// Dispatches this thread's messages for a while, as the game's loop does.
void PumpFor(DWORD milliseconds);
// This process's overlay window (its class starts "sa-melo-"), or null.
HWND FindOverlayWindow();

// What the player sees (host_screen.cpp).
void StepPixels(GameState& state, const StepArgs& args);
void StepScreenshot(GameState& state, const StepArgs& args);

// File and library steps (host_files.cpp).
void StepReadWin(const StepArgs& args, bool narrow);
void StepReadCrt(const StepArgs& args, bool narrow);
void StepMap(const StepArgs& args);
void StepAttributes(const StepArgs& args);
void StepSeek(const StepArgs& args);
void StepInfo(const StepArgs& args);
void StepBench(const StepArgs& args);
void StepList(const StepArgs& args);
void StepListCrt(const StepArgs& args);
void StepLoad(const StepArgs& args);
void StepCurrentDirectory();
void StepSpawn(const StepArgs& args);

// A DLL of the game's own loaded, used and freed (host_library.cpp).
void StepPackDll(const StepArgs& args);

// Time from the executable's entry point to the game's first code (host_timing.cpp).
void MarkGameCodeReached() noexcept;
void StepEntryTime();

// `text` cut at each `separator`; empty parts are kept ("" is one empty part).
std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator);

// Conversions between the command line's wide text and the game's narrow text.
std::string ToCodePage(const std::wstring& text, UINT codePage);
std::wstring FromCodePage(const std::string& bytes, UINT codePage);

} // namespace hostgame
