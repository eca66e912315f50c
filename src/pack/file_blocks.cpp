#include "pack/file_blocks.h"

#include "hook/api_hook.h"

#include <algorithm>

namespace zempa {

FileBlockReader::FileBlockReader(const std::wstring& path) {
    handle_ = api::CreateFileW.Call()(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        return;
    }
    LARGE_INTEGER size{};
    if (!api::GetFileSizeEx.Call()(handle_, &size) || size.QuadPart < 0) {
        api::CloseHandle.Call()(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return;
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
    // No larger than the file: a small file costs no 1 MiB buffer to clear twice.
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(BlockSize, *size_)));
}

FileBlockReader::~FileBlockReader() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        api::CloseHandle.Call()(handle_);
    }
}

bool FileBlockReader::ReadBlock(uint64_t offset, DWORD length) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!api::SetFilePointerEx.Call()(handle_, position, nullptr, FILE_BEGIN)) {
        return false;
    }
    DWORD done = 0;
    while (done < length) {
        DWORD got = 0;
        if (!api::ReadFile.Call()(handle_, buffer_.data() + done, length - done, &got, nullptr) || got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

bool FileBlockReader::Feed(uint64_t begin, uint64_t end,
                           const std::function<void(std::span<const uint8_t>)>& sink) {
    if (!size_) {
        return false;
    }
    end = std::min(end, *size_);
    for (uint64_t offset = begin; offset < end;) {
        const auto length = static_cast<DWORD>(std::min<uint64_t>(BlockSize, end - offset));
        if (!ReadBlock(offset, length)) {
            return false;
        }
        sink(std::span<const uint8_t>(buffer_.data(), length));
        offset += length;
    }
    return true;
}

} // namespace zempa
