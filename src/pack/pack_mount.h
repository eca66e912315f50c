#pragma once
// Mounting the resource packs: fixes the base folder and the file layer's
// current directory, derives the pack keys, finds and orders the packs,
// registers their entries and directory listings, and queues one background
// signature check per mounted pack. Runs on the start-up thread before any
// file hook exists; what it sets is read afterwards without locks.

#include <botan/secmem.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zempa {

struct MountOptions {
    // FindFirstFileW patterns, wildcards in the last component only. Views of
    // caller-owned lists.
    std::span<const std::wstring> IncludePatterns;
    // PathMatchSpecW patterns matched against each candidate as found (the
    // include pattern's folder joined with the file name).
    std::span<const std::wstring> ExcludePatterns;
    // Used unchanged instead of the derived keys when present.
    std::optional<Botan::secure_vector<uint8_t>> PresetPackMasterKey;
    std::optional<Botan::secure_vector<uint8_t>> PresetPackKey;
    // The master key from this library's own file instead of the game executable.
    bool HashOwnModule = false;
};

// Packs mount in natural order of their paths; of several packs holding a
// key the last one mounted wins. A pack that fails to open shows its box and
// is skipped. Raises std::bad_optional_access when the current directory or
// a mounted pack's full path is unavailable.
void MountPacks(MountOptions options);

// The mounted packs whose signature check has not started yet, in mount order.
const std::vector<std::wstring>& PacksAwaitingSignatureCheck();

// Starts one signature thread per pack awaiting its check. Start-up calls it
// once it has written its last code patch: every patch suspends the other
// threads, and under Wine suspending a thread that is just starting stalls
// the patch for tens of milliseconds. Raises the thread library's error when
// a thread cannot be started.
void StartPackSignatureThreads();

// Clears everything mounting set: the directory listings, the entry map and
// the name mode, the mounted packs, BaseDir, CurrentDir, the volume serial
// number and the master key. Only once nothing can read them any more (the
// file hooks are removed).
void UnmountPacks() noexcept;

} // namespace zempa
