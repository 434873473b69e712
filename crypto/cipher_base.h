// Abstract block cipher and hash, the bit routines the algorithms share, and wiping.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/rtl/classes.h"
#include "platform/rtl/endian.h"

namespace crypto {

// ---- bit routines --------------------------------------------------------------

constexpr uint16_t RotateLeft16(uint16_t x, unsigned n) {
    n &= 15;
    return uint16_t((x << n) | (x >> ((16 - n) & 15)));
}
constexpr uint16_t RotateRight16(uint16_t x, unsigned n) {
    n &= 15;
    return uint16_t((x >> n) | (x << ((16 - n) & 15)));
}
constexpr uint32_t RotateLeft32(uint32_t x, unsigned n) {
    n &= 31;
    return (x << n) | (x >> ((32 - n) & 31));
}
constexpr uint32_t RotateRight32(uint32_t x, unsigned n) {
    n &= 31;
    return (x >> n) | (x << ((32 - n) & 31));
}
void XorBuffers(const void* In1, const void* In2, void* Out, size_t Size);

// Overwrites memory in a way the optimiser may not drop, even right before it is freed:
// the empty asm claims to read the memory, so the stores before it are never dead. Inline,
// so that fixed sizes become a few plain stores.
inline void SecureFill(void* p, uint8_t value, size_t size) {
    std::memset(p, value, size);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
inline void SecureZero(void* p, size_t size) { SecureFill(p, 0, size); }

// Processor features for the optional instruction-set paths (x86 only; false elsewhere).
bool CpuHasAESNI();  // AES-NI with SSE2
bool CpuHasSHANI();  // SHA extensions with SSSE3 and SSE4.1

// ---- byte order -------------------------------------------------------------------

using rtl::LoadBE16;
using rtl::LoadBE32;
using rtl::LoadBE64;
using rtl::LoadLE16;
using rtl::LoadLE32;
using rtl::LoadLE64;
using rtl::StoreBE16;
using rtl::StoreBE32;
using rtl::StoreBE64;
using rtl::StoreLE16;
using rtl::StoreLE32;
using rtl::StoreLE64;

// ---- the two abstract classes ---------------------------------------------------

class TQC_blockcipher : public rtl::TComponent {
public:
    int ID() const { return FID; }
    bool Initialized() const { return FInitialized; }
    const std::string& Algorithm() const { return FAlgorithm; }
    void SetAlgorithm(const std::string&) {}  // read-only in effect
    int BlockSize() const { return FBlockSize; }  // bits
    void SetBlockSize(int) {}
    int MaxKeySize() const { return FMaxKeySize; }  // bits
    void SetMaxKeySize(int) {}

    // Key is read for Size/8 bytes; InitVector is one block or nullptr for E(all 0xFF).
    virtual void Init(const void* Key, int Size, const void* InitVector) = 0;
    virtual void Wipe() = 0;
    virtual void Reset() = 0;
    virtual void EncryptECB(const void* InBlock, void* OutBlock) = 0;
    virtual void DecryptECB(const void* InBlock, void* OutBlock) = 0;
    // In and Out may be the same memory.
    virtual void EncryptCBC(const void* InData, void* OutData, size_t Size) = 0;
    virtual void DecryptCBC(const void* InData, void* OutData, size_t Size) = 0;
    virtual void EncryptCFB8(const void* InData, void* OutData, size_t Size) = 0;
    virtual void DecryptCFB8(const void* InData, void* OutData, size_t Size) = 0;

protected:
    TQC_blockcipher(rtl::TComponent* Owner, int ID, std::string Algorithm, int BlockSize,
                    int MaxKeySize);
    void CheckInitialized() const;
    void CheckKeySize(int Size) const;

    bool FInitialized = false;

private:
    int FID;
    std::string FAlgorithm;
    int FBlockSize;
    int FMaxKeySize;
};

class TQC_hash : public rtl::TComponent {
public:
    int ID() const { return FID; }
    bool Initialized() const { return FInitialized; }
    const std::string& Algorithm() const { return FAlgorithm; }
    void SetAlgorithm(const std::string&) {}
    int HashSize() const { return FHashSize; }  // bits

    virtual void SetHashSize(int) {}
    virtual void Init() = 0;
    virtual void Wipe() = 0;
    virtual void Update(const void* Buffer, size_t Size) = 0;
    virtual void Final(void* Digest) = 0;
    void UpdateString(std::string_view s) { Update(s.data(), s.size()); }

protected:
    TQC_hash(rtl::TComponent* Owner, int ID, std::string Algorithm, int HashSize);

    bool FInitialized = false;

private:
    int FID;
    std::string FAlgorithm;
    int FHashSize;
};

}  // namespace crypto
