/*
 * Implements Twofish block encryption and decryption for 128-, 192- and 256-bit keys, including
 * CBC over whole blocks. The fixed q permutations and the combined q-and-MDS lookup tables are
 * built at compile time. KeySetup derives the 40 subkey words and four key-dependent S-box tables,
 * in which all q layers and the MDS multiply are already folded in. The word routines read SubKeys
 * and call G, so KeySetup must run before any block or CBC call; WipeKey overwrites both tables.
 */
#include "crypto/twofish.h"

#include <array>

namespace crypto {

namespace {

// Four 4-bit tables for each of the two q permutations, consumed only by MakeQ.
constexpr uint8_t QT[2][4][16] = {
    {{8, 1, 7, 13, 6, 15, 3, 2, 0, 11, 5, 9, 14, 12, 10, 4},
     {14, 12, 11, 8, 1, 2, 3, 5, 15, 4, 10, 6, 7, 0, 9, 13},
     {11, 10, 5, 14, 6, 13, 9, 0, 12, 8, 15, 3, 2, 4, 7, 1},
     {13, 7, 15, 4, 1, 2, 6, 14, 9, 11, 3, 0, 8, 5, 12, 10}},
    {{2, 8, 11, 13, 15, 7, 6, 14, 3, 1, 9, 4, 0, 10, 12, 5},
     {1, 14, 2, 11, 4, 12, 3, 7, 6, 13, 10, 5, 15, 9, 0, 8},
     {4, 12, 7, 5, 1, 6, 9, 10, 0, 14, 13, 8, 2, 11, 3, 15},
     {11, 9, 5, 1, 12, 3, 13, 14, 6, 4, 7, 15, 2, 0, 8, 10}},
};

// Builds one 8-bit q permutation. x splits into high nibble a and low nibble b, which are mixed
// and passed through two rounds of table lookups. ror4 rotates a nibble right by one, and (8 * a)
// & 15 moves a's low bit to the top of the nibble. Table 2 gives the output's low nibble and table
// 3 its high nibble.
constexpr std::array<uint8_t, 256> MakeQ(int which) {
    std::array<uint8_t, 256> q{};
    auto ror4 = [](int x) { return ((x >> 1) | (x << 3)) & 15; };
    for (int x = 0; x < 256; ++x) {
        int a = x >> 4, b = x & 15;
        int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        int a2 = QT[which][0][a1], b2 = QT[which][1][b1];
        int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
        q[size_t(x)] = uint8_t(QT[which][3][b3] << 4 | QT[which][2][a3]);
    }
    return q;
}

constexpr std::array<uint8_t, 256> Q0 = MakeQ(0);
constexpr std::array<uint8_t, 256> Q1 = MakeQ(1);

// Shift-and-add multiply in GF(2^8). poly includes the x^8 bit, so xoring it in after a doubling
// clears bit 8.
constexpr uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return uint8_t(r);
}

// MDS matrix columns over GF(2^8) mod x^8+x^6+x^5+x^3+1, each behind its byte's last q.
constexpr uint8_t MDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr std::array<std::array<uint32_t, 256>, 4> MakeMDSQ() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x) {
            // Column j serves input byte j, whose final q is Q1 for bytes 0 and 2 and Q0 for bytes
            // 1 and 3, matching the innermost q in H. Byte i of each entry holds MDS[i][j] times
            // q(x), so one lookup yields that byte's whole share of the MDS product.
            uint8_t y = (j == 0 || j == 2) ? Q1[size_t(x)] : Q0[size_t(x)];
            uint32_t w = 0;
            for (int i = 0; i < 4; ++i) w |= uint32_t(GfMul(MDS[i][j], y, 0x169)) << (8 * i);
            t[size_t(j)][size_t(x)] = w;
        }
    return t;
}

constexpr auto MDSQ = MakeMDSQ();

