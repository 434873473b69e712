// Interoperation with independent tools: giflib (gif2rgb, giftext), gifsicle and netpbm
// (ppmtogif, ppmtobmp, bmptopnm, pamtowinicon, winicontopam).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <random>

#include "imaging/dibgraphic.h"
#include "imaging/gif.h"
#include "imaging/icon.h"
#include "imaging/jpeg.h"
#include "codec_testutil.h"
#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/temp_dir.h"

using namespace imaging;
using namespace imaging_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a binary P6 file with maxval 255; rgb must hold w × h × 3 bytes in R, G, B order, and
// nothing checks that it does.
Bytes ppm(int w, int h, const Bytes& rgb) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), rgb.begin(), rgb.end());
    return b;
}

// RGB of every pixel of a bitmap, through its canvas.
Bytes rgbOf(vcl::TBitmap& b) {
    Bytes out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            gdi::COLORREF c = gdi::COLORREF(b.Canvas()->GetPixel(x, y));
            out.push_back(gdi::GetRValue(c));
            out.push_back(gdi::GetGValue(c));
            out.push_back(gdi::GetBValue(c));
        }
    return out;
}

Bytes rgbOf(TDibGraphic& g) { return RgbOf(g); }

testing::AssertionResult SamePixels(const Bytes& a, const Bytes& b, int tolerance = 0) { return SameRgb(a, b, tolerance); }

// GTEST_SKIP returns from the function it expands in, so the first absent tool ends the whole test
// as skipped; this works only because the macro expands inside the test body.
#define REQUIRE_TOOLS(...)                                                         \
    for (const char* t : {__VA_ARGS__})                                            \
        if (!HaveTool(t)) GTEST_SKIP() << t << " is not installed (see .ci/packages/imaging.txt)";

}  // namespace

TEST(GifInterop, OurFilesDecodeInGiflib) {
    REQUIRE_TOOLS("gif2rgb", "giftext");
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    std::mt19937 rng(11);
    // Twelve cases: two encodings, 2, 16 and 256 colours, and both interlace settings.
    for (int encoding : {0, 1})
        for (int bpp : {1, 4, 8})
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(testing::Message() << "encoding " << encoding << " bpp " << bpp << " interlaced " << interlaced);
                const int w = 67, h = 45, colors = 1 << bpp;
                TGIFImage g;
                g.Encoding = encoding;
                // Each index gets its own colour; TColor keeps red in its low byte, which the
                // expected bytes below rely on.
                for (int i = 0; i < colors; ++i) g.GlobalColorMap().AddColor(vcl::TColor((i * 37) | ((i * 11 & 0xFF) << 8) | ((255 - i) << 16)));
                auto f = std::make_unique<TGIFSubImage>(&g);
                f->SetBounds(3, w);
                f->SetBounds(4, h);
                f->SetInterlaced(interlaced);
                f->AllocateData();
                for (int i = 0; i < w * h; ++i)
                    f->Data()[i] = uint8_t(((i / 9) % 4 == 0 ? rng() : uint32_t(i / w + i % 5)) % uint32_t(colors));
                // The indices are copied before release, while f still holds the frame.
                Bytes data(f->Data(), f->Data() + w * h);
                g.AddFrame(f.release());
                std::string path = dir + "/t.gif";
                g.SaveToFile(path);
                // giflib's decoding equals ours
                int rc = 0;
                // The expected bytes assume that gif2rgb -1 writes one file of three bytes per
                // pixel in R, G, B order; only the status is checked for failure.
                RunTool("gif2rgb -1 -o " + dir + "/t.rgb " + path + " 2>&1", &rc);
                ASSERT_EQ(rc, 0);
                Bytes rgb = ReadFile(dir + "/t.rgb");
                Bytes expected;
                for (uint8_t px : data) {
                    vcl::TColor c = g.GlobalColorMap().GetColor(px);
                    expected.push_back(uint8_t(c));
                    expected.push_back(uint8_t(c >> 8));
                    expected.push_back(uint8_t(c >> 16));
                }
                EXPECT_TRUE(rgb == expected) << "gif2rgb decodes other pixels";
                std::string text = AsText(RunTool("giftext " + path));
                EXPECT_NE(text.find("Width = 67, Height = 45"), std::string::npos) << text;
                EXPECT_NE(text.find(interlaced ? "Image is Interlaced" : "Image is Non Interlaced"), std::string::npos);
                // and ours reads it back identically
                TGIFImage back;
                back.LoadFromFile(path);
                ASSERT_EQ(back.Images().Count(), 1);
                // The frame read back must hold exactly the indices written, for every encoding
                // and interlace setting.
                EXPECT_TRUE(Bytes(back.Images().SubImages(0)->Data(), back.Images().SubImages(0)->Data() + w * h) == data);
            }
}

