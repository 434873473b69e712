// GOST 28147-89 in simple substitution mode with the test S-boxes of GOST R 34.11-94.
#pragma once

#include "utilities/crypto/cipher_modes.h"

namespace crypto {

class TQC_gost final : public TQC_cipher<TQC_gost, 8> {
public:
    explicit TQC_gost(rtl::TComponent* Owner = nullptr);
    ~TQC_gost() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    uint32_t XKey[8];
};

// The eight 4-bit boxes, box 0 substituting the lowest nibble.
extern const uint8_t GostSBoxes[8][16];

}  // namespace crypto
