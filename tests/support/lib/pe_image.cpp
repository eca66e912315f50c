#include "pe_image.h"

#include "test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zempa::test {

namespace {

template <typename T>
T Load(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) throw std::runtime_error("PE file truncated");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
               return lower(x) == lower(y);
           });
}

} // namespace

PeImage::PeImage(const std::filesystem::path& file) {
    std::string content = ReadFile(file);
    bytes_.assign(content.begin(), content.end());
    auto dos = Load<IMAGE_DOS_HEADER>(bytes_, 0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) throw std::runtime_error("not an MZ file");
    auto nt = Load<IMAGE_NT_HEADERS32>(bytes_, static_cast<size_t>(dos.e_lfanew));
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        throw std::runtime_error("not a 32-bit PE image");
    machine_ = nt.FileHeader.Machine;
    imageBase_ = nt.OptionalHeader.ImageBase;
    entryPoint_ = nt.OptionalHeader.AddressOfEntryPoint;
    dllCharacteristics_ = nt.OptionalHeader.DllCharacteristics;
    for (unsigned i = 0; i < nt.OptionalHeader.NumberOfRvaAndSizes && i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
        const IMAGE_DATA_DIRECTORY& entry = nt.OptionalHeader.DataDirectory[i];
        directories_.push_back({entry.VirtualAddress, entry.Size});
    }
    size_t sectionTable = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                          nt.FileHeader.SizeOfOptionalHeader;
    for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        auto header = Load<IMAGE_SECTION_HEADER>(bytes_, sectionTable + i * sizeof(IMAGE_SECTION_HEADER));
        PeSection section;
        section.Name.assign(reinterpret_cast<const char*>(header.Name),
                            strnlen(reinterpret_cast<const char*>(header.Name), IMAGE_SIZEOF_SHORT_NAME));
        section.VirtualAddress = header.VirtualAddress;
        section.VirtualSize = header.Misc.VirtualSize;
        section.RawOffset = header.PointerToRawData;
        section.RawSize = header.SizeOfRawData;
        section.Characteristics = header.Characteristics;
        sections_.push_back(section);
    }
    if (nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT)
        ParseImports(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
}

const PeSection* PeImage::SectionAt(uint32_t rva, uint32_t size) const {
    for (const PeSection& section : sections_) {
        if (section.Contains(rva, size)) return &section;
    }
    return nullptr;
}

std::vector<uint8_t> PeImage::Read(uint32_t rva, uint32_t size) const {
    const PeSection* section = SectionAt(rva, size);
    if (section == nullptr) throw std::runtime_error("RVA range outside every section");
    std::vector<uint8_t> out(size, 0);
    uint32_t offset = rva - section->VirtualAddress;
    if (offset < section->RawSize) {
        uint32_t available = std::min(size, section->RawSize - offset);
        size_t start = size_t(section->RawOffset) + offset;
        if (start + available > bytes_.size()) throw std::runtime_error("PE file truncated");
        std::memcpy(out.data(), bytes_.data() + start, available);
    }
    return out;
}

uint32_t PeImage::ReadU32(uint32_t rva) const {
    std::vector<uint8_t> bytes = Read(rva, 4);
    uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

std::string PeImage::ReadString(uint32_t rva) const {
    std::string out;
    for (;; ++rva) {
        char c = static_cast<char>(Read(rva, 1)[0]);
        if (c == '\0') return out;
        out.push_back(c);
        if (out.size() > 4096) throw std::runtime_error("unterminated name in the import table");
    }
}

void PeImage::ParseImports(uint32_t directoryRva) {
    if (directoryRva == 0) return;
    for (uint32_t descriptor = directoryRva;; descriptor += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        std::vector<uint8_t> raw = Read(descriptor, sizeof(IMAGE_IMPORT_DESCRIPTOR));
        IMAGE_IMPORT_DESCRIPTOR import;
        std::memcpy(&import, raw.data(), sizeof(import));
        if (import.Name == 0) return;
        std::string dll = ReadString(import.Name);
        uint32_t names = import.OriginalFirstThunk != 0 ? import.OriginalFirstThunk : import.FirstThunk;
        for (uint32_t index = 0;; ++index) {
            uint32_t thunk = ReadU32(names + index * 4);
            if (thunk == 0) break;
            PeImport entry;
            entry.Dll = dll;
            entry.SlotRva = import.FirstThunk + index * 4;
            if (thunk & IMAGE_ORDINAL_FLAG32) {
                entry.Ordinal = static_cast<uint16_t>(thunk & 0xFFFF);
            } else {
                entry.Name = ReadString(thunk + 2);
            }
            imports_.push_back(entry);
        }
    }
}

std::vector<PeImport> PeImage::ImportsFrom(std::string_view dll) const {
    std::vector<PeImport> out;
    for (const PeImport& import : imports_) {
        if (EqualsAsciiIgnoreCase(import.Dll, dll)) out.push_back(import);
    }
    return out;
}

const PeImport* PeImage::FindImport(std::string_view dll, std::string_view name) const {
    for (const PeImport& import : imports_) {
        if (EqualsAsciiIgnoreCase(import.Dll, dll) && import.Name == name) return &import;
    }
    return nullptr;
}

} // namespace zempa::test
