// Mounting packs found on disk: order, winners, skipped packs, listings,
// lookups, the base folder and the keys; and the start-up's own mount.

#include <gtest/gtest.h>

#include <windows.h>

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/module_registry.h"
#include "core/startup.h"
#include "pack/entry_lookup.h"
#include "pack/pack_crypto.h"
#include "pack/pack_entry.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"
#include "vfs/path_normalize.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t RootWarningCaption[] = L"V-WARNING";

std::wstring FileName(const std::wstring* packPath) {
    return packPath == nullptr ? std::wstring() : fs::path(*packPath).filename().wstring();
}

std::wstring ToUpper(std::wstring text) {
    for (auto& c : text) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
    return text;
}

std::vector<std::wstring> MountedNames() {
    std::vector<std::wstring> names;
    for (const auto& pack : MountedPackList) names.push_back(fs::path(pack).filename().wstring());
    return names;
}

// Every test mounts in a fresh current directory, which becomes BaseDir.
class PackMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        UnmountPacks();
        previous_ = fs::current_path();
        fs::current_path(dir_.Path());
    }
    void TearDown() override {
        UnmountPacks();
        fs::current_path(previous_);
    }

    PackWriter Writer(NameMode mode = NameMode::PlainNames) const { return PackWriter(keys_, mode); }

    void Mount(std::vector<std::wstring> include, std::vector<std::wstring> exclude = {}) {
        include_ = std::move(include);
        exclude_ = std::move(exclude);
        MountPacks(PresetKeyMountOptions(keys_, include_, exclude_));
    }

    // Boxes other than the warning that the test executable does not lie
    // below the current directory.
    std::vector<CapturedBox> Boxes() const {
        std::vector<CapturedBox> boxes;
        for (auto& box : capture_.Boxes()) {
            if (box.Caption != RootWarningCaption) boxes.push_back(box);
        }
        return boxes;
    }

    static std::wstring Full(const fs::path& relative) { return (fs::current_path() / relative).wstring(); }

    TempDir dir_{L"zmount"};
    MessageBoxCapture capture_;
    PackKeys keys_ = PackKeys::Random();

private:
    fs::path previous_;
    std::vector<std::wstring> include_;
    std::vector<std::wstring> exclude_;
};

TEST_F(PackMountTest, PacksMountInNaturalOrderAndTheLastOneWins) {
    fs::create_directory(L"res");
    // Written out of order; a plain text sort would put x_10 before x_2.
    for (const wchar_t* name : {L"x_2", L"x_10", L"x_1"}) {
        Writer()
            .Add(PlainEntry(L"Shared.txt", "from " + Narrow(name)))
            .Add(PlainEntry(std::wstring(L"only\\") + name + L".txt", "own"))
            .Write(fs::path(L"res") / (std::wstring(name) + L".pswj"));
    }
    Mount({L"res\\x_*.pswj"});

    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(MountedNames(), (std::vector<std::wstring>{L"x_1.pswj", L"x_2.pswj", L"x_10.pswj"}));
    // Elements hold full paths although the pattern was relative.
    EXPECT_EQ(MountedPackList.front(), Full(L"res\\x_1.pswj"));

    const PackEntry* shared = FindVirtualFileEntry(L"shared.txt");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(FileName(shared->packPath), L"x_10.pswj");
    EXPECT_EQ(shared->size, std::string("from x_10").size());
    EXPECT_EQ(*shared->packPath, MountedPackList.back()) << "the entry refers to its pack's element";
    const PackEntry* own = FindVirtualFileEntry(L"only\\x_2.txt");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own->packPath, Full(L"res\\x_2.pswj"));

    // Their signature checks wait for the end of start-up, in mount order
    // (started and run by the signature tests: these packs are unsigned).
    EXPECT_EQ(PacksAwaitingSignatureCheck(),
              (std::vector<std::wstring>(MountedPackList.begin(), MountedPackList.end())));

    // Listed once, and the listing leads to the winner.
    const auto root = DirectoryTable.find(L"");
    ASSERT_NE(root, DirectoryTable.end());
    ASSERT_EQ(root->second.size(), 1u);
    EXPECT_EQ(root->second[0]->first, L"shared.txt");
    EXPECT_EQ(root->second[0]->second, shared);
    const auto only = DirectoryTable.find(L"only");
    ASSERT_NE(only, DirectoryTable.end());
    std::vector<std::wstring> listed;
    for (auto listing : only->second) listed.emplace_back(listing->first);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"only\\x_1.txt", L"only\\x_2.txt", L"only\\x_10.txt"}));

    // The mount fixed the base folder and the volume serial number.
    wchar_t current[MAX_PATH]{};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    EXPECT_EQ(BaseDir, LowerAscii(current));
    EXPECT_EQ(CurrentDir, BaseDir);
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(VolumeSerialNumber, serial);
    EXPECT_EQ(std::vector<uint8_t>(PackMasterKey.begin(), PackMasterKey.end()), keys_.PackMasterKey);
}

