/*
 * Parses the import directory of a 32-bit image loaded in memory into a map from each imported
 * function name to its import-address slots and DLL names, and caches one such map per module
 * name. ParseImportTable first probes the DOS and NT headers with ReadableSize, then reads
 * everything else through ImageView, which bounds every offset by the image size. FindIatSlots
 * looks the module up in the cache, parses on a miss or when the base changed, and filters the
 * function's records by DLL name.
 */
#include "hook/import_table.h"

#include "core/text.h"
#include "hook/code_patch.h"

#include <cstring>

namespace zempa {

namespace {

// Bounds of a loaded image, so no offset read from it leads outside.
class ImageView {
public:
    ImageView(const uint8_t* base, uint32_t size) : base_(base), size_(size) {}

    // Checks the offset first and then compares the length with the room left, so no sum can wrap;
    // with size 0x1000 and offset 0xFFC, length 4 passes and length 5 fails.
    bool Contains(uint32_t offset, uint32_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    uint32_t Read32(uint32_t offset) const {
        uint32_t value;
        std::memcpy(&value, base_ + offset, sizeof(value));
        return value;
    }
    // A NUL-terminated text inside the image, or none.
    std::string_view Text(uint32_t offset) const {
        if (offset >= size_) return {};
        const auto* begin = reinterpret_cast<const char*>(base_ + offset);
        const size_t length = strnlen(begin, size_ - offset);
        // With no NUL before the image end the text would run past it, so it counts as absent.
        if (length == size_ - offset) return {};
        return {begin, length};
    }
    uintptr_t Address(uint32_t offset) const { return reinterpret_cast<uintptr_t>(base_) + offset; }

private:
    const uint8_t* base_;
    uint32_t size_;
};

constexpr uint32_t kNtOffsetField = 0x3C;
constexpr uint32_t kSizeOfImageField = 0x50;       // from the NT headers
constexpr uint32_t kImportDirectoryField = 0x80;   // data-directory entry 1 of the 32-bit optional header
constexpr uint32_t kDescriptorSize = 20;

} // namespace

std::vector<ImportCacheEntry>& ImportCache() {
    // Never destroyed: hooks that unhook during static destruction still look modules up.
    static auto* cache = new std::vector<ImportCacheEntry>;
    return *cache;
}

ImportMap ParseImportTable(HMODULE base) {
    ImportMap imports;
    const auto* bytes = reinterpret_cast<const uint8_t*>(base);
    // Only the first 0x40 bytes are probed before the signature and the NT-header offset inside
    // them are read.
    if (bytes == nullptr || code::ReadableSize(reinterpret_cast<uintptr_t>(bytes), 0x40) < 0x40 || bytes[0] != 'M' ||
        bytes[1] != 'Z') {
        return imports;
    }
    uint32_t ntOffset;
    std::memcpy(&ntOffset, bytes + kNtOffsetField, sizeof(ntOffset));
    const size_t headersEnd = size_t{ntOffset} + kImportDirectoryField + 8;
    // The headers must be readable up to the end of the import-directory entry before SizeOfImage
    // and that entry are read directly.
    if (ntOffset > 0x10000000u || code::ReadableSize(reinterpret_cast<uintptr_t>(bytes), headersEnd) < headersEnd ||
        std::memcmp(bytes + ntOffset, "PE\0\0", 4) != 0) {
        return imports;
    }
    uint32_t imageSize;
    std::memcpy(&imageSize, bytes + ntOffset + kSizeOfImageField, sizeof(imageSize));
    const ImageView image(bytes, imageSize);
    if (!image.Contains(ntOffset, kImportDirectoryField + 8)) return imports;

    const uint32_t directory = image.Read32(ntOffset + kImportDirectoryField);
    if (directory == 0) return imports;
    // Descriptors are walked 20 bytes at a time until one leaves the image or, like the zero
    // terminator, has no DLL-name offset.
    for (uint32_t descriptor = directory; image.Contains(descriptor, kDescriptorSize); descriptor += kDescriptorSize) {
        const uint32_t nameTable = image.Read32(descriptor + 0);
        const uint32_t dllNameOffset = image.Read32(descriptor + 12);
        const uint32_t addressTable = image.Read32(descriptor + 16);
        if (dllNameOffset == 0) break;
        if (nameTable == 0) continue; // the import-address table alone is not trusted for names
        const std::string_view dllName = image.Text(dllNameOffset);
        // The name and address tables advance in step with 4-byte entries, so entry i names the
        // function whose address sits in slot i.
        for (uint32_t index = 0;; ++index) {
            const uint32_t entryOffset = nameTable + 4 * index;
            const uint32_t slotOffset = addressTable + 4 * index;
            if (!image.Contains(entryOffset, 4) || !image.Contains(slotOffset, 4)) break;
            const uint32_t entry = image.Read32(entryOffset);
            if (entry == 0) break;
            if ((entry & 0x80000000u) != 0) continue; // by ordinal: no name to find it by
            // A by-name entry points at a 2-byte hint followed by the name.
            const std::string_view name = image.Text(entry + 2);
            if (name.empty()) continue;
            // The record points into the image's own DLL name instead of copying it, so it stays
            // valid only while the module stays loaded; an unreadable DLL name gives a null
            // pointer with length zero.
            imports[std::string(name)].push_back({image.Address(slotOffset), dllName.data(), dllName.size()});
        }
    }
    return imports;
}

std::vector<uintptr_t> FindIatSlots(const std::wstring& moduleName, HMODULE base, const std::string& importDll,
                                    const std::string& functionName) {
    ImportMap uncached;
    const ImportMap* imports = nullptr;
    if (!moduleName.empty()) {
        auto& cache = ImportCache();
        ImportCacheEntry* entry = nullptr;
        for (ImportCacheEntry& candidate : cache) {
            if (EqualsIgnoreCase(candidate.ModuleName, moduleName)) {
                entry = &candidate;
                break;
            }
        }
        // Entries are matched by name with case ignored; a known name loaded at a different base
        // is parsed again in place.
        if (entry == nullptr) {
            entry = &cache.emplace_back(ImportCacheEntry{moduleName, base, ParseImportTable(base)});
        } else if (entry->ModuleBase != base) {
            entry->ModuleBase = base;
            entry->Imports = ParseImportTable(base);
        }
        imports = &entry->Imports;
    } else {
        uncached = ParseImportTable(base);
        imports = &uncached;
    }

    std::vector<uintptr_t> slots;
    const auto found = imports->find(functionName);
    if (found == imports->end()) return slots;
    for (const ImportRecord& record : found->second) {
        if (!importDll.empty() && !EqualsIgnoreCaseA(std::string_view(record.DllName, record.DllNameLength), importDll)) {
            continue;
        }
        slots.push_back(record.Slot);
    }
    return slots;
}

} // namespace zempa
