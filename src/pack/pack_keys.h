#pragma once
// The two keys of the pack side. PackMasterKey feeds every entry key;
// PackKey opens the pack indexes and lives only during one mount.

#include <botan/secmem.h>

#include <cstdint>
#include <string>

namespace zempa {

// Process-wide, 64 bytes. Written only by the mount on the start-up thread
// before any file hook exists, then read without a lock by the decoders.
// Assigning a new buffer frees (and so zeroes) the earlier one.
extern Botan::secure_vector<uint8_t> PackMasterKey;

// Zeroes and releases the master key (file layer shutdown).
void ClearPackMasterKey() noexcept;

// Exit callback, run after every other one: empties the holder without
// freeing, so its static destructor at module unload has nothing to free.
// Shutdown has normally released the key already; a key still held is
// zeroed first and its buffer deliberately left to the process's end.
void ForgetPackMasterKey() noexcept;

// SHA3-512 of a whole module file (the game executable, or this library's
// own file); a file that cannot be read gives the digest of empty input.
Botan::secure_vector<uint8_t> ComputePackMasterKey(const std::wstring& modulePath);

// 32 bytes: HKDF-SHA-512 with secret = BLAKE2b-512 of this library's own
// file, salt = its CRC-64 halves, label = PackKeyLabel.
Botan::secure_vector<uint8_t> DerivePackKey(const std::wstring& ownModulePath);

} // namespace zempa
