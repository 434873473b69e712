// Each class against independent libraries: random keys, blocks and messages from a fixed
// seed; the CBC tail rule and CFB-8 composed here from the peer's block function.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "crypto_test_util.h"

using namespace crypto_test;
using peers::Cipher;

namespace {

// The key the peer must get to match the class's padding of a short key.
Bytes PeerKey(Cipher c, Bytes key) {
    // Zero bytes are appended, as resize does: GOST pads to 32 bytes, IDEA and MISTY1 to 16, and
    // AES and Twofish up to the next of 16, 24 or 32. So a 17-byte key becomes 24 bytes and a
    // 5-byte key becomes 16.
    switch (c) {
        case Cipher::Gost: key.resize(32); break;
        case Cipher::Idea:
        case Cipher::Misty1: key.resize(16); break;
        case Cipher::Rijndael:
        case Cipher::Twofish: key.resize(key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32); break;
        default: break;  // Blowfish, CAST-128 (pads like RFC 2144) and RC2 take the key as it is
    }
    return key;
}

// Builds the modes from the peer's single-block functions; p is the peer and B its block size in
// bytes.
struct Composed {
    peers::Block& p;
    size_t B;

    Bytes Ecb(const Bytes& b) {
        Bytes o(B);
        p.Encrypt(b.data(), o.data());
        return o;
    }
    // c is the IV, taken by value as the running chain. Each whole block is XORed into it and
    // encrypted, and the result is both the output and the next chain.
    Bytes CbcEncrypt(Bytes c, const Bytes& in) {
        Bytes out(in.size());
        size_t n = in.size() / B;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < B; ++j) c[j] ^= in[i * B + j];
            c = Ecb(c);
            std::copy(c.begin(), c.end(), out.begin() + long(i * B));
        }
        // The tail, in.size() % B bytes, is XORed with E(chain) and leaves the chain unchanged.
        // With B = 8 and 13 bytes, bytes 8 to 12 use the first 5 bytes of E(c0). For an empty
        // message the output is empty.
        Bytes t = Ecb(c);
        for (size_t j = n * B; j < in.size(); ++j) out[j] = in[j] ^ t[j - n * B];
        return out;
    }
    Bytes CbcDecrypt(Bytes c, const Bytes& in) {
        Bytes out(in.size()), blk(B), d(B);
        size_t n = in.size() / B;
        for (size_t i = 0; i < n; ++i) {
            std::copy(in.begin() + long(i * B), in.begin() + long((i + 1) * B), blk.begin());
            p.Decrypt(blk.data(), d.data());
            for (size_t j = 0; j < B; ++j) out[i * B + j] = d[j] ^ c[j];
            // The chain becomes the cipher block just read, before the next block is decrypted.
            c = blk;
        }
        // The tail uses the peer's encryption, not its decryption, of the last cipher block, which
        // is the same key stream the encrypting side used.
        Bytes t = Ecb(c);
        for (size_t j = n * B; j < in.size(); ++j) out[j] = in[j] ^ t[j - n * B];
        return out;
    }
    Bytes Cfb8(Bytes c, const Bytes& in, bool encrypt) {
        Bytes out(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            // Each byte is XORed with the first byte of E(register), so every byte costs one full
            // block encryption.
            out[i] = in[i] ^ Ecb(c)[0];
            c.erase(c.begin());
            // The register drops its first byte and appends the ciphertext byte, which is the
            // output when encrypting and the input when decrypting.
            c.push_back(encrypt ? out[i] : in[i]);
        }
        return out;
    }
};

// Ciphers each library is expected to cover, so that a peer silently dropping out fails.
const std::map<std::string, std::set<Cipher>> kCoverage = {
    {"openssl", {Cipher::Blowfish, Cipher::Cast128, Cipher::RC2, Cipher::Rijndael}},
    {"nettle", {Cipher::Blowfish, Cipher::Cast128, Cipher::RC2, Cipher::Rijndael, Cipher::Twofish}},
    {"gcrypt", {Cipher::Blowfish, Cipher::Cast128, Cipher::Gost, Cipher::Idea, Cipher::Rijndael,
                Cipher::Twofish}},
    {"botan", {Cipher::Blowfish, Cipher::Cast128, Cipher::Gost, Cipher::Idea, Cipher::Misty1,
               Cipher::Rijndael, Cipher::Twofish}},
};

