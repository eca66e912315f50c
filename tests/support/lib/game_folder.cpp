#include "game_folder.h"

#include "tiny_font.h"

#include "locale/command_line.h"

#include <algorithm>
#include <stdexcept>

namespace zempa::test {

namespace fs = std::filesystem;

namespace {

struct HandleCloser {
    HANDLE Handle;
    ~HandleCloser() {
        if (Handle != nullptr) CloseHandle(Handle);
    }
};

// The first "start" event among the complete lines of the result file.
std::optional<GameEvent> FindStart(const fs::path& resultFile) {
    std::error_code error;
    if (!fs::exists(resultFile, error)) return std::nullopt;
    std::string text = ReadFile(resultFile);
    size_t lastLineEnd = text.rfind('\n');
    text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    for (GameEvent& event : ParseGameEvents(text)) {
        if (event.Name == "start") return std::move(event);
    }
    return std::nullopt;
}

// Waits for the process, handing the game's "start" event to OnStart as soon as it is written.
bool WaitForProcess(HANDLE process, DWORD timeout, const GameRunOptions& options, const fs::path& resultFile) {
    if (!options.OnStart) return WaitForSingleObject(process, timeout) == WAIT_TIMEOUT;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    bool started = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DWORD wait = started ? static_cast<DWORD>(std::max<int64_t>(left.count(), 0)) : 20;
        if (WaitForSingleObject(process, wait) != WAIT_TIMEOUT) return false;
        if (left.count() <= 0) return true;
        if (started) continue;
        if (std::optional<GameEvent> start = FindStart(resultFile)) {
            started = true;
            options.OnStart(*start);
        }
    }
}

// Starts the game inside a job object, so that the processes it starts can
// be waited for, and are ended when the run returns.
ChildResult RunInJob(std::wstring commandLine, const fs::path& folder, const GameRunOptions& options,
                     const std::map<std::wstring, std::wstring>& environment, const fs::path& resultFile) {
    auto deadline = std::chrono::steady_clock::now() + options.Timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(left.count() > 0 ? left.count() : 0);
    };
    HandleCloser job{CreateJobObjectW(nullptr, nullptr)};
    if (job.Handle == nullptr) throw std::runtime_error("CreateJobObjectW failed: " + std::to_string(GetLastError()));
    // No process of a run outlives it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.Handle, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    std::wstring block = EnvironmentBlock(environment);
    std::wstring directory = folder.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), directory.c_str(), &startup,
                        &process)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    HandleCloser processHandle{process.hProcess};
    HandleCloser threadHandle{process.hThread};
    bool inJob = AssignProcessToJobObject(job.Handle, process.hProcess) != FALSE;
    ResumeThread(process.hThread);

    ChildResult result;
    result.TimedOut = WaitForProcess(process.hProcess, remaining(), options, resultFile);
    while (!result.TimedOut && inJob && options.WaitForStartedProcesses) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job.Handle, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof(accounting), nullptr) ||
            accounting.ActiveProcesses == 0) {
            break;
        }
        if (remaining() == 0) result.TimedOut = true;
        else Sleep(50);
    }
    if (result.TimedOut) {
        if (inJob) TerminateJobObject(job.Handle, 0xDEAD);
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &result.ExitCode);
    return result;
}

} // namespace

std::vector<GameEvent> GameRun::All(std::string_view name) const {
    std::vector<GameEvent> out;
    for (const GameEvent& event : Events) {
        if (event.Name == name) out.push_back(event);
    }
    return out;
}

std::string GameRun::Describe() const {
    return "exit code " + std::to_string(ExitCode) + (TimedOut ? " (timed out)" : "") + "\n" + Text;
}

const GameEvent* GameRun::Find(std::string_view name, std::initializer_list<std::string_view> leading) const {
    for (const GameEvent& event : Events) {
        if (event.Name != name || event.Fields.size() < leading.size()) continue;
        bool match = true;
        size_t index = 0;
        for (std::string_view field : leading) match = match && event.Fields[index++] == field;
        if (match) return &event;
    }
    return nullptr;
}

std::vector<std::vector<GameEvent>> GameRun::Processes() const {
    std::vector<std::vector<GameEvent>> out;
    for (const GameEvent& event : Events) {
        if (event.Name == "start" || out.empty()) out.emplace_back();
        out.back().push_back(event);
    }
    return out;
}

