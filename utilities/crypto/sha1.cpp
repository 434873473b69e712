/*
 * Computes SHA-1 incrementally. Init loads the starting hash values, and Update gathers input into
 * a 64-byte block and compresses each full one. Final pads, appends the bit length and writes the
 * 20-byte digest big-endian. Compress zeroes the block each time, and the padding relies on that;
 * Final wipes all state, so Init must run again before reuse.
 */
#include "utilities/crypto/sha1.h"

#include <algorithm>

namespace crypto {

TQC_sha1::TQC_sha1(rtl::TComponent* Owner) : TQC_hash(Owner, 2, "SHA1", 160) { Wipe(); }

TQC_sha1::~TQC_sha1() {
    if (FInitialized) Wipe();
}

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
    CurrentHash[0] = 0x67452301;
    CurrentHash[1] = 0xEFCDAB89;
    CurrentHash[2] = 0x98BADCFE;
    CurrentHash[3] = 0x10325476;
    CurrentHash[4] = 0xC3D2E1F0;
    FInitialized = true;
}

void TQC_sha1::Compress() {
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) W[t] = LoadBE32(Buffer + 4 * t);
    for (int t = 16; t < 80; ++t) W[t] = RotateLeft32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3],
             e = CurrentHash[4];
    auto step = [&](uint32_t f, uint32_t k, uint32_t w) {
        uint32_t t = RotateLeft32(a, 5) + f + e + k + w;
        e = d; d = c; c = RotateLeft32(b, 30); b = a; a = t;
    };
    for (int t = 0; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999, W[t]);
    for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1, W[t]);
    for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, W[t]);
    for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6, W[t]);
    CurrentHash[0] += a; CurrentHash[1] += b; CurrentHash[2] += c; CurrentHash[3] += d;
    CurrentHash[4] += e;
    SecureZero(W, sizeof W);
    SecureZero(Buffer, sizeof Buffer);
    Index = 0;
}

void TQC_sha1::Update(const void* Buf, size_t Size) {
    if (!FInitialized) throw rtl::Exception("SHA1: Not initialized");
    // The running length is kept in bits as a 64-bit count split into two words; e.g. 3 bytes
    // added to an empty hash leaves LenLo = 24.
    uint64_t bits = (uint64_t(LenHi) << 32 | LenLo) + uint64_t(Size) * 8;
    LenHi = uint32_t(bits >> 32);
    LenLo = uint32_t(bits);
    auto p = static_cast<const uint8_t*>(Buf);
    while (Size > 0) {
        // Copies at most the rest of the block: with 60 bytes waiting and 10 arriving, 4 complete
        // the block and the other 6 start the next.
        size_t n = std::min<size_t>(Size, 64 - Index);
        std::memcpy(Buffer + Index, p, n);
        Index += uint32_t(n);
        p += n;
        Size -= n;
        if (Index == 64) Compress();
    }
}

void TQC_sha1::Final(void* Digest) {
    if (!FInitialized) throw rtl::Exception("SHA1: Not initialized");
    // Index is always below 64 here, because Update compresses a full block at once; the zero
    // bytes after the marker come from the already cleared buffer.
    Buffer[Index] = 0x80;
    if (Index >= 56) Compress();  // no room for the length: one more block
    StoreBE32(Buffer + 56, LenHi);
    StoreBE32(Buffer + 60, LenLo);
    Compress();
    auto out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 5; ++i) StoreBE32(out + 4 * i, CurrentHash[i]);
    Wipe();
}

}  // namespace crypto
