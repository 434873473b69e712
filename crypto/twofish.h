// Twofish, 16 rounds, little-endian words; key-dependent S-boxes folded with the MDS matrix.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_twofish final : public TQC_cipher<TQC_twofish, 16> {
public:
    explicit TQC_twofish(rtl::TComponent* Owner = nullptr);
    ~TQC_twofish() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void EncryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const;
    void DecryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const;
    void WipeKey();

private:
    void EncryptWords(uint32_t* w) const;
    void DecryptWords(uint32_t* w) const;
    uint32_t G(uint32_t x) const {
        return SBox[0][x & 0xFF] ^ SBox[1][(x >> 8) & 0xFF] ^ SBox[2][(x >> 16) & 0xFF] ^
               SBox[3][x >> 24];
    }

    uint32_t SubKeys[40];
    uint32_t SBox[4][256];
};

// The fixed permutations, derived from their 4-bit tables.
extern const uint8_t TwofishQ0[256];
extern const uint8_t TwofishQ1[256];

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_twofish, 16>;

}  // namespace crypto
