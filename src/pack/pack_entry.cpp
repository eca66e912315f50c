#include "pack/pack_entry.h"

namespace zempa {

PackEntryMapType PackEntryMap;

void DeletePackEntry(PackEntry* entry) noexcept {
    if (entry == nullptr) {
        return;
    }
    // A module still loaded stays loaded; only its record goes.
    entry->packModule.reset();
    // secure_vector scrubs its whole capacity when it frees its bytes.
    entry->cache.reset();
    entry->chunkTable.reset();
    delete entry;
}

} // namespace zempa
