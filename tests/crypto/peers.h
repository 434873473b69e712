// Block functions of independent cipher libraries, keyed as the test asks, behind one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peers {

enum class Cipher { Blowfish, Cast128, Gost, Idea, Misty1, RC2, Rijndael, Twofish };

class Block {
public:
    virtual ~Block() = default;
    virtual void Encrypt(const uint8_t* in, uint8_t* out) = 0;
    virtual void Decrypt(const uint8_t* in, uint8_t* out) = 0;
};

// Libraries linked into this test binary: "openssl", "nettle", "gcrypt", "botan".
std::vector<std::string> Libraries();

// The peer's block cipher keyed with exactly these bytes (the caller has padded them as
// the cipher class does). RC2 is set up with 1024 effective key bits, GOST with the test
// S-boxes of GOST R 34.11-94, MISTY1 with each 4-byte half byte-reversed on the way in and
// out. nullptr when the library lacks the cipher or refuses this key length or key.
std::unique_ptr<Block> Make(const std::string& lib, Cipher c, const uint8_t* key, size_t keyBytes);

// OpenSSL's own AES modes (not composed from a block function); false when unavailable.
bool OpenSSLAes(const char* mode, const uint8_t* key, size_t keyBytes, const uint8_t* iv,
                const uint8_t* in, uint8_t* out, size_t size, bool encrypt);

// SHA-1 of OpenSSL; false when unavailable.
bool OpenSSLSha1(const uint8_t* data, size_t size, uint8_t digest[20]);

}  // namespace peers