std::vector<GameEvent> ParseGameEvents(std::string_view text) {
    auto hexValue = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<GameEvent> events;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> fields(1);
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\t') {
                fields.emplace_back();
            } else if (c == '\\' && i + 1 < line.size()) {
                char next = line[++i];
                if (next == 't') fields.back() += '\t';
                else if (next == 'n') fields.back() += '\n';
                else if (next == 'r') fields.back() += '\r';
                else if (next == 'x' && i + 2 < line.size()) {
                    fields.back() += static_cast<char>(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
                    i += 2;
                } else fields.back() += next;
            } else {
                fields.back() += c;
            }
        }
        GameEvent event;
        event.Name = std::move(fields.front());
        event.Fields.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<GameEvent> WaitForGameEnd(const fs::path& resultFile, std::chrono::milliseconds timeout) {
    std::vector<GameEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(resultFile)) events = ParseGameEvents(ReadFile(resultFile));
        if (!events.empty() && events.back().Name == "end") break;
        Sleep(100);
    }
    return events;
}

std::wstring QuoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos)
        return std::wstring(argument);
    return QuotedCommandLine(argument);
}

fs::path BuiltLibraryPath() { return BinDir() / L"winmm.dll"; }
fs::path FakeLibraryPath() { return BinDir() / L"fake_winmm" / L"winmm.dll"; }

GameFolder::GameFolder(const GameFolderOptions& options)
    : root_(L"zempa-game"), folder_(root_ / options.FolderName), resultFile_(root_ / L"result.txt"),
      boxLog_(root_ / L"boxes.txt") {
    fs::create_directories(folder_);
    fs::copy_file(BinDir() / HostGameExeName, ExePath());
    fs::copy_file(options.Library.empty() ? BuiltLibraryPath() : options.Library, folder_ / L"winmm.dll");
    for (const fs::path& relative : options.Folders) fs::create_directories(folder_ / relative);
    if (options.Ini) WriteIni(*options.Ini);
    if (options.InternalFontOnDisk) {
        fs::create_directories((folder_ / HostGameFontPath).parent_path());
        Write(HostGameFontPath, TinyTrueTypeFont(HostGameFontFamily));
    }
}

void GameFolder::WriteIni(std::string_view utf8) const {
    Write(std::wstring(HostGameProjectFolder) + L".ini", utf8);
}

void GameFolder::Write(const fs::path& relative, std::string_view bytes) const {
    WriteFile(folder_ / relative, std::string(bytes));
}

GameRun GameFolder::Run(const std::vector<std::wstring>& steps, const GameRunOptions& options) const {
    std::error_code ignored;
    fs::remove(resultFile_, ignored);
    fs::remove(boxLog_, ignored);
    std::wstring commandLine;
    for (const std::wstring& part : options.Launcher) commandLine += QuoteArgument(part) + L" ";
    commandLine += QuoteArgument(ExePath().wstring());
    for (const std::wstring& step : steps) commandLine += L" " + QuoteArgument(step);
    std::map<std::wstring, std::wstring> environment{
        {L"ZEMPA_HOSTGAME_RESULT", resultFile_.wstring()},
        {L"ZEMPA_MESSAGEBOX_LOG", boxLog_.wstring()},
        {L"WINEDLLOVERRIDES", L"winmm=n,b;mscoree,mshtml="},
    };
    for (const auto& [name, value] : options.Environment) environment[name] = value;
    ChildResult result = RunInJob(commandLine, folder_, options, environment, resultFile_);
    GameRun run;
    run.ExitCode = result.ExitCode;
    run.TimedOut = result.TimedOut;
    run.Text = fs::exists(resultFile_) ? ReadFile(resultFile_) : std::string();
    run.Events = ParseGameEvents(run.Text);
    if (fs::exists(boxLog_)) run.Boxes = ReadMessageBoxLog(boxLog_);
    if (const GameEvent* library = run.Find("library"); library != nullptr && !library->Field(0).empty()) {
        run.LibraryFromGameFolder = fs::equivalent(Widen(library->Field(0)), folder_ / L"winmm.dll", ignored);
    }
    return run;
}

} // namespace zempa::test
