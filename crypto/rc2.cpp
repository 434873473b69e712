/*
 * Implements RC2 with 1024 effective key bits on the shared mode template. KeySetup expands the
 * key to 128 bytes through the substitution table and packs them into 64 little-endian 16-bit
 * words. Encryption runs 16 mixing rounds with a mashing step after the 5th and the 11th, and
 * decryption applies the inverse steps in reverse order.
 */
#include "crypto/rc2.h"

namespace crypto {

#include "crypto/rc2_tables.inc"

TQC_rc2::TQC_rc2(rtl::TComponent* Owner) : TQC_cipher(Owner, 1, "RC2", 64, 1024) { Wipe(); }

TQC_rc2::~TQC_rc2() {
    if (Initialized()) Wipe();
}

void TQC_rc2::WipeKey() { SecureFill(KeyData, 0xFF, sizeof KeyData); }

void TQC_rc2::KeySetup(const uint8_t* key, size_t bytes) {
    uint8_t L[128];
    std::memcpy(L, key, bytes);
    // Each new byte comes from the previous byte plus the one a key length back, mod 256; e.g.
    // with a 16-byte key, L[16] uses L[15] + L[0]. A 128-byte key skips the loop.
    for (size_t i = bytes; i < 128; ++i) L[i] = RC2PiTable[uint8_t(L[i - 1] + L[i - bytes])];
    // With 1024 effective bits the reduction step touches L[0] only.
    L[0] = RC2PiTable[L[0]];
    for (int i = 0; i < 64; ++i) KeyData[i] = uint16_t(L[2 * i] | L[2 * i + 1] << 8);
    SecureFill(L, 0xFF, sizeof L);
}

QZ_BLOCK_INLINE uint64_t TQC_rc2::EncryptNative(uint64_t x) const {
    uint16_t r0 = uint16_t(x), r1 = uint16_t(x >> 16), r2 = uint16_t(x >> 32), r3 = uint16_t(x >> 48);
    const uint16_t* K = KeyData;
    auto mix = [&](int j) {
        // Each word adds a key word and a bitwise select of the other three, then rotates by 1, 2,
        // 3 or 5; words updated earlier in the round feed the later ones.
        r0 = RotateLeft16(uint16_t(r0 + K[j] + (r3 & r2) + (~r3 & r1)), 1);
        r1 = RotateLeft16(uint16_t(r1 + K[j + 1] + (r0 & r3) + (~r0 & r2)), 2);
        r2 = RotateLeft16(uint16_t(r2 + K[j + 2] + (r1 & r0) + (~r1 & r3)), 3);
        r3 = RotateLeft16(uint16_t(r3 + K[j + 3] + (r2 & r1) + (~r2 & r0)), 5);
    };
    auto mash = [&] {
        // Mashing adds a key word picked by the low 6 bits of another word, so the index never
        // leaves the 64 words.
        r0 = uint16_t(r0 + K[r3 & 63]);
        r1 = uint16_t(r1 + K[r0 & 63]);
        r2 = uint16_t(r2 + K[r1 & 63]);
        r3 = uint16_t(r3 + K[r2 & 63]);
    };
    for (int i = 0; i < 5; ++i) mix(4 * i);
    mash();
    for (int i = 5; i < 11; ++i) mix(4 * i);
    mash();
    for (int i = 11; i < 16; ++i) mix(4 * i);
    return uint64_t(r3) << 48 | uint64_t(r2) << 32 | uint64_t(r1) << 16 | r0;
}

QZ_BLOCK_INLINE uint64_t TQC_rc2::DecryptNative(uint64_t x) const {
    uint16_t r0 = uint16_t(x), r1 = uint16_t(x >> 16), r2 = uint16_t(x >> 32), r3 = uint16_t(x >> 48);
    const uint16_t* K = KeyData;
    auto rmix = [&](int j) {
        // Undoes mix from r3 back to r0, rotating right and then subtracting, because each forward
        // update read words already changed earlier in the round.
        r3 = uint16_t(RotateRight16(r3, 5) - K[j + 3] - (r2 & r1) - (~r2 & r0));
        r2 = uint16_t(RotateRight16(r2, 3) - K[j + 2] - (r1 & r0) - (~r1 & r3));
        r1 = uint16_t(RotateRight16(r1, 2) - K[j + 1] - (r0 & r3) - (~r0 & r2));
        r0 = uint16_t(RotateRight16(r0, 1) - K[j] - (r3 & r2) - (~r3 & r1));
    };
    auto rmash = [&] {
        r3 = uint16_t(r3 - K[r2 & 63]);
        r2 = uint16_t(r2 - K[r1 & 63]);
        r1 = uint16_t(r1 - K[r0 & 63]);
        r0 = uint16_t(r0 - K[r3 & 63]);
    };
    for (int i = 15; i >= 11; --i) rmix(4 * i);
    rmash();
    for (int i = 10; i >= 5; --i) rmix(4 * i);
    rmash();
    for (int i = 4; i >= 0; --i) rmix(4 * i);
    return uint64_t(r3) << 48 | uint64_t(r2) << 32 | uint64_t(r1) << 16 | r0;
}

void TQC_rc2::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_rc2::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

template class TQC_cipher<TQC_rc2, 8>;

}  // namespace crypto
