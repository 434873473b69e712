/*
 * Implements IDEA on the shared mode template. A 128-bit key expands to 52 16-bit encryption
 * subkeys, and KeySetup derives the 52 decryption subkeys from them, inverting the multiplicative
 * ones modulo 65537 and negating the additive ones. One routine, Crypt, runs both directions,
 * since only the subkey array differs.
 */
#include "crypto/idea.h"

namespace crypto {

namespace {

// Multiplication modulo 65537, with 0 standing for 65536.
inline uint32_t Mul(uint32_t a, uint32_t b) {
    uint32_t p = a * b;
    if (p == 0) return (1 - a - b) & 0xFFFF;  // one factor is 0, that is 65536
    uint32_t lo = p & 0xFFFF, hi = p >> 16;
    // Since 65536 is -1 modulo 65537, hi*65536 + lo reduces to lo - hi, plus 65537 when negative;
    // e.g. 2*32768 gives lo 0 and hi 1, so 0 - 1 + 1 = 0, which stands for 65536.
    return (lo - hi + (lo < hi ? 1 : 0)) & 0xFFFF;
}

// Inverse modulo 65537 by the extended Euclidean algorithm; 0 and 1 are their own inverses.
uint16_t MulInv(uint16_t x) {
    if (x <= 1) return x;
    uint32_t t1 = 0x10001u / x, y = 0x10001u % x;
    if (y == 1) return uint16_t(1 - t1);
    uint32_t t0 = 1, a = x;
    do {
        uint32_t q = a / y;
        a %= y;
        t0 += q * t1;
        if (a == 1) return uint16_t(t0);
        q = y / a;
        y %= a;
        t1 += q * t0;
    } while (y != 1);
    return uint16_t(1 - t1);
}

}  // namespace

TQC_idea::TQC_idea(rtl::TComponent* Owner) : TQC_cipher(Owner, 12, "IDEA", 64, 128) { Wipe(); }

TQC_idea::~TQC_idea() {
    if (Initialized()) Wipe();
}

void TQC_idea::WipeKey() {
    SecureFill(EK, 0xFF, sizeof EK);
    SecureFill(DK, 0xFF, sizeof DK);
}

void TQC_idea::KeySetup(const uint8_t* key, size_t bytes) {
    uint8_t buf[16] = {};
    std::memcpy(buf, key, bytes);
    for (int i = 0; i < 8; ++i) EK[i] = LoadBE16(buf + 2 * i);
    // Each further group of eight is the 128-bit key rotated left by 25 bits.
    for (int i = 8; i < 52; ++i) {
        // Group g, starting at 8g, is built from group g-1: e.g. EK[8] takes the low 7 bits of
        // EK[1] as its top and the high 9 bits of EK[2] as its bottom.
        int base = (i & ~7) - 8;
        int j = i & 7;
        EK[i] = uint16_t(EK[base + ((j + 1) & 7)] << 9 | EK[base + ((j + 2) & 7)] >> 7);
    }

    // The 18 multiplicative subkeys inverted together: one inversion of their product, then
    // multiplications (Montgomery's trick); 0 stands for 65536 as everywhere in IDEA.
    constexpr uint32_t P = 65537;
    uint32_t a[18], prefix[18], inv[52] = {};
    for (int i = 0; i < 18; ++i) {
        // Index i/2*6 + (i%2)*3 is the first or fourth word of each six-word group, e.g. i = 17
        // gives 51; 0 becomes 65536 so the products stay true residues.
        uint32_t v = EK[i / 2 * 6 + (i % 2) * 3];
        a[i] = v ? v : 65536;
        prefix[i] = i ? uint32_t(uint64_t(prefix[i - 1]) * a[i] % P) : a[i];
    }
    uint32_t all = MulInv(uint16_t(prefix[17]));
    // A product of 65536 truncates to 0, which MulInv returns unchanged; 65536 is its own inverse,
    // so mapping 0 back to 65536 is correct.
    all = all ? all : 65536;
    for (int i = 17; i >= 0; --i) {
        uint32_t r = i ? uint32_t(uint64_t(all) * prefix[i - 1] % P) : all;
        inv[i / 2 * 6 + (i % 2) * 3] = r & 0xFFFF;
        all = uint32_t(uint64_t(all) * a[i] % P);
    }
    // Shadows MulInv for the rest of the setup: it looks up the precomputed inverse by x's offset
    // in EK, so it may only be given elements of EK, which k always points into.
    auto MulInv = [&](const uint16_t& x) { return uint16_t(inv[&x - EK]); };

    // DK is filled from its end, so the output-stage subkeys become decryption's first round and
    // the first round's become its output stage.
    uint16_t* p = DK + 52;
    const uint16_t* k = EK;
    uint16_t t1 = MulInv(*k++), t2 = uint16_t(-*k++), t3 = uint16_t(-*k++);
    *--p = MulInv(*k++);
    *--p = t3;
    *--p = t2;
    *--p = t1;
    for (int r = 0; r < 7; ++r) {
        t1 = *k++;
        *--p = *k++;
        *--p = t1;
        t1 = MulInv(*k++);
        t2 = uint16_t(-*k++);
        t3 = uint16_t(-*k++);
        *--p = MulInv(*k++);
        *--p = t2;  // the middle words swap places in the inner rounds
        *--p = t3;
        *--p = t1;
    }
    t1 = *k++;
    *--p = *k++;
    *--p = t1;
    t1 = MulInv(*k++);
    t2 = uint16_t(-*k++);
    t3 = uint16_t(-*k++);
    *--p = MulInv(*k++);
    *--p = t3;
    *--p = t2;
    *--p = t1;
    SecureFill(buf, 0xFF, sizeof buf);
    SecureFill(a, 0xFF, sizeof a);
    SecureFill(prefix, 0xFF, sizeof prefix);
    SecureFill(inv, 0xFF, sizeof inv);
}

QZ_BLOCK_INLINE uint64_t TQC_idea::Crypt(const uint16_t* k, uint64_t x) {
    // 16-bit words held in 32-bit variables, masked where a sum may carry.
    uint32_t x1 = uint32_t(x >> 48), x2 = uint32_t(x >> 32) & 0xFFFF, x3 = uint32_t(x >> 16) & 0xFFFF,
             x4 = uint32_t(x) & 0xFFFF;
    for (int r = 0; r < 8; ++r, k += 6) {
        x1 = Mul(x1, k[0]);
        x2 = (x2 + k[1]) & 0xFFFF;
        x3 = (x3 + k[2]) & 0xFFFF;
        x4 = Mul(x4, k[3]);
        uint32_t t0 = Mul(x1 ^ x3, k[4]);
        uint32_t t1 = Mul((t0 + (x2 ^ x4)) & 0xFFFF, k[5]);
        t0 = (t0 + t1) & 0xFFFF;
        x1 ^= t1;
        x4 ^= t0;
        uint32_t t = x2 ^ t0;
        x2 = x3 ^ t1;
        x3 = t;
    }
    return uint64_t(Mul(x1, k[0])) << 48 | uint64_t((x3 + k[1]) & 0xFFFF) << 32 |
           uint64_t((x2 + k[2]) & 0xFFFF) << 16 | Mul(x4, k[3]);
}

QZ_BLOCK_INLINE uint64_t TQC_idea::EncryptNative(uint64_t x) const { return Crypt(EK, x); }
QZ_BLOCK_INLINE uint64_t TQC_idea::DecryptNative(uint64_t x) const { return Crypt(DK, x); }

void TQC_idea::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(EncryptNative(LoadNative(in)), out);
}

void TQC_idea::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    StoreNative(DecryptNative(LoadNative(in)), out);
}

template class TQC_cipher<TQC_idea, 8>;

}  // namespace crypto
