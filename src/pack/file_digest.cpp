#include "pack/file_digest.h"

#include "pack/crc64.h"
#include "pack/file_blocks.h"

#include <botan/hash.h>

#include <cmath>
#include <string_view>

namespace zempa {

namespace {

Botan::secure_vector<uint8_t> HashFile(std::string_view algorithm, const std::wstring& path) {
    auto hash = Botan::HashFunction::create_or_throw(algorithm);
    FileBlockReader reader(path);
    if (const auto size = reader.Size()) {
        reader.Feed(0, *size, [&](std::span<const uint8_t> block) { hash->update(block); });
    }
    return hash->final();
}

uint64_t Crc64OfRange(FileBlockReader& reader, uint64_t begin, uint64_t end) {
    Crc64Xz crc;
    reader.Feed(begin, end, [&](std::span<const uint8_t> block) { crc.Update(block); });
    return crc.Final();
}

void StoreLittleEndian(uint8_t* out, uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

Botan::secure_vector<uint8_t> ComputeFileBlake2b(const std::wstring& path) {
    return HashFile("BLAKE2b(512)", path);
}

Botan::secure_vector<uint8_t> ComputeFileSha3(const std::wstring& path) {
    return HashFile("SHA-3(512)", path);
}

uint64_t ComputeFileCrc64(const std::wstring& path) {
    FileBlockReader reader(path);
    const auto size = reader.Size();
    return size ? Crc64OfRange(reader, 0, *size) : 0;
}

Botan::secure_vector<uint8_t> ComputeFileCrc64Halves(const std::wstring& path) {
    Botan::secure_vector<uint8_t> halves(16);
    FileBlockReader reader(path);
    const auto size = reader.Size();
    if (!size) {
        return halves;
    }
    // Defined for files below 4 GiB, where the double is exact.
    const auto half = static_cast<uint64_t>(std::ceil(static_cast<double>(*size) / 2.0));
    StoreLittleEndian(halves.data(), Crc64OfRange(reader, 0, half));
    StoreLittleEndian(halves.data() + 8, Crc64OfRange(reader, half, *size));
    return halves;
}

} // namespace zempa
