// Key set-up, one block and CBC over 8 KiB for each cipher, SHA-1 over 1 MiB: ours beside
// OpenSSL, nettle, libgcrypt and Botan. Names are Algorithm/Operation/Library so that
// ratios can be read off side by side.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <gcrypt.h>
#include <nettle/aes.h>
#include <nettle/arctwo.h>
#include <nettle/blowfish.h>
#include <nettle/cast128.h>
#include <nettle/cbc.h>
#include <nettle/sha1.h>
#include <nettle/twofish.h>
#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/cast.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>

#include "crypto/blowfish.h"
#include "crypto/cast128.h"
#include "crypto/gost.h"
#include "crypto/idea.h"
#include "crypto/misty1.h"
#include "crypto/rc2.h"
#include "crypto/rijndael.h"
#include "crypto/sha1.h"
#include "crypto/twofish.h"

namespace {

// Each CBC iteration processes this many bytes in place; 8192 is a multiple of both the 8- and
// 16-byte block sizes, so no padding is needed: 1024 blocks for Blowfish, 512 for Rijndael.
constexpr size_t kCbc = 8192;
// Only the first 32 bytes are listed, and every call here asks for at most 32 bytes or 256 bits of
// key.
const uint8_t kKey[128] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Sixteen bytes cover the largest block here; the nettle and libgcrypt CBC paths take a block
// length and read only the first 8 bytes for 64-bit-block ciphers.
const uint8_t kIV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// ---- ours ----------------------------------------------------------------------------

template <class C>
void OursSetup(benchmark::State& st, int bits, bool hw = true) {
    // The object is built once outside the loop, so only Init, the key schedule, is timed.
    C c;
    // Only the Rijndael class has UseHardwareAES; if constexpr discards the call for the other
    // classes, and hw false times the portable code.
    if constexpr (std::is_same_v<C, crypto::TQC_rijndael>) c.UseHardwareAES(hw);
    for (auto _ : st) {
        c.Init(kKey, bits, kIV);
        // ClobberMemory makes the compiler assume memory was read, so the schedule Init writes
        // cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
}

template <class C>
void OursBlock(benchmark::State& st, int bits, bool hw = true) {
    C c;
    if constexpr (std::is_same_v<C, crypto::TQC_rijndael>) c.UseHardwareAES(hw);
    // Keyed once before the loop, so the iterations time encryption only.
    c.Init(kKey, bits, kIV);
    uint8_t b[16] = {};
    for (auto _ : st) {
        // Encrypting b in place makes each call take the previous output as its input.
        c.EncryptECB(b, b);
        benchmark::DoNotOptimize(b);
    }
}

template <class C>
void OursCbc(benchmark::State& st, int bits, bool hw = true, bool decrypt = false) {
    C c;
    if constexpr (std::is_same_v<C, crypto::TQC_rijndael>) c.UseHardwareAES(hw);
    c.Init(kKey, bits, kIV);
    // The buffer is encrypted in place pass after pass; its contents drift, but the work per pass
    // stays the same.
    std::vector<uint8_t> buf(kCbc, 0x5A);
    for (auto _ : st) {
        if (decrypt) c.DecryptCBC(buf.data(), buf.data(), kCbc);
        else c.EncryptCBC(buf.data(), buf.data(), kCbc);
        benchmark::ClobberMemory();
    }
    // Reporting bytes lets the library print throughput, e.g. 1000 iterations count as 8,192,000
    // bytes.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kCbc));
}

// ---- OpenSSL ---------------------------------------------------------------------------

void LoadLegacy() {
    // Static locals load the providers once per process. Blowfish, CAST5 and RC2 live in OpenSSL's
    // legacy provider, and loading a provider explicitly stops the default one loading on its own,
    // so it is loaded too.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)base;
}

void OsslCbc(benchmark::State& st, const char* name, int keyBytes, int rc2Bits = 0,
             bool decrypt = false) {
    LoadLegacy();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    // Fetching returns null when no loaded provider offers the name; the benchmark is then marked
    // as failed instead of running.
    if (!cipher) {
        st.SkipWithError("cipher not available");
        return;
    }
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // The first init sets only the cipher and direction, so the key length and RC2 effective bits
    // can be set before the second init applies the key and IV.
    EVP_CipherInit_ex(c, cipher, nullptr, nullptr, nullptr, decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_key_length(c, keyBytes);
    if (rc2Bits) EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr);
    EVP_CipherInit_ex(c, nullptr, nullptr, kKey, kIV, decrypt ? 0 : 1);
    // With padding off, EVP_CipherUpdate hands back every block, including the last one it would
    // otherwise hold back when decrypting.
    EVP_CIPHER_CTX_set_padding(c, 0);
    std::vector<uint8_t> buf(kCbc, 0x5A);
    for (auto _ : st) {
        int n = 0;
        // The context keeps the CBC chain between iterations; the output count n is not needed.
        EVP_CipherUpdate(c, buf.data(), &n, buf.data(), int(kCbc));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kCbc));
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
}

// ---- nettle ----------------------------------------------------------------------------

template <class Ctx>
void NettleCbc(benchmark::State& st, const Ctx& ctx, nettle_cipher_func* f, size_t B) {
    std::vector<uint8_t> buf(kCbc, 0x5A);
    uint8_t iv[16];
    // cbc_encrypt updates the IV in place, so it is copied into a writable array and the chain
    // carries across iterations.
    std::memcpy(iv, kIV, 16);
    for (auto _ : st) {
        // Only encryption is timed here; f is the library's block function, cast by each caller to
        // nettle_cipher_func, and B is its block size.
        cbc_encrypt(&ctx, f, B, iv, kCbc, buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kCbc));
}

// ---- libgcrypt -------------------------------------------------------------------------

void GcryInit() {
    // The lambda runs once through the static initialiser: version check, secure memory off, then
    // initialisation marked finished, which libgcrypt expects before handles are opened.
    static bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

gcry_cipher_hd_t GcryOpen(int algo, int mode, size_t keyBytes, bool gostSbox) {
    GcryInit();
    gcry_cipher_hd_t h = nullptr;
    gcry_cipher_open(&h, algo, mode, 0);
    // The S-box is chosen by the identifier string; the const_cast only satisfies the non-const
    // parameter of gcry_cipher_ctl.
    if (gostSbox) gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>("1.2.643.2.2.30.0"), 0);
    gcry_cipher_setkey(h, kKey, keyBytes);
    // The IV length comes from the cipher, so 64-bit-block ciphers take the first 8 bytes of kIV.
    if (mode == GCRY_CIPHER_MODE_CBC) gcry_cipher_setiv(h, kIV, gcry_cipher_get_algo_blklen(algo));
    return h;
}

void GcrySetup(benchmark::State& st, int algo, size_t keyBytes) {
    // An ECB handle is opened once, so the loop times gcry_cipher_setkey alone.
    gcry_cipher_hd_t h = GcryOpen(algo, GCRY_CIPHER_MODE_ECB, keyBytes, false);
    for (auto _ : st) {
        gcry_cipher_setkey(h, kKey, keyBytes);
        benchmark::ClobberMemory();
    }
    gcry_cipher_close(h);
}

void GcryBlock(benchmark::State& st, int algo, size_t keyBytes, bool gost = false) {
    gcry_cipher_hd_t h = GcryOpen(algo, GCRY_CIPHER_MODE_ECB, keyBytes, gost);
    size_t B = gcry_cipher_get_algo_blklen(algo);
    uint8_t b[16] = {};
    for (auto _ : st) {
        // A null input with length 0 makes gcry_cipher_encrypt work in place on B bytes of b,
        // which holds 16 bytes to fit either block size.
        gcry_cipher_encrypt(h, b, B, nullptr, 0);
        benchmark::DoNotOptimize(b);
    }
    gcry_cipher_close(h);
}

void GcryCbc(benchmark::State& st, int algo, size_t keyBytes, bool gost = false, bool decrypt = false) {
    // The handle keeps its CBC chain between iterations, as the other libraries' contexts do.
    gcry_cipher_hd_t h = GcryOpen(algo, GCRY_CIPHER_MODE_CBC, keyBytes, gost);
    std::vector<uint8_t> buf(kCbc, 0x5A);
    for (auto _ : st) {
        if (decrypt) gcry_cipher_decrypt(h, buf.data(), kCbc, nullptr, 0);
        else gcry_cipher_encrypt(h, buf.data(), kCbc, nullptr, 0);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kCbc));
    gcry_cipher_close(h);
}

