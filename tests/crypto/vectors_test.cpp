// Published test vectors, in the byte order and key handling of each class.
#include <gtest/gtest.h>

#include "crypto_test_util.h"

using namespace crypto_test;
using peers::Cipher;

namespace {

struct Vector {
    const char* name;
    Cipher cipher;
    const char* key;
    const char* plain;
    const char* cipherText;
};

// Sources: Blowfish: Schneier's and Eric Young's vectors; CAST-128: RFC 2144 appendix B.1;
// IDEA: Lai's thesis; Rijndael: FIPS 197 appendix C; Twofish: the authors' ECB_TBL;
// MISTY1: RFC 2994 with each 4-byte half byte-reversed (the class reads the halves
// little-endian). RC2 and GOST have no published vectors for this set-up: their values were
// produced by nettle (RC2, 1024 effective bits) and libgcrypt (GOST, S-box set
// 1.2.643.2.2.30.0), and the differential tests hold both libraries to them.
const Vector kVectors[] = {
    {"Blowfish zero", Cipher::Blowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"Blowfish ones", Cipher::Blowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"Blowfish 3000", Cipher::Blowfish, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"Blowfish 0123", Cipher::Blowfish, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"Blowfish alphabet", Cipher::Blowfish,
     "6162636465666768696a6b6c6d6e6f707172737475767778797a", "424c4f5746495348", "324ed0fef413a203"},
    {"Blowfish 1-byte key", Cipher::Blowfish, "f0", "fedcba9876543210", "f9ad597c49db005e"},
    {"Blowfish 24-byte key", Cipher::Blowfish, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677",
     "fedcba9876543210", "05044b62fa52d080"},
    {"CAST-128 128 bits", Cipher::Cast128, "0123456712345678234567893456789a", "0123456789abcdef",
     "238b4fe5847e44b2"},
    {"CAST-128 80 bits", Cipher::Cast128, "01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b"},
    {"CAST-128 40 bits", Cipher::Cast128, "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
    {"IDEA", Cipher::Idea, "00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
    {"MISTY1 block 1", Cipher::Misty1, "00112233445566778899aabbccddeeff", "67452301efcdab89",
     "f5a51d8b7cd0b36a"},
    {"MISTY1 block 2", Cipher::Misty1, "00112233445566778899aabbccddeeff", "98badcfe10325476",
     "4082b6045de93bb1"},
    {"AES-128", Cipher::Rijndael, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192", Cipher::Rijndael, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256", Cipher::Rijndael, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"Twofish 128", Cipher::Twofish, "00000000000000000000000000000000",
     "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"Twofish 192", Cipher::Twofish, "0123456789abcdeffedcba98765432100011223344556677",
     "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"Twofish 256", Cipher::Twofish,
     "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
};

// Derived from peers (see above): RC2 from nettle and OpenSSL, GOST from libgcrypt and Botan.
const Vector kDerived[] = {
    {"RC2 8-byte key", Cipher::RC2, "0000000000000000", "0000000000000000", "cfa18f47ea73bd79"},
    {"RC2 16-byte key", Cipher::RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "db66015b97954a43"},
    {"GOST", Cipher::Gost, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "0123456789abcdef", "eca5779a5af53cf8"},
};

void Check(const Vector& v, crypto::TQC_blockcipher& c) {
    Bytes key = Unhex(v.key), pt = Unhex(v.plain), ct = Unhex(v.cipherText);
    c.Init(key.data(), int(key.size() * 8), nullptr);
    EXPECT_EQ(Hex(Encrypt1(c, pt)), v.cipherText) << v.name;
    EXPECT_EQ(Hex(Decrypt1(c, ct)), v.plain) << v.name;
}

}  // namespace

TEST(CipherVectors, PublishedVectors) {
    for (const auto& v : kVectors) {
        auto c = MakeCipher(v.cipher);
        Check(v, *c);
    }
}

TEST(CipherVectors, RijndaelPortablePathMatchesVectors) {
    for (const auto& v : kVectors) {
        if (v.cipher != Cipher::Rijndael) continue;
        crypto::TQC_rijndael c;
        c.UseHardwareAES(false);
        ASSERT_FALSE(c.HardwareAES());
        Check(v, c);
    }
}

TEST(CipherVectors, DerivedVectors) {
    for (const auto& v : kDerived) {
        auto c = MakeCipher(v.cipher);
        Check(v, *c);
    }
}

// RFC 2144 B.2: a million rounds of keys and data feeding each other touch every S-box entry.
TEST(CipherVectors, Cast128MaintenanceTest) {
    Bytes a = Unhex("0123456712345678234567893456789a"), b = a;
    crypto::TQC_cast128 ka, kb;
    const uint8_t iv[8] = {};
    for (int i = 0; i < 1000000; ++i) {
        kb.Init(b.data(), 128, iv);
        kb.EncryptECB(a.data(), a.data());
        kb.EncryptECB(a.data() + 8, a.data() + 8);
        ka.Init(a.data(), 128, iv);
        ka.EncryptECB(b.data(), b.data());
        ka.EncryptECB(b.data() + 8, b.data() + 8);
    }
    EXPECT_EQ(Hex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
    EXPECT_EQ(Hex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

// The authors' ECB_TBL: 49 steps where each plaintext is the last ciphertext and each key
// the last plaintext followed by the start of the last key.
TEST(CipherVectors, TwofishIteratedTable) {
    struct Row { size_t keyBytes; const char* ct49; } rows[] = {
        {16, "5d9d4eeffa9151575524f115815a12e0"},
        {24, "e75449212beef9f4a390bd860a640941"},
        {32, "37fe26ff1cf66175f5ddf4c33b97a205"},
    };
    for (const auto& r : rows) {
        Bytes key(r.keyBytes, 0), pt(16, 0), ct;
        crypto::TQC_twofish c;
        for (int i = 1; i <= 49; ++i) {
            c.Init(key.data(), int(r.keyBytes * 8), nullptr);
            ct = Encrypt1(c, pt);
            EXPECT_EQ(Hex(Decrypt1(c, ct)), Hex(pt));
            Bytes next(pt);
            next.insert(next.end(), key.begin(), key.begin() + long(r.keyBytes - 16));
            key = next;
            pt = ct;
        }
        EXPECT_EQ(Hex(ct), r.ct49) << r.keyBytes * 8 << "-bit key";
    }
}