TEST_F(PackMountTest, BadPacksAreSkippedWithTheirBoxAndTheRestMount) {
    fs::create_directory(L"res");
    Writer().Add(PlainEntry(L"a.txt", "a")).Write(L"res\\x_1.pswj");
    WriteFile(L"res\\x_2.pswj", std::string(700, 'z'));                                   // not a pack
    PackWriter(PackKeys::Random(), NameMode::PlainNames).Add(PlainEntry(L"b.txt", "b")).Write(L"res\\x_3.pswj"); // other keys
    Writer().Add(PlainEntry(L"c.txt", "c")).Add(PlainEntry(L"a.txt", "c")).Write(L"res\\x_4.pswj");
    fs::create_directory(L"res\\x_5.pswj"); // a folder named like a pack is tried too
    Mount({L"res\\x_*.pswj"});

    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    const wchar_t* failed[] = {L"res\\x_2.pswj", L"res\\x_3.pswj", L"res\\x_5.pswj"};
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The path as found, not its full form.
        EXPECT_EQ(boxes[i].Text, std::wstring(L"Fail to analyze pswj file: [") + failed[i] + L"]");
        EXPECT_EQ(boxes[i].Caption, L"V-ERROR");
        EXPECT_EQ(boxes[i].Flags, static_cast<UINT>(MB_ICONERROR));
    }
    EXPECT_EQ(MountedNames(), (std::vector<std::wstring>{L"x_1.pswj", L"x_4.pswj"}));
    EXPECT_FALSE(HasVirtualFileEntry(L"b.txt"));
    ASSERT_TRUE(HasVirtualFileEntry(L"c.txt"));
    EXPECT_EQ(FileName(FindVirtualFileEntry(L"a.txt")->packPath), L"x_4.pswj");
}

TEST_F(PackMountTest, ExcludePatternsMatchThePathAsFoundAndDuplicatesStay) {
    fs::create_directory(L"res");
    for (const wchar_t* name : {L"x_1", L"x_2", L"y_1"}) {
        Writer().Add(PlainEntry(std::wstring(name) + L".txt", "")).Write(fs::path(L"res") / (std::wstring(name) + L".pswj"));
    }
    // The second exclude pattern names the full path, which is never matched.
    Mount({L"res\\x_*.pswj", L"res\\?_1.pswj", L"nothing\\*.pswj"},
          {L"res\\x_2.*", Full(L"res\\y_1.pswj")});
    EXPECT_TRUE(Boxes().empty());
    // x_1 is found by two patterns and mounts twice.
    EXPECT_EQ(MountedNames(), (std::vector<std::wstring>{L"x_1.pswj", L"x_1.pswj", L"y_1.pswj"}));
    EXPECT_FALSE(HasVirtualFileEntry(L"x_2.txt"));
    EXPECT_TRUE(HasVirtualFileEntry(L"y_1.txt"));
    // The later copy supplies the entry.
    EXPECT_EQ(FindVirtualFileEntry(L"x_1.txt")->packPath, &*std::next(MountedPackList.begin()));
}

TEST_F(PackMountTest, WithoutPacksTheBaseFolderAndKeysAreStillSet) {
    Mount({L"res\\x_*.pswj"});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(MountedPackList.empty());
    EXPECT_TRUE(PackEntryMap.empty());
    EXPECT_TRUE(DirectoryTable.empty());
    EXPECT_FALSE(BaseDir.empty());
    EXPECT_EQ(CurrentDir, BaseDir);
    EXPECT_EQ(PackMasterKey.size(), 64u);
}

TEST_F(PackMountTest, PlainNameLookupsUseTheNormalisedKeyAsItIs) {
    fs::create_directory(L"res");
    Writer().Add(PlainEntry(L"Data\\\u00C4b.txt", "x")).Add(PlainEntry(L"Folder\\Inner", "")).Write(L"res\\x_1.pswj");
    Mount({L"res\\x_1.pswj"});

    const NormalizedPath path = NormalizeGamePath(L"DATA\\\u00C4b.TXT");
    EXPECT_NE(FindVirtualFileEntry(path.Key()), nullptr);
    // Only A to Z are folded: the other case of a non-ASCII letter is another name.
    EXPECT_EQ(FindVirtualFileEntry(NormalizeGamePath(L"data\\\u00E4b.txt").Key()), nullptr);
    // Keys need no terminator.
    const std::wstring longer = L"folder\\innerXYZ";
    EXPECT_TRUE(HasVirtualFileEntry(longer.data(), longer.size() - 3));
    EXPECT_FALSE(HasVirtualFileEntry(longer.data(), longer.size()));
    EXPECT_EQ(FindVirtualFileEntry(longer.data(), 0), nullptr);
    EXPECT_FALSE(HasVirtualFileEntry(nullptr, 0));
}

