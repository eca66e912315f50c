// Files that are in no pack must behave exactly as without the file hooks.
// One table of path forms runs through this process's own calls twice, in a
// fresh copy of the same folders each time: before the hooks are installed
// and with them, in both modes, with no pack mounted. Each row compares the
// return value, the last error, which file was read and what the folders
// hold afterwards (names compared without case: the hooks hand the system
// lower-cased names, and that is all they may change).
//
// Then, with a pack mounted: a game that changes into its own folder and a
// sub-folder opens its pack files by relative name, and a real file it
// creates by relative name lands, lower-cased, in the current folder.

#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "file_hook_settings.h"
#include "test_support.h"
#include "vfs/file_hooks.h"
#include "vfs/file_layer_state.h"
#include "vfs/virtual_file.h"

namespace zempa {
void PrintTo(HookMode mode, std::ostream* out); // with the file hook tests
} // namespace zempa

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD Sentinel = 0x0BADF00D;

std::string Narrow(const std::wstring& text) { return WideToMultiByte(text, CP_ACP); }

// What one call did.
struct Outcome {
    int64_t Result = 0;
    DWORD Error = 0;
    std::string Detail; // content read, attributes and size
    std::vector<std::string> Disk;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "result " << outcome.Result << ", error " << outcome.Error << ", detail \"" << outcome.Detail
        << "\", disk:";
    for (const std::string& line : outcome.Disk) out << " " << line;
    return out;
}

enum class Call { CreateW, CreateA, AttrW, AttrA, AttrExW, AttrExA, ExistsW, ExistsA, FopenW, FopenA };

enum class Where { Game, Other, OtherSub, DriveZ, Windows };

struct Row {
    const char* Name;
    Where Current;
    Call Function;
    std::wstring Path;
    DWORD Access = GENERIC_READ;
    DWORD Disposition = OPEN_EXISTING;
    bool NullName = false;
    std::string RawNarrow; // narrow rows: these bytes instead of the ASCII form of Path
    bool Oem = false;      // SetFileApisToOEM around the call
};

// The folders each row starts from, below one fixed root:
//   game\real.txt, game\data\d.txt, game\oem\u00E9.txt (the game folder, BaseDir)
//   other\o.txt, other\Sub\s.txt, other\long\<names past MAX_PATH>\f.txt
class Sandbox {
public:
    explicit Sandbox(fs::path root) : root_(std::move(root)) {}

    fs::path Game() const { return root_ / L"game"; }
    fs::path Other() const { return root_ / L"other"; }
    std::wstring Long() const {
        std::wstring path = (Other() / L"long").wstring();
        for (int i = 0; i < 6; ++i) path += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
        return path;
    }

    void Create() const {
        for (const wchar_t* folder : {L"game\\data", L"other\\Sub"}) fs::create_directories(root_ / folder);
        for (const wchar_t* file : {L"game\\real.txt", L"game\\data\\d.txt", L"game\\oem\u00E9.txt", L"other\\o.txt",
                                    L"other\\Sub\\s.txt"}) {
            WriteFile(root_ / file, Narrow(file));
        }
        std::wstring folder = L"\\\\?\\" + (Other() / L"long").wstring();
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < 6; ++i) {
            folder += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
        }
        const HANDLE file = CreateFileW((folder + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                        nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, "long", 4, &written, nullptr);
        CloseHandle(file);
    }

    void Remove() const {
        RemoveTree(L"\\\\?\\" + root_.wstring());
    }

    // Every file and folder below the root, lower case, with file sizes.
    std::vector<std::string> Listing() const {
        std::vector<std::string> lines;
        List(L"\\\\?\\" + root_.wstring(), "", lines);
        return lines;
    }

private:
    template <typename Visit>
    static void ForEachChild(const std::wstring& folder, Visit visit) {
        WIN32_FIND_DATAW data;
        const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") visit(name, data);
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }

    static void List(const std::wstring& folder, const std::string& prefix, std::vector<std::string>& lines) {
        ForEachChild(folder, [&](const std::wstring& name, const WIN32_FIND_DATAW& data) {
            // The long names shortened, so that a failure stays readable.
            const std::string shown = name.size() > 20 ? Narrow(name.substr(0, 3)) + "~" : Narrow(ToLowerAscii(name));
            const std::string relative = prefix + shown;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                lines.push_back(relative + "\\");
                List(folder + L"\\" + name, relative + "\\", lines);
            } else {
                lines.push_back(relative + "=" + std::to_string(data.nFileSizeLow));
            }
        });
    }

    static void RemoveTree(const std::wstring& folder) {
        ForEachChild(folder, [&](const std::wstring& name, const WIN32_FIND_DATAW& data) {
            const std::wstring child = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(child);
            else DeleteFileW(child.c_str());
        });
        RemoveDirectoryW(folder.c_str());
    }

    fs::path root_;
};

