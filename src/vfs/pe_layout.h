#pragma once
// Checked reading of a 32-bit PE file held in memory, and of the image laid
// out from it. Every field that comes from a pack is untrusted: each offset,
// size and count is checked against the file or the image before use, so a
// damaged DLL fails its load instead of crashing the game.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zempa {

// Largest SizeOfImage a pack DLL may ask for; a bigger value is a damaged
// header, not a real library.
inline constexpr uint32_t MaxPackImageSize = 256u << 20;

// The headers of a file that passed every structural check: PE32 for i386,
// optional header, section table and SizeOfHeaders inside the file, each
// section's raw bytes inside the file and its virtual range inside
// SizeOfImage, SizeOfImage at most MaxPackImageSize.
struct PeFileLayout {
    const IMAGE_NT_HEADERS32* Nt = nullptr;
    std::span<const IMAGE_SECTION_HEADER> Sections;
    uint32_t DirectoryCount = 0; // NumberOfRvaAndSizes, at most 16
};

// Null when the bytes are no loadable image of this kind.
std::optional<PeFileLayout> ParsePeFile(std::span<const uint8_t> file) noexcept;

// An image laid out at `base` whose SizeOfImage has already been checked:
// ranges are relative virtual addresses, each tested against the image size.
class ImageView {
public:
    ImageView(uint8_t* base, uint32_t size) noexcept : base_(base), size_(size) {}

    uint8_t* Base() const noexcept { return base_; }
    uint32_t Size() const noexcept { return size_; }
    // [rva, rva + length) lies inside the image.
    bool Contains(uint32_t rva, uint32_t length) const noexcept {
        return rva <= size_ && length <= size_ - rva;
    }
    template <typename T>
    T* At(uint32_t rva) const noexcept {
        return Contains(rva, sizeof(T)) ? reinterpret_cast<T*>(base_ + rva) : nullptr;
    }
    // A zero-terminated string starting at `rva` that ends inside the image
    // within `maxLength` characters; null otherwise.
    const char* StringAt(uint32_t rva, size_t maxLength = 4096) const noexcept;
    // The relative address of a pointer into the image, when it is one.
    std::optional<uint32_t> RvaOf(uintptr_t address) const noexcept;

private:
    uint8_t* base_;
    uint32_t size_;
};

// A data directory of the image's headers, empty (nullopt) when absent
// (VirtualAddress or Size 0) and failing (false in `valid`) when it does not
// lie inside the image.
struct DirectoryRange {
    uint32_t Rva = 0;
    uint32_t Size = 0;
};
std::optional<DirectoryRange> ImageDirectory(const ImageView& image, const IMAGE_NT_HEADERS32& nt, uint32_t index,
                                             bool& valid) noexcept;

// Calls `visit` with each TLS callback of the image in table order, each
// checked to lie in the image. False when the TLS directory, its callback
// table or a callback does not lie in the image (the callbacks before it have
// been visited); true without a directory or table.
template <typename Visit>
bool ForEachTlsCallback(const ImageView& image, const IMAGE_NT_HEADERS32& nt, Visit&& visit) {
    bool valid = true;
    const auto directory = ImageDirectory(image, nt, IMAGE_DIRECTORY_ENTRY_TLS, valid);
    if (!valid) return false;
    if (!directory) return true;
    const auto* tls = image.At<IMAGE_TLS_DIRECTORY32>(directory->Rva);
    if (tls == nullptr) return false;
    if (tls->AddressOfCallBacks == 0) return true;
    const auto table = image.RvaOf(tls->AddressOfCallBacks);
    if (!table) return false;
    for (uint32_t rva = *table;; rva += sizeof(uint32_t)) {
        const auto* callback = image.At<uint32_t>(rva);
        if (callback == nullptr) return false;
        if (*callback == 0) return true;
        if (!image.RvaOf(*callback)) return false;
        visit(reinterpret_cast<PIMAGE_TLS_CALLBACK>(static_cast<uintptr_t>(*callback)));
    }
}

} // namespace zempa
