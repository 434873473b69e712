/*
 * Wraps the ECB block functions of OpenSSL, nettle, libgcrypt and Botan behind the Block
 * interface, and adds one-shot OpenSSL helpers for AES modes and SHA-1. Make picks a factory by
 * library name. Each factory maps the Cipher to that library's algorithm, keys it, and returns
 * nullptr when the library lacks the cipher or rejects the key. The returned Block owns its
 * library state, and each Encrypt or Decrypt call processes exactly one block of the cipher's
 * size. OpenSSL providers and libgcrypt are each initialized once per process, on first use.
 */
#include "peers.h"

#include <cstring>

// nettle's generic AES calls are deprecated but take every key length in one type.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <nettle/aes.h>
#include <nettle/arctwo.h>
#include <nettle/blowfish.h>
#include <nettle/cast128.h>
#include <nettle/twofish.h>
#include <gcrypt.h>
#include <botan/block_cipher.h>

namespace peers {

std::vector<std::string> Libraries() {
    std::vector<std::string> v;
    v.push_back("openssl");
    v.push_back("nettle");
    v.push_back("gcrypt");
    v.push_back("botan");
    return v;
}

namespace {

// A function-local static loads both providers once per process, even if the first calls run
// concurrently, and its destructor unloads them at exit. The default provider is loaded by hand
// because OpenSSL stops loading it automatically once any provider has been loaded explicitly, and
// the AES names would then fail to fetch.
void LoadProviders() {
    // Blowfish, CAST and RC2 live in the legacy provider since OpenSSL 3.
    struct Providers {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
        ~Providers() {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (base) OSSL_PROVIDER_unload(base);
        }
    };
    static const Providers providers;
    (void)providers;
}

// Holds one fetched cipher and two contexts, one fixed to encryption and one to decryption, both
// keyed in Setup. Encrypt and Decrypt therefore never re-initialize, and Setup must succeed before
// either is called.
class OpenSSLBlock : public Block {
public:
    // The EVP free functions accept null, so an object whose Setup stopped partway can still be
    // destroyed.
    ~OpenSSLBlock() override {
        EVP_CIPHER_CTX_free(enc_);
        EVP_CIPHER_CTX_free(dec_);
        EVP_CIPHER_free(cipher_);
    }
    bool Setup(const char* name, const uint8_t* key, size_t keyBytes, int rc2Bits) {
        LoadProviders();
        cipher_ = EVP_CIPHER_fetch(nullptr, name, nullptr);
        if (!cipher_) return false;
        enc_ = EVP_CIPHER_CTX_new();
        dec_ = EVP_CIPHER_CTX_new();
        return Init(enc_, 1, key, keyBytes, rc2Bits) && Init(dec_, 0, key, keyBytes, rc2Bits);
    }
    void Encrypt(const uint8_t* in, uint8_t* out) override { Run(enc_, in, out); }
    void Decrypt(const uint8_t* in, uint8_t* out) override { Run(dec_, in, out); }

private:
    // Initializes in two passes. The first binds the cipher without a key, so the key length and
    // RC2's effective bits can still be changed. The second installs the key under those settings;
    // keying in the first pass would schedule the key at the cipher's default length.
    bool Init(EVP_CIPHER_CTX* c, int enc, const uint8_t* key, size_t keyBytes, int rc2Bits) {
        if (EVP_CipherInit_ex(c, cipher_, nullptr, nullptr, nullptr, enc) != 1) return false;
        if (EVP_CIPHER_CTX_set_key_length(c, int(keyBytes)) != 1) return false;
        if (rc2Bits && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr) != 1)
            return false;
        if (EVP_CipherInit_ex(c, nullptr, nullptr, key, nullptr, enc) != 1) return false;
        // With padding on, a decrypting context holds back the last block until the final call, so
        // a one-block Update would write nothing.
        EVP_CIPHER_CTX_set_padding(c, 0);
        return true;
    }
    // Feeds one block of the context's block size. In ECB with padding off, that whole block comes
    // out of this Update, so the count n is not read.
    void Run(EVP_CIPHER_CTX* c, const uint8_t* in, uint8_t* out) {
        int n = 0;
        EVP_CipherUpdate(c, out, &n, in, EVP_CIPHER_CTX_get_block_size(c));
    }
    EVP_CIPHER* cipher_ = nullptr;
    EVP_CIPHER_CTX* enc_ = nullptr;
    EVP_CIPHER_CTX* dec_ = nullptr;
};

std::unique_ptr<Block> MakeOpenSSL(Cipher c, const uint8_t* key, size_t n) {
    const char* name = nullptr;
    int rc2Bits = 0;
    switch (c) {
        case Cipher::Blowfish: name = "BF-ECB"; break;
        case Cipher::Cast128: name = "CAST5-ECB"; break;
        case Cipher::RC2: name = "RC2-ECB"; rc2Bits = 1024; break;
        case Cipher::Rijndael:
            // The key length picks the variant: 16 gives AES-128-ECB, 24 gives AES-192-ECB, and
            // any other length, such as 20, takes AES-256-ECB, where Init's key-length step then
            // accepts or refuses it.
            name = n == 16 ? "AES-128-ECB" : n == 24 ? "AES-192-ECB" : "AES-256-ECB";
            break;
        case Cipher::Idea: name = "IDEA-ECB"; break;
        default: return nullptr;
    }
    auto b = std::make_unique<OpenSSLBlock>();
    if (!b->Setup(name, key, n, rc2Bits)) return nullptr;
    return b;
}

// Adapts nettle ciphers whose calls take (context, length, dst, src). Enc and Dec are passed as
// template arguments, and B is the length passed on each call, so every call processes one block.
// The context is public so that MakeNettle can key it right after construction.
template <class Ctx, auto Enc, auto Dec, size_t B>
class NettleBlock : public Block {
public:
    Ctx ctx{};
    void Encrypt(const uint8_t* in, uint8_t* out) override { Enc(&ctx, B, out, in); }
    void Decrypt(const uint8_t* in, uint8_t* out) override { Dec(&ctx, B, out, in); }
};

// nettle schedules AES encryption and decryption keys separately, so this adapter keeps two
// contexts keyed with the same bytes and processes 16-byte blocks.
class NettleAes : public Block {
public:
    aes_ctx enc{}, dec{};
    void Encrypt(const uint8_t* in, uint8_t* out) override { aes_encrypt(&enc, 16, out, in); }
    void Decrypt(const uint8_t* in, uint8_t* out) override { aes_decrypt(&dec, 16, out, in); }
};

std::unique_ptr<Block> MakeNettle(Cipher c, const uint8_t* key, size_t n) {
    switch (c) {
        case Cipher::Blowfish: {
            if (n < BLOWFISH_MIN_KEY_SIZE || n > BLOWFISH_MAX_KEY_SIZE) return nullptr;
            auto b = std::make_unique<NettleBlock<blowfish_ctx, blowfish_encrypt, blowfish_decrypt, 8>>();
            if (!blowfish_set_key(&b->ctx, n, key)) return nullptr;  // a weak key
            return b;
        }
        case Cipher::Cast128: {
            if (n < CAST5_MIN_KEY_SIZE || n > CAST5_MAX_KEY_SIZE) return nullptr;
            auto b = std::make_unique<NettleBlock<cast128_ctx, cast128_encrypt, cast128_decrypt, 8>>();
            cast5_set_key(&b->ctx, n, key);
            return b;
        }
        case Cipher::RC2: {
            auto b = std::make_unique<NettleBlock<arctwo_ctx, arctwo_encrypt, arctwo_decrypt, 8>>();
            // RC2 uses 1024 effective bits, the same as the OpenSSL path; this library gets no
            // key-length check here.
            arctwo_set_key_ekb(&b->ctx, n, key, 1024);
            return b;
        }
        case Cipher::Twofish: {
            if (n < TWOFISH_MIN_KEY_SIZE) return nullptr;
            auto b = std::make_unique<NettleBlock<twofish_ctx, twofish_encrypt, twofish_decrypt, 16>>();
            twofish_set_key(&b->ctx, n, key);
            return b;
        }
        case Cipher::Rijndael: {
            auto b = std::make_unique<NettleAes>();
            aes_set_encrypt_key(&b->enc, n, key);
            aes_set_decrypt_key(&b->dec, n, key);
            return b;
        }
        default: return nullptr;
    }
}

// One libgcrypt ECB handle serves both directions. bs_ starts at 8 and Setup replaces it with the
// algorithm's block length, for example 16 for AES.
class GcryptBlock : public Block {
public:
    ~GcryptBlock() override {
        if (h_) gcry_cipher_close(h_);
    }
    bool Setup(int algo, const uint8_t* key, size_t n, const char* sbox) {
        // The static lambda runs the library setup once per process: the version check comes first
        // because libgcrypt expects it before other calls, then secure memory is disabled and
        // initialization is marked finished.
        static const bool ready = [] {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
            return true;
        }();
        (void)ready;
        if (gcry_cipher_open(&h_, algo, GCRY_CIPHER_MODE_ECB, 0)) return false;
        // The S-box set is chosen before the key is set; only GOST passes one.
        if (sbox && gcry_cipher_ctl(h_, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0)) return false;
        if (gcry_cipher_setkey(h_, key, n)) return false;
        bs_ = gcry_cipher_get_algo_blklen(algo);
        return true;
    }
    void Encrypt(const uint8_t* in, uint8_t* out) override { gcry_cipher_encrypt(h_, out, bs_, in, bs_); }
    void Decrypt(const uint8_t* in, uint8_t* out) override { gcry_cipher_decrypt(h_, out, bs_, in, bs_); }

private:
    gcry_cipher_hd_t h_ = nullptr;
    size_t bs_ = 8;
};

std::unique_ptr<Block> MakeGcrypt(Cipher c, const uint8_t* key, size_t n) {
    int algo = 0;
    const char* sbox = nullptr;
    switch (c) {
        case Cipher::Blowfish: algo = GCRY_CIPHER_BLOWFISH; break;
        case Cipher::Cast128: algo = GCRY_CIPHER_CAST5; break;
        case Cipher::Gost: algo = GCRY_CIPHER_GOST28147; sbox = "1.2.643.2.2.30.0"; break;
        case Cipher::Idea: algo = GCRY_CIPHER_IDEA; break;
        // no RC2: libgcrypt offers no way to ask for 1024 effective key bits
        case Cipher::Rijndael:
            algo = n == 16 ? GCRY_CIPHER_AES128 : n == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
            break;
        case Cipher::Twofish:
            // 24-byte Twofish keys are refused. A 16-byte key maps to the 128-bit algorithm, and
            // any other length maps to the generic one, whose setkey then decides.
            if (n == 24) return nullptr;
            algo = n == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
            break;
        default: return nullptr;
    }
    auto b = std::make_unique<GcryptBlock>();
    if (!b->Setup(algo, key, n, sbox)) return nullptr;
    return b;
}

// Ciphers a copy of one block so the bytes can be reshaped. With swapHalves set, each 4-byte half
// is byte-reversed before and after the cipher call.
class BotanBlock : public Block {
public:
    std::unique_ptr<Botan::BlockCipher> bc;
    bool swapHalves = false;
    void Encrypt(const uint8_t* in, uint8_t* out) override { Run(in, out, true); }
    void Decrypt(const uint8_t* in, uint8_t* out) override { Run(in, out, false); }

private:
    void Run(const uint8_t* in, uint8_t* out, bool enc) {
        size_t bs = bc->block_size();
        uint8_t buf[16];
        std::memcpy(buf, in, bs);
        if (swapHalves) Reverse(buf);
        if (enc) bc->encrypt(buf); else bc->decrypt(buf);
        if (swapHalves) Reverse(buf);
        std::memcpy(out, buf, bs);
    }
    // Reverses bytes 0–3 and 4–7 separately, so 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07
    // 06 05. Only MISTY1, an 8-byte block, sets swapHalves.
    static void Reverse(uint8_t* b) {
        std::swap(b[0], b[3]); std::swap(b[1], b[2]);
        std::swap(b[4], b[7]); std::swap(b[5], b[6]);
    }
};

// The block is created before the switch so the MISTY1 case can set swapHalves. An unknown name,
// an invalid key length or any thrown exception yields nullptr.
std::unique_ptr<Block> MakeBotan(Cipher c, const uint8_t* key, size_t n) {
    std::string name;
    auto b = std::make_unique<BotanBlock>();
    switch (c) {
        case Cipher::Blowfish: name = "Blowfish"; break;
        case Cipher::Cast128: name = "CAST-128"; break;
        case Cipher::Gost: name = "GOST-28147-89(R3411_94_TestParam)"; break;
        case Cipher::Idea: name = "IDEA"; break;
        case Cipher::Misty1: name = "MISTY1"; b->swapHalves = true; break;
        case Cipher::Rijndael: name = n == 16 ? "AES-128" : n == 24 ? "AES-192" : "AES-256"; break;
        case Cipher::Twofish: name = "Twofish"; break;
        default: return nullptr;
    }
    try {
        b->bc = Botan::BlockCipher::create(name);
        if (!b->bc || !b->bc->valid_keylength(n)) return nullptr;
        b->bc->set_key(key, n);
    } catch (const std::exception&) {
        return nullptr;
    }
    return b;
}

}  // namespace

