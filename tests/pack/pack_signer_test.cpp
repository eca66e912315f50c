// Signature files and public key entries of the test pack writer, checked
// the way pack verification reads them.

#include <gtest/gtest.h>

#include <botan/data_src.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <windows.h>

#include <list>
#include <string>

#include "pack/file_digest.h"
#include "pack/pack_index.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "reference_decoder.h"
#include "test_support.h"

namespace zempa::test {
namespace {

std::wstring OwnExecutable() {
    wchar_t path[MAX_PATH]{};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Hashing the built modules takes seconds under Wine: once per run.
const PackKeys& BuildKeys() {
    static const PackKeys keys = PackKeys::FromModules((BinDir() / L"winmm.dll").wstring(), OwnExecutable());
    return keys;
}

bool Verifies(const std::string& pem, const std::filesystem::path& pack) {
    Botan::DataSource_Memory source(pem);
    const auto key = Botan::X509::load_key(source);
    Botan::PK_Verifier verifier(*key, "");
    const auto signature = ReadFile(std::filesystem::path(pack.wstring() + L".sign"));
    const auto digest = ComputeFileBlake2b(pack.wstring());
    return verifier.verify_message(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(signature.data()),
                                   signature.size());
}

struct SignerCase {
    SignatureAlgorithm Algorithm;
    const char* KeyAlgorithm; // as the loaded public key names itself
    const char* Name;
};

void PrintTo(const SignerCase& signerCase, std::ostream* out) { *out << signerCase.Name; }

class PackSignerTest : public ::testing::TestWithParam<SignerCase> {
protected:
    void SetUp() override { ResetPackIndexState(); }
    void TearDown() override { ResetPackIndexState(); }
};

TEST_P(PackSignerTest, SignatureOfThePackVerifiesWithTheKeyEntryOfAnotherPack) {
    TempDir dir(L"zsign");
    MessageBoxCapture capture;
    const PackKeys& keys = BuildKeys();
    PackSigner signer(GetParam().Algorithm);

    // The key of xyz_02 travels in xyz_01, as any mounted pack may hold it.
    std::list<std::wstring> paths{(dir / L"xyz_01.pswj").wstring(), (dir / L"xyz_02.pswj").wstring()};
    const std::string first = PackWriter(keys, NameMode::PlainNames)
                                  .Add(PublicKeyEntry(L"xyz_02.pswj", signer, EntryMethod::AesGcm))
                                  .Write(paths.front());
    PackWriter(keys, NameMode::PlainNames).Add({L"base\\a.txt", "content"}).Write(paths.back());
    signer.SignPackFile(paths.back());

    PackDirectoryMap directories;
    ASSERT_TRUE(ParsePackIndex(paths.front(), keys.PackKey, directories));
    ASSERT_TRUE(ParsePackIndex(paths.back(), keys.PackKey, directories));
    EXPECT_TRUE(capture.Boxes().empty());

    const std::wstring keyName = L"#signpubkey\\xyz_02.pubkey.pem";
    EXPECT_EQ(PublicKeyEntryName(L"xyz_02.pswj"), L"#signPubKey\\xyz_02.pubkey.pem");
    auto found = PackEntryMap.find(keyName);
    ASSERT_NE(found, PackEntryMap.end());
    const std::string pem = ReferenceDecode(*found->second, first, keys.PackMasterKey, false, keyName);
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);

    Botan::DataSource_Memory source(pem);
    EXPECT_EQ(Botan::X509::load_key(source)->algo_name(), GetParam().KeyAlgorithm);
    EXPECT_TRUE(Verifies(pem, paths.back()));

    // One changed byte of entry data: the index still opens, the signature fails.
    std::string changed = ReadFile(paths.back());
    changed[PackDataOffset] ^= 0x01;
    WriteBytes(paths.back(), changed);
    EXPECT_FALSE(Verifies(pem, paths.back()));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, PackSignerTest,
                         ::testing::Values(SignerCase{SignatureAlgorithm::MlDsa44, "ML-DSA", "MlDsa44"},
                                           SignerCase{SignatureAlgorithm::MlDsa65, "ML-DSA", "MlDsa65"},
                                           SignerCase{SignatureAlgorithm::MlDsa87, "ML-DSA", "MlDsa87"},
                                           SignerCase{SignatureAlgorithm::Dilithium6x5Round3, "Dilithium-6x5-r3",
                                                      "Dilithium6x5Round3"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PublicKeyEntryNameTest, CutsTheNameAtItsLastDot) {
    EXPECT_EQ(PublicKeyEntryName(L"a.b.pswj"), L"#signPubKey\\a.b.pubkey.pem");
    EXPECT_EQ(PublicKeyEntryName(L".pswj"), L"#signPubKey\\.pswj.pubkey.pem");
    EXPECT_EQ(PublicKeyEntryName(L"noext"), L"#signPubKey\\noext.pubkey.pem");
}

} // namespace
} // namespace zempa::test
