/*
 * Implements GOST 28147-89 on the shared mode template. A key of up to 256 bits becomes eight
 * little-endian 32-bit words. Each round adds a key word to one half, substitutes the sum through
 * four byte-wide tables built at compile time from the eight 4-bit boxes, and XORs the result into
 * the other half. Encryption and decryption differ only in key-word order, and both treat the
 * block as one 64-bit number, so the CBC loop can keep the chain in a register.
 */
#include "crypto/gost.h"

#include <array>

namespace crypto {

constexpr uint8_t GostSBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

namespace {

// Four tables, each substituting one byte with two boxes and rotating the result by 11.
using Tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Tables MakeTables() {
    Tables t{};
    for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 256; ++x) {
            // Box 2k substitutes the low nibble of byte k and box 2k+1 its high nibble, so one
            // lookup replaces two; shifting into byte k's place before the rotate lets F be a
            // plain XOR of four lookups.
            uint32_t v = uint32_t(GostSBoxes[2 * k + 1][x >> 4] << 4 | GostSBoxes[2 * k][x & 15]);
            t[k][x] = RotateLeft32(v << (8 * k), 11);
        }
    return t;
}

constexpr Tables SubstTables = MakeTables();

inline uint32_t F(const Tables& t, uint32_t x) {
    return t[0][x & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[3][x >> 24];
}

}  // namespace

TQC_gost::TQC_gost(rtl::TComponent* Owner) : TQC_cipher(Owner, 8, "Gost", 64, 256) {
    Wipe();
}

TQC_gost::~TQC_gost() {
    if (Initialized()) Wipe();
}

void TQC_gost::WipeKey() { SecureFill(XKey, 0xFF, sizeof XKey); }

void TQC_gost::KeySetup(const uint8_t* key, size_t bytes) {
    // Zeroed so a key shorter than 32 bytes is padded with zero bytes; CheckKeySize has already
    // limited bytes to 32.
    uint8_t buf[32] = {};
    std::memcpy(buf, key, bytes);
    for (int i = 0; i < 8; ++i) XKey[i] = LoadLE32(buf + 4 * i);
    SecureFill(buf, 0xFF, sizeof buf);
}

QZ_BLOCK_INLINE uint64_t TQC_gost::EncryptNative(uint64_t x) const {
    const Tables& t = SubstTables;
    uint32_t n1 = uint32_t(x), n2 = uint32_t(x >> 32);
    // 24 rounds with key words 0 to 7 three times over, then 8 rounds below with words 7 down to
    // 0; the sums wrap modulo 2^32.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 8; i += 2) {
            n2 ^= F(t, n1 + XKey[i]);
            n1 ^= F(t, n2 + XKey[i + 1]);
        }
    for (int i = 7; i > 0; i -= 2) {
        n2 ^= F(t, n1 + XKey[i]);
        n1 ^= F(t, n2 + XKey[i - 1]);
    }
    return uint64_t(n1) << 32 | n2;  // N2 first
}

QZ_BLOCK_INLINE uint64_t TQC_gost::DecryptNative(uint64_t x) const {
    const Tables& t = SubstTables;
    uint32_t n1 = uint32_t(x), n2 = uint32_t(x >> 32);
    for (int i = 0; i < 8; i += 2) {
        n2 ^= F(t, n1 + XKey[i]);
        n1 ^= F(t, n2 + XKey[i + 1]);
    }
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 7; i > 0; i -= 2) {
            n2 ^= F(t, n1 + XKey[i]);
            n1 ^= F(t, n2 + XKey[i - 1]);
        }
    return uint64_t(n1) << 32 | n2;  // N2 first
}

void TQC_gost::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_gost::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

template class TQC_cipher<TQC_gost, 8>;

}  // namespace crypto
