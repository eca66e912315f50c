// Known answers below come from gen_vectors.py (hashlib, hmac, the
// `cryptography` package and a from-scratch XChaCha20), not from this code.
#include "pack/crc64.h"
#include "pack/pack_constants.h"
#include "pack/pack_crypto.h"

#include "pack_test_util.h"

#include <botan/exceptn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zempa {
namespace {

using test::FromHex;
using test::ToHex;

std::vector<uint8_t> Iota(uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

TEST(Crc64, KnownAnswers) {
    const std::string big = test::LcgBytes(2 * 1048576 + 777);
    struct Case {
        std::string data;
        uint64_t crc;
    } cases[] = {
        {"123456789", 0x995DC9BBDF1939FAull},
        {"", 0},
        {"abc", 0x2cd8094a1a277627ull},
        {"z", 0xfe92d8af2baf0e1eull},
        {big, 0xf81063a1724db85full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeCrc64(c.data.data(), c.data.size()), c.crc) << "length " << c.data.size();
    }
}

TEST(Crc64, IncrementalEqualsOneShot) {
    const std::string data = test::LcgBytes(5000);
    Crc64Xz crc;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    crc.Update({p, 1});
    crc.Update({p + 1, 2047});
    crc.Update({p + 2048, data.size() - 2048});
    EXPECT_EQ(crc.Final(), ComputeCrc64(data.data(), data.size()));
}

TEST(HashPathName, DigestAsLittleEndianCodeUnits) {
    struct Case {
        std::wstring path;
        const char* sha512;
    } cases[] = {
        {L"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {L"base\\transmap.json", "23020adc8d59273f4bccef6ed5f06158f3f09ce106b572687e0a16e8ae4c7fb1"
                                 "d118f4f57cf95f7ebb27da65f5e42e66d9a393aaa7d5c384ed61f36d2aa822c1"},
    };
    for (const auto& c : cases) {
        const auto digest = FromHex(c.sha512);
        std::wstring expected;
        for (size_t i = 0; i < 64; i += 2) {
            expected += static_cast<wchar_t>(digest[i] | digest[i + 1] << 8);
        }
        EXPECT_EQ(HashPathName(c.path), expected);
        EXPECT_EQ(HashPathName(c.path).size(), 32u);
    }
}

TEST(FileKeyBytes, HashOfKeyWithSuffixAndXorOverShorterLength) {
    const auto bytes = ComputeFileKeyBytes(L"base\\transmap.json");
    EXPECT_EQ(ToHex(bytes), "e347b0a61cf7b96a656683965ea739700527e46994cffa2a9538dbe2197e4cdd"
                            "84dcc23bae6f56f449b19f8bd99a91183c2d1c056f9a8059e08ed423a60170f1");

    Botan::secure_vector<uint8_t> key(32, 0x5A);
    ApplyFileKeyBytes(key, bytes);
    for (size_t i = 0; i < key.size(); ++i) {
        EXPECT_EQ(key[i], 0x5A ^ bytes[i]) << i;
    }
}

TEST(ChunkNonce, Sha256OfSaltIndexFlagAndLabel) {
    const auto salt = Iota(0, 24);
    EXPECT_EQ(ToHex(ComputeChunkNonce(salt, 0x01020304, 2)), "89f19712ac3b798da723cfbd99283e7dd8d5bfcf9bf06b66");
    // Index and flag are both part of the input.
    EXPECT_NE(ComputeChunkNonce(salt, 1, 2), ComputeChunkNonce(salt, 2, 2));
    EXPECT_NE(ComputeChunkNonce(salt, 1, 1), ComputeChunkNonce(salt, 1, 2));
}

TEST(Hkdf, ModeSelectsHash) {
    const auto secret = Iota(0, 64);
    const auto salt = Iota(100, 24);
    const std::string label = "zempa-test-label";
    const char* sha384 = "df2b6c0c613bc7efe366ff458bd975c4787dfd3553ab6d1c7247f13f82cf524b";
    const char* sha512 = "db60455b06975e43a8c83aba52f2132417008d10938b2db8500e7d886b05e802";
    struct Case {
        int mode;
        const char* expected;
    } cases[] = {{0, sha384}, {1, sha384}, {2, sha512}, {3, sha384}, {-1, sha384}};
    for (const auto& c : cases) {
        auto kdf = CreateHkdf(c.mode);
        Botan::secure_vector<uint8_t> out(32);
        kdf->derive_key(out, secret, salt, std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
        EXPECT_EQ(ToHex(out), c.expected) << "mode " << c.mode;
    }
}

TEST(DeriveEntryKey, KnownAnswerDeterministicAndSaltDependent) {
    const auto secret = Iota(0, 64);
    const auto salt = Iota(100, 24);
    const auto key = DeriveEntryKey(secret, salt);
    EXPECT_EQ(ToHex(key), "c1cb818821fd23e6b3269a5de753c6d68d9040d0afa91848d808a74229a477e2");
    EXPECT_EQ(DeriveEntryKey(secret, salt), key);
    auto otherSalt = salt;
    otherSalt[23] ^= 1;
    EXPECT_NE(DeriveEntryKey(secret, otherSalt), key);
}

TEST(Labels, DistinctSoDerivationsAreSeparated) {
    const std::vector<uint8_t> pack(PackKeyLabel.begin(), PackKeyLabel.end());
    const std::vector<uint8_t> entry(EntryKeyLabel.begin(), EntryKeyLabel.end());
    const std::vector<uint8_t> chunk(ChunkNonceLabel.begin(), ChunkNonceLabel.end());
    EXPECT_NE(pack, entry);
    EXPECT_NE(entry, chunk);
    EXPECT_NE(pack, chunk);
}

constexpr const char* XChaChaKeystream =
    "7b191f80f361f099094f6f4b8fb97df847cc6873a8f2b190dd73807183f907d5a1cb27385b00329f7ddc127059d68825"
    "51a120e7631352e9b0381572e950155af10c73f45bf0f45afb1277d3f6ae9d553247726e05449ceccabaf50c42550dc8"
    "003c107d2b6d9f7d31d3e1496e935e5ac111aa14ac3ba470aee497577d66943d41e0e28462dbbc65c5721999e4aec9be"
    "4b57c90ba51c3cfa04d7141516a6918a428b0329f9430ac603e476d677a3ab7ac100ca33b60f72469a9bbfb32b593597"
    "464a282d757fd1d3";

TEST(ApplyXChaCha20, KeystreamKnownAnswer) {
    const auto key = Iota(0x80, 32);
    const auto nonce = Iota(0x40, 24);
    std::vector<uint8_t> buffer(200, 0);
    ApplyXChaCha20(buffer.data(), buffer.size(), 0, key, nonce);
    EXPECT_EQ(ToHex(buffer), XChaChaKeystream);
}

TEST(ApplyXChaCha20, AnyStartPositionMatchesSliceOfWholeRun) {
    const auto key = Iota(0x80, 32);
    const auto nonce = Iota(0x40, 24);
    const std::string plain = test::LcgBytes(400);
    std::vector<uint8_t> whole(plain.begin(), plain.end());
    ApplyXChaCha20(whole.data(), whole.size(), 0, key, nonce);

    for (uint32_t position : {0u, 1u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 255u, 256u, 300u}) {
        for (size_t length : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{129}}) {
            if (position + length > plain.size()) {
                continue;
            }
            std::vector<uint8_t> part(plain.begin() + position, plain.begin() + position + length);
            ApplyXChaCha20(part.data(), part.size(), position, key, nonce);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + position))
                << "position " << position << " length " << length;
        }
    }
}

