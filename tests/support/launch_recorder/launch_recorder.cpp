// Records how this process was started, for tests of the relaunch and of the
// locale-emulator launch. Into the file named by ZEMPA_RECORDER_LOG it writes
// UTF-8 "key=value" lines: pid, parent (the process id its creator gave it),
// command-line, directory, module, and, when ZEMPA_RECORDER_MUTEX names a
// mutex, what became of it: "absent", or after waiting up to 20 s
// "abandoned" (its owner ended holding it), "released" or "timeout"; the
// file ZEMPA_RECORDER_OPENED is created as soon as the mutex was looked for,
// so that its holder knows when it may go. The
// file appears complete at once (written aside, then moved into place).

#include <windows.h>

#include <string>

namespace {

struct BasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

extern "C" LONG NTAPI NtQueryInformationProcess(HANDLE process, int informationClass, void* information,
                                                ULONG length, ULONG* returned);

std::wstring Variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

unsigned long ParentProcessId() {
    BasicInformation information{};
    if (NtQueryInformationProcess(GetCurrentProcess(), 0, &information, sizeof(information), nullptr) != 0) return 0;
    return static_cast<unsigned long>(information.InheritedFromUniqueProcessId);
}

std::wstring CurrentDirectory() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return buffer;
}

std::wstring ModulePath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

void CreateMarker(const std::wstring& path) {
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

std::string MutexState(const std::wstring& name) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    CreateMarker(Variable(L"ZEMPA_RECORDER_OPENED"));
    if (mutex == nullptr) return "absent";
    const DWORD result = WaitForSingleObject(mutex, 20000);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (result == WAIT_ABANDONED) return "abandoned";
    if (result == WAIT_OBJECT_0) return "released";
    return "timeout";
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    const std::wstring log = Variable(L"ZEMPA_RECORDER_LOG");
    if (log.empty()) return 2;
    std::string text;
    text += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    text += "parent=" + std::to_string(ParentProcessId()) + "\n";
    text += "command-line=" + Utf8(GetCommandLineW()) + "\n";
    text += "directory=" + Utf8(CurrentDirectory()) + "\n";
    text += "module=" + Utf8(ModulePath()) + "\n";
    const std::wstring mutex = Variable(L"ZEMPA_RECORDER_MUTEX");
    if (!mutex.empty()) text += "mutex=" + MutexState(mutex) + "\n";

    const std::wstring aside = log + L".part";
    HANDLE file = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(aside.c_str(), log.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
