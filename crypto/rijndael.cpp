/*
 * Implements AES block encryption and decryption for 128-, 192- and 256-bit keys, with two
 * interchangeable paths: portable table code and the x86 AES instructions. The S-box, its inverse
 * and the four rotated round tables in each direction are all computed at compile time from
 * GF(2^8) arithmetic. KeySetup must run before any block call, because it fills EncKey, DecKey and
 * NumRounds, which every block and CBC method reads. FHardware is set at construction or by
 * UseHardwareAES, and each call checks it to pick a path. The hardware CBC routines keep the round
 * keys in registers and overwrite those copies when they finish.
 */
#include "crypto/rijndael.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZ_AESNI 1
#endif

namespace crypto {

namespace {

// Multiplies by x in GF(2^8): shift left and, when the top bit falls out, reduce by the AES
// polynomial whose low byte is 0x1B; e.g. XTime(0x80) = 0x1B.
constexpr uint8_t XTime(uint8_t x) { return uint8_t(x << 1 ^ (x & 0x80 ? 0x1B : 0)); }

// Shift-and-add multiply: for each set bit of b, xor in the current a, doubling a with XTime each
// step; e.g. GMul(0x63, 3) = 0x63 ^ 0xC6 = 0xA5.
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// The S-box from its definition: inverse in GF(2^8) (through powers of the generator 3),
// then the affine map.
constexpr std::array<uint8_t, 256> MakeSBox() {
    std::array<uint8_t, 256> exp{}, log{}, s{};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[size_t(i)] = p;
        log[p] = uint8_t(i);
        // p ^= XTime(p) is p * 3, so exp walks the powers of 3 through all 255 nonzero elements
        // and log records each exponent.
        p ^= XTime(p);
    }
    for (int x = 0; x < 256; ++x) {
        // The inverse of x is exp of -log(x) mod 255, and 0 maps to 0. The five-step loop xors
        // 0x63 with b and its four rotations, so x = 0 gives 0x63 and x = 1 gives 0x63 ^ 0x1F =
        // 0x7C.
        uint8_t b = x ? exp[size_t((255 - log[size_t(x)]) % 255)] : 0, r = 0x63;
        for (int i = 0; i < 5; ++i) {
            r ^= b;
            b = uint8_t(b << 1 | b >> 7);
        }
        s[size_t(x)] = r;
    }
    return s;
}

constexpr std::array<uint8_t, 256> SBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInvSBox() {
    std::array<uint8_t, 256> s{};
    // Inverts the permutation by writing each input at its S-box output, so InvSBox[0x63] = 0.
    for (int x = 0; x < 256; ++x) s[SBox[size_t(x)]] = uint8_t(x);
    return s;
}

constexpr std::array<uint8_t, 256> InvSBox = MakeInvSBox();

using Table = std::array<std::array<uint32_t, 256>, 4>;

// Columns are little-endian words: row 0 in the low byte.
constexpr Table MakeTe() {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = SBox[size_t(x)];
        // An entry is the MixColumns column for s = S(x) entering at row 0, with bytes 2s, s, s,
        // 3s from low to high; x = 0 gives 0xA56363C6. Table k is that word rotated by 8k bits,
        // which is the same column for a byte entering at row k.
        uint32_t w = uint32_t(GMul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                     uint32_t(GMul(s, 3)) << 24;
        for (int k = 0; k < 4; ++k) t[size_t(k)][size_t(x)] = RotateLeft32(w, unsigned(8 * k));
    }
    return t;
}

constexpr Table MakeTd() {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = InvSBox[size_t(x)];
        // Same layout for InvMixColumns, using coefficients 14, 9, 13 and 11 on the inverse S-box
        // output.
        uint32_t w = uint32_t(GMul(s, 14)) | uint32_t(GMul(s, 9)) << 8 |
                     uint32_t(GMul(s, 13)) << 16 | uint32_t(GMul(s, 11)) << 24;
        for (int k = 0; k < 4; ++k) t[size_t(k)][size_t(x)] = RotateLeft32(w, unsigned(8 * k));
    }
    return t;
}

constexpr Table Te = MakeTe();
constexpr Table Td = MakeTd();

inline uint32_t B0(uint32_t w) { return w & 0xFF; }
inline uint32_t B1(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w >> 24; }