TEST(GifInterop, GifsicleAnimationsReadWithEveryField) {
    REQUIRE_TOOLS("gifsicle", "ppmtogif");
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    // two frames of 200 colours each, so that gifsicle needs local colour tables
    const int w = 20, h = 10;
    Bytes f1, f2;
    for (int i = 0; i < w * h; ++i) {
        // f1's red follows i and f2's blue follows i, so each frame's 200 pixels are 200 distinct
        // colours.
        f1.insert(f1.end(), {uint8_t(i), uint8_t(i * 3), 7});
        f2.insert(f2.end(), {uint8_t(200 - i / 2), 9, uint8_t(i)});
    }
    f2[0] = f2[1] = f2[2] = 255;  // a white pixel made transparent below
    WriteFile(dir + "/1.ppm", ppm(w, h, f1));
    WriteFile(dir + "/2.ppm", ppm(w, h, f2));
    int rc = 0;
    // ppmtogif makes each frame its own GIF and gifsicle joins them, with the options before each
    // input applying to it: frame one gets delay 25 and background disposal, frame two delay 40,
    // previous disposal, white as transparent and offset 2,1; the checks below expect both frames
    // interlaced.
    RunTool("ppmtogif " + dir + "/1.ppm > " + dir + "/1.gif 2>/dev/null && ppmtogif " + dir + "/2.ppm > " + dir +
            "/2.gif 2>/dev/null && gifsicle --loopcount=3 --delay=25 --disposal=background --interlace " + dir +
            "/1.gif --delay=40 --disposal=previous --transparent='#FFFFFF' --position 2,1 " + dir + "/2.gif -o " +
            dir + "/anim.gif",
        &rc);
    ASSERT_EQ(rc, 0);
    TGIFImage g;
    std::vector<std::string> warnings;
    g.OnWarning = [&](rtl::TObject*, int, const std::string& m) { warnings.push_back(m); };
    g.LoadFromFile(dir + "/anim.gif");
    // Loading a file written by gifsicle must raise no warning at all.
    EXPECT_TRUE(warnings.empty());
    // The screen is the second frame's offset plus its size: 2 + 20 = 22 wide and 1 + 10 = 11
    // high.
    EXPECT_EQ(g.GetWidth(), 22);
    EXPECT_EQ(g.GetHeight(), 11);
    ASSERT_EQ(g.Images().Count(), 2);
    int loops = -1;
    // The loop count sits in an application extension of the first frame; loops stays -1 if there
    // is none.
    for (int k = 0; k < g.Images().SubImages(0)->Extensions().Count(); ++k)
        if (auto* l = dynamic_cast<TGIFAppExtNSLoop*>(g.Images().SubImages(0)->Extensions().Extensions(k))) loops = l->Loops();
    EXPECT_EQ(loops, 3);
    struct Want { int left, top, delay, disposal; bool transparent; const Bytes* rgb; } want[2] = {
        {0, 0, 25, 2, false, &f1}, {2, 1, 40, 3, true, &f2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TGIFSubImage* f = g.Images().SubImages(i);
        EXPECT_EQ(f->Left(), want[i].left);
        EXPECT_EQ(f->Top(), want[i].top);
        ASSERT_NE(f->GraphicControlExtension(), nullptr);
        EXPECT_EQ(f->GraphicControlExtension()->Delay(), want[i].delay);
        EXPECT_EQ(f->GraphicControlExtension()->Disposal(), want[i].disposal);
        EXPECT_EQ(f->Transparent(), want[i].transparent);
        EXPECT_TRUE(f->Interlaced());
        if (i == 1) {
            EXPECT_GT(f->ColorMap().Count(), 0) << "the second frame needs a local colour table";
        }
        TGIFColorMap& map = f->ActiveColorMap();
        // t is -1 for the opaque frame, which no index equals, so all its pixels take the colour
        // path.
        int t = want[i].transparent ? f->GraphicControlExtension()->TransparentColorIndex() : -1;
        int mismatches = 0;
        for (int p = 0; p < w * h; ++p) {
            int idx = f->Pixel(p % w, p / w);
            const uint8_t* src = want[i].rgb->data() + 3 * p;
            // A transparent pixel has no colour to compare, so it must come from the white source
            // pixel.
            if (idx == t) {
                mismatches += !(src[0] == 255 && src[1] == 255 && src[2] == 255);
                continue;
            }
            // A colour map is stored as packed R, G, B triples, three bytes per index.
            const uint8_t* c = map.Data() + 3 * idx;
            mismatches += !(c[0] == src[0] && c[1] == src[1] && c[2] == src[2]);
        }
        EXPECT_EQ(mismatches, 0);
    }
    // written back, gifsicle reads the same structure
    g.SaveToFile(dir + "/again.gif");
    std::string info = AsText(RunTool("gifsicle --info " + dir + "/again.gif 2>&1"));
    // gifsicle must see both frames, the loop count and the second frame's delay of 40 hundredths
    // in the file our writer produced.
    EXPECT_NE(info.find("2 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop count 3"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.40s"), std::string::npos) << info;
}

TEST(BmpInterop, NetpbmFilesDecodeEqual) {
    REQUIRE_TOOLS("ppmtobmp", "bmptopnm");
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    std::mt19937 rng(5);
    // Past 256 colours each pixel is a random 24-bit value; otherwise pixels draw from a palette
    // of at most 256 random colours, so that the lower depths can hold them.
    struct Case { const char* opts; int colors; } cases[] = {
        {"-bpp=1", 2}, {"-bpp=4", 16}, {"-bpp=8", 200}, {"-bpp=24", 100000}, {"-os2 -bpp=8", 50}, {"-os2 -bpp=24", 1000}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.opts);
        const int w = 37, h = 13;
        std::vector<uint32_t> pal;
        for (int i = 0; i < std::min(c.colors, 256); ++i) pal.push_back(rng() & 0xFFFFFF);
        Bytes rgb;
        for (int i = 0; i < w * h; ++i) {
            uint32_t col = c.colors > 256 ? uint32_t(rng()) : pal[size_t(rng() % pal.size())];
            // Red comes from bits 16 to 23, green from 8 to 15, blue from 0 to 7.
            rgb.insert(rgb.end(), {uint8_t(col >> 16), uint8_t(col >> 8), uint8_t(col)});
        }
        WriteFile(dir + "/in.ppm", ppm(w, h, rgb));
        int rc = 0;
        // The options choose the depth and, for the -os2 cases, the older OS/2 header.
        RunTool(std::string("ppmtobmp ") + c.opts + " " + dir + "/in.ppm > " + dir + "/t.bmp 2>/dev/null", &rc);
        ASSERT_EQ(rc, 0);
        vcl::TBitmap b;
        b.LoadFromFile(dir + "/t.bmp");
        EXPECT_EQ(b.Width(), w);
        // Our reader must give back the exact pixels, with no tolerance, at every depth listed.
        EXPECT_TRUE(rgbOf(b) == rgb);
        // pamdepth and ppmtoppm turn whatever bmptopnm writes into P6 with maxval 255, the only
        // plain form ParsePnm reads.
        Rgb theirs = ParsePnm(RunTool("bmptopnm " + dir + "/t.bmp 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm"));
        EXPECT_TRUE(theirs.pixels == rgb);
    }
}

TEST(BmpInterop, FixtureSamplesDecodeAsBmptopnm) {
    REQUIRE_TOOLS("bmptopnm");
    std::string dir = FixturesDir() + "/bmp";
    // A fixture directory that does not exist fails the test instead of skipping it.
    if (!rtl::DirectoryExists(dir)) FAIL() << "no BMP fixtures in " << dir;
    for (const char* name : {"simple_v4.bmp", "windows_rgba_v5.bmp"}) {
        SCOPED_TRACE(name);
        vcl::TBitmap b;
        b.LoadFromFile(dir + "/" + name);
        Rgb theirs = ParsePnm(RunTool("bmptopnm " + dir + "/" + name + " 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm"));
        ASSERT_EQ(theirs.width, b.Width());
        ASSERT_EQ(theirs.height, b.Height());
        EXPECT_TRUE(rgbOf(b) == theirs.pixels);
    }
    vcl::TBitmap b;
    try {
        // A PNG file must be refused with the bitmap reader's own message.
        b.LoadFromFile(dir + "/notbmp.png");
        FAIL();
    } catch (const vcl::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Bitmap image is not valid");
    }
}

TEST(BmpInterop, OurFilesDecodeInBmptopnm) {
    REQUIRE_TOOLS("bmptopnm");
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    using PF = vcl::TPixelFormat;
    for (PF f : {PF::pf1bit, PF::pf4bit, PF::pf8bit, PF::pf15bit, PF::pf16bit, PF::pf24bit, PF::pf32bit}) {
        SCOPED_TRACE(int(f));
        vcl::TBitmap b;
        b.SetPixelFormat(f);
        b.SetSize(19, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 19; ++x)
                b.Canvas()->SetPixel(x, y, vcl::TColor(((x * 40) & 0xFF) | (((y * 30) & 0xFF) << 8) | (((x * y * 5) & 0xFF) << 16)));
        std::string path = dir + "/t" + std::to_string(int(f)) + ".bmp";
        b.SaveToFile(path);
        Rgb theirs = ParsePnm(RunTool("bmptopnm " + path + " 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm"));
        EXPECT_EQ(theirs.width, 19);
        // 5-bit components widen to 8 bits with rounding that differs by one between readers
        int tolerance = f == PF::pf15bit || f == PF::pf16bit ? 1 : 0;
        // The comparison is with what the bitmap reports through its canvas, not with the colours
        // set, since formats below 24 bits keep only an approximation of them.
        EXPECT_TRUE(SamePixels(theirs.pixels, rgbOf(b), tolerance)) << "bmptopnm sees other colours";
        vcl::TBitmap back;
        back.LoadFromFile(path);
        // Saving and loading must keep both the pixel format and every pixel.
        EXPECT_EQ(back.PixelFormat(), f);
        EXPECT_TRUE(rgbOf(back) == rgbOf(b));
    }
}

TEST(BmpReader, RunLengthFilesAndMalformedHeaders) {
    // 4x3 RLE8: a run, absolute pixels, a delta, end of line, end of bitmap
    Bytes rle8 = {0, 3, 3, 4, 5, 0, 1, 2, 0, 0, 0, 2, 1, 0, 1, 5, 0, 0, 0, 1};
    // Builds a BMP of a 14-byte file header and a 40-byte info header, all little-endian: file
    // size, reserved, pixel offset, then header size, width, height, one plane, bit count,
    // compression (0 none, 1 RLE8, 2 RLE4), data size, two zero resolutions, colours used as table
    // bytes / 4, and 0 important colours.
    auto bmp = [](int bits, int compression, int w, int h, const Bytes& table, const Bytes& data) {
        Bytes b = {'B', 'M'};
        auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
        auto put16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
        put32(uint32_t(14 + 40 + table.size() + data.size()));
        put32(0);
        put32(uint32_t(14 + 40 + table.size()));
        put32(40); put32(uint32_t(w)); put32(uint32_t(h)); put16(1); put16(uint16_t(bits));
        put32(uint32_t(compression)); put32(uint32_t(data.size())); put32(0); put32(0); put32(uint32_t(table.size() / 4)); put32(0);
        b.insert(b.end(), table.begin(), table.end());
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    Bytes table;
    // Six table entries in blue, green, red, reserved order: entry i has blue i × 40, green i and
    // red 255 − i × 40.
    for (int i = 0; i < 6; ++i) table.insert(table.end(), {uint8_t(i * 40), uint8_t(i), uint8_t(255 - i * 40), 0});
    vcl::TBitmap b;
    Bytes file = bmp(8, 1, 4, 3, table, rle8);
    rtl::TBytesStream s(file.data(), int64_t(file.size()));
    b.LoadFromStream(s);
    // stored rows count from the bottom: row 2 of the picture is the first decoded row
    const uint8_t want[3][4] = {{0, 0, 0, 0}, {0, 5, 0, 0}, {3, 4, 5, 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.ScanLine(y)[x], want[y][x]) << x << "," << y;
    // Plain rows stored bottom-up (positive height) and top-down (negative), then written and read again.
    const Bytes rows = {1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0};
    for (int height : {3, -3, 1, -1}) {
        SCOPED_TRACE(height);
        const int h = std::abs(height);
        // Only the first h rows are passed, so the one-row cases hold 1,2,3,4.
        Bytes plain = bmp(8, 0, 4, height, table, Bytes(rows.begin(), rows.begin() + 4 * h));
        rtl::TBytesStream ps(plain.data(), int64_t(plain.size()));
        vcl::TBitmap p;
        p.LoadFromStream(ps);
        ASSERT_EQ(p.Height(), h);
        rtl::TMemoryStream out;
        p.SaveToStream(out);
        out.SetPosition(0);
        vcl::TBitmap again;
        again.LoadFromStream(out);
        for (int y = 0; y < h; ++y) {
            // A positive height stores the bottom row first, so picture row y is stored row h − 1
            // − y; a negative height stores rows top down.
            const int stored = height < 0 ? y : h - 1 - y;
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(p.ScanLine(y)[x], rows[size_t(4 * stored + x)]) << x << "," << y;
                EXPECT_EQ(again.ScanLine(y)[x], rows[size_t(4 * stored + x)]) << x << "," << y;
            }
        }
    }
    // bmptopnm reads run-length files without deltas
    if (HaveTool("bmptopnm")) {
        rtl::TTempDir tmp("qzimaging");
        const std::string& dir = tmp.path();
        // Tracing noDelta: 3,4,5 absolute plus one 2 make the bottom row; runs of 2 fives and 2
        // ones the middle; a run of 4 zeros the top; then the end of the bitmap.
        Bytes noDelta = {0, 3, 3, 4, 5, 0, 1, 2, 0, 0, 2, 5, 2, 1, 0, 0, 4, 0, 0, 0, 0, 1};
        struct Rle { const char* name; Bytes file; } files[] = {
            {"rle8", bmp(8, 1, 4, 3, table, noDelta)},
            {"rle4", bmp(4, 2, 8, 2, table, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 8, 0x45, 0, 1})}};
        for (auto& f : files) {
            SCOPED_TRACE(f.name);
            WriteFile(dir + "/r.bmp", f.file);
            vcl::TBitmap r;
            r.LoadFromFile(dir + "/r.bmp");
            Rgb theirs = ParsePnm(RunTool("bmptopnm " + dir + "/r.bmp 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm"));
            // An empty parse means bmptopnm refused the file or wrote nothing ParsePnm can read.
            ASSERT_FALSE(theirs.pixels.empty());
            EXPECT_TRUE(SamePixels(theirs.pixels, rgbOf(r)));
        }
    }
    // RLE4: 5 pixels of alternating nibbles, then an absolute run of 3
    Bytes rle4 = {5, 0x12, 0, 3, 0x34, 0x50, 0, 1};
    file = bmp(4, 2, 8, 1, table, rle4);
    rtl::TBytesStream s4(file.data(), int64_t(file.size()));
    b.LoadFromStream(s4);
    // The run gives 1,2,1,2,1 and the absolute run 3,4,5, packed two to a byte: 0x12, 0x12, 0x13,
    // 0x45.
    EXPECT_EQ(b.ScanLine(0)[0], 0x12);
    EXPECT_EQ(b.ScanLine(0)[1], 0x12);
    EXPECT_EQ(b.ScanLine(0)[2], 0x13);
    EXPECT_EQ(b.ScanLine(0)[3], 0x45);
    // Each must be refused: the magic is not BM, RLE8 needs 8 bits, the width is 0, 1000 × 1000 ×
    // 3 bytes are declared against 100 present, and 7 is not a BMP bit count.
    struct Bad { const char* what; Bytes bytes; } bad[] = {
        {"wrong magic", {'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}},
        {"RLE8 with 4 bits", bmp(4, 1, 4, 3, table, rle8)},
        {"zero width", bmp(8, 0, 0, 3, table, Bytes(12))},
        {"pixel data cut short", bmp(24, 0, 1000, 1000, {}, Bytes(100))},
        {"bit count 7", bmp(7, 0, 4, 4, {}, Bytes(64))},
    };
    for (auto& c : bad) {
        SCOPED_TRACE(c.what);
        rtl::TBytesStream bs(c.bytes.data(), int64_t(c.bytes.size()));
        // EXPECT_THROW accepts rtl::Exception or any type derived from it.
        EXPECT_THROW(b.LoadFromStream(bs), rtl::Exception);
    }
}

// Run-length files declare their size freely: a picture beyond the picture limit is refused
// before anything is allocated, and within it the runs alone decide what is written.
TEST(BmpReader, RunLengthSizeIsBoundedByTheLimitAndTheRuns) {
    // Always 8-bit RLE8 with a 256-entry grey table in which entry i is i in every channel, so a
    // pixel's index equals its grey level.
    auto rleFile = [](int w, int h, const Bytes& data) {
        Bytes b = {'B', 'M'};
        auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
        auto put16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
        put32(uint32_t(14 + 40 + 1024 + data.size()));
        put32(0);
        put32(14 + 40 + 1024);
        put32(40); put32(uint32_t(w)); put32(uint32_t(h)); put16(1); put16(8);
        put32(1); put32(uint32_t(data.size())); put32(0); put32(0); put32(0); put32(0);
        for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    // 37 x 8,454,167 pixels from a few hundred bytes of runs and line ends
    Bytes runs;
    // 200 rows, each one run of 37 pixels of value i closed by a line end, then the end of the
    // bitmap; the height declared below is far beyond the 200 rows these runs fill.
    for (int i = 0; i < 200; ++i) runs.insert(runs.end(), {37, uint8_t(i), 0, 0});
    runs.insert(runs.end(), {0, 1});
    Bytes hostile = rleFile(37, 8454167, runs);
    vcl::TBitmap b;
    rtl::TBytesStream hs(hostile.data(), int64_t(hostile.size()));
    try {
        b.LoadFromStream(hs);
        // ADD_FAILURE lets the checks after the try still run.
        ADD_FAILURE() << "a picture beyond the limit was read";
    } catch (const vcl::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Bitmap image is too large");
    }
    // A refused load must leave the bitmap empty.
    EXPECT_TRUE(b.Empty());
    // the same limit, set lower, refuses a small picture; one at the limit is read
    const int64_t before = gdi::MaxPicturePixels();
    {
        // The guard puts the global limit back however the block is left, so the checks after it
        // run under the default again.
        rtl::ScopeGuard restore([before] { gdi::SetMaxPicturePixels(before); });
        // 37 × 199 = 7,363 pixels is one row short of the 7,400 of a 37 × 200 picture, so the
        // first load throws; at 37 × 200 the same file is read.
        gdi::SetMaxPicturePixels(37 * 199);
        Bytes small = rleFile(37, 200, runs);
        rtl::TBytesStream ss(small.data(), int64_t(small.size()));
        EXPECT_THROW(b.LoadFromStream(ss), vcl::EInvalidGraphic);
        gdi::SetMaxPicturePixels(37 * 200);
        rtl::TBytesStream ss2(small.data(), int64_t(small.size()));
        b.LoadFromStream(ss2);
        EXPECT_EQ(b.Height(), 200);
        // Run i fills stored row i and stored rows count from the bottom: run 1 lands in picture
        // row 200 − 1 − 1 = 198, run 199 in row 0.
        EXPECT_EQ(b.ScanLine(198)[36], 1);  // the second run is the second row from the bottom
        EXPECT_EQ(b.ScanLine(0)[0], 199);   // the last one the top row
    }
    // 16384 x 16384 is at the default limit: a run at the bottom, a jump, a run near the top;
    // the rows between are never written
    Bytes sparse = {4, 7, 0, 2, 0, 255, 0, 2, 0, 255, 2, 9, 0, 1};
    Bytes atLimit = rleFile(16384, 16384, sparse);
    rtl::TBytesStream ls(atLimit.data(), int64_t(atLimit.size()));
    b.LoadFromStream(ls);
    ASSERT_EQ(b.Width(), 16384);
    EXPECT_EQ(b.ScanLine(16383)[3], 7);
    EXPECT_EQ(b.ScanLine(16383)[4], 0);
    EXPECT_EQ(b.ScanLine(16383 - 510)[4], 9);
    EXPECT_EQ(b.ScanLine(16383 - 510)[5], 9);
    // A row between the two runs must read 0.
    EXPECT_EQ(b.ScanLine(8000)[100], 0);
}

TEST(IconInterop, NetpbmIconsAndOurs) {
    REQUIRE_TOOLS("pamtowinicon", "winicontopam");
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    // a 16x16 icon with a transparent corner, made by netpbm
    std::string pam = "P7\nWIDTH 16\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes img(pam.begin(), pam.end());
    Bytes rgb;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // transparent pixels black, as icon makers store them
            bool transparent = x < 4 && y < 4;
            uint8_t r = transparent ? 0 : uint8_t(x * 16), g = transparent ? 0 : uint8_t(y * 16),
                    b = transparent ? 0 : 99;
            img.insert(img.end(), {r, g, b, uint8_t(transparent ? 0 : 255)});
            rgb.insert(rgb.end(), {uint8_t(transparent ? 0 : r), uint8_t(transparent ? 0 : g), uint8_t(transparent ? 0 : b)});
        }
    WriteFile(dir + "/in.pam", img);
    int rc = 0;
    RunTool("pamtowinicon " + dir + "/in.pam > " + dir + "/t.ico 2>/dev/null", &rc);
    ASSERT_EQ(rc, 0);
    TIconGraphic g;
    g.LoadFromFile(dir + "/t.ico");
    EXPECT_EQ(g.GetWidth(), 16);
    EXPECT_EQ(g.GetHeight(), 16);
    EXPECT_EQ(g.ImageFormat(), ifTrueColor);
    EXPECT_TRUE(SamePixels(rgbOf(g), rgb)) << "transparent pixels load black";
    // as winicontopam decodes the same file
    Rgb theirs16 = ParsePnm(RunTool("winicontopam " + dir + "/t.ico 2>/dev/null"));
    ASSERT_EQ(theirs16.depth, 4);
    Bytes theirRgb;
    for (size_t i = 0; i < theirs16.pixels.size(); i += 4)
        for (int k = 0; k < 3; ++k) theirRgb.push_back(theirs16.pixels[i + 3] ? theirs16.pixels[i + size_t(k)] : 0);
    EXPECT_TRUE(SamePixels(rgbOf(g), theirRgb));
    // drawn on white, the mask keeps the background
    vcl::TIcon icon;
    icon.LoadFromFile(dir + "/t.ico");
    vcl::TBitmap canvas;
    canvas.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    canvas.SetSize(16, 16);
    canvas.Canvas()->Brush.Color = 0xFFFFFF;
    canvas.Canvas()->FillRect(vcl::Rect(0, 0, 16, 16));
    canvas.Canvas()->Draw(0, 0, &icon);
    // (1,1) lies in the transparent 4 × 4 corner, so the white fill must show; (5,1) is opaque
    // with red 5 × 16, green 1 × 16 and blue 99.
    EXPECT_EQ(canvas.Canvas()->GetPixel(1, 1), 0xFFFFFF);
    EXPECT_EQ(canvas.Canvas()->GetPixel(5, 1), vcl::TColor(5 * 16 | (1 * 16) << 8 | 99 << 16));
    // of several sizes the system icon size is taken
    std::string multi;
    for (int size : {16, 32, 48}) {
        multi += "P7\nWIDTH " + std::to_string(size) + "\nHEIGHT " + std::to_string(size) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        // Each size is filled with red equal to its size, so the entry chosen shows in its colour.
        for (int i = 0; i < size * size; ++i) multi += std::string{char(size), 0, 0, char(255)};
    }
    WriteFile(dir + "/multi.pam", Bytes(multi.begin(), multi.end()));
    RunTool("pamtowinicon " + dir + "/multi.pam > " + dir + "/multi.ico 2>/dev/null", &rc);
    ASSERT_EQ(rc, 0);
    TIconGraphic m;
    m.LoadFromFile(dir + "/multi.ico");
    EXPECT_EQ(m.GetWidth(), 32);
    // MakeRgb's third argument lands in red, as the check below shows by reading 200 back as red,
    // so this asks for red 32, the 32-pixel entry.
    EXPECT_EQ(m.GetPixel(5, 5), MakeRgb(0, 0, 32));
    // ours: the system icon size with the image in its corner, read by winicontopam
    TDibGraphic src;
    src.NewImage(40, 40, ifTrueColor, nullptr, 0, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) src.SetPixel(x, y, MakeRgb(uint8_t(x * 6), uint8_t(y * 6), 200));
    TIconGraphic out;
    // From a 40 × 40 picture the icon is 32 × 32 and holds its top-left corner: pixel (x, y) keeps
    // red 200, green y × 6 and blue x × 6.
    out.Assign(&src);
    out.SaveToFile(dir + "/ours.ico");
    Rgb theirs = ParsePnm(RunTool("winicontopam " + dir + "/ours.ico 2>/dev/null"));
    ASSERT_EQ(theirs.width, 32);
    ASSERT_EQ(theirs.height, 32);
    int mismatches = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t* p = &theirs.pixels[size_t((y * 32 + x) * theirs.depth)];
            mismatches += !(p[0] == 200 && p[1] == uint8_t(y * 6) && p[2] == uint8_t(x * 6));
            // Where there is an alpha channel every pixel must be fully opaque.
            if (theirs.depth == 4) mismatches += p[3] != 255;
        }
    EXPECT_EQ(mismatches, 0) << "winicontopam sees other pixels (red and blue in colour-value order)";
}

TEST(Tool, ConvertsAndDescribes) {
    // The tool is looked for in the build tree; if it is not there the test is skipped.
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    TGIFImage g;
    for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}) g.GlobalColorMap().AddColor(vcl::TColor(c));
    auto f = std::make_unique<TGIFSubImage>(&g);
    f->SetBounds(3, 4);
    f->SetBounds(4, 2);
    f->AllocateData();
    // Pixel i of the 4 × 2 frame takes index i % 4: (1,0) is index 1, 0x00FF00, and (2,1) is i =
    // 6, index 2, 0xFF0000.
    for (int i = 0; i < 8; ++i) f->Data()[i] = uint8_t(i % 4);
    auto c = std::make_unique<TGIFCommentExtension>(f.get());
    c->Comment().Add("made here");
    f->Extensions().Add(std::move(c));
    g.AddFrame(f.release());
    g.SaveToFile(dir + "/in.gif");
    int rc = 0;
    RunTool(tool + " convert " + dir + "/in.gif " + dir + "/out.bmp", &rc);
    ASSERT_EQ(rc, 0);
    vcl::TBitmap b;
    b.LoadFromFile(dir + "/out.bmp");
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Canvas()->GetPixel(1, 0), 0x00FF00);
    // The BMP goes back to GIF with --rle; the colour at (2,1) must survive both conversions.
    RunTool(tool + " convert " + dir + "/out.bmp " + dir + "/back.gif --rle", &rc);
    ASSERT_EQ(rc, 0);
    std::string info = AsText(RunTool(tool + " info " + dir + "/in.gif"));
    // info reads the first GIF, and its text must carry the version, the size and the comment
    // extension.
    EXPECT_NE(info.find("GIF89a 4x2"), std::string::npos) << info;
    EXPECT_NE(info.find("comment: made here"), std::string::npos) << info;
    TGIFImage back;
    back.LoadFromFile(dir + "/back.gif");
    ASSERT_EQ(back.Images().Count(), 1);
    TGIFSubImage* bf = back.Images().SubImages(0);
    EXPECT_EQ(bf->ActiveColorMap().GetColor(bf->Pixel(2, 1)), 0xFF0000);
    // A nonexistent input must end with a nonzero status.
    RunTool(tool + " convert " + dir + "/missing.gif " + dir + "/x.bmp 2>/dev/null", &rc);
    EXPECT_NE(rc, 0);
}

