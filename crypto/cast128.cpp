/*
 * Runs a 64-bit block cipher on big-endian 32-bit halves, with 16 masking and 16 rotation subkeys
 * in KeyData derived from the key zero-padded to 16 bytes. S1..S4 feed the three round functions,
 * and S5..S8 are used only by KeySetup. KeySetup must run before the block calls, since it also
 * sets Rounds, which the native routines read to choose 12 or 16 rounds.
 */
#include "crypto/cast128.h"

namespace crypto {

#include "crypto/cast128_tables.inc"

namespace {

const auto& S1 = Cast128S[0];
const auto& S2 = Cast128S[1];
const auto& S3 = Cast128S[2];
const auto& S4 = Cast128S[3];
const auto& S5 = Cast128S[4];
const auto& S6 = Cast128S[5];
const auto& S7 = Cast128S[6];
const auto& S8 = Cast128S[7];

// The three round functions differ in how the masking key meets the data (add, xor, subtract) and
// in how the four lookups combine; kr is already cut to 0..31 by KeySetup.
inline uint32_t F1(uint32_t d, uint32_t km, uint32_t kr) {
    uint32_t i = RotateLeft32(km + d, kr);
    return ((S1[i >> 24] ^ S2[(i >> 16) & 0xFF]) - S3[(i >> 8) & 0xFF]) + S4[i & 0xFF];
}
inline uint32_t F2(uint32_t d, uint32_t km, uint32_t kr) {
    uint32_t i = RotateLeft32(km ^ d, kr);
    return ((S1[i >> 24] - S2[(i >> 16) & 0xFF]) + S3[(i >> 8) & 0xFF]) ^ S4[i & 0xFF];
}
inline uint32_t F3(uint32_t d, uint32_t km, uint32_t kr) {
    uint32_t i = RotateLeft32(km - d, kr);
    return ((S1[i >> 24] + S2[(i >> 16) & 0xFF]) ^ S3[(i >> 8) & 0xFF]) - S4[i & 0xFF];
}

// 16 bytes viewed as four big-endian words, as the key schedule names them (x0..xF, z0..zF).
struct Quad {
    uint32_t w[4];
    // Byte i counts from the top byte of w[0]: i>>2 picks the word and i&3 the byte, so i=0xD
    // reads w[3] shifted right by 16.
    uint32_t operator[](int i) const { return (w[i >> 2] >> (24 - 8 * (i & 3))) & 0xFF; }
};

}  // namespace

TQC_cast128::TQC_cast128(rtl::TComponent* Owner) : TQC_cipher(Owner, 7, "Cast128", 64, 128) {
    Wipe();
}

TQC_cast128::~TQC_cast128() {
    if (Initialized()) Wipe();
}

void TQC_cast128::WipeKey() {
    SecureFill(KeyData, 0xFF, sizeof KeyData);
    // Rounds is overwritten too, leaving 0xFFFFFFFF, which the block routines treat as the
    // 16-round case.
    SecureFill(&Rounds, 0xFF, sizeof Rounds);
}

void TQC_cast128::KeySetup(const uint8_t* key, size_t bytes) {
    // bytes must not exceed 16, since memcpy writes into this 16-byte buffer.
    uint8_t buf[16] = {};
    std::memcpy(buf, key, bytes);
    // For example, a 10-byte key gives 12 rounds and an 11-byte key gives 16.
    Rounds = bytes <= 10 ? 12 : 16;
    Quad x, z;
    for (int i = 0; i < 4; ++i) x.w[i] = LoadBE32(buf + 4 * i);
    uint32_t* K = KeyData;
    // The first half writes KeyData[0..15] and the second KeyData[16..31]; x carries over, so the
    // second half continues where the first stopped.
    for (int half = 0; half < 2; ++half) {
        // Each z and x word reads words computed just above it, so these lines must keep their
        // order.
        z.w[0] = x.w[0] ^ S5[x[0xD]] ^ S6[x[0xF]] ^ S7[x[0xC]] ^ S8[x[0xE]] ^ S7[x[0x8]];
        z.w[1] = x.w[2] ^ S5[z[0x0]] ^ S6[z[0x2]] ^ S7[z[0x1]] ^ S8[z[0x3]] ^ S8[x[0xA]];
        z.w[2] = x.w[3] ^ S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S5[x[0x9]];
        z.w[3] = x.w[1] ^ S5[z[0xA]] ^ S6[z[0x9]] ^ S7[z[0xB]] ^ S8[z[0x8]] ^ S6[x[0xB]];
        K[0] = S5[z[0x8]] ^ S6[z[0x9]] ^ S7[z[0x7]] ^ S8[z[0x6]] ^ S5[z[0x2]];
        K[1] = S5[z[0xA]] ^ S6[z[0xB]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S6[z[0x6]];
        K[2] = S5[z[0xC]] ^ S6[z[0xD]] ^ S7[z[0x3]] ^ S8[z[0x2]] ^ S7[z[0x9]];
        K[3] = S5[z[0xE]] ^ S6[z[0xF]] ^ S7[z[0x1]] ^ S8[z[0x0]] ^ S8[z[0xC]];
        x.w[0] = z.w[2] ^ S5[z[0x5]] ^ S6[z[0x7]] ^ S7[z[0x4]] ^ S8[z[0x6]] ^ S7[z[0x0]];
        x.w[1] = z.w[0] ^ S5[x[0x0]] ^ S6[x[0x2]] ^ S7[x[0x1]] ^ S8[x[0x3]] ^ S8[z[0x2]];
        x.w[2] = z.w[1] ^ S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S5[z[0x1]];
        x.w[3] = z.w[3] ^ S5[x[0xA]] ^ S6[x[0x9]] ^ S7[x[0xB]] ^ S8[x[0x8]] ^ S6[z[0x3]];
        K[4] = S5[x[0x3]] ^ S6[x[0x2]] ^ S7[x[0xC]] ^ S8[x[0xD]] ^ S5[x[0x8]];
        K[5] = S5[x[0x1]] ^ S6[x[0x0]] ^ S7[x[0xE]] ^ S8[x[0xF]] ^ S6[x[0xD]];
        K[6] = S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x8]] ^ S8[x[0x9]] ^ S7[x[0x3]];
        K[7] = S5[x[0x5]] ^ S6[x[0x4]] ^ S7[x[0xA]] ^ S8[x[0xB]] ^ S8[x[0x7]];
        z.w[0] = x.w[0] ^ S5[x[0xD]] ^ S6[x[0xF]] ^ S7[x[0xC]] ^ S8[x[0xE]] ^ S7[x[0x8]];
        z.w[1] = x.w[2] ^ S5[z[0x0]] ^ S6[z[0x2]] ^ S7[z[0x1]] ^ S8[z[0x3]] ^ S8[x[0xA]];
        z.w[2] = x.w[3] ^ S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S5[x[0x9]];
        z.w[3] = x.w[1] ^ S5[z[0xA]] ^ S6[z[0x9]] ^ S7[z[0xB]] ^ S8[z[0x8]] ^ S6[x[0xB]];
        K[8] = S5[z[0x3]] ^ S6[z[0x2]] ^ S7[z[0xC]] ^ S8[z[0xD]] ^ S5[z[0x9]];
        K[9] = S5[z[0x1]] ^ S6[z[0x0]] ^ S7[z[0xE]] ^ S8[z[0xF]] ^ S6[z[0xC]];
        K[10] = S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x8]] ^ S8[z[0x9]] ^ S7[z[0x2]];
        K[11] = S5[z[0x5]] ^ S6[z[0x4]] ^ S7[z[0xA]] ^ S8[z[0xB]] ^ S8[z[0x6]];
        x.w[0] = z.w[2] ^ S5[z[0x5]] ^ S6[z[0x7]] ^ S7[z[0x4]] ^ S8[z[0x6]] ^ S7[z[0x0]];
        x.w[1] = z.w[0] ^ S5[x[0x0]] ^ S6[x[0x2]] ^ S7[x[0x1]] ^ S8[x[0x3]] ^ S8[z[0x2]];
        x.w[2] = z.w[1] ^ S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S5[z[0x1]];
        x.w[3] = z.w[3] ^ S5[x[0xA]] ^ S6[x[0x9]] ^ S7[x[0xB]] ^ S8[x[0x8]] ^ S6[z[0x3]];
        K[12] = S5[x[0x8]] ^ S6[x[0x9]] ^ S7[x[0x7]] ^ S8[x[0x6]] ^ S5[x[0x3]];
        K[13] = S5[x[0xA]] ^ S6[x[0xB]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S6[x[0x7]];
        K[14] = S5[x[0xC]] ^ S6[x[0xD]] ^ S7[x[0x3]] ^ S8[x[0x2]] ^ S7[x[0x8]];
        K[15] = S5[x[0xE]] ^ S6[x[0xF]] ^ S7[x[0x1]] ^ S8[x[0x0]] ^ S8[x[0xD]];
        K += 16;
    }
    // Keeps only the low five bits of the second half, turning them into rotation counts 0..31.
    for (int i = 16; i < 32; ++i) KeyData[i] &= 31;
    SecureFill(&x, 0xFF, sizeof x);
    SecureFill(&z, 0xFF, sizeof z);
    SecureFill(buf, 0xFF, sizeof buf);
}

