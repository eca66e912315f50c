// The stand-in game started with the library beside it, as a player starts
// it, in both hook modes: its file calls reach the packs through Windows and
// through the C runtime, files that are only on disk still come from the
// disk, and its own save reaches the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

const std::string PackedContent = [] {
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}();

class FileHooksInGameTest : public ::testing::TestWithParam<bool> {
protected:
    bool ImportTable() const { return GetParam(); }

    std::unique_ptr<GameFolder> MakeGame() const {
        GameFolderOptions options;
        options.Ini = std::string("[Advanced]\nIatHookEnabled=") + (ImportTable() ? "True" : "False") + "\n";
        options.Folders = {"tessavarinoli_cn/Resource", "tessavarinoli_cn/Plugin", "data"};
        auto folder = std::make_unique<GameFolder>(options);
        const GameFolder& game = *folder;
        const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
        const fs::path resource = fs::path(L"tessavarinoli_cn") / L"Resource";
        // Signed, so that the background check lets the game run on.
        WriteSignedPack(PackWriter(keys, NameMode::PlainNames)
                            .Add(PlainEntry(L"data\\packed.bin", PackedContent, EntryMethod::Chunked))
                            .Add(PlainEntry(L"data\\both.txt", "pack copy"))
                            .Add(PlainEntry(L"plugin-probe.bin", std::string(1234, 'p'))),
                        game / resource / L"tessavarinoli_cn_1.pswj");
        WriteSignedPack(PackWriter(keys, NameMode::PlainNames)
                            .Add(PlainEntry(L"data\\Compressed.txt", std::string(5000, 'c') + "end",
                                            EntryMethod::AesGcm, Compression::Zstd)),
                        game / resource / L"tessavarinoli_cn_2.pswj");
        game.Write(L"data/both.txt", "disk copy");
        game.Write(L"data/disk.txt", "disk only");
        fs::copy_file(BinDir() / L"hostgame_plugin.dll", game / L"tessavarinoli_cn/Plugin/plugin.dll");
        return folder;
    }
};

TEST_P(FileHooksInGameTest, GameReadsThePacksAndWritesItsSaveToDisk) {
    const auto folder = MakeGame();
    const GameFolder& game = *folder;
    const GameRun run = game.Run({L"read=data\\packed.bin", L"reada=DATA\\Packed.bin", L"crt=data\\packed.bin",
                                  L"crta=data/packed.bin", L"seek=data\\packed.bin|100000|16",
                                  L"info=data\\packed.bin", L"attr=data\\packed.bin", L"read=data\\compressed.txt",
                                  L"read=data\\both.txt", L"crt=data\\both.txt", L"read=data\\disk.txt",
                                  L"crt=data\\disk.txt", L"read=data\\missing.bin", L"map=data\\packed.bin", L"save",
                                  L"load=tessavarinoli_cn\\Plugin\\plugin.dll|HostPluginProbeFileSize", L"probe"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    ASSERT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();

    for (auto [route, path] : {std::pair{"read", "data\\packed.bin"}, {"reada", "DATA\\Packed.bin"},
                               {"crt", "data\\packed.bin"}, {"crta", "data/packed.bin"}}) {
        const GameEvent* read = run.Find(route, {path, "ok"});
        ASSERT_NE(read, nullptr) << route << "\n" << run.Describe();
        EXPECT_EQ(read->Field(2), std::to_string(PackedContent.size())) << route;
        EXPECT_TRUE(read->Field(3) == PackedContent) << route;
    }
    EXPECT_NE(run.Find("seek", {"data\\packed.bin", "ok", "100016", PackedContent.substr(100000, 16)}), nullptr)
        << run.Describe();
    const std::string size = std::to_string(PackedContent.size());
    EXPECT_NE(run.Find("info", {"data\\packed.bin", "ok", "1", "0x80", size, size, "1"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("attr", {"data\\packed.bin", "ok", "0x80"}), nullptr) << run.Describe();
    // Start-up leaves the mapping group out: the system refuses to map the
    // virtual handle, and the game goes on to its next step.
    const GameEvent* map = run.Find("map", {"data\\packed.bin"});
    ASSERT_NE(map, nullptr) << run.Describe();
    EXPECT_NE(map->Field(1), "ok") << run.Describe();
    EXPECT_NE(run.Find("save"), nullptr) << run.Describe();
    EXPECT_NE(run.Find("read", {"data\\compressed.txt", "ok", "5003", std::string(5000, 'c') + "end"}), nullptr)
        << run.Describe();

    // A file in both places comes from the pack, one only on disk from the disk.
    EXPECT_NE(run.Find("read", {"data\\both.txt", "ok", "9", "pack copy"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("crt", {"data\\both.txt", "ok", "9", "pack copy"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("read", {"data\\disk.txt", "ok", "9", "disk only"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("crt", {"data\\disk.txt", "ok", "9", "disk only"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("read", {"data\\missing.bin", "error", "2"}), nullptr) << run.Describe();

    // In the translation's own save folder, on disk.
    ASSERT_NE(run.Find("save", {"save_cn\\save01.dat", "ok"}), nullptr) << run.Describe();
    EXPECT_EQ(ReadFile(game / L"save_cn" / L"save01.dat"), "tessavarinoli save 1\r\n");
    EXPECT_EQ(ReadFile(game / L"data" / L"both.txt"), "disk copy");

    // Import-table mode replaces the calls of the game and the C runtime
    // only; inline mode those of every module, here a library of the game.
    const GameEvent* plugin = run.Find("load", {"tessavarinoli_cn\\Plugin\\plugin.dll", "ok"});
    ASSERT_NE(plugin, nullptr) << run.Describe();
    EXPECT_EQ(plugin->Field(2), ImportTable() ? "-2" : "1234");
    const GameEvent* createFile = run.Find("probe", {"now", "kernel32.dll!CreateFileW"});
    ASSERT_NE(createFile, nullptr) << run.Describe();
    if (ImportTable()) EXPECT_EQ(createFile->Field(2), "winmm.dll");
    else EXPECT_NE(createFile->Field(2), "winmm.dll");
    EXPECT_EQ(createFile->Field(3), "winmm.dll");
    // The find group stays off.
    const GameEvent* find = run.Find("probe", {"now", "kernel32.dll!FindFirstFileW"});
    ASSERT_NE(find, nullptr) << run.Describe();
    EXPECT_NE(find->Field(3), "winmm.dll");
}

INSTANTIATE_TEST_SUITE_P(Modes, FileHooksInGameTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ImportTable" : "Inline");
});

} // namespace
} // namespace zempa::test