void RunAgainstPeers(Cipher id, bool portableAes) {
    // A fixed seed per cipher gives each cipher its own random sequence, which repeats from run to
    // run.
    std::mt19937 rng(unsigned(id) * 1000 + 7);
    auto libs = peers::Libraries();
    if (libs.empty()) GTEST_SKIP() << "no peer library linked";
    int compared = 0;
    for (const auto& lib : libs) {
        int matches = 0;
        for (int trial = 0; trial < 24; ++trial) {
            auto ours = MakeCipher(id);
            // Only the Rijndael case passes portableAes as true, so the cast always meets a
            // TQC_rijndael object.
            if (portableAes) static_cast<crypto::TQC_rijndael&>(*ours).UseHardwareAES(false);
            size_t B = size_t(ours->BlockSize() / 8);
            size_t maxBytes = size_t(ours->MaxKeySize() / 8);
            // Every third trial uses the maximum key length; the others use 1 to maxBytes bytes.
            size_t keyBytes = trial % 3 == 0 ? maxBytes : 1 + rng() % maxBytes;
            // 8 + rng() % 49 gives 8 to 56 bytes, which is 64 to 448 bits.
            if (id == Cipher::Blowfish && trial % 3 == 1) keyBytes = 8 + rng() % 49;  // nettle's range
            Bytes key = Random(rng, keyBytes);
            Bytes pk = PeerKey(id, key);
            // The peer gets the padded key, while ours below gets the short key and its bit count,
            // so a match shows ours pads the same way.
            auto peer = peers::Make(lib, id, pk.data(), pk.size());
            // A null peer skips the trial without counting it as a match.
            if (!peer) continue;
            ++matches;
            Composed ref{*peer, B};
            Bytes iv = Random(rng, B);
            ours->Init(key.data(), int(keyBytes * 8), iv.data());
            std::string where = lib + " " + ours->Algorithm() + " key " + Hex(key);

            for (int i = 0; i < 4; ++i) {
                Bytes blk = Random(rng, B);
                Bytes e = Encrypt1(*ours, blk);
                ASSERT_EQ(Hex(e), Hex(ref.Ecb(blk))) << where;
                Bytes d(B);
                peer->Decrypt(blk.data(), d.data());
                ASSERT_EQ(Hex(Decrypt1(*ours, blk)), Hex(d)) << where;
            }

            // Lengths from 0 to 12 B - 1 cover empty messages, tails without any whole block, and
            // several blocks with a tail.
            Bytes msg = Random(rng, rng() % (12 * B));
            Bytes enc(msg.size());
            ours->EncryptCBC(msg.data(), enc.data(), msg.size());
            ASSERT_EQ(Hex(enc), Hex(ref.CbcEncrypt(iv, msg))) << where << " CBC " << msg.size();
            // Reset puts the chain back to the IV; without it, decryption would start from the
            // chain left by encryption.
            ours->Reset();
            Bytes dec(msg.size());
            ours->DecryptCBC(enc.data(), dec.data(), enc.size());
            ASSERT_EQ(Hex(dec), Hex(msg)) << where;
            ASSERT_EQ(Hex(ref.CbcDecrypt(iv, enc)), Hex(msg)) << where;

            ours->Reset();
            ours->EncryptCFB8(msg.data(), enc.data(), msg.size());
            ASSERT_EQ(Hex(enc), Hex(ref.Cfb8(iv, msg, true))) << where << " CFB8";
            ours->Reset();
            ours->DecryptCFB8(enc.data(), dec.data(), enc.size());
            ASSERT_EQ(Hex(dec), Hex(msg)) << where;

            // The same stream in place and in several calls of whole blocks, tail last.
            ours->Reset();
            Bytes inPlace = msg;
            size_t done = 0;
            while (done < inPlace.size()) {
                // Pieces are whole blocks, 0 to 3 at a time. A zero draw, or a piece that reaches
                // the end, takes all that remains, so only the final call has a tail. With B = 8
                // and 29 bytes, the pieces can be 16, 8, then 5.
                size_t n = std::min(inPlace.size() - done, B * (rng() % 4));
                if (n == 0 || done + n == inPlace.size()) n = inPlace.size() - done;
                ours->EncryptCBC(inPlace.data() + done, inPlace.data() + done, n);
                done += n;
            }
            ASSERT_EQ(Hex(inPlace), Hex(ref.CbcEncrypt(iv, msg))) << where << " split";
        }
        // At least one trial must have found a peer, but only for libraries listed as covering
        // this cipher.
        if (kCoverage.at(lib).count(id)) {
            EXPECT_GT(matches, 0) << lib << " should cover this cipher";
        }
        compared += matches;
    }
    // Across all libraries, at least one trial must have been compared.
    EXPECT_GT(compared, 0) << "no peer covered this cipher";
}

}  // namespace

