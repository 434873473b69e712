// Blowfish, 16 rounds, big-endian halves.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_blowfish final : public TQC_cipher<TQC_blowfish, 8> {
public:
    explicit TQC_blowfish(rtl::TComponent* Owner = nullptr);
    ~TQC_blowfish() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    static uint64_t LoadNative(const uint8_t* p) { return LoadBE64(p); }
    static void StoreNative(uint64_t v, uint8_t* p) { StoreBE64(p, v); }
    uint64_t EncryptNative(uint64_t x) const;
    uint64_t DecryptNative(uint64_t x) const;
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void WipeKey();

private:
    void Encrypt(uint32_t& l, uint32_t& r) const;

    uint32_t PBox[18];
    uint32_t SBox[4][256];
};

// The standard's initial values (hexadecimal digits of pi), for checks.
extern const uint32_t BlowfishInitP[18];
extern const uint32_t BlowfishInitS[4][256];

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_blowfish, 8>;

}  // namespace crypto
