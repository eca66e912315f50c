#include "pack/pack_keys.h"

#include "pack/file_digest.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"

namespace zempa {

Botan::secure_vector<uint8_t> PackMasterKey;

void ClearPackMasterKey() noexcept {
    Botan::secure_vector<uint8_t>().swap(PackMasterKey);
}

Botan::secure_vector<uint8_t> ComputePackMasterKey(const std::wstring& modulePath) {
    return ComputeFileSha3(modulePath);
}

Botan::secure_vector<uint8_t> DerivePackKey(const std::wstring& ownModulePath) {
    const auto salt = ComputeFileCrc64Halves(ownModulePath);
    const auto secret = ComputeFileBlake2b(ownModulePath);
    auto kdf = CreateHkdf(HkdfModePackKey);
    Botan::secure_vector<uint8_t> key(PackKeySize);
    kdf->derive_key(key, secret, salt, PackKeyLabel);
    return key;
}

} // namespace zempa
