#pragma once
// Helpers shared by the test binaries: folders, child processes, and the
// capture of message boxes in this process and in children.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zempa::test {

// Folder of the running test executable; the DLL and the stand-ins are built there too.
std::filesystem::path BinDir();
// File name of the running test executable, as a module list of the hooks names it.
std::wstring OwnFileName();

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::wstring& prefix = L"zempa");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

struct CapturedBox {
    std::wstring Caption;
    UINT Flags = 0;
    std::wstring Text;
};

// Captures every box that the system shows in this process while alive.
class MessageBoxCapture {
public:
    explicit MessageBoxCapture(int answer = IDOK);
    ~MessageBoxCapture();
    std::vector<CapturedBox> Boxes() const;

private:
    int answer_;
};

struct ChildOptions {
    std::filesystem::path WorkingDirectory;
    std::map<std::wstring, std::wstring> Environment; // added to (or replacing in) this process's environment
    std::chrono::milliseconds Timeout{60000};
};

struct ChildResult {
    DWORD ExitCode = 0;
    bool TimedOut = false;
};

// Starts a command line and waits for it; a child still running at the time-out is killed.
ChildResult RunChild(const std::wstring& commandLine, const ChildOptions& options = {});

// This process's environment with `additions` replacing or adding variables,
// as a CreateProcessW environment block (sorted, double-terminated).
std::wstring EnvironmentBlock(const std::map<std::wstring, std::wstring>& additions);

// Boxes written by a child process to its ZEMPA_MESSAGEBOX_LOG file.
std::vector<CapturedBox> ReadMessageBoxLog(const std::filesystem::path& logFile);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

} // namespace zempa::test
