#pragma once
// CRC-64/XZ: polynomial 0x42F0E1EBA9EA3693, reflected, initial value and
// final XOR all ones. Content checksums of pack entries and extracted files.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zempa {

// Incremental form, for data that arrives in blocks.
class Crc64Xz {
public:
    void Update(std::span<const uint8_t> bytes) noexcept;
    uint64_t Final() const noexcept { return ~state_; }

private:
    uint64_t state_ = ~uint64_t{0};
};

uint64_t ComputeCrc64(const void* bytes, size_t length) noexcept;

} // namespace zempa
