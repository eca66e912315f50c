// The restore step after an import-table launcher: in this process against
// payloads placed by hand, and in the game started by a launcher that
// really rewrites its import directory.

#include "core/launcher_restore.h"

#include "game_folder.h"
#include "pe_image.h"
#include "test_support.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Found by argument-dependent lookup from the comparisons of std::array.
bool operator==(const IMAGE_DATA_DIRECTORY& a, const IMAGE_DATA_DIRECTORY& b) {
    return a.VirtualAddress == b.VirtualAddress && a.Size == b.Size;
}

namespace zempa {
namespace {

namespace fs = std::filesystem;

// The three entries the restore step owns, in payload order.
using Entries = std::array<IMAGE_DATA_DIRECTORY, 3>;
constexpr std::array<int, 3> EntryIndexes = {IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT,
                                             IMAGE_DIRECTORY_ENTRY_IAT};

std::string Describe(const Entries& entries) {
    std::string out;
    for (const IMAGE_DATA_DIRECTORY& entry : entries)
        out += "{" + std::to_string(entry.VirtualAddress) + "," + std::to_string(entry.Size) + "} ";
    return out;
}

class LauncherRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base_);
        nt_ = reinterpret_cast<IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
        original_ = Header();
    }

    void TearDown() override {
        SetHeader(original_);
        for (void* region : regions_) VirtualFree(region, 0, MEM_RELEASE);
    }

    Entries Header() const {
        Entries out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = nt_->OptionalHeader.DataDirectory[EntryIndexes[i]];
        return out;
    }

    void SetHeader(const Entries& entries) {
        IMAGE_DATA_DIRECTORY* directories = nt_->OptionalHeader.DataDirectory;
        DWORD protection = 0;
        ASSERT_TRUE(VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES,
                                   PAGE_READWRITE, &protection));
        for (size_t i = 0; i < entries.size(); ++i) directories[EntryIndexes[i]] = entries[i];
        VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES, protection,
                       &protection);
    }

    // What a launcher leaves for this process: the original entries.
    LauncherRestorePayload OwnPayload() const {
        LauncherRestorePayload payload{};
        payload.Marker = LauncherPayloadMarker;
        payload.Size = sizeof(payload);
        payload.ProcessId = GetCurrentProcessId();
        payload.ImageBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_));
        payload.Import = original_[0];
        payload.BoundImport = original_[1];
        payload.Iat = original_[2];
        return payload;
    }

    // A private region of its own with the payload at its start, as a launcher allocates it.
    LauncherRestorePayload* Place(const LauncherRestorePayload& payload, DWORD protection = PAGE_READWRITE) {
        void* region = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        EXPECT_NE(region, nullptr);
        if (region == nullptr) return nullptr;
        regions_.push_back(region);
        std::memcpy(region, &payload, sizeof(payload));
        DWORD old = 0;
        VirtualProtect(region, 0x1000, protection, &old);
        return static_cast<LauncherRestorePayload*>(region);
    }

    uint8_t* base_ = nullptr;
    IMAGE_NT_HEADERS32* nt_ = nullptr;
    Entries original_{};
    // How a launcher leaves the header: its own import directory, no bound imports, no IAT entry.
    const Entries patched_{{{0x1000, 2 * sizeof(IMAGE_IMPORT_DESCRIPTOR)}, {0, 0}, {0, 0}}};
    std::vector<void*> regions_;
};

TEST_F(LauncherRestoreTest, WithoutPayloadNothingChanges) {
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(nt_), reinterpret_cast<uint8_t*>(nt_ + 1));
    EXPECT_FALSE(RestoreAfterLauncher());
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(nt_), reinterpret_cast<uint8_t*>(nt_ + 1)), before);
}

TEST_F(LauncherRestoreTest, PutsTheOriginalEntriesBackOnce) {
    ASSERT_NE(Header(), patched_);
    SetHeader(patched_);
    LauncherRestorePayload* payload = Place(OwnPayload());
    ASSERT_NE(payload, nullptr);

    EXPECT_TRUE(RestoreAfterLauncher());
    EXPECT_EQ(Header(), original_) << Describe(Header());
    EXPECT_EQ(payload->Restored, 1u);

    // Once restored, the payload is spent.
    SetHeader(patched_);
    EXPECT_FALSE(RestoreAfterLauncher());
    EXPECT_EQ(Header(), patched_);
}

TEST_F(LauncherRestoreTest, ARestoreThatCannotMarkItsPayloadStillRestores) {
    SetHeader(patched_);
    ASSERT_NE(Place(OwnPayload(), PAGE_READONLY), nullptr);
    EXPECT_TRUE(RestoreAfterLauncher());
    EXPECT_EQ(Header(), original_) << Describe(Header());
}

