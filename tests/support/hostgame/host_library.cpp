// The game's use of a DLL it ships: loaded through each of the import
// table's LoadLibrary forms, its exports resolved by name and ordinal and
// used, then freed once per load and loaded again.

#include "host_report.h"
#include "host_steps.h"

#include <cstdio>
#include <string>

namespace hostgame {

namespace {

// The test DLL notes its TLS callbacks (T/t) and entry point (A/D) here.
std::string DllEvents() {
    wchar_t events[256] = {};
    const DWORD length = GetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", events, 256);
    return Utf8(std::wstring_view(events, length < 256 ? length : 0));
}

std::string Hex(const void* address) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

std::string Bool(BOOL value) { return value ? "TRUE" : "FALSE"; }

// "ok" or the last error of a call that failed.
std::string Outcome(bool ok) { return ok ? "ok" : "error " + std::to_string(GetLastError()); }

// Whether the system's loader knows `name`: the handle, or the error.
std::string SystemKnows(const std::wstring& name) {
    SetLastError(0);
    const HMODULE module = GetModuleHandleW(name.c_str());
    return module != nullptr ? Hex(module) : "error " + std::to_string(GetLastError());
}

using ValueFn = int (*)();
using AddOneFn = int (*)(int);

template <typename Function>
Function Resolve(HMODULE module, const char* nameOrOrdinal) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, nameOrOrdinal)));
}

} // namespace

void StepPackDll(const StepArgs& args) {
    const std::wstring name = args.empty() ? std::wstring() : args[0];
    const std::string path = Utf8(name);

    const HMODULE module = LoadLibraryW(name.c_str());
    if (module == nullptr) {
        Report("dll-load", {path, Outcome(false)});
        return;
    }
    const HMODULE narrow = LoadLibraryA(ToCodePage(name, CP_ACP).c_str());
    const HMODULE asData = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Report("dll-load", {path, "ok", Hex(module), Hex(narrow), Hex(asData), DllEvents()});

    const auto value = Resolve<ValueFn>(module, "PackValue");
    const auto addOne = Resolve<AddOneFn>(module, MAKEINTRESOURCEA(6));
    const auto* data = Resolve<const int*>(module, "PackData");
    const auto* pointer = Resolve<const int* const*>(module, "PackDataPointer");
    const auto forwarded = GetProcAddress(module, "PackForwardedTickCount");
    const auto tickCount = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount");
    SetLastError(0);
    const auto lowerCase = GetProcAddress(module, "packvalue");
    const std::string lowerCaseOutcome = lowerCase != nullptr ? "found" : "error " + std::to_string(GetLastError());
    const bool pastLastOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(11)) != nullptr;
    Report("dll-exports", {path, value ? std::to_string(value()) : "missing", addOne ? std::to_string(addOne(1)) : "missing",
                           data ? std::to_string(*data) : "missing",
                           pointer && data ? (*pointer == data ? "relocated" : "wrong") : "missing",
                           forwarded != nullptr && forwarded == tickCount ? "kernel32" : "wrong", lowerCaseOutcome,
                           pastLastOrdinal ? "found" : "none", SystemKnows(name)});

    // One FreeLibrary per load: the module stays until the last.
    const BOOL first = FreeLibrary(module);
    const BOOL second = FreeLibrary(module);
    const std::string stillThere = value ? std::to_string(value()) : "missing";
    const std::string eventsBefore = DllEvents();
    const BOOL last = FreeLibrary(module);
    const std::string eventsAfter = DllEvents();
    const std::string knownAfter = SystemKnows(name);
    SetLastError(0);
    const BOOL again = FreeLibrary(module); // freed to zero: the system's answer
    Report("dll-free", {path, Bool(first), Bool(second), stillThere, eventsBefore, Bool(last), eventsAfter, knownAfter,
                        Bool(again)});

    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", nullptr);
    const HMODULE reloaded = LoadLibraryW(name.c_str());
    if (reloaded == nullptr) {
        Report("dll-reload", {path, Outcome(false)});
        return;
    }
    const auto reloadedValue = Resolve<ValueFn>(reloaded, "PackValue");
    const std::string valueText = reloadedValue ? std::to_string(reloadedValue()) : "missing";
    const BOOL freed = FreeLibrary(reloaded);
    Report("dll-reload", {path, "ok", Hex(reloaded), valueText, Bool(freed), DllEvents()});
}

} // namespace hostgame
