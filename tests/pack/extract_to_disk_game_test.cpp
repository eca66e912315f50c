// In the stand-in game: start-up copies the licence text out of the packs to
// tessavarinoli_cn\License\LICENSE.TXT, leaves an identical file alone,
// replaces a different one, and ends with its box when the path is taken by
// a folder.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

const fs::path LicenceRelative = fs::path(L"tessavarinoli_cn") / L"License" / L"LICENSE.TXT";

std::unique_ptr<GameFolder> MakeGame(const std::string& licence) {
    GameFolderOptions options;
    options.Ini = "[Advanced]\n";
    options.Folders = {"tessavarinoli_cn/Resource"};
    auto game = std::make_unique<GameFolder>(options);
    const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
    // Compressed and not chunked: read out in one call.
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames)
                        .Add(PlainEntry(L"tessavarinoli_cn\\License\\LICENSE.TXT", licence, EntryMethod::AesGcm,
                                        Compression::Zstd)),
                    *game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");
    return game;
}

std::vector<std::wstring> FolderNames(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().wstring());
    return names;
}

TEST(ExtractionInGame, LicenceIsWrittenOnceReplacedWhenItDiffersAndAFolderInItsPlaceEndsTheGame) {
    std::string licence;
    for (int line = 0; licence.size() < 1'500'000; ++line) licence += "licence line " + std::to_string(line) + "\r\n";
    const auto folder = MakeGame(licence);
    const GameFolder& game = *folder;
    const fs::path target = game / LicenceRelative;

    // First run: the folder chain and the exact bytes.
    GameRun run = game.Run({L"plain"});
    ASSERT_TRUE(run.LibraryFromGameFolder) << run.Describe();
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    ASSERT_TRUE(fs::exists(target)) << run.Describe();
    EXPECT_TRUE(ReadFile(target) == licence);
    EXPECT_EQ(FolderNames(target.parent_path()), std::vector<std::wstring>{L"LICENSE.TXT"});

    // Identical: not touched, its write time included.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(target, old);
    const auto stamped = fs::last_write_time(target); // as the file system keeps it
    run = game.Run({L"plain"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_EQ(fs::last_write_time(target), stamped);

    // Same size, other bytes: replaced.
    std::string changed = licence;
    changed[changed.size() / 2] ^= 0x01;
    WriteFile(target, changed);
    run = game.Run({L"plain"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(ReadFile(target) == licence);
    EXPECT_EQ(FolderNames(target.parent_path()), std::vector<std::wstring>{L"LICENSE.TXT"});

    // A folder at the path: the box, exit code 1, no copy left behind.
    fs::remove(target);
    fs::create_directory(target);
    run = game.Run({L"plain"});
    EXPECT_EQ(run.ExitCode, 1u) << run.Describe();
    EXPECT_EQ(run.Find("plain"), nullptr) << "the game must not run on";
    ASSERT_EQ(run.Boxes.size(), 1u) << run.Describe();
    EXPECT_EQ(run.Boxes[0].Caption, L"V-ERROR");
    EXPECT_EQ(run.Boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(run.Boxes[0].Text, L"Fail to output file: tessavarinoli_cn\\License\\LICENSE.TXT");
    EXPECT_EQ(FolderNames(target.parent_path()), std::vector<std::wstring>{L"LICENSE.TXT"});
    EXPECT_TRUE(fs::is_directory(target));
}

TEST(ExtractionInGame, EmptyLicenceEntryGivesAnEmptyFile) {
    const auto folder = MakeGame("");
    const GameRun run = folder->Run({L"plain"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Describe();
    EXPECT_TRUE(run.Boxes.empty()) << run.Describe();
    const fs::path target = *folder / LicenceRelative;
    ASSERT_TRUE(fs::is_regular_file(target)) << run.Describe();
    EXPECT_EQ(fs::file_size(target), 0u);
}

} // namespace
} // namespace zempa::test