QZ_BLOCK_INLINE uint64_t TQC_cast128::EncryptNative(uint64_t x) const {
    const uint32_t* Km = KeyData;
    const uint32_t* Kr = KeyData + 16;
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    // Rounds cycle through F1, F2, F3 by index, alternately updating l and r.
    l ^= F1(r, Km[0], Kr[0]);
    r ^= F2(l, Km[1], Kr[1]);
    l ^= F3(r, Km[2], Kr[2]);
    r ^= F1(l, Km[3], Kr[3]);
    l ^= F2(r, Km[4], Kr[4]);
    r ^= F3(l, Km[5], Kr[5]);
    l ^= F1(r, Km[6], Kr[6]);
    r ^= F2(l, Km[7], Kr[7]);
    l ^= F3(r, Km[8], Kr[8]);
    r ^= F1(l, Km[9], Kr[9]);
    l ^= F2(r, Km[10], Kr[10]);
    r ^= F3(l, Km[11], Kr[11]);
    if (Rounds > 12) {
        l ^= F1(r, Km[12], Kr[12]);
        r ^= F2(l, Km[13], Kr[13]);
        l ^= F3(r, Km[14], Kr[14]);
        r ^= F1(l, Km[15], Kr[15]);
    }
    // The halves are returned swapped, with r in the high word.
    return uint64_t(r) << 32 | l;
}