inline uint32_t SubWord(uint32_t w) {
    return uint32_t(SBox[B0(w)]) | uint32_t(SBox[B1(w)]) << 8 | uint32_t(SBox[B2(w)]) << 16 |
           uint32_t(SBox[B3(w)]) << 24;
}

inline uint32_t InvMixColumn(uint32_t w) {
    // Td applies InvSBox to its index, so feeding it SBox of each byte cancels the substitution
    // and leaves only InvMixColumns on the word. KeySetup uses this to turn encryption round keys
    // into keys for the equivalent inverse cipher.
    return Td[0][SBox[B0(w)]] ^ Td[1][SBox[B1(w)]] ^ Td[2][SBox[B2(w)]] ^ Td[3][SBox[B3(w)]];
}

#ifdef QZ_AESNI
__attribute__((target("aes,sse2"))) void HwEncrypt(const uint8_t (*k)[16], int nr,
                                                   const uint8_t* in, uint8_t* out) {
    // Initial key xor, nr - 1 full rounds, then the last round without MixColumns. Round keys use
    // aligned loads, which the alignas(16) key arrays satisfy; the data may be unaligned.
    __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128((const __m128i*)k[0]));
    for (int r = 1; r < nr; ++r) s = _mm_aesenc_si128(s, _mm_load_si128((const __m128i*)k[r]));
    s = _mm_aesenclast_si128(s, _mm_load_si128((const __m128i*)k[nr]));
    _mm_storeu_si128((__m128i*)out, s);
}

__attribute__((target("aes,sse2"))) void HwDecrypt(const uint8_t (*k)[16], int nr,
                                                   const uint8_t* in, uint8_t* out) {
    // Expects keys of the equivalent inverse cipher in forward order, as KeySetup stores them in
    // DecKey.
    __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128((const __m128i*)k[0]));
    for (int r = 1; r < nr; ++r) s = _mm_aesdec_si128(s, _mm_load_si128((const __m128i*)k[r]));
    s = _mm_aesdeclast_si128(s, _mm_load_si128((const __m128i*)k[nr]));
    _mm_storeu_si128((__m128i*)out, s);
}

// The decryption keys of the equivalent inverse cipher from the encryption keys.
__attribute__((target("aes,sse2"))) void HwInvertKeys(const uint8_t (*ek)[16], uint8_t (*dk)[16], int nr) {
    // Reverses the key order and passes each inner key through InvMixColumns; the first and last
    // keys are copied unchanged.
    _mm_store_si128((__m128i*)dk[0], _mm_load_si128((const __m128i*)ek[nr]));
    for (int r = 1; r < nr; ++r)
        _mm_store_si128((__m128i*)dk[r], _mm_aesimc_si128(_mm_load_si128((const __m128i*)ek[nr - r])));
    _mm_store_si128((__m128i*)dk[nr], _mm_load_si128((const __m128i*)ek[0]));
}

template <int NR>
__attribute__((target("aes,sse2"))) void HwEncryptCBC(const uint8_t (*k)[16], uint8_t* cv,
                                                      const uint8_t* in, uint8_t* out, size_t n) {
    __m128i rk[NR + 1];
    for (int r = 0; r <= NR; ++r) rk[r] = _mm_load_si128((const __m128i*)k[r]);
    __m128i c = _mm_loadu_si128((const __m128i*)cv);
    for (size_t i = 0; i < n; ++i) {
        // CBC encryption is serial: each block is xored with the previous ciphertext c, which
        // starts from cv, before it is encrypted. cv receives the last ciphertext, so a later call
        // continues the chain.
        __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(in + 16 * i)), c);
        s = _mm_xor_si128(s, rk[0]);
        for (int r = 1; r < NR; ++r) s = _mm_aesenc_si128(s, rk[r]);
        c = _mm_aesenclast_si128(s, rk[NR]);
        _mm_storeu_si128((__m128i*)(out + 16 * i), c);
    }
    _mm_storeu_si128((__m128i*)cv, c);
    // Overwrites the register copies of the keys; the empty asm that takes rk and clobbers memory
    // keeps the compiler from removing these stores as dead.
    for (auto& x : rk) x = _mm_set1_epi8(-1);
    __asm__ __volatile__("" : : "r"(rk) : "memory");
}

