// The game's file access: reads through Windows and through the universal C
// runtime, a mapping, attributes, folder listings and a library load.

#include "host_layout.h"
#include "host_report.h"
#include "host_steps.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace hostgame {

namespace {

constexpr size_t ContentLimit = 1 << 20; // what a report line carries of a file

std::string Path(const StepArgs& args) { return args.empty() ? std::string() : Utf8(args[0]); }

void ReportContent(const char* event, const StepArgs& args, const std::string& content, unsigned long long size) {
    Report(event, {Path(args), "ok", std::to_string(size), content.substr(0, ContentLimit)});
}

void ReportError(const char* event, const StepArgs& args, DWORD error) {
    Report(event, {Path(args), "error", std::to_string(error)});
}

std::wstring Arg(const StepArgs& args, size_t index) { return args.size() > index ? args[index] : std::wstring(); }

} // namespace

void StepReadWin(const StepArgs& args, bool narrow) {
    const char* event = narrow ? "reada" : "read";
    HANDLE file = narrow ? CreateFileA(ToCodePage(Arg(args, 0), CP_ACP).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                         : CreateFileW(Arg(args, 0).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReportError(event, args, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return ReportError(event, args, error);
    }
    std::string content;
    char chunk[65536];
    DWORD read = 0;
    while (content.size() < ContentLimit && ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        content.append(chunk, read);
    CloseHandle(file);
    ReportContent(event, args, content, static_cast<unsigned long long>(size.QuadPart));
}

void StepReadCrt(const StepArgs& args, bool narrow) {
    const char* event = narrow ? "crta" : "crt";
    HostCrtFile* file = narrow ? host_crt_fopen(ToCodePage(Arg(args, 0), CP_ACP).c_str(), "rb")
                               : host_crt_wfopen(Arg(args, 0).c_str(), L"rb");
    if (file == nullptr) return ReportError(event, args, 0);
    long size = host_crt_fseek(file, 0, SEEK_END) == 0 ? host_crt_ftell(file) : -1;
    host_crt_fseek(file, 0, SEEK_SET);
    std::string content;
    char chunk[65536];
    size_t read = 0;
    while (content.size() < ContentLimit && (read = host_crt_fread(chunk, 1, sizeof(chunk), file)) > 0)
        content.append(chunk, read);
    host_crt_fclose(file);
    ReportContent(event, args, content, static_cast<unsigned long long>(size));
}

void StepMap(const StepArgs& args) {
    HANDLE file = CreateFileW(Arg(args, 0).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReportError("map", args, GetLastError());
    DWORD size = GetFileSize(file, nullptr);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return ReportError("map", args, error);
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    DWORD error = GetLastError();
    std::string content;
    if (view != nullptr) {
        content.assign(static_cast<const char*>(view), size < ContentLimit ? size : ContentLimit);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    CloseHandle(file);
    if (view == nullptr) return ReportError("map", args, error);
    ReportContent("map", args, content, size);
}

void StepSeek(const StepArgs& args) {
    HANDLE file = CreateFileW(Arg(args, 0).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReportError("seek", args, GetLastError());
    const unsigned long long offset = std::stoull(Arg(args, 1));
    const DWORD count = static_cast<DWORD>(std::stoul(Arg(args, 2)));
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD error = ERROR_SUCCESS;
    SetLastError(ERROR_SUCCESS); // a low half of all ones is a valid position
    if (SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        (error = GetLastError()) != ERROR_SUCCESS) {
        CloseHandle(file);
        return ReportError("seek", args, error);
    }
    std::string content(count, '\0');
    DWORD read = 0;
    if (!ReadFile(file, content.data(), count, &read, nullptr)) {
        error = GetLastError();
        CloseHandle(file);
        return ReportError("seek", args, error);
    }
    content.resize(read);
    LARGE_INTEGER position{};
    SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT);
    CloseHandle(file);
    Report("seek", {Path(args), "ok", std::to_string(position.QuadPart), content});
}

void StepInfo(const StepArgs& args) {
    HANDLE file = CreateFileW(Arg(args, 0).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReportError("info", args, GetLastError());
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL ok = GetFileInformationByHandle(file, &information);
    const DWORD error = GetLastError();
    DWORD sizeHigh = 0;
    const DWORD sizeLow = GetFileSize(file, &sizeHigh);
    CloseHandle(file);
    if (!ok) return ReportError("info", args, error);
    char attributes[16];
    snprintf(attributes, sizeof(attributes), "0x%lX", static_cast<unsigned long>(information.dwFileAttributes));
    const unsigned long long size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                                    information.nFileSizeLow;
    const unsigned long long sizeBySize = (static_cast<unsigned long long>(sizeHigh) << 32) | sizeLow;
    Report("info", {Path(args), "ok", std::to_string(type), attributes, std::to_string(size),
                    std::to_string(sizeBySize), std::to_string(information.nNumberOfLinks)});
}

namespace {

// Per-call times of one kind of open + close and attributes calls.
struct BenchCalls {
    decltype(&CreateFileW) Open;
    decltype(&CloseHandle) Close;
    decltype(&GetFileAttributesW) Attributes;
    std::wstring Path;
    double OpenCloseNs = 1e300;
    double AttributesNs = 1e300;
};

// One round of `iterations` calls of each kind; false when a call fails.
bool BenchRound(BenchCalls& calls, long iterations) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER middle;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    auto nanoseconds = [&](LARGE_INTEGER from, LARGE_INTEGER to) {
        return static_cast<double>(to.QuadPart - from.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart) /
               static_cast<double>(iterations);
    };
    QueryPerformanceCounter(&start);
    for (long i = 0; i < iterations; ++i) {
        HANDLE file = calls.Open(calls.Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        calls.Close(file);
    }
    QueryPerformanceCounter(&middle);
    for (long i = 0; i < iterations; ++i) {
        if (calls.Attributes(calls.Path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    }
    QueryPerformanceCounter(&end);
    calls.OpenCloseNs = std::min(calls.OpenCloseNs, nanoseconds(start, middle));
    calls.AttributesNs = std::min(calls.AttributesNs, nanoseconds(middle, end));
    return true;
}

} // namespace

void StepBench(const StepArgs& args) {
    // Best of many short rounds, the kinds of call alternating, so that a
    // busy machine slows all alike. With a second path, the same calls are
    // also made through the addresses GetProcAddress gives for that path:
    // the functions themselves, not what the import table leads to.
    constexpr int Rounds = 25;
    const long iterations = std::max(1L, args.size() > 1 ? std::stol(args[1]) : 1000L);
    BenchCalls imported{&CreateFileW, &CloseHandle, &GetFileAttributesW, Arg(args, 0)};
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    BenchCalls exported{reinterpret_cast<decltype(&CreateFileW)>(GetProcAddress(kernel, "CreateFileW")),
                        reinterpret_cast<decltype(&CloseHandle)>(GetProcAddress(kernel, "CloseHandle")),
                        reinterpret_cast<decltype(&GetFileAttributesW)>(GetProcAddress(kernel, "GetFileAttributesW")),
                        Arg(args, 2)};
    const bool both = !exported.Path.empty();
    for (int round = 0; round < Rounds; ++round) {
        if (!BenchRound(imported, iterations)) return ReportError("bench", args, GetLastError());
        if (both && !BenchRound(exported, iterations)) return ReportError("bench", args, GetLastError());
    }
    std::vector<std::string> fields{Path(args), "ok", std::to_string(iterations), std::to_string(Rounds),
                                    std::to_string(static_cast<long long>(imported.OpenCloseNs)),
                                    std::to_string(static_cast<long long>(imported.AttributesNs))};
    if (both) {
        fields.push_back(std::to_string(static_cast<long long>(exported.OpenCloseNs)));
        fields.push_back(std::to_string(static_cast<long long>(exported.AttributesNs)));
    }
    Report("bench", fields);
}

void StepAttributes(const StepArgs& args) {
    DWORD attributes = GetFileAttributesW(Arg(args, 0).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ReportError("attr", args, GetLastError());
    char text[16];
    snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(attributes));
    Report("attr", {Path(args), "ok", text});
}

void StepList(const StepArgs& args) {
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(Arg(args, 0).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return ReportError("list", args, GetLastError());
    std::vector<std::string> fields{Path(args), "ok"};
    do {
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        fields.push_back(Utf8(data.cFileName) + (folder ? "\\" : ""));
    } while (FindNextFileW(search, &data));
    FindClose(search);
    Report("list", fields);
}

void StepListCrt(const StepArgs& args) {
    _wfinddata64i32_t data{};
    intptr_t search = host_crt_wfindfirst(Arg(args, 0).c_str(), &data);
    if (search == -1) return ReportError("crtlist", args, 0);
    std::vector<std::string> fields{Path(args), "ok"};
    do {
        bool folder = (data.attrib & _A_SUBDIR) != 0;
        fields.push_back(Utf8(data.name) + (folder ? "\\" : ""));
    } while (host_crt_wfindnext(search, &data) == 0);
    host_crt_findclose(search);
    Report("crtlist", fields);
}

void StepLoad(const StepArgs& args) {
    HMODULE module = LoadLibraryW(Arg(args, 0).c_str());
    if (module == nullptr) return ReportError("load", args, GetLastError());
    std::string value = "-";
    if (args.size() > 1) {
        std::string name = Utf8(args[1]);
        auto function = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
        value = function ? std::to_string(function()) : "missing";
    }
    FreeLibrary(module);
    Report("load", {Path(args), "ok", value});
}

void StepSpawn(const StepArgs& args) {
    wchar_t exe[32768];
    DWORD length = GetModuleFileNameW(nullptr, exe, 32768);
    std::wstring commandLine = L"\"" + std::wstring(exe, length < 32768 ? length : 0) + L"\"";
    for (const std::wstring& step : args) commandLine += L" \"" + step + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Report("spawn", {"error", std::to_string(GetLastError())});
        return;
    }
    Report("spawn", {"ok", std::to_string(process.dwProcessId)});
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void StepCurrentDirectory() {
    wchar_t buffer[32768];
    DWORD length = GetCurrentDirectoryW(32768, buffer);
    Report("cwd", {Utf8(std::wstring_view(buffer, length < 32768 ? length : 0))});
}

} // namespace hostgame
