// SHA-1 (FIPS 180-1) behind the hash interface; uses the processor's SHA instructions when
// present (same digests).
#pragma once

#include "crypto/cipher_base.h"

namespace crypto {

class TQC_sha1 final : public TQC_hash {
public:
    explicit TQC_sha1(rtl::TComponent* Owner = nullptr);
    ~TQC_sha1() override;

    void Init() override;
    void Wipe() override;
    void Update(const void* Buffer, size_t Size) override;
    void Final(void* Digest) override;  // 20 bytes

    // Whether this object runs on the SHA instructions; tests switch them off to compare.
    bool HardwareSHA() const { return FHardware; }
    void UseHardwareSHA(bool Enable);
    static bool CpuHasSHA();

private:
    void Compress(const uint8_t* blocks, size_t count);

    uint32_t LenHi = 0, LenLo = 0;  // message length in bits
    uint32_t Index = 0;             // bytes waiting in Buffer
    uint32_t CurrentHash[5];
    uint8_t Buffer[64];
    bool FHardware;
};

}  // namespace crypto
