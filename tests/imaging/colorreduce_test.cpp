// Colour reduction: the lookups' edge values, dithering, the octree quantizer, the modes'
// palettes, and the dithered 216-colour rendering of frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "imaging/colorreduce.h"
#include "imaging_testutil.h"
#include "platform/rtl/temp_dir.h"

using namespace imaging;
using vcl::TBitmap;
using vcl::TPixelFormat;

namespace {

// One colour in red, green, blue order; make24 stores it in the reverse byte order that 24-bit
// scan lines use.
struct Rgb3 {
    uint8_t r, g, b;
};

// Builds a w by h 24-bit bitmap and calls px once per pixel. It writes blue, green, red into each
// 3-byte cell, so Rgb3{1, 2, 3} lands as the bytes 3, 2, 1.
std::unique_ptr<TBitmap> make24(int w, int h, const std::function<Rgb3(int, int)>& px) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            Rgb3 c = px(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    return b;
}

// Returns a copy of the bitmap's palette, or an empty vector when it has none. The first
// GetPaletteEntries call passes no buffer only to learn the entry count, and the second call fills
// a vector of that size.
std::vector<gdi::PALETTEENTRY> paletteOf(TBitmap& b) {
    gdi::HPALETTE p = b.GetPalette();
    if (!p) return {};
    gdi::UINT n = gdi::GetPaletteEntries(p, 0, 0, nullptr);
    std::vector<gdi::PALETTEENTRY> e(n);
    gdi::GetPaletteEntries(p, 0, n, e.data());
    return e;
}

// Reads one byte per pixel, so this is only meaningful on 8-bit images, where that byte is the
// palette index.
int indexAt(TBitmap& b, int x, int y) { return b.ScanLine(y)[x]; }

}  // namespace

// Going by these numbers, AlignedBytes pads width times bits per pixel up to the alignment in
// bits. 33 one-bit pixels need 33 bits, which rounds to 64 bits, or 8 bytes. 3 pixels at 24 bits
// are 72 bits, which rounds to 96 bits, or 12 bytes. 5 pixels at 8 bits with 16-bit alignment are
// 40 bits, which rounds to 48 bits, or 6 bytes.
TEST(ColorReduce, AlignedBytesAndDibSizes) {
    EXPECT_EQ(AlignedBytes(1, 1, 32), 4);
    EXPECT_EQ(AlignedBytes(33, 1, 32), 8);
    EXPECT_EQ(AlignedBytes(3, 24, 32), 12);
    EXPECT_EQ(AlignedBytes(5, 8, 16), 6);
    auto b = make24(5, 3, [](int, int) { return Rgb3{1, 2, 3}; });
    int64_t info = 0, image = 0;
    GetDibSizes(b->Handle(), info, image, TPixelFormat::pf8bit);
    // The 8-bit header is 40 bytes plus 256 four-byte colour entries. The image is 3 rows of 5
    // one-byte pixels, each row padded to 8 bytes.
    EXPECT_EQ(info, 40 + 4 * 256);
    EXPECT_EQ(image, 8 * 3);
    GetDibSizes(b->Handle(), info, image, TPixelFormat::pf24bit);
    // At 24 bits there is no colour table, and each 15-byte row is padded to 16 bytes.
    EXPECT_EQ(info, 40);
    EXPECT_EQ(image, 16 * 3);
    gdi::BITMAPINFOHEADER h;
    // A 16-bit target format and a null bitmap handle both throw.
    EXPECT_THROW(InitBitmapInfoHeader(b->Handle(), h, TPixelFormat::pf16bit), GIFException);
    EXPECT_THROW(InitBitmapInfoHeader(nullptr, h, TPixelFormat::pf8bit), GIFException);
}

