#pragma once
// The background check of every mounted pack against its detached signature:
// an ML-DSA or round-3 Dilithium signature, in the file beside the pack, over
// the pack's BLAKE2b-512 digest, verified with a public key that only a pack
// entry can supply. A pack that does not verify ends the process.

#include <memory>
#include <string>

namespace zempa {

// The largest public key entry that is read; the biggest key of the accepted
// schemes takes under 4 KiB as PEM.
inline constexpr size_t MaxPackPublicKeySize = 64 * 1024;

// The signature file beside the pack: its full path followed by ".sign".
std::wstring PackSignatureFile(const std::wstring& packPath);

// BaseDir\#signPubKey\<pack file name without its extension>.pubkey.pem.
std::wstring PackPublicKeyFile(const std::wstring& packPath);

// Returns when the pack verifies. Otherwise the pack is marked untrusted, the
// "V-ERROR" box is shown on its own thread, and after WaitBeforeExit the
// process ends with exit code 1; nothing is thrown.
void VerifyPackSignature(const std::wstring& packPath) noexcept;

// Body of the detached thread started per mounted pack; owns its copy of the
// pack's full path. Never ends abnormally.
void RunPackSignatureThread(std::unique_ptr<std::wstring> packPath) noexcept;

// Starts the detached thread that checks one pack. Raises the thread
// library's error when the thread cannot be started.
void StartPackSignatureThread(const std::wstring& packPath);

// Checks started that have not finished; lets a caller wait for them before
// it unmounts.
size_t PackSignatureChecksRunning() noexcept;

namespace detail {

// The whole check without its fatal end: true when the signature verifies,
// false (with the reason logged) for every failure. Throws nothing.
bool CheckPackSignature(const std::wstring& packPath) noexcept;

} // namespace detail

} // namespace zempa
