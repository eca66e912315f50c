/*
 * Pins down how wait mutex names are made and how a waiter meets a holder in another process.
 * Names are checked against a hash written out in the test and against fixed values covering case
 * folding, zero padding and non-ASCII units. The last test has a child create the mutex and exit
 * while still owning it, while the parent finds it under an upper-cased path and waits for it.
 */
#include "core/wait_mutex.h"

#include "child_scenario.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zempa {
namespace {

namespace fs = std::filesystem;

// Reference for ASCII paths: the textbook FNV-1a 64 over the lower-cased bytes.
std::wstring ReferenceName(const std::wstring& tag, const std::string& asciiPath) {
    uint64_t hash = 14695981039346656037ull;
    // Each char stands for one path unit, so this reference matches the real name only while every
    // unit is below 0x80.
    for (char c : asciiPath) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        hash ^= static_cast<unsigned char>(lower);
        hash *= 1099511628211ull;
    }
    wchar_t digits[17];
    // %016llX gives 16 upper-case hex digits, zero-padded; the buffer of 17 leaves room for the
    // terminator.
    std::swprintf(digits, 17, L"%016llX", static_cast<unsigned long long>(hash));
    return L"Local\\ZEMPA.Wait." + tag + L".0x" + digits;
}

TEST(WaitMutexNameTest, MatchesTheReferenceForAsciiPaths) {
    const struct {
        const wchar_t* Tag;
        const char* Path;
    } cases[] = {
        {L"relaunch", "abc"},
        {L"lep", "C:\\Games\\Tessa\\game.exe"},
        {L"loader", "D:\\x"},
        {L"tessavarinoli.Init", "C:\\Program Files (x86)\\Tessa\\GAME.EXE"},
        {L"relaunch", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const std::string path = c.Path;
        EXPECT_EQ(FormatWaitMutexName(c.Tag, std::wstring(path.begin(), path.end())), ReferenceName(c.Tag, path));
    }
}

TEST(WaitMutexNameTest, KnownValues) {
    EXPECT_EQ(FormatWaitMutexName(L"relaunch", L"abc"), L"Local\\ZEMPA.Wait.relaunch.0xE71FA2190541574B");
    EXPECT_EQ(FormatWaitMutexName(L"relaunch", L"ABC"), L"Local\\ZEMPA.Wait.relaunch.0xE71FA2190541574B");
    // An empty path mixes nothing in, so the hash stays at its starting value, the same one the
    // reference begins from.
    EXPECT_EQ(HashWaitMutexPath(L""), 0xCBF29CE484222325ull);
    // Leading zero digits are kept.
    EXPECT_EQ(FormatWaitMutexName(L"lep", L"p6500"), L"Local\\ZEMPA.Wait.lep.0x00D4D0185F34CC9A");
    // Non-ASCII units are taken whole and never folded.
    EXPECT_EQ(HashWaitMutexPath(L"\u00C4"), 0xAF64794C8602F753ull);
    EXPECT_EQ(HashWaitMutexPath(L"\u00E4"), 0xAF64594C8602C0F3ull);
    EXPECT_EQ(HashWaitMutexPath(L"C:\\\u6E38\u620F\\Game.exe"), 0x38F261CCA9D04F0Bull);
    // The tag is inserted unchanged; no path normalisation.
    EXPECT_NE(FormatWaitMutexName(L"Relaunch", L"abc"), FormatWaitMutexName(L"relaunch", L"abc"));
    EXPECT_NE(FormatWaitMutexName(L"relaunch", L"C:\\Game"), FormatWaitMutexName(L"relaunch", L"C:\\Game\\"));
}

std::wstring ToUpperForTest(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

// Exits 2 if the mutex could not be made and 3 if the name already existed, since then the child
// did not start as its only holder. The marker is written only after a second of holding, just
// before exit.
ZEMPA_CHILD_SCENARIO(HoldWaitMutex) {
    wchar_t path[1024] = {};
    wchar_t marker[1024] = {};
    GetEnvironmentVariableW(L"ZEMPA_TEST_MUTEX_PATH", path, 1024);
    GetEnvironmentVariableW(L"ZEMPA_TEST_MARKER", marker, 1024);
    HANDLE mutex = CreateWaitMutex(L"relaunch", path);
    if (mutex == nullptr) return 2;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    Sleep(1000);
    test::WriteFile(marker, "done");
    return 0; // never released: the exit abandons it
}

TEST(WaitMutexTest, AWaiterResumesOnlyWhenTheHolderHasEnded) {
    test::TempDir dir;
    const fs::path marker = dir / L"done";
    const std::wstring gamePath = (dir / L"Game.exe").wstring();
    test::ChildOptions options;
    options.Environment[L"ZEMPA_TEST_MUTEX_PATH"] = gamePath;
    options.Environment[L"ZEMPA_TEST_MARKER"] = marker.wstring();
    test::ChildResult result;
    std::thread child([&] { result = test::RunChildScenario("HoldWaitMutex", options); });

    // The waiter computes the name from the same path in another letter case.
    const std::wstring name = FormatWaitMutexName(L"relaunch", ToUpperForTest(gamePath));
    HANDLE mutex = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 10 ms for up to 30 s, as the child may take a while to start and create the
    // name.
    while (mutex == nullptr && std::chrono::steady_clock::now() < deadline) {
        mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (mutex == nullptr) Sleep(10);
    }
    // The thread is joined before FAIL returns, since destroying a joinable std::thread ends the
    // program.
    if (mutex == nullptr) {
        child.join();
        FAIL() << "the child never created its mutex; exit code " << result.ExitCode;
    }
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const DWORD waited = WaitForSingleObject(mutex, 30000);
    const bool childDone = fs::exists(marker);
    // WAIT_ABANDONED is the expected result when the child exits still owning the mutex; either
    // result gives the parent ownership, hence the release below.
    EXPECT_TRUE(waited == WAIT_ABANDONED || waited == WAIT_OBJECT_0) << waited;
    EXPECT_TRUE(childDone);
    if (waited == WAIT_ABANDONED || waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
    CloseHandle(mutex);
    child.join();
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0u);
}

} // namespace
} // namespace zempa