std::vector<Row> Rows(const Sandbox& box) {
    const std::wstring other = box.Other().wstring();
    const std::wstring otherNoDrive = other.substr(2);
    const std::wstring drive = other.substr(0, 2);
    const std::wstring longPath = box.Long();
    const std::wstring pipe = L"\\\\.\\pipe\\zempa-pass-through-" + std::to_wstring(GetCurrentProcessId());
    using enum Call;
    using enum Where;
    return {
        // Relative names against the real current directory.
        {"create relative in another folder", Other, CreateW, L"Rel.txt", GENERIC_WRITE, CREATE_ALWAYS},
        {"create relative, narrow", Other, CreateA, L"RelA.txt", GENERIC_WRITE, CREATE_ALWAYS},
        {"open relative in another folder", Other, CreateW, L"o.txt"},
        {"open relative in a sub-folder", OtherSub, CreateW, L"S.TXT"},
        {"open relative upwards", OtherSub, CreateA, L"..\\o.txt"},
        {"open the game's file from elsewhere", Other, CreateW, L"..\\game\\real.txt"},
        {"open relative in the game folder", Game, CreateW, L"real.txt"},
        {"game-relative name from elsewhere", Other, CreateW, L"real.txt"},
        {"attributes of a relative folder", Windows, AttrA, L"system32"},
        {"attributes relative", Other, AttrW, L"Sub"},
        {"attributes ex relative", Other, AttrExW, L"o.txt"},
        {"attributes ex relative, narrow", OtherSub, AttrExA, L"s.txt"},
        {"exists relative", Other, ExistsW, L"o.txt"},
        {"exists relative, narrow", Other, ExistsA, L"Sub\\s.txt"},
        {"missing relative", Other, AttrW, L"missing.txt"},
        {"missing relative folder", Other, CreateW, L"nofolder\\x.txt"},
        {"fopen relative write", Other, FopenW, L"crt.txt", GENERIC_WRITE},
        {"fopen relative read", OtherSub, FopenA, L"s.txt"},
        {"dot names", OtherSub, AttrW, L".\\..\\Sub\\.\\s.txt"},
        // Root-relative names: the current drive.
        {"root-relative", Other, CreateW, otherNoDrive + L"\\o.txt"},
        {"root-relative with slashes", Other, AttrW, L"/" + otherNoDrive.substr(1) + L"/o.txt"},
        {"root-relative system file", Other, AttrA, L"\\windows\\system32\\kernel32.dll"},
        {"root-relative on another drive", DriveZ, AttrA, L"\\windows\\system32\\kernel32.dll"},
        {"relative on another drive", DriveZ, AttrW, L"tmp"},
        // Drive-relative names.
        {"drive-relative, current drive", Other, AttrW, drive + L"o.txt"},
        {"drive-relative, current drive, create", Other, CreateW, drive + L"dr.txt", GENERIC_WRITE, CREATE_NEW},
        {"drive-relative, other drive", Other, AttrW, L"z:tmp"},
        {"drive alone", Other, AttrW, drive},
        // Literal names: no folding.
        {"literal", Game, AttrW, L"\\\\?\\" + other + L"\\o.txt"},
        {"literal, read", Game, CreateW, L"\\\\?\\" + other + L"\\o.txt"},
        {"literal with ..", Game, AttrExW, L"\\\\?\\" + other + L"\\Sub\\..\\o.txt"},
        {"literal with .., open", Game, CreateW, L"\\\\?\\" + other + L"\\Sub\\..\\o.txt"},
        {"literal with .", Game, AttrW, L"\\\\?\\" + other + L"\\.\\o.txt"},
        {"literal with /", Game, AttrW, L"\\\\?\\" + other + L"/Sub"},
        {"literal, doubled separator", Game, AttrW, L"\\\\?\\" + other + L"\\\\o.txt"},
        {"literal system folder with ..", Game, AttrExW, L"\\\\?\\C:\\windows\\system32\\..\\system32\\kernel32.dll"},
        {"literal system folder with /", Game, AttrW, L"\\\\?\\C:\\windows/system32"},
        {"nt literal", Game, AttrW, L"\\??\\" + other + L"\\o.txt"},
        {"nt literal with ..", Game, AttrW, L"\\??\\" + other + L"\\Sub\\..\\o.txt"},
        {"literal game file, narrow", Other, CreateA, L"\\\\?\\" + box.Game().wstring() + L"\\real.txt"},
        {"literal, create mixed case", Game, CreateW, L"\\\\?\\" + other + L"\\Literal.TXT", GENERIC_WRITE, CREATE_NEW},
        // Long names.
        {"long literal", Game, AttrW, L"\\\\?\\" + longPath + L"\\f.txt"},
        {"long literal, read", Game, CreateW, L"\\\\?\\" + longPath + L"\\f.txt"},
        {"long literal, create", Game, CreateW, L"\\\\?\\" + longPath + L"\\new.txt", GENERIC_WRITE, CREATE_NEW},
        {"long without prefix", Game, AttrW, longPath + L"\\f.txt"},
        // Devices.
        {"NUL", Other, CreateW, L"NUL", GENERIC_WRITE},
        {"nul with extension", Other, CreateA, L"nul.txt", GENERIC_WRITE},
        {"NUL attributes", Other, AttrW, L"NUL"},
        {"device NUL", Other, CreateW, L"\\\\.\\NUL", GENERIC_WRITE},
        {"CONOUT$", Other, CreateW, L"CONOUT$", GENERIC_WRITE},
        {"pipe", Other, CreateW, pipe, GENERIC_READ | GENERIC_WRITE},
        {"missing pipe", Other, CreateW, pipe + L"-missing", GENERIC_READ | GENERIC_WRITE},
        // Trailing dots and spaces.
        {"trailing dot", Other, AttrW, L"o.txt."},
        {"trailing space", Other, CreateA, L"o.txt "},
        {"trailing dots, create", Other, CreateW, L"dots.txt..", GENERIC_WRITE, CREATE_NEW},
        {"trailing space, absolute", Game, AttrW, other + L"\\o.txt "},
        // Null and empty names.
        {"null", Other, CreateW, L"", GENERIC_READ, OPEN_EXISTING, true},
        {"null, narrow", Other, CreateA, L"", GENERIC_READ, OPEN_EXISTING, true},
        {"null attributes", Other, AttrW, L"", GENERIC_READ, OPEN_EXISTING, true},
        {"null attributes ex", Other, AttrExW, L"", GENERIC_READ, OPEN_EXISTING, true},
        {"null exists", Other, ExistsW, L"", GENERIC_READ, OPEN_EXISTING, true},
        {"empty", Other, CreateW, L""},
        {"empty attributes, narrow", Other, AttrA, L""},
        {"empty exists", Other, ExistsA, L""},
        // Narrow names in the OEM code page (0x82: U+00E9 in 437, U+201A in 1252).
        {"OEM create", Game, CreateA, L"", GENERIC_WRITE, CREATE_NEW, false, "new\x82.txt", true},
        {"ANSI create", Game, CreateA, L"", GENERIC_WRITE, CREATE_NEW, false, "new\x82.txt", false},
        {"OEM attributes", Game, AttrA, L"", 0, 0, false, "oem\x82.txt", true},
        {"OEM attributes ex", Game, AttrExA, L"", 0, 0, false, "oem\x82.txt", true},
        {"OEM exists", Game, ExistsA, L"", 0, 0, false, "oem\x82.txt", true},
        {"OEM open", Game, CreateA, L"", GENERIC_READ, OPEN_EXISTING, false, "oem\x82.txt", true},
        {"OEM fopen", Game, FopenA, L"", GENERIC_WRITE, 0, false, "crt\x82.txt", true},
    };
}

