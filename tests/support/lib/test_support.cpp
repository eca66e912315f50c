#include "test_support.h"

#include "core/message_box.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zempa::test {

namespace fs = std::filesystem;

namespace {

fs::path OwnExecutablePath() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer);
}

} // namespace

fs::path BinDir() { return OwnExecutablePath().parent_path(); }

std::wstring OwnFileName() { return OwnExecutablePath().filename().wstring(); }

TempDir::TempDir(const std::wstring& prefix) {
    static std::atomic<unsigned> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / (prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(counter.fetch_add(1)));
        if (fs::create_directories(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

namespace {

std::mutex CaptureLock;
std::vector<CapturedBox> CapturedBoxes;
std::atomic<int> CaptureAnswer{IDOK};

int CaptureSeam(std::wstring_view text, std::wstring_view caption, UINT flags) {
    std::lock_guard guard(CaptureLock);
    CapturedBoxes.push_back({std::wstring(caption), flags, std::wstring(text)});
    return CaptureAnswer.load();
}

std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() &&
            (text[i + 1] == L'n' || text[i + 1] == L'r' || text[i + 1] == L'\\')) {
            out += text[i + 1] == L'n' ? L'\n' : text[i + 1] == L'r' ? L'\r' : L'\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

MessageBoxCapture::MessageBoxCapture(int answer) : answer_(answer) {
    {
        std::lock_guard guard(CaptureLock);
        CapturedBoxes.clear();
    }
    CaptureAnswer = answer_;
    SetMessageBoxSeam(&CaptureSeam);
}

MessageBoxCapture::~MessageBoxCapture() { SetMessageBoxSeam(nullptr); }

std::vector<CapturedBox> MessageBoxCapture::Boxes() const {
    std::lock_guard guard(CaptureLock);
    return CapturedBoxes;
}

std::wstring EnvironmentBlock(const std::map<std::wstring, std::wstring>& additions) {
    std::map<std::wstring, std::wstring> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            std::wstring text(entry);
            size_t equals = text.find(L'=', 1);
            if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : additions) variables[name] = value;
    std::wstring out;
    for (const auto& [name, value] : variables) {
        out += name + L"=" + value;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

ChildResult RunChild(const std::wstring& commandLine, const ChildOptions& options) {
    std::wstring environment = EnvironmentBlock(options.Environment);

    std::wstring mutableCommand = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring workingDirectory = options.WorkingDirectory.wstring();
    if (!CreateProcessW(nullptr, mutableCommand.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                        &process)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    }
    ChildResult result;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.Timeout.count())) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.TimedOut = true;
    }
    GetExitCodeProcess(process.hProcess, &result.ExitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

std::vector<CapturedBox> ReadMessageBoxLog(const fs::path& logFile) {
    std::vector<CapturedBox> boxes;
    std::istringstream in(ReadFile(logFile));
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find('\t');
        size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        CapturedBox box;
        box.Caption = Widen(line.substr(0, first));
        box.Flags = static_cast<UINT>(std::stoul(line.substr(first + 1, second - first - 1)));
        box.Text = Unescape(Widen(line.substr(second + 1)));
        boxes.push_back(std::move(box));
    }
    return boxes;
}

} // namespace zempa::test
