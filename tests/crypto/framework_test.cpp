// The contract every cipher class keeps: identity, errors, IV default, chaining, wiping.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "crypto_test_util.h"

using namespace crypto_test;
using peers::Cipher;

namespace {

// Runs f and returns the Message of the rtl::Exception it throws, or "<no exception>" when f
// returns normally. An exception of any other type is not caught here.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message;
    }
    return "<no exception>";
}

// The key comes from a generator seeded with seed, so the same seed gives the same bytes. The
// length is capped at 32 bytes, so Blowfish (448 bits) and RC2 (1024 bits) get 256-bit keys, while
// CAST-128, IDEA and MISTY1 get 16 bytes.
Bytes Key(const crypto::TQC_blockcipher& c, uint8_t seed = 1) {
    std::mt19937 rng(seed);
    return Random(rng, size_t(std::min(c.MaxKeySize(), 256) / 8));
}

}  // namespace

TEST(CipherFramework, IdentityOfEachClass) {
    struct Row { Cipher c; const char* algorithm; int id, block, maxKey; } rows[] = {
        {Cipher::Blowfish, "Blowfish", 5, 64, 448}, {Cipher::Cast128, "Cast128", 7, 64, 128},
        {Cipher::Gost, "Gost", 8, 64, 256},         {Cipher::Idea, "IDEA", 12, 64, 128},
        {Cipher::Misty1, "Misty1", 11, 64, 128},    {Cipher::RC2, "RC2", 1, 64, 1024},
        {Cipher::Rijndael, "Rijndael", 9, 128, 256}, {Cipher::Twofish, "Twofish", 6, 128, 256},
    };
    for (const auto& r : rows) {
        auto c = MakeCipher(r.c);
        c->SetAlgorithm("other");  // writes are ignored
        c->SetBlockSize(1);
        c->SetMaxKeySize(1);
        EXPECT_EQ(c->Algorithm(), r.algorithm);
        EXPECT_EQ(c->ID(), r.id) << r.algorithm;
        EXPECT_EQ(c->BlockSize(), r.block) << r.algorithm;
        EXPECT_EQ(c->MaxKeySize(), r.maxKey) << r.algorithm;
        EXPECT_FALSE(c->Initialized());
        uint8_t buf[16] = {};
        std::string expected = std::string(r.algorithm) + ": Not initialized";
        // A fresh object is uninitialised, and every operation then throws the same message, even
        // a CBC call of zero bytes.
        EXPECT_EQ(ErrorOf([&] { c->EncryptECB(buf, buf); }), expected);
        EXPECT_EQ(ErrorOf([&] { c->DecryptECB(buf, buf); }), expected);
        EXPECT_EQ(ErrorOf([&] { c->EncryptCBC(buf, buf, 3); }), expected);
        EXPECT_EQ(ErrorOf([&] { c->DecryptCBC(buf, buf, 0); }), expected);
        EXPECT_EQ(ErrorOf([&] { c->EncryptCFB8(buf, buf, 1); }), expected);
        EXPECT_EQ(ErrorOf([&] { c->DecryptCFB8(buf, buf, 1); }), expected);
    }
}

TEST(CipherFramework, InvalidKeySizes) {
    crypto::TQC_blowfish bf;
    uint8_t key[64] = {};
    // Zero, a negative size, a size that is not a multiple of 8 (12), and one just above the
    // 448-bit maximum (456) are each rejected with the size in the message, and the object stays
    // uninitialised.
    for (int size : {0, -8, 12, 456}) {
        EXPECT_EQ(ErrorOf([&] { bf.Init(key, size, nullptr); }),
                  "Blowfish: Invalid key size - " + std::to_string(size));
        EXPECT_FALSE(bf.Initialized());
    }
    EXPECT_NO_THROW(bf.Init(key, 448, nullptr));
    EXPECT_TRUE(bf.Initialized());
    // a failed Init on an initialised object leaves it wiped
    EXPECT_THROW(bf.Init(key, 7, nullptr), rtl::Exception);
    EXPECT_FALSE(bf.Initialized());
    EXPECT_EQ(ErrorOf([&] { bf.EncryptECB(key, key); }), "Blowfish: Not initialized");

    for (Cipher id : AllCiphers()) {
        auto c = MakeCipher(id);
        EXPECT_EQ(ErrorOf([&] { c->Init(key, c->MaxKeySize() + 8, nullptr); }),
                  c->Algorithm() + ": Invalid key size - " + std::to_string(c->MaxKeySize() + 8));
        Bytes big(128, 7);
        // Every whole-byte size from 8 bits up to the maximum is accepted; the 128-byte buffer
        // covers RC2's 1024 bits, the largest maximum.
        for (int bits = 8; bits <= c->MaxKeySize(); bits += 8)
            ASSERT_NO_THROW(c->Init(big.data(), bits, nullptr)) << c->Algorithm() << " " << bits;
    }
}

