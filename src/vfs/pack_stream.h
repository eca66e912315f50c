#pragma once
// A read-only COM stream over one pack entry, so that Media Foundation can
// read media that live in the packs. Each stream owns its own virtual
// handle: streams over one entry (clones included) read in parallel.

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

struct IMFByteStream;

namespace zempa {

class PackStream final : public IStream {
public:
    // Takes ownership of `handle`, a virtual file handle on the entry.
    PackStream(HANDLE handle, uint64_t size) noexcept;
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

private:
    ~PackStream();

    // Reads `count` bytes at StreamPosition_ into `buffer` through the
    // stream's handle; false on a failed or short read. Under StreamMutex_.
    bool ReadAtPosition(void* buffer, DWORD count);

    volatile LONG RefCount_ = 1;
    HANDLE StreamHandle_;
    const uint64_t StreamSize_;
    uint64_t StreamPosition_ = 0;
    SRWLOCK StreamMutex_ = SRWLOCK_INIT;
};

// An IMFByteStream over a new PackStream on the pack entry `path` names.
// E_INVALIDARG for a null out pointer (nothing is opened); the error of the
// open or of the handle's duplication as an HRESULT; HRESULT_FROM_WIN32
// (ERROR_FILE_NOT_FOUND) for a path without entry or naming a directory.
HRESULT CreatePackByteStream(const wchar_t* path, size_t length, IMFByteStream** byteStream);

} // namespace zempa
