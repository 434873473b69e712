// GOST 28147-89 in simple substitution mode with the test S-boxes of GOST R 34.11-94.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_gost final : public TQC_cipher<TQC_gost, 8> {
public:
    explicit TQC_gost(rtl::TComponent* Owner = nullptr);
    ~TQC_gost() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadLE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreLE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    uint32_t XKey[8];
};

// The eight 4-bit boxes, box 0 substituting the lowest nibble.
extern const uint8_t GostSBoxes[8][16];

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_gost, 8>;

}  // namespace crypto
