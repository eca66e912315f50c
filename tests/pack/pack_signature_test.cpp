// Background signature checks of mounted packs: quiet for a pack signed with
// a key that some pack carries; for every other pack the box, five seconds in
// which nothing of that pack is served, and exit code 1.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../vfs/mounted_game_folder.h"
#include "child_scenario.h"
#include "core/message_box.h"
#include "core/text.h"
#include "pack/pack_mount.h"
#include "pack/pack_signature.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/mapping_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Keys of algorithms this build cannot load (fixed texts).
constexpr char RsaPublicKeyPem[] = "-----BEGIN PUBLIC KEY-----\n"
                                   "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDLogOIlTFNNskCY5iS2hkAf8VY\n"
                                   "DRwcEhwulAkw7shPhM7CgQreRPKhpbpz/PW1Plubrc4+K5I6/lrb7gZlrMi+G5y6\n"
                                   "7tocwcJ3UkyLyaosWqyxkOHg4Xi7gy2tUacBWpIocjf/WmMswsEYafWIZJHOQb6R\n"
                                   "KcPwBTs2nT0l6AahoQIDAQAB\n"
                                   "-----END PUBLIC KEY-----\n";
constexpr char EcPublicKeyPem[] = "-----BEGIN PUBLIC KEY-----\n"
                                  "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEC3BfVrFdO/35b60wIzRMbD8Anql6\n"
                                  "FURKksiv651UwrbULLToxIWK2/zLToiLjhSsbuy+I2rYGLkD4HqvOqILoA==\n"
                                  "-----END PUBLIC KEY-----\n";