// A GIF with a screen and colours but no image fails to convert and leaves no file.
TEST(Tool, ConvertOfAGifWithoutImageFailsAndWritesNothing) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ';'};
    {
        rtl::TFileStream s(dir + "/empty.gif", rtl::fmCreate);
        s.WriteBuffer(gif, sizeof gif);
    }
    // Each target must fail with a "no image" message and must leave no output file at all.
    for (const char* out : {"out.bmp", "out.gif", "out.ico"}) {
        int rc = 0;
        std::string text = AsText(RunTool(tool + " convert " + dir + "/empty.gif " + dir + "/" + out + " 2>&1", &rc));
        EXPECT_NE(rc, 0) << out;
        EXPECT_NE(text.find("no image"), std::string::npos) << out << ": " << text;
        EXPECT_FALSE(rtl::FileExists(dir + "/" + out)) << out;
    }
}

// A metafile converts to every raster format the tool writes, drawn at its own size: a
// placeable Windows metafile of 40 x 20 units at 96 an inch, its left half filled red.
TEST(Tool, ConvertsMetafilesToRasterFormats) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    std::vector<uint16_t> words = {0xCDD7, 0x9AC6, 0, 0, 0, 40, 20, 96, 0, 0};
    uint16_t sum = 0;
    // sum is the XOR of the ten header words, appended as the eleventh.
    for (uint16_t w : words) sum ^= w;
    words.push_back(sum);
    const std::vector<std::vector<uint16_t>> records = {
        {0x020B, 0, 0},                // window origin
        {0x020C, 20, 40},              // window extent
        {0x02FC, 0, 0x00FF, 0, 0},     // red solid brush
        {0x012D, 0},
        {0x02FA, 5, 0, 0, 0, 0},       // no pen
        {0x012D, 1},
        {0x041B, 20, 20, 0, 0},        // rectangle: bottom, right, top, left
        {0x0000}};
    std::vector<uint16_t> body;
    for (auto& r : records) {
        // A record's size in words counts its two-word size, its function word and its parameters:
        // 3 + (r.size() − 1), so the end record {0x0000} is 3.
        body.push_back(uint16_t(3 + r.size() - 1)), body.push_back(0);
        body.insert(body.end(), r.begin(), r.end());
    }
    // The metafile header is 9 words, and its file size in words is those 9 plus the records.
    words.insert(words.end(), {1, 9, 0x300, uint16_t(9 + body.size()), 0, 2, 9, 0, 0});
    words.insert(words.end(), body.begin(), body.end());
    {
        rtl::TFileStream s(dir + "/in.wmf", rtl::fmCreate);
        for (uint16_t w : words) s.WriteBuffer(&w, 2);
    }
    // Each target is converted back to PPM by the tool itself, so one parser checks every format.
    for (const char* ext : {"ppm", "bmp", "png", "gif", "ico", "tif", "jpg", "tga", "pcx"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir + "/out." + ext;
        int rc = 0;
        std::string text = AsText(RunTool(tool + " convert " + dir + "/in.wmf " + out + " 2>&1", &rc));
        ASSERT_EQ(rc, 0) << text;
        if (std::string(ext) != "ppm") {
            RunTool(tool + " convert " + out + " " + dir + "/back.ppm 2>&1", &rc);
            ASSERT_EQ(rc, 0);
        }
        Rgb back = ParsePnm(ReadFile(std::string(ext) == "ppm" ? out : dir + "/back.ppm"));
        // an icon is of an icon's size
        ASSERT_EQ(back.width, std::string(ext) == "ico" ? 32 : 40);
        ASSERT_EQ(back.height, std::string(ext) == "ico" ? 32 : 20);
        // Samples the middle row at a quarter and at three quarters of the width; the margins of
        // 200 and 50 leave room for lossy formats.
        const int w = back.width, y = back.height / 2;
        const uint8_t* left = &back.pixels[size_t(y * w + w / 4) * 3];
        const uint8_t* right = &back.pixels[size_t(y * w + 3 * w / 4) * 3];
        EXPECT_GT(left[0], 200);
        EXPECT_LT(left[1], 50);
        EXPECT_GT(right[1], 200) << "white";
    }
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC marks AddressSanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature; either sets
// kSanitized, which cuts the records and drops the memory limit below.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An enhanced metafile of a 1000 x 1000 picture and the records given, each a type and its
// 32-bit fields.
Bytes emfOf(const std::vector<std::vector<uint32_t>>& records) {
    // A 22-word header with only the fields the reader needs set, the rest left 0.
    std::vector<uint32_t> words(22, 0);
    words[0] = 1, words[1] = 88, words[4] = 999, words[5] = 999, words[8] = 26458, words[9] = 26458;
    words[10] = 0x464D4520, words[11] = 0x10000, words[18] = 960, words[19] = 960, words[20] = 254, words[21] = 254;
    for (auto& r : records) {
        // Each record is its type, its size in bytes, 4 × (r.size() + 1) for type, size and
        // fields, then its fields.
        words.push_back(r[0]), words.push_back(uint32_t(4 * (r.size() + 1)));
        words.insert(words.end(), r.begin() + 1, r.end());
    }
    // A fixed closing record of five words ends the file.
    words.insert(words.end(), {14, 20, 0, 16, 20});
    // The total size in bytes goes into the header only once every record is in.
    words[12] = uint32_t(4 * words.size());
    Bytes b(4 * words.size());
    // Words are stored little-endian whatever the host's order.
    for (size_t i = 0; i < words.size(); ++i) rtl::StoreLE32(b.data() + 4 * i, words[i]);
    return b;
}

}  // namespace

