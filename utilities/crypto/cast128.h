// CAST-128 (RFC 2144): 12 rounds for keys up to 80 bits, 16 above.
#pragma once

#include "utilities/crypto/cipher_modes.h"

namespace crypto {

class TQC_cast128 final : public TQC_cipher<TQC_cast128, 8> {
public:
    explicit TQC_cast128(rtl::TComponent* Owner = nullptr);
    ~TQC_cast128() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    uint32_t KeyData[32];  // masking keys 0..15, rotation keys 16..31
    uint32_t Rounds;
};

extern const uint32_t Cast128S[8][256];

}  // namespace crypto
