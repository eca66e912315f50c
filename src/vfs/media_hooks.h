#pragma once
// Replacements of MFCreateFile and MFCreateSourceReaderFromURL: a path that
// names a pack entry gets a byte stream over the entry; every other path,
// and every URL with a scheme, goes to the real function.

#include <windows.h>

#include <string_view>

#include "hook/api_hook.h"

namespace zempa {

HRESULT WINAPI HookedMFCreateFile(int accessMode, int openMode, int flags, LPCWSTR fileUrl, void** byteStream);
HRESULT WINAPI HookedMFCreateSourceReaderFromURL(LPCWSTR url, void* attributes, void** sourceReader);

// "http://...", "file:..." and the like: a scheme of two or more characters
// before the colon, so that "c:\..." stays a path.
bool HasUrlScheme(std::wstring_view url) noexcept;

} // namespace zempa
