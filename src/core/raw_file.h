#pragma once
// Access to the real disk past the system's own file hooks: every Windows
// call goes through the Original slot of its ApiHook, so these behave the
// same before and after the file layer is installed.

#include <windows.h>

#include <botan/secmem.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace zempa {

// Buffered read-only stream buffer over a file opened for reading with
// FILE_SHARE_READ. The size is fixed at opening; reads never go past it.
class RawFileReadBuf : public std::streambuf {
public:
    static constexpr size_t BufferSize = 65536;

    RawFileReadBuf(); // allocates the zero-filled buffer
    ~RawFileReadBuf() override;
    RawFileReadBuf(const RawFileReadBuf&) = delete;
    RawFileReadBuf& operator=(const RawFileReadBuf&) = delete;

    // Opens the file and reads its size; false (and closed) on failure.
    bool Open(const std::wstring& path);
    void Close() noexcept;
    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const noexcept { return handle_; }
    uint64_t Size() const noexcept { return size_; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    Botan::secure_vector<uint8_t> buffer_;
    uint64_t size_ = 0;
    uint64_t position_ = 0; // file offset just after the get area
};

class RawFileInputStream : public std::istream {
public:
    explicit RawFileInputStream(const std::wstring& path); // failbit when the file cannot be opened
    RawFileInputStream(const RawFileInputStream&) = delete;
    RawFileInputStream& operator=(const RawFileInputStream&) = delete;

    bool IsOpen() const noexcept { return buf_.IsOpen(); }
    HANDLE Handle() const noexcept { return buf_.Handle(); }
    uint64_t Size() const noexcept { return buf_.Size(); }
    void Close() noexcept { buf_.Close(); }

private:
    RawFileReadBuf buf_;
};

// Unbuffered write-only stream buffer over a file created with CREATE_ALWAYS
// and no sharing. Writes go through at once; seeking past the end is allowed
// and a later write there extends the file.
class RawFileWriteBuf : public std::streambuf {
public:
    RawFileWriteBuf() = default;
    ~RawFileWriteBuf() override;
    RawFileWriteBuf(const RawFileWriteBuf&) = delete;
    RawFileWriteBuf& operator=(const RawFileWriteBuf&) = delete;

    bool Open(const std::wstring& path);
    void Close() noexcept;
    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const noexcept { return handle_; }
    uint64_t Size() const noexcept { return size_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* data, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
};

class RawFileOutputStream : public std::ostream {
public:
    explicit RawFileOutputStream(const std::wstring& path); // failbit when the file cannot be created
    RawFileOutputStream(const RawFileOutputStream&) = delete;
    RawFileOutputStream& operator=(const RawFileOutputStream&) = delete;

    bool IsOpen() const noexcept { return buf_.IsOpen(); }
    HANDLE Handle() const noexcept { return buf_.Handle(); }
    void Close() noexcept { buf_.Close(); }

private:
    RawFileWriteBuf buf_;
};

// Exactly `count` bytes from `offset` of an open file, through the real
// SetFilePointerEx and ReadFile, in pieces below 4 GiB. False when the seek
// or a read fails or comes up short (GetLastError tells which: ERROR_HANDLE_EOF
// when short).
bool ReadRawAt(HANDLE handle, uint64_t offset, uint8_t* data, uint64_t count);

// The whole file in a secure buffer. Absent when the path is missing, is a
// directory, or cannot be read in full (open, seek or read failed, or the file
// ended early): a partial read is never handed on padded with zeros, since
// callers derive keys and digests from the content. After an absent result
// GetLastError tells why (ERROR_HANDLE_EOF for a file that ended early; left
// as it was for a directory). Throws std::length_error for 2 GiB or more and
// std::bad_alloc when the buffer cannot be allocated.
std::optional<Botan::secure_vector<uint8_t>> ReadWholeFileRaw(const std::wstring& path);

// Creates every missing directory along `path`; stops quietly at the first
// failure or at an element that exists as a file.
void CreateDirectoriesRaw(const std::wstring& path);

// The real current directory; absent when it cannot be read.
std::optional<std::wstring> GetCurrentDirectoryRaw();

} // namespace zempa
