/*
 * Implements the byte-wise ZIP stream cipher. InitKeys seeds three keys from the password, and
 * every plaintext byte, in either direction, is then fed back through UpdateKeys, so bytes must be
 * processed strictly in stream order. The header calls re-key from scratch and then run the
 * 12-byte header through the cipher.
 */
#include "zip/crypt.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/rtl/sysutils.h"
#include "zip/records.h"

namespace zip {

void TZipCrypt::InitKeys(std::string_view password) {
    FKeys[0] = 305419896;
    FKeys[1] = 591751049;
    FKeys[2] = 878082192;
    for (char c : password) UpdateKeys(uint8_t(c));
}

void TZipCrypt::UpdateKeys(uint8_t b) {
    const uint32_t* t = CRCTable();
    // Each key's step uses the key updated just before it, so the order of these three lines
    // matters.
    FKeys[0] = t[(FKeys[0] ^ b) & 0xFF] ^ (FKeys[0] >> 8);
    FKeys[1] = (FKeys[1] + (FKeys[0] & 0xFF)) * 134775813u + 1;
    FKeys[2] = t[(FKeys[2] ^ (FKeys[1] >> 24)) & 0xFF] ^ (FKeys[2] >> 8);
}

void TZipCrypt::DecryptBuffer(uint8_t* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The recovered plaintext, not the ciphertext, goes back into the keys, as in EncryptByte.
        uint8_t plain = buf[i] ^ DecryptByte();
        UpdateKeys(plain);
        buf[i] = plain;
    }
}

void TZipCrypt::EncryptBuffer(uint8_t* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) buf[i] = EncryptByte(buf[i]);
}

uint8_t TZipCrypt::DecryptHeader(std::string_view password, const uint8_t* header) {
    uint8_t h[EncryptionHeaderSize];
    for (int i = 0; i < EncryptionHeaderSize; ++i) h[i] = header[i];
    InitKeys(password);
    DecryptBuffer(h, sizeof h);
    // The keys have now advanced past the header and stand ready for the entry's data.
    return h[EncryptionHeaderSize - 1];
}

void TZipCrypt::EncryptHeader(std::string_view password, uint32_t crc, uint8_t* header) {
    // The random bytes come from the kernel: a guessable header weakens the cipher further.
    size_t got = 0;
    while (got < 10) {
        ssize_t n = ::getrandom(header + got, 10 - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw rtl::Exception("No random bytes for the encryption header");
        got += size_t(n);
    }
    header[10] = uint8_t(crc >> 16);
    header[11] = uint8_t(crc >> 24);
    InitKeys(password);
    EncryptBuffer(header, EncryptionHeaderSize);
}

uint8_t TZipCrypt::CheckByte(uint16_t flags, uint32_t dosDateTime, uint32_t crc) {
    // Without the data-descriptor flag, a CRC of 0x12345678 gives 0x12, the same byte
    // EncryptHeader writes at header[11].
    return (flags & FlagDataDescriptor) ? uint8_t(dosDateTime >> 8) : uint8_t(crc >> 24);
}

}  // namespace zip
