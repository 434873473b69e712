// The bitmap kit's calls on their own: handler choice by extension, header checks, and
// run-length data that tries to run past its row or its image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/bmk/bmk.h"

using namespace bmk;

namespace {

std::vector<uint8_t> pcxHeader(int w, int h, int bits, int planes, int bpl) {
    std::vector<uint8_t> b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = uint8_t(bits);
    b[8] = uint8_t(w - 1), b[9] = uint8_t((w - 1) >> 8), b[10] = uint8_t(h - 1), b[11] = uint8_t((h - 1) >> 8);
    b[65] = uint8_t(planes), b[66] = uint8_t(bpl), b[67] = uint8_t(bpl >> 8);
    return b;
}

int readAll(const std::vector<uint8_t>& file, const char* name, BMK_BITMAP_DESC& d, std::vector<uint8_t>& bits) {
    int type = 0;
    if (int rc = bmk_guess_filetype(name, type)) return rc;
    rtl::TBytesStream s(file.data(), int64_t(file.size()));
    std::memset(&d, 0, sizeof d);
    if (int rc = bmk_read_header(name, s, type, d, "")) return rc;
    bits.assign(size_t(bmk_row_bytes(d) * d.height), 0xEE);
    return bmk_read_data(s, type, d, bits.data());
}

}  // namespace

TEST(BitmapKit, HandlerByExtensionAndRowBytes) {
    int type = -1;
    for (const char* n : {"File.tga", "a.VST", "/x/y.afi", "b.Tga"}) {
        EXPECT_EQ(bmk_guess_filetype(n, type), BMK_OK) << n;
        EXPECT_EQ(type, BMK_FT_TARGA) << n;
    }
    for (const char* n : {"File.pcx", "c.PCC"}) {
        EXPECT_EQ(bmk_guess_filetype(n, type), BMK_OK) << n;
        EXPECT_EQ(type, BMK_FT_PCX) << n;
    }
    for (const char* n : {"x.bmp", "pcx", "dir.pcx/file", ""}) EXPECT_NE(bmk_guess_filetype(n, type), BMK_OK) << n;
    BMK_BITMAP_DESC d{};
    d.width = 3, d.bits_per_pixel = 24;
    EXPECT_EQ(bmk_row_bytes(d), 12);
    d.width = 1, d.bits_per_pixel = 1;
    EXPECT_EQ(bmk_row_bytes(d), 4);
}

TEST(BitmapKit, PcxRunsStayInsideTheirRowsAndTheImage) {
    // 4x2, 8 bits, 4 bytes a line: one run of 6 crosses into the second line, then one of
    // 63 would run past the image
    std::vector<uint8_t> f = pcxHeader(4, 2, 8, 1, 4);
    for (uint8_t b : {0xC6, 7, 0xFF, 9}) f.push_back(b);
    BMK_BITMAP_DESC d;
    std::vector<uint8_t> bits;
    ASSERT_EQ(readAll(f, "File.pcx", d, bits), BMK_OK);
    // bottom-up rows: the top line is the second in memory
    EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 4, bits.begin() + 8), (std::vector<uint8_t>{7, 7, 7, 7}));
    EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 4), (std::vector<uint8_t>{7, 7, 9, 9}));
    // data that ends early fails
    f.resize(f.size() - 2);
    f[129] = 0xC1;
    EXPECT_EQ(readAll(f, "File.pcx", d, bits), BMK_ERR_DATA);
    // a line too short for its pixels, an unknown plane layout, no header at all
    EXPECT_NE(readAll(pcxHeader(40, 2, 8, 1, 4), "File.pcx", d, bits), BMK_OK);
    EXPECT_NE(readAll(pcxHeader(4, 2, 8, 2, 4), "File.pcx", d, bits), BMK_OK);
    EXPECT_NE(readAll(std::vector<uint8_t>(20, 10), "File.pcx", d, bits), BMK_OK);
}

TEST(BitmapKit, TargaOriginsAndSixteenBitColours) {
    // 2x2 true colour, 16 bits, origin at the top right: file order is row 0 from the right
    std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 16, 0x30};
    const uint16_t px[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};  // red, green, blue, white
    for (uint16_t v : px) f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8));
    BMK_BITMAP_DESC d;
    std::vector<uint8_t> bits;
    ASSERT_EQ(readAll(f, "File.tga", d, bits), BMK_OK);
    EXPECT_EQ(d.bits_per_pixel, 24);
    // top row (second in memory): green at x 0, red at x 1
    const uint8_t* top = bits.data() + 8;
    EXPECT_EQ(std::vector<uint8_t>(top, top + 6), (std::vector<uint8_t>{0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 6), (std::vector<uint8_t>{255, 255, 255, 255, 0, 0}));
    // a colour-mapped file without its map, and an image type that does not exist
    std::vector<uint8_t> noMap = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0};
    EXPECT_NE(readAll(noMap, "File.tga", d, bits), BMK_OK);
    f[2] = 4;
    EXPECT_NE(readAll(f, "File.tga", d, bits), BMK_OK);
}

// A large picture's header must be backed by data enough to fill it before anything is
// allocated: a few bytes of run-length Targa or PCX that claim hundreds of megabytes.
TEST(BitmapKit, LargeHeadersWithoutTheirDataAreRefused) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> file;
        int rc;
    };
    auto tga = [](int w, int h, uint8_t type, size_t dataBytes) {
        std::vector<uint8_t> f = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                                  uint8_t(h >> 8), 24, 0};
        f.resize(f.size() + dataBytes, 0xFF);
        return f;
    };
    auto pcx = [](int w, int h, size_t dataBytes) {
        std::vector<uint8_t> f = pcxHeader(w, h, 8, 3, w);
        f.resize(f.size() + dataBytes, 0xFF);
        return f;
    };
    const Case cases[] = {
        {"run-length Targa, 2 KB for 65535 x 1400", "File.tga", tga(65535, 1400, 10, 2048), BMK_ERR_DATA},
        {"plain Targa, 2 KB for 4000 x 4000", "File.tga", tga(4000, 4000, 2, 2048), BMK_ERR_DATA},
        {"run-length PCX, 1 MB for 20000 x 4000", "File.pcx", pcx(20000, 4000, 1 << 20), BMK_ERR_DATA},
        {"run-length PCX whose runs can fill it", "File.pcx", pcx(3000, 2000, 600000), BMK_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int type = 0;
        ASSERT_EQ(bmk_guess_filetype(c.name, type), BMK_OK);
        rtl::TBytesStream s(c.file.data(), int64_t(c.file.size()));
        BMK_BITMAP_DESC d;
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(bmk_read_header(c.name, s, type, d, ""), c.rc);
    }
}