// Hostile metafiles that ask for unbounded points convert, or are refused with a message and
// status 1, within a 1.5 GB address space (outside the sanitisers, which need more): 80,000
// arcs of ten turns in a path, a million-point curve widened twice, and a picture too large
// for the memory the process may have. The sanitised build takes a tenth of the records.
TEST(Tool, HostileMetafilesConvertOrFailWithTheirMessage) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    // Sanitised builds take a tenth of the records to keep their run time near the plain build's.
    const size_t scale = kSanitized ? 10 : 1;
    float sweep = 3600;
    uint32_t sweepBits;
    // The sweep goes in as the raw bits of a 32-bit float: 3600 degrees is ten turns.
    std::memcpy(&sweepBits, &sweep, 4);
    std::vector<std::vector<uint32_t>> arcs{{38, 1, 0, 1, 0, 0}, {37, 1}, {59}};
    // Its first field cycles through 100 to 899 from one arc to the next.
    for (size_t i = 0; i < 80000 / scale; ++i) arcs.push_back({41, uint32_t(100 + i % 800), 500, 90, 0, sweepBits});
    arcs.push_back({60}), arcs.push_back({64, 0, 0, 0, 0});
    WriteFile(dir + "/arcs.emf", emfOf(arcs));
    std::vector<uint32_t> curve{88, 0, 0, 0, 0, uint32_t(999999 / scale)};
    // Each point packs x into the low 16 bits and y into the high 16, both below 1000, so within
    // the picture.
    for (size_t i = 0; i < 999999 / scale; ++i) curve.push_back(uint32_t(i % 1000) | uint32_t((i / 1000) % 1000) << 16);
    WriteFile(dir + "/widened.emf", emfOf({{38, 1, 0, 8, 0, 0}, {37, 1}, {59}, {27, 0, 0}, curve, {60}, {66}, {66}, {62, 0, 0, 0, 0}}));
    // a frame of 32767 x 32767 pixels
    Bytes huge = emfOf({{43, 0, 0, 100, 100}});
    // Bytes 32 and 36 are words 8 and 9 of the header, set to 26458 by emfOf; the larger value
    // gives the 32767 x 32767 frame.
    rtl::StoreLE32(huge.data() + 32, 866922), rtl::StoreLE32(huge.data() + 36, 866922);
    WriteFile(dir + "/huge.emf", huge);
    // ulimit -v counts kilobytes: 1,572,864 KB is the 1.5 GB of the comment above.
    const std::string limit = kSanitized ? "" : "ulimit -v 1572864; ";
    for (const char* name : {"arcs", "widened", "huge"}) {
        SCOPED_TRACE(name);
        int rc = -1;
        const std::string out = dir + "/" + name + ".ppm";
        const std::string text =
            AsText(RunTool("(" + limit + "'" + tool + "' convert " + dir + "/" + name + ".emf " + out + ") 2>&1", &rc));
        // rc is a raw wait status, so a tool ended by a signal fails here instead of passing as a
        // nonzero exit.
        ASSERT_TRUE(WIFEXITED(rc)) << "ended by a signal: " << text;
        if (WEXITSTATUS(rc) == 0) {
            // A success must have written the whole picture: 32767 wide for huge, 1000 for the
            // others.
            EXPECT_EQ(ParsePnm(ReadFile(out)).width, std::string(name) == "huge" ? 32767 : 1000);
        } else {
            EXPECT_EQ(WEXITSTATUS(rc), 1) << text;
            // rfind from position 0 tests that the text starts with the tool's name.
            EXPECT_EQ(text.rfind("qzimage: ", 0), 0u) << text;
        }
    }
}

