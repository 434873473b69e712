// CAST-128 (RFC 2144): 12 rounds for keys up to 80 bits, 16 above.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_cast128 final : public TQC_cipher<TQC_cast128, 8> {
public:
    explicit TQC_cast128(rtl::TComponent* Owner = nullptr);
    ~TQC_cast128() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadBE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreBE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    uint32_t KeyData[32];  // masking keys 0..15, rotation keys 16..31
    uint32_t Rounds;
};

extern const uint32_t Cast128S[8][256];

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_cast128, 8>;

}  // namespace crypto
