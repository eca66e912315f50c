#include "vfs/pe_layout.h"

#include <cstring>

namespace zempa {

namespace {

bool RangeInside(uint64_t offset, uint64_t length, uint64_t total) noexcept {
    return offset <= total && length <= total - offset;
}

} // namespace

std::optional<PeFileLayout> ParsePeFile(std::span<const uint8_t> file) noexcept {
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) return std::nullopt;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return std::nullopt;
    const uint64_t ntOffset = static_cast<uint32_t>(dos->e_lfanew);
    if (!RangeInside(ntOffset, sizeof(IMAGE_NT_HEADERS32), file.size()) || ntOffset % 4 != 0) return std::nullopt;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + ntOffset);
    const IMAGE_OPTIONAL_HEADER32& optional = nt->OptionalHeader;
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        nt->FileHeader.SizeOfOptionalHeader < sizeof(IMAGE_OPTIONAL_HEADER32)) {
        return std::nullopt;
    }
    if (optional.SizeOfImage == 0 || optional.SizeOfImage > MaxPackImageSize) return std::nullopt;
    if (optional.SectionAlignment == 0 || optional.FileAlignment == 0) return std::nullopt;
    if (optional.SizeOfHeaders > file.size() || optional.SizeOfHeaders > optional.SizeOfImage) return std::nullopt;
    const uint64_t sectionsOffset = ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                    nt->FileHeader.SizeOfOptionalHeader;
    const uint64_t sectionsLength = uint64_t{nt->FileHeader.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
    if (!RangeInside(sectionsOffset, sectionsLength, file.size())) return std::nullopt;
    // The loaders copy SizeOfHeaders bytes and then read the section table
    // from the copy: it must be among them.
    if (!RangeInside(sectionsOffset, sectionsLength, optional.SizeOfHeaders)) return std::nullopt;
    const auto* first = reinterpret_cast<const IMAGE_SECTION_HEADER*>(file.data() + sectionsOffset);
    std::span<const IMAGE_SECTION_HEADER> sections(first, nt->FileHeader.NumberOfSections);
    for (const IMAGE_SECTION_HEADER& section : sections) {
        if (section.SizeOfRawData != 0 &&
            !RangeInside(section.PointerToRawData, section.SizeOfRawData, file.size())) {
            return std::nullopt;
        }
        const uint32_t extent = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                                 : section.SizeOfRawData;
        if (section.VirtualAddress < optional.SizeOfHeaders ||
            !RangeInside(section.VirtualAddress, extent, optional.SizeOfImage)) {
            return std::nullopt;
        }
    }
    PeFileLayout layout;
    layout.Nt = nt;
    layout.Sections = sections;
    layout.DirectoryCount = optional.NumberOfRvaAndSizes < IMAGE_NUMBEROF_DIRECTORY_ENTRIES
                                ? optional.NumberOfRvaAndSizes
                                : IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    return layout;
}

const char* ImageView::StringAt(uint32_t rva, size_t maxLength) const noexcept {
    if (rva >= size_) return nullptr;
    const size_t room = size_ - rva < maxLength + 1 ? size_ - rva : maxLength + 1;
    const char* text = reinterpret_cast<const char*>(base_ + rva);
    return std::memchr(text, 0, room) != nullptr ? text : nullptr;
}

std::optional<uint32_t> ImageView::RvaOf(uintptr_t address) const noexcept {
    const auto begin = reinterpret_cast<uintptr_t>(base_);
    if (address < begin || address - begin >= size_) return std::nullopt;
    return static_cast<uint32_t>(address - begin);
}

std::optional<DirectoryRange> ImageDirectory(const ImageView& image, const IMAGE_NT_HEADERS32& nt, uint32_t index,
                                             bool& valid) noexcept {
    valid = true;
    if (index >= nt.OptionalHeader.NumberOfRvaAndSizes || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES) {
        return std::nullopt;
    }
    const IMAGE_DATA_DIRECTORY& directory = nt.OptionalHeader.DataDirectory[index];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return std::nullopt;
    if (!image.Contains(directory.VirtualAddress, directory.Size)) {
        valid = false;
        return std::nullopt;
    }
    return DirectoryRange{directory.VirtualAddress, directory.Size};
}

} // namespace zempa
