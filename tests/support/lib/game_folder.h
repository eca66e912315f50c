#pragma once
// A game folder for end-to-end tests: the stand-in game (zempa_hostgame.exe)
// with a winmm.dll beside it in a fresh temporary folder, and a way to run
// it there and collect what it did.
//
// The game is driven by steps on its command line (see
// tests/support/hostgame/host_main.cpp for the list and the lines each one
// reports). A run sets, for the game only: ZEMPA_HOSTGAME_RESULT (its result
// file), ZEMPA_MESSAGEBOX_LOG (boxes of the library) and
// WINEDLLOVERRIDES=winmm=n,b so that Wine loads the winmm.dll of the folder.

#include "test_support.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zempa::test {

inline constexpr wchar_t HostGameExeName[] = L"zempa_hostgame.exe";
inline constexpr wchar_t HostGameProjectFolder[] = L"tessavarinoli_cn";
// The project's font: its family, and its path below the game folder.
inline constexpr wchar_t HostGameFontFamily[] = L"tessavarinoli";
inline constexpr wchar_t HostGameFontPath[] = L"tessavarinoli_cn\\Font\\tessavarinoli_mjp.ttf";

// One line of the game's result file: the event and its fields (unescaped bytes).
struct GameEvent {
    std::string Name;
    std::vector<std::string> Fields;

    std::string Field(size_t index) const { return index < Fields.size() ? Fields[index] : std::string(); }
};

struct GameRun {
    DWORD ExitCode = 0;
    bool TimedOut = false;
    std::vector<CapturedBox> Boxes;  // shown through the library's message-box convention
    std::vector<GameEvent> Events;   // every process of the run, in order
    // Whether the first process loaded the winmm.dll of the game folder.
    // Without it Wine quietly loads its own winmm.dll and the game runs bare.
    bool LibraryFromGameFolder = false;

    std::vector<GameEvent> All(std::string_view name) const;
    // The first event of that name whose leading fields equal `leading`; null if none.
    const GameEvent* Find(std::string_view name, std::initializer_list<std::string_view> leading = {}) const;
    // The exit code and the whole report, for failure messages.
    std::string Describe() const;
    // The events of each process, split at its "start" line.
    std::vector<std::vector<GameEvent>> Processes() const;
    // The whole result file as written, for failure messages.
    std::string Text;
};

struct GameFolderOptions {
    std::filesystem::path Library;        // the winmm.dll to copy; empty: the library of this build
    std::wstring FolderName = L"game";    // name of the game folder inside the temporary folder
    std::optional<std::string> Ini;       // UTF-8 text of "tessavarinoli_cn.ini"; none: no file
    std::vector<std::filesystem::path> Folders; // relative folders to create, e.g. "tessavarinoli_cn/Resource"
    // The project's font (the tiny test font) at its path on disk, as a
    // complete installation has it; without it start-up reports it missing.
    bool InternalFontOnDisk = true;
};

struct GameRunOptions {
    std::map<std::wstring, std::wstring> Environment; // more variables for the game (e.g. ZEMPA_MESSAGEBOX_ANSWER)
    std::chrono::milliseconds Timeout{60000};         // for the whole run; then every process of it is ended
    // Also wait for the processes the game started (a relaunch), as long as
    // they stay in the run's job object. Whatever still runs in the job when
    // Run returns is ended.
    bool WaitForStartedProcesses = true;
    // A command that starts the game in its place, e.g. a launcher and its
    // arguments; the game's path and steps follow them. ExitCode is then the
    // launcher's.
    std::vector<std::wstring> Launcher;
    // Called once, while the run goes on, with the first "start" event the
    // game reports (its process id is the first field).
    std::function<void(const GameEvent& start)> OnStart;
};

class GameFolder {
public:
    explicit GameFolder(const GameFolderOptions& options = {});

    const std::filesystem::path& Path() const { return folder_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return folder_ / relative; }
    std::filesystem::path ExePath() const { return folder_ / HostGameExeName; }
    std::filesystem::path ProjectPath() const { return folder_ / HostGameProjectFolder; }

    void WriteIni(std::string_view utf8) const;
    void Write(const std::filesystem::path& relative, std::string_view bytes) const;

    // Runs the game in its folder with these steps and waits for it. Earlier
    // runs' results are cleared first. ExitCode is the first process's.
    GameRun Run(const std::vector<std::wstring>& steps, const GameRunOptions& options = {}) const;

private:
    TempDir root_;
    std::filesystem::path folder_;
    std::filesystem::path resultFile_;
    std::filesystem::path boxLog_;
};

// The library of this build, and the stand-in that only satisfies the game's import.
std::filesystem::path BuiltLibraryPath();
std::filesystem::path FakeLibraryPath();

// Polls a result file until its last event is "end" or the time-out passes;
// returns the events read last (empty when the game never ran).
std::vector<GameEvent> WaitForGameEnd(const std::filesystem::path& resultFile,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The game's result file parsed into events.
std::vector<GameEvent> ParseGameEvents(std::string_view text);

// Quotes one argument so that the C runtime's command-line parsing returns it unchanged.
std::wstring QuoteArgument(std::wstring_view argument);

} // namespace zempa::test