TEST_F(PackMountTest, HashedNameLookupsGoThroughThePathDigest) {
    fs::create_directory(L"res");
    Writer(NameMode::HashedNames).Add(PlainEntry(L"Base\\TransMap.json", "{}")).Write(L"res\\x_1.pswj");
    Mount({L"res\\x_1.pswj"});
    ASSERT_TRUE(Boxes().empty());
    ASSERT_EQ(PackNameMode, NameMode::HashedNames);

    const NormalizedPath path = NormalizeGamePath(L"BASE\\transmap.JSON");
    const PackEntry* entry = FindVirtualFileEntry(path.Key());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 2u);
    EXPECT_EQ(PackEntryMap.begin()->first, HashPathName(L"base\\transmap.json"));
    // The plain key is not a map key in this mode, and an empty key is not hashed
    // into the digest of empty input.
    EXPECT_FALSE(HasVirtualFileEntry(L"Base\\TransMap.json"));
    const std::wstring emptyDigest = HashPathName(L"");
    PackEntry emptyEntry;
    PackEntryMap.emplace(emptyDigest, &emptyEntry);
    EXPECT_FALSE(HasVirtualFileEntry(L"", 0));
    PackEntryMap.erase(emptyDigest);
    EXPECT_TRUE(DirectoryTable.empty());
}

TEST_F(PackMountTest, CurrentDirectoryOutsideTheGameFolderIsWarnedAbout) {
    wchar_t current[MAX_PATH]{};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    wchar_t exe[MAX_PATH]{};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    const std::wstring text = std::wstring(L"检测到当前根目录与主模块路径不匹配，可能是由于 SteamOS 的符号链接等原因导致的，"
                                           L"容易造成汉化失效\n当前根目录: [") +
                              current + L"]\n模块路径: [" + exe +
                              L"]\n将游戏移动至更靠近盘符根部以避开符号链接可以解决这一问题";
    Mount({});
    auto boxes = capture_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, L"V-WARNING");
    EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes[0].Text, text);

    // From the executable's own folder: no warning; from the same folder
    // spelled in another case: the warning again.
    const std::wstring folder = fs::path(exe).parent_path().wstring();
    for (const auto& [directory, warned] : {std::pair{folder, false}, std::pair{ToUpper(folder), true}}) {
        SCOPED_TRACE(Narrow(directory));
        const size_t before = capture_.Boxes().size();
        ASSERT_TRUE(SetCurrentDirectoryW(directory.c_str()));
        Mount({});
        boxes = capture_.Boxes();
        ASSERT_EQ(boxes.size(), before + (warned ? 1u : 0u));
        if (warned) {
            EXPECT_NE(boxes.back().Text.find(L"[" + directory + L"]"), std::wstring::npos);
        }
    }
}

TEST_F(PackMountTest, KeysAreDerivedFromTheModulesWithoutPresets) {
    wchar_t exe[MAX_PATH]{};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    // In the test executable this library's code and the game are one module.
    const PackKeys derived = PackKeys::FromModules(exe, exe);
    fs::create_directory(L"res");
    PackWriter(derived, NameMode::PlainNames).Add(PlainEntry(L"a.txt", "a")).Write(L"res\\x_1.pswj");
    for (bool hashOwnModule : {false, true}) {
        SCOPED_TRACE(hashOwnModule);
        UnmountPacks();
        const std::wstring patterns[] = {L"res\\*.pswj"};
        MountOptions options;
        options.IncludePatterns = patterns;
        options.HashOwnModule = hashOwnModule;
        MountPacks(std::move(options));
        EXPECT_TRUE(Boxes().empty());
        EXPECT_TRUE(HasVirtualFileEntry(L"a.txt"));
        EXPECT_EQ(std::vector<uint8_t>(PackMasterKey.begin(), PackMasterKey.end()), derived.PackMasterKey);
    }
}

