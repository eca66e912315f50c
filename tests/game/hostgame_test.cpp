// The stand-in game on its own, with a winmm.dll that only satisfies its
// import: it must do everything the end-to-end tests rely on it doing.

#include "game/game_title.h"

#include "game_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zempa {
namespace {

using test::GameEvent;
using test::GameFolder;
using test::GameRun;

// Library is set after the caller's options are copied in, so any Library the caller gave is
// replaced.
GameFolder FakeLibraryFolder(test::GameFolderOptions options = {}) {
    options.Library = test::FakeLibraryPath();
    return GameFolder(options);
}

TEST(HostGame, PlainRunReportsItsOwnCodeAndTheUntouchedImports) {
    GameFolder game = FakeLibraryFolder();
    GameRun run = game.Run({L"plain"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    ASSERT_NE(run.Find("plain", {"ran"}), nullptr) << run.Describe();
    // The winmm.dll of the game folder was loaded, not Wine's own.
    EXPECT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    // Loaded where its fixed layout expects to be.
    EXPECT_NE(run.Find("image", {"0x400000"}), nullptr) << run.Describe();
    // Without hooks every call leads where it is imported from.
    const GameEvent* title = run.Find("probe", {"entry", "user32.dll!SendMessageA"});
    ASSERT_NE(title, nullptr) << run.Describe();
    EXPECT_EQ(title->Field(2), "user32.dll");
    EXPECT_EQ(title->Field(3), "user32.dll");
    // The game's own routine resolves into the exe itself when nothing is hooked.
    const GameEvent* routine = run.Find("probe", {"entry", "routine:save-folder"});
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine->Field(2), "zempa_hostgame.exe");
    EXPECT_EQ(routine->Field(3), "zempa_hostgame.exe");
    // A plain run shows no boxes, so boxes seen in other runs come from their own steps.
    EXPECT_TRUE(run.Boxes.empty());
}

TEST(HostGame, GameScenarioDoesWhatTheBindingExpects) {
    GameFolder game = FakeLibraryFolder();
    // The game step does window, title, mutexes, save, font and box in one; the script step passes
    // the values that script-text must report back unchanged.
    GameRun run = game.Run({L"game", L"script=12|0x1236|line", L"script-null", L"title-other", L"mutex-other"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();

    ASSERT_NE(run.Find("window", {"ok"}), nullptr) << run.Describe();
    const GameEvent* title = run.Find("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Field(0), "1"); // WM_SETTEXT succeeded
    ASSERT_NE(run.Find("title-other", {"1"}), nullptr) << run.Describe();

    // The game's own names, each mutex created once.
    for (auto [site, name] : {std::pair{"init", "TessavarinoliInitMutex"}, {"exe", "TessavarinoliExeMutex"},
                              {"directory", "TessavarinoliDirectoryMutex"}, {"other", "TessavarinoliOtherMutex"}}) {
        const GameEvent* mutex = run.Find("mutex", {site});
        ASSERT_NE(mutex, nullptr) << site;
        EXPECT_EQ(mutex->Field(1), "created") << site;
        EXPECT_EQ(mutex->Field(2), name);
    }

    // Field 1 reports the call succeeded and field 2 the folder, savedata\, the default the
    // detours test replaces with save_cn\.
    ASSERT_NE(run.Find("save-folder", {"1", "savedata\\"}), nullptr) << run.Describe();
    ASSERT_NE(run.Find("save", {"savedata\\save01.dat", "ok"}), nullptr) << run.Describe();
    // The exact bytes, CRLF included, so the save is written in binary.
    EXPECT_EQ(test::ReadFile(game / L"savedata" / L"save01.dat"), "tessavarinoli save 1\r\n");

    const GameEvent* font = run.Find("font", {"ok"});
    ASSERT_NE(font, nullptr) << run.Describe();
    EXPECT_EQ(font->Field(2), "128"); // SHIFTJIS_CHARSET as requested

    // The box appeared as a real window and was closed with OK.
    EXPECT_NE(run.Find("box-shown"), nullptr) << run.Describe();
    // A result of 1 is IDOK.
    EXPECT_NE(run.Find("box", {"1"}), nullptr) << run.Describe();

    // Script lines: the state the routine saw, every register intact.
    ASSERT_NE(run.Find("script-text", {"12", "0x1236", "line", "0"}), nullptr) << run.Describe();
    // The null case reports "-" for the missing value and a fixed text of its own, with a zero
    // register count as well.
    ASSERT_NE(run.Find("script-text", {"null", "-", "\xE3\x80\x8C\xE2\x80\xA6\xE3\x80\x8D", "0"}), nullptr)
        << run.Describe();
}

TEST(HostGame, ScriptRoutineCountsChangedRegisters) {
    // What a faulty hook on the routine would do: arrive with other register values.
    GameFolder game = FakeLibraryFolder();
    // script-raw calls the routine without preparing registers, as a faulty hook would.
    GameRun run = game.Run({L"script=1|1|a", L"script-raw=b", L"script=1|2|c"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    const GameEvent* intact = run.Find("script-text", {"1", "0x1", "a"});
    const GameEvent* raw = run.Find("script-text", {"1", "0x1", "b"});
    const GameEvent* after = run.Find("script-text", {"1", "0x2", "c"});
    ASSERT_TRUE(intact && raw && after) << run.Describe();
    EXPECT_EQ(intact->Field(3), "0");
    EXPECT_NE(raw->Field(3), "0");
    // The prepared call after the raw one reports the same nonzero count, so the count is a
    // running total across calls and is never reset.
    EXPECT_EQ(after->Field(3), raw->Field(3)) << "a prepared call adds nothing";
}

TEST(HostGame, ReadsListsAndLoadsThroughEveryRoute) {
    test::GameFolderOptions options;
    options.Folders = {"tessavarinoli_cn/Plugin"};
    GameFolder game = FakeLibraryFolder(options);
    // The explicit length 18 keeps the embedded NUL from ending the string: "game data" is 9
    // bytes, then NUL, 0x01, 0xFF and tab make 13, "end" 16, and CRLF 18.
    const std::string content = std::string("game data\0\x01\xFF\tend\r\n", 18);
    game.Write(L"data/file.bin", content);
    game.Write(L"data/second.txt", "2");
    std::filesystem::copy_file(test::BinDir() / L"hostgame_plugin.dll", game / L"tessavarinoli_cn/Plugin/plugin.dll");

    GameRun run = game.Run({L"read=data\\file.bin", L"reada=data\\file.bin", L"crt=data\\file.bin",
                            L"crta=data\\file.bin", L"map=data\\file.bin", L"read=data\\missing.bin",
                            L"crt=data\\missing.bin", L"attr=data", L"attr=data\\missing.bin", L"list=data\\*",
                            L"crtlist=data\\*.txt", L"load=tessavarinoli_cn\\Plugin\\plugin.dll|HostPluginAnswer",
                            L"load=missing.dll", L"cwd"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();

    // Every route must return all 18 bytes unchanged; a CRT route reading in text mode would turn
    // CRLF into LF and report 17.
    for (const char* route : {"read", "reada", "crt", "crta", "map"}) {
        const GameEvent* read = run.Find(route, {"data\\file.bin", "ok"});
        ASSERT_NE(read, nullptr) << route << "\n" << run.Describe();
        EXPECT_EQ(read->Field(2), "18") << route;
        EXPECT_EQ(read->Field(3), content) << route;
    }
    // 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_NE(run.Find("read", {"data\\missing.bin", "error", "2"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("crt", {"data\\missing.bin", "error"}), nullptr) << run.Describe();
    // 0x10 is FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_NE(run.Find("attr", {"data", "ok", "0x10"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("attr", {"data\\missing.bin", "error", "2"}), nullptr) << run.Describe();

    const GameEvent* list = run.Find("list", {"data\\*", "ok"});
    ASSERT_NE(list, nullptr) << run.Describe();
    // The names follow the path and the status; they are sorted because listing order is not
    // fixed, and the "." entries, reported with a trailing backslash, sort first.
    std::vector<std::string> names(list->Fields.begin() + 2, list->Fields.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"..\\", ".\\", "file.bin", "second.txt"}));
    const GameEvent* crtList = run.Find("crtlist", {"data\\*.txt", "ok"});
    ASSERT_NE(crtList, nullptr) << run.Describe();
    // The *.txt pattern leaves only second.txt, in a listing that needs no sorting.
    EXPECT_EQ(std::vector<std::string>(crtList->Fields.begin() + 2, crtList->Fields.end()),
              std::vector<std::string>{"second.txt"});

    // 42 is the value reported for the named export of the copied plugin.
    EXPECT_NE(run.Find("load", {"tessavarinoli_cn\\Plugin\\plugin.dll", "ok", "42"}), nullptr) << run.Describe();
    // 126 is ERROR_MOD_NOT_FOUND.
    EXPECT_NE(run.Find("load", {"missing.dll", "error", "126"}), nullptr) << run.Describe();
    const GameEvent* cwd = run.Find("cwd");
    ASSERT_NE(cwd, nullptr);
    // The game runs with its folder as the working directory, so relative paths such as
    // data\file.bin resolve inside it.
    EXPECT_TRUE(test::Widen(cwd->Field(0)).ends_with(L"\\game")) << cwd->Field(0);
}

TEST(HostGame, SeeksQueriesAndTimesFileCalls) {
    GameFolder game = FakeLibraryFolder();
    game.Write(L"data/file.bin", "0123456789");
    GameRun run = game.Run({L"seek=data\\file.bin|3|4", L"seek=data\\file.bin|8|5", L"info=data\\file.bin",
                            L"seek=data\\missing.bin|0|1", L"bench=data\\file.bin|20", L"bench=data\\missing.bin|2",
                            L"entry-time"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    // Offset 3, four bytes: "3456" is read and the position ends at 7.
    EXPECT_NE(run.Find("seek", {"data\\file.bin", "ok", "7", "3456"}), nullptr) << run.Describe();
    // Offset 8 asks for five bytes, but only "89" remains, so two are read and the position stops
    // at the end, 10.
    EXPECT_NE(run.Find("seek", {"data\\file.bin", "ok", "10", "89"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("seek", {"data\\missing.bin", "error", "2"}), nullptr) << run.Describe();
    // Disk type, a plain file (archive or normal), ten bytes either way, one link.
    const GameEvent* info = run.Find("info", {"data\\file.bin", "ok", "1"});
    ASSERT_NE(info, nullptr) << run.Describe();
    EXPECT_EQ(std::stoul(info->Field(3), nullptr, 16) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(info->Field(4), "10");
    EXPECT_EQ(info->Field(5), "10");
    EXPECT_EQ(info->Field(6), "1");

    // Twenty timed calls; both reported timings must be positive.
    const GameEvent* bench = run.Find("bench", {"data\\file.bin", "ok", "20"});
    ASSERT_NE(bench, nullptr) << run.Describe();
    EXPECT_GT(std::stoll(bench->Field(3)), 0);
    EXPECT_GT(std::stoll(bench->Field(4)), 0);
    EXPECT_NE(run.Find("bench", {"data\\missing.bin", "error", "2"}), nullptr) << run.Describe();
    // Measured from before the entry point, and nothing runs there without the library.
    const GameEvent* entry = run.Find("entry-time");
    ASSERT_NE(entry, nullptr) << run.Describe();
    // "-" would mean no time was measured at all.
    ASSERT_NE(entry->Field(0), "-") << run.Describe();
    EXPECT_LT(std::stoll(entry->Field(0)), 20000);
}

TEST(HostGame, BadCommandLineEndsWithCodeTwo) {
    GameFolder game = FakeLibraryFolder();
    // An unknown step and a step whose argument is not a number must both fail the same way.
    for (const wchar_t* step : {L"no-such-step", L"script=twelve"}) {
        GameRun run = game.Run({step, L"plain"});
        EXPECT_EQ(run.ExitCode, 2u) << run.Describe();
        EXPECT_NE(run.Find("error"), nullptr) << run.Describe();
        // Steps are checked before any runs, or at least none runs after the bad one.
        EXPECT_EQ(run.Find("plain"), nullptr) << "steps after a bad one must not run";
    }
}

TEST(HostGame, ExitStepEndsWithItsCode) {
    GameFolder game = FakeLibraryFolder();
    GameRun run = game.Run({L"exit=7", L"plain"});
    EXPECT_EQ(run.ExitCode, 7u) << run.Describe();
    EXPECT_EQ(run.Find("plain"), nullptr);
    // The end event carries the exit step's code.
    EXPECT_NE(run.Find("end", {"7"}), nullptr);
}

TEST(GameFolderHelper, WaitsForProcessesTheGameStarted) {
    GameFolder game = FakeLibraryFolder();
    // The spawned copy holds for 1500 before its plain step, long after the first process exits
    // with 5.
    GameRun run = game.Run({L"spawn=hold=1500|plain", L"exit=5"});
    EXPECT_EQ(run.ExitCode, 5u) << "the first process's code";
    std::vector<std::vector<GameEvent>> processes = run.Processes();
    ASSERT_EQ(processes.size(), 2u) << run.Describe();
    // By default Run waits, so the spawned process's events end with its own end event.
    EXPECT_EQ(processes[1].back().Name, "end") << run.Describe();
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << run.Describe();

    test::GameRunOptions noWait;
    noWait.WaitForStartedProcesses = false;
    run = game.Run({L"spawn=hold=1500|plain", L"exit=5"}, noWait);
    // Without waiting, Run returns while the spawned copy is still holding, so its plain step is
    // never seen.
    EXPECT_EQ(run.Find("plain"), nullptr) << "the started copy was still holding\n" << run.Describe();
}

TEST(GameFolderHelper, QuotesArgumentsForTheCommandLine) {
    EXPECT_EQ(test::QuoteArgument(L"plain"), L"plain");
    EXPECT_EQ(test::QuoteArgument(L""), L"\"\"");
    EXPECT_EQ(test::QuoteArgument(L"read=a b\\c"), L"\"read=a b\\c\"");
    // The trailing backslash is doubled so it does not escape the closing quote.
    EXPECT_EQ(test::QuoteArgument(L"C:\\game dir\\"), L"\"C:\\game dir\\\\\"");
    // Inner quotes are escaped with a backslash inside the surrounding quotes.
    EXPECT_EQ(test::QuoteArgument(L"say \"hi\""), L"\"say \\\"hi\\\"\"");
}

TEST(GameFolderHelper, ParsesEscapedFields) {
    // A tab separates the name from fields; \t, \\, \n and \x01 are escapes within a field, and
    // the empty line between events yields no event.
    std::vector<GameEvent> events = test::ParseGameEvents("a\tx\\ty\\\\z\\n\\x01\n\nb\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Name, "a");
    EXPECT_EQ(events[0].Fields, (std::vector<std::string>{"x\ty\\z\n\x01"}));
    EXPECT_EQ(events[1].Name, "b");
    EXPECT_TRUE(events[1].Fields.empty());
}

} // namespace
} // namespace zempa