TEST(ApplyXChaCha20, RejectsNonceOfWrongSize) {
    const auto key = Iota(0x80, 32);
    const auto nonce = Iota(0x40, 12);
    uint8_t byte = 0;
    EXPECT_THROW(ApplyXChaCha20(&byte, 1, 0, key, nonce), std::invalid_argument);
}

// One plaintext sealed by each cipher, key 80..9f, nonce 40..57.
constexpr const char* AeadPlain =
    "456e74727920636f6e74656e7420666f72207468652041454144206b6e6f776e2d616e7377657220746573743a2035332062797465";
constexpr const char* XChaChaSealed =
    "b462078622d09735956612bd828efb3a406706066064dda98bfed5672c3a7aa62d5d7e0e5c08ed5d45b6923d54b36b69e173d360c9"
    "e320ba5bd4117c130cb4e2159d6a30f2";
constexpr const char* AesSealed =
    "68b40a58842d0f52c594b0666be3a69674d171b4574dee4a49dcb0d2e06ae59b44f84a678f965cf79345d69bd62eaf6fd4a07c4fde"
    "860e62b5a7789ff4f0fd5995511b5f93";
constexpr const char* CamelliaSealed =
    "8c1746286030a36b61018c7218588d483d729feb5ac0a04fc06d8fb021a09346d5285b5ff8d5ffbd02888505995ed56df2fa4dd5d5"
    "0ada79766b6b1c48744ccae459e4bfe5";

