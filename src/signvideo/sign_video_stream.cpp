#include "signvideo/sign_video_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "hook/api_hook.h"
#include "pack/entry_reader.h"
#include "vfs/handle_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

namespace {

constexpr size_t StreamBufferSize = 65536;

// Copied inline (rep movs): the C runtime's memmove pays a set-up on every
// call, and a demuxer's small reads call it many times per refill.
__attribute__((target("inline-all-stringops"))) void CopyBytes(char* destination, const char* source,
                                                               size_t count) noexcept {
    std::memcpy(destination, source, count);
}

} // namespace

HandleStreamBuf::HandleStreamBuf() : buffer_(new char[StreamBufferSize]()) {
    setg(nullptr, nullptr, nullptr);
}

HandleStreamBuf::~HandleStreamBuf() {
    ReleaseHandleStreamBuf(*this);
}

bool HandleStreamBuf::Open(std::wstring_view path) {
    if (IsOpen()) {
        return false;
    }
    // Read-only and shared for reading, as a player opens its media; a pack
    // entry is virtual, anything else falls through to the real file.
    HANDLE handle = OpenVirtualFile(path.data(), path.size(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr, false);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t size = 0;
    if (const VirtualFilePtr file = LookupVirtualFile(handle)) {
        size = file->Entry->size;
    } else {
        LARGE_INTEGER realSize{};
        if (!api::GetFileSizeEx.Call()(handle, &realSize)) {
            HookedCloseHandle(handle);
            return false;
        }
        size = static_cast<uint64_t>(realSize.QuadPart);
    }
    // Offsets are handed out as signed stream positions.
    if (size > static_cast<uint64_t>(std::numeric_limits<off_type>::max())) {
        HookedCloseHandle(handle);
        return false;
    }
    handle_ = handle;
    size_ = size;
    position_ = 0;
    setg(nullptr, nullptr, nullptr);
    return true;
}

uint64_t HandleStreamBuf::LogicalPosition() const noexcept {
    return position_ - static_cast<uint64_t>(egptr() - gptr());
}

void HandleStreamBuf::MoveFilePosition(VirtualFile* file, uint64_t offset) noexcept {
    if (file != nullptr) {
        if (offset > file->Entry->size) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return;
        }
        file->Position = offset;
        return;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    // A failed move shows up as a short read below.
    api::SetFilePointerEx.Call()(handle_, distance, nullptr, FILE_BEGIN);
}

bool HandleStreamBuf::ReadIntoBuffer(VirtualFile* file, uint64_t offset, DWORD count) noexcept {
    MoveFilePosition(file, offset);
    DWORD read = 0;
    return HookedReadFile(handle_, buffer_, count, &read, nullptr) && read == count;
}

HandleStreamBuf::int_type HandleStreamBuf::underflow() {
    if (!IsOpen()) {
        return traits_type::eof();
    }
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const uint64_t offset = LogicalPosition();
    if (offset >= size_) {
        return traits_type::eof();
    }
    const auto count = static_cast<DWORD>(std::min<uint64_t>(size_ - offset, StreamBufferSize));
    // A failing or short read ends the stream for the reader; the get area is
    // left as it was.
    char* bytes = buffer_;
    const VirtualFilePtr file = LookupVirtualFile(handle_);
    if (file != nullptr && HasPlainEntryCache(*file->Entry)) {
        // Copying the cached bytes into the buffer first would double the
        // memory traffic of every read. The get area is never written to
        // (no putback writes, no output), and the cache stays while our
        // handle is open.
        const uint8_t* lent = LendVirtualFileBytes(*file, offset, count);
        if (lent == nullptr) {
            return traits_type::eof();
        }
        bytes = const_cast<char*>(reinterpret_cast<const char*>(lent));
    } else if (!ReadIntoBuffer(file.get(), offset, count)) {
        return traits_type::eof();
    }
    position_ = offset + count;
    setg(bytes, bytes, bytes + count);
    return traits_type::to_int_type(*gptr());
}

std::streamsize HandleStreamBuf::xsgetn(char_type* destination, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
        const std::streamsize piece = std::min<std::streamsize>(egptr() - gptr(), count - done);
        CopyBytes(destination + done, gptr(), static_cast<size_t>(piece));
        // A get area holds at most 64 KiB.
        gbump(static_cast<int>(piece));
        done += piece;
    }
    return done;
}

HandleStreamBuf::pos_type HandleStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode mode) {
    const pos_type invalid(off_type(-1));
    if ((mode & std::ios_base::in) == 0 || !IsOpen()) {
        return invalid;
    }
    const uint64_t current = LogicalPosition();
    if (offset == 0 && direction == std::ios_base::cur) {
        return pos_type(static_cast<off_type>(current));
    }
    uint64_t base = 0;
    if (direction == std::ios_base::beg) {
        base = 0;
    } else if (direction == std::ios_base::cur) {
        base = current;
    } else if (direction == std::ios_base::end) {
        base = size_;
    } else {
        return invalid;
    }
    // base and size are at most the largest off_type, so checking against
    // the room on each side never overflows.
    uint64_t target = 0;
    if (offset < 0) {
        const uint64_t back = 0 - static_cast<uint64_t>(offset);
        if (back > base) {
            return invalid;
        }
        target = base - back;
    } else {
        if (static_cast<uint64_t>(offset) > size_ - base) {
            return invalid;
        }
        target = base + static_cast<uint64_t>(offset);
    }
    position_ = target;
    setg(nullptr, nullptr, nullptr);
    return pos_type(static_cast<off_type>(target));
}

HandleStreamBuf::pos_type HandleStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

void ReleaseHandleStreamBuf(HandleStreamBuf& buffer) noexcept {
    // The get area may lie in the entry's cache, which the close can free.
    buffer.setg(nullptr, nullptr, nullptr);
    if (buffer.handle_ != INVALID_HANDLE_VALUE) {
        HookedCloseHandle(buffer.handle_);
        buffer.handle_ = INVALID_HANDLE_VALUE;
    }
    buffer.size_ = 0;
    buffer.position_ = 0;
    if (buffer.buffer_ != nullptr) {
        SecureZeroMemory(buffer.buffer_, StreamBufferSize);
        delete[] buffer.buffer_;
        buffer.buffer_ = nullptr;
    }
}

SignVideoStream::SignVideoStream() : std::istream(nullptr) {
    // Installed only now that the buffer exists; rdbuf also clears the state.
    rdbuf(&buffer_);
    if (!buffer_.Open(SignVideoPath)) {
        setstate(std::ios_base::failbit);
    }
}

SignVideoStream::~SignVideoStream() = default;

} // namespace zempa
