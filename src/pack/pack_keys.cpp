#include "pack/pack_keys.h"

#include "pack/file_digest.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"

#include <botan/mem_ops.h>

#include <future>
#include <new>
#include <utility>

namespace zempa {

Botan::secure_vector<uint8_t> PackMasterKey;

void ClearPackMasterKey() noexcept {
    Botan::secure_vector<uint8_t>().swap(PackMasterKey);
}

void ForgetPackMasterKey() noexcept {
    if (PackMasterKey.capacity() == 0) {
        return;
    }
    Botan::secure_scrub_memory(PackMasterKey.data(), PackMasterKey.capacity());
    // The buffer moves into storage that is never destroyed: no free after
    // the exit callbacks, and the holder is left empty.
    using Holder = Botan::secure_vector<uint8_t>;
    alignas(Holder) static unsigned char orphan[sizeof(Holder)];
    new (orphan) Holder(std::move(PackMasterKey));
    PackMasterKey = Holder();
}

Botan::secure_vector<uint8_t> ComputePackMasterKey(const std::wstring& modulePath) {
    return ComputeFileSha3(modulePath);
}

Botan::secure_vector<uint8_t> DerivePackKey(const std::wstring& ownModulePath) {
    // Both read the whole file; side by side they take the time of the slower.
    auto salt = std::async(std::launch::async, ComputeFileCrc64Halves, ownModulePath);
    const auto secret = ComputeFileBlake2b(ownModulePath);
    auto kdf = CreateHkdf(HkdfModePackKey);
    Botan::secure_vector<uint8_t> key(PackKeySize);
    kdf->derive_key(key, secret, salt.get(), PackKeyLabel);
    return key;
}

} // namespace zempa
