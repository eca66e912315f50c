// The stand-in game loads a DLL that exists only in a signed pack, through
// its own import table's LoadLibrary forms, with each in-memory back end and
// in both hook modes: one handle, exports by name and ordinal, data and
// relocated pointers, the forwarder, one FreeLibrary per load, detach seen,
// then the system's answer, and a fresh load afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

struct GameLoaderCase {
    bool ImportTable;
    int Backend;
    // What the DLL notes from load to unload (T/t TLS callbacks, A/D entry
    // point): the default back end detaches the entry point, then the TLS
    // callbacks; the image loader the entry point only; the manual mapper
    // the TLS callbacks, then the entry point.
    const char* Events;
    // GetProcAddress of the lower-case name: back end 3 matches names
    // without ASCII case.
    const char* LowerCaseName;
    // GetModuleHandleW while loaded: only the default back end makes the
    // module known to the system's loader.
    const char* SystemKnowsLoaded;
};

void PrintTo(const GameLoaderCase& c, std::ostream* out) {
    *out << (c.ImportTable ? "ImportTable" : "Inline") << " back end " << c.Backend;
}

constexpr char PreferredBase[] = "0x30000000";

class LibraryInGameTest : public ::testing::TestWithParam<GameLoaderCase> {};

TEST_P(LibraryInGameTest, GameLoadsUsesAndFreesAPackOnlyDll) {
    const GameLoaderCase& c = GetParam();
    GameFolderOptions options;
    options.Ini = std::string("[Advanced]\nIatHookEnabled=") + (c.ImportTable ? "True" : "False") +
                  "\nMemoryModuleBackend=" + std::to_string(c.Backend) + "\n";
    options.Folders = {"tessavarinoli_cn/Resource"};
    const GameFolder game(options);
    const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
    WriterEntry dll = PlainEntry(L"pack_dll.dll", ReadFile(BinDir() / L"pack_dll.dll"), EntryMethod::Chunked,
                                 Compression::Zstd);
    dll.Library = true;
    dll.ChunkSize = 4096;
    // Signed, so that the background check lets the game run on.
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(std::move(dll)),
                    game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");

    const GameRun run = game.Run({L"dll=pack_dll.dll"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();

    // W, A and ExW as a data file: one load at the preferred base; one TLS
    // callback and one entry point call.
    EXPECT_NE(run.Find("dll-load", {"pack_dll.dll", "ok", PreferredBase, PreferredBase, PreferredBase, "TA"}),
              nullptr)
        << run.Describe();
    // Value through the relocated pointer, ordinal 6 (PackAddOne), data,
    // pointer to the data, forwarder to kernel32, lower-case name, one past
    // the last ordinal, the system's view of the name.
    EXPECT_NE(run.Find("dll-exports", {"pack_dll.dll", "42", "2", "42", "relocated", "kernel32", c.LowerCaseName,
                                       "none", c.SystemKnowsLoaded}),
              nullptr)
        << run.Describe();
    // Two frees keep it, the third unloads it, the fourth reaches the system.
    EXPECT_NE(run.Find("dll-free", {"pack_dll.dll", "TRUE", "TRUE", "42", "TA", "TRUE", c.Events, "error 126", "FALSE"}),
              nullptr)
        << run.Describe();
    EXPECT_NE(run.Find("dll-reload", {"pack_dll.dll", "ok", PreferredBase, "42", "TRUE", c.Events}), nullptr)
        << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, LibraryInGameTest,
    ::testing::Values(GameLoaderCase{true, 1, "TADt", "error 127", PreferredBase},
                      GameLoaderCase{false, 1, "TADt", "error 127", PreferredBase},
                      GameLoaderCase{true, 2, "TAD", "error 127", "error 126"},
                      GameLoaderCase{false, 2, "TAD", "error 127", "error 126"},
                      GameLoaderCase{true, 3, "TAtD", "found", "error 126"},
                      GameLoaderCase{false, 3, "TAtD", "found", "error 126"}),
    [](const ::testing::TestParamInfo<GameLoaderCase>& info) {
        return std::string(info.param.ImportTable ? "ImportTable" : "Inline") + "Backend" +
               std::to_string(info.param.Backend);
    });

} // namespace
} // namespace zempa::test
