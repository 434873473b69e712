// The modes every cipher class carries, written once over the class's block function.
// Derived supplies:
//   void KeySetup(const uint8_t* key, size_t bytes);          // bytes in 1 .. MaxKeySize/8
//   void WipeKey();                                            // key schedule to 0xFF
//   void EncryptBlock(const uint8_t* in, uint8_t* out) const;  // in may equal out
//   void DecryptBlock(const uint8_t* in, uint8_t* out) const;
// A 64-bit cipher may add the block as one number in its own byte order, so that CBC keeps
// the chain in a register (XOR commutes with any fixed byte order):
//   static uint64_t LoadNative(const uint8_t*); static void StoreNative(uint64_t, uint8_t*);
//   uint64_t EncryptNative(uint64_t) const; uint64_t DecryptNative(uint64_t) const;
// It may also supply EncryptCBCBlocks / DecryptCBCBlocks (cv, in, out, blocks).
// Derived's destructor calls Wipe() when Initialized(): by the time this template's
// destructor ran, the key schedule would already be gone.
#pragma once

#include "crypto/cipher_base.h"

// On a block function defined in a cipher's source: it then inlines into the mode loops
// instantiated there (it is used nowhere else).
#define QZ_BLOCK_INLINE [[gnu::always_inline]] inline

namespace crypto {

template <class Derived, size_t B>
class TQC_cipher : public TQC_blockcipher {
public:
    static constexpr size_t BlockBytes = B;

    // Defined below, outside the class, so that they are not inline: with the explicit
    // instantiation in each cipher's source they are compiled there only, beside the
    // block functions they should absorb.
    void Init(const void* Key, int Size, const void* InitVector) final;
    void Wipe() final;
    void Reset() final;
    void EncryptECB(const void* InBlock, void* OutBlock) final;
    void DecryptECB(const void* InBlock, void* OutBlock) final;
    void EncryptCBC(const void* InData, void* OutData, size_t Size) final;
    void DecryptCBC(const void* InData, void* OutData, size_t Size) final;
    void EncryptCFB8(const void* InData, void* OutData, size_t Size) final;
    void DecryptCFB8(const void* InData, void* OutData, size_t Size) final;

protected:
    using TQC_blockcipher::TQC_blockcipher;