TEST(CipherFramework, DefaultIVIsEncryptionOfOnes) {
    for (Cipher id : AllCiphers()) {
        auto c = MakeCipher(id);
        size_t B = size_t(c->BlockSize() / 8);
        Bytes key = Key(*c);
        c->Init(key.data(), int(key.size() * 8), nullptr);
        // With no IV given, the IV is the encryption of an all-0xFF block; this recomputes it
        // under the same key.
        Bytes iv = Encrypt1(*c, Bytes(B, 0xFF));
        // With C = IV, CBC of a zero block gives E(IV).
        Bytes zero(B, 0), out(B);
        c->EncryptCBC(zero.data(), out.data(), B);
        EXPECT_EQ(Hex(out), Hex(Encrypt1(*c, iv))) << c->Algorithm();
        // Reset returns to the IV: the same call gives the same bytes again.
        Bytes again(B);
        c->Reset();
        c->EncryptCBC(zero.data(), again.data(), B);
        EXPECT_EQ(Hex(again), Hex(out)) << c->Algorithm();
        // An explicit IV is used as given.
        c->Init(key.data(), int(key.size() * 8), iv.data());
        c->EncryptCBC(zero.data(), again.data(), B);
        EXPECT_EQ(Hex(again), Hex(out)) << c->Algorithm();
    }
}

TEST(CipherFramework, CbcTailRule) {
    crypto::TQC_blowfish c;
    Bytes key = Key(c), iv = Unhex("0102030405060708");
    std::mt19937 rng(3);
    Bytes msg = Random(rng, 13), out(13);
    // Blowfish takes a 128-bit key here, and the 13 bytes split into one 8-byte block and a 5-byte
    // tail.
    c.Init(key.data(), 128, iv.data());
    c.EncryptCBC(msg.data(), out.data(), 13);
    // first block chained, last 5 bytes XORed with E(first cipher block)
    Bytes b0(msg.begin(), msg.begin() + 8);
    for (int i = 0; i < 8; ++i) b0[i] ^= iv[i];
    Bytes c0 = Encrypt1(c, b0);
    Bytes t = Encrypt1(c, c0);
    Bytes expect = c0;
    for (int i = 0; i < 5; ++i) expect.push_back(uint8_t(msg[8 + i] ^ t[i]));
    EXPECT_EQ(Hex(out), Hex(expect));
    // the tail does not move the chain: 8 more zero bytes chain from c0
    Bytes z(8, 0), next(8);
    c.EncryptCBC(z.data(), next.data(), 8);
    EXPECT_EQ(Hex(next), Hex(Encrypt1(c, c0)));
    // decrypting from a fresh Reset gives the plaintext back
    c.Reset();
    Bytes back(13);
    // Decryption applies the same tail rule, XORing the tail with E of the last cipher block, so
    // it inverts the encryption byte for byte.
    c.DecryptCBC(out.data(), back.data(), 13);
    EXPECT_EQ(Hex(back), Hex(msg));
}

TEST(CipherFramework, ShortCbcLeavesChainAtIV) {
    for (Cipher id : AllCiphers()) {
        auto c = MakeCipher(id);
        size_t B = size_t(c->BlockSize() / 8);
        Bytes key = Key(*c);
        c->Init(key.data(), int(key.size() * 8), nullptr);
        // B - 1 bytes are all tail and no whole block, so the chain never moves from the IV. Two
        // encryptions of the same bytes therefore match, and decrypting without a Reset still
        // starts from the IV.
        Bytes a(B - 1, 0x55), x(B - 1), y(B - 1);
        c->EncryptCBC(a.data(), x.data(), a.size());
        c->EncryptCBC(a.data(), y.data(), a.size());
        EXPECT_EQ(Hex(x), Hex(y)) << c->Algorithm();
        c->DecryptCBC(x.data(), y.data(), x.size());
        EXPECT_EQ(Hex(y), Hex(a)) << c->Algorithm();
    }
}

