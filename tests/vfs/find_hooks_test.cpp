// Directory searches through the installed find hooks, in both modes, with
// this process as the game. Side by side: a real folder searched through the
// real functions and a pack folder holding the same files searched through
// the hooked calls must answer alike, but for the differences each row names.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "hook/api_hook.h"
#include "pack/pack_entry.h"
#include "pack/pack_index.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "file_hook_settings.h"
#include "test_support.h"
#include "vfs/file_hooks.h"
#include "vfs/find_hooks.h"
#include "vfs/file_layer_state.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Unix seconds given to every pack entry and, through SetEntryTimes, to all three times of every
// real shared file, so both sides of a search report equal timestamps.
constexpr uint64_t EntrySeconds = 1700000000;

// A plain pack entry stamped with EntrySeconds, so its reported times can equal those
// SetEntryTimes puts on the matching real file.
WriterEntry TimedEntry(std::wstring name, std::string content) {
    WriterEntry entry = PlainEntry(std::move(name), std::move(content));
    entry.ModifiedTime = EntrySeconds;
    return entry;
}

// A directory entry with no content, stamped like the files so that it can appear in listings
// beside them.
WriterEntry FolderEntry(std::wstring name) {
    WriterEntry entry;
    entry.Name = std::move(name);
    entry.Directory = true;
    entry.ModifiedTime = EntrySeconds;
    return entry;
}

// The files both sides hold: name to content.
const std::map<std::wstring, std::string> SharedFiles = {
    {L"a.ybn", "first script"}, {L"b.ybn", "second, longer script"}, {L"noext", "no extension"}};

// One search record reduced to what the two sides are compared on; the defaulted == compares every
// field.
struct Result {
    DWORD Attributes;
    uint64_t Size;
    uint64_t Creation, Access, Write;
    bool operator==(const Result&) const = default;
};

// Lets gtest print a Result when an EXPECT_EQ on listings fails.
std::ostream& operator<<(std::ostream& out, const Result& r) {
    return out << "{attr " << r.Attributes << " size " << r.Size << " times " << r.Creation << "/" << r.Access << "/"
               << r.Write << "}";
}

