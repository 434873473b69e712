/*
 * Computes SHA-1 digests over streamed input, using either a portable compressor or the x86 SHA
 * instructions, chosen by FHardware on each call. Init loads the standard initial hash and marks
 * the object ready. Update tracks the bit length in LenHi:LenLo, buffers partial blocks in Buffer
 * and sends whole blocks to Compress. Final pads the message, appends the length, writes 20
 * big-endian bytes and wipes all state, so Update and Final throw until Init runs again.
 */
#include "crypto/sha1.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZ_SHANI 1
#endif

namespace crypto {

namespace {

// Processes count consecutive 64-byte blocks, adding each block's result into the five hash words.
void CompressPortable(uint32_t* h, const uint8_t* p, size_t count) {
    uint32_t W[16];
    for (; count; --count, p += 64) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 16; ++t) W[t] = LoadBE32(p + 4 * t);
        // W is kept as a ring of 16 words: W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
        auto w = [&W](int t) {
            uint32_t x = RotateLeft32(W[(t + 13) & 15] ^ W[(t + 8) & 15] ^ W[(t + 2) & 15] ^ W[t & 15], 1);
            W[t & 15] = x;
            return x;
        };
// One SHA-1 round: the new a is rotl5(a) + f + e + k + w, and the other words shift down, with b
// rotated by 30 into c.
#define QZ_R(f, k, wt)                                          \
    {                                                           \
        uint32_t tmp = RotateLeft32(a, 5) + (f) + e + (k) + (wt); \
        e = d; d = c; c = RotateLeft32(b, 30); b = a; a = tmp;    \
    }
        // The first 16 rounds read the loaded words directly; from round 16 on, w computes each
        // word and overwrites the one from 16 rounds earlier. The four 20-round groups use choose,
        // parity, majority and parity.
        for (int t = 0; t < 16; ++t) QZ_R((b & c) | (~b & d), 0x5A827999, W[t]);
        for (int t = 16; t < 20; ++t) QZ_R((b & c) | (~b & d), 0x5A827999, w(t));
        for (int t = 20; t < 40; ++t) QZ_R(b ^ c ^ d, 0x6ED9EBA1, w(t));
        for (int t = 40; t < 60; ++t) QZ_R((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w(t));
        for (int t = 60; t < 80; ++t) QZ_R(b ^ c ^ d, 0xCA62C1D6, w(t));
#undef QZ_R
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    SecureZero(W, sizeof W);
}

#ifdef QZ_SHANI
template <int F>
__attribute__((target("sha,sse4.1,ssse3"))) inline void ShaGroup(int i, __m128i* W, __m128i& abcd,
                                                                __m128i& prev, __m128i& e,
                                                                const uint8_t* p) {
    // Reverses all 16 bytes, which converts the big-endian words and also puts word 0 in the top
    // lane, the order the SHA instructions use.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i wi;
    // Each call does four rounds, as group i of 20. Groups 0 to 3 load message words; later groups
    // derive theirs from the ring W, where W[i & 3] still holds group i - 4.
    if (i < 4)
        wi = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), mask);
    else
        wi = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(W[i & 3], W[(i + 1) & 3]), W[(i + 2) & 3]), W[(i + 3) & 3]);
    // The first group adds e directly. Later groups get e from sha1nexte applied to the abcd saved
    // four rounds earlier (prev). F selects the round function and constant used by sha1rnds4.
    __m128i ein = i == 0 ? _mm_add_epi32(e, wi) : _mm_sha1nexte_epu32(prev, wi);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, ein, F);
    W[i & 3] = wi;
}

__attribute__((target("sha,sse4.1,ssse3"))) void CompressSHANI(uint32_t* h, const uint8_t* p,
                                                              size_t count) {
    // Word order is reversed so that a sits in the top lane; e sits alone in the top lane of its
    // own vector.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)h), 0x1B);
    __m128i e = _mm_set_epi32(int(h[4]), 0, 0, 0);
    __m128i W[4];
    for (; count; --count, p += 64) {
        __m128i abcdSave = abcd, eSave = e, prev = abcd;
        for (int i = 0; i < 5; ++i) ShaGroup<0>(i, W, abcd, prev, e, p);
        for (int i = 5; i < 10; ++i) ShaGroup<1>(i, W, abcd, prev, e, p);
        for (int i = 10; i < 15; ++i) ShaGroup<2>(i, W, abcd, prev, e, p);
        for (int i = 15; i < 20; ++i) ShaGroup<3>(i, W, abcd, prev, e, p);
        // After 80 rounds, one instruction recovers the final e from prev and adds the saved e to
        // it, while abcd adds its saved value separately.
        e = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    // Restores the word order for h and takes e back from lane 3.
    _mm_storeu_si128((__m128i*)h, _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e, 3));
    for (auto& x : W) x = _mm_setzero_si128();
    __asm__ __volatile__("" : : "r"(W) : "memory");
}
#endif

}  // namespace