// The Reed-Solomon matrix that maps each 8 key bytes to one S-box key word in KeySetup.
constexpr uint8_t RS[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Byte j of a word, counting from the low byte.
inline uint8_t Byte(uint32_t w, int j) { return uint8_t(w >> (8 * j)); }

// h for K 64-bit key words, with the q layers written out per byte position; the last q of
// each byte is folded into MDSQ.
template <int K>
inline uint32_t H(uint32_t x, const uint32_t* L) {
    uint8_t b0 = Byte(x, 0), b1 = Byte(x, 1), b2 = Byte(x, 2), b3 = Byte(x, 3);
    // The extra q layers for 3 and 4 key units run first, each xored with bytes of the higher key
    // words. With K = 2, only L[0] and L[1] are used.
    if constexpr (K == 4) {
        b0 = Q1[b0] ^ Byte(L[3], 0); b1 = Q0[b1] ^ Byte(L[3], 1);
        b2 = Q0[b2] ^ Byte(L[3], 2); b3 = Q1[b3] ^ Byte(L[3], 3);
    }
    if constexpr (K >= 3) {
        b0 = Q1[b0] ^ Byte(L[2], 0); b1 = Q1[b1] ^ Byte(L[2], 1);
        b2 = Q0[b2] ^ Byte(L[2], 2); b3 = Q0[b3] ^ Byte(L[2], 3);
    }
    return MDSQ[0][Q0[Q0[b0] ^ Byte(L[1], 0)] ^ Byte(L[0], 0)] ^
           MDSQ[1][Q0[Q1[b1] ^ Byte(L[1], 1)] ^ Byte(L[0], 1)] ^
           MDSQ[2][Q1[Q0[b2] ^ Byte(L[1], 2)] ^ Byte(L[0], 2)] ^
           MDSQ[3][Q1[Q1[b3] ^ Byte(L[1], 3)] ^ Byte(L[0], 3)];
}

template <int K>
void FillSubKeys(uint32_t* sk, const uint32_t* Me, const uint32_t* Mo) {
    // rho copies a byte into all four positions; e.g. i = 3 gives inputs 0x06060606 for the even
    // key words and 0x07070707 for the odd ones. The largest byte used is 39, so no byte carries
    // into its neighbour.
    const uint32_t rho = 0x01010101;
    for (uint32_t i = 0; i < 20; ++i) {
        uint32_t a = H<K>(2 * i * rho, Me);
        uint32_t b = RotateLeft32(H<K>((2 * i + 1) * rho, Mo), 8);
        // The pseudo-Hadamard transform gives a + b and a + 2b mod 2^32, and the second is rotated
        // left by 9. Twenty iterations fill 40 words.
        sk[2 * i] = a + b;
        sk[2 * i + 1] = RotateLeft32(a + 2 * b, 9);
    }
}

// The key-dependent S-boxes folded with the MDS columns: each column j is h's byte j for
// every x, computed as four independent chains so that their loads overlap.
template <int K>
void FillSBoxes(uint32_t (*sb)[256], const uint32_t* L) {
    // Key words beyond K are set to zero but never read, since the if-constexpr blocks that would
    // use them are compiled out.
    const uint32_t l0 = L[0], l1 = L[1], l2 = K >= 3 ? L[2] : 0, l3 = K == 4 ? L[3] : 0;
    for (unsigned x = 0; x < 256; ++x) {
        unsigned b0 = x, b1 = x, b2 = x, b3 = x;
        if constexpr (K == 4) {
            b0 = Q1[b0] ^ (l3 & 0xFF); b1 = Q0[b1] ^ ((l3 >> 8) & 0xFF);
            b2 = Q0[b2] ^ ((l3 >> 16) & 0xFF); b3 = Q1[b3] ^ (l3 >> 24);
        }
        if constexpr (K >= 3) {
            b0 = Q1[b0] ^ (l2 & 0xFF); b1 = Q1[b1] ^ ((l2 >> 8) & 0xFF);
            b2 = Q0[b2] ^ ((l2 >> 16) & 0xFF); b3 = Q0[b3] ^ (l2 >> 24);
        }
        // sb[j][x] equals H's term for byte j with that byte set to x, so h of any word is the xor
        // of sb[j] looked up at each of its bytes.
        sb[0][x] = MDSQ[0][Q0[Q0[b0] ^ (l1 & 0xFF)] ^ (l0 & 0xFF)];
        sb[1][x] = MDSQ[1][Q0[Q1[b1] ^ ((l1 >> 8) & 0xFF)] ^ ((l0 >> 8) & 0xFF)];
        sb[2][x] = MDSQ[2][Q1[Q0[b2] ^ ((l1 >> 16) & 0xFF)] ^ ((l0 >> 16) & 0xFF)];
        sb[3][x] = MDSQ[3][Q1[Q1[b3] ^ (l1 >> 24)] ^ (l0 >> 24)];
    }
}

}  // namespace

