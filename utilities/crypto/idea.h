// IDEA: 8 rounds and the output transformation, big-endian 16-bit words.
#pragma once

#include "utilities/crypto/cipher_modes.h"

namespace crypto {

// Implements IDEA as an 8-byte-block cipher: KeySetup fills an encryption schedule EK and a
// decryption schedule DK of 52 subkeys each, and both directions run the one static Crypt routine,
// differing only in which schedule they pass.
class TQC_idea final : public TQC_cipher<TQC_idea, 8> {
public:
    explicit TQC_idea(rtl::TComponent* Owner = nullptr);
    ~TQC_idea() override;

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const { Crypt(EK, in, out); }
    void DecryptBlock(const uint8_t* in, uint8_t* out) const { Crypt(DK, in, out); }
    void WipeKey();

private:
    static void Crypt(const uint16_t* key, const uint8_t* in, uint8_t* out);

    uint16_t EK[52];
    uint16_t DK[52];
};

}  // namespace crypto
