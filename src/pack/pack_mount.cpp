#include "pack/pack_mount.h"

#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack/pack_signature.h"
#include "pack/pack_trust.h"
#include "vfs/file_layer_state.h"

#include <windows.h>
#include <shlwapi.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zempa {

namespace {

// Any address inside this library names its module.
const char OwnModuleAnchor = 0;

bool IsSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// The pattern without its last component, as the standard path library
// splits it: "a\b" for "a\b\x*.pswj", "C:" for "C:x*", "\" for "\x*".
std::wstring PatternFolder(const std::wstring& pattern) {
    return std::filesystem::path(pattern).parent_path().wstring();
}

std::wstring JoinCandidate(const std::wstring& folder, const wchar_t* name) {
    const bool bareDrive = folder.size() == 2 && folder[1] == L':';
    if (folder.empty() || bareDrive || IsSeparator(folder.back())) {
        return folder + name;
    }
    return folder + L'\\' + name;
}

bool IsExcluded(const std::wstring& candidate, std::span<const std::wstring> excludePatterns) {
    return std::any_of(excludePatterns.begin(), excludePatterns.end(), [&](const std::wstring& pattern) {
        return PathMatchSpecW(candidate.c_str(), pattern.c_str()) != FALSE;
    });
}

struct SearchCloser {
    void operator()(HANDLE search) const noexcept { api::FindClose.Call()(search); }
};

// Every name each include pattern finds, minus the excluded ones. Names are
// taken as they come: a folder named like a pack is a candidate too.
std::vector<std::wstring> FindCandidates(const MountOptions& options) {
    std::vector<std::wstring> candidates;
    for (const std::wstring& pattern : options.IncludePatterns) {
        WIN32_FIND_DATAW data{};
        HANDLE search = api::FindFirstFileW.Call()(pattern.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) {
            continue;
        }
        const std::unique_ptr<void, SearchCloser> guard(search);
        const std::wstring folder = PatternFolder(pattern);
        do {
            std::wstring candidate = JoinCandidate(folder, data.cFileName);
            if (!IsExcluded(candidate, options.ExcludePatterns)) {
                candidates.push_back(std::move(candidate));
            }
        } while (api::FindNextFileW.Call()(search, &data));
    }
    return candidates;
}

// GetFullPathNameW through its Original, with a larger buffer when asked for.
std::wstring FullPathOf(const std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = api::GetFullPathNameW.Call()(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                                nullptr);
    if (length >= buffer.size()) {
        buffer.assign(length, L'\0');
        length = api::GetFullPathNameW.Call()(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                              nullptr);
    }
    if (length == 0 || length >= buffer.size()) {
        throw std::bad_optional_access();
    }
    buffer.resize(length);
    return buffer;
}

// The listings a previous mount left, turned back into keys while their
// references are still valid: this mount's insertions may move the map's
// elements, so the whole table is rebuilt afterwards.
PackDirectoryMap TakeDirectoryTable() {
    PackDirectoryMap directories;
    for (auto& [directory, listings] : DirectoryTable) {
        auto& keys = directories[directory];
        keys.reserve(listings.size());
        for (DirectoryListing listing : listings) {
            keys.push_back(listing->first);
        }
    }
    DirectoryTable.clear();
    return directories;
}

void BuildDirectoryTable(const PackDirectoryMap& directories) {
    for (const auto& [directory, keys] : directories) {
        auto& listings = DirectoryTable[directory];
        listings.reserve(listings.size() + keys.size());
        for (std::wstring_view key : keys) {
            if (auto found = PackEntryMap.find(key); found != PackEntryMap.end()) {
                listings.push_back(&*found);
            }
        }
    }
}

void WarnIfNotBelowCurrentDirectory(const std::wstring& currentDirectory, const std::wstring& exePath) {
    // Exact, case-sensitive prefix test: a folder that differs only in case
    // (or reached through a link) may not be the folder the game lives in.
    if (exePath.size() >= currentDirectory.size() &&
        exePath.compare(0, currentDirectory.size(), currentDirectory) == 0) {
        return;
    }
    ErrorBox(fmt::format(L"检测到当前根目录与主模块路径不匹配，可能是由于 SteamOS 的符号链接等原因导致的，容易造成汉化失效\n"
                         L"当前根目录: [{}]\n模块路径: [{}]\n将游戏移动至更靠近盘符根部以避开符号链接可以解决这一问题",
                         currentDirectory, exePath),
             CaptionVWarning, MB_ICONWARNING);
}

std::vector<std::wstring> AwaitingSignatureCheck;

// PackMasterKey from the preset, or computed on a thread of its own.
class MasterKeyTask {
public:
    MasterKeyTask(MountOptions& options, const std::wstring& modulePath) {
        if (options.PresetPackMasterKey) {
            preset_ = std::move(*options.PresetPackMasterKey);
        } else {
            digest_ = std::async(std::launch::async, ComputePackMasterKey, modulePath);
        }
    }

