// In the stand-in game: packs signed with each accepted scheme pass their
// background checks, with the key in the pack itself or in another one, and
// the game runs to its end.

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

struct SignedGameCase {
    SignatureAlgorithm Algorithm;
    bool KeyInOtherPack; // the second pack's key travels in the first
    const char* Name;
};

void PrintTo(const SignedGameCase& signedCase, std::ostream* out) { *out << signedCase.Name; }

class PackSignatureInGame : public ::testing::TestWithParam<SignedGameCase> {};

TEST_P(PackSignatureInGame, SignedPacksLetTheGameRunToItsEnd) {
    GameFolderOptions options;
    options.Ini = "[Advanced]\n";
    options.Folders = {"tessavarinoli_cn/Resource"};
    GameFolder game(options);
    const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
    const fs::path resource = game / L"tessavarinoli_cn" / L"Resource";
    const PackSigner signer(GetParam().Algorithm);

    PackWriter first(keys, NameMode::PlainNames);
    first.Add(PlainEntry(L"base\\first.txt", "first pack")).Add(PublicKeyEntry(L"tessavarinoli_cn_1.pswj", signer));
    PackWriter second(keys, NameMode::PlainNames);
    second.Add(PlainEntry(L"base\\second.txt", "second pack"));
    (GetParam().KeyInOtherPack ? first : second)
        .Add(PublicKeyEntry(L"tessavarinoli_cn_2.pswj", signer, EntryMethod::XChaCha20Stream));
    first.Write(resource / L"tessavarinoli_cn_1.pswj");
    second.Write(resource / L"tessavarinoli_cn_2.pswj");
    signer.SignPackFile(resource / L"tessavarinoli_cn_1.pswj");
    signer.SignPackFile(resource / L"tessavarinoli_cn_2.pswj");

    // Held long enough for both checks to end while the game runs.
    const GameRun run = game.Run({L"read=base\\first.txt", L"hold=4000", L"read=base\\second.txt"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    EXPECT_NE(run.Find("read", {"base\\first.txt", "ok", "10", "first pack"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("read", {"base\\second.txt", "ok", "11", "second pack"}), nullptr) << run.Describe();
    EXPECT_NE(run.Find("end", {"0"}), nullptr) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, PackSignatureInGame,
    ::testing::Values(SignedGameCase{SignatureAlgorithm::MlDsa44, false, "MlDsa44"},
                      SignedGameCase{SignatureAlgorithm::MlDsa65, true, "MlDsa65KeyInOtherPack"},
                      SignedGameCase{SignatureAlgorithm::MlDsa87, false, "MlDsa87"},
                      SignedGameCase{SignatureAlgorithm::Dilithium4x4Round3, true, "Dilithium4x4KeyInOtherPack"},
                      SignedGameCase{SignatureAlgorithm::Dilithium6x5Round3, false, "Dilithium6x5"},
                      SignedGameCase{SignatureAlgorithm::Dilithium8x7Round3, true, "Dilithium8x7KeyInOtherPack"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zempa::test