// Plain-array copies of Q0 and Q1. E expands eight consecutive entries, and 32 expansions cover
// all 256.
constexpr uint8_t TwofishQ0[256] = {
#define E(i) Q0[i], Q0[i + 1], Q0[i + 2], Q0[i + 3], Q0[i + 4], Q0[i + 5], Q0[i + 6], Q0[i + 7]
    E(0), E(8), E(16), E(24), E(32), E(40), E(48), E(56), E(64), E(72), E(80), E(88), E(96),
    E(104), E(112), E(120), E(128), E(136), E(144), E(152), E(160), E(168), E(176), E(184),
    E(192), E(200), E(208), E(216), E(224), E(232), E(240), E(248),
#undef E
};
constexpr uint8_t TwofishQ1[256] = {
#define E(i) Q1[i], Q1[i + 1], Q1[i + 2], Q1[i + 3], Q1[i + 4], Q1[i + 5], Q1[i + 6], Q1[i + 7]
    E(0), E(8), E(16), E(24), E(32), E(40), E(48), E(56), E(64), E(72), E(80), E(88), E(96),
    E(104), E(112), E(120), E(128), E(136), E(144), E(152), E(160), E(168), E(176), E(184),
    E(192), E(200), E(208), E(216), E(224), E(232), E(240), E(248),
#undef E
};

TQC_twofish::TQC_twofish(rtl::TComponent* Owner) : TQC_cipher(Owner, 6, "Twofish", 128, 256) {
    Wipe();
}

TQC_twofish::~TQC_twofish() {
    if (Initialized()) Wipe();
}

void TQC_twofish::WipeKey() {
    SecureFill(SubKeys, 0xFF, sizeof SubKeys);
    SecureFill(SBox, 0xFF, sizeof SBox);
}

void TQC_twofish::KeySetup(const uint8_t* key, size_t bytes) {
    // The key is zero-padded to 32 bytes. k counts 64-bit key units: up to 16 bytes gives 2, up to
    // 24 gives 3, and anything longer gives 4.
    uint8_t buf[32] = {};
    std::memcpy(buf, key, bytes);
    int k = bytes <= 16 ? 2 : bytes <= 24 ? 3 : 4;  // key length in 64-bit units
    uint32_t Me[4], Mo[4], S[4];
    for (int i = 0; i < k; ++i) {
        // Even 32-bit key words go into Me and odd ones into Mo; FillSubKeys uses Me for its even
        // h inputs and Mo for its odd ones.
        Me[i] = LoadLE32(buf + 8 * i);
        Mo[i] = LoadLE32(buf + 8 * i + 4);
        uint32_t s = 0;
        // Byte r of each S-box key word is row r of RS times the unit's 8 bytes, reduced by 0x14D
        // rather than the MDS polynomial. With k = 2, bytes 0 to 7 give S[1] and bytes 8 to 15
        // give S[0].
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c) v ^= GfMul(RS[r][c], buf[8 * i + c], 0x14D);
            s |= uint32_t(v) << (8 * r);
        }
        S[k - 1 - i] = s;  // the S-box key words are used in reverse order
    }
    // Choosing the template by key size fixes the number of q layers at compile time.
    switch (k) {
        case 2: FillSubKeys<2>(SubKeys, Me, Mo); FillSBoxes<2>(SBox, S); break;
        case 3: FillSubKeys<3>(SubKeys, Me, Mo); FillSBoxes<3>(SBox, S); break;
        default: FillSubKeys<4>(SubKeys, Me, Mo); FillSBoxes<4>(SBox, S); break;
    }
    // Overwrites the stack copies of the key material.
    SecureFill(Me, 0xFF, sizeof Me);
    SecureFill(Mo, 0xFF, sizeof Mo);
    SecureFill(S, 0xFF, sizeof S);
    SecureFill(buf, 0xFF, sizeof buf);
}

