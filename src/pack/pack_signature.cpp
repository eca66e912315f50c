#include "pack/pack_signature.h"

#include <windows.h>

#include <botan/data_src.h>
#include <botan/dilithium.h>
#include <botan/pem.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/logging.h"
#include "core/message_box.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "pack/file_digest.h"
#include "pack/pack_trust.h"
#include "pack/wait_before_exit.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa {

namespace {

std::atomic<size_t> ChecksRunning{0};

void LogCheckFailure(const std::wstring& packPath, std::string_view reason) noexcept {
    try {
        if (GlobalLogger) {
            GlobalLogger->error("signature check of {} failed: {}", WideToMultiByte(packPath, CP_UTF8), reason);
        }
    } catch (...) {
        // Logging is best effort; the box still follows.
    }
}

// The key entry's bytes: only a pack entry counts, never a file on disk.
Botan::secure_vector<uint8_t> ReadPublicKeyEntry(const std::wstring& keyPath) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetVirtualFileAttributesEx(keyPath.data(), keyPath.size(), GetFileExInfoStandard, &attributes, true)) {
        throw std::runtime_error("no pack holds the public key");
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw std::runtime_error("the public key entry is a directory");
    }
    // The size comes from a pack: bounded before anything is allocated.
    if (attributes.nFileSizeHigh != 0 || attributes.nFileSizeLow > MaxPackPublicKeySize) {
        throw std::runtime_error("the public key entry is too large");
    }
    Botan::secure_vector<uint8_t> key(attributes.nFileSizeLow);
    const HANDLE handle = OpenVirtualFile(keyPath.data(), keyPath.size(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, true);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("the public key entry cannot be opened");
    }
    if (const VirtualFilePtr file = LookupVirtualFile(handle)) {
        file->Position.store(0, std::memory_order_relaxed);
    }
    size_t filled = 0;
    while (filled < key.size()) {
        const DWORD wanted = static_cast<DWORD>(key.size() - filled);
        DWORD got = 0;
        if (!HookedReadFile(handle, key.data() + filled, wanted, &got, nullptr)) break;
        filled += got;
        if (got < wanted) break;
    }
    HookedCloseHandle(handle);
    if (filled < key.size()) {
        throw std::runtime_error("the public key entry cannot be read");
    }
    return key;
}

// SubjectPublicKeyInfo in PEM form of an ML-DSA or round-3 Dilithium key;
// anything else is refused before it could be used to verify.
std::unique_ptr<Botan::Public_Key> LoadPublicKey(const Botan::secure_vector<uint8_t>& pem) {
    Botan::DataSource_Memory source(pem);
    const Botan::secure_vector<uint8_t> der = Botan::PEM_Code::decode_check_label(source, "PUBLIC KEY");
    std::unique_ptr<Botan::Public_Key> key = Botan::X509::load_key(std::span<const uint8_t>(der));
    if (dynamic_cast<const Botan::Dilithium_PublicKey*>(key.get()) == nullptr) {
        throw std::runtime_error("the public key is of another algorithm: " + key->algo_name());
    }
    return key;
}

[[noreturn]] void FailPackSignature(const std::wstring& packPath) noexcept {
    // Nothing more is served from the pack while the box is up.
    DistrustPack(packPath);
    std::wstring text;
    try {
        text = fmt::format(L"Failed to verify pswj file: [{}]", packPath);
        ShowErrorBoxAsync(text, CaptionVError);
    } catch (...) {
        // No thread for the box: shown here instead, the exit follows its close.
        try {
            if (!text.empty()) ErrorBox(text, CaptionVError);
        } catch (...) {
            // Without a box the process still ends.
        }
        api::ExitProcess.Call()(1);
    }
    WaitBeforeExit();
    api::ExitProcess.Call()(1);
    __builtin_unreachable();
}

} // namespace

std::wstring PackSignatureFile(const std::wstring& packPath) { return packPath + L".sign"; }

std::wstring PackPublicKeyFile(const std::wstring& packPath) {
    const size_t separator = packPath.find_last_of(L"\\/");
    std::wstring name = separator == std::wstring::npos ? packPath : packPath.substr(separator + 1);
    // A dot that begins the name does not start an extension.
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot != 0) {
        name.resize(dot);
    }
    return BaseDir + L"\\#signPubKey\\" + name + L".pubkey.pem";
}

namespace detail {

bool CheckPackSignature(const std::wstring& packPath) noexcept {
    try {
        const std::wstring keyPath = PackPublicKeyFile(packPath);
        const Botan::secure_vector<uint8_t> digest = ComputeFileBlake2b(packPath);
        const std::optional<Botan::secure_vector<uint8_t>> signature = ReadWholeFileRaw(PackSignatureFile(packPath));
        if (!signature || signature->empty()) {
            LogCheckFailure(packPath, "no signature file, or an empty or unreadable one");
            return false;
        }
        const std::unique_ptr<Botan::Public_Key> key = LoadPublicKey(ReadPublicKeyEntry(keyPath));
        Botan::PK_Verifier verifier(*key, "");
        if (!verifier.verify_message(digest, *signature)) {
            LogCheckFailure(packPath, "the signature does not match");
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        LogCheckFailure(packPath, error.what());
    } catch (...) {
        LogCheckFailure(packPath, "unknown error");
    }
    return false;
}

} // namespace detail

void VerifyPackSignature(const std::wstring& packPath) noexcept {
    if (!detail::CheckPackSignature(packPath)) FailPackSignature(packPath);
}

void RunPackSignatureThread(std::unique_ptr<std::wstring> packPath) noexcept {
    if (packPath) VerifyPackSignature(*packPath);
    packPath.reset();
    ChecksRunning.fetch_sub(1, std::memory_order_acq_rel);
}

size_t PackSignatureChecksRunning() noexcept { return ChecksRunning.load(std::memory_order_acquire); }

void StartPackSignatureThread(const std::wstring& packPath) {
    auto owned = std::make_unique<std::wstring>(packPath);
    // Counted before the thread exists, so that a wait cannot miss it.
    ChecksRunning.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread(RunPackSignatureThread, std::move(owned)).detach();
    } catch (...) {
        ChecksRunning.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
}

} // namespace zempa
