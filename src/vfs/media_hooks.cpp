#include "vfs/media_hooks.h"

#include <mfidl.h>
#include <mfreadwrite.h>

#include <cwchar>
#include <new>
#include <type_traits>

#include "pack/entry_lookup.h"
#include "vfs/path_normalize.h"
#include "vfs/pack_stream.h"

namespace zempa {

static_assert(std::is_same_v<decltype(&HookedMFCreateFile), api::MFCreateFile_t*>);
static_assert(std::is_same_v<decltype(&HookedMFCreateSourceReaderFromURL), api::MFCreateSourceReaderFromURL_t*>);

namespace {

using SourceReaderFromByteStream = HRESULT(WINAPI*)(IMFByteStream*, IMFAttributes*, IMFSourceReader**);

// Resolved at run time: the library imports nothing of Media Foundation.
SourceReaderFromByteStream SourceReaderFunction() {
    static const SourceReaderFromByteStream function = [] {
        HMODULE readWrite = LoadLibraryW(L"MFReadWrite.dll");
        return readWrite == nullptr ? nullptr
                                    : reinterpret_cast<SourceReaderFromByteStream>(reinterpret_cast<void*>(
                                          GetProcAddress(readWrite, "MFCreateSourceReaderFromByteStream")));
    }();
    return function;
}

bool IsSchemeCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
           c == L'-' || c == L'.';
}

// What a Media Foundation call's path names: a pack entry (by its full
// path, the same entry whatever the current directory) or the real path.
struct MediaPath {
    bool Packed = false;
    std::wstring Path;
};

MediaPath ResolveMediaPath(LPCWSTR url) {
    const size_t length = url == nullptr ? 0 : std::wcslen(url);
    const NormalizedPath normalized = NormalizeGamePath(url, length);
    const bool packed = !normalized.Key().empty() && HasVirtualFileEntry(normalized.Key());
    return {packed, std::wstring(normalized.FullPath())};
}

} // namespace

bool HasUrlScheme(std::wstring_view url) noexcept {
    const size_t colon = url.find(L':');
    if (colon == std::wstring_view::npos || colon < 2) return false;
    const wchar_t first = url[0];
    if (!((first >= L'a' && first <= L'z') || (first >= L'A' && first <= L'Z'))) return false;
    for (size_t i = 1; i < colon; ++i) {
        if (!IsSchemeCharacter(url[i])) return false;
    }
    return true;
}

HRESULT WINAPI HookedMFCreateFile(int accessMode, int openMode, int flags, LPCWSTR fileUrl, void** byteStream) {
    // A URL is not a game path: normalising would make http://h/a.mp4 a file
    // in the game folder.
    if (fileUrl != nullptr && HasUrlScheme(fileUrl)) {
        return api::MFCreateFile.Call()(accessMode, openMode, flags, fileUrl, byteStream);
    }
    try {
        const MediaPath path = ResolveMediaPath(fileUrl);
        if (path.Packed) {
            // The stream is read-only whatever access and mode ask for.
            return CreatePackByteStream(path.Path.c_str(), path.Path.size(),
                                        reinterpret_cast<IMFByteStream**>(byteStream));
        }
        return api::MFCreateFile.Call()(accessMode, openMode, flags, path.Path.c_str(), byteStream);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI HookedMFCreateSourceReaderFromURL(LPCWSTR url, void* attributes, void** sourceReader) {
    if (url != nullptr && HasUrlScheme(url)) {
        return api::MFCreateSourceReaderFromURL.Call()(url, attributes, sourceReader);
    }
    try {
        const MediaPath path = ResolveMediaPath(url);
        if (!path.Packed) return api::MFCreateSourceReaderFromURL.Call()(path.Path.c_str(), attributes, sourceReader);
        const SourceReaderFromByteStream fromByteStream = SourceReaderFunction();
        if (fromByteStream == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        IMFByteStream* byteStream = nullptr;
        HRESULT result = CreatePackByteStream(path.Path.c_str(), path.Path.size(), &byteStream);
        if (SUCCEEDED(result)) {
            result = fromByteStream(byteStream, static_cast<IMFAttributes*>(attributes),
                                    reinterpret_cast<IMFSourceReader**>(sourceReader));
            byteStream->Release();
        }
        return result;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace zempa