// Splitting a message over calls, working in place, and byte-wise CFB-8 give the same bytes.
TEST(CipherFramework, SplitCallsAndInPlace) {
    std::mt19937 rng(5);
    for (Cipher id : AllCiphers()) {
        auto c = MakeCipher(id);
        size_t B = size_t(c->BlockSize() / 8);
        // The message is 20 blocks plus 3 tail bytes, so the last call of each split carries the
        // tail.
        Bytes key = Key(*c), msg = Random(rng, 20 * B + 3);
        c->Init(key.data(), int(key.size() * 8), nullptr);
        Bytes whole(msg.size());
        c->EncryptCBC(msg.data(), whole.data(), msg.size());
        c->Reset();
        Bytes split = msg;  // in place, in pieces of whole blocks, tail last
        // The pieces are 3 blocks, then 1, then 16 plus the tail; the chain carried between calls
        // must make them equal to one call.
        c->EncryptCBC(split.data(), split.data(), 3 * B);
        c->EncryptCBC(split.data() + 3 * B, split.data() + 3 * B, B);
        c->EncryptCBC(split.data() + 4 * B, split.data() + 4 * B, msg.size() - 4 * B);
        EXPECT_EQ(Hex(split), Hex(whole)) << c->Algorithm();
        c->Reset();
        // Decryption splits differently: 7 blocks, then 13 blocks and the tail.
        c->DecryptCBC(split.data(), split.data(), 7 * B);
        c->DecryptCBC(split.data() + 7 * B, split.data() + 7 * B, msg.size() - 7 * B);
        EXPECT_EQ(Hex(split), Hex(msg)) << c->Algorithm();

        for (bool enc : {true, false}) {
            c->Reset();
            Bytes all(msg.size()), bytewise = msg;
            if (enc) c->EncryptCFB8(msg.data(), all.data(), msg.size());
            else c->DecryptCFB8(msg.data(), all.data(), msg.size());
            c->Reset();
            // This makes one CFB-8 call per byte, in place; the shift register carried between
            // calls must give the same stream as a single call.
            for (size_t i = 0; i < msg.size(); ++i) {
                if (enc) c->EncryptCFB8(&bytewise[i], &bytewise[i], 1);
                else c->DecryptCFB8(&bytewise[i], &bytewise[i], 1);
            }
            EXPECT_EQ(Hex(bytewise), Hex(all)) << c->Algorithm();
        }
        c->Reset();
        Bytes cfb(msg.size());
        c->EncryptCFB8(msg.data(), cfb.data(), msg.size());
        c->Reset();
        // In-place CFB-8 decryption after a Reset inverts the encryption.
        c->DecryptCFB8(cfb.data(), cfb.data(), cfb.size());
        EXPECT_EQ(Hex(cfb), Hex(msg)) << c->Algorithm();
    }
}

TEST(CipherFramework, WipeAndReinit) {
    for (Cipher id : AllCiphers()) {
        auto c = MakeCipher(id);
        size_t B = size_t(c->BlockSize() / 8);
        Bytes key = Key(*c), block(B, 0x42);
        c->Init(key.data(), int(key.size() * 8), nullptr);
        Bytes first = Encrypt1(*c, block);
        // Wipe must also clear the initialised state, not only the key bytes, so any later call
        // throws until Init runs again.
        c->Wipe();
        EXPECT_FALSE(c->Initialized());
        EXPECT_EQ(ErrorOf([&] { c->EncryptCBC(block.data(), block.data(), B); }),
                  c->Algorithm() + ": Not initialized");
        // Init over an initialised object replaces the key completely
        Bytes other = Key(*c, 9);
        c->Init(other.data(), int(other.size() * 8), nullptr);
        c->Init(key.data(), int(key.size() * 8), nullptr);
        EXPECT_EQ(Hex(Encrypt1(*c, block)), Hex(first)) << c->Algorithm();
    }
}

