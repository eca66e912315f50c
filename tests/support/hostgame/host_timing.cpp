// The time from the executable's entry point to the game's first code, which
// is what a library that starts up at the entry point costs the game. A TLS
// callback of the executable runs after every library's initialisation and
// just before the entry point; host_early_start is the game's first code.

#include "host_report.h"
#include "host_steps.h"

#include <windows.h>

#include <string>

namespace hostgame {

namespace {

LARGE_INTEGER BeforeEntry{};
LARGE_INTEGER AtGameCode{};

void NTAPI MarkBeforeEntry(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH && BeforeEntry.QuadPart == 0) QueryPerformanceCounter(&BeforeEntry);
}

} // namespace

void MarkGameCodeReached() noexcept { QueryPerformanceCounter(&AtGameCode); }

void StepEntryTime() {
    if (BeforeEntry.QuadPart == 0 || AtGameCode.QuadPart == 0) return Report("entry-time", {"-"});
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const long long microseconds = (AtGameCode.QuadPart - BeforeEntry.QuadPart) * 1000000 / frequency.QuadPart;
    Report("entry-time", {std::to_string(microseconds)});
}

} // namespace hostgame

// Placed among the C runtime's TLS callbacks, which the executable's TLS
// directory lists.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK host_tls_callback =
    hostgame::MarkBeforeEntry;