// A JPEG goes to PPM a strip of rows at a time: the file holds exactly the rows of the loaded
// picture, and djpeg writes the same bytes for colour files.
TEST(Tool, JpegToPpmStreamsTheRowsOfTheLoadedPicture) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    struct Case {
        int w, h;
        TImageFormat format;
        bool progressive;
    } cases[] = {{1, 1, ifTrueColor, false}, {37, 53, ifTrueColor, false}, {300, 700, ifTrueColor, true},
                 {999, 301, ifTrueColor, false}, {61, 45, ifGray256, false}, {200, 90, ifGray256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.format == ifGray256 ? " gray" : " colour") +
                     (c.progressive ? " progressive" : ""));
        TJpegGraphic src;
        FillPattern(src, c.w, c.h, c.format);
        src.Progressive = c.progressive;
        src.SaveToFile(dir + "/in.jpg");
        TJpegGraphic loaded;
        loaded.LoadFromFile(dir + "/in.jpg");
        // The expected file is built from the loaded JPEG, not from the pattern, since decoding is
        // lossy; the tool's output must match it byte for byte, header included.
        std::string header = "P6\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
        Bytes expected(header.begin(), header.end());
        Bytes rgb = RgbOf(loaded);
        expected.insert(expected.end(), rgb.begin(), rgb.end());
        int rc = -1;
        RunTool(tool + " convert " + dir + "/in.jpg " + dir + "/out.ppm", &rc);
        ASSERT_EQ(rc, 0);
        Bytes got = ReadFile(dir + "/out.ppm");
        EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size();
        // djpeg is compared only in the colour cases, where its output must equal ours byte for
        // byte.
        if (c.format == ifTrueColor && HaveTool("djpeg")) {
            EXPECT_TRUE(RunTool("djpeg " + Quote(dir + "/in.jpg")) == got);
        }
    }
    // a file cut short in its header fails, as loading it does, and leaves no file
    Bytes whole = ReadFile(dir + "/in.jpg");
    {
        rtl::TFileStream s(dir + "/bad.jpg", rtl::fmCreate);
        s.WriteBuffer(whole.data(), 20);
    }
    int rc = 0;
    RunTool(tool + " convert " + dir + "/bad.jpg " + dir + "/bad.ppm 2>/dev/null", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(rtl::FileExists(dir + "/bad.ppm"));
}

