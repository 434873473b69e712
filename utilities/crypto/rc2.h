// RC2 (RFC 2268) with 1024 effective key bits whatever the key length.
#pragma once

#include "utilities/crypto/cipher_modes.h"

namespace crypto {

class TQC_rc2 final : public TQC_cipher<TQC_rc2, 8> {
public:
    explicit TQC_rc2(rtl::TComponent* Owner = nullptr);
    ~TQC_rc2() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    uint16_t KeyData[64];
};

extern const uint8_t RC2PiTable[256];

}  // namespace crypto
