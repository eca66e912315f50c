#pragma once
// Plain content of one pack entry, read from the pack through the reading
// handle's own stream: the key derived, the stored bytes deciphered and
// decompressed, and a whole decode checked once against the entry's CRC-64.
// A decode never returns an error: any fault ends the process after a box.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/raw_file.h"
#include "pack/pack_entry.h"
#include "pack/word_lock.h"

namespace zempa {

// What one open handle on an entry lends to its reads. The handle owns the
// pack stream slot and the wait word; the context only points at them.
struct EntryReadContext {
    PackEntry* Entry = nullptr;
    // The handle's per-file key bytes (hashed-names packs); empty otherwise.
    std::span<const uint8_t> FileKeyBytes;
    // The handle's pack stream: null until its first decode opens it on the
    // entry's pack, then kept by the handle until it is destroyed.
    std::unique_ptr<RawFileInputStream>* PackFileStream = nullptr;
    // The handle's lock word; serialises range decodes on its pack stream.
    WordLockWord* WaitWord = nullptr;
};

// Writes the plain bytes [offset, offset + length) of the entry to
// `destination`. No offset means 0; no length means the rest of the entry.
// Not locked: the caller serialises decodes that share one pack stream.
void DecodePackEntry(const EntryReadContext& context, uint8_t* destination,
                     std::optional<uint64_t> offset = std::nullopt, std::optional<uint64_t> length = std::nullopt);

// The fatal end of a failed decode: the "V-ERROR" box on its own thread,
// WaitBeforeExit, then exit code 1.
[[noreturn]] void FailPackEntryDecode(std::exception_ptr failure);

// Decodes that produced a whole entry since the process started.
uint64_t WholeEntryDecodes() noexcept;

namespace detail {

// DecodePackEntry without its fatal end: every failure leaves as an exception.
void DecodePackEntryOrThrow(const EntryReadContext& context, uint8_t* destination, std::optional<uint64_t> offset,
                            std::optional<uint64_t> length);

// The box text of a failure.
std::wstring DecodeFailureText(std::exception_ptr failure);

} // namespace detail

} // namespace zempa