std::string ReadSome(HANDLE file) {
    char buffer[64];
    DWORD read = 0;
    if (GetFileType(file) != FILE_TYPE_DISK || !::ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) return {};
    return std::string(buffer, read);
}

// Runs one row in the current state of the process: no hooks, or hooks.
Outcome RunRow(const Row& row) {
    Outcome outcome;
    const std::wstring& wide = row.Path;
    const std::string narrow = row.RawNarrow.empty() ? Narrow(row.Path) : row.RawNarrow;
    const wchar_t* wideName = row.NullName ? nullptr : wide.c_str();
    const char* narrowName = row.NullName ? nullptr : narrow.c_str();
    const bool write = (row.Access & GENERIC_WRITE) != 0;
    if (row.Oem) SetFileApisToOEM();
    SetLastError(Sentinel);
    switch (row.Function) {
    case Call::CreateW:
    case Call::CreateA: {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        const HANDLE file = row.Function == Call::CreateW
                                ? CreateFileW(wideName, row.Access, share, nullptr, row.Disposition, 0, nullptr)
                                : CreateFileA(narrowName, row.Access, share, nullptr, row.Disposition, 0, nullptr);
        outcome.Error = GetLastError();
        outcome.Result = file != INVALID_HANDLE_VALUE;
        if (file != INVALID_HANDLE_VALUE) {
            if (write) {
                DWORD written = 0;
                if (GetFileType(file) == FILE_TYPE_DISK) ::WriteFile(file, "w", 1, &written, nullptr);
            } else {
                outcome.Detail = ReadSome(file);
            }
            CloseHandle(file);
        }
        break;
    }
    case Call::AttrW:
        outcome.Result = GetFileAttributesW(wideName);
        outcome.Error = GetLastError();
        break;
    case Call::AttrA:
        outcome.Result = GetFileAttributesA(narrowName);
        outcome.Error = GetLastError();
        break;
    case Call::AttrExW:
    case Call::AttrExA: {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        outcome.Result = row.Function == Call::AttrExW ? GetFileAttributesExW(wideName, GetFileExInfoStandard, &data)
                                                       : GetFileAttributesExA(narrowName, GetFileExInfoStandard, &data);
        outcome.Error = GetLastError();
        if (outcome.Result) outcome.Detail = std::to_string(data.dwFileAttributes) + "/" + std::to_string(data.nFileSizeLow);
        break;
    }
    case Call::ExistsW:
        outcome.Result = PathFileExistsW(wideName);
        outcome.Error = GetLastError();
        break;
    case Call::ExistsA:
        outcome.Result = PathFileExistsA(narrowName);
        outcome.Error = GetLastError();
        break;
    case Call::FopenW:
    case Call::FopenA: {
        errno = 0;
        FILE* file = row.Function == Call::FopenW ? _wfopen(wideName, write ? L"wb" : L"rb")
                                                  : fopen(narrowName, write ? "wb" : "rb");
        outcome.Error = errno;
        outcome.Result = file != nullptr;
        if (file != nullptr) {
            if (write) {
                std::fputs("w", file);
            } else {
                char buffer[64];
                outcome.Detail.assign(buffer, std::fread(buffer, 1, sizeof(buffer), file));
            }
            std::fclose(file);
        }
        break;
    }
    }
    if (row.Oem) SetFileApisToANSI();
    return outcome;
}

