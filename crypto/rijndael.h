// Rijndael with 128-bit blocks (AES); uses the processor's AES instructions when present.
#pragma once

#include "crypto/cipher_modes.h"

namespace crypto {

class TQC_rijndael final : public TQC_cipher<TQC_rijndael, 16> {
public:
    explicit TQC_rijndael(rtl::TComponent* Owner = nullptr);
    ~TQC_rijndael() override;

    // Whether this object runs on the AES instructions; they are used when the processor
    // has them unless switched off here (tests compare both paths).
    bool HardwareAES() const { return FHardware; }
    void UseHardwareAES(bool Enable);
    static bool CpuHasAES();  // CpuHasAESNI() where the AES code is built

    int Rounds() const { return NumRounds; }

    void KeySetup(const uint8_t* key, size_t bytes);
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;
    void EncryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const;
    void DecryptCBCBlocks(uint8_t* cv, const uint8_t* in, uint8_t* out, size_t blocks) const;
    void WipeKey();

private:
    // Round keys as the bytes of each round's state; the decryption keys are those of the
    // equivalent inverse cipher (reversed, inner ones through InvMixColumns).
    alignas(16) uint8_t EncKey[15][16];
    alignas(16) uint8_t DecKey[15][16];
    int NumRounds;
    bool FHardware;
};

// Instantiated once, in the cipher's own source, where the block function inlines.
extern template class TQC_cipher<TQC_rijndael, 16>;

}  // namespace crypto