// Index is red level × 36 + green level × 6 + blue level, with levels 0, 51, …, 255. 25 stays at
// level 0 and 26 goes to level 1, because the midpoint is 25.5. Grey 48 gives 43 = 36 + 6 + 1. In
// (230, 229, 0), 230 is 25 from 255 and 26 from 204, so it takes level 5, while 229 takes level 4.
// That gives 180 + 24 = 204.
TEST(ColorReduce, NetscapeCubeEdgeValues) {
    struct Case {
        Rgb3 in;
        int index;
    } cases[] = {{{255, 0, 0}, 180},     {{48, 48, 48}, 43},    {{47, 47, 47}, 43},  {{25, 25, 25}, 0},
                 {{26, 26, 26}, 43},     {{90, 90, 90}, 86},    {{255, 255, 255}, 215}, {{0, 0, 255}, 5},
                 {{230, 229, 0}, 204}};
    int n = int(std::size(cases));
    auto src = make24(n, 1, [&](int x, int) { return cases[x].in; });
    // Each case becomes one pixel of a single-row image, so column i holds case i.
    auto out = ReduceColors(src.get(), rmNetscape, dmNearest, 8);
    ASSERT_EQ(out->PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(paletteOf(*out).size(), 216u);
    for (int i = 0; i < n; ++i) EXPECT_EQ(indexAt(*out, i, 0), cases[i].index) << i;
    uint8_t r, g, b;
    TNetscapeColorLookup l;
    // MapColor returns the index and writes that entry's colour back through r, g, b. Here 48
    // comes back as level 1, which is 51.
    EXPECT_EQ(l.MapColor(48, 48, 48, r, g, b), 43);
    EXPECT_EQ(r, 51);
    EXPECT_EQ(l.MapColor(90, 90, 90, r, g, b), 86);  // grey 90 is nearer 102 than 51
    EXPECT_EQ(r, 102);
}

// The cube lookup answers a nearest entry of the cube's palette for every one of the 2^24
// colours. The palette is the product of six levels per channel, so the least distance to
// any of its 216 entries is the sum of the least distances per channel; that sum is checked
// for all colours, and the full search over the 216 entries for a grid of them.
TEST(ColorReduce, NetscapeLookupIsNearestForEveryColour) {
    // Only the 216 copied entries are used later, so the palette handle is released at once.
    gdi::HPALETTE pal = MakeNetscapePalette();
    std::vector<gdi::PALETTEENTRY> cube(216);
    ASSERT_EQ(gdi::GetPaletteEntries(pal, 0, 216, cube.data()), 216u);
    gdi::DeleteObject(pal);
    // best[c] is the least squared distance from channel value c to any of the six levels. For c =
    // 25 it is min(25², 26²) = 625.
    int best[256];
    for (int c = 0; c < 256; ++c) {
        best[c] = INT32_MAX;
        for (int level = 0; level < 6; ++level) best[c] = std::min(best[c], (c - level * 51) * (c - level * 51));
    }
    auto dist = [](int r, int g, int b, const gdi::PALETTEENTRY& e) {
        return (r - e.peRed) * (r - e.peRed) + (g - e.peGreen) * (g - e.peGreen) + (b - e.peBlue) * (b - e.peBlue);
    };
    // firstWrong packs the first failing colour as 0xRRGGBB for the failure message.
    int64_t wrong = 0;
    int firstWrong = -1;
    uint8_t R, G, B;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // A colour counts as wrong if its index is past the cube, the colour written back
                // differs from that entry, or the entry's distance is not the least possible sum.
                const int i = TNetscapeColorLookup::Map(uint8_t(r), uint8_t(g), uint8_t(b), R, G, B);
                const gdi::PALETTEENTRY& e = cube[size_t(i)];
                if (i >= 216 || e.peRed != R || e.peGreen != G || e.peBlue != B ||
                    dist(r, g, b, e) != best[r] + best[g] + best[b]) {
                    if (wrong++ == 0) firstWrong = (r << 16) | (g << 8) | b;
                }
            }
    EXPECT_EQ(wrong, 0) << "first wrong colour " << std::hex << firstWrong;
    // The grid steps by 3, 5 and 7, which gives 86 × 52 × 37 colours. Only distances are compared,
    // so a tie with a different index still passes.
    int64_t wrongOnGrid = 0;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7) {
                int least = INT32_MAX;
                for (const gdi::PALETTEENTRY& e : cube) least = std::min(least, dist(r, g, b, e));
                const int i = TNetscapeColorLookup::Map(uint8_t(r), uint8_t(g), uint8_t(b), R, G, B);
                if (dist(r, g, b, cube[size_t(i)]) != least) ++wrongOnGrid;
            }
    EXPECT_EQ(wrongOnGrid, 0);
}

