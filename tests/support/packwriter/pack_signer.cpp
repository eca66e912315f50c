#include "pack_signer.h"

#include "pack/file_digest.h"

#include <botan/dilithium.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>

namespace zempa::test {

namespace {

Botan::DilithiumMode ModeOf(SignatureAlgorithm algorithm) {
    switch (algorithm) {
    case SignatureAlgorithm::MlDsa44:
        return Botan::DilithiumMode::ML_DSA_4x4;
    case SignatureAlgorithm::MlDsa65:
        return Botan::DilithiumMode::ML_DSA_6x5;
    case SignatureAlgorithm::MlDsa87:
        return Botan::DilithiumMode::ML_DSA_8x7;
    case SignatureAlgorithm::Dilithium4x4Round3:
        return Botan::DilithiumMode::Dilithium4x4;
    case SignatureAlgorithm::Dilithium6x5Round3:
        return Botan::DilithiumMode::Dilithium6x5;
    case SignatureAlgorithm::Dilithium8x7Round3:
        return Botan::DilithiumMode::Dilithium8x7;
    }
    return Botan::DilithiumMode::ML_DSA_6x5;
}

} // namespace

PackSigner::PackSigner(SignatureAlgorithm algorithm)
    : key_(std::make_unique<Botan::Dilithium_PrivateKey>(Botan::system_rng(), ModeOf(algorithm))) {}

PackSigner::~PackSigner() = default;

std::string PackSigner::PublicKeyPem() const {
    return Botan::X509::PEM_encode(*key_->public_key());
}

std::string PackSigner::Sign(std::span<const uint8_t> message) const {
    Botan::PK_Signer signer(*key_, Botan::system_rng(), "");
    const auto signature = signer.sign_message(message, Botan::system_rng());
    return std::string(signature.begin(), signature.end());
}

void PackSigner::SignPackFile(const std::filesystem::path& pack) const {
    const auto digest = ComputeFileBlake2b(pack.wstring());
    auto signatureFile = pack;
    signatureFile += L".sign";
    WriteBytes(signatureFile, Sign(digest));
}

std::wstring PublicKeyEntryName(const std::wstring& packFileName) {
    std::wstring stem = packFileName;
    // A dot that begins the name does not start an extension.
    if (const size_t dot = stem.rfind(L'.'); dot != std::wstring::npos && dot != 0) {
        stem.resize(dot);
    }
    return L"#signPubKey\\" + stem + L".pubkey.pem";
}

WriterEntry PublicKeyEntry(const std::wstring& packFileName, const PackSigner& signer, uint8_t method) {
    WriterEntry entry;
    entry.Name = PublicKeyEntryName(packFileName);
    entry.Content = signer.PublicKeyPem();
    entry.Method = method;
    if (method != EntryMethod::Stored && method != EntryMethod::XChaCha20Stream && method != EntryMethod::Chunked) {
        entry.Compress = Compression::Zstd; // the other methods are only read compressed
    }
    return entry;
}

const PackSigner& TestPackSigner() {
    static const PackSigner signer(SignatureAlgorithm::MlDsa44);
    return signer;
}

std::string WriteSignedPack(PackWriter writer, const std::filesystem::path& file, const PackSigner& signer) {
    writer.Add(PublicKeyEntry(file.filename().wstring(), signer));
    std::string bytes = writer.Write(file);
    signer.SignPackFile(file);
    return bytes;
}

} // namespace zempa::test
