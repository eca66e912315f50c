#include "pack/crc64.h"

#include <array>

namespace zempa {

namespace {

constexpr uint64_t ReflectedPolynomial = 0xC96C5795D7870F42ull; // 0x42F0E1EBA9EA3693 bit-reversed

const std::array<uint64_t, 256>& Crc64Table() noexcept {
    // Built once on first use; function-local statics are thread-safe.
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t crc = i;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) ? (crc >> 1) ^ ReflectedPolynomial : crc >> 1;
            }
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

} // namespace

void Crc64Xz::Update(std::span<const uint8_t> bytes) noexcept {
    const auto& table = Crc64Table();
    uint64_t crc = state_;
    for (uint8_t b : bytes) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    state_ = crc;
}

uint64_t ComputeCrc64(const void* bytes, size_t length) noexcept {
    Crc64Xz crc;
    if (length != 0) {
        crc.Update({static_cast<const uint8_t*>(bytes), length});
    }
    return crc.Final();
}

} // namespace zempa
