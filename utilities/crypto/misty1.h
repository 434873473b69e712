// MISTY1 (RFC 2994), 8 rounds; block halves little-endian, key words big-endian.
#pragma once

#include "utilities/crypto/cipher_modes.h"

namespace crypto {

// Declares MISTY1 as an 8-byte-block cipher on native 64-bit values. LoadNative and StoreNative
// convert blocks little-endian, and EncryptNative and DecryptNative run the rounds through the
// private FO, FL and FLInv helpers. All of these read the one EK schedule that KeySetup fills and
// WipeKey overwrites.
class TQC_misty1 final : public TQC_cipher<TQC_misty1, 8> {
public:
    explicit TQC_misty1(rtl::TComponent* Owner = nullptr);
    ~TQC_misty1() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadLE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreLE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void WipeKey();

private:
    uint32_t FO(uint32_t in, int k) const;
    uint32_t FL(uint32_t in, int k) const;
    uint32_t FLInv(uint32_t in, int k) const;

    uint16_t EK[16];  // K0..K7, then the derived K'0..K'7
};

extern const uint8_t Misty1S7[128];
extern const uint16_t Misty1S9[512];

}  // namespace crypto
