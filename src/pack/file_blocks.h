#pragma once
// Reads a real file past the file hooks (through the Original slots) in
// 1 MiB blocks, for the file digests and checksums. One buffer per reader,
// zeroed before it is freed.

#include <windows.h>

#include <botan/secmem.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zempa {

class FileBlockReader {
public:
    static constexpr size_t BlockSize = 1u << 20;

    explicit FileBlockReader(const std::wstring& path);
    ~FileBlockReader();
    FileBlockReader(const FileBlockReader&) = delete;
    FileBlockReader& operator=(const FileBlockReader&) = delete;

    // Absent when the file could not be opened or its size not read.
    std::optional<uint64_t> Size() const { return size_; }

    // Hands the bytes [begin, end) to the sink, one block at a time. A failed
    // positioning or read ends the range at once and the incomplete block is
    // not handed over; returns whether the whole range was delivered.
    bool Feed(uint64_t begin, uint64_t end, const std::function<void(std::span<const uint8_t>)>& sink);

private:
    bool ReadBlock(uint64_t offset, DWORD length);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::optional<uint64_t> size_;
    Botan::secure_vector<uint8_t> buffer_;
};

} // namespace zempa
