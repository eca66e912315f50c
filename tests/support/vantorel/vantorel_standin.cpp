// Stand-in for the player library. Each call appends one UTF-8 line
// "<process id> <call> <arguments>" to the file named by ZEMPA_VANTOREL_LOG.
// TakeStream reads the stream as a demuxer would (its size from a seek to
// the end, small reads from the start, then a backward seek) and logs the
// size, the FNV-1a 64 digest of the bytes and whether the re-read matched.
// QueryFlag answers "1" when ZEMPA_VANTOREL_FLAG is "1". Nothing here throws
// across the module boundary.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "signvideo/vantorel.h"

namespace {

std::wstring Variable(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

void Log(const std::string& line) noexcept {
    const std::wstring path = Variable(L"ZEMPA_VANTOREL_LOG");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = std::to_string(GetCurrentProcessId()) + " " + line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Number(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string ReadAsDemuxer(std::istream& stream) {
    if (!stream.seekg(0, std::ios_base::end)) return "unseekable";
    const auto size = static_cast<int64_t>(stream.tellg());
    stream.seekg(0, std::ios_base::beg);
    uint64_t digest = 14695981039346656037ull;
    std::vector<char> bytes;
    char piece[4096];
    while (stream.read(piece, sizeof(piece)) || stream.gcount() > 0) {
        for (std::streamsize i = 0; i < stream.gcount(); ++i) {
            digest = (digest ^ static_cast<uint8_t>(piece[i])) * 1099511628211ull;
            bytes.push_back(piece[i]);
        }
    }
    // A demuxer goes back for its index; the bytes must be those read before.
    std::string back = "none";
    if (bytes.size() > 16) {
        stream.clear();
        const auto at = static_cast<std::streamoff>(bytes.size() / 3);
        char again[16];
        back = stream.seekg(at) && stream.read(again, 16) &&
                       std::equal(again, again + 16, bytes.begin() + at)
                   ? "ok"
                   : "bad";
    }
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(digest));
    return "size=" + std::to_string(size) + " read=" + std::to_string(bytes.size()) + " fnv=" + hex + " back=" + back;
}

class StandInPlayer final : public QOR::VTR::IVantorel {
public:
    ~StandInPlayer() override { Log("Destroy"); }
    void TakeStream(std::istream& stream) override {
        try {
            Log("TakeStream " + std::string(stream.good() ? "good " : "failed ") + ReadAsDemuxer(stream));
        } catch (...) {
            Log("TakeStream threw");
        }
    }
    bool QueryFlag() override {
        const bool flag = Variable(L"ZEMPA_VANTOREL_FLAG") == L"1";
        Log(std::string("QueryFlag ") + (flag ? "1" : "0"));
        return flag;
    }
    void SetFlagA(bool value) override { Log(std::string("SetFlagA ") + (value ? "1" : "0")); }
    void SetDoubleA(double value) override { Log("SetDoubleA " + Number(value)); }
    void SetDoubleB(double value) override { Log("SetDoubleB " + Number(value)); }
    void SetFlagB(bool value) override { Log(std::string("SetFlagB ") + (value ? "1" : "0")); }
    void SetFlagC(bool value) override { Log(std::string("SetFlagC ") + (value ? "1" : "0")); }
    void SetFlagD(bool value) override { Log(std::string("SetFlagD ") + (value ? "1" : "0")); }
};

} // namespace

namespace QOR::VTR {

__declspec(dllexport) void initializeVantorel(bool enable) {
    Log(std::string("initializeVantorel ") + (enable ? "1" : "0"));
}

__declspec(dllexport) std::unique_ptr<IVantorel> createVantorel(const std::shared_ptr<spdlog::logger>& logger) {
    Log(std::string("createVantorel ") + (logger ? "logger" : "no-logger"));
    return std::make_unique<StandInPlayer>();
}

} // namespace QOR::VTR