template <int NR>
__attribute__((target("aes,sse2"))) void HwDecryptCBC(const uint8_t (*k)[16], uint8_t* cv,
                                                      const uint8_t* in, uint8_t* out, size_t n) {
    __m128i rk[NR + 1];
    for (int r = 0; r <= NR; ++r) rk[r] = _mm_load_si128((const __m128i*)k[r]);
    __m128i c = _mm_loadu_si128((const __m128i*)cv);
    size_t i = 0;
    // Eight blocks at a time: decryption has no chain dependency between blocks.
    for (; i + 8 <= n; i += 8) {
        // All eight ciphertext blocks are loaded into x before any output is stored, so out may
        // equal in. x also keeps each ciphertext for the next block's xor.
        const __m128i* p = (const __m128i*)(in + 16 * i);
        __m128i x[8], st[8];
        for (int j = 0; j < 8; ++j) {
            x[j] = _mm_loadu_si128(p + j);
            st[j] = _mm_xor_si128(x[j], rk[0]);
        }
        for (int r = 1; r < NR; ++r)
            for (int j = 0; j < 8; ++j) st[j] = _mm_aesdec_si128(st[j], rk[r]);
        __m128i* q = (__m128i*)(out + 16 * i);
        for (int j = 0; j < 8; ++j) {
            // Plaintext j is the decryption of block j xored with ciphertext j - 1; the first
            // block of a batch uses the carried chain value.
            __m128i prev = j ? x[j - 1] : c;
            _mm_storeu_si128(q + j, _mm_xor_si128(_mm_aesdeclast_si128(st[j], rk[NR]), prev));
        }
        c = x[7];
    }
    // Handles the remaining n % 8 blocks one at a time, loading each ciphertext into x before its
    // output is stored.
    for (; i < n; ++i) {
        __m128i x = _mm_loadu_si128((const __m128i*)(in + 16 * i));
        __m128i s = _mm_xor_si128(x, rk[0]);
        for (int r = 1; r < NR; ++r) s = _mm_aesdec_si128(s, rk[r]);
        s = _mm_xor_si128(_mm_aesdeclast_si128(s, rk[NR]), c);
        c = x;
        _mm_storeu_si128((__m128i*)(out + 16 * i), s);
    }
    _mm_storeu_si128((__m128i*)cv, c);
    for (auto& x : rk) x = _mm_set1_epi8(-1);
    __asm__ __volatile__("" : : "r"(rk) : "memory");
}
#endif

}  // namespace

bool TQC_rijndael::CpuHasAES() {
#ifdef QZ_AESNI
    return CpuHasAESNI();
#else
    return false;
#endif
}

TQC_rijndael::TQC_rijndael(rtl::TComponent* Owner)
    : TQC_cipher(Owner, 9, "Rijndael", 128, 256), FHardware(CpuHasAES()) {
    Wipe();
}

TQC_rijndael::~TQC_rijndael() {
    if (Initialized()) Wipe();
}

// Asking for the hardware path on a processor without AES instructions leaves it off.
void TQC_rijndael::UseHardwareAES(bool Enable) { FHardware = Enable && CpuHasAES(); }

void TQC_rijndael::WipeKey() {
    // NumRounds is overwritten too, so KeySetup must run again before any further block call.
    SecureFill(EncKey, 0xFF, sizeof EncKey);
    SecureFill(DecKey, 0xFF, sizeof DecKey);
    SecureFill(&NumRounds, 0xFF, sizeof NumRounds);
}