QZ_BLOCK_INLINE uint64_t TQC_cast128::DecryptNative(uint64_t x) const {
    const uint32_t* Km = KeyData;
    const uint32_t* Kr = KeyData + 16;
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    // Undoes the rounds in reverse index order, and each index keeps its function: 15 uses F1, 14
    // uses F3, 13 uses F2.
    if (Rounds > 12) {
        l ^= F1(r, Km[15], Kr[15]);
        r ^= F3(l, Km[14], Kr[14]);
        l ^= F2(r, Km[13], Kr[13]);
        r ^= F1(l, Km[12], Kr[12]);
    }
    l ^= F3(r, Km[11], Kr[11]);
    r ^= F2(l, Km[10], Kr[10]);
    l ^= F1(r, Km[9], Kr[9]);
    r ^= F3(l, Km[8], Kr[8]);
    l ^= F2(r, Km[7], Kr[7]);
    r ^= F1(l, Km[6], Kr[6]);
    l ^= F3(r, Km[5], Kr[5]);
    r ^= F2(l, Km[4], Kr[4]);
    l ^= F1(r, Km[3], Kr[3]);
    r ^= F3(l, Km[2], Kr[2]);
    l ^= F2(r, Km[1], Kr[1]);
    r ^= F1(l, Km[0], Kr[0]);
    // This applies the same swap as encryption, so decrypting a ciphertext restores the original
    // half order.
    return uint64_t(r) << 32 | l;
}

void TQC_cast128::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_cast128::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

// Explicit instantiation matching the header's extern template, so the block functions inline
// here.
template class TQC_cipher<TQC_cast128, 8>;

}  // namespace crypto