TEST(ColorReduce, MonochromeThresholdIsExact) {
    // colours whose weighted sum is exactly 32513 and 32512
    Rgb3 at{}, below{};
    bool haveAt = false, haveBelow = false;
    // The outer loop stops once both colours are found. The break only leaves the blue loop,
    // because raising b can only push the sum further past 32513.
    for (int r = 0; r < 256 && !(haveAt && haveBelow); ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; b += 1) {
                int s = 77 * r + 150 * g + 29 * b;
                if (s == 32513 && !haveAt) at = {uint8_t(r), uint8_t(g), uint8_t(b)}, haveAt = true;
                if (s == 32512 && !haveBelow) below = {uint8_t(r), uint8_t(g), uint8_t(b)}, haveBelow = true;
                if (s > 32513) break;
            }
    ASSERT_TRUE(haveAt && haveBelow);
    // Per the expectations, a weighted sum of 32513 goes to index 1 (white) and 32512 = 127 × 256
    // goes to index 0 (black).
    auto src = make24(2, 1, [&](int x, int) { return x == 0 ? at : below; });
    auto out = ReduceColors(src.get(), rmMonochrome, dmNearest, 8);
    EXPECT_EQ(indexAt(*out, 0, 0), 1);
    EXPECT_EQ(indexAt(*out, 1, 0), 0);
    auto pal = paletteOf(*out);
    ASSERT_EQ(pal.size(), 2u);
    EXPECT_EQ(pal[1].peRed, 255);
    EXPECT_EQ(pal[0].peRed, 0);
}

// The weights add to 256, so flat grey v has the sum 256v. That is 32768 for 128, which is white
// under nearest mapping, and 32512 for 127, which is black. Dithering instead has to produce a
// share of white pixels near v/255.
TEST(ColorReduce, FloydSteinbergOnFlatGrayGivesAboutHalfWhite) {
    for (uint8_t v : {uint8_t(128), uint8_t(127)}) {
        auto src = make24(64, 64, [&](int, int) { return Rgb3{v, v, v}; });
        auto dithered = ReduceColors(src.get(), rmMonochrome, dmFloydSteinberg, 8);
        auto plain = ReduceColors(src.get(), rmMonochrome, dmNearest, 8);
        int white = 0, plainWhite = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // White is index 1 and black is 0, so summing the indices counts the white pixels.
                white += indexAt(*dithered, x, y);
                plainWhite += indexAt(*plain, x, y);
            }
        EXPECT_NEAR(white / 4096.0, v / 255.0, 0.03) << int(v);
        EXPECT_TRUE(plainWhite == 0 || plainWhite == 4096);  // nearest colour: all one or the other
    }
}

TEST(ColorReduce, GrayScaleUsesTheWeightedSum) {
    auto src = make24(3, 1, [](int x, int) { return x == 0 ? Rgb3{255, 0, 0} : x == 1 ? Rgb3{0, 255, 0} : Rgb3{10, 20, 30}; });
    auto out = ReduceColors(src.get(), rmGrayScale, dmNearest, 8);
    // The grey index is the weighted sum shifted right by 8. Pure red gives 19635 >> 8 = 76, pure
    // green gives 38250 >> 8 = 149, and (10, 20, 30) gives 4640 >> 8 = 18.
    EXPECT_EQ(indexAt(*out, 0, 0), (255 * 77) >> 8);
    EXPECT_EQ(indexAt(*out, 1, 0), (255 * 150) >> 8);
    EXPECT_EQ(indexAt(*out, 2, 0), (10 * 77 + 20 * 150 + 30 * 29) >> 8);
    auto pal = paletteOf(*out);
    ASSERT_EQ(pal.size(), 256u);
    EXPECT_EQ(pal[200].peGreen, 200);
}

TEST(ColorReduce, QuantizeWithFewerColoursLeavesSurplusBlack) {
    const Rgb3 colours[] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    // Diagonal stripes of three colours. With 3 reduction bits the palette has 2³ = 8 entries, and
    // only 3 of them are needed.
    auto src = make24(9, 9, [&](int x, int y) { return colours[(x + y) % 3]; });
    auto out = ReduceColors(src.get(), rmQuantize, dmNearest, 3);
    auto pal = paletteOf(*out);
    ASSERT_EQ(pal.size(), 8u);
    for (int i = 3; i < 8; ++i) EXPECT_TRUE(pal[size_t(i)].peRed == 0 && pal[size_t(i)].peGreen == 0 && pal[size_t(i)].peBlue == 0) << i;
    // every pixel maps to an entry of exactly its colour
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            auto& e = pal[size_t(indexAt(*out, x, y))];
            Rgb3 c = colours[(x + y) % 3];
            EXPECT_EQ(e.peRed, c.r);
            EXPECT_EQ(e.peGreen, c.g);
            EXPECT_EQ(e.peBlue, c.b);
        }
}