void TQC_rijndael::KeySetup(const uint8_t* key, size_t bytes) {
    // A short key is zero-padded up to its size class; e.g. a 20-byte key becomes a 24-byte key
    // with four zero bytes.
    uint8_t buf[32] = {};
    std::memcpy(buf, key, bytes);
    // Up to 16 bytes gives 4 words and 10 rounds, up to 24 bytes gives 6 and 12, and anything
    // longer gives 8 and 14. The schedule needs 4 * (rounds + 1) words, at most 60, which is the
    // size of w.
    int nk = bytes <= 16 ? 4 : bytes <= 24 ? 6 : 8;
    NumRounds = nk + 6;
    uint32_t w[60];
    for (int i = 0; i < nk; ++i) w[i] = LoadLE32(buf + 4 * i);
    uint8_t rcon = 1;
    int total = 4 * (NumRounds + 1);
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // Key byte 0 is the low byte of a word, so RotWord (first byte moved to the end) is a
            // right rotation by 8. The round constant goes into that first byte and doubles each
            // time: 1, 2, 4, ..., 0x80, 0x1B, 0x36.
            t = SubWord(RotateRight32(t, 8)) ^ rcon;
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    for (int r = 0; r <= NumRounds; ++r)
        for (int c = 0; c < 4; ++c) StoreLE32(EncKey[r] + 4 * c, w[4 * r + c]);
#ifdef QZ_AESNI
    // The hardware path derives the decryption keys from EncKey with the AES instruction; the
    // software loop below builds the same equivalent inverse keys from w.
    if (FHardware) {
        HwInvertKeys(EncKey, DecKey, NumRounds);
    } else
#endif
    {
        // Decryption round r uses encryption round NumRounds - r. The inner keys go through
        // InvMixColumn so that a Td round can add them after its mixing.
        for (int r = 0; r <= NumRounds; ++r)
            for (int c = 0; c < 4; ++c) {
                uint32_t d = w[4 * (NumRounds - r) + c];
                if (r != 0 && r != NumRounds) d = InvMixColumn(d);
                StoreLE32(DecKey[r] + 4 * c, d);
            }
    }
    // Overwrites the expanded schedule and the padded key copy on the stack.
    SecureFill(w, 0xFF, sizeof w);
    SecureFill(buf, 0xFF, sizeof buf);
}

void TQC_rijndael::EncryptBlock(const uint8_t* in, uint8_t* out) const {
#ifdef QZ_AESNI
    if (FHardware) return HwEncrypt(EncKey, NumRounds, in, out);
#endif
    const uint8_t* k = EncKey[0];
    uint32_t s0 = LoadLE32(in) ^ LoadLE32(k), s1 = LoadLE32(in + 4) ^ LoadLE32(k + 4),
             s2 = LoadLE32(in + 8) ^ LoadLE32(k + 8), s3 = LoadLE32(in + 12) ^ LoadLE32(k + 12);
    // For output column c, row k takes byte k of column (c + k) mod 4, which folds ShiftRows into
    // the Te lookups; e.g. t1 reads its rows from s1, s2, s3 and s0.
    for (int r = 1; r < NumRounds; ++r) {
        k = EncKey[r];
        uint32_t t0 = Te[0][B0(s0)] ^ Te[1][B1(s1)] ^ Te[2][B2(s2)] ^ Te[3][B3(s3)] ^ LoadLE32(k);
        uint32_t t1 = Te[0][B0(s1)] ^ Te[1][B1(s2)] ^ Te[2][B2(s3)] ^ Te[3][B3(s0)] ^ LoadLE32(k + 4);
        uint32_t t2 = Te[0][B0(s2)] ^ Te[1][B1(s3)] ^ Te[2][B2(s0)] ^ Te[3][B3(s1)] ^ LoadLE32(k + 8);
        uint32_t t3 = Te[0][B0(s3)] ^ Te[1][B1(s0)] ^ Te[2][B2(s1)] ^ Te[3][B3(s2)] ^ LoadLE32(k + 12);
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    k = EncKey[NumRounds];
    // The last round has no MixColumns, so only S-box bytes are combined, with the same row
    // shifts.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(SBox[B0(a)]) | uint32_t(SBox[B1(b)]) << 8 | uint32_t(SBox[B2(c)]) << 16 |
               uint32_t(SBox[B3(d)]) << 24;
    };
    StoreLE32(out, last(s0, s1, s2, s3) ^ LoadLE32(k));
    StoreLE32(out + 4, last(s1, s2, s3, s0) ^ LoadLE32(k + 4));
    StoreLE32(out + 8, last(s2, s3, s0, s1) ^ LoadLE32(k + 8));
    StoreLE32(out + 12, last(s3, s0, s1, s2) ^ LoadLE32(k + 12));
}