class PassThroughTest : public ::testing::TestWithParam<HookMode> {
protected:
    void SetUp() override {
        ShutdownFileLayer();
        previousDir_ = fs::current_path();
        hookSettings_.Set({OwnFileName(), L"ucrtbase.dll"}, GetParam() == HookMode::ImportTable);
    }

    void TearDown() override {
        ShutdownFileLayer();
        fs::current_path(previousDir_);
    }

    // The packs in `game`'s res folder (none, or what the test wrote) mounted
    // with `game` as the current directory, then the hooks installed.
    void MountAndHook(const fs::path& game) {
        fs::current_path(game);
        const std::wstring include[] = {L"res\\game_*.pswj"};
        MountPacks(PresetKeyMountOptions(keys_, include));
        InstallFileHooks(FileHookOptions{});
        ASSERT_TRUE(FileHooksInstalled);
    }

    TempDir dir_{L"zpass"};
    MessageBoxCapture boxes_;
    PackKeys keys_ = PackKeys::Random();

private:
    fs::path previousDir_;
    FileHookSettings hookSettings_;
};

TEST_P(PassThroughTest, NamesInNoPackBehaveAsWithoutTheHooks) {
    const Sandbox box(dir_ / L"box");
    const std::vector<Row> rows = Rows(box);
    const std::wstring pipe = L"\\\\.\\pipe\\zempa-pass-through-" + std::to_wstring(GetCurrentProcessId());
    const auto folder = [&](Where where) -> fs::path {
        switch (where) {
        case Where::Game: return box.Game();
        case Where::Other: return box.Other();
        case Where::OtherSub: return box.Other() / L"Sub";
        case Where::DriveZ: return L"Z:\\";
        case Where::Windows: return L"C:\\windows";
        }
        return {};
    };
    const auto runAll = [&] {
        std::vector<Outcome> outcomes;
        for (const Row& row : rows) {
            box.Create();
            const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0,
                                                   nullptr);
            EXPECT_TRUE(SetCurrentDirectoryW(folder(row.Current).c_str())) << row.Name;
            outcomes.push_back(RunRow(row));
            SetCurrentDirectoryW(dir_.Path().c_str());
            CloseHandle(server);
            outcomes.back().Disk = box.Listing();
            box.Remove();
        }
        return outcomes;
    };

    const std::vector<Outcome> without = runAll();
    fs::create_directories(box.Game());
    MountAndHook(box.Game());
    ASSERT_TRUE(PackEntryMap.empty());
    const std::vector<Outcome> with = runAll();
    ShutdownFileLayer();

    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(with[i], without[i]) << rows[i].Name;
    }
    // The table means something: the rows reach files.
    EXPECT_EQ(without[2].Detail, "other\\o.txt");
    EXPECT_NE(std::find(without[0].Disk.begin(), without[0].Disk.end(), "other\\rel.txt=1"), without[0].Disk.end());
}