TEST(ColorReduce, ReductionBitsAboveEightAreClamped) {
    auto src = make24(4, 4, [](int x, int y) { return Rgb3{uint8_t(x * 60), uint8_t(y * 60), 7}; });
    // A bit count of 12 is held to 8, giving 256 entries. A count of 0 still yields a 2-entry
    // palette.
    auto out = ReduceColors(src.get(), rmQuantize, dmFloydSteinberg, 12);
    EXPECT_EQ(paletteOf(*out).size(), 256u);
    auto low = ReduceColors(src.get(), rmQuantize, dmNearest, 0);
    EXPECT_EQ(paletteOf(*low).size(), 2u);
}

TEST(ColorReduce, NoneGivesA24BitCopy) {
    auto src = make24(5, 4, [](int x, int y) { return Rgb3{uint8_t(x), uint8_t(y), uint8_t(x * y)}; });
    auto out = ReduceColors(src.get(), rmNone, dmNearest, 8);
    ASSERT_EQ(out->PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_NE(out.get(), src.get());
    // 15 bytes is one full row of 5 three-byte pixels.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(out->ScanLine(y), src->ScanLine(y), 15));
}

TEST(ColorReduce, EveryModeGivesItsPaletteAndIndicesInside) {
    // The fixed seed makes the random picture repeat between runs.
    std::mt19937 rng(7);
    auto src = make24(40, 30, [&](int, int) { return Rgb3{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}; });
    struct Case {
        int mode;
        size_t entries;
    } cases[] = {{rmWindows20, 20}, {rmWindows256, 256}, {rmWindowsGray, 4}, {rmMonochrome, 2}, {rmGrayScale, 256},
                 {rmNetscape, 216}, {rmQuantize, 256}, {rmQuantizeWindows, 256}};
    // Every mode is run with both dither kinds. Each must keep the size, give its palette length
    // and use only indices inside that palette.
    for (auto c : cases)
        for (int dither : {dmNearest, dmFloydSteinberg}) {
            auto out = ReduceColors(src.get(), c.mode, dither, 8);
            ASSERT_EQ(out->Width(), 40);
            ASSERT_EQ(out->Height(), 30);
            auto pal = paletteOf(*out);
            EXPECT_EQ(pal.size(), c.entries) << c.mode;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) ASSERT_LT(size_t(indexAt(*out, x, y)), c.entries) << c.mode;
        }
    // the system colours sit at both ends of the optimised palette of mode 8
    auto out = ReduceColors(src.get(), rmQuantizeWindows, dmNearest, 8);
    auto pal = paletteOf(*out);
    gdi::PALETTEENTRY sys[20];
    gdi::GetPaletteEntries(gdi::HPALETTE(gdi::GetStockObject(gdi::DEFAULT_PALETTE)), 0, 20, sys);
    EXPECT_EQ(pal[0].peRed, sys[0].peRed);
    EXPECT_EQ(pal[255].peRed, sys[19].peRed);
    EXPECT_EQ(pal[255].peGreen, sys[19].peGreen);
    // an unknown mode or dither kind stops after the preparation
    auto empty = ReduceColors(src.get(), 99, dmNearest, 8);
    EXPECT_EQ(empty->PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(empty->Width(), 40);
}

TEST(ColorReduce, FastLookupMatchesABruteForceSearchOnFirstUse) {
    std::mt19937 rng(11);
    std::vector<gdi::PALETTEENTRY> e(37);
    for (auto& p : e) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    e[5] = e[2];  // a repeated colour: the lowest index keeps the slot
    // LOGPALETTE is a 4-byte header (version, count) followed by 4 bytes per entry, so 37 entries
    // need 152 bytes. 0x300 is the version GDI palettes carry.
    std::vector<uint8_t> buf(4 + 4 * e.size());
    auto* lp = reinterpret_cast<gdi::LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = gdi::WORD(e.size());
    std::memcpy(lp->palPalEntry, e.data(), 4 * e.size());
    gdi::HPALETTE pal = gdi::CreatePalette(lp);
    TFastColorLookup l(pal);
    uint8_t r, g, b;
    // Entry 5 repeats entry 2, and the exact colour maps to the lower index, 2.
    EXPECT_EQ(l.MapColor(e[5].peRed, e[5].peGreen, e[5].peBlue, r, g, b), 2);
    std::vector<bool> seen(32768);
    for (int i = 0; i < 2000; ++i) {
        uint8_t cr = uint8_t(rng()), cg = uint8_t(rng()), cb = uint8_t(rng());
        // The slot keeps the top 5 bits of each channel with blue highest. For example, (255, 0,
        // 8) gives (1 << 10) | 31 = 1055.
        int slot = ((cb >> 3) << 10) | ((cg >> 3) << 5) | (cr >> 3);
        bool own = false;
        for (auto& p : e) own |= (((p.peBlue >> 3) << 10) | ((p.peGreen >> 3) << 5) | (p.peRed >> 3)) == slot;
        // The brute-force answer is expected only for the first colour to reach a slot, and only
        // where no palette entry falls in that slot. Repeated slots and slots holding an entry are
        // therefore skipped.
        if (seen[size_t(slot)] || own) continue;
        seen[size_t(slot)] = true;
        // This uses summed absolute distance, whose maximum is 765, so 0x30000 is larger than any
        // real distance. The strict < gives ties to the lowest index.
        int best = 0x30000, want = 0;
        for (size_t k = 0; k < e.size(); ++k) {
            int d = std::abs(e[k].peRed - cr) + std::abs(e[k].peGreen - cg) + std::abs(e[k].peBlue - cb);
            if (d < best) best = d, want = int(k);
        }
        ASSERT_EQ(l.MapColor(cr, cg, cb, r, g, b), want);
        EXPECT_EQ(r, e[size_t(want)].peRed);
    }
    gdi::DeleteObject(pal);
}

TEST(ColorReduce, OctreeKeepsAtMostTheMaximum) {
    std::mt19937 rng(3);
    // Even after 5000 random colours, the tree must never hold more leaves than its maximum, and
    // the table must list exactly ColorCount entries.
    for (int maxColors : {1, 2, 16, 255}) {
        TColorQuantizer q(maxColors, 8);
        for (int i = 0; i < 5000; ++i) q.AddColor(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
        EXPECT_LE(q.ColorCount(), maxColors);
        EXPECT_EQ(int(q.ColorTable().size()), q.ColorCount());
    }
    // two colours in a quantizer of two stay exact, in tree order
    TColorQuantizer q(2, 8);
    for (int i = 0; i < 10; ++i) {
        q.AddColor(250, 250, 250);
        q.AddColor(5, 6, 7);
    }
    auto t = q.ColorTable();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].peRed, 5);
    EXPECT_EQ(t[1].peBlue, 250);
}