// Rebuilds the 64-bit FILETIME count from its halves: high 1 and low 2 give 0x100000002.
uint64_t Join(FILETIME time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

template <typename Data>
std::pair<std::string, Result> Describe(const Data& data, bool normaliseAttributes) {
    std::string name;
    for (auto c : data.cFileName) {
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    // Only the real side is normalised; the pack side's attributes must already come out as
    // directory or normal to compare equal.
    DWORD attributes = data.dwFileAttributes;
    // The emulation reports only the directory bit or "normal".
    if (normaliseAttributes) {
        // A freshly written real file usually reports FILE_ATTRIBUTE_ARCHIVE; here it becomes
        // FILE_ATTRIBUTE_NORMAL, while a folder keeps only FILE_ATTRIBUTE_DIRECTORY.
        attributes = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    }
    // Directories get zero size and times below, so folder timestamps, which the test never sets
    // on the real side, are left out of the comparison.
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {name,
            {attributes, directory ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
             directory ? 0 : Join(data.ftCreationTime), directory ? 0 : Join(data.ftLastAccessTime),
             directory ? 0 : Join(data.ftLastWriteTime)}};
}

// Which entry point a row searches with. FirstA also turns the path into its narrow form and reads
// narrow records.
enum class Call { FirstW, FirstExW, FirstA };

// One case of the side-by-side test, run once against the real folder and once against the pack
// folder.
struct Row {
    const char* Label;
    Call Function;
    std::wstring Pattern; // below the searched folder; empty: the folder itself
    FINDEX_INFO_LEVELS Level = FindExInfoStandard;
    FINDEX_SEARCH_OPS Op = FindExSearchNameMatch;
    bool NullRecord = false;
    bool Missing = false;       // search a folder that exists nowhere
    bool DirectoriesOnly = false; // the pack side leaves out files; the real one does not
};


// Everything one search produced. Names is keyed by name, so the order in which records arrive
// does not matter.
struct Listing {
    bool Opened = false;
    DWORD FirstError = 0;
    std::map<std::string, Result> Names;
    // EndError is read right after the last FindNext fails. EndErrorAgain comes from one further
    // call past the end, so the test can check that the end keeps reporting the same error.
    DWORD EndError = 0, EndErrorAgain = 0;
    BOOL Closed = FALSE;
    DWORD NextAfterCloseError = 0;
    // Kept after FindClose so the test can check that the handle was really released.
    HANDLE Handle = nullptr;
};

// Runs the first call, then calls next until it fails, collecting every record; the lambdas choose
// the wide, Ex or narrow functions.
template <typename Data, typename First, typename Next>
Listing RunSearch(First first, Next next, bool normalise) {
    Listing listing;
    Data data{};
    // Cleared so that an error code left by an earlier call cannot be read as this search's
    // FirstError.
    SetLastError(0);
    const HANDLE search = first(&data);
    if (search == INVALID_HANDLE_VALUE) {
        listing.FirstError = GetLastError();
        return listing;
    }
    listing.Opened = true;
    listing.Handle = search;
    listing.Names.insert(Describe(data, normalise));
    while (next(search, &data)) {
        // A name that arrives twice fails the check, since the map keeps only one copy of it.
        EXPECT_TRUE(listing.Names.insert(Describe(data, normalise)).second) << "a name came twice";
    }
    listing.EndError = GetLastError();
    // Stores 0 if a call past the end unexpectedly succeeds, which never equals
    // ERROR_NO_MORE_FILES.
    listing.EndErrorAgain = next(search, &data) ? 0 : GetLastError();
    listing.Closed = FindClose(search);
    return listing;
}

Listing Search(const Row& row, const std::wstring& folder, bool normalise) {
    // With folder "pack" and pattern "*.ybn" this gives "pack\\*.ybn"; with an empty pattern the
    // folder itself is searched.
    const std::wstring path = row.Pattern.empty() ? folder : folder + L"\\" + row.Pattern;
    switch (row.Function) {
    case Call::FirstW:
        return RunSearch<WIN32_FIND_DATAW>(
            [&](WIN32_FIND_DATAW* d) { return FindFirstFileW(path.c_str(), row.NullRecord ? nullptr : d); },
            [](HANDLE h, WIN32_FIND_DATAW* d) { return FindNextFileW(h, d); }, normalise);
    case Call::FirstExW:
        return RunSearch<WIN32_FIND_DATAW>(
            [&](WIN32_FIND_DATAW* d) {
                return FindFirstFileExW(path.c_str(), row.Level, row.NullRecord ? nullptr : d, row.Op, nullptr, 0);
            },
            [](HANDLE h, WIN32_FIND_DATAW* d) { return FindNextFileW(h, d); }, normalise);
    case Call::FirstA: {
        const std::string narrow = fs::path(path).string();
        return RunSearch<WIN32_FIND_DATAA>(
            [&](WIN32_FIND_DATAA* d) { return FindFirstFileA(narrow.c_str(), row.NullRecord ? nullptr : d); },
            [](HANDLE h, WIN32_FIND_DATAA* d) { return FindNextFileA(h, d); }, normalise);
    }
    }
    // Reached only for a Call value outside the enum; the empty Listing counts as not opened.
    return {};
}

// Packs mounted in a fresh game folder with this process as the game; the
// find group installed in the test's mode.
class FindHooksTest : public ::testing::TestWithParam<HookMode> {
protected:
    // Drops any layer left by an earlier test first. Only the real side is built here; each test
    // mounts the packs itself, sometimes after writing its own disk files.
    void SetUp() override {
        ShutdownFileLayer();
        previousDir_ = fs::current_path();
        fs::current_path(dir_.Path());
        // The game's module list is this executable and ucrtbase.dll; import-table patching is
        // chosen by the test's mode.
        hookSettings_.Set({OwnFileName(), L"ucrtbase.dll"}, GetParam() == HookMode::ImportTable);
        fs::create_directories(L"res");
        // Creates both real and real\sub, mirroring the pack folder pack\sub.
        fs::create_directories(L"real\\sub");
        for (const auto& [name, content] : SharedFiles) {
            WriteFile(fs::path(L"real") / name, content);
            // Set after the content is written, because writing the file would change its write
            // time again.
            SetEntryTimes(fs::path(L"real") / name);
        }
    }

    // The layer is shut down before the old directory comes back, while paths still resolve inside
    // the temporary folder.
    void TearDown() override {
        ShutdownFileLayer();
        fs::current_path(previousDir_);
    }

    static void SetEntryTimes(const fs::path& path) {
        const uint64_t time = UnixTimeToFileTime(EntrySeconds);
        // The FILETIME count split into its low and high halves.
        const FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
        // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs; the backup-semantics flag lets
        // the same call open folders as well as files.
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(file, &value, &value, &value));
        CloseHandle(file);
    }

    // The shared files under pack\ (with a folder pack\sub), plus `extra`.
    void MountPacks(std::vector<WriterEntry> extra = {}, NameMode mode = NameMode::PlainNames) {
        PackWriter writer(keys_, mode);
        for (const auto& [name, content] : SharedFiles) writer.Add(TimedEntry(L"pack\\" + name, content));
        writer.Add(FolderEntry(L"pack\\sub"));
        writer.Add(TimedEntry(L"pack\\sub\\inner.txt", "inner"));
        // Extra entries are added after the shared ones and may lie outside pack\, as the merge
        // test's entries do.
        for (WriterEntry& entry : extra) writer.Add(std::move(entry));
        writer.Write(L"res\\game_1.pswj");
        const std::wstring include[] = {L"res\\game_*.pswj"};
        zempa::MountPacks(PresetKeyMountOptions(keys_, include));
        // Stops the test before the hooks are installed if the pack did not mount.
        ASSERT_FALSE(PackEntryMap.empty());
        FileHookOptions hooks;
        hooks.HookFind = true;
        // Both flags are needed, because the Ex rows go through FindFirstFileExW.
        hooks.HookFindFirstFileEx = true;
        InstallFileHooks(hooks);
    }

    TempDir dir_{L"zfind"};
    MessageBoxCapture boxes_;
    PackKeys keys_ = PackKeys::Random();

private:
    fs::path previousDir_;
    FileHookSettings hookSettings_;
};

// Every row is searched under real and under pack. Rows with out-of-range level or op values check
// that the pack side answers exactly as the system does for them.
const Row Rows[] = {
    {"StarW", Call::FirstW, L"*"},
    {"StarExW", Call::FirstExW, L"*"},
    {"StarA", Call::FirstA, L"*"},
    {"StarDotStarWithExtensionlessName", Call::FirstW, L"*.*"},
    {"YbnExW", Call::FirstExW, L"*.ybn"},
    {"YbnA", Call::FirstA, L"*.ybn"},
    {"ExactFileW", Call::FirstW, L"a.ybn"},
    {"ExactFileA", Call::FirstA, L"b.ybn"},
    {"ExactFolderExW", Call::FirstExW, L"sub"},
    {"TrailingSeparator", Call::FirstW, L"sub\\"},
    {"NoMatchW", Call::FirstW, L"*.zzz"},
    {"NoMatchA", Call::FirstA, L"*.zzz"},
    {"MissingFolderW", Call::FirstW, L"*", FindExInfoStandard, FindExSearchNameMatch, false, true},
    {"InfoBasic", Call::FirstExW, L"*", FindExInfoBasic},
    // Wine lists files for this advisory op; the emulation leaves pack files out.
    {"LimitToDirectories", Call::FirstExW, L"*", FindExInfoStandard, FindExSearchLimitToDirectories, false, false,
     true},
    {"InfoLevel2", Call::FirstExW, L"*", static_cast<FINDEX_INFO_LEVELS>(2)},
    {"SearchOp3", Call::FirstExW, L"*", FindExInfoStandard, static_cast<FINDEX_SEARCH_OPS>(3)},
};

TEST_P(FindHooksTest, SideBySideWithARealFolder) {
    MountPacks();
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.Label);
        // Missing rows search two folders that exist on neither side, so only the errors of the
        // failed first calls are compared.
        const Listing real = Search(row, row.Missing ? L"nowhere" : L"real", true);
        const Listing pack = Search(row, row.Missing ? L"packless" : L"pack", false);
        // A mismatch here ends the whole test, skipping the rows after it.
        ASSERT_EQ(pack.Opened, real.Opened) << real.FirstError << " " << pack.FirstError;
        EXPECT_EQ(pack.FirstError, real.FirstError);
        if (!real.Opened) continue;
        std::map<std::string, Result> expected = real.Names;
        // A folder only the packs hold has no "." or "..".
        expected.erase(".");
        expected.erase("..");
        // For LimitToDirectories only sub is left in the expected listing, because "." and ".."
        // were already removed.
        if (row.DirectoriesOnly) std::erase_if(expected, [](const auto& item) {
                return (item.second.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            });
        EXPECT_EQ(pack.Names, expected);
        EXPECT_EQ(pack.EndError, static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_EQ(pack.EndErrorAgain, static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_EQ(real.EndError, pack.EndError);
        EXPECT_TRUE(pack.Closed);
        // After FindClose the emulated search must no longer be known to the layer.
        EXPECT_EQ(LookupVirtualFind(pack.Handle), nullptr);
        DWORD flags = 0;
        // GetHandleInformation fails only if FindClose also released the kernel handle behind the
        // pack search.
        EXPECT_FALSE(GetHandleInformation(pack.Handle, &flags)) << "the search handle was not released";
    }
    // Every pack search opened by the rows has been closed again.
    EXPECT_EQ(VirtualFindCount(), 0u);
}

TEST_P(FindHooksTest, MergesPackEntriesWithRealFilesThePackWinning) {
    fs::create_directories(L"data");
    WriteFile(L"data\\yst00001.ybn", "the disk's older script");
    WriteFile(L"data\\extra.ybn", "extra");
    WriteFile(L"Readme.TXT", "disk readme, longer than the pack's");
    // extra.ybn has no pack counterpart, so its disk write time is read here and expected for all
    // three of its times.
    const HANDLE probe = CreateFileW(L"data\\extra.ybn", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
    FILETIME extraWrite{};
    ASSERT_TRUE(GetFileTime(probe, nullptr, nullptr, &extraWrite));
    CloseHandle(probe);
    // The pack's data\yst00001.ybn shadows the disk's copy, and its readme.txt shadows Readme.TXT
    // even though the case differs.
    MountPacks({TimedEntry(L"data\\yst00001.ybn", "pack script"), TimedEntry(L"readme.txt", "pack")});
    const uint64_t entryTime = UnixTimeToFileTime(EntrySeconds);

    Listing data = Search({"data", Call::FirstW, L"*.ybn"}, L"data", false);
    ASSERT_TRUE(data.Opened) << data.FirstError;
    // The sizes follow the winning contents: "pack script" is 11 bytes and "extra" is 5.
    const std::map<std::string, Result> expected = {
        {"yst00001.ybn", {FILE_ATTRIBUTE_NORMAL, 11, entryTime, entryTime, entryTime}},
        {"extra.ybn", {FILE_ATTRIBUTE_NORMAL, 5, Join(extraWrite), Join(extraWrite), Join(extraWrite)}}};
    EXPECT_EQ(data.Names, expected);

    // Root, through the narrow form: one readme, named and sized as the pack's.
    Listing root = Search({"root", Call::FirstA, L"*.txt"}, L".", false);
    ASSERT_TRUE(root.Opened) << root.FirstError;
    ASSERT_EQ(root.Names.count("readme.txt"), 1u);
    // The size is 4, the length of the pack's "pack", not that of the longer disk text.
    EXPECT_EQ(root.Names.at("readme.txt").Size, 4u);
    EXPECT_EQ(root.Names.count("Readme.TXT"), 0u);

    // A real folder beside pack entries keeps its "." and "..".
    Listing all = Search({"all", Call::FirstExW, L"*"}, L"data", false);
    EXPECT_EQ(all.Names.count("."), 1u);
    EXPECT_EQ(all.Names.at("..").Attributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // Four names: ".", "..", yst00001.ybn and extra.ybn.
    EXPECT_EQ(all.Names.size(), 4u);
}

TEST_P(FindHooksTest, ExactPackFolderAndClosedHandles) {
    MountPacks();
    WIN32_FIND_DATAW data{};
    // The pattern's case differs from the entry's; the record reports the stored name, "sub".
    const HANDLE search = FindFirstFileW(L"PACK\\Sub", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(std::wstring(data.cFileName), L"sub");
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // Naming an exact folder yields a single record, so the next call already reports the end.
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    // A closed search of ours is refused, not passed to the system.
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WIN32_FIND_DATAA narrow{};
    EXPECT_FALSE(FindNextFileA(search, &narrow));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // An open search is dropped at shutdown; its handle is the caller's.
    const HANDLE left = FindFirstFileW(L"pack\\*", &data);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    EXPECT_EQ(VirtualFindCount(), 1u);
    ShutdownFileLayer();
    EXPECT_EQ(VirtualFindCount(), 0u);
    // After shutdown the close goes to the system, which still owns the kernel handle.
    EXPECT_TRUE(CloseHandle(left));
    // The system answers again: no pack folder any more.
    EXPECT_EQ(FindFirstFileW(L"pack\\*", &data), INVALID_HANDLE_VALUE);
    // No pack folder exists on disk, so the system reports a missing path rather than a missing
    // file.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_P(FindHooksTest, HashedNamesFindExactNamesOnly) {
    WriteFile(L"real.txt", "real");
    MountPacks({}, NameMode::HashedNames);
    WIN32_FIND_DATAW data{};
    // With hashed names an exact path is still found, and its record carries the plain name and
    // the entry's size, 12 bytes for "first script".
    const HANDLE exact = FindFirstFileW(L"pack\\a.ybn", &data);
    ASSERT_NE(exact, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(std::wstring(data.cFileName), L"a.ybn");
    EXPECT_EQ(data.nFileSizeLow, SharedFiles.at(L"a.ybn").size());
    EXPECT_TRUE(FindClose(exact));

    // A wildcard in a folder that only the hashed pack holds fails as a missing path.
    EXPECT_EQ(FindFirstFileW(L"pack\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The pack adds nothing to a wildcard search of the root, so the only .txt name left is the
    // disk file.
    const Listing root = Search({"root", Call::FirstExW, L"*.txt"}, L".", false);
    EXPECT_EQ(root.Names.size(), 1u);
    EXPECT_EQ(root.Names.count("real.txt"), 1u);
}

TEST(FindKernelCallerTest, KernelModulesByNameAndReturnAddress) {
    EXPECT_TRUE(IsKernelCallerModule(L"kernel32.dll"));
    EXPECT_TRUE(IsKernelCallerModule(L"KernelBase.dll"));
    // A bare module name without an extension also counts, while a shorter prefix such as "kerne"
    // does not.
    EXPECT_TRUE(IsKernelCallerModule(L"KERNEL"));
    EXPECT_FALSE(IsKernelCallerModule(L"kerne"));
    EXPECT_FALSE(IsKernelCallerModule(L"ntdll.dll"));
    EXPECT_FALSE(IsKernelCallerModule(L""));
    // Wine's kernel32 exports jump into KernelBase, whose own calls miss the
    // detour, so the rule is checked on addresses inside each module.
    const auto inside = [](const wchar_t* module) {
        // An address a little past the module's base, inside its loaded image.
        return reinterpret_cast<const char*>(GetModuleHandleW(module)) + 0x1000;
    };
    EXPECT_TRUE(IsKernelCallerAddress(inside(L"kernel32.dll")));
    EXPECT_TRUE(IsKernelCallerAddress(inside(L"kernelbase.dll")));
    EXPECT_FALSE(IsKernelCallerAddress(inside(L"ntdll.dll")));
    // Code in this executable is not a kernel caller, and neither is an address that lies in no
    // module.
    EXPECT_FALSE(IsKernelCallerAddress(reinterpret_cast<const void*>(&OwnFileName)));
    EXPECT_FALSE(IsKernelCallerAddress(reinterpret_cast<const void*>(0x10)));
}

INSTANTIATE_TEST_SUITE_P(Modes, FindHooksTest, ::testing::Values(HookMode::ImportTable, HookMode::Inline),
                         [](const auto& info) {
                             return info.param == HookMode::ImportTable ? "ImportTable" : "Inline";
                         });

} // namespace
} // namespace zempa::test