std::unique_ptr<Block> Make(const std::string& lib, Cipher c, const uint8_t* key, size_t n) {
    if (lib == "openssl") return MakeOpenSSL(c, key, n);
    if (lib == "nettle") return MakeNettle(c, key, n);
    if (lib == "gcrypt") return MakeGcrypt(c, key, n);
    if (lib == "botan") return MakeBotan(c, key, n);
    (void)c; (void)key; (void)n;
    return nullptr;
}

// Builds the cipher name from key size and mode: 16 bytes and "CBC" give "AES-128-CBC". There is
// no final call and padding is off, so success requires the single Update to write all size bytes.
bool OpenSSLAes(const char* mode, const uint8_t* key, size_t keyBytes, const uint8_t* iv,
                const uint8_t* in, uint8_t* out, size_t size, bool encrypt) {
    std::string name = "AES-" + std::to_string(keyBytes * 8) + "-" + mode;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    if (!cipher) return false;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    bool ok = EVP_CipherInit_ex(c, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    EVP_CIPHER_CTX_set_padding(c, 0);
    int n = 0;
    ok = ok && EVP_CipherUpdate(c, out, &n, in, int(size)) == 1 && size_t(n) == size;
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    return ok;
}

// The one-shot digest counts as a success only if it also reports 20 bytes.
bool OpenSSLSha1(const uint8_t* data, size_t size, uint8_t digest[20]) {
    unsigned int len = 0;
    return EVP_Digest(data, size, digest, &len, EVP_sha1(), nullptr) == 1 && len == 20;
}

}  // namespace peers
