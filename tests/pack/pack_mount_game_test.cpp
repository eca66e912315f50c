// The start-up of the real library in the stand-in game mounts the project's
// packs: keyed by the game executable and the library's own file, found in
// the localisation folder below the game's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

TEST(PackMountInGame, BadPacksShowTheirBoxesWhileTheGoodOnesMount) {
    GameFolderOptions options;
    options.Ini = "[Advanced]\n";
    options.Folders = {"tessavarinoli_cn/Resource"};
    GameFolder game(options);
    // The keys the library derives in the game: the index key from its own
    // file, the master key from the executable.
    const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
    const fs::path resource = fs::path(L"tessavarinoli_cn") / L"Resource";
    auto pack = [&](const wchar_t* suffix) {
        return resource / (std::wstring(L"tessavarinoli_cn_") + suffix + L".pswj");
    };

    WriterEntry entry;
    entry.Name = L"base\\transMap.json";
    entry.Content = "{}";
    // The packs that mount are signed: their background checks pass quietly.
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(entry), game / pack(L"1"));
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(entry), game / pack(L"10"));
    game.Write(pack(L"3"), std::string(1000, 'z'));
    // Sealed for another library: its index does not open.
    PackWriter(PackKeys::Random(), NameMode::PlainNames).Add(entry).Write(game / pack(L"2"));

    const GameRun run = game.Run({L"plain"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Text;
    EXPECT_EQ(run.ExitCode, 0u) << run.Text;
    EXPECT_NE(run.Find("plain", {"ran"}), nullptr) << run.Text;
    // One box per bad pack, in mount order, with the path as found; none for
    // the packs that opened with the keys derived in the game process.
    ASSERT_EQ(run.Boxes.size(), 2u) << run.Text;
    for (size_t i = 0; i < 2; ++i) {
        const std::wstring path = pack(i == 0 ? L"2" : L"3").wstring();
        EXPECT_EQ(run.Boxes[i].Caption, L"V-ERROR");
        EXPECT_EQ(run.Boxes[i].Flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(run.Boxes[i].Text, L"Fail to analyze pswj file: [" + path + L"]");
    }
}

} // namespace
} // namespace zempa::test