// ---- Botan -----------------------------------------------------------------------------

void BotanSetup(benchmark::State& st, const char* name, size_t keyBytes) {
    // create_or_throw throws when the name is unknown rather than returning null.
    auto bc = Botan::BlockCipher::create_or_throw(name);
    for (auto _ : st) {
        bc->set_key(kKey, keyBytes);
        benchmark::ClobberMemory();
    }
}

void BotanBlock(benchmark::State& st, const char* name, size_t keyBytes) {
    auto bc = Botan::BlockCipher::create_or_throw(name);
    bc->set_key(kKey, keyBytes);
    uint8_t b[16] = {};
    for (auto _ : st) {
        // encrypt with one argument encrypts a single block in place.
        bc->encrypt(b);
        benchmark::DoNotOptimize(b);
    }
}

void BotanCbc(benchmark::State& st, const char* name, size_t keyBytes) {
    // For example the name Blowfish becomes Blowfish/CBC/NoPadding; without padding, the 8192-byte
    // buffer, a whole number of blocks, is processed as it stands.
    auto m = Botan::Cipher_Mode::create_or_throw(std::string(name) + "/CBC/NoPadding", Botan::ENCRYPTION);
    m->set_key(kKey, keyBytes);
    // The nonce length for CBC is the block size, so only that much of kIV is used.
    m->start(kIV, m->default_nonce_length());
    std::vector<uint8_t> buf(kCbc, 0x5A);
    for (auto _ : st) {
        m->process(buf.data(), kCbc);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kCbc));
}


