#pragma once
// Shared by the relaunch and locale-emulator tests: child scenarios that swap
// the environment seams as the parent test asks, record every process start
// they make, and the readers for what the stand-in programs wrote.
//
// A test chooses the seams of a child scenario through its environment:
//   ZEMPA_TEST_SEAMS       comma-separated: admin, not-admin, arm64, not-wine,
//                          no-shell, shell=<window handle in hex>, refuse-runas,
//                          pretend-start (record a start and report success
//                          without starting anything)
//   ZEMPA_TEST_START_LOG   each ShellExecuteExW / CreateProcessW call, as
//                          "key=value" lines (the last call wins)
//   ZEMPA_TEST_HOLD_UNTIL  after a successful start, stay alive until this
//                          file exists (up to 20 s), then
//   ZEMPA_TEST_HOLD_MS     stay alive this long
//   ZEMPA_TEST_HOLD_WATCH  ...and then write to ZEMPA_TEST_HOLD_LOG whether
//   ZEMPA_TEST_HOLD_LOG    this file existed by then ("watch=present|absent")
//   ZEMPA_TEST_BOX_LOG     every box, as "caption<TAB>flags<TAB>text<TAB>state"
//                          lines (text with backslash, CR and LF escaped), where
//   ZEMPA_TEST_BOX_MUTEX   state tells whether this mutex existed at the box

#include "core/message_box.h"
#include "locale/environment.h"

#include "test_support.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zempa::test {

inline std::wstring EnvironmentValue(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

inline void AppendUtf8(const std::wstring& path, const std::string& text) {
    if (path.empty()) return;
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// "key=value" lines; the first value of each key.
inline std::map<std::string, std::string> ReadKeyValues(const std::filesystem::path& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return values;
}

// Processes started by a scenario outlive it; their records appear later.
inline bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code error;
    while (!std::filesystem::exists(path, error)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The stand-in programs move their record into place whole, but under Wine
// the mover keeps its handle (opened for delete) a moment after the rename,
// and a reader that does not share delete is refused meanwhile: read until the
// record reads, not only until the file exists.
inline std::map<std::string, std::string> WaitForRecord(const std::filesystem::path& path,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::map<std::string, std::string> record = ReadKeyValues(path);
        if (!record.empty() || std::chrono::steady_clock::now() >= deadline) return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct LaunchHarness {
    bool Administrator = false;
    bool NotAdministrator = false;
    bool Arm64 = false;
    bool NotWine = false;
    bool RefuseRunas = false;
    bool PretendStart = false;
    std::optional<HWND> ShellWindow;
    std::wstring StartLog;
    std::wstring HoldUntil;
    DWORD HoldMs = 0;
    std::wstring HoldWatch;
    std::wstring HoldLog;
    std::wstring BoxLog;
    std::wstring BoxMutex;

    static LaunchHarness& Get() {
        static LaunchHarness harness;
        return harness;
    }
};

inline std::string Utf8OrNull(const wchar_t* text) { return text == nullptr ? "(null)" : Narrow(text); }

inline void HoldAfterStart() {
    const LaunchHarness& harness = LaunchHarness::Get();
    if (!harness.HoldUntil.empty()) WaitForFile(harness.HoldUntil, std::chrono::seconds(20));
    if (harness.HoldMs == 0) return;
    Sleep(harness.HoldMs);
    std::error_code error;
    const bool present = std::filesystem::exists(harness.HoldWatch, error);
    AppendUtf8(harness.HoldLog, std::string("watch=") + (present ? "present" : "absent") + "\n");
}

inline BOOL WINAPI RecordingShellExecuteExW(SHELLEXECUTEINFOW* info) {
    const LaunchHarness& harness = LaunchHarness::Get();
    std::ostringstream out;
    out << "call=ShellExecuteExW\n"
        << "size=" << info->cbSize << "\nmask=" << info->fMask << "\nwindow=" << (info->hwnd != nullptr)
        << "\nverb=" << Utf8OrNull(info->lpVerb) << "\nfile=" << Utf8OrNull(info->lpFile)
        << "\nparameters=" << Utf8OrNull(info->lpParameters) << "\ndirectory=" << Utf8OrNull(info->lpDirectory)
        << "\nshow=" << info->nShow << "\n";
    std::error_code ignored;
    std::filesystem::remove(harness.StartLog, ignored);
    AppendUtf8(harness.StartLog, out.str());
    if (harness.RefuseRunas) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    if (harness.PretendStart) return TRUE;
    const BOOL started = RealEnvironmentSeams().ShellExecuteExW(info);
    const DWORD error = GetLastError();
    if (started) HoldAfterStart();
    SetLastError(error);
    return started;
}

inline BOOL WINAPI RecordingCreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                           LPSECURITY_ATTRIBUTES processAttributes,
                                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                           DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                           LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
    const LaunchHarness& harness = LaunchHarness::Get();
    std::ostringstream out;
    out << "call=CreateProcessW\n"
        << "application=" << Utf8OrNull(applicationName) << "\ncommand-line=" << Utf8OrNull(commandLine)
        << "\nsecurity=" << (processAttributes != nullptr || threadAttributes != nullptr)
        << "\ninherit=" << inheritHandles << "\nflags=" << creationFlags << "\nenvironment=" << (environment != nullptr)
        << "\ndirectory=" << Utf8OrNull(currentDirectory) << "\nstartup-cb=" << startupInfo->cb
        << "\nstartup-flags=" << startupInfo->dwFlags << "\nshow=" << startupInfo->wShowWindow << "\n";
    if (startupInfo->cb == sizeof(STARTUPINFOEXW)) {
        out << "attribute-list="
            << (reinterpret_cast<STARTUPINFOEXW*>(startupInfo)->lpAttributeList != nullptr ? "set" : "null") << "\n";
    }
    std::error_code ignored;
    std::filesystem::remove(harness.StartLog, ignored);
    AppendUtf8(harness.StartLog, out.str());
    if (harness.PretendStart) {
        *processInformation = PROCESS_INFORMATION{};
        return TRUE;
    }
    const BOOL started =
        RealEnvironmentSeams().CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes,
                                              inheritHandles, creationFlags, environment, currentDirectory,
                                              startupInfo, processInformation);
    const DWORD error = GetLastError();
    if (started) HoldAfterStart();
    SetLastError(error);
    return started;
}

inline HWND WINAPI HarnessShellWindow() { return *LaunchHarness::Get().ShellWindow; }

inline std::string EscapeBoxText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

inline std::string UnescapeBoxText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

inline int HarnessBox(std::wstring_view text, std::wstring_view caption, UINT flags) {
    const LaunchHarness& harness = LaunchHarness::Get();
    std::string state = "-";
    if (!harness.BoxMutex.empty()) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, harness.BoxMutex.c_str());
        state = mutex != nullptr ? "present" : "absent";
        if (mutex != nullptr) CloseHandle(mutex);
    }
    AppendUtf8(harness.BoxLog, EscapeBoxText(Narrow(std::wstring(caption))) + "\t" + std::to_string(flags) + "\t" +
                                   EscapeBoxText(Narrow(std::wstring(text))) + "\t" + state + "\n");
    return IDOK;
}

