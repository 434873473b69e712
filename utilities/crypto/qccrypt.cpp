/*
 * Supplies helpers shared by the ciphers and hashes: a byte-wise XOR, a fill that the compiler may
 * not drop, and the base-class constructors and checks, which report errors under the algorithm's
 * name.
 */
#include "utilities/crypto/qccrypt.h"

namespace crypto {

void XorBuffers(const void* In1, const void* In2, void* Out, size_t Size) {
    auto a = static_cast<const uint8_t*>(In1);
    auto b = static_cast<const uint8_t*>(In2);
    auto o = static_cast<uint8_t*>(Out);
    // Each output byte is written only after both inputs at that index are read, so Out may equal
    // In1 or In2.
    for (size_t i = 0; i < Size; ++i) o[i] = uint8_t(a[i] ^ b[i]);
}

void SecureFill(void* p, uint8_t value, size_t size) {
    if (size == 0) return;
    std::memset(p, value, size);
    // The empty asm claims to read the memory, so the stores above are never dead.
    __asm__ __volatile__("" : : "r"(p) : "memory");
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
    // Sizes are in bits. With a 128-bit maximum, 120 passes, while 100 (not a whole byte) and 0
    // throw.
    if (Size > FMaxKeySize || Size <= 0 || Size % 8 != 0)
        throw rtl::Exception(FAlgorithm + ": Invalid key size - " + rtl::IntToStr(Size));
}

TQC_hash::TQC_hash(rtl::TComponent* Owner, int ID, std::string Algorithm, int HashSize)
    : rtl::TComponent(Owner), FID(ID), FAlgorithm(std::move(Algorithm)), FHashSize(HashSize) {}

}  // namespace crypto