#define QZ_CAT2(a, b) a##b
// The extra level makes __LINE__ expand before pasting, giving each registration a distinct
// variable name.
#define QZ_CAT(a, b) QZ_CAT2(a, b)
// REG registers a capture-free lambda that forwards its extra arguments after st; __VA_OPT__ drops
// the comma when there are none. Registration runs when the file's globals are initialised.
#define REG(name, F, ...)                                                             \
    [[maybe_unused]] benchmark::internal::Benchmark* QZ_CAT(reg_, __LINE__) =         \
        benchmark::RegisterBenchmark(name, [](benchmark::State& st) { F(st __VA_OPT__(, ) __VA_ARGS__); })

}  // namespace

// ---- Blowfish (256-bit key) --------------------------------------------------------------
REG("Blowfish/Setup/ours", OursSetup<crypto::TQC_blowfish>, 256);
// libgcrypt and Botan take the key length in bytes, where our classes take it in bits: 32 against
// 256.
REG("Blowfish/Setup/gcrypt", GcrySetup, GCRY_CIPHER_BLOWFISH, 32);
REG("Blowfish/Setup/botan", BotanSetup, "Blowfish", 32);
static void BfSetupOssl(benchmark::State& st) {
    BF_KEY k;
    // Each OpenSSL and nettle low-level call builds its schedule into the one stack object,
    // overwriting it each iteration.
    for (auto _ : st) { BF_set_key(&k, 32, kKey); benchmark::ClobberMemory(); }
}
REG("Blowfish/Setup/openssl", BfSetupOssl);
static void BfSetupNettle(benchmark::State& st) {
    blowfish_ctx k;
    for (auto _ : st) { blowfish_set_key(&k, 32, kKey); benchmark::ClobberMemory(); }
}
REG("Blowfish/Setup/nettle", BfSetupNettle);
REG("Blowfish/Block/ours", OursBlock<crypto::TQC_blowfish>, 256);
static void BfBlockOssl(benchmark::State& st) {
    BF_KEY k;
    BF_set_key(&k, 32, kKey);
    // Blowfish has 8-byte blocks, so the buffer is sized to one block.
    uint8_t b[8] = {};
    for (auto _ : st) { BF_ecb_encrypt(b, b, &k, BF_ENCRYPT); benchmark::DoNotOptimize(b); }
}
REG("Blowfish/Block/openssl", BfBlockOssl);
static void BfBlockNettle(benchmark::State& st) {
    blowfish_ctx k;
    blowfish_set_key(&k, 32, kKey);
    uint8_t b[8] = {};
    for (auto _ : st) { blowfish_encrypt(&k, 8, b, b); benchmark::DoNotOptimize(b); }
}
REG("Blowfish/Block/nettle", BfBlockNettle);
REG("Blowfish/Block/gcrypt", GcryBlock, GCRY_CIPHER_BLOWFISH, 32);
REG("Blowfish/Block/botan", BotanBlock, "Blowfish", 32);
REG("Blowfish/CBC8K/ours", OursCbc<crypto::TQC_blowfish>, 256);
// BF-CBC is fetched through the legacy provider that LoadLegacy loads.
REG("Blowfish/CBC8K/openssl", OsslCbc, "BF-CBC", 32);
static void BfCbcNettle(benchmark::State& st) {
    blowfish_ctx k;
    blowfish_set_key(&k, 32, kKey);
    // The cast is needed because blowfish_encrypt takes a Blowfish context pointer, not the
    // generic const void pointer.
    NettleCbc(st, k, (nettle_cipher_func*)blowfish_encrypt, 8);
}
REG("Blowfish/CBC8K/nettle", BfCbcNettle);
REG("Blowfish/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_BLOWFISH, 32);
REG("Blowfish/CBC8K/botan", BotanCbc, "Blowfish", 32);

// ---- CAST-128 (128-bit key) ----------------------------------------------------------------
REG("Cast128/Setup/ours", OursSetup<crypto::TQC_cast128>, 128);
static void CastSetupOssl(benchmark::State& st) {
    CAST_KEY k;
    for (auto _ : st) { CAST_set_key(&k, 16, kKey); benchmark::ClobberMemory(); }
}
REG("Cast128/Setup/openssl", CastSetupOssl);
static void CastSetupNettle(benchmark::State& st) {
    cast128_ctx k;
    // cast128_set_key takes no length and reads a fixed 16 bytes.
    for (auto _ : st) { cast128_set_key(&k, kKey); benchmark::ClobberMemory(); }
}
REG("Cast128/Setup/nettle", CastSetupNettle);
REG("Cast128/Setup/gcrypt", GcrySetup, GCRY_CIPHER_CAST5, 16);
REG("Cast128/Setup/botan", BotanSetup, "CAST-128", 16);
REG("Cast128/Block/ours", OursBlock<crypto::TQC_cast128>, 128);
static void CastBlockOssl(benchmark::State& st) {
    CAST_KEY k;
    CAST_set_key(&k, 16, kKey);
    uint8_t b[8] = {};
    for (auto _ : st) { CAST_ecb_encrypt(b, b, &k, CAST_ENCRYPT); benchmark::DoNotOptimize(b); }
}
REG("Cast128/Block/openssl", CastBlockOssl);
static void CastBlockNettle(benchmark::State& st) {
    cast128_ctx k;
    cast128_set_key(&k, kKey);
    uint8_t b[8] = {};
    for (auto _ : st) { cast128_encrypt(&k, 8, b, b); benchmark::DoNotOptimize(b); }
}
REG("Cast128/Block/nettle", CastBlockNettle);
REG("Cast128/Block/gcrypt", GcryBlock, GCRY_CIPHER_CAST5, 16);
REG("Cast128/Block/botan", BotanBlock, "CAST-128", 16);
REG("Cast128/CBC8K/ours", OursCbc<crypto::TQC_cast128>, 128);
REG("Cast128/CBC8K/openssl", OsslCbc, "CAST5-CBC", 16);
static void CastCbcNettle(benchmark::State& st) {
    cast128_ctx k;
    cast128_set_key(&k, kKey);
    NettleCbc(st, k, (nettle_cipher_func*)cast128_encrypt, 8);
}
REG("Cast128/CBC8K/nettle", CastCbcNettle);
REG("Cast128/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_CAST5, 16);
REG("Cast128/CBC8K/botan", BotanCbc, "CAST-128", 16);

// ---- GOST (256-bit key) ----------------------------------------------------------------------
#define GOST_BOTAN "GOST-28147-89(R3411_94_TestParam)"
REG("Gost/Setup/ours", OursSetup<crypto::TQC_gost>, 256);
REG("Gost/Setup/gcrypt", GcrySetup, GCRY_CIPHER_GOST28147, 32);
REG("Gost/Setup/botan", BotanSetup, GOST_BOTAN, 32);
REG("Gost/Block/ours", OursBlock<crypto::TQC_gost>, 256);
// true selects the S-box in GcryOpen for the block and CBC runs; the setup run keys without it.
REG("Gost/Block/gcrypt", GcryBlock, GCRY_CIPHER_GOST28147, 32, true);
REG("Gost/Block/botan", BotanBlock, GOST_BOTAN, 32);
REG("Gost/CBC8K/ours", OursCbc<crypto::TQC_gost>, 256);
REG("Gost/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_GOST28147, 32, true);
REG("Gost/CBC8K/botan", BotanCbc, GOST_BOTAN, 32);

// ---- IDEA (128-bit key) ----------------------------------------------------------------------
REG("Idea/Setup/ours", OursSetup<crypto::TQC_idea>, 128);
REG("Idea/Setup/gcrypt", GcrySetup, GCRY_CIPHER_IDEA, 16);
REG("Idea/Setup/botan", BotanSetup, "IDEA", 16);
REG("Idea/Block/ours", OursBlock<crypto::TQC_idea>, 128);
REG("Idea/Block/gcrypt", GcryBlock, GCRY_CIPHER_IDEA, 16);
REG("Idea/Block/botan", BotanBlock, "IDEA", 16);
REG("Idea/CBC8K/ours", OursCbc<crypto::TQC_idea>, 128);
REG("Idea/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_IDEA, 16);
REG("Idea/CBC8K/botan", BotanCbc, "IDEA", 16);

// ---- MISTY1 (128-bit key) --------------------------------------------------------------------
REG("Misty1/Setup/ours", OursSetup<crypto::TQC_misty1>, 128);
REG("Misty1/Setup/botan", BotanSetup, "MISTY1", 16);
REG("Misty1/Block/ours", OursBlock<crypto::TQC_misty1>, 128);
REG("Misty1/Block/botan", BotanBlock, "MISTY1", 16);
REG("Misty1/CBC8K/ours", OursCbc<crypto::TQC_misty1>, 128);
REG("Misty1/CBC8K/botan", BotanCbc, "MISTY1", 16);

// ---- RC2 (256-bit key, 1024 effective bits) ----------------------------------------------------
REG("RC2/Setup/ours", OursSetup<crypto::TQC_rc2>, 256);
static void Rc2SetupOssl(benchmark::State& st) {
    RC2_KEY k;
    // The last argument sets 1024 effective key bits on a 32-byte key, as nettle's _ekb call and
    // the rc2Bits argument of OsslCbc do.
    for (auto _ : st) { RC2_set_key(&k, 32, kKey, 1024); benchmark::ClobberMemory(); }
}
REG("RC2/Setup/openssl", Rc2SetupOssl);
static void Rc2SetupNettle(benchmark::State& st) {
    arctwo_ctx k;
    for (auto _ : st) { arctwo_set_key_ekb(&k, 32, kKey, 1024); benchmark::ClobberMemory(); }
}
REG("RC2/Setup/nettle", Rc2SetupNettle);
REG("RC2/Block/ours", OursBlock<crypto::TQC_rc2>, 256);
static void Rc2BlockOssl(benchmark::State& st) {
    RC2_KEY k;
    RC2_set_key(&k, 32, kKey, 1024);
    uint8_t b[8] = {};
    for (auto _ : st) { RC2_ecb_encrypt(b, b, &k, RC2_ENCRYPT); benchmark::DoNotOptimize(b); }
}
REG("RC2/Block/openssl", Rc2BlockOssl);
static void Rc2BlockNettle(benchmark::State& st) {
    arctwo_ctx k;
    arctwo_set_key_ekb(&k, 32, kKey, 1024);
    uint8_t b[8] = {};
    for (auto _ : st) { arctwo_encrypt(&k, 8, b, b); benchmark::DoNotOptimize(b); }
}
REG("RC2/Block/nettle", Rc2BlockNettle);
REG("RC2/CBC8K/ours", OursCbc<crypto::TQC_rc2>, 256);
REG("RC2/CBC8K/openssl", OsslCbc, "RC2-CBC", 32, 1024);
static void Rc2CbcNettle(benchmark::State& st) {
    arctwo_ctx k;
    arctwo_set_key_ekb(&k, 32, kKey, 1024);
    NettleCbc(st, k, (nettle_cipher_func*)arctwo_encrypt, 8);
}
REG("RC2/CBC8K/nettle", Rc2CbcNettle);

// ---- Rijndael (256-bit key) --------------------------------------------------------------------
REG("Rijndael/Setup/ours", OursSetup<crypto::TQC_rijndael>, 256);
static void AesSetupOssl(benchmark::State& st) {
    // Both the encryption and decryption schedules are built each iteration.
    AES_KEY e, d;
    for (auto _ : st) {
        AES_set_encrypt_key(kKey, 256, &e);
        AES_set_decrypt_key(kKey, 256, &d);
        benchmark::ClobberMemory();
    }
}
REG("Rijndael/Setup/openssl", AesSetupOssl);
static void AesSetupNettle(benchmark::State& st) {
    aes256_ctx e, d;
    for (auto _ : st) {
        aes256_set_encrypt_key(&e, kKey);
        aes256_set_decrypt_key(&d, kKey);
        benchmark::ClobberMemory();
    }
}
REG("Rijndael/Setup/nettle", AesSetupNettle);
REG("Rijndael/Setup/gcrypt", GcrySetup, GCRY_CIPHER_AES256, 32);
REG("Rijndael/Block/ours", OursBlock<crypto::TQC_rijndael>, 256, true);
// false switches our Rijndael to the portable code, shown beside the hardware-path row.
REG("Rijndael/Block/ours-portable", OursBlock<crypto::TQC_rijndael>, 256, false);
static void AesBlockOssl(benchmark::State& st) {
    AES_KEY e;
    AES_set_encrypt_key(kKey, 256, &e);
    uint8_t b[16] = {};
    for (auto _ : st) { AES_encrypt(b, b, &e); benchmark::DoNotOptimize(b); }
}
REG("Rijndael/Block/openssl", AesBlockOssl);
static void AesBlockNettle(benchmark::State& st) {
    aes256_ctx e;
    aes256_set_encrypt_key(&e, kKey);
    uint8_t b[16] = {};
    for (auto _ : st) { aes256_encrypt(&e, 16, b, b); benchmark::DoNotOptimize(b); }
}
REG("Rijndael/Block/nettle", AesBlockNettle);
REG("Rijndael/Block/gcrypt", GcryBlock, GCRY_CIPHER_AES256, 32);
REG("Rijndael/CBC8K/ours", OursCbc<crypto::TQC_rijndael>, 256, true);
REG("Rijndael/CBC8K/ours-portable", OursCbc<crypto::TQC_rijndael>, 256, false);
REG("Rijndael/CBC8K/openssl", OsslCbc, "AES-256-CBC", 32);
static void AesCbcNettle(benchmark::State& st) {
    aes256_ctx e;
    aes256_set_encrypt_key(&e, kKey);
    NettleCbc(st, e, (nettle_cipher_func*)aes256_encrypt, 16);
}
REG("Rijndael/CBC8K/nettle", AesCbcNettle);
REG("Rijndael/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_AES256, 32);
// Decryption is timed only for Rijndael, ours against OpenSSL; the 0 is rc2Bits, left unused.
REG("Rijndael/CBC8K-decrypt/ours", OursCbc<crypto::TQC_rijndael>, 256, true, true);
REG("Rijndael/CBC8K-decrypt/openssl", OsslCbc, "AES-256-CBC", 32, 0, true);

// ---- Twofish (256-bit key) ---------------------------------------------------------------------
REG("Twofish/Setup/ours", OursSetup<crypto::TQC_twofish>, 256);
static void TfSetupNettle(benchmark::State& st) {
    twofish_ctx k;
    for (auto _ : st) { twofish256_set_key(&k, kKey); benchmark::ClobberMemory(); }
}
REG("Twofish/Setup/nettle", TfSetupNettle);
REG("Twofish/Setup/gcrypt", GcrySetup, GCRY_CIPHER_TWOFISH, 32);
REG("Twofish/Setup/botan", BotanSetup, "Twofish", 32);
REG("Twofish/Block/ours", OursBlock<crypto::TQC_twofish>, 256);
static void TfBlockNettle(benchmark::State& st) {
    twofish_ctx k;
    twofish256_set_key(&k, kKey);
    uint8_t b[16] = {};
    for (auto _ : st) { twofish_encrypt(&k, 16, b, b); benchmark::DoNotOptimize(b); }
}
REG("Twofish/Block/nettle", TfBlockNettle);
REG("Twofish/Block/gcrypt", GcryBlock, GCRY_CIPHER_TWOFISH, 32);
REG("Twofish/Block/botan", BotanBlock, "Twofish", 32);
REG("Twofish/CBC8K/ours", OursCbc<crypto::TQC_twofish>, 256);
static void TfCbcNettle(benchmark::State& st) {
    twofish_ctx k;
    twofish256_set_key(&k, kKey);
    NettleCbc(st, k, (nettle_cipher_func*)twofish_encrypt, 16);
}
REG("Twofish/CBC8K/nettle", TfCbcNettle);
REG("Twofish/CBC8K/gcrypt", GcryCbc, GCRY_CIPHER_TWOFISH, 32);
REG("Twofish/CBC8K/botan", BotanCbc, "Twofish", 32);

// ---- SHA-1 over 1 MiB ----------------------------------------------------------------------------
static const std::vector<uint8_t>& MiB() {
    // One mebibyte of 0x61 is built on the first call and shared by all four SHA-1 benchmarks.
    static const std::vector<uint8_t> data(1 << 20, 0x61);
    return data;
}
static void Sha1Ours(benchmark::State& st) {
    crypto::TQC_sha1 h;
    uint8_t d[20];
    for (auto _ : st) {
        // Running Init, Update and Final each iteration times a complete digest, not only the
        // block function.
        h.Init();
        h.Update(MiB().data(), MiB().size());
        h.Final(d);
        benchmark::DoNotOptimize(d);
    }
    // Shifting by 20 multiplies by 1 MiB: 50 iterations count as 52,428,800 bytes.
    st.SetBytesProcessed(int64_t(st.iterations()) << 20);
}
REG("SHA1/1MiB/ours", Sha1Ours);
static void Sha1Ossl(benchmark::State& st) {
    uint8_t d[20];
    unsigned n;
    for (auto _ : st) {
        // EVP_Digest hashes in one call, creating and freeing its own context each time.
        EVP_Digest(MiB().data(), MiB().size(), d, &n, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) << 20);
}
REG("SHA1/1MiB/openssl", Sha1Ossl);
static void Sha1Nettle(benchmark::State& st) {
    uint8_t d[20];
    for (auto _ : st) {
        // A fresh context per iteration matches the other rows' full digest.
        sha1_ctx c;
        sha1_init(&c);
        sha1_update(&c, MiB().size(), MiB().data());
        sha1_digest(&c, 20, d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) << 20);
}
REG("SHA1/1MiB/nettle", Sha1Nettle);
static void Sha1Gcry(benchmark::State& st) {
    // Nothing here opens a cipher handle, so the library is initialised directly.
    GcryInit();
    uint8_t d[20];
    for (auto _ : st) {
        gcry_md_hash_buffer(GCRY_MD_SHA1, d, MiB().data(), MiB().size());
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) << 20);
}
REG("SHA1/1MiB/gcrypt", Sha1Gcry);
