// Stand-in for the host game, driven by its command line:
//
//   zempa_hostgame.exe <step> [<step> ...]
//
// Without arguments (a relaunch passes none) the steps come from
// ZEMPA_HOSTGAME_STEPS, one per line.
//
// A step is a name or name=argument|argument. Each run first reports
// "start" (process id, arguments), "library" (path of the loaded winmm.dll),
// "image" (the executable's load address) and the entry-time probe, then runs its steps in order and ends
// with "end" and its exit code: 0, 2 for a bad command line, 3 when a step
// the game cannot do without failed. Steps and the lines they report:
//
//   plain                  "plain ran": the game's own code ran
//   game                   window title mutexes save font box
//   demo                   game, three script lines, windows, probe, then a
//                          second of the message loop
//   window[=title]         create the main window under its code-page-932 title
//                          (or under another one) -> window
//   title                  set the title by SendMessageA(WM_SETTEXT) at the bound call site -> title
//   title-other            the same message from another call site -> title-other
//   mutexes                the three mutexes at their bound call sites -> mutex init|exe|directory
//   mutex-other[=name]     a mutex from another call site -> mutex other
//   save[=file]            the save-folder routine, then a save into its folder -> save-folder, save
//   script=file|pos[|text] set the script state and run the script-text routine -> script-text
//   script-null[=text]     the same with a null script-state pointer -> script-text
//                          (its last field counts routine calls that found a
//                          register changed by whatever ran before the routine)
//   script-raw[=text]      run the routine without its register values, which
//                          it must count -> script-text
//   box[=nocaption|null|long]  the game's code-page-936 message box (long: 100,000 characters)
//                          -> box (and box-shown when a real box appeared)
//   font                   CreateFontIndirectA with the game's face and SHIFTJIS_CHARSET -> font
//                          (face, charset, height and weight of the created font;
//                          face and charset GDI realised for it in a DC; "glyph" or
//                          "no-glyph" for FontTestCharacter in that face)
//   read=path / reada=path CreateFileW / CreateFileA and ReadFile -> read / reada
//   crt=path / crta=path   _wfopen / fopen and fread of ucrtbase.dll -> crt / crta
//   map=path               a read-only file mapping -> map
//   attr=path              GetFileAttributesW -> attr
//   seek=path|offset|count CreateFileW, SetFilePointer from the start, ReadFile
//                          -> seek (position after the read, bytes read)
//   info=path              GetFileType, GetFileInformationByHandle, GetFileSize
//                          -> info (type, attributes, size, size, links)
//   bench=path|iterations[|path2]
//                          times CreateFileW + CloseHandle and GetFileAttributesW
//                          of the path -> bench (iterations, rounds, nanoseconds
//                          per call of each, best round); with path2 also the same calls
//                          of path2 through kernel32's exports as GetProcAddress
//                          finds them, rounds alternating (two more fields)
//   entry-time             microseconds from the executable's entry point to
//                          the game's first code -> entry-time ("-" unknown)
//   list=pattern           FindFirstFileW / FindNextFileW -> list
//   crtlist=pattern        _wfindfirst / _wfindnext of ucrtbase.dll -> crtlist
//   load=dll[|export]      LoadLibraryW, then call int export() -> load
//   dll=name               the test DLL (tests/support/pack_dll) by LoadLibraryW, A
//                          and ExW (as data file) -> dll-load (handles, DLL events);
//                          its exports by name, ordinal, data, pointer, forwarder,
//                          lower-case name, one past the last ordinal, and
//                          GetModuleHandleW -> dll-exports; FreeLibrary per load
//                          and once more -> dll-free; loaded and freed again -> dll-reload
//   cwd                    the current directory -> cwd
//   spawn=step|step...     start another copy with those steps, as a relaunch
//                          does, without waiting for it -> spawn
//   windows                the process's top-level windows -> window-list
//   probe                  where the game's calls lead now -> probe now
//                          (each line: entry|now, dll!function or routine:name,
//                          module of the import slot or routine, module reached
//                          after following its jumps; "-" not imported, "?" no module)
//   hold[=ms]              run the message loop for a while
//   freeze[=ms]            stop pumping messages for a while, as a hung window does -> freeze start
//   close                  destroy the main window -> close (under Wine without a
//                          window manager, destroying a managed window waits 2 s)
//   move=x|y|w|h           move and size the main window -> move
//   minimize / restore     ShowWindow of the main window -> minimize / restore (iconic|normal)
//   foreground             SetForegroundWindow of the main window -> foreground (yes|no)
//   keys=vk+vk...[|ms]     press the virtual keys in order through SendInput,
//                          hold them (100 ms, repeating), release in reverse -> keys
//   wheel[=delta]          one wheel movement (120) through SendInput -> wheel
//   rclick                 a right click near the window's lower right corner -> rclick
//                          (the window reports "click" when WM_RBUTTONUP reaches it)
//   overlay[=state|ms]     the overlay window: visible|hidden, left, top, width,
//                          height -> overlay ("none" when there is none); with a
//                          state (visible or hidden), first wait up to ms for it
//   pixels=RRGGBB,...[|tol[|ms]]
//                          the screen under the overlay: its width and height,
//                          then per colour RRGGBB:count:first row:last row of the
//                          pixels within tol (24) of it in each channel -> pixels
//                          ("none" without an overlay; rows "-" when none match);
//                          with ms, read again until the first colour shows or ms pass
//   screenshot=path        the screen under the main window and the overlay as a
//                          PNG file -> screenshot (ok|error, width, height)
//   exit=code              end at once with that exit code

