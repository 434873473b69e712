// Device-independent bitmaps, palettes and blits of the graphics stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "test_support/dib.h"

using namespace gdi;

namespace {

struct Info256 {
    BITMAPINFOHEADER h{};
    RGBQUAD colors[256]{};
};

using qztest::MakeDib;

}  // namespace

TEST(GdiDib, RowBytesAndZeroedBits) {
    struct Case { int width, bits; int64_t row; } cases[] = {
        {1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {3, 24, 12}, {1, 4, 4}, {9, 4, 8}, {5, 8, 8}, {3, 16, 8}, {1, 32, 4}};
    for (auto& c : cases) EXPECT_EQ(DibRowBytes(c.width, c.bits), c.row) << c.width << "x" << c.bits;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        void* p = nullptr;
        HBITMAP b = MakeDib(7, 5, bits, &p);
        ASSERT_NE(b, nullptr) << bits;
        std::vector<uint8_t> zero(size_t(DibRowBytes(7, bits) * 5), 0);
        EXPECT_EQ(std::memcmp(p, zero.data(), zero.size()), 0) << "new DIB bits must start zeroed";
        DIBSECTION ds{};
        EXPECT_EQ(GetObject(b, sizeof ds, &ds), int(sizeof ds));
        EXPECT_GE(sizeof ds, 64u);
        EXPECT_EQ(ds.dsBmih.biBitCount, bits);
        EXPECT_TRUE(DeleteObject(b));
    }
}

TEST(GdiDib, RefusesInvalidAndHugeSizes) {
    void* p = nullptr;
    EXPECT_EQ(MakeDib(0, 5, 8, &p), nullptr);
    EXPECT_EQ(MakeDib(5, 5, 7, &p), nullptr);
    EXPECT_EQ(MakeDib(65535, 65535, 24, &p), nullptr) << "12 GB must fail, not allocate";
    EXPECT_EQ(p, nullptr);
}