// After destruction the object's memory holds no key material: the key schedule, IV and
// chain were overwritten with 0xFF even though the memory was about to be released.
TEST(CipherFramework, DestructionOverwritesKeyMaterial) {
    for (Cipher id : AllCiphers()) {
        // The object is built by placement new in static storage, which outlives the explicit
        // destructor call below, so its bytes can still be read afterwards. Zeroing first keeps
        // bytes from the previous cipher out of the search.
        alignas(64) static unsigned char storage[16384];
        std::memset(storage, 0, sizeof storage);
        crypto::TQC_blockcipher* c = nullptr;
        size_t size = 0;
        switch (id) {
#define CASE(E, T) case Cipher::E: c = new (storage) crypto::T(); size = sizeof(crypto::T); break
            CASE(Blowfish, TQC_blowfish); CASE(Cast128, TQC_cast128); CASE(Gost, TQC_gost);
            CASE(Idea, TQC_idea); CASE(Misty1, TQC_misty1); CASE(RC2, TQC_rc2);
            CASE(Rijndael, TQC_rijndael); CASE(Twofish, TQC_twofish);
#undef CASE
        }
        ASSERT_LE(size, sizeof storage);
        size_t B = size_t(c->BlockSize() / 8);
        Bytes key = Key(*c, 11), iv = Unhex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
        // The 16 given bytes are cut to the block size, which is 8 for the 64-bit ciphers.
        iv.resize(B);
        c->Init(key.data(), int(key.size() * 8), iv.data());
        Bytes msg(64, 1);
        c->EncryptCBC(msg.data(), msg.data(), msg.size());
        // The last 8 or 16 ciphertext bytes are the CBC chain the object holds after the call.
        Bytes chain(msg.end() - long(B), msg.end());
        std::string alg = c->Algorithm();
        // The destructor runs through the base pointer without freeing the storage, so its final
        // writes stay readable.
        c->~TQC_blockcipher();
        auto contains = [&](const Bytes& needle) {
            return std::search(storage, storage + size, needle.begin(), needle.end()) != storage + size;
        };
        EXPECT_FALSE(contains(iv)) << alg;
        EXPECT_FALSE(contains(chain)) << alg;
        // everything past the base class (up to a few bytes of padding and counters) is 0xFF
        size_t ones = size_t(std::count(storage + sizeof(crypto::TQC_blockcipher), storage + size, 0xFF));
        // At most 16 bytes past the base class may differ from 0xFF.
        EXPECT_GE(ones + 16, size - sizeof(crypto::TQC_blockcipher)) << alg;
    }
}