TEST_P(PassThroughTest, GameChangingFoldersOpensPackFilesAndCreatesFilesWhereItIs) {
    const fs::path game = dir_ / L"Game";
    const fs::path elsewhere = dir_ / L"Elsewhere";
    fs::create_directories(game / L"res");
    fs::create_directories(game / L"Data" / L"Sub");
    fs::create_directories(elsewhere);
    PackWriter(keys_, NameMode::PlainNames)
        .Add(PlainEntry(L"data\\packed.bin", "packed data"))
        .Add(PlainEntry(L"data\\sub\\deep.bin", "deep data"))
        .Add(PlainEntry(L"data\\\u00E9.bin", "accented"))
        .Write(game / L"res" / L"game_1.pswj");
    MountAndHook(game);
    ASSERT_FALSE(PackEntryMap.empty());

    const auto read = [](const wchar_t* path) {
        const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
        const bool isVirtual = LookupVirtualFile(file) != nullptr;
        char buffer[64];
        DWORD count = 0;
        ::ReadFile(file, buffer, sizeof(buffer), &count, nullptr);
        CloseHandle(file);
        return std::string(isVirtual ? "virtual " : "real ") + std::string(buffer, count);
    };
    const auto create = [](const wchar_t* path) {
        const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(file);
    };
    const auto namesIn = [](const fs::path& folder) {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().wstring());
        }
        return names;
    };

    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
    EXPECT_EQ(read(L"data\\packed.bin"), "error " + std::to_string(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(read(L"..\\Game\\Data\\Packed.bin"), "virtual packed data");
    create(L"Away.TXT");
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::wstring>{L"away.txt"});

    ASSERT_TRUE(SetCurrentDirectoryW(game.c_str()));
    EXPECT_EQ(read(L"Data\\Packed.bin"), "virtual packed data");
    EXPECT_EQ(GetFileAttributesW(L"data\\sub\\deep.bin"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    ASSERT_TRUE(SetCurrentDirectoryW((game / L"Data").c_str()));
    EXPECT_EQ(read(L"packed.bin"), "virtual packed data");
    EXPECT_EQ(read(L"Sub\\deep.bin"), "virtual deep data");
    create(L"Save.DAT");
    EXPECT_EQ(namesIn(game / L"Data"), std::vector<std::wstring>{L"save.dat"});
    // After SetFileApisToOEM a pack file's final path comes in the OEM code
    // page, as a real file's does.
    const HANDLE accented = CreateFileW(L"\u00E9.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(LookupVirtualFile(accented), nullptr);
    char finalPath[MAX_PATH] = {};
    SetFileApisToOEM();
    const DWORD length = GetFinalPathNameByHandleA(accented, finalPath, MAX_PATH, 0);
    SetFileApisToANSI();
    CloseHandle(accented);
    ASSERT_GT(length, 5u);
    EXPECT_EQ(std::string(finalPath + length - 5, 5), "\x82.bin");
    if (GetParam() == HookMode::Inline) {
        // The C runtime's opens reach the detoured CreateFileW.
        FILE* file = _wfopen(L"Sub/deep.bin", L"rb");
        ASSERT_NE(file, nullptr);
        char buffer[16] = {};
        EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), file), 9u);
        std::fclose(file);
        EXPECT_EQ(std::string(buffer), "deep data");
    }

    ASSERT_TRUE(SetCurrentDirectoryW((game / L"Data" / L"Sub").c_str()));
    EXPECT_EQ(read(L"deep.bin"), "virtual deep data");
    EXPECT_EQ(read(L"..\\packed.bin"), "virtual packed data");
    // A root-relative name keeps to the current drive and the game's folder.
    EXPECT_EQ(read((game.wstring().substr(2) + L"\\data\\packed.bin").c_str()), "virtual packed data");
}

INSTANTIATE_TEST_SUITE_P(Modes, PassThroughTest, ::testing::Values(HookMode::ImportTable, HookMode::Inline),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

} // namespace
} // namespace zempa::test
