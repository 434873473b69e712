/*
 * Checks TQC_sha1 against fixed digests, against OpenSSL's SHA-1, and against its own state rules.
 * Most checks run on both the hardware and portable paths chosen with UseHardwareSHA. Each hash
 * goes through a fresh Init, because Final leaves the hasher uninitialized.
 */
#include <gtest/gtest.h>

#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

// Returns the digest as hex, which the cases below compare as lowercase.
std::string Digest(crypto::TQC_sha1& h, const std::string& msg) {
    uint8_t d[20];
    h.Init();
    h.UpdateString(msg);
    h.Final(d);
    return Hex(d, 20);
}

}  // namespace

TEST(Sha1, Identity) {
    crypto::TQC_sha1 h;
    EXPECT_EQ(h.Algorithm(), "SHA1");
    EXPECT_EQ(h.HashSize(), 160);
    EXPECT_EQ(h.ID(), 2);
    EXPECT_FALSE(h.Initialized());
    h.SetHashSize(128);  // does nothing
    EXPECT_EQ(h.HashSize(), 160);
}

// FIPS 180 examples; the 55-, 63-, 64- and 65-byte values come from Python's hashlib.
TEST(Sha1, KnownDigests) {
    // The 55- and 56-byte messages straddle the padding limit: 55 bytes plus the 0x80 marker and
    // the 8-byte length fill exactly one 64-byte block, while 56 bytes need a second block.
    struct Case { std::string msg; const char* digest; } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    };
    for (bool hw : {true, false}) {
        crypto::TQC_sha1 h;
        h.UseHardwareSHA(hw);
        for (const auto& c : cases)
            EXPECT_EQ(Digest(h, c.msg), c.digest) << c.msg.size() << " bytes, hardware " << h.HardwareSHA();
    }
}

TEST(Sha1, MillionAInPieces) {
  for (bool hw : {true, false}) {
    crypto::TQC_sha1 h;
    h.UseHardwareSHA(hw);
    h.Init();
    std::string chunk(1000, 'a');
    // uneven pieces cross block boundaries at every offset
    size_t left = 1000000;
    // n runs 1, 2, …, 997 and then wraps to 1. One full cycle feeds 497,503 bytes, so a million
    // takes two cycles plus part of a third, and no piece exceeds the 1000-byte chunk.
    for (size_t n = 1; left; n = n % 997 + 1) {
        size_t k = std::min(n, left);
        h.Update(chunk.data(), k);
        left -= k;
    }
    uint8_t d[20];
    h.Final(d);
    EXPECT_EQ(Hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << "hardware " << hw;
  }
}

// The fixed seed makes the data reproducible. Each length n is fed in two parts split at n/3, so
// n=7 feeds 2 bytes and then 5.
TEST(Sha1, MatchesOpenSSLForEveryLengthUpTo300) {
    std::mt19937 rng(1);
    Bytes data = Random(rng, 300);
    crypto::TQC_sha1 hw, sw;
    sw.UseHardwareSHA(false);
    for (size_t n = 0; n <= data.size(); ++n) {
        uint8_t ref[20], ours[20];
        if (!peers::OpenSSLSha1(data.data(), n, ref)) GTEST_SKIP() << "OpenSSL not linked";
        for (crypto::TQC_sha1* h : {&hw, &sw}) {
            h->Init();
            h->Update(data.data(), n / 3);
            h->Update(data.data() + n / 3, n - n / 3);
            h->Final(ours);
            ASSERT_EQ(Hex(ours, 20), Hex(ref, 20)) << n << " hardware " << h->HardwareSHA();
        }
    }
}

// Update and Final must both throw before Init, and after Final the hasher stays uninitialized
// until the next Init.
TEST(Sha1, NotInitializedAfterFinal) {
    crypto::TQC_sha1 h;
    uint8_t d[20];
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0) h.Update("x", 1); else h.Final(d);
            FAIL() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message, "SHA1: Not initialized");
        }
    }
    h.Init();
    h.Update(nullptr, 0);  // an empty buffer may come without memory
    h.Final(d);
    EXPECT_EQ(Hex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_FALSE(h.Initialized());
    EXPECT_THROW(h.Update("x", 1), rtl::Exception);
    h.Init();
    EXPECT_NO_THROW(h.Update("x", 1));
}

// The encrypted-file tags are SHA-1 digests of the upper-cased algorithm names, except
// Blowfish's, whose source text is unknown; recomputing them guards both the hash and the
// `Algorithm` strings.
TEST(Sha1, RecomputesTheFormatTags) {
    struct Tag { peers::Cipher c; const char* tag; } tags[] = {
        {peers::Cipher::Cast128, "15285659087E77B3313C9119878E873B9D3AA27D"},
        {peers::Cipher::Gost, "0F068CDD5E5C651D1470C095772CDE0BC7B7271D"},
        {peers::Cipher::Idea, "2853D1F1C7FBE524C961103EBC77CF9C8181A34C"},
        {peers::Cipher::Misty1, "D30EE03CAC992A211C7DFC8D25C4BA5C6AD9F1D9"},
        {peers::Cipher::RC2, "2B69EA076BD364D53AD2617C3A0BF3387013220C"},
        {peers::Cipher::Rijndael, "34380E57F8FBFCACBF6A15EC302EE1A148AD5296"},
        {peers::Cipher::Twofish, "3A70C13A7977E75260E88E3E85C851F56FA5052D"},
    };
    crypto::TQC_sha1 h;
    for (const auto& t : tags) {
        auto c = MakeCipher(t.c);
        // The name is upper-cased before hashing and the hex afterwards, since the tags are
        // written in upper-case hex.
        EXPECT_EQ(rtl::UpperCase(Digest(h, rtl::UpperCase(c->Algorithm()))), t.tag) << c->Algorithm();
    }
}