TEST_F(PackMountTest, ASecondMountKeepsEveryListingValid) {
    fs::create_directory(L"res");
    Writer().Add(PlainEntry(L"d\\first.txt", "1")).Write(L"res\\a_1.pswj");
    PackWriter many = Writer();
    for (int i = 0; i < 300; ++i) many.Add(PlainEntry(L"d\\n" + std::to_wstring(i), ""));
    many.Write(L"res\\b_1.pswj");
    Mount({L"res\\a_*.pswj"});
    Mount({L"res\\b_*.pswj"}); // grows the map well past its first capacity

    absl::flat_hash_set<const void*> elements;
    for (const auto& element : PackEntryMap) elements.insert(&element);
    size_t listed = 0;
    for (const auto& [directory, listings] : DirectoryTable) {
        for (auto listing : listings) {
            ASSERT_TRUE(elements.contains(listing)) << "a listing points outside the map";
            ++listed;
        }
    }
    EXPECT_EQ(listed, 301u);
    EXPECT_EQ(DirectoryTable.at(L"d").front()->first, L"d\\first.txt");
}

TEST_F(PackMountTest, UnmountClearsEverythingTheMountSet) {
    fs::create_directory(L"res");
    Writer(NameMode::HashedNames).Add(PlainEntry(L"a.txt", "a")).Write(L"res\\x_1.pswj");
    Writer().Add(PlainEntry(L"b.txt", "b")).Write(L"res\\y_1.pswj");
    Mount({L"res\\*.pswj"});
    ASSERT_TRUE(HasVirtualFileEntry(L"a.txt"));
    ASSERT_EQ(Boxes().size(), 1u) << "the plain-names pack does not fit the decided mode";
    ASSERT_EQ(PacksAwaitingSignatureCheck().size(), 1u);
    UnmountPacks();
    EXPECT_TRUE(PacksAwaitingSignatureCheck().empty());
    EXPECT_FALSE(HasVirtualFileEntry(L"a.txt"));
    EXPECT_TRUE(PackEntryMap.empty());
    EXPECT_TRUE(DirectoryTable.empty());
    EXPECT_TRUE(MountedPackList.empty());
    EXPECT_TRUE(BaseDir.empty());
    EXPECT_TRUE(CurrentDir.empty());
    EXPECT_EQ(VolumeSerialNumber, 0u);
    EXPECT_TRUE(PackMasterKey.empty());
    EXPECT_FALSE(PackModeDecided);
    // The mode is free again: the plain-names pack now mounts.
    Mount({L"res\\y_1.pswj"});
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(HasVirtualFileEntry(L"b.txt"));
}

TEST(PackMasterKeyExit, ForgotLastAfterEveryOtherExitCallback) {
    const auto& callbacks = ExitCallbackRegistry();
    ASSERT_FALSE(callbacks.empty());
    const auto* first = callbacks.front().target<void (*)() noexcept>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, &ForgetPackMasterKey);

    PackMasterKey.assign(64, 0x5A);
    const uint8_t* bytes = PackMasterKey.data();
    ForgetPackMasterKey();
    EXPECT_TRUE(PackMasterKey.empty());
    EXPECT_EQ(PackMasterKey.capacity(), 0u);
    // Zeroed, yet not freed: still readable.
    EXPECT_EQ(std::count(bytes, bytes + 64, 0), 64);
    ForgetPackMasterKey(); // nothing held: nothing to do
    EXPECT_TRUE(PackMasterKey.empty());
}

// The start-up step: the project's packs below the current directory, keyed
// by the game executable and this library's own file.
TEST_F(PackMountTest, ProjectPacksMountFromTheLocalisationFolder) {
    wchar_t exe[MAX_PATH]{};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    const PackKeys derived = PackKeys::FromModules(exe, exe);
    const fs::path resource = fs::path(L"tessavarinoli_cn") / L"Resource";
    fs::create_directories(resource);
    for (const wchar_t* suffix : {L"10", L"9"}) {
        PackWriter(derived, NameMode::PlainNames)
            .Add(PlainEntry(L"base\\transMap.json", Narrow(suffix)))
            .Write(resource / (std::wstring(L"tessavarinoli_cn_") + suffix + L".pswj"));
    }
    // Neither of these matches the pattern.
    PackWriter(derived, NameMode::PlainNames).Add(PlainEntry(L"other.txt", "")).Write(resource / L"other_1.pswj");
    PackWriter(derived, NameMode::PlainNames).Add(PlainEntry(L"other.txt", "")).Write(L"tessavarinoli_cn_1.pswj");

    MountProjectPacks();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(MountedNames(), (std::vector<std::wstring>{L"tessavarinoli_cn_9.pswj", L"tessavarinoli_cn_10.pswj"}));
    const PackEntry* map = FindVirtualFileEntry(NormalizeGamePath(L"base\\transMap.json").Key());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size, 2u) << "from the pack mounted last";
    EXPECT_FALSE(HasVirtualFileEntry(L"other.txt"));
    EXPECT_EQ(std::vector<uint8_t>(PackMasterKey.begin(), PackMasterKey.end()), derived.PackMasterKey);
}

} // namespace
} // namespace zempa::test
