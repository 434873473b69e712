/*
 * Runs a 64-bit block cipher on big-endian 32-bit halves, using an 18-word P array and four
 * 256-word S tables. KeySetup must run before any block call, because it rebuilds both arrays from
 * the BlowfishInit tables and the key.
 */
#include "crypto/blowfish.h"

namespace crypto {

#include "crypto/blowfish_tables.inc"

TQC_blowfish::TQC_blowfish(rtl::TComponent* Owner)
    : TQC_cipher(Owner, 5, "Blowfish", 64, 448) {
    Wipe();
}

TQC_blowfish::~TQC_blowfish() {
    if (Initialized()) Wipe();
}

void TQC_blowfish::WipeKey() {
    SecureFill(PBox, 0xFF, sizeof PBox);
    SecureFill(SBox, 0xFF, sizeof SBox);
}

inline void TQC_blowfish::Encrypt(uint32_t& l, uint32_t& r) const {
    auto F = [this](uint32_t x) {
        return ((SBox[0][x >> 24] + SBox[1][(x >> 16) & 0xFF]) ^ SBox[2][(x >> 8) & 0xFF]) +
               SBox[3][x & 0xFF];
    };
    // Each pass does two rounds with the halves alternating roles instead of swapping; the final
    // l=R, r=L supplies the one swap the output needs.
    uint32_t L = l, R = r;
    for (int i = 0; i < 16; i += 2) {
        L ^= PBox[i];
        R ^= F(L);
        R ^= PBox[i + 1];
        L ^= F(R);
    }
    L ^= PBox[16];
    R ^= PBox[17];
    l = R;
    r = L;
}

QZ_BLOCK_INLINE uint64_t TQC_blowfish::EncryptNative(uint64_t x) const {
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    Encrypt(l, r);
    return uint64_t(l) << 32 | r;
}

QZ_BLOCK_INLINE uint64_t TQC_blowfish::DecryptNative(uint64_t x) const {
    auto F = [this](uint32_t x) {
        return ((SBox[0][x >> 24] + SBox[1][(x >> 16) & 0xFF]) ^ SBox[2][(x >> 8) & 0xFF]) +
               SBox[3][x & 0xFF];
    };
    uint32_t L = uint32_t(x >> 32), R = uint32_t(x);
    // Walks P from 17 down to 2, reversing encryption, then PBox[1] and PBox[0] take the places of
    // PBox[16] and PBox[17].
    for (int i = 17; i > 1; i -= 2) {
        L ^= PBox[i];
        R ^= F(L);
        R ^= PBox[i - 1];
        L ^= F(R);
    }
    L ^= PBox[1];
    R ^= PBox[0];
    return uint64_t(R) << 32 | L;
}

void TQC_blowfish::KeySetup(const uint8_t* key, size_t bytes) {
    std::memcpy(PBox, BlowfishInitP, sizeof PBox);
    std::memcpy(SBox, BlowfishInitS, sizeof SBox);
    size_t j = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) {
            // Key bytes repeat cyclically, so bytes must be nonzero; with a 5-byte key, PBox[1]
            // takes bytes 4, 0, 1, 2.
            w = w << 8 | key[j];
            j = (j + 1) % bytes;
        }
        PBox[i] ^= w;
    }
    uint32_t l = 0, r = 0;
    // Chains from an all-zero block: each output overwrites the next two P words, then the S
    // words, so later encryptions already use the updated entries.
    for (int i = 0; i < 18; i += 2) {
        Encrypt(l, r);
        PBox[i] = l;
        PBox[i + 1] = r;
    }
    for (auto& s : SBox)
        for (int i = 0; i < 256; i += 2) {
            Encrypt(l, r);
            s[i] = l;
            s[i + 1] = r;
        }
    // Clears the stack copies of the last chained block.
    SecureFill(&l, 0xFF, sizeof l);
    SecureFill(&r, 0xFF, sizeof r);
}

void TQC_blowfish::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_blowfish::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

template class TQC_cipher<TQC_blowfish, 8>;

}  // namespace crypto