struct HarnessBoxRecord {
    CapturedBox Box;
    std::string MutexState; // "present", "absent", or "-" when none was named
};

inline std::vector<HarnessBoxRecord> ReadHarnessBoxes(const std::filesystem::path& path) {
    std::vector<HarnessBoxRecord> boxes;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t') fields.emplace_back();
            else fields.back() += c;
        }
        if (fields.size() != 4) continue;
        HarnessBoxRecord record;
        record.Box.Caption = Widen(UnescapeBoxText(fields[0]));
        record.Box.Flags = static_cast<UINT>(std::stoul(fields[1]));
        record.Box.Text = Widen(UnescapeBoxText(fields[2]));
        record.MutexState = fields[3];
        boxes.push_back(std::move(record));
    }
    return boxes;
}

// Called first by every scenario of these tests.
inline void ApplyLaunchHarness() {
    LaunchHarness& harness = LaunchHarness::Get();
    std::wstringstream words(EnvironmentValue(L"ZEMPA_TEST_SEAMS"));
    std::wstring word;
    while (std::getline(words, word, L',')) {
        if (word == L"admin") harness.Administrator = true;
        else if (word == L"not-admin") harness.NotAdministrator = true;
        else if (word == L"arm64") harness.Arm64 = true;
        else if (word == L"not-wine") harness.NotWine = true;
        else if (word == L"refuse-runas") harness.RefuseRunas = true;
        else if (word == L"pretend-start") harness.PretendStart = true;
        else if (word == L"no-shell") harness.ShellWindow = nullptr;
        else if (word.rfind(L"shell=", 0) == 0)
            harness.ShellWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(word.substr(6), nullptr, 16)));
    }
    harness.StartLog = EnvironmentValue(L"ZEMPA_TEST_START_LOG");
    harness.HoldUntil = EnvironmentValue(L"ZEMPA_TEST_HOLD_UNTIL");
    const std::wstring hold = EnvironmentValue(L"ZEMPA_TEST_HOLD_MS");
    harness.HoldMs = hold.empty() ? 0 : static_cast<DWORD>(std::stoul(hold));
    harness.HoldWatch = EnvironmentValue(L"ZEMPA_TEST_HOLD_WATCH");
    harness.HoldLog = EnvironmentValue(L"ZEMPA_TEST_HOLD_LOG");
    harness.BoxLog = EnvironmentValue(L"ZEMPA_TEST_BOX_LOG");
    harness.BoxMutex = EnvironmentValue(L"ZEMPA_TEST_BOX_MUTEX");
    if (!harness.BoxLog.empty()) SetMessageBoxSeam(&HarnessBox);

    EnvironmentSeams seams = RealEnvironmentSeams();
    if (harness.Administrator) seams.IsAdministrator = [] { return true; };
    if (harness.NotAdministrator) seams.IsAdministrator = [] { return false; };
    if (harness.Arm64) seams.IsArm64Windows = [] { return true; };
    if (harness.NotWine) seams.IsWine = [] { return false; };
    if (harness.ShellWindow) seams.GetShellWindow = &HarnessShellWindow;
    seams.ShellExecuteExW = &RecordingShellExecuteExW;
    seams.CreateProcessW = &RecordingCreateProcessW;
    SetEnvironmentSeams(seams);
}

// Seam words for a shell window owned by this process.
inline std::wstring ShellWindowSeam(HWND window) {
    wchar_t text[32];
    std::swprintf(text, 32, L"shell=%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

// A window of this process that a child's GetShellWindow seam can return.
class OwnWindow {
public:
    OwnWindow() : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~OwnWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    HWND Get() const { return window_; }

private:
    HWND window_;
};

} // namespace zempa::test
