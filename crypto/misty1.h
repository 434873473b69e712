// MISTY1 (RFC 2994), 8 rounds; block halves little-endian, key words big-endian.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_misty1 final : public TQC_cipher<TQC_misty1, 8> {
public:
    explicit TQC_misty1(rtl::TComponent* Owner = nullptr);
    ~TQC_misty1() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadLE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreLE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    void FO(uint32_t l, uint32_t r, int k, uint32_t& xl, uint32_t& xr) const;
    void FL(uint32_t& l, uint32_t& r, int k) const;
    void FLInv(uint32_t& l, uint32_t& r, int k) const;

    uint16_t EK[16];  // K0..K7, then the derived K'0..K'7
    // The subkeys each FO and FL call takes from EK, laid out in call order.
    // FO: KO1, KI1 as 7 and 9 bits, KO2, KI2 (7, 9), KO3, KI3 (7, 9), KO4.
    uint32_t FOKey[8][10];
    uint32_t FLKey[10][2];
};

extern const uint8_t Misty1S7[128];
extern const uint16_t Misty1S9[512];

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_misty1, 8>;

}  // namespace crypto