bool TQC_sha1::CpuHasSHA() {
#ifdef QZ_SHANI
    return CpuHasSHANI();
#else
    return false;
#endif
}

TQC_sha1::TQC_sha1(rtl::TComponent* Owner) : TQC_hash(Owner, 2, "SHA1", 160), FHardware(CpuHasSHA()) {
    Wipe();
}

TQC_sha1::~TQC_sha1() {
    if (FInitialized) Wipe();
}

// The hardware path can only be switched on where the processor supports the SHA instructions.
void TQC_sha1::UseHardwareSHA(bool Enable) { FHardware = Enable && CpuHasSHA(); }

void TQC_sha1::Wipe() {
    SecureZero(&LenHi, sizeof LenHi);
    SecureZero(&LenLo, sizeof LenLo);
    SecureZero(&Index, sizeof Index);
    SecureZero(CurrentHash, sizeof CurrentHash);
    SecureZero(Buffer, sizeof Buffer);
    FInitialized = false;
}

void TQC_sha1::Init() {
    Wipe();
    // Standard SHA-1 initial hash values.
    CurrentHash[0] = 0x67452301;
    CurrentHash[1] = 0xEFCDAB89;
    CurrentHash[2] = 0x98BADCFE;
    CurrentHash[3] = 0x10325476;
    CurrentHash[4] = 0xC3D2E1F0;
    FInitialized = true;
}

void TQC_sha1::Compress(const uint8_t* blocks, size_t count) {
#ifdef QZ_SHANI
    if (FHardware) return CompressSHANI(CurrentHash, blocks, count);
#endif
    CompressPortable(CurrentHash, blocks, count);
}

void TQC_sha1::Update(const void* Buf, size_t Size) {
    if (!FInitialized) throw rtl::Exception("SHA1: Not initialized");
    if (Size == 0) return;  // Buf may then be null
    // The bit length is a 64-bit count split across two words, taken modulo 2^64; e.g. LenLo =
    // 0xFFFFFFF8 plus one byte gives LenHi = 1, LenLo = 0.
    uint64_t bits = (uint64_t(LenHi) << 32 | LenLo) + uint64_t(Size) * 8;
    LenHi = uint32_t(bits >> 32);
    LenLo = uint32_t(bits);
    auto p = static_cast<const uint8_t*>(Buf);
    // A partial block is topped up first. With Index = 60 and Size = 70, four bytes complete the
    // block, one whole block of the remaining 66 is compressed directly, and 2 bytes remain with
    // Index = 2.
    if (Index > 0) {
        size_t n = std::min<size_t>(Size, 64 - Index);
        std::memcpy(Buffer + Index, p, n);
        Index += uint32_t(n);
        p += n;
        Size -= n;
        if (Index < 64) return;
        Compress(Buffer, 1);
        SecureZero(Buffer, sizeof Buffer);
        Index = 0;
    }
    // Whole blocks straight from the caller's memory.
    if (Size >= 64) {
        Compress(p, Size / 64);
        p += Size / 64 * 64;
        Size %= 64;
    }
    // The leftover tail, always under 64 bytes, waits in Buffer for the next Update or Final.
    std::memcpy(Buffer, p, Size);
    Index = uint32_t(Size);
}

void TQC_sha1::Final(void* Digest) {
    if (!FInitialized) throw rtl::Exception("SHA1: Not initialized");
    // Index is always below 64 here, so the 0x80 marker fits. With Index = 55, the marker and the
    // 8-byte length fit in one block; with Index = 56, a second block is needed.
    Buffer[Index] = 0x80;
    std::memset(Buffer + Index + 1, 0, 63 - Index);
    if (Index >= 56) {  // no room for the length: one more block
        Compress(Buffer, 1);
        std::memset(Buffer, 0, 56);
    }
    // The bit length goes big-endian into the last 8 bytes of the block.
    StoreBE32(Buffer + 56, LenHi);
    StoreBE32(Buffer + 60, LenLo);
    Compress(Buffer, 1);
    auto out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 5; ++i) StoreBE32(out + 4 * i, CurrentHash[i]);
    // The state is wiped, so another digest needs a fresh Init.
    Wipe();
}

}  // namespace crypto
