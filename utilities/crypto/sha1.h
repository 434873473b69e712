// SHA-1 (FIPS 180-1) behind the hash interface.
#pragma once

#include "utilities/crypto/qccrypt.h"

namespace crypto {

class TQC_sha1 final : public TQC_hash {
public:
    explicit TQC_sha1(rtl::TComponent* Owner = nullptr);
    ~TQC_sha1() override;

    void Init() override;
    void Wipe() override;
    void Update(const void* Buffer, size_t Size) override;
    void Final(void* Digest) override;  // 20 bytes

private:
    void Compress();

    uint32_t LenHi = 0, LenLo = 0;  // message length in bits
    uint32_t Index = 0;             // bytes waiting in Buffer
    uint32_t CurrentHash[5];
    uint8_t Buffer[64];
};

}  // namespace crypto