TEST(GdiBlit, CopyBetweenFormatsAndRasterOps) {
    HDC screen = GetDC(nullptr);
    HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
    void* pa = nullptr;
    void* pb = nullptr;
    HBITMAP ba = MakeDib(4, 4, 24, &pa);
    HBITMAP bb = MakeDib(4, 4, 8, &pb, {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}});
    HGDIOBJ oa = SelectObject(a, ba);
    HGDIOBJ ob = SelectObject(b, bb);
    SetPixel(a, 1, 2, RGB(250, 10, 5));
    SetPixel(a, 3, 0, RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(a, 1, 2), RGB(250, 10, 5));
    // 24-bit into an 8-bit DIB maps to the nearest colour-table entry
    EXPECT_TRUE(BitBlt(b, 0, 0, 4, 4, a, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(b, 1, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(b, 3, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(b, 0, 0), RGB(0, 0, 0));
    // bottom-up storage: row 0 of the picture is the last stored row
    EXPECT_EQ(static_cast<uint8_t*>(pb)[3 * 4 + 3], 2);
    // raster operations
    SetPixel(a, 0, 0, RGB(0x0F, 0xF0, 0x33));
    SetPixel(b, 0, 0, RGB(255, 255, 255));
    EXPECT_TRUE(BitBlt(a, 0, 0, 1, 1, a, 0, 0, NOTSRCCOPY));
    EXPECT_EQ(GetPixel(a, 0, 0), RGB(0xF0, 0x0F, 0xCC));
    EXPECT_TRUE(PatBlt(a, 0, 0, 1, 1, BLACKNESS));
    EXPECT_EQ(GetPixel(a, 0, 0), 0u);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{2, 2, 10, 10};
    FillRect(a, &r, red);  // clipped to the bitmap
    EXPECT_EQ(GetPixel(a, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(a, 1, 1), 0u);
    // clipping rectangle
    IntersectClipRect(a, 0, 0, 1, 1);
    RECT all{0, 0, 4, 4};
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(a, &all, white);
    SelectClipRgn(a, nullptr);
    EXPECT_EQ(GetPixel(a, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(a, 3, 3), RGB(255, 0, 0));
    // a bitmap selected into a context cannot be deleted
    EXPECT_FALSE(DeleteObject(ba));
    SelectObject(a, oa);
    SelectObject(b, ob);
    EXPECT_TRUE(DeleteObject(ba));
    EXPECT_TRUE(DeleteObject(bb));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_FALSE(DeleteObject(ba)) << "stale handles fail instead of crashing";
    DeleteDC(a);
    DeleteDC(b);
}

TEST(GdiBlit, MonochromeConversionsAndMaskBlt) {
    HDC dc = CreateCompatibleDC(nullptr), mdc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    HBITMAP colour = MakeDib(3, 1, 24, &p);
    HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
    HGDIOBJ o1 = SelectObject(dc, colour);
    HGDIOBJ o2 = SelectObject(mdc, mono);
    SetPixel(dc, 0, 0, RGB(1, 2, 3));
    SetPixel(dc, 1, 0, RGB(255, 255, 255));
    // colour to mono: the source background colour becomes white, the rest black
    SetBkColor(dc, RGB(1, 2, 3));
    BitBlt(mdc, 0, 0, 3, 1, dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(mdc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mdc, 1, 0), 0u);
    // mono to colour: 0 bits take the text colour, 1 bits the background colour
    SetTextColor(dc, RGB(9, 9, 9));
    SetBkColor(dc, RGB(200, 100, 50));
    BitBlt(dc, 0, 0, 3, 1, mdc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(200, 100, 50));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(9, 9, 9));
    // MaskBlt: set mask bits keep the destination, clear ones copy the source
    HDC sdc = CreateCompatibleDC(nullptr);
    void* ps = nullptr;
    HBITMAP src = MakeDib(3, 1, 24, &ps);
    HGDIOBJ o3 = SelectObject(sdc, src);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    RECT r{0, 0, 3, 1};
    FillRect(sdc, &r, green);
    EXPECT_TRUE(MaskBlt(dc, 0, 0, 3, 1, sdc, 0, 0, mono, 0, 0, MAKEROP4(DSTCOPY, SRCCOPY)));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(200, 100, 50));  // mask bit set: kept
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));     // mask bit clear: source
    SelectObject(dc, o1);
    SelectObject(mdc, o2);
    SelectObject(sdc, o3);
    DeleteObject(colour);
    DeleteObject(mono);
    DeleteObject(src);
    DeleteObject(green);
    DeleteDC(dc);
    DeleteDC(mdc);
    DeleteDC(sdc);
}

TEST(GdiBlit, StretchDibitsAndGetDibits) {
    // 2x2 bottom-up 8-bit DIB: stored rows bottom first
    Info256 info;
    info.h.biSize = 40;
    info.h.biWidth = 2;
    info.h.biHeight = 2;
    info.h.biPlanes = 1;
    info.h.biBitCount = 8;
    info.colors[1] = {255, 0, 0, 0};  // blue
    info.colors[2] = {0, 255, 0, 0};  // green
    uint8_t bits[8] = {1, 2, 0, 0, 2, 1, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    HBITMAP dst = MakeDib(4, 4, 32, &p);
    HGDIOBJ old = SelectObject(dc, dst);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                            DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));  // top-left is the last stored row's first pixel
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0, 0, 255));
    SelectObject(dc, old);
    Info256 out;
    out.h.biSize = 40;
    out.h.biWidth = 4;
    out.h.biHeight = 4;
    out.h.biPlanes = 1;
    out.h.biBitCount = 24;
    std::vector<uint8_t> rows(12 * 4);
    EXPECT_EQ(GetDIBits(dc, dst, 0, 4, rows.data(), reinterpret_cast<BITMAPINFO*>(&out), DIB_RGB_COLORS), 4);
    EXPECT_EQ(rows[0], 255);  // bottom-left: blue
    EXPECT_EQ(rows[1], 0);
    DeleteObject(dst);
    DeleteDC(dc);
}