bool WaitForChecks(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (PackSignatureChecksRunning() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(PackSignatureFiles, SignatureBesideThePackAndKeyEntryBelowTheBaseFolder) {
    MountedGameFolder folder;
    folder.Mount(folder.Writer().Add(FileEntry(L"a.txt", "a")));
    EXPECT_EQ(PackSignatureFile(L"c:\\g\\res\\x_01.pswj"), L"c:\\g\\res\\x_01.pswj.sign");
    EXPECT_EQ(PackPublicKeyFile(L"c:\\g\\res\\x_01.pswj"), BaseDir + L"\\#signPubKey\\x_01.pubkey.pem");
    EXPECT_EQ(PackPublicKeyFile(L"c:\\g\\a.b.pswj"), BaseDir + L"\\#signPubKey\\a.b.pubkey.pem");
    EXPECT_EQ(PackPublicKeyFile(L"c:\\g.d\\.pswj"), BaseDir + L"\\#signPubKey\\.pswj.pubkey.pem");
}

TEST(PackSignatureThreads, StartAfterMountingAndPassQuietlyWithTheKeyInAnyPack) {
    MountedGameFolder folder;
    const PackSigner& signer = TestPackSigner();
    // The second pack's key travels in the first pack.
    folder.Mount({folder.Writer()
                      .Add(FileEntry(L"a.txt", "first"))
                      .Add(PublicKeyEntry(L"pack_1.pswj", signer))
                      .Add(PublicKeyEntry(L"pack_2.pswj", signer, EntryMethod::AesGcm)),
                  folder.Writer().Add(FileEntry(L"b.txt", "second"))});
    signer.SignPackFile(folder / L"res" / L"pack_1.pswj");
    signer.SignPackFile(folder / L"res" / L"pack_2.pswj");

    MessageBoxCapture boxes; // after the mount's own warning
    ASSERT_EQ(PacksAwaitingSignatureCheck().size(), 2u);
    StartPackSignatureThreads();
    EXPECT_TRUE(PacksAwaitingSignatureCheck().empty());
    ASSERT_TRUE(WaitForChecks(std::chrono::seconds(60)));
    EXPECT_TRUE(boxes.Boxes().empty());

    // Both packs still serve their entries.
    for (const wchar_t* name : {L"a.txt", L"b.txt"}) {
        const HANDLE handle = OpenVirtualFile(name, std::wcslen(name), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr, true);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << Narrow(name);
        char buffer[16]{};
        DWORD got = 0;
        EXPECT_TRUE(HookedReadFile(handle, buffer, sizeof(buffer), &got, nullptr));
        EXPECT_GT(got, 0u);
        HookedCloseHandle(handle);
    }
}

// --- Failing checks, each in a child process that the check ends. ---

constexpr wchar_t CaseDirVariable[] = L"ZEMPA_SIGNATURE_CASE_DIR";
constexpr wchar_t BadEntry[] = L"data\\bad.txt";
constexpr wchar_t GoodEntry[] = L"data\\good.txt";

HANDLE BoxShown = nullptr;
FILETIME BoxTime{};
std::wstring BoxText;
std::atomic<int> VerifyBoxes{0};

int RecordVerifyBox(std::wstring_view text, std::wstring_view caption, UINT) {
    // The mount's own warnings are not what the scenario waits for.
    if (caption == CaptionVError && text.rfind(L"Failed to verify", 0) == 0 && VerifyBoxes++ == 0) {
        GetSystemTimePreciseAsFileTime(&BoxTime);
        BoxText = text;
        SetEvent(BoxShown);
    }
    return IDOK;
}

// Written beside and moved into place: the exit may come at any moment, and
// must not leave a cut file.
void WriteReport(const fs::path& file, const std::string& text) {
    fs::path partial = file;
    partial += L".partial";
    WriteFile(partial, text);
    MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

HANDLE OpenEntry(const wchar_t* name) {
    return OpenVirtualFile(name, std::wcslen(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr, true);
}

// Mounts the packs of the case folder, reads the failing pack's entry once
// (its cache filled), starts the checks and, once the box is up, reports
// whether that entry can still be read or opened.
ZEMPA_CHILD_SCENARIO(FailingSignatureCheck) {
    wchar_t dir[MAX_PATH]{};
    if (GetEnvironmentVariableW(CaseDirVariable, dir, MAX_PATH) == 0) return 10;
    const fs::path root(dir);
    std::error_code ignored;
    fs::current_path(root, ignored);
    const std::string keys = ReadFile(root / L"keys.bin");
    if (keys.size() != 96) return 11;

    BoxShown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetMessageBoxSeam(&RecordVerifyBox);
    const std::vector<std::wstring> include{L"res\\pack_*.pswj"};
    MountOptions options;
    options.IncludePatterns = include;
    options.PresetPackKey.emplace(keys.begin(), keys.begin() + 32);
    options.PresetPackMasterKey.emplace(keys.begin() + 32, keys.end());
    MountPacks(std::move(options));

    const HANDLE early = OpenEntry(BadEntry);
    char buffer[64]{};
    DWORD got = 0;
    const bool firstRead = early != INVALID_HANDLE_VALUE && HookedReadFile(early, buffer, sizeof(buffer), &got, nullptr);
    // A mapping made while the pack was still trusted.
    const HANDLE earlyMapping = HookedCreateFileMappingW(early, nullptr, PAGE_READONLY, 0, 0, nullptr);

    std::string report = "first\t" + std::to_string(firstRead ? got : 0) + "\n";
    // What the child got to, for a failure message when it ends too soon.
    WriteReport(root / L"result.txt", report);
    StartPackSignatureThreads();
    if (WaitForSingleObject(BoxShown, 60000) != WAIT_OBJECT_0) {
        WriteReport(root / L"result.txt", report + "nobox\n");
        return 12;
    }
    HookedSetFilePointer(early, 0, nullptr, FILE_BEGIN);
    SetLastError(0);
    const BOOL cachedRead = HookedReadFile(early, buffer, sizeof(buffer), &got, nullptr);
    const DWORD cachedError = GetLastError();
    SetLastError(0);
    const HANDLE late = OpenEntry(BadEntry);
    const DWORD openError = GetLastError();
    SetLastError(0);
    const void* view =
        earlyMapping != nullptr ? HookedMapViewOfFile(earlyMapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    const DWORD viewError = earlyMapping != nullptr ? GetLastError() : 0;
    SetLastError(0);
    const HANDLE lateMapping = HookedCreateFileMappingW(early, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const DWORD mappingError = GetLastError();
    const ULONGLONG boxTime = (static_cast<ULONGLONG>(BoxTime.dwHighDateTime) << 32) | BoxTime.dwLowDateTime;
    report += "box\t" + Narrow(BoxText) + "\n";
    report += "boxtime\t" + std::to_string(boxTime) + "\n";
    report += "cached\t" + std::to_string(cachedRead) + "\t" + std::to_string(cachedError) + "\n";
    report += "open\t" + std::to_string(late != INVALID_HANDLE_VALUE) + "\t" + std::to_string(openError) + "\n";
    report += "mapped\t" + std::to_string(earlyMapping != nullptr) + "\n";
    report += "view\t" + std::to_string(view != nullptr) + "\t" + std::to_string(viewError) + "\n";
    report += "mapping\t" + std::to_string(lateMapping != nullptr) + "\t" + std::to_string(mappingError) + "\n";
    const HANDLE good = OpenEntry(GoodEntry);
    report += "good\t" + std::to_string(good != INVALID_HANDLE_VALUE) + "\n";
    WriteReport(root / L"result.txt", report);
    // The good pack's check ends well before the exit: it shows no box.
    Sleep(2000);
    WriteReport(root / L"boxes.txt", std::to_string(VerifyBoxes.load()));
    // The check ends the process; this only bounds a check that does not.
    Sleep(60000);
    return 13;
}

enum class Fault { ChangedByte, NoSignature, EmptySignature, GarbageSignature, KeyOnDisk, RsaKey, EcKey };

struct FailingCase {
    Fault Kind;
    const char* Name;
};

// The case folder: pack_1 holds the entry whose pack fails, pack_2 a good
// signed pack; the fault is applied to pack_1.
void PrepareCase(const fs::path& root, Fault fault) {
    const PackKeys keys = PackKeys::Random();
    std::string keyBytes(keys.PackKey.begin(), keys.PackKey.end());
    keyBytes.append(keys.PackMasterKey.begin(), keys.PackMasterKey.end());
    WriteFile(root / L"keys.bin", keyBytes);
    fs::create_directories(root / L"res");
    const PackSigner& signer = TestPackSigner();
    const fs::path bad = root / L"res" / L"pack_1.pswj";
    const std::string unreadMarker = "never read: the byte changed after signing lies here";

    PackWriter first(keys, NameMode::PlainNames);
    first.Add(FileEntry(BadEntry, "content of the pack that fails", 0, 0));
    first.Add(FileEntry(L"data\\unread.txt", unreadMarker));
    if (fault == Fault::RsaKey || fault == Fault::EcKey) {
        WriterEntry key = PublicKeyEntry(L"pack_1.pswj", signer);
        key.Content = fault == Fault::RsaKey ? RsaPublicKeyPem : EcPublicKeyPem;
        first.Add(key);
    } else if (fault != Fault::KeyOnDisk) {
        first.Add(PublicKeyEntry(L"pack_1.pswj", signer));
    }
    first.Write(bad);
    signer.SignPackFile(bad);
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(FileEntry(GoodEntry, "good")),
                    root / L"res" / L"pack_2.pswj");

    fs::path signature = bad;
    signature += L".sign";
    switch (fault) {
    case Fault::ChangedByte: {
        std::string bytes = ReadFile(bad);
        const size_t at = bytes.find(unreadMarker);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 3] ^= 0x20;
        WriteFile(bad, bytes);
        break;
    }
    case Fault::NoSignature:
        fs::remove(signature);
        break;
    case Fault::EmptySignature:
        WriteFile(signature, "");
        break;
    case Fault::GarbageSignature:
        WriteFile(signature, std::string(2420, '\x5a'));
        break;
    case Fault::KeyOnDisk:
        // The right key, but as a real file: never read from disk.
        fs::create_directories(root / L"#signPubKey");
        WriteFile(root / L"#signPubKey" / L"pack_1.pubkey.pem", signer.PublicKeyPem());
        break;
    default:
        break;
    }
}

std::map<std::string, std::vector<std::string>> ParseReport(const std::string& text) {
    std::map<std::string, std::vector<std::string>> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        for (size_t field = start; field <= end;) {
            size_t tab = text.find('\t', field);
            if (tab == std::string::npos || tab > end) tab = end;
            fields.push_back(text.substr(field, tab - field));
            field = tab + 1;
        }
        const std::string key = fields.front();
        fields.erase(fields.begin());
        lines[key] = fields;
        start = end + 1;
    }
    return lines;
}

ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST(PackSignatureFailures, EachFaultShowsTheBoxRefusesThePackAndEndsTheProcessFiveSecondsLater) {
    const std::vector<FailingCase> cases = {
        {Fault::ChangedByte, "a byte of entry data changed after signing"},
        {Fault::NoSignature, "no signature file"},
        {Fault::EmptySignature, "an empty signature file"},
        {Fault::GarbageSignature, "a signature file of garbage"},
        {Fault::KeyOnDisk, "the key only as a real file"},
        {Fault::RsaKey, "an RSA key"},
        {Fault::EcKey, "an elliptic-curve key"},
    };
    struct Running {
        const FailingCase* Case;
        std::unique_ptr<TempDir> Dir;
        PROCESS_INFORMATION Process{};
    };
    std::vector<Running> runs;
    // All children at once: each lives at least the five seconds of its wait.
    for (const FailingCase& failing : cases) {
        Running run{&failing, std::make_unique<TempDir>(L"zsig"), {}};
        PrepareCase(run.Dir->Path(), failing.Kind);
        ASSERT_FALSE(HasFatalFailure()) << failing.Name;
        std::wstring environment = EnvironmentBlock(
            {{L"ZEMPA_CHILD_SCENARIO", L"FailingSignatureCheck"}, {CaseDirVariable, run.Dir->Path().wstring()}});
        std::wstring commandLine = ChildScenarioCommandLine();
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                   environment.data(), nullptr, &startup, &run.Process))
            << failing.Name;
        runs.push_back(std::move(run));
    }
    for (Running& run : runs) {
        SCOPED_TRACE(run.Case->Name);
        if (WaitForSingleObject(run.Process.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(run.Process.hProcess, 99);
            ADD_FAILURE() << "the child did not end";
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(run.Process.hProcess, &exitCode);
        FILETIME created{}, exited{}, kernel{}, user{};
        GetProcessTimes(run.Process.hProcess, &created, &exited, &kernel, &user);
        CloseHandle(run.Process.hThread);
        CloseHandle(run.Process.hProcess);

        EXPECT_EQ(exitCode, 1u);
        const auto report = ParseReport(ReadFile(run.Dir->Path() / L"result.txt"));
        ASSERT_TRUE(report.count("box")) << ReadFile(run.Dir->Path() / L"result.txt");
        EXPECT_NE(report.at("first").at(0), "0") << "the entry was readable before the check";
        const std::wstring pack = (run.Dir->Path() / L"res" / L"pack_1.pswj").wstring();
        EXPECT_TRUE(EqualsIgnoreCase(Widen(report.at("box").at(0)), L"Failed to verify pswj file: [" + pack + L"]"))
            << report.at("box").at(0);
        // Between the box and the exit nothing of the pack is served, cached or not.
        EXPECT_EQ(report.at("cached"), (std::vector<std::string>{"0", std::to_string(ERROR_FILE_CORRUPT)}));
        EXPECT_EQ(report.at("open"), (std::vector<std::string>{"0", std::to_string(ERROR_FILE_CORRUPT)}));
        // Mappings too: neither a view of one made before nor a new one.
        EXPECT_EQ(report.at("mapped"), std::vector<std::string>{"1"});
        EXPECT_EQ(report.at("view"), (std::vector<std::string>{"0", std::to_string(ERROR_FILE_CORRUPT)}));
        EXPECT_EQ(report.at("mapping"), (std::vector<std::string>{"0", std::to_string(ERROR_FILE_CORRUPT)}));
        // Only the failing pack: the good one is served and shows no box.
        EXPECT_EQ(report.at("good"), std::vector<std::string>{"1"});
        // Absent only when a busy machine held the scenario back until the exit.
        if (fs::exists(run.Dir->Path() / L"boxes.txt")) {
            const std::string boxes = ReadFile(run.Dir->Path() / L"boxes.txt");
            EXPECT_EQ(boxes, "1") << "verification boxes";
        }
        const ULONGLONG boxTime = std::stoull(report.at("boxtime").at(0));
        // FILETIME counts 100 ns; a little slack for the box thread's start.
        EXPECT_GE(FileTimeValue(exited), boxTime + 49'000'000ull) << "the process ended too soon after its box";
    }
}

} // namespace
} // namespace zempa::test