TEST(CipherDifferential, Blowfish) { RunAgainstPeers(Cipher::Blowfish, false); }
TEST(CipherDifferential, Cast128) { RunAgainstPeers(Cipher::Cast128, false); }
TEST(CipherDifferential, Gost) { RunAgainstPeers(Cipher::Gost, false); }
TEST(CipherDifferential, Idea) { RunAgainstPeers(Cipher::Idea, false); }
TEST(CipherDifferential, Misty1) { RunAgainstPeers(Cipher::Misty1, false); }
TEST(CipherDifferential, RC2) { RunAgainstPeers(Cipher::RC2, false); }
TEST(CipherDifferential, RijndaelHardware) { RunAgainstPeers(Cipher::Rijndael, false); }
TEST(CipherDifferential, RijndaelPortable) { RunAgainstPeers(Cipher::Rijndael, true); }
TEST(CipherDifferential, Twofish) { RunAgainstPeers(Cipher::Twofish, false); }

// OpenSSL's own CBC and CFB-8 (not composed here) for whole-block AES messages, and
// SP 800-38A's examples.
TEST(CipherDifferential, RijndaelModesAgainstOpenSSL) {
    std::mt19937 rng(77);
    uint8_t probe[16] = {}, out[16];
    // A CBC call on a zero probe tells whether OpenSSL is linked; a false result skips the whole
    // test.
    if (!peers::OpenSSLAes("CBC", probe, 16, probe, probe, out, 16, true)) GTEST_SKIP() << "OpenSSL not linked";
    for (bool hw : {true, false}) {
        for (size_t keyBytes : {16u, 24u, 32u}) {
            for (int trial = 0; trial < 6; ++trial) {
                crypto::TQC_rijndael c;
                c.UseHardwareAES(hw);
                Bytes key = Random(rng, keyBytes), iv = Random(rng, 16);
                // Messages are whole blocks only, 0 to 39 of them, so no tail rule comes into
                // play.
                Bytes msg = Random(rng, 16 * (rng() % 40));
                Bytes ref(msg.size()), ours(msg.size());
                c.Init(key.data(), int(keyBytes * 8), iv.data());
                ASSERT_TRUE(peers::OpenSSLAes("CBC", key.data(), keyBytes, iv.data(), msg.data(), ref.data(), msg.size(), true));
                c.EncryptCBC(msg.data(), ours.data(), msg.size());
                ASSERT_EQ(Hex(ours), Hex(ref));
                c.Reset();
                c.DecryptCBC(ref.data(), ours.data(), ref.size());
                ASSERT_EQ(Hex(ours), Hex(msg));
                // CFB-8 takes any length, here 0 to 99 bytes; Reset clears the CBC state first.
                Bytes odd = Random(rng, rng() % 100), refc(odd.size()), oursc(odd.size());
                ASSERT_TRUE(peers::OpenSSLAes("CFB8", key.data(), keyBytes, iv.data(), odd.data(), refc.data(), odd.size(), true));
                c.Reset();
                c.EncryptCFB8(odd.data(), oursc.data(), odd.size());
                ASSERT_EQ(Hex(oursc), Hex(refc));
            }
        }
    }
}

TEST(CipherDifferential, RijndaelSP80038A) {
    for (bool hw : {true, false}) {
        crypto::TQC_rijndael c;
        c.UseHardwareAES(hw);
        Bytes iv = Unhex("000102030405060708090a0b0c0d0e0f");
        Bytes pt = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        Bytes k128 = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
        Bytes k256 = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        Bytes out(pt.size());
        c.Init(k128.data(), 128, iv.data());
        c.EncryptCBC(pt.data(), out.data(), pt.size());
        EXPECT_EQ(Hex(out), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
        c.Init(k256.data(), 256, iv.data());
        c.EncryptCBC(pt.data(), out.data(), pt.size());
        EXPECT_EQ(Hex(out), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
        // Reset returns to the IV under the 256-bit key, and the decryption runs in place.
        c.Reset();
        c.DecryptCBC(out.data(), out.data(), out.size());
        EXPECT_EQ(Hex(out), Hex(pt));
        c.Init(k128.data(), 128, iv.data());
        // 18 bytes is one full block plus two more bytes of key stream.
        Bytes cfb(18);
        c.EncryptCFB8(pt.data(), cfb.data(), 18);
        EXPECT_EQ(Hex(cfb), "3b79424c9c0dd436bace9e0ed4586a4f32b9");
        c.Reset();
        c.DecryptCFB8(cfb.data(), cfb.data(), 18);
        EXPECT_EQ(Hex(cfb), Hex(Bytes(pt.begin(), pt.begin() + 18)));
    }
}
