#include "pack/extract_to_disk.h"

#include <windows.h>

#include <botan/secmem.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "core/logging.h"
#include "core/message_box.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/entry_lookup.h"
#include "pack/extract_target.h"
#include "pack/file_digest.h"
#include "pack/pack_format.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/path_normalize.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

namespace {

std::atomic<uint32_t> TemporaryCounter{0};

template <typename... Args>
void LogExtraction(std::wstring_view path, fmt::format_string<std::string, Args...> format, Args&&... args) {
    try {
        if (GlobalLogger) {
            GlobalLogger->warn(format, WideToMultiByte(path, CP_UTF8), std::forward<Args>(args)...);
        }
    } catch (...) {
        // Logging is best effort.
    }
}

[[noreturn]] void FailOutput(const std::wstring& gamePath) {
    FatalErrorBox(L"Fail to output file: " + gamePath, CaptionVError);
}

bool IsUpToDate(const std::wstring& target, const PackEntry& entry) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!api::GetFileAttributesExW.Call()(target.c_str(), GetFileExInfoStandard, &attributes)) return false;
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const uint64_t size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    return size == entry.size && ComputeFileCrc64(target) == entry.checksum;
}

void EnsureParentFolder(const std::wstring& target) {
    // The target is absolute with at least one name below the game folder.
    const size_t separator = target.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator < 3) return;
    const std::wstring parent = target.substr(0, separator);
    const DWORD attributes = api::GetFileAttributesW.Call()(parent.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CreateDirectoriesRaw(parent);
    }
}

// A new file beside the target that nothing else uses; removed on drop
// unless it was moved into place.
class TemporaryCopy {
public:
    explicit TemporaryCopy(const std::wstring& target) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            path_ = fmt::format(L"{}.{:x}-{:x}.extract-tmp", target, GetCurrentProcessId(),
                                TemporaryCounter.fetch_add(1, std::memory_order_relaxed));
            handle_ = api::CreateFileW.Call()(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        // Not ours: never removed.
        const DWORD error = GetLastError();
        path_.clear();
        SetLastError(error);
    }
    ~TemporaryCopy() { Discard(); }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const noexcept { return handle_; }
    void Close() noexcept {
        if (handle_ != INVALID_HANDLE_VALUE) api::CloseHandle.Call()(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    void Discard() noexcept {
        Close();
        if (!moved_ && !path_.empty()) api::DeleteFileW.Call()(path_.c_str());
        path_.clear();
    }
    // Replaces the target, the data on disk before the call returns.
    bool MoveOver(const std::wstring& target) {
        Close();
        moved_ = api::MoveFileExW.Call()(path_.c_str(), target.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        return moved_;
    }

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool moved_ = false;
};

class VirtualSource {
public:
    explicit VirtualSource(const std::wstring& path)
        : handle_(OpenVirtualFile(path.data(), path.size(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, true)) {}
    ~VirtualSource() {
        if (handle_ != INVALID_HANDLE_VALUE) HookedCloseHandle(handle_);
    }
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    // Exactly `count` bytes from `offset`.
    bool ReadAt(uint64_t offset, uint8_t* buffer, DWORD count) const {
        if (const VirtualFilePtr file = LookupVirtualFile(handle_)) {
            file->Position.store(offset, std::memory_order_relaxed);
        } else {
            return false;
        }
        DWORD got = 0;
        return HookedReadFile(handle_, buffer, count, &got, nullptr) && got == count;
    }

private:
    HANDLE handle_;
};

bool WriteAt(HANDLE file, uint64_t offset, const uint8_t* buffer, DWORD count) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!api::SetFilePointerEx.Call()(file, position, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    return api::WriteFile.Call()(file, buffer, count, &written, nullptr) && written == count;
}

// The whole entry into the temporary file; false at the first failed read,
// seek or write.
bool CopyEntry(const VirtualSource& source, HANDLE target, const PackEntry& entry) {
    const uint32_t blockSize = ExtractBlockSize(entry);
    Botan::secure_vector<uint8_t> buffer(blockSize);
    uint64_t offset = 0;
    uint64_t remaining = entry.size;
    while (remaining != 0) {
        const DWORD count = static_cast<DWORD>(std::min<uint64_t>(remaining, blockSize));
        if (!source.ReadAt(offset, buffer.data(), count) || !WriteAt(target, offset, buffer.data(), count)) {
            return false;
        }
        offset += count;
        remaining -= count;
    }
    return true;
}

void ExtractOne(const std::wstring& gamePath) {
    const NormalizedPath normalized = NormalizeGamePath(gamePath);
    if (normalized.Key().empty()) return;
    const PackEntry* entry = FindVirtualFileEntry(normalized.Key());
    if (entry == nullptr) return;

    const std::optional<ExtractionPath> safe = ExtractionTarget(gamePath, BaseDir);
    // The file written must be the one the entry was found under.
    if (!safe || ToLowerAscii(safe->Relative) != normalized.Key()) {
        LogExtraction(gamePath, "extraction of {} skipped: not a plain path inside the game folder");
        return;
    }
    const std::wstring& target = safe->FullPath;
    if (entry->IsDirectory()) {
        LogExtraction(gamePath, "extraction of {} skipped: the entry is a folder");
        return;
    }
    if (IsUpToDate(target, *entry)) return;

    EnsureParentFolder(target);
    VirtualSource source(target);
    if (!source.IsOpen()) FailOutput(gamePath);
    TemporaryCopy copy(target);
    if (!copy.IsOpen()) FailOutput(gamePath);
    if (!CopyEntry(source, copy.Handle(), *entry) || !FlushFileBuffers(copy.Handle())) {
        // The old file stays; the next start finds the mismatch and tries again.
        LogExtraction(gamePath, "extraction of {} failed: error {}", GetLastError());
        return;
    }
    if (!copy.MoveOver(target)) {
        // The process ends in the box: nothing would remove the copy later.
        copy.Discard();
        FailOutput(gamePath);
    }
}

} // namespace

uint32_t ExtractBlockSize(const PackEntry& entry) noexcept {
    // A size beyond 32 bits cannot be read in one call; such an entry goes by blocks.
    if (entry.compressed != 0 && entry.method != EntryMethod::Chunked && entry.size != 0 &&
        entry.size <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(entry.size);
    }
    return DefaultExtractBlockSize;
}

void ExtractPackFilesToDisk(std::span<const std::wstring> paths) {
    for (const std::wstring& path : paths) {
        try {
            ExtractOne(path);
        } catch (const std::exception& error) {
            // A buffer that cannot be had drops that copy, as a failed write does.
            LogExtraction(path, "extraction of {} failed: {}", std::string_view(error.what()));
        }
    }
}

} // namespace zempa