TEST(ColorReduce, DitherEngineWalksRowsInSerpentineOrder) {
    TNetscapeColorLookup l;
    // Column reports where the next Dither call will write. After NextLine the direction flips, so
    // a width of 4 gives 0..3 and then 3..0.
    TDitherEngine e(4, &l);
    uint8_t r, g, b;
    std::vector<int> columns;
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 4; ++i) {
            columns.push_back(e.Column());
            e.Dither(1, 2, 3, r, g, b);
        }
        e.NextLine();
    }
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0}));
    // the virtual and the compiled paths give the same pixels
    TMonochromeLookup m;
    // Each engine keeps its own error state, so they must be fed identical rows in step. Three
    // rows exercise both directions and the error carried between rows.
    TFloydSteinbergEngine a(5, &m), c(5, &m);
    const uint8_t src[15] = {120, 120, 120, 130, 130, 130, 90, 90, 90, 200, 200, 200, 128, 128, 128};
    uint8_t viaVirtual[5], viaRow[5];
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 5; ++i) {
            int x = a.Column();
            // src is stored blue first, while Dither takes red, green, blue, hence the reversed
            // offsets.
            viaVirtual[x] = a.Dither(src[3 * x + 2], src[3 * x + 1], src[3 * x], r, g, b);
        }
        a.NextLine();
        c.RunRow(src, viaRow, m);
        ASSERT_EQ(0, std::memcmp(viaVirtual, viaRow, 5)) << row;
    }
}

