/*
 * Carries out MISTY1. FI mixes a 16-bit word through the 9-bit and 7-bit S-boxes, and the key
 * schedule extends the eight 16-bit key words with eight FI-derived ones. The FO and FL layers
 * index that 16-word EK schedule. Encryption runs four pairs of FO rounds between FL layers, and
 * decryption walks the same indices backward with FLInv.
 */
#include "utilities/crypto/misty1.h"

namespace crypto {

#include "utilities/crypto/misty1_tables.inc"

namespace {

// Splits the input into a 9-bit high part and a 7-bit low part and recombines them with the 7-bit
// half on top; e.g. 0x1234 gives d9 = 0x24 and d7 = 0x34.
inline uint16_t FI(uint16_t in, uint16_t key) {
    uint16_t d9 = in >> 7, d7 = in & 0x7F;
    d9 = Misty1S9[d9] ^ d7;
    d7 = Misty1S7[d7] ^ (d9 & 0x7F);
    d7 ^= key >> 9;
    d9 ^= key & 0x1FF;
    d9 = Misty1S9[d9] ^ d7;
    return uint16_t(d7 << 9 | d9);
}

}  // namespace

TQC_misty1::TQC_misty1(rtl::TComponent* Owner) : TQC_cipher(Owner, 11, "Misty1", 64, 128) {
    Wipe();
}

TQC_misty1::~TQC_misty1() {
    if (Initialized()) Wipe();
}

void TQC_misty1::WipeKey() { SecureFill(EK, 0xFF, sizeof EK); }

void TQC_misty1::KeySetup(const uint8_t* key, size_t bytes) {
    // Keys shorter than 16 bytes are zero-padded, and the buffer is overwritten once the words are
    // taken.
    uint8_t buf[16] = {};
    std::memcpy(buf, key, bytes);
    for (int i = 0; i < 8; ++i) EK[i] = LoadBE16(buf + 2 * i);
    // K'i = FI(Ki, K(i+1 mod 8)), so i = 7 pairs K7 with K0.
    for (int i = 0; i < 8; ++i) EK[i + 8] = FI(EK[i], EK[(i + 1) & 7]);
    SecureFill(buf, 0xFF, sizeof buf);
}

inline uint32_t TQC_misty1::FO(uint32_t in, int k) const {
    uint16_t t0 = uint16_t(in >> 16), t1 = uint16_t(in);
    t0 ^= EK[k];
    t0 = FI(t0, EK[((k + 5) & 7) + 8]);
    t0 ^= t1;
    t1 ^= EK[(k + 2) & 7];
    t1 = FI(t1, EK[((k + 1) & 7) + 8]);
    t1 ^= t0;
    t0 ^= EK[(k + 7) & 7];
    t0 = FI(t0, EK[((k + 3) & 7) + 8]);
    t0 ^= t1;
    t1 ^= EK[(k + 4) & 7];
    return uint32_t(t1) << 16 | t0;
}

inline uint32_t TQC_misty1::FL(uint32_t in, int k) const {
    uint16_t d0 = uint16_t(in >> 16), d1 = uint16_t(in);
    // Even k takes an original word for the AND and a derived word for the OR, and odd k swaps
    // these roles.
    if (k % 2 == 0) {
        d1 ^= d0 & EK[k / 2];
        d0 ^= d1 | EK[((k / 2 + 6) & 7) + 8];
    } else {
        d1 ^= d0 & EK[(((k - 1) / 2 + 2) & 7) + 8];
        d0 ^= d1 | EK[((k - 1) / 2 + 4) & 7];
    }
    return uint32_t(d0) << 16 | d1;
}

inline uint32_t TQC_misty1::FLInv(uint32_t in, int k) const {
    uint16_t d0 = uint16_t(in >> 16), d1 = uint16_t(in);
    // Undoes FL by running its two steps in reverse order with the same key words.
    if (k % 2 == 0) {
        d0 ^= d1 | EK[((k / 2 + 6) & 7) + 8];
        d1 ^= d0 & EK[k / 2];
    } else {
        d0 ^= d1 | EK[((k - 1) / 2 + 4) & 7];
        d1 ^= d0 & EK[(((k - 1) / 2 + 2) & 7) + 8];
    }
    return uint32_t(d0) << 16 | d1;
}

uint64_t TQC_misty1::EncryptNative(uint64_t x) const {
    uint32_t d0 = uint32_t(x), d1 = uint32_t(x >> 32);
    // Each pass does two FO rounds, so four passes make the eight rounds; FL layers r and r+1
    // precede each pass, and layers 8 and 9 close the cipher.
    for (int r = 0; r < 8; r += 2) {
        d0 = FL(d0, r);
        d1 = FL(d1, r + 1);
        d1 ^= FO(d0, r);
        d0 ^= FO(d1, r + 1);
    }
    d0 = FL(d0, 8);
    d1 = FL(d1, 9);
    return uint64_t(d0) << 32 | d1;  // D1 first
}

uint64_t TQC_misty1::DecryptNative(uint64_t x) const {
    uint32_t d1 = uint32_t(x), d0 = uint32_t(x >> 32);
    d0 = FLInv(d0, 8);
    d1 = FLInv(d1, 9);
    for (int r = 6; r >= 0; r -= 2) {
        d0 ^= FO(d1, r + 1);
        d1 ^= FO(d0, r);
        d0 = FLInv(d0, r);
        d1 = FLInv(d1, r + 1);
    }
    return uint64_t(d1) << 32 | d0;
}

}  // namespace crypto