TEST(GdiPalette, StockHalftoneAndNearest) {
    HPALETTE def = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(GetPaletteEntries(def, 0, 0, nullptr), 20u);
    EXPECT_FALSE(DeleteObject(def));
    HPALETTE ht = CreateHalftonePalette(nullptr);
    EXPECT_EQ(GetPaletteEntries(ht, 0, 0, nullptr), 256u);
    EXPECT_EQ(GetNearestPaletteIndex(def, RGB(250, 5, 5)), 13u);
    WORD count = 0;
    EXPECT_EQ(GetObject(ht, 2, &count), 2);
    EXPECT_EQ(count, 256);
    DeleteObject(ht);
}

// Blits whose rectangles reach past what an int holds, or whose sizes cannot be mirrored,
// are refused whoever calls them, and leave the destination as it was; one that fits but
// lies far off draws nothing and succeeds.
TEST(GdiBlit, RectanglesPastIntAreRefused) {
    constexpr int kMin = INT32_MIN, kMax = INT32_MAX;
    HDC dc = CreateCompatibleDC(nullptr), sdc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    HBITMAP dst = MakeDib(4, 4, 24, &p), src = MakeDib(4, 4, 24, &p);
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
    HGDIOBJ o1 = SelectObject(dc, dst), o2 = SelectObject(sdc, src);
    Info256 info;
    info.h = BITMAPINFOHEADER{40, 2, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    const uint8_t bits[8] = {};
    struct Case {
        int x, y, w, h, sx, sy, sw, sh;
    } cases[] = {
        {kMax, 0, 1, 1, 0, 0, 1, 1},  {0, kMax, 1, 1, 0, 0, 1, 1},  {0, 0, kMin, 1, 0, 0, 1, 1},
        {0, 0, 1, kMin, 0, 0, 1, 1},  {0, 0, 1, 1, kMax, 0, 2, 1},  {0, 0, 1, 1, 0, kMin, 1, -1},
        {0, 0, 1, 1, 0, 0, kMin, 1},  {0, 0, 1, 1, 0, 0, 1, kMin},  {kMin, 0, -1, 1, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " from " + std::to_string(c.sx) + "," + std::to_string(c.sy) + " " + std::to_string(c.sw) + "x" +
                     std::to_string(c.sh));
        SetPixel(dc, 0, 0, RGB(1, 2, 3));
        EXPECT_FALSE(StretchBlt(dc, c.x, c.y, c.w, c.h, sdc, c.sx, c.sy, c.sw, c.sh, SRCCOPY));
        EXPECT_EQ(StretchDIBits(dc, c.x, c.y, c.w, c.h, c.sx, c.sy, c.sw, c.sh, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
        if (c.sw == c.w && c.sh == c.h) {
            EXPECT_FALSE(BitBlt(dc, c.x, c.y, c.w, c.h, sdc, c.sx, c.sy, SRCCOPY));
        }
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(1, 2, 3));
    }
    // the mask's origin as far off as the source's
    EXPECT_FALSE(MaskBlt(dc, 0, 0, 2, 2, sdc, 0, 0, mask, kMax, 0, MAKEROP4(DSTCOPY, SRCCOPY)));
    EXPECT_FALSE(MaskBlt(dc, 0, 0, 2, 2, sdc, 0, 0, mask, 0, kMax - 1, MAKEROP4(DSTCOPY, SRCCOPY)));
    // a bottom-up source whose rows counted from the bottom pass an int
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, kMin, 1, 1, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, kMin + 1, 1, -2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY), 0);
    // far off but within an int: nothing to draw, and no failure
    EXPECT_TRUE(StretchBlt(dc, kMax - 2, 0, 2, 2, sdc, kMin, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(1, 2, 3));
    SelectObject(dc, o1);
    SelectObject(sdc, o2);
    DeleteObject(dst);
    DeleteObject(src);
    DeleteObject(mask);
    DeleteDC(dc);
    DeleteDC(sdc);
}
