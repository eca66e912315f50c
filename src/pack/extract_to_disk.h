#pragma once
// Copies files that ship inside the packs out to the same paths on disk (the
// licence text), skipping those already there and identical. Runs on the
// start-up thread before the file hooks exist; reads through the virtual file
// functions directly and writes through the Original slots.

#include <cstdint>
#include <span>
#include <string>

#include "pack/pack_entry.h"

namespace zempa {

inline constexpr uint32_t DefaultExtractBlockSize = 1024 * 1024;

// Bytes per read: a compressed entry that is not chunked in one read of its
// whole size, so it is decompressed once; every other entry in 1 MiB blocks.
uint32_t ExtractBlockSize(const PackEntry& entry) noexcept;

// For each game path, in order: skipped when it names no pack entry or no
// safe place inside the game folder (ExtractionTarget), or when the file on
// disk has the entry's size and CRC-64. Otherwise the entry is copied to a
// temporary file beside the target, flushed, and moved over the target, so
// a failed copy leaves the old file as it was. A source, temporary file or
// move that fails shows "Fail to output file: " with the path and ends the
// process with exit code 1; a failed read or write only drops that file's
// copy.
void ExtractPackFilesToDisk(std::span<const std::wstring> paths);

} // namespace zempa
