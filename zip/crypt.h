// The traditional ZIP encryption: a stream cipher keyed by three 32-bit keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zip {

constexpr int EncryptionHeaderSize = 12;

class TZipCrypt {
public:
    void InitKeys(std::string_view password);
    void UpdateKeys(uint8_t b);
    uint8_t DecryptByte() const {
        uint32_t t = (FKeys[2] | 2) & 0xFFFF;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    void DecryptBuffer(uint8_t* buf, size_t n);
    uint8_t EncryptByte(uint8_t plain) {
        uint8_t t = DecryptByte();
        UpdateKeys(plain);
        return plain ^ t;
    }
    void EncryptBuffer(uint8_t* buf, size_t n);
    // Decrypts a 12-byte encryption header with a fresh key set; answers its last byte.
    uint8_t DecryptHeader(std::string_view password, const uint8_t* header);
    // Keys the cipher with password and encrypts a fresh 12-byte header for an entry with
    // the given CRC: ten random bytes, then the CRC's bits 16-23 and 24-31. The keys then
    // stand ready for the entry's data.
    void EncryptHeader(std::string_view password, uint32_t crc, uint8_t* header);
    // The check byte that the header's last byte must equal.
    static uint8_t CheckByte(uint16_t flags, uint32_t dosDateTime, uint32_t crc);

private:
    uint32_t FKeys[3] = {0, 0, 0};
};

}  // namespace zip