    alignas(16) uint8_t IV[B];
    alignas(16) uint8_t CV[B];  // the chaining value

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    static void XorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out) {
        for (size_t i = 0; i < B; ++i) out[i] = uint8_t(a[i] ^ b[i]);
    }
    void Tail(const uint8_t* in, uint8_t* out, size_t r);
};

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::Init(const void* Key, int Size, const void* InitVector) {
    if (FInitialized) Wipe();
    CheckKeySize(Size);
    self().KeySetup(static_cast<const uint8_t*>(Key), size_t(Size) / 8);
    if (InitVector) {
        std::memcpy(IV, InitVector, B);
    } else {
        std::memset(IV, 0xFF, B);
        self().EncryptBlock(IV, IV);
    }
    std::memcpy(CV, IV, B);
    FInitialized = true;
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::Wipe() {
    self().WipeKey();
    SecureFill(IV, 0xFF, B);
    SecureFill(CV, 0xFF, B);
    FInitialized = false;
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::Reset() { std::memcpy(CV, IV, B); }

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::EncryptECB(const void* InBlock, void* OutBlock) {
    CheckInitialized();
    self().EncryptBlock(static_cast<const uint8_t*>(InBlock), static_cast<uint8_t*>(OutBlock));
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::DecryptECB(const void* InBlock, void* OutBlock) {
    CheckInitialized();
    self().DecryptBlock(static_cast<const uint8_t*>(InBlock), static_cast<uint8_t*>(OutBlock));
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::EncryptCBC(const void* InData, void* OutData, size_t Size) {
    CheckInitialized();
    auto in = static_cast<const uint8_t*>(InData);
    auto out = static_cast<uint8_t*>(OutData);
    size_t blocks = Size / B;
    if constexpr (requires(Derived& d) { d.EncryptCBCBlocks(CV, in, out, blocks); }) {
        self().EncryptCBCBlocks(CV, in, out, blocks);
    } else if constexpr (requires(const Derived& d, uint64_t x) { d.EncryptNative(x); }) {
        uint64_t c = Derived::LoadNative(CV);
        for (size_t i = 0; i < blocks; ++i) {
            c = self().EncryptNative(c ^ Derived::LoadNative(in + i * B));
            Derived::StoreNative(c, out + i * B);
        }
        Derived::StoreNative(c, CV);
    } else {
        for (size_t i = 0; i < blocks; ++i) {
            XorBlock(in + i * B, CV, CV);
            self().EncryptBlock(CV, CV);
            std::memcpy(out + i * B, CV, B);
        }
    }
    Tail(in + blocks * B, out + blocks * B, Size % B);
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::DecryptCBC(const void* InData, void* OutData, size_t Size) {
    CheckInitialized();
    auto in = static_cast<const uint8_t*>(InData);
    auto out = static_cast<uint8_t*>(OutData);
    size_t blocks = Size / B;
    if constexpr (requires(Derived& d) { d.DecryptCBCBlocks(CV, in, out, blocks); }) {
        self().DecryptCBCBlocks(CV, in, out, blocks);
    } else if constexpr (requires(const Derived& d, uint64_t x) { d.EncryptNative(x); }) {
        uint64_t c = Derived::LoadNative(CV);
        for (size_t i = 0; i < blocks; ++i) {
            uint64_t x = Derived::LoadNative(in + i * B);  // before out, which may be in
            Derived::StoreNative(self().DecryptNative(x) ^ c, out + i * B);
            c = x;
        }
        Derived::StoreNative(c, CV);
    } else {
        alignas(16) uint8_t s[B], t[B];
        for (size_t i = 0; i < blocks; ++i) {
            std::memcpy(s, in + i * B, B);  // in may be out
            self().DecryptBlock(s, t);
            XorBlock(t, CV, out + i * B);
            std::memcpy(CV, s, B);
        }
        SecureFill(t, 0xFF, B);
        SecureFill(s, 0xFF, B);
    }
    Tail(in + blocks * B, out + blocks * B, Size % B);
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::EncryptCFB8(const void* InData, void* OutData, size_t Size) {
    CheckInitialized();
    auto in = static_cast<const uint8_t*>(InData);
    auto out = static_cast<uint8_t*>(OutData);
    alignas(16) uint8_t t[B];
    for (size_t i = 0; i < Size; ++i) {
        self().EncryptBlock(CV, t);
        uint8_t c = uint8_t(in[i] ^ t[0]);
        out[i] = c;
        std::memmove(CV, CV + 1, B - 1);
        CV[B - 1] = c;
    }
    SecureFill(t, 0xFF, B);
}

template <class Derived, size_t B>
void TQC_cipher<Derived, B>::DecryptCFB8(const void* InData, void* OutData, size_t Size) {
    CheckInitialized();
    auto in = static_cast<const uint8_t*>(InData);
    auto out = static_cast<uint8_t*>(OutData);
    alignas(16) uint8_t t[B];
    for (size_t i = 0; i < Size; ++i) {
        uint8_t c = in[i];
        self().EncryptBlock(CV, t);
        out[i] = uint8_t(c ^ t[0]);
        std::memmove(CV, CV + 1, B - 1);
        CV[B - 1] = c;
    }
    SecureFill(t, 0xFF, B);
}

// A final partial block is XORed with E(C); the chain does not move, so this is its own inverse.
template <class Derived, size_t B>
void TQC_cipher<Derived, B>::Tail(const uint8_t* in, uint8_t* out, size_t r) {
    if (r == 0) return;
    alignas(16) uint8_t t[B];
    self().EncryptBlock(CV, t);
    for (size_t i = 0; i < r; ++i) out[i] = uint8_t(in[i] ^ t[i]);
    SecureFill(t, 0xFF, B);
}

}  // namespace crypto
