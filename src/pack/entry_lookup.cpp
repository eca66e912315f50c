#include "pack/entry_lookup.h"

#include "pack/pack_crypto.h"
#include "pack/pack_index.h"

#include <string>

namespace zempa {

PackEntry* FindVirtualFileEntry(const wchar_t* key, size_t length) {
    if (length == 0) {
        return nullptr;
    }
    const std::wstring_view view(key, length);
    // Plain names are probed on the caller's characters as they are: no copy,
    // no case folding beyond what normalisation already did.
    auto found = PackNameMode == NameMode::HashedNames ? PackEntryMap.find(HashPathName(view))
                                                       : PackEntryMap.find(view);
    return found == PackEntryMap.end() ? nullptr : found->second;
}

bool HasVirtualFileEntry(const wchar_t* key, size_t length) {
    return FindVirtualFileEntry(key, length) != nullptr;
}

} // namespace zempa
