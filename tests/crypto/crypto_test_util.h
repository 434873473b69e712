// Shared helpers of the cipher library's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "peers.h"
#include "crypto/ciphers.h"
#include "crypto/blowfish.h"
#include "crypto/cast128.h"
#include "crypto/gost.h"
#include "crypto/idea.h"
#include "crypto/misty1.h"
#include "crypto/rc2.h"
#include "crypto/rijndael.h"
#include "crypto/sha1.h"
#include "crypto/twofish.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte. On a space, i steps back by one so the loop's += 2 lands just
// past it; for example, "ab cd" gives 0xab and 0xcd. A final unpaired digit is dropped by the i +
// 1 < size check.
inline Bytes Unhex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == ' ') { --i; continue; }
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Uses lower-case digits, high nibble first, two characters per byte.
inline std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Each byte is the low 8 bits of one generator output, so a seeded generator repeats the same
// bytes.
inline Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// The eight classes in the order of the encrypted-file format's algorithm index.
inline std::unique_ptr<crypto::TQC_blockcipher> MakeCipher(peers::Cipher c) { return crypto::CreateCipher(int(c)); }

// Built once on the first call; loops over all ciphers follow this order.
inline const std::vector<peers::Cipher>& AllCiphers() {
    using peers::Cipher;
    static const std::vector<Cipher> all = {Cipher::Blowfish, Cipher::Cast128, Cipher::Gost,
                                            Cipher::Idea,     Cipher::Misty1,  Cipher::RC2,
                                            Cipher::Rijndael, Cipher::Twofish};
    return all;
}

// The output is sized from block, so block must hold exactly one block of the cipher.
inline Bytes Encrypt1(crypto::TQC_blockcipher& c, const Bytes& block) {
    Bytes out(block.size());
    c.EncryptECB(block.data(), out.data());
    return out;
}
inline Bytes Decrypt1(crypto::TQC_blockcipher& c, const Bytes& block) {
    Bytes out(block.size());
    c.DecryptECB(block.data(), out.data());
    return out;
}

}  // namespace crypto_test