TEST_F(LauncherRestoreTest, IgnoresPayloadsNotMeantForThisImage) {
    const uint32_t imageSize = nt_->OptionalHeader.SizeOfImage;
    const std::vector<std::pair<const char*, std::function<void(LauncherRestorePayload&)>>> cases = {
        {"another process", [](LauncherRestorePayload& p) { p.ProcessId += 4; }},
        {"another image base", [](LauncherRestorePayload& p) { p.ImageBase += 0x10000; }},
        {"another marker", [](LauncherRestorePayload& p) { p.Marker.Data1 ^= 1; }},
        {"another size", [](LauncherRestorePayload& p) { p.Size += 4; }},
        {"import directory past the image", [&](LauncherRestorePayload& p) { p.Import = {imageSize, 20}; }},
        {"IAT running past the image", [&](LauncherRestorePayload& p) { p.Iat = {imageSize - 8, 16}; }},
        {"bound imports wrapping around", [](LauncherRestorePayload& p) { p.BoundImport = {0xFFFFFFF0, 0x20}; }},
        {"already restored", [](LauncherRestorePayload& p) { p.Restored = 1; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        SetHeader(patched_);
        LauncherRestorePayload payload = OwnPayload();
        change(payload);
        LauncherRestorePayload* placed = Place(payload);
        ASSERT_NE(placed, nullptr);
        EXPECT_FALSE(RestoreAfterLauncher());
        EXPECT_EQ(Header(), patched_) << Describe(Header());
        EXPECT_EQ(std::memcmp(placed, &payload, sizeof(payload)), 0);
        VirtualFree(placed, 0, MEM_RELEASE);
        regions_.pop_back();
    }
}

// The game's import-related header entries and modules, read from outside while it runs.
struct GameView {
    bool Read = false;
    Entries Header{};
    bool InjectedLoaded = false;
};

GameView ViewGame(DWORD pid, uint32_t imageBase, const wchar_t* injected) {
    GameView view;
    if (HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, pid)) {
        IMAGE_DOS_HEADER dos{};
        IMAGE_NT_HEADERS32 nt{};
        SIZE_T read = 0;
        view.Read = ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t{imageBase}), &dos,
                                      sizeof(dos), &read) &&
                    ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t{imageBase} + dos.e_lfanew),
                                      &nt, sizeof(nt), &read);
        for (size_t i = 0; i < view.Header.size(); ++i)
            view.Header[i] = nt.OptionalHeader.DataDirectory[EntryIndexes[i]];
        CloseHandle(process);
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot != INVALID_HANDLE_VALUE) {
        MODULEENTRY32W module{};
        module.dwSize = sizeof(module);
        for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module))
            view.InjectedLoaded = view.InjectedLoaded || _wcsicmp(module.szModule, injected) == 0;
        CloseHandle(snapshot);
    }
    return view;
}

struct LaunchCase {
    const char* Name;
    const wchar_t* Injected; // the DLL the launcher puts first in the import directory
    bool RealLibrary;        // our library, or the stand-in that only satisfies the game's import
    bool HeaderRestored;
};

void PrintTo(const LaunchCase& param, std::ostream* out) { *out << param.Name; }

class LaunchedGameTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchedGameTest, ImportEntriesWhileTheGameRuns) {
    const LaunchCase& param = GetParam();
    test::GameFolderOptions folderOptions;
    if (!param.RealLibrary) folderOptions.Library = test::FakeLibraryPath();
    test::GameFolder game(folderOptions);
    fs::copy_file(test::BinDir() / L"tiny.dll", game / L"tiny.dll");
    const test::PeImage file(game.ExePath());
    Entries expected;
    for (size_t i = 0; i < expected.size(); ++i) {
        test::PeDirectory entry = file.Directory(EntryIndexes[i]);
        expected[i] = {entry.VirtualAddress, entry.Size};
    }

    GameView view;
    test::GameRunOptions options;
    options.Launcher = {(test::BinDir() / L"zempa_launcher.exe").wstring(), param.Injected};
    options.OnStart = [&](const test::GameEvent& start) {
        view = ViewGame(static_cast<DWORD>(std::stoul(start.Field(0))), file.ImageBase(), param.Injected);
    };
    const test::GameRun run = game.Run({L"plain", L"hold=2000"}, options);

    EXPECT_EQ(run.ExitCode, 0u) << run.Text;
    EXPECT_TRUE(run.LibraryFromGameFolder) << run.Text;
    ASSERT_NE(run.Find("plain"), nullptr) << run.Text;
    ASSERT_NE(run.Find("image", {"0x400000"}), nullptr) << run.Text;
    ASSERT_TRUE(view.Read);
    EXPECT_TRUE(view.InjectedLoaded) << "the launcher's import was not loaded";
    if (param.HeaderRestored) {
        EXPECT_EQ(view.Header, expected) << Describe(view.Header);
    } else {
        // Without our library the launcher's rewrite stays: its import directory lies outside the image.
        const test::PeSection& last = file.Sections().back();
        EXPECT_GE(view.Header[0].VirtualAddress, last.VirtualAddress + last.VirtualSize) << Describe(view.Header);
        EXPECT_NE(view.Header, expected) << Describe(view.Header);
    }
}

INSTANTIATE_TEST_SUITE_P(, LaunchedGameTest,
                         ::testing::Values(LaunchCase{"OurLibraryRestores", L"tiny.dll", true, true},
                                           LaunchCase{"OurLibraryInjectedRestores", L"winmm.dll", true, true},
                                           LaunchCase{"StandInLeavesThePatch", L"tiny.dll", false, false}),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.Name; });

} // namespace
} // namespace zempa
