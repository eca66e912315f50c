#include "signvideo/watched_marker.h"

#include <windows.h>

#include <botan/hash.h>
#include <botan/mem_ops.h>

#include <filesystem>
#include <span>

#include "core/message_box.h"
#include "core/project_paths.h"
#include "core/raw_file.h"
#include "hook/api_hook.h"
#include "signvideo/wmi_session.h"

namespace zempa {

namespace {

std::wstring LicenseFolderFile(std::wstring_view suffix) {
    return ProjectFolder + L"\\License\\" + ProjectFolder + std::wstring(suffix);
}

std::wstring TwoDigits(unsigned value) {
    return {static_cast<wchar_t>(L'0' + value / 10 % 10), static_cast<wchar_t>(L'0' + value % 10)};
}

// The three hardware identifiers, bracketed, in digest order.
std::optional<std::wstring> MachineIdentifiers() {
    const WmiSession session;
    const auto serial = QueryWmiString(session, L"Win32_BaseBoard", L"SerialNumber");
    const auto uuid = QueryWmiString(session, L"Win32_ComputerSystemProduct", L"UUID");
    const auto cpu = QueryWmiString(session, L"Win32_Processor", L"ProcessorId");
    if (!serial || !uuid || !cpu) return std::nullopt;
    return *serial + *uuid + *cpu;
}

// Writes all of `bytes` at the start of the file; false on any failure.
bool WriteMarkerFile(HANDLE file, std::span<const uint8_t> bytes) {
    LARGE_INTEGER start{};
    if (!api::SetFilePointerEx.Call()(file, start, nullptr, FILE_BEGIN)) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(bytes.size());
        if (!api::WriteFile.Call()(file, bytes.data(), count, &written, nullptr) || written != count) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

} // namespace

std::wstring WatchedMarkerPath() {
    return LicenseFolderFile(L"_sign.bin");
}

std::wstring HandoverMarkerPath() {
    return LicenseFolderFile(L"_tmp_sign.bin");
}

std::wstring WatchedMarkerText() {
    return ProjectFolder + std::wstring(BuildDateTag);
}

std::wstring MinuteStamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // System-clock time is UTC; the calendar split needs no time zone.
    const auto minutes = floor<std::chrono::minutes>(time);
    const auto day = floor<days>(minutes);
    const year_month_day date(day);
    const hh_mm_ss clock(minutes - day);
    return L"_" + std::to_wstring(static_cast<int>(date.year())) + L"-" +
           TwoDigits(static_cast<unsigned>(date.month())) + L"-" + TwoDigits(static_cast<unsigned>(date.day())) +
           L" " + TwoDigits(static_cast<unsigned>(clock.hours().count())) + L":" +
           TwoDigits(static_cast<unsigned>(clock.minutes().count()));
}

std::optional<Botan::secure_vector<uint8_t>> ComputeWatchedDigest(std::wstring_view text, bool machineBound) {
    std::wstring input;
    if (machineBound) {
        auto identifiers = MachineIdentifiers();
        if (!identifiers) return std::nullopt;
        input = std::move(*identifiers);
        input += MarkerKeyTag;
    } else {
        input = MarkerKeyTag.substr(1);
    }
    input += text;
    auto hash = Botan::HashFunction::create_or_throw("BLAKE2b(512)");
    // UTF-16LE: the code units as they lie in memory on this little-endian machine.
    hash->update(reinterpret_cast<const uint8_t*>(input.data()), input.size() * sizeof(wchar_t));
    Botan::secure_scrub_memory(input.data(), input.size() * sizeof(wchar_t));
    return hash->final();
}

bool VerifyWatchedMarker(const std::wstring& path, std::wstring_view text, bool machineBound) {
    // Both buffers are secure vectors: wiped when they go.
    const auto content = ReadWholeFileRaw(path);
    if (!content) return false;
    const auto digest = ComputeWatchedDigest(text, machineBound);
    if (!digest) return false;
    return content->size() == digest->size() && Botan::constant_time_compare(content->data(), digest->data(), digest->size());
}

void WriteWatchedMarker(const std::wstring& path, std::wstring_view text, bool machineBound) {
    const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
    if (!folder.empty() && api::GetFileAttributesW.Call()(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoriesRaw(folder);
    }
    const auto digest = ComputeWatchedDigest(text, machineBound);
    if (!digest) return;
    bool written = false;
    HANDLE file = api::CreateFileW.Call()(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        written = WriteMarkerFile(file, *digest);
        api::CloseHandle.Call()(file);
    }
    if (!written) {
        ErrorBox(L"签名写入失败，可能需要以管理员身份运行或反馈该问题", CaptionTError, MB_ICONERROR);
    }
}

} // namespace zempa
