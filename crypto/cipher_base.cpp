/*
 * Holds the out-of-line parts of the cipher and hash base classes: a bytewise XOR of two buffers,
 * CPUID probes for the AES and SHA instruction paths, and the base constructors. It also holds the
 * two checks the mode code calls before keying or processing data, which throw rtl::Exception
 * prefixed with the algorithm name.
 */
#include "crypto/cipher_base.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QZ_X86 1
#endif

namespace crypto {

void XorBuffers(const void* In1, const void* In2, void* Out, size_t Size) {
    auto a = static_cast<const uint8_t*>(In1);
    auto b = static_cast<const uint8_t*>(In2);
    auto o = static_cast<uint8_t*>(Out);
    for (size_t i = 0; i < Size; ++i) o[i] = uint8_t(a[i] ^ b[i]);
}

bool CpuHasAESNI() {
#ifdef QZ_X86
    unsigned a, b, c, d;
    // __get_cpuid fails when leaf 1 is not available; leaf 1 ECX bit 25 reports AES and EDX bit 26
    // reports SSE2.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 25)) && (d & (1u << 26));  // AES, SSE2
#else
    return false;
#endif
}

bool CpuHasSHANI() {
#ifdef QZ_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Saved now because the leaf-7 query below overwrites c.
    bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));  // SHA
#else
    return false;
#endif
}

TQC_blockcipher::TQC_blockcipher(rtl::TComponent* Owner, int ID, std::string Algorithm,
                                 int BlockSize, int MaxKeySize)
    : rtl::TComponent(Owner),
      FID(ID),
      FAlgorithm(std::move(Algorithm)),
      FBlockSize(BlockSize),
      FMaxKeySize(MaxKeySize) {}

void TQC_blockcipher::CheckInitialized() const {
    if (!FInitialized) throw rtl::Exception(FAlgorithm + ": Not initialized");
}

void TQC_blockcipher::CheckKeySize(int Size) const {
    // Sizes are in bits: with MaxKeySize 256, a Size of 128 passes, while 100 (not whole bytes), 0
    // and 264 all throw.
    if (Size > FMaxKeySize || Size <= 0 || Size % 8 != 0)
        throw rtl::Exception(FAlgorithm + ": Invalid key size - " + rtl::IntToStr(Size));
}

TQC_hash::TQC_hash(rtl::TComponent* Owner, int ID, std::string Algorithm, int HashSize)
    : rtl::TComponent(Owner), FID(ID), FAlgorithm(std::move(Algorithm)), FHashSize(HashSize) {}

}  // namespace crypto
