#pragma once
// Detached pack signatures for tests: a key pair made at test time, the
// ".sign" file beside a pack (the signature over the pack's BLAKE2b-512
// digest) and the PEM public key entry that the packs carry.

#include <botan/pk_keys.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "pack_writer.h"

namespace zempa::test {

enum class SignatureAlgorithm {
    MlDsa44,
    MlDsa65,
    MlDsa87,
    Dilithium4x4Round3,
    Dilithium6x5Round3,
    Dilithium8x7Round3,
};

class PackSigner {
public:
    explicit PackSigner(SignatureAlgorithm algorithm);
    ~PackSigner();
    PackSigner(const PackSigner&) = delete;
    PackSigner& operator=(const PackSigner&) = delete;

    // SubjectPublicKeyInfo in PEM form.
    std::string PublicKeyPem() const;
    // Signature bytes as the scheme encodes them; the standard format, pure
    // ML-DSA with an empty context.
    std::string Sign(std::span<const uint8_t> message) const;
    // Writes `pack` + ".sign": the signature over the pack file's BLAKE2b-512.
    void SignPackFile(const std::filesystem::path& pack) const;

private:
    std::unique_ptr<Botan::Private_Key> key_;
};

// "#signPubKey\<name without extension>.pubkey.pem" for the pack file name.
std::wstring PublicKeyEntryName(const std::wstring& packFileName);

// The public key entry of a pack, to add to any pack of the same mount.
WriterEntry PublicKeyEntry(const std::wstring& packFileName, const PackSigner& signer,
                           uint8_t method = EntryMethod::Stored);

// The signer of tests that only need their packs to pass the check (ML-DSA-44,
// the quickest); one per test process.
const PackSigner& TestPackSigner();

// Adds the pack's own public key entry to `writer`, writes the pack to `file`
// and signs it; returns the pack's bytes.
std::string WriteSignedPack(PackWriter writer, const std::filesystem::path& file,
                            const PackSigner& signer = TestPackSigner());

} // namespace zempa::test