    // The earlier key's buffer is zeroed as it is released.
    void Install() { PackMasterKey = digest_.valid() ? digest_.get() : std::move(preset_); }

private:
    Botan::secure_vector<uint8_t> preset_;
    std::future<Botan::secure_vector<uint8_t>> digest_;
};

} // namespace

void MountPacks(MountOptions options) {
    const std::wstring currentDirectory = GetCurrentDirectoryRaw().value();
    const std::wstring exePath = MainModulePath(true);
    const std::wstring ownPath = GetModulePathOfAddress(&OwnModuleAnchor, true, true);

    WarnIfNotBelowCurrentDirectory(currentDirectory, exePath);

    BaseDir = ToLowerAscii(currentDirectory);
    CurrentDir = BaseDir;

    DWORD serial = VolumeSerialNumber;
    GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    VolumeSerialNumber = serial;

    // The master key digests a whole module and is needed only to read
    // entries: it is computed while the pack key is derived and the indexes
    // are read, and is in place when the mount returns.
    MasterKeyTask masterKey(options, options.HashOwnModule ? ownPath : exePath);
    const Botan::secure_vector<uint8_t> packKey =
        options.PresetPackKey ? std::move(*options.PresetPackKey) : DerivePackKey(ownPath);

    std::vector<std::wstring> candidates = FindCandidates(options);
    if (candidates.empty()) {
        masterKey.Install();
        return;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const std::wstring& a, const std::wstring& b) { return NaturalCompare(a, b) < 0; });

    PackDirectoryMap directories = TakeDirectoryTable();
    // The next pack's index is opened and decompressed on another thread
    // while this one is registered; the packs are still taken in order.
    const auto decodeAhead = [&packKey](const std::wstring& path) {
        return std::async(std::launch::async, [&packKey, path] { return DecodePackIndex(path, packKey); });
    };
    std::future<DecodedPackIndex> next = decodeAhead(candidates.front());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::wstring& candidate = candidates[i];
        std::future<DecodedPackIndex> current = std::move(next);
        if (i + 1 < candidates.size()) next = decodeAhead(candidates[i + 1]);
        // The entries refer to this element; it must exist before they do.
        std::wstring& element = MountedPackList.emplace_back(candidate);
        if (!ParsePackIndex(element, [&current] { return current.get(); }, directories)) {
            MountedPackList.pop_back();
            continue;
        }
        element = FullPathOf(candidate);
    }
    BuildDirectoryTable(directories);
    directories.clear();
    masterKey.Install();

    AwaitingSignatureCheck.assign(MountedPackList.begin(), MountedPackList.end());
}

const std::vector<std::wstring>& PacksAwaitingSignatureCheck() { return AwaitingSignatureCheck; }

void StartPackSignatureThreads() {
    std::vector<std::wstring> packs;
    packs.swap(AwaitingSignatureCheck);
    for (const std::wstring& pack : packs) {
        StartPackSignatureThread(pack);
    }
}

void UnmountPacks() noexcept {
    // Listings point into the map, entries into the pack list: that order.
    DirectoryTable.clear();
    ResetPackIndexState();
    MountedPackList.clear();
    AwaitingSignatureCheck.clear();
    std::wstring().swap(BaseDir);
    CurrentDir = std::wstring();
    VolumeSerialNumber = 0;
    ClearPackMasterKey();
    ClearDistrustedPacks();
}

} // namespace zempa