// A GIF converted to a one-frame format is read up to its first frame: the picture is the one
// a whole load gives and giftopnm's, whether the frame covers the screen or not.
TEST(Tool, GifToOneFrameFormatsReadsTheFirstFrameOnly) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    std::mt19937 rng(11);
    for (bool covers : {true, false}) {
        SCOPED_TRACE(covers ? "frame covers the screen" : "frame inside the screen");
        TGIFImage g;
        for (int i = 0; i < 16; ++i) g.GlobalColorMap().AddColor(vcl::TColor((i * 16) | ((255 - i * 16) << 8)));
        g.SetWidth(300);
        g.SetHeight(200);
        for (int k = 0; k < 3; ++k) {
            auto f = std::make_unique<TGIFSubImage>(&g);
            // Here bounds 1 to 4 take a left, top, width and height within the 300 x 200 screen;
            // only frame 0 is inset, to 20,10 as 250 x 150, and only when covers is false.
            f->SetBounds(1, covers || k ? 0 : 20);
            f->SetBounds(2, covers || k ? 0 : 10);
            f->SetBounds(3, covers || k ? 300 : 250);
            f->SetBounds(4, covers || k ? 200 : 150);
            f->AllocateData();
            // Indices change every 40 pixels, with a random step of 0 or 1 and a shift of 5 per
            // frame, so the three frames differ.
            for (int64_t i = 0; i < f->DataSize(); ++i) f->Data()[i] = uint8_t((i / 40 + k * 5 + int(rng() % 2)) % 16);
            g.AddFrame(f.release());
        }
        g.SaveToFile(dir + "/multi.gif");
        TGIFImage whole;
        whole.LoadFromFile(dir + "/multi.gif");
        ASSERT_EQ(whole.Images().Count(), 3);
        vcl::TBitmap view;
        // Assigning the whole GIF to a bitmap gives the picture the tool's output must equal.
        view.Assign(&whole);
        int rc = -1;
        RunTool(tool + " convert " + dir + "/multi.gif " + dir + "/out.ppm", &rc);
        ASSERT_EQ(rc, 0);
        Rgb ours = ParsePnm(ReadFile(dir + "/out.ppm"));
        ASSERT_EQ(ours.width, 300);
        ASSERT_EQ(ours.height, 200);
        int mismatches = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const vcl::TColor c = view.Canvas()->GetPixel(x, y);
                const uint8_t* p = &ours.pixels[size_t((y * 300 + x) * 3)];
                // TColor keeps red in its low byte and blue in its third, compared with the P6
                // bytes in R, G, B order.
                mismatches += p[0] != (c & 255) || p[1] != ((c >> 8) & 255) || p[2] != ((c >> 16) & 255);
            }
        EXPECT_EQ(mismatches, 0) << "the first frame's view of a whole load";
        // giftopnm's output is compared byte for byte only when the frame covers the screen.
        if (covers && HaveTool("giftopnm")) {
            EXPECT_TRUE(RunTool("giftopnm " + Quote(dir + "/multi.gif") + " 2>/dev/null") == ReadFile(dir + "/out.ppm"));
        }
        RunTool(tool + " convert " + dir + "/multi.gif " + dir + "/out.bmp", &rc);
        ASSERT_EQ(rc, 0);
        vcl::TBitmap bmp;
        bmp.LoadFromFile(dir + "/out.bmp");
        EXPECT_EQ(bmp.Width(), 300);
        // (120,80) lies inside the inset frame as well as the full one, so the pixel comes from
        // the first frame in both cases.
        EXPECT_EQ(bmp.Canvas()->GetPixel(120, 80), view.Canvas()->GetPixel(120, 80));
        // a GIF target keeps every frame
        RunTool(tool + " convert " + dir + "/multi.gif " + dir + "/copy.gif", &rc);
        ASSERT_EQ(rc, 0);
        TGIFImage copy;
        copy.LoadFromFile(dir + "/copy.gif");
        EXPECT_EQ(copy.Images().Count(), 3);
    }
}