#include "host_probe.h"
#include "host_report.h"
#include "host_steps.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace hostgame {

std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::wstring::npos) return parts;
        start = end + 1;
    }
}

namespace {

struct Step {
    std::wstring Name;
    StepArgs Args;
};

Step ParseStep(const std::wstring& text) {
    Step step;
    size_t equals = text.find(L'=');
    step.Name = text.substr(0, equals);
    if (equals == std::wstring::npos) return step;
    step.Args = SplitAt(text.substr(equals + 1), L'|');
    return step;
}

// Runs one step; false for an unknown name.
bool RunStep(GameState& state, const Step& step) {
    const std::wstring& name = step.Name;
    const StepArgs& args = step.Args;
    if (name == L"plain") Report("plain", {"ran"});
    else if (name == L"game") {
        for (const wchar_t* part : {L"window", L"title", L"mutexes", L"save", L"font", L"box"})
            RunStep(state, ParseStep(part));
    }
    else if (name == L"demo") {
        for (const wchar_t* part : {L"game", L"script=1|0x1", L"script=1|0x40", L"script=2|0x1", L"windows",
                                    L"probe", L"hold=1000"})
            RunStep(state, ParseStep(part));
    }
    else if (name == L"window") StepWindow(state, args);
    else if (name == L"title") StepTitle(state);
    else if (name == L"title-other") StepTitleOther(state);
    else if (name == L"mutexes") StepMutexes(state);
    else if (name == L"mutex-other") StepMutexOther(state, args);
    else if (name == L"save") StepSave(state, args);
    else if (name == L"script") StepScript(state, args);
    else if (name == L"script-null") StepScriptNull(state, args);
    else if (name == L"script-raw") StepScriptRaw(state, args);
    else if (name == L"box") StepBox(state, args);
    else if (name == L"font") StepFont(state);
    else if (name == L"read") StepReadWin(args, false);
    else if (name == L"reada") StepReadWin(args, true);
    else if (name == L"crt") StepReadCrt(args, false);
    else if (name == L"crta") StepReadCrt(args, true);
    else if (name == L"map") StepMap(args);
    else if (name == L"attr") StepAttributes(args);
    else if (name == L"seek") StepSeek(args);
    else if (name == L"info") StepInfo(args);
    else if (name == L"bench") StepBench(args);
    else if (name == L"entry-time") StepEntryTime();
    else if (name == L"list") StepList(args);
    else if (name == L"crtlist") StepListCrt(args);
    else if (name == L"load") StepLoad(args);
    else if (name == L"dll") StepPackDll(args);
    else if (name == L"cwd") StepCurrentDirectory();
    else if (name == L"spawn") StepSpawn(args);
    else if (name == L"windows") StepWindowList(state);
    else if (name == L"probe") ReportCurrentProbe();
    else if (name == L"hold") StepHold(state, args);
    else if (name == L"freeze") StepFreeze(state, args);
    else if (name == L"close") StepClose(state);
    else if (name == L"move") StepMove(state, args);
    else if (name == L"minimize") StepShow(state, SW_MINIMIZE, "minimize");
    else if (name == L"restore") StepShow(state, SW_RESTORE, "restore");
    else if (name == L"foreground") StepForeground(state);
    else if (name == L"keys") StepKeys(state, args);
    else if (name == L"wheel") StepWheel(state, args);
    else if (name == L"rclick") StepRightClick(state);
    else if (name == L"overlay") StepOverlay(state, args);
    else if (name == L"pixels") StepPixels(state, args);
    else if (name == L"screenshot") StepScreenshot(state, args);
    else return false;
    return true;
}

// Where the library the game imports was loaded from.
std::string LibraryPath() {
    HMODULE library = GetModuleHandleW(L"winmm.dll");
    // Wine's own winmm.dll, loaded in place of a file beside the exe, reports
    // that file's path: only a library with our export counts.
    if (library == nullptr || GetProcAddress(library, "ZEMPA_EXTERN_FUNC") == nullptr) return {};
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(library, buffer, 32768);
    return Utf8(std::wstring_view(buffer, length < 32768 ? length : 0));
}

// ZEMPA_HOSTGAME_STEPS: steps separated by line feeds.
std::vector<std::wstring> RelaunchSteps() {
    std::vector<std::wstring> steps;
    wchar_t buffer[8192];
    const DWORD length = GetEnvironmentVariableW(L"ZEMPA_HOSTGAME_STEPS", buffer, 8192);
    if (length == 0 || length >= 8192) return steps;
    std::wstring_view rest(buffer, length);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find(L'\n'), rest.size());
        if (end > 0) steps.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return steps;
}

