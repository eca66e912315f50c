#pragma once
// Digests and checksums of whole files on the real disk. They never fail: a
// file that cannot be opened or sized counts as empty, and a read that stops
// early gives the value of the blocks read so far.

#include <botan/secmem.h>

#include <cstdint>
#include <string>

namespace zempa {

// 64 bytes: BLAKE2b-512 of the whole file.
Botan::secure_vector<uint8_t> ComputeFileBlake2b(const std::wstring& path);

// 64 bytes: SHA3-512 of the whole file (the pack master key of a module).
Botan::secure_vector<uint8_t> ComputeFileSha3(const std::wstring& path);

// CRC-64/XZ of the whole file; 0 when it cannot be opened.
uint64_t ComputeFileCrc64(const std::wstring& path);

// 16 bytes: CRC-64/XZ of [0, half) and of [half, size), half = size / 2
// rounded up, each little-endian; all zero when the file cannot be opened.
Botan::secure_vector<uint8_t> ComputeFileCrc64Halves(const std::wstring& path);

} // namespace zempa
