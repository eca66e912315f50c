#include "game/translation_map.h"

#include <windows.h>

#include <botan/secmem.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/text.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

TranslationTable TranslationMap;

namespace {

using nlohmann::json;

// The file's own limit: larger ones are refused whole, never read in part.
constexpr uint64_t MaximumFileSize = 0x7FFFFFFF;

std::wstring FromUtf8(const std::string& text) { return MultiByteToWString(text, CP_UTF8); }

void ReplaceLineBreakMarkers(std::wstring& text) {
    static constexpr std::wstring_view Marker = L"{{BR}}";
    size_t at = 0;
    while ((at = text.find(Marker, at)) != std::wstring::npos) {
        text.replace(at, Marker.size(), L"\n");
        at += 1;
    }
}

void TakeElement(const json& element, TranslationTable& map) {
    if (!element.is_object()) return;
    const auto id = element.find("id");
    const auto message = element.find("trans_message");
    if (id == element.end() || !id->is_string() || message == element.end() || !message->is_string()) return;
    if (const auto kind = element.find("kind"); kind != element.end()) {
        if (!kind->is_string() || kind->get_ref<const std::string&>() != "message") return;
    }
    const std::string& key = id->get_ref<const std::string&>();
    if (map.contains(key)) return; // the first one counts
    TranslationEntry entry;
    entry.Message = FromUtf8(message->get_ref<const std::string&>());
    ReplaceLineBreakMarkers(entry.Message);
    if (const auto name = element.find("trans_name"); name != element.end() && name->is_string()) {
        entry.Name = FromUtf8(name->get_ref<const std::string&>());
    }
    map.emplace(key, std::move(entry));
}

// The whole entry, or nothing (false) when it is missing, a directory or too large.
bool ReadTranslationFile(Botan::secure_vector<uint8_t>& bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetVirtualFileAttributesEx(TranslationFilePath.data(), TranslationFilePath.size(), GetFileExInfoStandard,
                                    &data, true) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The whole 64-bit size counts: a low half alone would parse a prefix.
    if (size > MaximumFileSize) return false;
    bytes.assign(static_cast<size_t>(size), 0);
    const HANDLE file = OpenVirtualFile(TranslationFilePath.data(), TranslationFilePath.size(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, true);
    if (file == INVALID_HANDLE_VALUE) return true; // parsed as zeros: an empty map
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 0xFFFFFFFF));
        if (!HookedReadFile(file, bytes.data() + done, want, &read, nullptr) || read == 0) break;
        done += read;
        if (read < want) break;
    }
    HookedCloseHandle(file);
    return true;
}

} // namespace

std::string TranslationKey(uint16_t fileNumber, uint32_t lineOffset) {
    std::string key;
    key.reserve(35);
    fmt::format_to(std::back_inserter(key), "yst{:05}.ybn:{:08X}", fileNumber, lineOffset);
    return key;
}

void ParseTranslationDocument(std::string_view text, TranslationTable& map) {
    map.clear();
    // A zero byte ends the text.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    const json document = json::parse(text.begin(), text.end(), nullptr, true, false);
    if (document.is_array()) {
        map.reserve(document.size());
        for (const json& element : document) TakeElement(element, map);
    } else if (document.is_object()) {
        // Members in ascending byte order of their names: the order the object keeps.
        map.reserve(document.size());
        for (const auto& [name, element] : document.items()) TakeElement(element, map);
    }
}

void LoadTranslationMap() {
    Botan::secure_vector<uint8_t> bytes; // wiped when released
    try {
        if (!ReadTranslationFile(bytes)) return;
        ParseTranslationDocument(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 TranslationMap);
    } catch (const std::exception&) {
        TranslationMap.clear();
    }
}

} // namespace zempa