void TQC_rijndael::DecryptBlock(const uint8_t* in, uint8_t* out) const {
#ifdef QZ_AESNI
    if (FHardware) return HwDecrypt(DecKey, NumRounds, in, out);
#endif
    const uint8_t* k = DecKey[0];
    uint32_t s0 = LoadLE32(in) ^ LoadLE32(k), s1 = LoadLE32(in + 4) ^ LoadLE32(k + 4),
             s2 = LoadLE32(in + 8) ^ LoadLE32(k + 8), s3 = LoadLE32(in + 12) ^ LoadLE32(k + 12);
    for (int r = 1; r < NumRounds; ++r) {
        k = DecKey[r];
        // The inverse ShiftRows runs the other way: row k of column c comes from column (c - k)
        // mod 4, so t0 reads s0, s3, s2 and s1.
        uint32_t t0 = Td[0][B0(s0)] ^ Td[1][B1(s3)] ^ Td[2][B2(s2)] ^ Td[3][B3(s1)] ^ LoadLE32(k);
        uint32_t t1 = Td[0][B0(s1)] ^ Td[1][B1(s0)] ^ Td[2][B2(s3)] ^ Td[3][B3(s2)] ^ LoadLE32(k + 4);
        uint32_t t2 = Td[0][B0(s2)] ^ Td[1][B1(s1)] ^ Td[2][B2(s0)] ^ Td[3][B3(s3)] ^ LoadLE32(k + 8);
        uint32_t t3 = Td[0][B0(s3)] ^ Td[1][B1(s2)] ^ Td[2][B2(s1)] ^ Td[3][B3(s0)] ^ LoadLE32(k + 12);
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    k = DecKey[NumRounds];
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(InvSBox[B0(a)]) | uint32_t(InvSBox[B1(b)]) << 8 |
               uint32_t(InvSBox[B2(c)]) << 16 | uint32_t(InvSBox[B3(d)]) << 24;
    };
    StoreLE32(out, last(s0, s3, s2, s1) ^ LoadLE32(k));
    StoreLE32(out + 4, last(s1, s0, s3, s2) ^ LoadLE32(k + 4));
    StoreLE32(out + 8, last(s2, s1, s0, s3) ^ LoadLE32(k + 8));
    StoreLE32(out + 12, last(s3, s2, s1, s0) ^ LoadLE32(k + 12));
}

void TQC_rijndael::EncryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out,
                                    size_t blocks) const {
#ifdef QZ_AESNI
    if (FHardware) {
        // KeySetup only produces 10, 12 or 14 rounds, so the default case is the 14-round one.
        switch (NumRounds) {
            case 10: return HwEncryptCBC<10>(EncKey, cv, in, out, blocks);
            case 12: return HwEncryptCBC<12>(EncKey, cv, in, out, blocks);
            default: return HwEncryptCBC<14>(EncKey, cv, in, out, blocks);
        }
    }
#endif
    for (size_t i = 0; i < blocks; ++i) {
        // The software path works inside cv: xor the plaintext in, encrypt in place, then copy to
        // out. cv ends holding the last ciphertext.
        for (int j = 0; j < 16; ++j) cv[j] ^= in[16 * i + size_t(j)];
        EncryptBlock(cv, cv);
        std::memcpy(out + 16 * i, cv, 16);
    }
}

void TQC_rijndael::DecryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out,
                                    size_t blocks) const {
#ifdef QZ_AESNI
    if (FHardware) {
        switch (NumRounds) {
            case 10: return HwDecryptCBC<10>(DecKey, cv, in, out, blocks);
            case 12: return HwDecryptCBC<12>(DecKey, cv, in, out, blocks);
            default: return HwDecryptCBC<14>(DecKey, cv, in, out, blocks);
        }
    }
#endif
    alignas(16) uint8_t s[16], t[16];
    for (size_t i = 0; i < blocks; ++i) {
        // The ciphertext is copied to s before decrypting, so out may equal in, and s still
        // supplies the next chain value.
        std::memcpy(s, in + 16 * i, 16);
        DecryptBlock(s, t);
        for (int j = 0; j < 16; ++j) out[16 * i + size_t(j)] = uint8_t(t[j] ^ cv[j]);
        std::memcpy(cv, s, 16);
    }
    SecureFill(s, 0xFF, sizeof s);
    SecureFill(t, 0xFF, sizeof t);
}

// This is the single explicit instantiation that the header's extern template declaration refers
// to.
template class TQC_cipher<TQC_rijndael, 16>;

}  // namespace crypto