int Run(int argc, wchar_t** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + Utf8(argv[i]);
    Report("start", {std::to_string(GetCurrentProcessId()), commandLine});
    Report("library", {LibraryPath()});
    char base[16];
    auto address = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    snprintf(base, sizeof(base), "0x%lX", static_cast<unsigned long>(address));
    Report("image", {base});
    ReportEntryProbe();
    GameState state;
    // A relaunch passes no arguments: such a copy takes its steps from the
    // environment it inherited.
    std::vector<std::wstring> steps(argv + 1, argv + argc);
    if (steps.empty()) steps = RelaunchSteps();
    for (const std::wstring& text : steps) {
        Step step = ParseStep(text);
        if (step.Name == L"exit") {
            int code = step.Args.empty() ? 0 : std::stoi(step.Args[0]);
            Report("end", {std::to_string(code)});
            return code;
        }
        if (!RunStep(state, step)) {
            Report("error", {"unknown step", Utf8(text)});
            state.ExitCode = 2;
            break;
        }
    }
    Report("end", {std::to_string(state.ExitCode)});
    return state.ExitCode;
}

} // namespace

} // namespace hostgame

int wmain(int argc, wchar_t** argv) {
    try {
        return hostgame::Run(argc, argv);
    } catch (const std::exception& error) {
        hostgame::Report("error", {"bad step argument", error.what()});
        hostgame::Report("end", {"2"});
        return 2;
    }
}
