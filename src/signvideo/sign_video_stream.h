#pragma once
// The signature video as a seekable input stream for the player library. The
// video normally lives in a pack and is read through the file layer past the
// hooks; without a pack entry the same calls reach the real file.

#include <windows.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string_view>

namespace zempa {

class VirtualFile;

// Game path of the signature video.
inline constexpr std::wstring_view SignVideoPath = L"base\\#morvendi_sign.webm";

// A read-only stream buffer over a file-layer handle (virtual or real). Each
// refill takes up to 64 KiB: for a pack entry whose shared cache holds its
// plain bytes, the get area lies in that cache (one copy, into the reader's
// buffer); otherwise one seek and one read fill the stream's own buffer.
class HandleStreamBuf : public std::streambuf {
public:
    // Allocates the zero-filled buffer; throws std::bad_alloc.
    HandleStreamBuf();
    // ReleaseHandleStreamBuf.
    ~HandleStreamBuf() override;
    HandleStreamBuf(const HandleStreamBuf&) = delete;
    HandleStreamBuf& operator=(const HandleStreamBuf&) = delete;

    // Opens a game path through the file layer (a pack entry, else the real
    // file) and fixes its size. False when it cannot be opened or sized.
    bool Open(std::wstring_view path);
    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    uint64_t Size() const noexcept { return size_; }

protected:
    int_type underflow() override;
    // The standard copy loop, but refilling through underflow: the standard
    // one takes the first byte of each refill alone and copies the rest
    // unaligned.
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;

private:
    friend void ReleaseHandleStreamBuf(HandleStreamBuf& buffer) noexcept;

    // Offset of the next byte the reader gets.
    uint64_t LogicalPosition() const noexcept;
    // Fills the own buffer with `count` bytes at `offset`; false on a failed
    // or short read.
    bool ReadIntoBuffer(VirtualFile* file, uint64_t offset, DWORD count) noexcept;
    void MoveFilePosition(VirtualFile* file, uint64_t offset) noexcept;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    char* buffer_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0; // file offset just past the bytes of the get area
};

// Closes the handle, forgets size and position, and wipes and frees the buffer.
void ReleaseHandleStreamBuf(HandleStreamBuf& buffer) noexcept;

// The signature video; failbit set when it cannot be opened.
class SignVideoStream : public std::istream {
public:
    // Throws std::bad_alloc when the buffer cannot be allocated.
    SignVideoStream();
    ~SignVideoStream() override;
    SignVideoStream(const SignVideoStream&) = delete;
    SignVideoStream& operator=(const SignVideoStream&) = delete;

private:
    HandleStreamBuf buffer_;
};

} // namespace zempa