// One block as four little-endian words, in place.
inline void TQC_twofish::EncryptWords(uint32_t* w) const {
    const uint32_t* K = SubKeys;
    // Input whitening uses K[0..3]. Each round pair uses four words from K[8] on, up to K[36..39]
    // for r = 14.
    uint32_t a = w[0] ^ K[0], b = w[1] ^ K[1], c = w[2] ^ K[2], d = w[3] ^ K[3];
    for (int r = 0; r < 16; r += 2) {
        // Each pass does two Feistel rounds: the first updates c and d from a and b, and the
        // second updates a and b from c and d, so no swap is needed between rounds. b is rotated
        // by 8 before G, and the outputs combine as t0 + t1 and t0 + 2 * t1.
        uint32_t t0 = G(a), t1 = G(RotateLeft32(b, 8));
        c = RotateRight32(c ^ (t0 + t1 + K[2 * r + 8]), 1);
        d = RotateLeft32(d, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
        t0 = G(c);
        t1 = G(RotateLeft32(d, 8));
        a = RotateRight32(a ^ (t0 + t1 + K[2 * r + 10]), 1);
        b = RotateLeft32(b, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
    }
    // Output whitening uses K[4..7], and writing c, d, a, b undoes the swap after the last round.
    w[0] = c ^ K[4];
    w[1] = d ^ K[5];
    w[2] = a ^ K[6];
    w[3] = b ^ K[7];
}

inline void TQC_twofish::DecryptWords(uint32_t* w) const {
    const uint32_t* K = SubKeys;
    // Runs EncryptWords backwards. It removes the output whitening first, then takes round pairs
    // from last to first, undoing each pair's second round (a, b) before its first (c, d), with
    // the rotations reversed.
    uint32_t c = w[0] ^ K[4], d = w[1] ^ K[5], a = w[2] ^ K[6], b = w[3] ^ K[7];
    for (int r = 14; r >= 0; r -= 2) {
        uint32_t t0 = G(c), t1 = G(RotateLeft32(d, 8));
        a = RotateLeft32(a, 1) ^ (t0 + t1 + K[2 * r + 10]);
        b = RotateRight32(b ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
        t0 = G(a);
        t1 = G(RotateLeft32(b, 8));
        c = RotateLeft32(c, 1) ^ (t0 + t1 + K[2 * r + 8]);
        d = RotateRight32(d ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
    }
    w[0] = a ^ K[0];
    w[1] = b ^ K[1];
    w[2] = c ^ K[2];
    w[3] = d ^ K[3];
}

void TQC_twofish::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    // Block bytes are read and written as little-endian words.
    uint32_t w[4] = {LoadLE32(in), LoadLE32(in + 4), LoadLE32(in + 8), LoadLE32(in + 12)};
    EncryptWords(w);
    for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, w[i]);
}

void TQC_twofish::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    uint32_t w[4] = {LoadLE32(in), LoadLE32(in + 4), LoadLE32(in + 8), LoadLE32(in + 12)};
    DecryptWords(w);
    for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, w[i]);
}

// CBC with the chain held as words rather than bytes.
void TQC_twofish::EncryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const {
    uint32_t c[4] = {LoadLE32(cv), LoadLE32(cv + 4), LoadLE32(cv + 8), LoadLE32(cv + 12)};
    for (size_t n = 0; n < blocks; ++n, in += 16, out += 16) {
        // The chain value becomes plaintext xor previous ciphertext and is encrypted in place, so
        // after the loop c holds the last ciphertext, which is written back to cv.
        for (int i = 0; i < 4; ++i) c[i] ^= LoadLE32(in + 4 * i);
        EncryptWords(c);
        for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, c[i]);
    }
    for (int i = 0; i < 4; ++i) StoreLE32(cv + 4 * i, c[i]);
}

void TQC_twofish::DecryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const {
    uint32_t c[4] = {LoadLE32(cv), LoadLE32(cv + 4), LoadLE32(cv + 8), LoadLE32(cv + 12)};
    for (size_t n = 0; n < blocks; ++n, in += 16, out += 16) {
        // Ciphertext words stay in x until after the plaintext is stored, then become the chain
        // value for the next block.
        uint32_t x[4] = {LoadLE32(in), LoadLE32(in + 4), LoadLE32(in + 8), LoadLE32(in + 12)};
        uint32_t p[4] = {x[0], x[1], x[2], x[3]};  // in may be out
        DecryptWords(p);
        for (int i = 0; i < 4; ++i) {
            StoreLE32(out + 4 * i, p[i] ^ c[i]);
            c[i] = x[i];
        }
    }
    for (int i = 0; i < 4; ++i) StoreLE32(cv + 4 * i, c[i]);
}

// This is the single explicit instantiation that the header's extern template declaration refers
// to.
template class TQC_cipher<TQC_twofish, 16>;

}  // namespace crypto
