#pragma once
// Whether a game path names a pack entry. The key is a NormalizedPath Key
// (lower case, backslashes, relative to BaseDir); the map is not written
// while lookups can run, so they take no lock.

#include <cstddef>
#include <string_view>

#include "pack/pack_entry.h"

namespace zempa {

// The entry under `key`, or null. `length` in characters; the text need not
// be terminated. Hashed-names packs are probed with HashPathName of the key.
// An empty key is never found and never hashed.
PackEntry* FindVirtualFileEntry(const wchar_t* key, size_t length);
inline PackEntry* FindVirtualFileEntry(std::wstring_view key) { return FindVirtualFileEntry(key.data(), key.size()); }

bool HasVirtualFileEntry(const wchar_t* key, size_t length);
inline bool HasVirtualFileEntry(std::wstring_view key) { return HasVirtualFileEntry(key.data(), key.size()); }

} // namespace zempa
