#!/usr/bin/env python3
"""Prints the known-answer values of the pack crypto tests.

Computed independently of the system's code: hashlib/hmac for the hashes and
HKDF, a plain bitwise CRC-64/XZ, a from-scratch XChaCha20, and the
`cryptography` package (ChaCha20-Poly1305, AES-GCM, Camellia-ECB under a
small GCM written here) for the AEAD vectors.
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Camellia
except ImportError:  # older releases
    from cryptography.hazmat.primitives.ciphers.algorithms import Camellia

PACK_KEY_LABEL = b"zempa/pack-key/hkdfsha512/1"
ENTRY_KEY_LABEL = b"zempa/entry-key/hkdfsha384/1"
CHUNK_NONCE_LABEL = b"zempa/chunk-nonce/sha256/v01"
FILE_KEY_SUFFIX = ":fkey0"
MIB = 1 << 20


def lcg_bytes(n, seed=0x2545F491):
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def crc64_xz(data):
    poly = 0xC96C5795D7870F42
    crc = 0xFFFFFFFFFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ poly if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFFFFFFFFFF


def hkdf(hashname, ikm, salt, info, length):
    prk = hmac.new(salt, ikm, hashname).digest()
    okm, t, i = b"", b"", 1
    while len(okm) < length:
        t = hmac.new(prk, t + info + bytes([i]), hashname).digest()
        okm += t
        i += 1
    return okm[:length]


def rotl(v, c):
    return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))


def quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)


def rounds(s):
    for _ in range(10):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)


CONSTANTS = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]


def hchacha20(key, nonce16):
    s = CONSTANTS + list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    rounds(s)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def chacha20_block(key, counter, nonce12):
    init = CONSTANTS + list(struct.unpack("<8I", key)) + [counter] + list(struct.unpack("<3I", nonce12))
    s = list(init)
    rounds(s)
    return struct.pack("<16I", *[(a + b) & 0xFFFFFFFF for a, b in zip(s, init)])


def xchacha20_keystream(key, nonce24, n):
    sub = hchacha20(key, nonce24[:16])
    n12 = b"\0\0\0\0" + nonce24[16:]
    out = b""
    counter = 0
    while len(out) < n:
        out += chacha20_block(sub, counter, n12)
        counter += 1
    return out[:n]


def gcm_encrypt(encrypt_block, iv, plaintext):
    def mul(x, y):
        r = 0xE1 << 120
        z, v = 0, y
        for i in range(127, -1, -1):
            if (x >> i) & 1:
                z ^= v
            v = (v >> 1) ^ r if v & 1 else v >> 1
        return z

    h = int.from_bytes(encrypt_block(bytes(16)), "big")

    def ghash(data):
        y = 0
        for i in range(0, len(data), 16):
            y = mul(y ^ int.from_bytes(data[i:i + 16], "big"), h)
        return y

    def pad(b):
        return b + bytes(-len(b) % 16)

    j0 = ghash(pad(iv) + bytes(8) + struct.pack(">Q", len(iv) * 8)).to_bytes(16, "big")
    ctr = int.from_bytes(j0, "big")
    out = bytearray()
    for i in range(0, len(plaintext), 16):
        ctr = (ctr & ~0xFFFFFFFF) | ((ctr + 1) & 0xFFFFFFFF)
        ks = encrypt_block(ctr.to_bytes(16, "big"))
        out += bytes(a ^ b for a, b in zip(plaintext[i:i + 16], ks))
    s = ghash(pad(bytes(out)) + struct.pack(">QQ", 0, len(plaintext) * 8))
    tag = bytes(a ^ b for a, b in zip(encrypt_block(j0), s.to_bytes(16, "big")))
    return bytes(out) + tag


def ecb(algorithm):
    enc = Cipher(algorithm, modes.ECB()).encryptor()
    return lambda block: enc.update(block)


def h(b):
    return b.hex()


def main():
    # HChaCha20 test vector of draft-irtf-cfrg-xchacha, section 2.2.1.
    assert hchacha20(bytes(range(32)), bytes.fromhex("000000090000004a0000000031415927")).hex() == (
        "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc")
    assert crc64_xz(b"123456789") == 0x995DC9BBDF1939FA

    big = lcg_bytes(2 * MIB + 777)
    half = (len(big) + 1) // 2
    print("big size", len(big), "half", half)
    print("crc64(big)", hex(crc64_xz(big)))
    print("crc64 halves big", hex(crc64_xz(big[:half])), hex(crc64_xz(big[half:])))
    print("crc64 abc de", hex(crc64_xz(b"abc")), hex(crc64_xz(b"de")), "z", hex(crc64_xz(b"z")))
    print("blake2b(big)", h(hashlib.blake2b(big).digest()))
    print("blake2b(empty)", h(hashlib.blake2b(b"").digest()))
    print("sha3_512(big)", h(hashlib.sha3_512(big).digest()))
    print("sha3_512(empty)", h(hashlib.sha3_512(b"").digest()))
    halves = struct.pack("<QQ", crc64_xz(big[:half]), crc64_xz(big[half:]))
    print("packkey(big)", h(hkdf("sha512", hashlib.blake2b(big).digest(), halves, PACK_KEY_LABEL, 32)))

    secret = bytes(range(64))
    salt = bytes(range(100, 124))
    label = b"zempa-test-label"
    for name in ("sha384", "sha512"):
        print("hkdf", name, h(hkdf(name, secret, salt, label, 32)))
    print("entrykey", h(hkdf("sha384", secret, salt, ENTRY_KEY_LABEL, 32)))

    path = "base\\transmap.json"
    print("hashpath", h(hashlib.sha512(path.encode("utf-16-le")).digest()))
    print("hashpath empty", h(hashlib.sha512(b"").digest()))
    print("filekey", h(hashlib.sha512((path + FILE_KEY_SUFFIX).encode("utf-16-le")).digest()))
    nsalt = bytes(range(24))
    print("chunknonce", h(hashlib.sha256(nsalt + struct.pack(">I", 0x01020304) + b"\x02" + CHUNK_NONCE_LABEL)
                          .digest()[:24]))

    key = bytes(range(0x80, 0xA0))
    nonce = bytes(range(0x40, 0x58))
    print("xchacha20 keystream", h(xchacha20_keystream(key, nonce, 200)))

    plain = b"Entry content for the AEAD known-answer test: 53 bytes"[:53]
    sub = hchacha20(key, nonce[:16])
    print("plain", h(plain))
    print("xchacha20poly1305", h(ChaCha20Poly1305(sub).encrypt(b"\0\0\0\0" + nonce[16:], plain, None)))
    aes = AESGCM(key).encrypt(nonce, plain, None)
    from cryptography.hazmat.primitives.ciphers.algorithms import AES
    assert gcm_encrypt(ecb(AES(key)), nonce, plain) == aes
    print("aes256gcm", h(aes))
    print("camellia256gcm", h(gcm_encrypt(ecb(Camellia(key)), nonce, plain)))


if __name__ == "__main__":
    main()
