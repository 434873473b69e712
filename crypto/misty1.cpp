/*
 * Implements MISTY1 on the shared mode template. KeySetup expands the 128-bit key into K0..K7 plus
 * eight words derived through FI, then copies them into per-call subkey tables, so the rounds only
 * index FOKey and FLKey. A block is one little-endian 64-bit number split into four 16-bit words.
 * Encryption alternates FL layers with FO rounds over the two 32-bit halves, and decryption runs
 * the same steps in reverse order with FLInv.
 */
#include "crypto/misty1.h"

namespace crypto {

#include "crypto/misty1_tables.inc"

namespace {

// FI with its key split into the 7 high and 9 low bits; 32-bit arithmetic throughout.
inline uint32_t FI(uint32_t in, uint32_t k7, uint32_t k9) {
    // The 16-bit input splits into a 9-bit high part and a 7-bit low part; in must stay below
    // 65536 so that d9 indexes within the 512-entry table.
    uint32_t d9 = in >> 7, d7 = in & 0x7F;
    d9 = Misty1S9[d9] ^ d7;
    // The mask cuts the 9-bit d9 to 7 bits, keeping d7 inside the 128-entry table.
    d7 = (Misty1S7[d7] ^ k7 ^ d9) & 0x7F;
    d9 = Misty1S9[d9 ^ k9] ^ d7;
    return d7 << 9 | d9;
}

}  // namespace

TQC_misty1::TQC_misty1(rtl::TComponent* Owner) : TQC_cipher(Owner, 11, "Misty1", 64, 128) {
    Wipe();
}

TQC_misty1::~TQC_misty1() {
    if (Initialized()) Wipe();
}

void TQC_misty1::WipeKey() {
    SecureFill(EK, 0xFF, sizeof EK);
    SecureFill(FOKey, 0xFF, sizeof FOKey);
    SecureFill(FLKey, 0xFF, sizeof FLKey);
}

void TQC_misty1::KeySetup(const uint8_t* key, size_t bytes) {
    uint8_t buf[16] = {};
    std::memcpy(buf, key, bytes);
    for (int i = 0; i < 8; ++i) EK[i] = LoadBE16(buf + 2 * i);
    for (int i = 0; i < 8; ++i) {
        uint16_t k = EK[(i + 1) & 7];
        // K'i is FI of Ki keyed by Ki+1, the index wrapping at 8; the key word is split into 7 and
        // 9 bits as FI expects.
        EK[i + 8] = uint16_t(FI(EK[i], k >> 9, k & 0x1FF));
    }
    for (int k = 0; k < 8; ++k) {
        uint32_t* o = FOKey[k];
        uint16_t ki1 = EK[((k + 5) & 7) + 8], ki2 = EK[((k + 1) & 7) + 8], ki3 = EK[((k + 3) & 7) + 8];
        o[0] = EK[k];
        o[1] = ki1 >> 9;
        o[2] = ki1 & 0x1FF;
        o[3] = EK[(k + 2) & 7];
        o[4] = ki2 >> 9;
        o[5] = ki2 & 0x1FF;
        o[6] = EK[(k + 7) & 7];
        o[7] = ki3 >> 9;
        o[8] = ki3 & 0x1FF;
        o[9] = EK[(k + 4) & 7];
    }
    for (int k = 0; k < 10; ++k) {
        int h = k / 2;
        if (k % 2 == 0) {
            FLKey[k][0] = EK[h];                    // ANDed into the right half
            FLKey[k][1] = EK[((h + 6) & 7) + 8];    // ORed into the left half
        } else {
            FLKey[k][0] = EK[((h + 2) & 7) + 8];
            FLKey[k][1] = EK[(h + 4) & 7];
        }
    }
    SecureFill(buf, 0xFF, sizeof buf);
}

// FO on the halves (l, r) of a 32-bit value; XORs its result into (xl, xr).
inline void TQC_misty1::FO(uint32_t l, uint32_t r, int k, uint32_t& xl, uint32_t& xr) const {
    const uint32_t* o = FOKey[k];
    uint32_t t0 = FI(l ^ o[0], o[1], o[2]) ^ r;
    uint32_t t1 = FI(r ^ o[3], o[4], o[5]) ^ t0;
    t0 = FI(t0 ^ o[6], o[7], o[8]) ^ t1;
    xl ^= t1 ^ o[9];
    xr ^= t0;
}

inline void TQC_misty1::FL(uint32_t& l, uint32_t& r, int k) const {
    r ^= l & FLKey[k][0];
    l ^= r | FLKey[k][1];
}

inline void TQC_misty1::FLInv(uint32_t& l, uint32_t& r, int k) const {
    l ^= r | FLKey[k][1];
    r ^= l & FLKey[k][0];
}

// D0 is (b0, b1) and D1 is (b2, b3), high half first.
QZ_BLOCK_INLINE uint64_t TQC_misty1::EncryptNative(uint64_t x) const {
    uint32_t b0 = uint32_t(x >> 16) & 0xFFFF, b1 = uint32_t(x) & 0xFFFF;
    uint32_t b2 = uint32_t(x >> 48), b3 = uint32_t(x >> 32) & 0xFFFF;
    for (int r = 0; r < 8; r += 2) {
        FL(b0, b1, r);
        FL(b2, b3, r + 1);
        // FO takes its input halves by value and writes only the other pair, so D0 feeds D1 and
        // then the updated D1 feeds D0, together forming two rounds.
        FO(b0, b1, r, b2, b3);
        FO(b2, b3, r + 1, b0, b1);
    }
    FL(b0, b1, 8);
    FL(b2, b3, 9);
    // D1 first
    return uint64_t(b0) << 48 | uint64_t(b1) << 32 | uint64_t(b2) << 16 | b3;
}

QZ_BLOCK_INLINE uint64_t TQC_misty1::DecryptNative(uint64_t x) const {
    // Reads D0 from the high half, where encryption wrote it, and returns it to the low half at
    // the end, so the two directions invert each other.
    uint32_t b2 = uint32_t(x >> 16) & 0xFFFF, b3 = uint32_t(x) & 0xFFFF;
    uint32_t b0 = uint32_t(x >> 48), b1 = uint32_t(x >> 32) & 0xFFFF;
    FLInv(b0, b1, 8);
    FLInv(b2, b3, 9);
    for (int r = 6; r >= 0; r -= 2) {
        FO(b2, b3, r + 1, b0, b1);
        FO(b0, b1, r, b2, b3);
        FLInv(b0, b1, r);
        FLInv(b2, b3, r + 1);
    }
    return uint64_t(b2) << 48 | uint64_t(b3) << 32 | uint64_t(b0) << 16 | b1;
}

void TQC_misty1::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_misty1::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

template class TQC_cipher<TQC_misty1, 8>;

}  // namespace crypto
