#include "core/raw_file.h"

#include "hook/api_hook.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace zempa {

namespace {

constexpr uint64_t WholeFileLimit = 0x80000000ull; // 2 GiB

// Largest single ReadFile/WriteFile request.
constexpr uint64_t MaxTransfer = 0x40000000ull;

bool SeekTo(HANDLE handle, uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return api::SetFilePointerEx.Call()(handle, distance, nullptr, FILE_BEGIN) != FALSE;
}

// Reads exactly `count` bytes; false on a failed or short read (then
// GetLastError is the failing call's code, or ERROR_HANDLE_EOF when short).
bool ReadExactly(HANDLE handle, uint8_t* data, uint64_t count) {
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
        DWORD got = 0;
        if (!api::ReadFile.Call()(handle, data, ask, &got, nullptr)) return false;
        if (got != ask) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        data += got;
        count -= got;
    }
    return true;
}

bool WriteExactly(HANDLE handle, const char* data, uint64_t count) {
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min(count, MaxTransfer));
        DWORD written = 0;
        if (!api::WriteFile.Call()(handle, data, ask, &written, nullptr) || written != ask) return false;
        data += written;
        count -= written;
    }
    return true;
}

// Opens with the given access and reads the size; INVALID_HANDLE_VALUE (and
// nothing left open) on failure.
HANDLE OpenWithSize(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, uint64_t& size) {
    HANDLE handle = api::CreateFileW.Call()(path.c_str(), access, share, nullptr, disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    LARGE_INTEGER fileSize{};
    if (!api::GetFileSizeEx.Call()(handle, &fileSize) || fileSize.QuadPart < 0) {
        const DWORD error = GetLastError();
        api::CloseHandle.Call()(handle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    size = static_cast<uint64_t>(fileSize.QuadPart);
    return handle;
}

void CloseRaw(HANDLE& handle) noexcept {
    if (handle == INVALID_HANDLE_VALUE) return;
    api::CloseHandle.Call()(handle);
    handle = INVALID_HANDLE_VALUE;
}

// base + offset as a non-negative offset, or -1 on overflow or below zero.
int64_t AddOffset(uint64_t base, int64_t offset) {
    int64_t result = 0;
    if (base > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    if (__builtin_add_overflow(static_cast<int64_t>(base), offset, &result) || result < 0) return -1;
    return result;
}

const std::streambuf::pos_type InvalidPosition{std::streambuf::off_type(-1)};

} // namespace

// ---- RawFileReadBuf ----

RawFileReadBuf::RawFileReadBuf() : buffer_(BufferSize) { setg(nullptr, nullptr, nullptr); }

RawFileReadBuf::~RawFileReadBuf() { Close(); }

bool RawFileReadBuf::Open(const std::wstring& path) {
    Close();
    handle_ = OpenWithSize(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, size_);
    position_ = 0;
    setg(nullptr, nullptr, nullptr);
    return IsOpen();
}

void RawFileReadBuf::Close() noexcept {
    CloseRaw(handle_);
    setg(nullptr, nullptr, nullptr);
}

RawFileReadBuf::int_type RawFileReadBuf::underflow() {
    if (!IsOpen()) return traits_type::eof();
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t logical = position_ - static_cast<uint64_t>(egptr() - gptr());
    if (logical >= size_) return traits_type::eof();
    if (!SeekTo(handle_, logical)) return traits_type::eof();
    const uint64_t count = std::min<uint64_t>(size_ - logical, BufferSize);
    if (!ReadExactly(handle_, buffer_.data(), count)) return traits_type::eof();
    position_ = logical + count;
    char* begin = reinterpret_cast<char*>(buffer_.data());
    setg(begin, begin, begin + count);
    return traits_type::to_int_type(*gptr());
}

RawFileReadBuf::pos_type RawFileReadBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode which) {
    if (!(which & std::ios_base::in) || !IsOpen()) return InvalidPosition;
    const uint64_t logical = position_ - static_cast<uint64_t>(egptr() - gptr());
    if (offset == 0 && direction == std::ios_base::cur) return pos_type(off_type(logical));
    uint64_t base = 0;
    if (direction == std::ios_base::beg) base = 0;
    else if (direction == std::ios_base::cur) base = logical;
    else if (direction == std::ios_base::end) base = size_;
    else return InvalidPosition;
    const int64_t target = AddOffset(base, offset);
    if (target < 0 || static_cast<uint64_t>(target) > size_) return InvalidPosition;
    position_ = static_cast<uint64_t>(target);
    setg(nullptr, nullptr, nullptr); // the next read refills from the new position
    return pos_type(off_type(target));
}

RawFileReadBuf::pos_type RawFileReadBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

RawFileInputStream::RawFileInputStream(const std::wstring& path) : std::istream(nullptr) {
    rdbuf(&buf_);
    if (!buf_.Open(path)) setstate(std::ios_base::failbit);
}

// ---- RawFileWriteBuf ----

RawFileWriteBuf::~RawFileWriteBuf() { Close(); }

bool RawFileWriteBuf::Open(const std::wstring& path) {
    Close();
    handle_ = OpenWithSize(path, GENERIC_WRITE, 0, CREATE_ALWAYS, size_);
    position_ = 0;
    return IsOpen();
}

void RawFileWriteBuf::Close() noexcept { CloseRaw(handle_); }

RawFileWriteBuf::int_type RawFileWriteBuf::overflow(int_type c) {
    if (!IsOpen()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize RawFileWriteBuf::xsputn(const char_type* data, std::streamsize count) {
    if (!IsOpen() || count <= 0) return 0;
    if (!SeekTo(handle_, position_)) return 0;
    if (!WriteExactly(handle_, data, static_cast<uint64_t>(count))) return 0;
    position_ += static_cast<uint64_t>(count);
    size_ = std::max(size_, position_);
    return count;
}

RawFileWriteBuf::pos_type RawFileWriteBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode which) {
    if (!(which & std::ios_base::out) || !IsOpen()) return InvalidPosition;
    uint64_t base = 0;
    if (direction == std::ios_base::beg) base = 0;
    else if (direction == std::ios_base::cur) base = position_;
    else if (direction == std::ios_base::end) base = size_;
    else return InvalidPosition;
    const int64_t target = AddOffset(base, offset);
    if (target < 0) return InvalidPosition;
    position_ = static_cast<uint64_t>(target);
    return pos_type(off_type(target));
}

RawFileWriteBuf::pos_type RawFileWriteBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

int RawFileWriteBuf::sync() { return IsOpen() ? 0 : -1; }

RawFileOutputStream::RawFileOutputStream(const std::wstring& path) : std::ostream(nullptr) {
    rdbuf(&buf_);
    if (!buf_.Open(path)) setstate(std::ios_base::failbit);
}

// ---- Whole files, directories, current directory ----

bool ReadRawAt(HANDLE handle, uint64_t offset, uint8_t* data, uint64_t count) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    return SeekTo(handle, offset) && ReadExactly(handle, data, count);
}

std::optional<Botan::secure_vector<uint8_t>> ReadWholeFileRaw(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!api::GetFileAttributesExW.Call()(path.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    const uint64_t size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    if (size >= WholeFileLimit) throw std::length_error("file too large to read whole");
    Botan::secure_vector<uint8_t> content(static_cast<size_t>(size));
    if (size == 0) return content;

    HANDLE handle = api::CreateFileW.Call()(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const bool complete = ReadRawAt(handle, 0, content.data(), size);
    const DWORD error = GetLastError();
    api::CloseHandle.Call()(handle);
    if (!complete) {
        // Never hand on zeros in place of unread bytes.
        SetLastError(error);
        return std::nullopt;
    }
    return content;
}

void CreateDirectoriesRaw(const std::wstring& path) {
    if (path.empty()) return;
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    std::filesystem::path accumulated = normal.root_name();
    bool first = true;
    for (const std::filesystem::path& element : normal) {
        // The root name is already in place.
        if (first && normal.has_root_name()) {
            first = false;
            continue;
        }
        first = false;
        if (element.empty() || element == L".") continue;
        accumulated /= element;
        const std::wstring& current = accumulated.native();
        const DWORD attributes = api::GetFileAttributesW.Call()(current.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!api::CreateDirectoryW.Call()(current.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                return;
            }
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return;
        }
    }
}

std::optional<std::wstring> GetCurrentDirectoryRaw() {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = api::GetCurrentDirectoryW.Call()(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        // The required size, terminator included.
        buffer.resize(length);
        length = api::GetCurrentDirectoryW.Call()(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length > buffer.size()) return std::nullopt;
    buffer.resize(length);
    return buffer;
}

} // namespace zempa
