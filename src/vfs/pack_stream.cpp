#include "vfs/pack_stream.h"

#include <mfidl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "hook/api_hook.h"
#include "vfs/handle_hooks.h"
#include "vfs/handle_source.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

namespace {

// CopyTo moves data in pieces of this size, so a huge count costs no huge buffer.
constexpr DWORD CopyBlockSize = 64 * 1024;

class StreamLock {
public:
    explicit StreamLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~StreamLock() { ReleaseSRWLockExclusive(&lock_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    SRWLOCK& lock_;
};

// A handle of our own on the same entry, or null with the last error set.
HANDLE DuplicateStreamHandle(HANDLE source) {
    HANDLE duplicate = nullptr;
    if (!HookedDuplicateHandle(CurrentProcessHandle, source, CurrentProcessHandle, &duplicate, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return duplicate;
}

HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_INVALID_HANDLE);
}

using CreateByteStreamOnStream = HRESULT(WINAPI*)(IStream*, IMFByteStream**);

// Resolved at run time: the library imports nothing of Media Foundation, and
// MinGW's import library lacks this function.
CreateByteStreamOnStream ByteStreamOnStreamFunction() {
    static const CreateByteStreamOnStream function = [] {
        HMODULE mfplat = LoadLibraryW(L"MFPlat.dll");
        return mfplat == nullptr ? nullptr
                                 : reinterpret_cast<CreateByteStreamOnStream>(
                                       reinterpret_cast<void*>(GetProcAddress(mfplat, "MFCreateMFByteStreamOnStream")));
    }();
    return function;
}

} // namespace

PackStream::PackStream(HANDLE handle, uint64_t size) noexcept : StreamHandle_(handle), StreamSize_(size) {}

PackStream::~PackStream() { HookedCloseHandle(StreamHandle_); }

HRESULT STDMETHODCALLTYPE PackStream::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE PackStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount_)); }

ULONG STDMETHODCALLTYPE PackStream::Release() {
    const LONG count = InterlockedDecrement(&RefCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

bool PackStream::ReadAtPosition(void* buffer, DWORD count) {
    if (VirtualFilePtr file = LookupVirtualFile(StreamHandle_)) {
        file->Position.store(StreamPosition_);
    } else {
        // Only a handle that is no longer ours (the file layer was shut
        // down) gets here; the real function then refuses the event handle.
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(StreamPosition_);
        if (!api::SetFilePointerEx.Call()(StreamHandle_, position, nullptr, FILE_BEGIN)) return false;
    }
    DWORD read = 0;
    return HookedReadFile(StreamHandle_, buffer, count, &read, nullptr) && read == count;
}

HRESULT STDMETHODCALLTYPE PackStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    StreamLock lock(StreamMutex_);
    const ULONG count = static_cast<ULONG>(std::min<uint64_t>(cb, StreamSize_ - StreamPosition_));
    if (pcbRead != nullptr) *pcbRead = 0;
    if (count == 0) return S_FALSE;
    if (!ReadAtPosition(pv, count)) return S_FALSE;
    StreamPosition_ += count;
    if (pcbRead != nullptr) *pcbRead = count;
    return count == cb ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PackStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PackStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    StreamLock lock(StreamMutex_);
    uint64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = StreamPosition_; break;
    case STREAM_SEEK_END: base = StreamSize_; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // Worked out without overflow: a huge forward move lands on the end, a
    // target before the start fails.
    uint64_t target = 0;
    if (move.QuadPart < 0) {
        const uint64_t back = 0 - static_cast<uint64_t>(move.QuadPart);
        if (back > base) return STG_E_INVALIDFUNCTION;
        target = base - back;
    } else {
        const uint64_t forward = static_cast<uint64_t>(move.QuadPart);
        target = forward > StreamSize_ - std::min(base, StreamSize_) ? StreamSize_ : base + forward;
    }
    StreamPosition_ = std::min(target, StreamSize_);
    if (newPosition != nullptr) newPosition->QuadPart = StreamPosition_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PackStream::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PackStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    StreamLock lock(StreamMutex_);
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    uint64_t remaining = std::min<uint64_t>(cb.QuadPart, StreamSize_ - StreamPosition_);
    if (remaining == 0) return S_OK;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::min<uint64_t>(remaining, CopyBlockSize)]);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    uint64_t totalRead = 0;
    uint64_t totalWritten = 0;
    HRESULT result = S_OK;
    while (remaining != 0) {
        const DWORD block = static_cast<DWORD>(std::min<uint64_t>(remaining, CopyBlockSize));
        // A failed read is the caller's to see, not a silent success.
        if (!ReadAtPosition(buffer.get(), block)) {
            result = STG_E_READFAULT;
            break;
        }
        StreamPosition_ += block;
        totalRead += block;
        remaining -= block;
        ULONG written = 0;
        const HRESULT wrote = target->Write(buffer.get(), block, &written);
        if (FAILED(wrote)) {
            result = wrote;
            break;
        }
        totalWritten += written;
        if (written != block) {
            result = STG_E_WRITEFAULT;
            break;
        }
    }
    // The buffer held plain entry bytes.
    SecureZeroMemory(buffer.get(), static_cast<SIZE_T>(std::min<uint64_t>(totalRead, CopyBlockSize)));
    if (pcbRead != nullptr) pcbRead->QuadPart = totalRead;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = totalWritten;
    return result;
}

HRESULT STDMETHODCALLTYPE PackStream::Commit(DWORD) { return S_OK; }
HRESULT STDMETHODCALLTYPE PackStream::Revert() { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PackStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PackStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PackStream::Stat(STATSTG* statstg, DWORD) {
    if (statstg == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(statstg, 0, sizeof(*statstg));
    statstg->type = STGTY_STREAM;
    statstg->cbSize.QuadPart = StreamSize_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PackStream::Clone(IStream** ppstm) {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    const HANDLE handle = DuplicateStreamHandle(StreamHandle_);
    // A clone whose reads could only fail is no clone.
    if (handle == nullptr) return LastErrorResult();
    auto* clone = new (std::nothrow) PackStream(handle, StreamSize_);
    if (clone == nullptr) {
        HookedCloseHandle(handle);
        return STG_E_INSUFFICIENTMEMORY;
    }
    *ppstm = clone;
    return S_OK;
}

HRESULT CreatePackByteStream(const wchar_t* path, size_t length, IMFByteStream** byteStream) {
    if (byteStream == nullptr) return E_INVALIDARG;
    *byteStream = nullptr;
    const CreateByteStreamOnStream onStream = ByteStreamOnStreamFunction();
    if (onStream == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    HANDLE opened = INVALID_HANDLE_VALUE;
    try {
        opened = OpenVirtualFile(path, length, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr, true);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (opened == INVALID_HANDLE_VALUE || !GetVirtualFileAttributesEx(path, length, GetFileExInfoStandard, &data, true) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (opened != INVALID_HANDLE_VALUE) HookedCloseHandle(opened);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    const HANDLE own = DuplicateStreamHandle(opened);
    const HRESULT duplicateError = own == nullptr ? LastErrorResult() : S_OK;
    HookedCloseHandle(opened);
    if (own == nullptr) return duplicateError;
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    auto* stream = new (std::nothrow) PackStream(own, size);
    if (stream == nullptr) {
        HookedCloseHandle(own);
        return E_OUTOFMEMORY;
    }
    const HRESULT result = onStream(stream, byteStream);
    // The byte stream holds its own reference; on failure the stream goes here.
    stream->Release();
    return result;
}

} // namespace zempa
