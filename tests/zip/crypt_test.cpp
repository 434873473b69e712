// The traditional encryption: round trips, the check byte, and Info-ZIP's unzip reading
// entries that this cipher encrypted.
#include <gtest/gtest.h>

#include "zip/crypt.h"
#include "zip/records.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

// A stored entry encrypted with our cipher: header, then the data.
std::string EncryptStored(const std::string& plain, const std::string& password, uint32_t crc) {
    zip::TZipCrypt c;
    uint8_t header[zip::EncryptionHeaderSize];
    c.EncryptHeader(password, crc, header);
    std::string data = plain;
    c.EncryptBuffer(reinterpret_cast<uint8_t*>(data.data()), data.size());
    return std::string(reinterpret_cast<char*>(header), sizeof header) + data;
}

TEST(TraditionalEncryption, RoundTripAndCheckByte) {
    std::string plain = SampleText(5000);
    uint32_t crc = ~zip::CRCBuffer(0xFFFFFFFF, plain.data(), plain.size());
    std::string enc = EncryptStored(plain, "pw", crc);
    ASSERT_EQ(enc.size(), plain.size() + 12);
    zip::TZipCrypt d;
    auto* bytes = reinterpret_cast<const uint8_t*>(enc.data());
    EXPECT_EQ(d.DecryptHeader("pw", bytes), zip::TZipCrypt::CheckByte(0, 0, crc));
    std::string out = enc.substr(12);
    d.DecryptBuffer(reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(out, plain);
    // With flags bit 3 the check byte is the high byte of the time instead.
    EXPECT_EQ(zip::TZipCrypt::CheckByte(zip::FlagDataDescriptor, 0xABCD1234, crc), 0x12);
    // A wrong password gives other bytes (one chance in 256 to pass the check).
    int passes = 0;
    for (int i = 0; i < 64; ++i) passes += d.DecryptHeader("wrong" + std::to_string(i), bytes) == uint8_t(crc >> 24);
    EXPECT_LT(passes, 4);
}

TEST(TraditionalEncryption, InfoZipUnzipReadsOurEntries) {
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip not installed";
    TempDir d;
    std::string plain = SampleBinary(30000, 3);
    uint32_t crc = ~zip::CRCBuffer(0xFFFFFFFF, plain.data(), plain.size());
    RawEntry e{"secret.bin", EncryptStored(plain, "open sesame", crc)};
    e.flags = zip::FlagEncrypted;
    e.crc = crc;
    e.usize = int64_t(plain.size());
    WriteFile(d / "t.zip", BuildZip({e}));
    ASSERT_EQ(RunCmd("unzip -qq -P 'open sesame' t.zip -d out", d.Path()), 0);
    EXPECT_EQ(ReadFile(d / "out/secret.bin"), plain);
    EXPECT_NE(RunCmd("unzip -qq -o -P 'closed' t.zip -d bad", d.Path()), 0);
}

}  // namespace
