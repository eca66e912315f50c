#pragma once
// Rows of compressed entries and of the decompressor, and of pack mounting.

#include <filesystem>

namespace zempa::bench {

// Chunked entries compressed with zstd and xz (whole and 4 KiB ranged reads)
// and the compressed single-body forms, against Botan plus the plain decoder.
bool RunCompressedEntryRows(const std::filesystem::path& folder);
// DecompressToBuffer against plain libzstd and liblzma loops.
bool RunDecompressRows();
// Mounting packs of many entries against decoding their index alone.
bool RunMountRows(const std::filesystem::path& folder);

} // namespace zempa::bench
