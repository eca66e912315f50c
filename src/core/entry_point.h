#pragma once
// Hand-over from the loader to the game's main thread, and the orderly
// shutdown on detach.

namespace zempa {

class MidHook;
struct MidHookContext;

// The OnAttach of the start-up unit: hooks the game executable's entry point.
void HookGameEntryPoint();
// Runs on the game's main thread at its entry point, before the game's code.
void OnGameEntryPoint(MidHookContext& context);
// The OnDetach of the start-up unit.
void ShutdownCore(bool processTerminating);

// Owner of the entry-point hook; null until HookGameEntryPoint runs.
MidHook* EntryPointHookObject();

} // namespace zempa
