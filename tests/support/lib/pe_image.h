#pragma once
// A read-only view of a 32-bit PE file on disk, for tests that check how a
// built binary is laid out: headers, sections, imports and bytes at an RVA.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zempa::test {

struct PeSection {
    std::string Name;
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0;
    uint32_t RawOffset = 0;
    uint32_t RawSize = 0;
    uint32_t Characteristics = 0;

    bool Contains(uint32_t rva, uint32_t size = 1) const {
        return rva >= VirtualAddress && uint64_t(rva) + size <= uint64_t(VirtualAddress) + VirtualSize;
    }
};

struct PeImport {
    std::string Dll;
    std::string Name;              // empty for an import by ordinal
    std::optional<uint16_t> Ordinal;
    uint32_t SlotRva = 0;          // the import-address-table slot the loader fills
};

struct PeDirectory {
    uint32_t VirtualAddress = 0;
    uint32_t Size = 0;

    bool operator==(const PeDirectory&) const = default;
};

class PeImage {
public:
    // Throws std::runtime_error for a file that is not a well-formed 32-bit PE image.
    explicit PeImage(const std::filesystem::path& file);

    uint32_t ImageBase() const { return imageBase_; }
    uint32_t EntryPoint() const { return entryPoint_; }
    uint16_t DllCharacteristics() const { return dllCharacteristics_; }
    uint16_t Machine() const { return machine_; }
    const std::vector<PeSection>& Sections() const { return sections_; }
    // A data-directory entry of the optional header; zero when the header has none at that index.
    PeDirectory Directory(unsigned index) const {
        return index < directories_.size() ? directories_[index] : PeDirectory{};
    }
    const std::vector<PeImport>& Imports() const { return imports_; }

    const PeSection* SectionAt(uint32_t rva, uint32_t size = 1) const;
    // Bytes as loaded at an RVA: file bytes, zero past a section's raw data.
    std::vector<uint8_t> Read(uint32_t rva, uint32_t size) const;
    uint32_t ReadU32(uint32_t rva) const;
    // Imports whose DLL matches case-insensitively.
    std::vector<PeImport> ImportsFrom(std::string_view dll) const;
    const PeImport* FindImport(std::string_view dll, std::string_view name) const;

private:
    std::vector<uint8_t> bytes_;
    uint32_t imageBase_ = 0;
    uint32_t entryPoint_ = 0;
    uint16_t dllCharacteristics_ = 0;
    uint16_t machine_ = 0;
    std::vector<PeSection> sections_;
    std::vector<PeImport> imports_;
    std::vector<PeDirectory> directories_;

    std::string ReadString(uint32_t rva) const;
    void ParseImports(uint32_t directoryRva);
};

} // namespace zempa::test
