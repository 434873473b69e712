// IDEA: 8 rounds and the output transformation, big-endian 16-bit words.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_idea final : public TQC_cipher<TQC_idea, 8> {
public:
    explicit TQC_idea(rtl::TComponent* Owner = nullptr);
    ~TQC_idea() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadBE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreBE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    static uint64_t Crypt(const uint16_t* key, uint64_t x);

    uint16_t EK[52];
    uint16_t DK[52];
};

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_idea, 8>;

}  // namespace crypto