Botan::secure_vector<uint8_t> Open(int type, std::string_view sealedHex) {
    auto cipher = CreateAeadCipher(type);
    cipher->set_key(Iota(0x80, 32));
    cipher->start(Iota(0x40, 24));
    const auto sealed = FromHex(sealedHex);
    Botan::secure_vector<uint8_t> buffer(sealed.begin(), sealed.end());
    cipher->finish(buffer);
    return buffer;
}

TEST(CreateAeadCipher, TypeSelectsCipher) {
    struct Case {
        int type;
        const char* sealed;
    } cases[] = {{0, AesSealed}, {1, XChaChaSealed}, {2, AesSealed}, {3, CamelliaSealed}, {7, AesSealed}};
    const char* all[] = {XChaChaSealed, AesSealed, CamelliaSealed};
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(Open(c.type, c.sealed)), AeadPlain) << "type " << c.type;
        for (const char* other : all) {
            if (other != c.sealed) {
                EXPECT_THROW(Open(c.type, other), Botan::Invalid_Authentication_Tag) << "type " << c.type;
            }
        }
    }
}

TEST(CreateAeadCipher, RoundTripAndTamperDetection) {
    auto bytes = [](size_t n, uint32_t seed) {
        const std::string s = test::LcgBytes(n, seed);
        return Botan::secure_vector<uint8_t>(s.begin(), s.end());
    };
    for (int type : {1, 2, 3}) {
        const auto key = bytes(32, 1u + type);
        const auto nonce = bytes(24, 100u + type);
        const auto plain = bytes(1000, 200u + type);

        auto sealer = CreateAeadCipher(type, Botan::Cipher_Dir::Encryption);
        sealer->set_key(key);
        sealer->start(nonce);
        Botan::secure_vector<uint8_t> sealed = plain;
        sealer->finish(sealed);
        ASSERT_EQ(sealed.size(), plain.size() + AeadTagSize);

        auto open = [&](Botan::secure_vector<uint8_t> buffer) {
            auto cipher = CreateAeadCipher(type);
            cipher->set_key(key);
            cipher->start(nonce);
            cipher->finish(buffer);
            return buffer;
        };
        EXPECT_EQ(open(sealed), plain) << "type " << type;

        for (size_t at : {size_t{0}, size_t{500}, sealed.size() - 1}) { // body and tag
            auto tampered = sealed;
            tampered[at] ^= 0x01;
            EXPECT_THROW(open(tampered), Botan::Invalid_Authentication_Tag) << "type " << type << " at " << at;
        }
        EXPECT_THROW(open(Botan::secure_vector<uint8_t>(AeadTagSize - 1)), Botan::Invalid_Argument)
            << "type " << type;
    }
}

} // namespace
} // namespace zempa
