#include "pack/pack_format.h"

#include <bit>

namespace zempa {

namespace {

// The x87 unit would multiply in extended precision and round twice; the
// mask is defined as one IEEE-754 double multiplication.
__attribute__((target("sse2,fpmath=sse"), noinline)) uint64_t ScaleInDouble(uint64_t value, double factor) noexcept {
    const double product = static_cast<double>(value) * factor;
    return static_cast<uint64_t>(product);
}

} // namespace

uint64_t ComputeSizeMask(uint64_t fileSize) noexcept {
    uint64_t mask = fileSize;
    while (mask < SizeMaskBound) {
        const auto next = ScaleInDouble(mask, SizeMaskFactor);
        if (next <= mask) {
            break; // sizes 0 and 1 would never grow; no pack is that small
        }
        mask = next;
    }
    return mask;
}

uint64_t UnmaskIndexLength(uint64_t masked, uint64_t fileSize) noexcept {
    return __builtin_bswap64(std::rotl(masked, IndexLengthRotation) ^ ComputeSizeMask(fileSize));
}

uint64_t MaskIndexLength(uint64_t indexLength, uint64_t fileSize) noexcept {
    return std::rotr(__builtin_bswap64(indexLength) ^ ComputeSizeMask(fileSize), IndexLengthRotation);
}

} // namespace zempa
