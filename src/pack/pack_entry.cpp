#include "pack/pack_entry.h"

namespace zempa {

PackEntryMapType PackEntryMap;
std::vector<std::unique_ptr<PackRecordBlock>> PackRecordBlocks;

void DeletePackEntry(PackEntry* entry) noexcept {
    if (entry == nullptr) {
        return;
    }
    // A module still loaded stays loaded; only its record goes.
    entry->packModule.reset();
    // secure_vector scrubs its whole capacity when it frees its bytes.
    entry->cache.reset();
    entry->chunkTable.reset();
}

void ClearPackEntries() noexcept {
    // The map's keys view the blocks: the map goes first.
    PackEntryMap.clear();
    PackRecordBlocks.clear();
}

} // namespace zempa