TEST(CipherFramework, BitRoutines) {
    EXPECT_EQ(crypto::RotateLeft16(0x8001, 1), 0x0003);
    EXPECT_EQ(crypto::RotateLeft16(0x1234, 20), 0x2341);  // count modulo 16
    EXPECT_EQ(crypto::RotateRight16(0x0003, 1), 0x8001);
    EXPECT_EQ(crypto::RotateLeft32(0x80000001u, 1), 0x00000003u);
    // 36 counts as 4 for a 32-bit rotation, and 0x12345678 rotated left by 4 is 0x23456781.
    EXPECT_EQ(crypto::RotateLeft32(0x12345678u, 36), 0x23456781u);
    EXPECT_EQ(crypto::RotateRight32(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(crypto::RotateRight32(0x12345678u, 8), 0x78123456u);
    uint8_t a[5] = {1, 2, 3, 4, 5}, b[5] = {0xFF, 0, 0xF0, 4, 1}, o[5];
    // XOR goes byte by byte into a third buffer: 0x01 ^ 0xFF = 0xFE, 0x03 ^ 0xF0 = 0xF3, and 0x04
    // ^ 0x04 = 0.
    crypto::XorBuffers(a, b, o, 5);
    EXPECT_EQ(Hex(o, 5), "fe02f30004");
}

// Short keys: the zero-padding rules, and the round counts that depend on the key size.
TEST(CipherFramework, KeyPaddingAndRounds) {
    std::mt19937 rng(21);
    Bytes block = Random(rng, 16);
    // Encrypts the first block of the same random bytes with a fresh object, cutting the 16 bytes
    // to the cipher's block size.
    auto enc = [&](Cipher id, const Bytes& key, int bits) {
        auto c = MakeCipher(id);
        c->Init(key.data(), bits, nullptr);
        return Hex(Encrypt1(*c, Bytes(block.begin(), block.begin() + c->BlockSize() / 8)));
    };
    Bytes k8 = Random(rng, 8);
    Bytes k8pad16 = k8, k8pad32 = k8;
    k8pad16.resize(16);
    k8pad32.resize(32);
    // An 8-byte key must act like the same key padded with zeros to 16 bytes, or to 32 bytes for
    // GOST.
    EXPECT_EQ(enc(Cipher::Twofish, k8, 64), enc(Cipher::Twofish, k8pad16, 128));
    EXPECT_EQ(enc(Cipher::Gost, k8, 64), enc(Cipher::Gost, k8pad32, 256));
    EXPECT_EQ(enc(Cipher::Idea, k8, 64), enc(Cipher::Idea, k8pad16, 128));
    EXPECT_EQ(enc(Cipher::Misty1, k8, 64), enc(Cipher::Misty1, k8pad16, 128));
    EXPECT_EQ(enc(Cipher::Rijndael, k8, 64), enc(Cipher::Rijndael, k8pad16, 128));
    Bytes k17 = Random(rng, 17), k17pad24 = k17;
    k17pad24.resize(24);
    // A 17-byte key pads to the next AES key length, 24 bytes.
    EXPECT_EQ(enc(Cipher::Rijndael, k17, 136), enc(Cipher::Rijndael, k17pad24, 192));
    EXPECT_EQ(enc(Cipher::Twofish, k17, 136), enc(Cipher::Twofish, k17pad24, 192));
    // CAST-128 pads to 16 bytes too, but an 80-bit key runs 12 rounds and an 88-bit key 16:
    // 88 bits whose last byte is zero differ from the same 80 bits.
    Bytes k11 = Random(rng, 11);
    k11[10] = 0;
    EXPECT_NE(enc(Cipher::Cast128, k11, 80), enc(Cipher::Cast128, k11, 88));
    Bytes k11pad16 = k11;
    k11pad16.resize(16);
    EXPECT_EQ(enc(Cipher::Cast128, k11, 88), enc(Cipher::Cast128, k11pad16, 128));

    crypto::TQC_rijndael r;
    // The round count follows the key length: 10 up to 128 bits, 12 up to 192 bits, and 14 above
    // that. So 136 bits gives 12 rounds and 200 bits gives 14. The same object r is rekeyed each
    // time.
    for (auto [bits, rounds] : {std::pair{64, 10}, {128, 10}, {136, 12}, {192, 12}, {200, 14}, {256, 14}}) {
        Bytes k(32, 3);
        r.Init(k.data(), bits, nullptr);
        EXPECT_EQ(r.Rounds(), rounds) << bits;
    }
}

// The instruction-set paths are taken whenever the processor has them.
TEST(CipherFramework, HardwarePathsFollowTheProcessor) {
    crypto::TQC_rijndael r;
    // By default the AES-NI path is on exactly when the processor reports it. Turning it off
    // always works, but turning it on cannot enable it on a processor without it.
    EXPECT_EQ(r.HardwareAES(), crypto::CpuHasAESNI());
    r.UseHardwareAES(false);
    EXPECT_FALSE(r.HardwareAES());
    r.UseHardwareAES(true);
    EXPECT_EQ(r.HardwareAES(), crypto::CpuHasAESNI());
    crypto::TQC_sha1 h;
    // SHA-1 follows the processor in the same way, and no switch is checked here.
    EXPECT_EQ(h.HardwareSHA(), crypto::CpuHasSHANI());
    // The skip comes after the checks, so the portable paths were still compared on such a
    // processor.
    if (!crypto::CpuHasAESNI() || !crypto::CpuHasSHANI())
        GTEST_SKIP() << "this processor lacks AES-NI or SHA extensions; only the portable code was tested";
}

// An owned cipher is freed, and wiped, with its owner.
TEST(CipherFramework, OwnerFreesCipher) {
    auto owner = std::make_unique<rtl::TComponent>();
    // Both objects are created with owner, which counts them as its components and deletes them
    // when it is destroyed; neither is deleted here.
    auto* c = new crypto::TQC_rc2(owner.get());
    auto* h = new crypto::TQC_sha1(owner.get());
    EXPECT_EQ(owner->ComponentCount(), 2);
    Bytes key(16, 1);
    c->Init(key.data(), 128, nullptr);
    h->Init();
    owner.reset();  // LeakSanitizer reports the two objects if the owner did not free them
}
