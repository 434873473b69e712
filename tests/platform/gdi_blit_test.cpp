// Blits whose source rectangle reaches past the source bitmap: the pixels that have a source
// pixel take it, the others are left as they were, on every path of the blit engine (a copy
// between equal formats, a copy into 24 bits from a palette, a stretch, a raster operation,
// bits from a caller's buffer).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "test_support/dib.h"

using namespace gdi;

namespace {

constexpr int kSrcW = 4, kSrcH = 3, kDstW = 12, kDstH = 10;
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0;

// A palette of white and the twelve colours of the source's pixels.
std::vector<RGBQUAD> palette() {
    std::vector<RGBQUAD> t{{255, 255, 255, 0}};
    for (int i = 1; i <= kSrcW * kSrcH; ++i) t.push_back({BYTE(200 - 10 * i), 100, BYTE(20 * i), 0});
    return t;
}

// each source pixel a colour of its own, so that a read from the next row or past the row shows
COLORREF sourceColor(int x, int y) {
    const RGBQUAD q = palette()[size_t(1 + x + kSrcW * y)];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

HBITMAP makeDib(int w, int h, int bits, const std::vector<RGBQUAD>& table = {}) {
    void* pixels = nullptr;
    return qztest::MakeDib(w, h, bits, &pixels, table);
}

// A memory context over a bitmap, released at the end.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    explicit Surface(HBITMAP b) : dc(CreateCompatibleDC(nullptr)), bitmap(b) { old = SelectObject(dc, b); }
    ~Surface() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

}  // namespace

TEST(GdiBlit, SourceRectanglePastTheSourceLeavesTheRestAlone) {
    // the same pixels as a top-down 24-bit DIB in a buffer of exactly its rows
    std::vector<uint8_t> dibBits(size_t(kSrcW * 3 * kSrcH));
    for (int y = 0; y < kSrcH; ++y)
        for (int x = 0; x < kSrcW; ++x) {
            const COLORREF c = sourceColor(x, y);
            uint8_t* q = dibBits.data() + size_t(y * kSrcW * 3 + x * 3);
            q[0] = GetBValue(c), q[1] = GetGValue(c), q[2] = GetRValue(c);
        }
    BITMAPINFO dibInfo{};
    dibInfo.bmiHeader = BITMAPINFOHEADER{40, kSrcW, -kSrcH, 1, 24, BI_RGB, 0, 0, 0, 0, 0};

    struct Case {
        const char* name;
        int srcBits, dstBits;
        std::function<BOOL(HDC dst, HDC src)> blit;
        int scale = 1, sx = 0, sy = 0;  // a destination pixel's source: (x / scale + sx, y / scale + sy)
        bool invert = false;            // the source inverted over white
    } cases[] = {
        {"equal 24-bit formats, wider and taller", 24, 24, [](HDC d, HDC s) { return BitBlt(d, 0, 0, 10, 8, s, 0, 0, SRCCOPY); }},
        {"equal 24-bit formats from inside the source", 24, 24, [](HDC d, HDC s) { return BitBlt(d, 0, 0, 10, 8, s, 2, 1, SRCCOPY); }, 1, 2, 1},
        {"equal 32-bit formats", 32, 32, [](HDC d, HDC s) { return BitBlt(d, 0, 0, kDstW, kDstH, s, 0, 0, SRCCOPY); }},
        {"equal palettes of 8 bits", 8, 8, [](HDC d, HDC s) { return BitBlt(d, 0, 0, 10, 8, s, 1, 0, SRCCOPY); }, 1, 1, 0},
        {"a palette into 24 bits", 8, 24, [](HDC d, HDC s) { return BitBlt(d, 0, 0, 10, 8, s, 0, 0, SRCCOPY); }},
        {"a stretch twice as large", 24, 24, [](HDC d, HDC s) { return StretchBlt(d, 0, 0, kDstW, kDstH, s, 0, 0, 6, 5, SRCCOPY); }, 2},
        {"a palette stretched into 24 bits", 8, 24, [](HDC d, HDC s) { return StretchBlt(d, 0, 0, kDstW, kDstH, s, 0, 0, 6, 5, SRCCOPY); }, 2},
        {"a raster operation", 24, 24, [](HDC d, HDC s) { return BitBlt(d, 0, 0, 10, 8, s, 0, 0, SRCINVERT); }, 1, 0, 0, true},
        {"bits of a caller's buffer", 24, 24,
         [&](HDC d, HDC) { return BOOL(StretchDIBits(d, 0, 0, 10, 8, 0, 0, 10, 8, dibBits.data(), &dibInfo, DIB_RGB_COLORS, SRCCOPY) != 0); }},
    };
    const std::vector<RGBQUAD> table = palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface src(makeDib(kSrcW, kSrcH, c.srcBits, c.srcBits == 8 ? table : std::vector<RGBQUAD>{}));
        Surface dst(makeDib(kDstW, kDstH, c.dstBits, c.dstBits == 8 ? table : std::vector<RGBQUAD>{}));
        ASSERT_TRUE(src.dc && dst.dc);
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x) SetPixel(src.dc, x, y, sourceColor(x, y));
        ASSERT_TRUE(PatBlt(dst.dc, 0, 0, kDstW, kDstH, WHITENESS));
        ASSERT_TRUE(c.blit(dst.dc, src.dc));
        int wrong = 0;
        for (int y = 0; y < kDstH; ++y)
            for (int x = 0; x < kDstW; ++x) {
                const int sx = x / c.scale + c.sx, sy = y / c.scale + c.sy;
                COLORREF want = kWhite;
                if (sx < kSrcW && sy < kSrcH) want = c.invert ? sourceColor(sx, sy) ^ kWhite : sourceColor(sx, sy);
                const COLORREF got = GetPixel(dst.dc, x, y);
                if (got != want && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
    }

    // one bit a pixel: a black source past whose width the row's padding is black too
    Surface src(makeDib(kSrcW, kSrcH, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}));
    Surface dst(makeDib(kDstW, kDstH, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}));
    ASSERT_TRUE(PatBlt(src.dc, 0, 0, kSrcW, kSrcH, BLACKNESS));
    ASSERT_TRUE(PatBlt(dst.dc, 0, 0, kDstW, kDstH, WHITENESS));
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, kDstW, kDstH, src.dc, 0, 0, SRCCOPY));
    for (int y = 0; y < kDstH; ++y)
        for (int x = 0; x < kDstW; ++x)
            EXPECT_EQ(GetPixel(dst.dc, x, y), x < kSrcW && y < kSrcH ? kBlack : kWhite) << "one bit, pixel (" << x << ", " << y << ")";
}