TEST(ColorReduce, WebPaletteRenderingOfAFrameWithItsMask) {
    TGIFImage image;
    auto* frame = new TGIFSubImage(&image);
    frame->SetBounds(3, 4);  // width
    frame->SetBounds(4, 2);  // height
    frame->AllocateData();
    TGIFColorMap& map = frame->ColorMap();
    map.AddColor(0x000000);   // black
    map.AddColor(0x0000FF);   // red (TColor: red in the low byte)
    map.AddColor(0xFFFFFF);   // white
    map.AddColor(0x336699);   // on the cube
    const uint8_t px[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    std::memcpy(frame->Data(), px, 8);
    // The extension list takes ownership through the unique_ptr, and the frame keeps a second
    // pointer to the same object. Index 2 (white) becomes transparent.
    auto* gce = new TGIFGraphicControlExtension(frame);
    gce->SetTransparent(true);
    gce->SetTransparentColorIndex(2);
    frame->Extensions().Add(std::unique_ptr<TGIFExtension>(gce));
    frame->SetGraphicControlExtension(gce);
    frame->SetTransparentFlag(true);
    image.AddFrame(frame);
    gdi::HBITMAP mask = nullptr;
    // The mask comes back through the out parameter and is deleted at the end of the test.
    auto bmp = RenderWebPaletteFrame(*frame, &mask);
    ASSERT_EQ(bmp->Width(), 4);
    EXPECT_EQ(paletteOf(*bmp).size(), 216u);
    // colours on the cube come out exactly (no error to spread)
    // 0x336699 is red 0x99, green 0x66, blue 0x33: levels 3, 2, 1
    const int cube = 3 * 36 + 2 * 6 + 1;
    EXPECT_EQ(indexAt(*bmp, 0, 0), 0);
    // Pure red is level 5 in red only, so 5 × 36 = 180. White is 215.
    EXPECT_EQ(indexAt(*bmp, 1, 0), 180);
    EXPECT_EQ(indexAt(*bmp, 2, 0), 215);
    EXPECT_EQ(indexAt(*bmp, 3, 0), cube);
    EXPECT_EQ(indexAt(*bmp, 0, 1), cube);
    EXPECT_EQ(indexAt(*bmp, 1, 1), 215);
    EXPECT_EQ(indexAt(*bmp, 3, 1), 0);
    ASSERT_NE(mask, nullptr);
    // The mask is read by selecting it into a memory DC. The old object is put back before the DC
    // and the mask are deleted.
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, mask);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            bool set = gdi::GetPixel(dc, x, y) != 0;
            // A mask bit is set exactly where the source index is the transparent one, 2.
            EXPECT_EQ(set, px[y * 4 + x] == 2) << x << "," << y;
        }
    gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
    gdi::DeleteObject(mask);
}

TEST(ColorReduce, ReducedPicturesWrittenAsGifDecodeTheSameInGiflib) {
    // The test is skipped rather than failed when the decoder tool is absent.
    if (!imaging_test::HaveTool("gif2rgb")) GTEST_SKIP() << "gif2rgb (giflib-tools) is not installed";
    std::mt19937 rng(5);
    auto src = make24(37, 23, [&](int x, int y) {
        return Rgb3{uint8_t(x * 7 + rng() % 9), uint8_t(y * 11), uint8_t((x ^ y) * 5)};
    });
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    for (int mode : {rmMonochrome, rmNetscape, rmQuantize, rmQuantizeWindows})
        for (int dither : {dmNearest, dmFloydSteinberg}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(dither));
            // 6 bits gives palettes of at most 64 entries. The filename carries the mode and
            // dither kind, so each file is separate.
            auto reduced = ReduceColors(src.get(), mode, dither, 6);
            auto pal = paletteOf(*reduced);
            TGIFImage gif;
            gif.Assign(reduced.get());
            std::string path = dir + "/r" + std::to_string(mode) + std::to_string(dither) + ".gif";
            gif.SaveToFile(path);
            // With -1, gif2rgb writes one RGB triple per pixel to stdout, so a full decode is 37 ×
            // 23 × 3 = 2553 bytes.
            std::vector<uint8_t> rgb = imaging_test::RunTool("gif2rgb -1 -o /dev/stdout " + path + " 2>/dev/null");
            ASSERT_EQ(rgb.size(), size_t(37 * 23 * 3));
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) {
                    const auto& e = pal[size_t(indexAt(*reduced, x, y))];
                    const uint8_t* p = &rgb[size_t(y * 37 + x) * 3];
                    // Each decoded pixel must equal the palette entry that its index in the
                    // reduced bitmap names.
                    ASSERT_TRUE(p[0] == e.peRed && p[1] == e.peGreen && p[2] == e.peBlue) << x << "," << y;
                }
        }
}
