// The metafile picture: enhanced metafiles written by libEMF and Windows metafiles made
// here, played onto bitmaps, checked at known pixels and against libwmf's rendering;
// malformed records; the picture class by extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/temp_dir.h"
#include "platform/vcl/metafile.h"
#include "test_support/wmf_builder.h"

using namespace vcl;

namespace {

using Bytes = std::vector<uint8_t>;

using qztest::WmfBuilder;

std::vector<uint16_t> cat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 96 x 48 picture (1000 x 500 units at 1000 an inch): red rectangle, an ellipse's black frame,
// green triangle (its brush in the slot the deleted red one freed), black line.
Bytes sampleWmf() {
    WmfBuilder w(0, 0, 1000, 500, 1000);
    w.Record(0x020B, {0, 0})
        .Record(0x020C, {500, 1000})
        .Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))  // slot 0
        .Record(0x012D, {0})
        .Record(0x02FA, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))  // slot 1: no pen
        .Record(0x012D, {1})
        .Record(0x041B, {400, 450, 50, 50})  // rectangle: bottom, right, top, left
        .Record(0x02FC, cat(cat({1}, WmfBuilder::Color(0, 0, 255)), {0}))  // slot 2: no brush
        .Record(0x012D, {2})
        .Record(0x02FA, cat({0, 0, 0}, WmfBuilder::Color(0, 0, 0)))  // slot 3: black pen
        .Record(0x012D, {3})
        .Record(0x0418, {450, 950, 50, 550})  // ellipse
        .Record(0x012D, {1})
        .Record(0x01F0, {0})
        .Record(0x02FC, cat(cat({0}, WmfBuilder::Color(0, 255, 0)), {0}))  // slot 0 again
        .Record(0x012D, {0})
        .Record(0x0324, {3, 500, 480, 700, 480, 600, 300})  // triangle
        .Record(0x1234, {1, 2, 3})                            // unknown: skipped
        .Record(0x012D, {3})
        .Record(0x0214, {20, 10})  // move to (10, 20)
        .Record(0x0213, {20, 990});
    return w.Finish();
}

TMetafile loaded(const Bytes& data) {
    TMetafile m;
    rtl::TBytesStream s(data.data(), int64_t(data.size()));
    m.LoadFromStream(s);
    return m;
}

TColor at(TBitmap& b, int x, int y) { return b.Canvas()->GetPixel(x, y) & 0xFFFFFF; }

void drawOn(TMetafile& m, TBitmap& b, int w, int h) {
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    b.Canvas()->Brush.Color = 0xFFFFFF;
    b.Canvas()->FillRect(Rect(0, 0, w, h));
    m.Draw(b.Canvas(), Rect(0, 0, w, h));
}

void expectInvalid(const Bytes& data) {
    try {
        loaded(data);
        ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Metafile is not valid");
    }
}

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;
// Used only where libEMF's writer is there.
[[maybe_unused]] constexpr TColor kYellow = 0x00FFFF, kMagenta = 0xFF00FF;

}  // namespace

TEST(Metafile, WindowsMetafilePlaysItsShapes) {
    TMetafile m = loaded(sampleWmf());
    EXPECT_FALSE(m.Enhanced());
    EXPECT_EQ(m.Width(), 96);
    EXPECT_EQ(m.Height(), 48);
    TBitmap b;
    drawOn(m, b, 96, 48);
    EXPECT_EQ(at(b, 20, 20), kRed);
    EXPECT_EQ(at(b, 72, 24), kWhite) << "inside the ellipse: no brush";
    int frame = 0;
    for (int x = 51; x <= 54; ++x) frame += at(b, x, 24) == kBlack;
    EXPECT_EQ(frame, 1) << "the ellipse's frame";
    EXPECT_EQ(at(b, 58, 42), kGreen);
    EXPECT_EQ(at(b, 2, 40), kWhite);
    EXPECT_EQ(at(b, 50, 1), kBlack);
    // twice the size: the window maps onto the whole rectangle
    TBitmap big;
    drawOn(m, big, 192, 96);
    EXPECT_EQ(at(big, 40, 40), kRed);
    EXPECT_EQ(at(big, 40, 88), kWhite);
}

// A 96 x 48 picture like the sample, clipped: the red rectangle over the whole picture within
// the left half less a square, and a blue rectangle after the saved state without clipping
// comes back. (libwmf is no reference for clipping beyond this: it draws nothing of an
// ellipse in a clip rectangle, and a rectangle past one.)
Bytes clippedWmf() {
    WmfBuilder w(0, 0, 1000, 500, 1000);
    w.Record(0x020B, {0, 0})
        .Record(0x020C, {500, 1000})
        .Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))  // slot 0: red
        .Record(0x02FA, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))        // slot 1: no pen
        .Record(0x02FC, cat(cat({0}, WmfBuilder::Color(0, 0, 255)), {0}))  // slot 2: blue
        .Record(0x012D, {0})
        .Record(0x012D, {1})
        .Record(0x001E, {})
        .Record(0x0416, {500, 500, 0, 0})      // intersect: the left half
        .Record(0x0415, {350, 350, 150, 150})  // exclude a square
        .Record(0x041B, {500, 1000, 0, 0})
        .Record(0x0127, {0xFFFF})
        .Record(0x012D, {2})
        .Record(0x041B, {100, 1000, 0, 900});
    return w.Finish();
}

// The pictures as libwmf draws them, at low resolution: the average colour of each 16 x 16
// block, as edges fall a pixel or two apart (libwmf draws a rectangle without a pen larger).
TEST(Metafile, WindowsMetafileLooksAsLibwmfDrawsIt) {
    if (std::system("command -v wmf2gd >/dev/null 2>&1 && command -v pngtopam >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "wmf2gd (libwmf-bin) or pngtopam is not installed";
    rtl::TTempDir tmp("qzmeta");
    for (const Bytes& data : {sampleWmf(), clippedWmf()}) {
        const std::string wmf = tmp.path() + "/s.wmf", png = tmp.path() + "/s.png";
        std::ofstream(wmf, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        ASSERT_EQ(std::system(("wmf2gd --maxwidth=96 --maxheight=48 --maxsize -o '" + png + "' '" + wmf + "' 2>/dev/null").c_str()), 0);
        FILE* p = popen(("pngtopam '" + png + "' 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        int w = 0, h = 0, maxval = 0;
        ASSERT_EQ(std::fscanf(p, "P6 %d %d %d", &w, &h, &maxval), 3);
        std::fgetc(p);
        Bytes px(size_t(w) * size_t(h) * 3);
        size_t got = std::fread(px.data(), 1, px.size(), p);
        pclose(p);
        ASSERT_EQ(got, px.size());
        TMetafile m = loaded(data);
        TBitmap b;
        drawOn(m, b, w, h);
        int blocks = 0, differ = 0;
        for (int by = 0; by + 16 <= h; by += 16)
            for (int bx = 0; bx + 16 <= w; bx += 16) {
                int theirs[3] = {}, ours[3] = {};
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const uint8_t* q = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
                        const TColor c = at(b, x, y);
                        for (int k = 0; k < 3; ++k) theirs[k] += q[k], ours[k] += (c >> (8 * k)) & 0xFF;
                    }
                ++blocks;
                for (int k = 0; k < 3; ++k)
                    if (std::abs(theirs[k] - ours[k]) / 256 > 48) {
                        ++differ;
                        break;
                    }
            }
        EXPECT_LE(differ, blocks / 10) << differ << " of " << blocks << " blocks differ from libwmf";
    }
    // the clipped one's parts, as both draw them
    TMetafile m = loaded(clippedWmf());
    TBitmap b;
    drawOn(m, b, 96, 48);
    EXPECT_EQ(at(b, 5, 5), kRed);
    EXPECT_EQ(at(b, 24, 24), kWhite) << "the square taken out";
    EXPECT_EQ(at(b, 60, 20), kWhite) << "the right half";
    EXPECT_EQ(at(b, 90, 5), kBlue);
}

TEST(Metafile, EnhancedMetafileWrittenByLibEmf) {
#ifndef QZ_EMF_WRITER
    GTEST_SKIP() << "libEMF (libemf-dev) is not installed";
#else
    rtl::TTempDir tmp("qzmeta");
    const std::string emf = tmp.path() + "/s.emf";
    ASSERT_EQ(std::system(("'" + std::string(QZ_EMF_WRITER) + "' '" + emf + "'").c_str()), 0);
    TPicture pic;
    pic.LoadFromFile(emf);
    auto* m = dynamic_cast<TMetafile*>(pic.Graphic());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->Enhanced());
    EXPECT_NEAR(m->Width(), 236, 1);
    EXPECT_NEAR(m->Height(), 118, 1);
    TBitmap b;
    drawOn(*m, b, 200, 100);  // one pixel a reference pixel
    EXPECT_EQ(at(b, 35, 30), kRed);
    EXPECT_EQ(at(b, 10, 30), kBlue) << "the rectangle's frame";
    EXPECT_EQ(at(b, 110, 40), kGreen);
    EXPECT_EQ(at(b, 172, 80), kYellow);
    EXPECT_EQ(at(b, 35, 71), kMagenta) << "a 5-pixel pen";
    EXPECT_EQ(at(b, 35, 66), kWhite);
    EXPECT_EQ(at(b, 195, 5), kWhite);
    int black = 0;
    for (int dy = -1; dy <= 1; ++dy) black += at(b, 55, 75 + dy) == kBlack;
    EXPECT_EQ(black, 1) << "the diagonal line";
    // and saved as loaded
    rtl::TMemoryStream out;
    m->SaveToStream(out);
    std::ifstream in(emf, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out.Bytes(), file);
#endif
}

TEST(Metafile, MalformedRecordsAndOtherFiles) {
    Bytes good = sampleWmf();
    EXPECT_NO_THROW(loaded(good));
    // a record longer than the file
    Bytes longRecord = good;
    longRecord[22 + 18] = 0xFF, longRecord[22 + 19] = 0x7F;
    expectInvalid(longRecord);
    // records whose parameters do not fit them are skipped, and the red rectangle after them drawn
    std::vector<uint16_t> blit = {0x0020, 0x00CC, 10, 10, 0, 0, 10, 10, 0, 0};
    std::vector<uint16_t> header = {40, 0, 1000, 0, 1000, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::pair<uint16_t, std::vector<uint16_t>> skipped[] = {
        {0x041B, {1, 2}},                // a rectangle with two of its four parameters
        {0x0324, {60000, 1, 2}},         // a polygon that claims more points than it holds
        {0x0B41, cat(blit, header)},     // a DIB blit whose bitmap is larger than its record
    };
    for (auto& [function, params] : skipped) {
        SCOPED_TRACE(function);
        WmfBuilder w(0, 0, 100, 100, 96);
        w.Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(0x012D, {0});
        w.Record(function, params).Record(0x041B, {100, 100, 50, 0});
        TMetafile m = loaded(w.Finish());
        TBitmap b;
        drawOn(m, b, 100, 100);
        EXPECT_EQ(at(b, 50, 75), kRed);
        EXPECT_EQ(at(b, 50, 25), kWhite);
    }
    // neither kind of metafile, and nothing at all
    expectInvalid(Bytes(64, 'x'));
    expectInvalid(Bytes{});
    // an enhanced header that claims more than the file holds
    Bytes emf(88, 0);
    emf[0] = 1, emf[4] = 200, emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
    expectInvalid(emf);
}

TEST(Metafile, PictureClassByExtension) {
    EXPECT_EQ(TPicture::FileFormatClass("wmf"), TMetafile::StaticClass());
    EXPECT_EQ(TPicture::FileFormatClass("EMF"), TMetafile::StaticClass());
    rtl::TTempDir tmp("qzmeta");
    Bytes data = sampleWmf();
    std::ofstream(tmp.path() + "/a.WMF", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    TPicture pic;
    pic.LoadFromFile(tmp.path() + "/a.WMF");
    ASSERT_NE(dynamic_cast<TMetafile*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 96);
}

namespace {

// The bytes of a string as the words of a record, padded to an even length.
std::vector<uint16_t> words(const std::string& s) {
    std::vector<uint16_t> w;
    for (size_t i = 0; i < s.size(); i += 2)
        w.push_back(uint16_t(uint8_t(s[i]) | (i + 1 < s.size() ? uint8_t(s[i + 1]) << 8 : 0)));
    return w;
}

// A font record: height in logical units, weight and face name.
std::vector<uint16_t> fontParams(int16_t height, uint16_t weight, const std::string& face) {
    std::string name = face;
    name.resize(32, '\0');
    return cat({uint16_t(height), 0, 0, 0, weight, 0, 0, 0, 0}, words(name));
}

std::vector<uint16_t> textOutParams(int16_t x, int16_t y, const std::string& s) {
    return cat(cat({uint16_t(s.size())}, words(s)), {uint16_t(y), uint16_t(x)});
}

// The 1000 x 500 window of a 96 x 48 picture, a DejaVu Sans font 50 units high selected,
// then the given records.
Bytes textWmf(const std::function<void(WmfBuilder&)>& records) {
    WmfBuilder w(0, 0, 1000, 500, 1000);
    w.Record(0x020B, {0, 0}).Record(0x020C, {500, 1000}).Record(0x02FB, fontParams(-50, 400, "DejaVu Sans"));
    w.Record(0x012D, {0});
    records(w);
    return w.Finish();
}

struct Box {
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN, count = 0;
    bool Empty() const { return count == 0; }
};

// The pixels that pass the test, and the box around them (right and bottom inclusive).
Box find(TBitmap& b, const std::function<bool(TColor)>& pass) {
    Box r;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (pass(at(b, x, y))) {
                r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                r.right = std::max(r.right, x), r.bottom = std::max(r.bottom, y);
                ++r.count;
            }
    return r;
}

bool dark(TColor c) { return (c & 0xFF) < 128 && (c >> 8 & 0xFF) < 128 && (c >> 16 & 0xFF) < 128; }

}  // namespace

TEST(Metafile, WindowsMetafileDrawsTextInItsBox) {
    TMetafile m = loaded(textWmf([](WmfBuilder& w) {
        w.Record(0x0102, {1}).Record(0x0521, textOutParams(100, 100, "Hi"));
    }));
    TBitmap b;
    drawOn(m, b, 480, 240);  // 0.48 pixels a unit: the text at (48, 48), 24 pixels high
    Box text = find(b, dark);
    ASSERT_FALSE(text.Empty());
    EXPECT_GT(text.count, 40);
    EXPECT_GE(text.left, 48);
    EXPECT_GE(text.top, 48);
    EXPECT_LE(text.right, 48 + 40);
    EXPECT_LE(text.bottom, 48 + 28);
    EXPECT_NEAR(text.bottom - text.top + 1, 18, 3) << "a capital of a 24-pixel font";
    // nothing drawn outside the text's cell, not even a smoothed edge
    Box changed = find(b, [](TColor c) { return c != kWhite; });
    EXPECT_GE(changed.left, 48);
    EXPECT_GE(changed.top, 48);
    EXPECT_LE(changed.right, 48 + 40);
    EXPECT_LE(changed.bottom, 48 + 28);
    // the font scales with the picture
    TBitmap small;
    drawOn(m, small, 240, 120);
    Box half = find(small, dark);
    ASSERT_FALSE(half.Empty());
    EXPECT_NEAR(half.bottom - half.top + 1, (text.bottom - text.top + 1) / 2.0, 2);
    EXPECT_GE(half.left, 24);
    EXPECT_GE(half.top, 24);
}

TEST(Metafile, TextColourOpaqueBackgroundAndAlignment) {
    // red on blue, opaque: the cell is blue, the glyphs red, nothing else changes
    TMetafile m = loaded(textWmf([](WmfBuilder& w) {
        w.Record(0x0209, WmfBuilder::Color(255, 0, 0))
            .Record(0x0201, WmfBuilder::Color(0, 0, 255))
            .Record(0x0102, {2})
            .Record(0x0A32, cat(cat({100, 100, 2, 0}, words("Hi")), {}));
    }));
    TBitmap b;
    drawOn(m, b, 480, 240);
    Box red = find(b, [](TColor c) { return c == kRed; }), blue = find(b, [](TColor c) { return c == kBlue; });
    Box changed = find(b, [](TColor c) { return c != kWhite; });
    ASSERT_FALSE(red.Empty());
    ASSERT_FALSE(blue.Empty());
    EXPECT_EQ(find(b, dark).count, 0) << "no black text";
    EXPECT_EQ(blue.left, 48);
    EXPECT_EQ(blue.top, 48);
    EXPECT_NEAR(blue.bottom - blue.top + 1, 28, 2) << "the cell of a 24-pixel font";
    EXPECT_GE(red.left, blue.left);
    EXPECT_LE(red.right, blue.right);
    EXPECT_LE(changed.right, blue.right);
    EXPECT_LE(changed.bottom, blue.bottom);
    // an opaque rectangle of an extended text output is filled even when the mode is transparent
    TMetafile r = loaded(textWmf([](WmfBuilder& w) {
        w.Record(0x0201, WmfBuilder::Color(0, 0, 255))
            .Record(0x0102, {1})
            .Record(0x0A32, cat(cat({120, 620, 1, 2, 600, 100, 900, 400}, words("x")), {}));
    }));
    TBitmap rb;
    drawOn(r, rb, 480, 240);
    Box filled = find(rb, [](TColor c) { return c == kBlue; });
    EXPECT_NEAR(filled.left, 288, 1);
    EXPECT_NEAR(filled.top, 48, 1);
    EXPECT_NEAR(filled.right, 431, 1);
    EXPECT_NEAR(filled.bottom, 191, 1);
    EXPECT_FALSE(find(rb, dark).Empty());

    // the reference point is the box's left/right/centre and top/baseline/bottom
    struct Case {
        uint16_t align;
        int x0, x1, y0, y1;  // where the glyphs' box lies around (240, 144)
    } cases[] = {
        {0, 240, 280, 144, 172},        // left, top
        {2 | 8, 200, 240, 116, 144},    // right, bottom
        {6 | 24, 220, 260, 124, 145},   // centre, baseline: a capital stands on the line
    };
    for (const Case& c : cases) {
        TMetafile a = loaded(textWmf([&](WmfBuilder& w) {
            w.Record(0x0102, {1}).Record(0x012E, {c.align}).Record(0x0521, textOutParams(500, 300, "HH"));
        }));
        TBitmap ab;
        drawOn(a, ab, 480, 240);
        Box g = find(ab, dark);
        SCOPED_TRACE(c.align);
        ASSERT_FALSE(g.Empty());
        EXPECT_GE(g.left, c.x0);
        EXPECT_LE(g.right, c.x1);
        EXPECT_GE(g.top, c.y0);
        EXPECT_LE(g.bottom, c.y1);
    }
}

// Such a record is skipped: nothing of it is drawn, and the text after it is.
TEST(Metafile, TextRecordsThatRunPastTheirRecordAreSkipped) {
    const std::vector<uint16_t> broken[] = {
        {100, 0x6261, 1, 1},     // a string of 100 bytes in a record of four
        cat({3}, words("abc")),  // the position after the string missing
    };
    const std::vector<uint16_t> brokenExt[] = {
        {1, 1, 40, 0, 0x6261},  // an extended output whose string and rectangle run past the record
        {1, 1, 1, 4, 0, 0},
    };
    auto check = [](const Bytes& file) {
        TMetafile m = loaded(file);
        TBitmap b;
        drawOn(m, b, 480, 240);  // the text after the broken record at (240, 120)
        Box text = find(b, dark);
        ASSERT_FALSE(text.Empty());
        EXPECT_GE(text.left, 240);
        EXPECT_GE(text.top, 120);
    };
    for (auto& r : broken)
        check(textWmf([&](WmfBuilder& w) { w.Record(0x0102, {1}).Record(0x0521, r).Record(0x0521, textOutParams(500, 250, "abc")); }));
    for (auto& r : brokenExt)
        check(textWmf([&](WmfBuilder& w) { w.Record(0x0102, {1}).Record(0x0A32, r).Record(0x0521, textOutParams(500, 250, "abc")); }));
    // a font without its face name's start: the text is in the font before it
    check(textWmf([](WmfBuilder& w) {
        w.Record(0x0102, {1}).Record(0x02FB, {10, 0, 0, 0, 400}).Record(0x0521, textOutParams(500, 250, "abc"));
    }));
}

TEST(Metafile, EnhancedMetafileTextWrittenByLibEmf) {
#ifndef QZ_EMF_WRITER
    GTEST_SKIP() << "libEMF (libemf-dev) is not installed";
#else
    rtl::TTempDir tmp("qzmeta");
    const std::string emf = tmp.path() + "/t.emf";
    ASSERT_EQ(std::system(("'" + std::string(QZ_EMF_WRITER) + "' '" + emf + "' text").c_str()), 0);
    std::ifstream in(emf, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TMetafile m = loaded(file);
    TBitmap b;
    drawOn(m, b, 200, 100);
    // black "Hello", 20 pixels high, at (20, 10)
    Box hello = find(b, dark);
    ASSERT_FALSE(hello.Empty());
    EXPECT_GE(hello.left, 20);
    EXPECT_GE(hello.top, 10);
    EXPECT_LE(hello.right, 20 + 70);
    EXPECT_LE(hello.bottom, 10 + 24);
    EXPECT_NEAR(hello.bottom - hello.top + 1, 15, 3);
    // red "Hi" on its blue cell at (120, 60), 30 pixels high
    Box red = find(b, [](TColor c) { return c == kRed; }), blue = find(b, [](TColor c) { return c == kBlue; });
    ASSERT_FALSE(red.Empty());
    ASSERT_FALSE(blue.Empty());
    EXPECT_EQ(blue.left, 120);
    EXPECT_EQ(blue.top, 60);
    EXPECT_GE(red.left, 120);
    EXPECT_GE(red.top, 60);
    EXPECT_LE(blue.bottom, 99);
    EXPECT_GT(red.bottom - red.top, 18);
    // records whose string or advances run past the record
    auto records = [&](uint32_t type) {
        std::vector<size_t> found;
        for (size_t i = rtl::LoadLE32(file.data() + 4); i + 8 <= file.size(); i += rtl::LoadLE32(file.data() + i + 4)) {
            if (rtl::LoadLE32(file.data() + i) == type) found.push_back(i);
            if (rtl::LoadLE32(file.data() + i + 4) == 0) break;
        }
        return found;
    };
    ASSERT_EQ(records(84).size(), 1u);
    ASSERT_EQ(records(83).size(), 1u);
    ASSERT_EQ(records(82).size(), 2u);
    for (uint32_t type : {83u, 84u})
        for (size_t field : {44u, 48u, 72u}) {
            Bytes bad = file;
            const size_t at = records(type)[0];
            const uint32_t value = field == 44 ? 0x40000000u : rtl::LoadLE32(file.data() + at + 4) - 1;
            rtl::StoreLE32(bad.data() + at + field, value);
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(field));
            if (field == 72 && rtl::LoadLE32(file.data() + at + 72) == 0) continue;  // no advances to move
            // skipped: the other string is drawn still
            TMetafile bm = loaded(bad);
            TBitmap bb;
            drawOn(bm, bb, 200, 100);
            if (type == 84) EXPECT_FALSE(find(bb, [](TColor c) { return c == kRed; }).Empty());
            else EXPECT_FALSE(find(bb, dark).Empty());
        }
    Bytes shortFont = file;
    const size_t font = records(82)[0];
    const uint32_t fontSize = rtl::LoadLE32(file.data() + font + 4);
    // a font record too short for its face name: skipped, the record after it read in its place
    rtl::StoreLE32(shortFont.data() + font + 4, 40);
    std::vector<uint8_t> filler = {0, 0, 0, 0, 0, 0, 0, 0};  // an unknown record over the rest of the font's bytes
    rtl::StoreLE32(filler.data(), 0x7FFF);
    rtl::StoreLE32(filler.data() + 4, fontSize - 40);
    std::copy(filler.begin(), filler.end(), shortFont.begin() + std::ptrdiff_t(font + 40));
    TMetafile sf = loaded(shortFont);
    TBitmap sb;
    drawOn(sf, sb, 200, 100);
    EXPECT_FALSE(find(sb, dark).Empty());
#endif
}

namespace {

// An enhanced metafile under construction: a header for a picture of the given pixels on a
// 96-dpi reference device, records of 32-bit fields, and the end record.
class EmfBuilder {
public:
    EmfBuilder(int w, int h) {
        std::vector<uint32_t> head(22, 0);
        head[0] = 1, head[1] = 88;
        head[4] = uint32_t(w - 1), head[5] = uint32_t(h - 1);  // bounds, device pixels
        // frame in hundredths of a millimetre
        head[8] = uint32_t(std::lround(w * 2540.0 / 96)), head[9] = uint32_t(std::lround(h * 2540.0 / 96));
        head[10] = 0x464D4520, head[11] = 0x10000;
        head[18] = 960, head[19] = 960, head[20] = 254, head[21] = 254;  // 96 pixels an inch
        for (uint32_t v : head) put(v);
    }
    EmfBuilder& Record(uint32_t type, const std::vector<uint32_t>& fields, const Bytes& tail = {}) {
        put(type);
        put(uint32_t(8 + 4 * fields.size() + tail.size()));
        for (uint32_t v : fields) put(v);
        FData.insert(FData.end(), tail.begin(), tail.end());
        ++FRecords;
        return *this;
    }
    // a solid brush in a slot, selected
    EmfBuilder& Brush(uint32_t slot, TColor c) { return Record(39, {slot, 0, uint32_t(c), 0}).Record(37, {slot}); }
    // a bit-block transfer without a bitmap: the brush and the destination under the operation
    EmfBuilder& Blt(int x, int y, int w, int h, uint32_t rop) {
        std::vector<uint32_t> f(23, 0);
        f[4] = uint32_t(x), f[5] = uint32_t(y), f[6] = uint32_t(w), f[7] = uint32_t(h), f[8] = rop;
        f[11] = 0x3F800000, f[14] = 0x3F800000;  // the source's identity transform
        return Record(76, f);
    }
    // a stretched transfer of a 24-bit bitmap given top row first
    EmfBuilder& Stretch(int x, int y, int w, int h, int bw, int bh, const std::vector<TColor>& pixels) {
        std::vector<uint32_t> f(25, 0);
        f[4] = uint32_t(x), f[5] = uint32_t(y), f[6] = uint32_t(w), f[7] = uint32_t(h), f[8] = 0x00CC0020;
        f[11] = 0x3F800000, f[14] = 0x3F800000;
        const uint32_t rowBytes = uint32_t((bw * 3 + 3) / 4 * 4), bits = rowBytes * uint32_t(bh);
        f[19] = 8 + 100, f[20] = 40, f[21] = 8 + 100 + 40, f[22] = bits;  // bitmap header and bits
        f[23] = uint32_t(bw), f[24] = uint32_t(bh);
        Bytes tail(40 + bits, 0);
        rtl::StoreLE32(tail.data(), 40);
        rtl::StoreLE32(tail.data() + 4, uint32_t(bw));
        rtl::StoreLE32(tail.data() + 8, uint32_t(bh));
        rtl::StoreLE16(tail.data() + 12, 1);
        rtl::StoreLE16(tail.data() + 14, 24);
        for (int row = 0; row < bh; ++row)
            for (int col = 0; col < bw; ++col) {
                const TColor c = pixels[size_t(row * bw + col)];
                uint8_t* q = tail.data() + 40 + size_t(bh - 1 - row) * rowBytes + size_t(col) * 3;  // bottom-up
                q[0] = uint8_t(c >> 16), q[1] = uint8_t(c >> 8), q[2] = uint8_t(c);
            }
        return Record(77, f, tail);
    }
    Bytes Finish() {
        Record(14, {0, 16, 20});
        rtl::StoreLE32(FData.data() + 48, uint32_t(FData.size()));
        rtl::StoreLE32(FData.data() + 52, FRecords + 1);
        return FData;
    }

private:
    void put(uint32_t v) {
        for (int k = 0; k < 4; ++k) FData.push_back(uint8_t(v >> (8 * k)));
    }
    Bytes FData;
    uint32_t FRecords = 0;
};

}  // namespace

// Transfers with and without a bitmap: the bitmap's fields are read at their places (its
// offsets after the source's transform, colour and usage; a stretch's source size after
// them), an operation that leaves the destination alone leaves it, and an inverting one
// inverts.
TEST(Metafile, EnhancedBitBlockTransfers) {
    const Bytes data = EmfBuilder(40, 20)
                           .Brush(1, kRed)
                           .Blt(0, 0, 40, 20, 0x00F00021)   // the brush
                           .Brush(2, kWhite)
                           .Blt(0, 0, 40, 20, 0x00AA0029)   // the destination as it is
                           .Blt(0, 0, 10, 20, 0x00550009)   // inverted
                           .Stretch(20, 0, 20, 20, 2, 2, {kBlue, kGreen, kBlack, kWhite})
                           .Finish();
    TMetafile m = loaded(data);
    EXPECT_TRUE(m.Enhanced());
    ASSERT_EQ(m.Width(), 40);
    ASSERT_EQ(m.Height(), 20);
    TBitmap b;
    drawOn(m, b, 40, 20);
    EXPECT_EQ(at(b, 5, 10), TColor(0xFFFF00)) << "red inverted";
    EXPECT_EQ(at(b, 15, 10), kRed) << "left as it was";
    EXPECT_EQ(at(b, 24, 4), kBlue);
    EXPECT_EQ(at(b, 35, 4), kGreen);
    EXPECT_EQ(at(b, 24, 15), kBlack);
    EXPECT_EQ(at(b, 35, 15), kWhite);
    // a bitmap that runs past its record is skipped: what was there stays
    Bytes cut = data;
    const size_t stretch = cut.size() - 20 - (8 + 100 + 40 + 16);
    ASSERT_EQ(rtl::LoadLE32(cut.data() + stretch), 77u);
    rtl::StoreLE32(cut.data() + stretch + 8 + 88, 1000);  // the bits' size
    TMetafile c = loaded(cut);
    TBitmap cb;
    drawOn(c, cb, 40, 20);
    EXPECT_EQ(at(cb, 24, 4), kRed);
    EXPECT_EQ(at(cb, 5, 10), TColor(0xFFFF00));
}

// A Windows metafile without the placeable header and without a window is as large as what
// its records draw, shapes and text alike.
TEST(Metafile, PlainMetafileTakesItsSizeFromItsRecords) {
    WmfBuilder w;
    w.Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))
        .Record(0x012D, {0})
        .Record(0x02FA, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))
        .Record(0x012D, {1})
        .Record(0x041B, {60, 110, 20, 10});  // rectangle: bottom, right, top, left
    TMetafile m = loaded(w.Finish());
    EXPECT_EQ(m.Width(), 100);
    EXPECT_EQ(m.Height(), 40);
    TBitmap b;
    drawOn(m, b, 100, 40);
    EXPECT_EQ(at(b, 2, 2), kRed);
    EXPECT_EQ(at(b, 97, 37), kRed);
    // text alone
    WmfBuilder t;
    t.Record(0x02FB, fontParams(-20, 400, "DejaVu Sans")).Record(0x012D, {0}).Record(0x0521, textOutParams(30, 40, "Hello"));
    TMetafile text = loaded(t.Finish());
    EXPECT_GT(text.Width(), 40);
    EXPECT_GE(text.Height(), 20);
    TBitmap tb;
    drawOn(text, tb, text.Width(), text.Height());
    EXPECT_GT(find(tb, dark).count, 20) << "the text is drawn";
}

namespace {

uint32_t f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}
uint32_t u32(int v) { return uint32_t(v); }

constexpr uint32_t kNullPen = 0x80000008;

// The records of an enhanced metafile of ours, on a 40 x 40 picture with a red brush and no pen.
EmfBuilder& redNoPen(EmfBuilder& e) { return e.Brush(1, kRed).Record(37, {kNullPen}); }
EmfBuilder& rect(EmfBuilder& e, int l, int t, int r, int b) { return e.Record(43, {u32(l), u32(t), u32(r), u32(b)}); }
EmfBuilder& moveTo(EmfBuilder& e, int x, int y) { return e.Record(27, {u32(x), u32(y)}); }
EmfBuilder& lineTo(EmfBuilder& e, int x, int y) { return e.Record(54, {u32(x), u32(y)}); }
EmfBuilder& worldTransform(EmfBuilder& e, uint32_t type, float m11, float m22, float dx, float dy, uint32_t mode = 0) {
    std::vector<uint32_t> f{f32(m11), 0, 0, f32(m22), f32(dx), f32(dy)};
    if (type == 36) f.push_back(mode);
    return e.Record(type, f);
}
constexpr uint32_t kBounds = 0;  // the bounds fields of a path record, which players do not read

// Region data of rectangles: its header and the rectangles, in device units.
Bytes regionData(const std::vector<std::array<int, 4>>& rects) {
    Bytes d(32 + 16 * rects.size(), 0);
    rtl::StoreLE32(d.data(), 32);
    rtl::StoreLE32(d.data() + 4, 1);
    rtl::StoreLE32(d.data() + 8, uint32_t(rects.size()));
    rtl::StoreLE32(d.data() + 12, uint32_t(16 * rects.size()));
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t k = 0; k < 4; ++k) rtl::StoreLE32(d.data() + 32 + 16 * i + 4 * k, uint32_t(rects[i][k]));
    return d;
}
EmfBuilder& selectClip(EmfBuilder& e, const std::vector<std::array<int, 4>>& rects, uint32_t mode) {
    const Bytes d = rects.empty() ? Bytes{} : regionData(rects);
    return e.Record(75, {uint32_t(d.size()), mode}, d);
}

// A device-independent bitmap of one colour: its header (with a colour table of the entries
// given, for 8 bits a pixel) and its bits, bottom-up.
struct Dib {
    Bytes info, bits;
};
Dib solidDib(int w, int h, int depth, TColor c, const std::vector<TColor>& table = {}, uint8_t index = 0) {
    Dib d;
    d.info.assign(40 + 4 * table.size(), 0);
    rtl::StoreLE32(d.info.data(), 40);
    rtl::StoreLE32(d.info.data() + 4, uint32_t(w));
    rtl::StoreLE32(d.info.data() + 8, uint32_t(h));
    rtl::StoreLE16(d.info.data() + 12, 1);
    rtl::StoreLE16(d.info.data() + 14, uint16_t(depth));
    for (size_t i = 0; i < table.size(); ++i) {
        d.info[40 + 4 * i] = uint8_t(table[i] >> 16), d.info[41 + 4 * i] = uint8_t(table[i] >> 8);
        d.info[42 + 4 * i] = uint8_t(table[i]);
    }
    const size_t row = size_t((w * depth + 31) / 32 * 4);
    d.bits.assign(row * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = d.bits.data() + size_t(y) * row + size_t(x) * size_t(depth / 8);
            if (depth == 8) q[0] = index;
            else q[0] = uint8_t(c >> 16), q[1] = uint8_t(c >> 8), q[2] = uint8_t(c);
        }
    return d;
}

// A stretched transfer of the bitmap onto (x, y, w, h) under the operation.
EmfBuilder& stretchDib(EmfBuilder& e, int x, int y, int w, int h, const Dib& d, uint32_t rop = 0x00CC0020) {
    std::vector<uint32_t> f(18, 0);
    f[4] = u32(x), f[5] = u32(y), f[8] = rtl::LoadLE32(d.info.data() + 4), f[9] = rtl::LoadLE32(d.info.data() + 8);
    f[10] = 8 + 72, f[11] = uint32_t(d.info.size()), f[12] = uint32_t(8 + 72 + d.info.size()), f[13] = uint32_t(d.bits.size());
    f[15] = rop, f[16] = u32(w), f[17] = u32(h);
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    return e.Record(81, f, tail);
}

// The bitmap's rows from start on, count of them, put at (x, y) unscaled.
EmfBuilder& setDibits(EmfBuilder& e, int x, int y, const Dib& d, uint32_t start, uint32_t scans) {
    const int w = int(rtl::LoadLE32(d.info.data() + 4)), h = int(rtl::LoadLE32(d.info.data() + 8));
    std::vector<uint32_t> f(17, 0);
    f[4] = u32(x), f[5] = u32(y), f[6] = 0, f[7] = 0, f[8] = u32(w), f[9] = u32(h);
    f[10] = 8 + 68, f[11] = uint32_t(d.info.size()), f[12] = uint32_t(8 + 68 + d.info.size());
    const size_t row = d.bits.size() / size_t(h);
    f[13] = uint32_t(row * scans), f[14] = 0, f[15] = start, f[16] = scans;
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin() + std::ptrdiff_t(row * start), d.bits.begin() + std::ptrdiff_t(row * (start + scans)));
    return e.Record(80, f, tail);
}

// The 40 x 40 picture drawn: one pixel red, the other white.
void expectRedAndWhite(const Bytes& file, int redX, int redY, int whiteX, int whiteY) {
    TMetafile m = loaded(file);
    TBitmap b;
    drawOn(m, b, 40, 40);
    EXPECT_EQ(at(b, redX, redY), kRed);
    EXPECT_EQ(at(b, whiteX, whiteY), kWhite);
}

struct OneRecordCase {
    const char* name;
    std::function<void(EmfBuilder&)> records;
    int paintedX, paintedY;  // a pixel that must be red
    int plainX, plainY;      // and one that must stay white
};

}  // namespace

// Each record drawn as the GDI draws it: a table of small enhanced metafiles, each with a pixel
// its drawing paints red and one it leaves alone.
TEST(Metafile, EnhancedRecordsDrawAsTheGdiDoes) {
    const auto square = [](EmfBuilder& e) {  // a path around (5, 5)-(35, 35)
        e.Record(59, {});
        moveTo(e, 5, 5), lineTo(e, 35, 5), lineTo(e, 35, 35), lineTo(e, 5, 35);
        e.Record(61, {}).Record(60, {});
    };
    const auto triangle = [](EmfBuilder& e) {  // a path of the upper left half
        e.Record(59, {});
        moveTo(e, 0, 0), lineTo(e, 40, 0), lineTo(e, 0, 40);
        e.Record(61, {}).Record(60, {});
    };
    const Dib red = solidDib(10, 10, 24, kRed);
    const OneRecordCase cases[] = {
        {"fill path", [&](EmfBuilder& e) { square(e), e.Record(62, {kBounds, 0, 0, 0}); }, 20, 20, 38, 38},
        {"fill path of a triangle", [&](EmfBuilder& e) { triangle(e), e.Record(62, {0, 0, 0, 0}); }, 8, 8, 30, 30},
        {"stroke path",
         [&](EmfBuilder& e) {
             e.Record(38, {3, 0, 1, 0, u32(kRed)}).Record(37, {3});
             e.Record(59, {}), moveTo(e, 5, 20), lineTo(e, 35, 20), e.Record(60, {}).Record(64, {0, 0, 0, 0});
         },
         20, 20, 20, 24},
        {"stroke and fill path",
         [&](EmfBuilder& e) {
             e.Record(38, {3, 0, 1, 0, u32(kBlue)}).Record(37, {3});
             square(e), e.Record(63, {0, 0, 0, 0});
         },
         20, 20, 38, 38},
        {"path of an ellipse", [&](EmfBuilder& e) { e.Record(59, {}).Record(42, {0, 0, 40, 40}).Record(60, {}).Record(62, {0, 0, 0, 0}); },
         20, 20, 2, 2},
        {"path of polydraw points, closed",
         [&](EmfBuilder& e) {
             e.Record(59, {});
             Bytes kinds = {6, 2, 3, 0};  // move, line, line and close
             e.Record(56, {0, 0, 0, 0, 3, 0, 0, 40, 0, 0, 40}, kinds);
             e.Record(60, {}).Record(62, {0, 0, 0, 0});
         },
         8, 8, 30, 30},
        {"overlapping figures filled alternately",
         [&](EmfBuilder& e) {
             e.Record(59, {}), rect(e, 0, 0, 30, 30), rect(e, 10, 10, 40, 40), e.Record(60, {}).Record(62, {0, 0, 0, 0});
         },
         5, 5, 20, 20},
        {"overlapping figures filled by winding",
         [&](EmfBuilder& e) {
             e.Record(19, {2}).Record(59, {}), rect(e, 0, 0, 30, 30), rect(e, 10, 10, 40, 40);
             e.Record(60, {}).Record(62, {0, 0, 0, 0});
         },
         20, 20, 35, 5},
        {"widened path",
         [&](EmfBuilder& e) {
             e.Record(38, {3, 0, 8, 0, 0}).Record(37, {3});
             e.Record(59, {}), moveTo(e, 5, 20), lineTo(e, 35, 20), e.Record(60, {}).Record(66, {});
             e.Record(37, {kNullPen}).Record(62, {0, 0, 0, 0});
         },
         20, 23, 20, 27},
        {"aborted path", [&](EmfBuilder& e) { square(e), e.Record(68, {}).Record(62, {0, 0, 0, 0}), rect(e, 30, 30, 40, 40); }, 35, 35, 20, 20},
        {"a shape while the path is open draws nothing",
         [&](EmfBuilder& e) { e.Record(59, {}), rect(e, 0, 0, 40, 20), e.Record(60, {}), rect(e, 0, 20, 40, 40); }, 20, 30, 20, 10},
        {"intersect clip rectangle", [&](EmfBuilder& e) { e.Record(30, {0, 0, 10, 10}), rect(e, 0, 0, 39, 39); }, 5, 5, 20, 20},
        {"exclude clip rectangle", [&](EmfBuilder& e) { e.Record(29, {0, 0, 10, 10}), rect(e, 0, 0, 39, 39); }, 20, 20, 5, 5},
        {"clip region of two rectangles",
         [&](EmfBuilder& e) { selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5), rect(e, 0, 0, 40, 40); }, 35, 35, 20, 20},
        {"clip region or-ed",
         [&](EmfBuilder& e) { e.Record(30, {0, 0, 10, 10}), selectClip(e, {{30, 30, 40, 40}}, 2), rect(e, 0, 0, 40, 40); },
         5, 5, 20, 20},
        {"clip region xor-ed",
         [&](EmfBuilder& e) { e.Record(30, {0, 0, 20, 20}), selectClip(e, {{10, 10, 30, 30}}, 3), rect(e, 0, 0, 40, 40); },
         25, 25, 15, 15},
        {"clip region taken away",
         [&](EmfBuilder& e) { e.Record(30, {0, 0, 20, 20}), selectClip(e, {{10, 10, 30, 30}}, 4), rect(e, 0, 0, 40, 40); },
         5, 5, 15, 15},
        {"clip reset by a copy without a region",
         [&](EmfBuilder& e) { e.Record(30, {0, 0, 10, 10}), selectClip(e, {}, 5), rect(e, 0, 0, 30, 30); }, 20, 20, 35, 35},
        {"clip restored with the saved state",
         [&](EmfBuilder& e) { e.Record(33, {}).Record(30, {0, 0, 10, 10}).Record(34, {u32(-1)}), rect(e, 0, 0, 30, 30); },
         20, 20, 35, 35},
        {"clip path",
         [&](EmfBuilder& e) { triangle(e), e.Record(67, {5}), rect(e, 0, 0, 40, 40); }, 8, 8, 30, 30},
        {"clip offset", [&](EmfBuilder& e) { e.Record(30, {0, 0, 10, 10}).Record(26, {20, 20}), rect(e, 0, 0, 40, 40); }, 25, 25, 5, 5},
        {"clip of a bitmap", [&](EmfBuilder& e) { e.Record(30, {0, 0, 10, 10}), stretchDib(e, 0, 0, 40, 40, red); }, 5, 5, 20, 20},
        {"clip region of two rectangles on a bitmap",
         [&](EmfBuilder& e) { selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5), stretchDib(e, 0, 0, 40, 40, red); },
         35, 35, 20, 20},
        {"clip region of two rectangles on an opaque text box",
         [&](EmfBuilder& e) {
             selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5);
             e.Record(25, {u32(kRed)});
             std::vector<uint32_t> f(17, 0);  // bounds, mode, scales, then the text: no characters, opaque box
             f[5] = f32(1), f[6] = f32(1), f[11] = 2, f[14] = 40, f[15] = 40;
             e.Record(84, f);
         },
         35, 35, 20, 20},
        {"world transform set",
         [&](EmfBuilder& e) { worldTransform(e, 35, 0.25f, 0.25f, 0, 0), rect(e, 40, 40, 120, 120); }, 20, 20, 35, 35},
        {"world transform multiplied on the left",
         [&](EmfBuilder& e) { worldTransform(e, 35, 0.5f, 0.5f, 0, 0), worldTransform(e, 36, 1, 1, 20, 0, 2), rect(e, 0, 0, 20, 20); },
         15, 5, 5, 5},
        {"world transform multiplied on the right",
         [&](EmfBuilder& e) { worldTransform(e, 35, 0.5f, 0.5f, 0, 0), worldTransform(e, 36, 1, 1, 20, 0, 3), rect(e, 0, 0, 20, 20); },
         25, 5, 15, 5},
        {"world transform reset",
         [&](EmfBuilder& e) { worldTransform(e, 35, 4, 4, 0, 0), worldTransform(e, 36, 1, 1, 0, 0, 1), rect(e, 20, 20, 30, 30); },
         25, 25, 12, 12},
        {"world transform restored with the saved state",
         [&](EmfBuilder& e) { e.Record(33, {}), worldTransform(e, 35, 4, 4, 0, 0), e.Record(34, {u32(-1)}), rect(e, 0, 0, 10, 10); },
         5, 5, 20, 20},
        {"world space before page space",
         [&](EmfBuilder& e) {
             e.Record(17, {8}).Record(9, {100, 100}).Record(11, {40, 40});
             worldTransform(e, 35, 1, 1, 50, 0), rect(e, 0, 0, 25, 25);
         },
         25, 5, 5, 5},
        {"bits set to the device", [&](EmfBuilder& e) { setDibits(e, 10, 10, red, 0, 10); }, 15, 15, 25, 25},
        {"bits set to the device from a start scan",
         [&](EmfBuilder& e) { setDibits(e, 10, 10, red, 0, 5); }, 15, 17, 15, 12},
        {"an 8-bit bitmap with a colour table shorter than 256 entries",
         [&](EmfBuilder& e) { stretchDib(e, 0, 0, 20, 20, solidDib(4, 4, 8, 0, {kBlue, kRed}, 1)); }, 10, 10, 30, 30},
        {"a filled region", [&](EmfBuilder& e) {
             const Bytes d = regionData({{10, 10, 30, 30}});
             Bytes tail = d;
             e.Record(71, {0, 0, 0, 0, uint32_t(d.size()), 1}, tail);
         },
         20, 20, 5, 5},
    };
    for (const OneRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        redNoPen(e);
        c.records(e);
        expectRedAndWhite(e.Finish(), c.paintedX, c.paintedY, c.plainX, c.plainY);
    }
}

// The same for Windows metafiles: clipping by rectangles and by a region object, and bits set
// to the device, on a 40 x 40 picture of 40 x 40 units with a red brush and no pen.
TEST(Metafile, WindowsRecordsDrawAsTheGdiDoes) {
    // a region of one scan: (30, 30)-(40, 40)
    const std::vector<uint16_t> region = {0, 6, 0, 0, 0, 1, 1, 30, 30, 40, 40, 2, 30, 40, 30, 40, 2};
    // a 10 x 10 24-bit bitmap of red, bottom-up
    std::vector<uint16_t> dib = {40, 0, 10, 0, 10, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int row = 0; row < 10; ++row) {
        Bytes line(32, 0);
        for (int x = 0; x < 10; ++x) line[size_t(3 * x + 2)] = 0xFF;
        for (size_t i = 0; i < 32; i += 2) dib.push_back(uint16_t(line[i] | line[i + 1] << 8));
    }
    struct Case {
        const char* name;
        std::function<void(WmfBuilder&)> records;
        int paintedX, paintedY, plainX, plainY;
    } cases[] = {
        {"intersect clip rectangle", [](WmfBuilder& w) { w.Record(0x0416, {10, 10, 0, 0}).Record(0x041B, {40, 40, 0, 0}); }, 5, 5, 20, 20},
        {"exclude clip rectangle", [](WmfBuilder& w) { w.Record(0x0415, {10, 10, 0, 0}).Record(0x041B, {40, 40, 0, 0}); }, 20, 20, 5, 5},
        {"clip offset",
         [](WmfBuilder& w) { w.Record(0x0416, {10, 10, 0, 0}).Record(0x0220, {20, 20}).Record(0x041B, {40, 40, 0, 0}); }, 25, 25, 5, 5},
        {"clip region selected",
         [&](WmfBuilder& w) { w.Record(0x06FF, region).Record(0x012C, {2}).Record(0x041B, {40, 40, 0, 0}); }, 35, 35, 5, 5},
        {"clip restored with the saved state",
         [](WmfBuilder& w) { w.Record(0x001E, {}).Record(0x0416, {10, 10, 0, 0}).Record(0x0127, {0xFFFF}).Record(0x041B, {30, 30, 0, 0}); },
         20, 20, 35, 35},
        {"region filled", [&](WmfBuilder& w) { w.Record(0x06FF, region).Record(0x0128, {2, 0}); }, 35, 35, 5, 5},
        {"bits set to the device", [&](WmfBuilder& w) { w.Record(0x0D33, cat({0, 10, 0, 0, 0, 10, 10, 10, 10}, dib)); }, 15, 15, 25, 25},
        {"bits set to the device from a start scan",
         [&](WmfBuilder& w) {
             std::vector<uint16_t> half(dib.begin(), dib.begin() + 20 + 16 * 5);
             w.Record(0x0D33, cat({0, 5, 0, 0, 0, 10, 10, 10, 10}, half));
         },
         15, 17, 15, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(0x020B, {0, 0}).Record(0x020C, {40, 40});
        w.Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(0x012D, {0});
        w.Record(0x02FA, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(0x012D, {1});
        c.records(w);
        expectRedAndWhite(w.Finish(), c.paintedX, c.paintedY, c.plainX, c.plainY);
    }
}

// The sixteen named raster operations of a stretched bitmap: source, destination and the
// brush's pattern combined bit by bit as the operation's code says.
TEST(Metafile, BitmapTransfersApplyTheirRasterOperations) {
    const TColor dest = 0x00F0F0, source = 0x0FF00F, pattern = 0x3366CC;
    const uint32_t rops[] = {0x00CC0020, 0x00EE0086, 0x008800C6, 0x00660046, 0x00440328, 0x00330008,
                             0x001100A6, 0x00C000CA, 0x00BB0226, 0x00F00021, 0x00FB0A09, 0x005A0049,
                             0x00550009, 0x00000042, 0x00FF0062, 0x00AA0029};
    for (uint32_t rop : rops) {
        SCOPED_TRACE(rop);
        EmfBuilder e(40, 40);
        e.Brush(1, dest).Blt(0, 0, 40, 40, 0x00F00021).Brush(2, pattern);
        stretchDib(e, 0, 0, 20, 40, solidDib(2, 2, 24, source), rop);
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        const uint8_t code = uint8_t(rop >> 16);
        TColor want = 0;
        for (int bit = 0; bit < 24; ++bit) {
            const int p = (pattern >> bit) & 1, s = (source >> bit) & 1, d = (dest >> bit) & 1;
            want |= TColor((code >> (p << 2 | s << 1 | d)) & 1) << bit;
        }
        EXPECT_EQ(at(b, 10, 20), want);
        EXPECT_EQ(at(b, 30, 20), dest) << "outside the transfer";
        // fixed points, whatever the bit convention: the brush, the inverted destination, the
        // source, black
        const std::map<uint32_t, TColor> anchors = {
            {0x00F00021, pattern}, {0x00550009, dest ^ 0xFFFFFF}, {0x00CC0020, source}, {0x00000042, 0}};
        if (auto a = anchors.find(rop); a != anchors.end()) {
            EXPECT_EQ(at(b, 10, 20), a->second);
        }
    }
}

// A record whose own fields do not fit it is skipped and the rest of the picture drawn; only
// records that do not fit the file refuse it.
TEST(Metafile, RecordsThatDoNotFitAreSkipped) {
    const Dib red = solidDib(4, 4, 24, kRed);
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> bad;
    } cases[] = {
        {"bitmap offset past the record",
         [&](EmfBuilder& e) {
             stretchDib(e, 0, 0, 40, 20, red);
         }},
        {"rectangle of two fields", [](EmfBuilder& e) { e.Record(43, {0, 0}); }},
        {"polygon of more points than it holds", [](EmfBuilder& e) { e.Record(3, {0, 0, 40, 40, 1000, 0, 0, 40, 0}); }},
        {"clip region of more rectangles than it holds",
         [](EmfBuilder& e) {
             Bytes d = regionData({{0, 0, 10, 10}});
             rtl::StoreLE32(d.data() + 8, 1000);
             e.Record(75, {uint32_t(d.size()), 5}, d);
         }},
        {"text whose string lies past the record",
         [](EmfBuilder& e) {
             std::vector<uint32_t> f(17, 0);
             f[5] = f32(1), f[6] = f32(1), f[9] = 4, f[10] = 4000;
             e.Record(84, f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        e.Brush(1, kGreen).Record(37, {kNullPen});
        c.bad(e);
        rect(e, 0, 20, 40, 40);
        Bytes file = e.Finish();
        if (std::string(c.name) == "bitmap offset past the record") {
            // the bits' offset moved past the record's end
            size_t at = 88;
            while (rtl::LoadLE32(file.data() + at) != 81) at += rtl::LoadLE32(file.data() + at + 4);
            rtl::StoreLE32(file.data() + at + 8 + 48, rtl::LoadLE32(file.data() + at + 4) + 4);
        }
        TMetafile m = loaded(file);
        TBitmap b;
        drawOn(m, b, 40, 40);
        EXPECT_EQ(at(b, 20, 30), kGreen) << "the next record";
        EXPECT_EQ(at(b, 20, 10), kWhite) << "the skipped one";
    }
    // a record that runs past the file, or is shorter than its type and size
    Bytes good = EmfBuilder(40, 40).Brush(1, kGreen).Finish();
    Bytes past = good;
    rtl::StoreLE32(past.data() + 88 + 4, 4000);
    expectInvalid(past);
    Bytes tiny = good;
    rtl::StoreLE32(tiny.data() + 88 + 4, 4);
    expectInvalid(tiny);
}

namespace {

// An EMF+ record in a comment: the comment's "EMF+" signature, then the record's type,
// flags, size and data size.
Bytes emfPlus(uint16_t type, const Bytes& data) {
    Bytes c = {'E', 'M', 'F', '+'};
    auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) c.push_back(uint8_t(v >> (8 * k)));
    };
    put(type, 2), put(type == 0x4001 ? 1 : 0, 2), put(uint32_t(12 + data.size()), 4), put(uint32_t(data.size()), 4);
    c.insert(c.end(), data.begin(), data.end());
    while (c.size() % 4) c.push_back(0);
    return c;
}

EmfBuilder& comment(EmfBuilder& e, const Bytes& data) { return e.Record(70, {uint32_t(data.size())}, data); }

}  // namespace

// A dual file carries EMF+ records in comments and the same picture as GDI records: the GDI
// records are drawn. A file of EMF+ records alone shows nothing.
TEST(Metafile, EmfPlusDualFilesDrawTheirGdiRecords) {
    const Bytes header = emfPlus(0x4001, {0x02, 0x10, 0xC0, 0xDB, 1, 0, 0, 0, 96, 0, 0, 0, 96, 0, 0, 0});
    const Bytes fill = emfPlus(0x400A, {0xFF, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x42, 0, 0, 0x20, 0x42});
    const Bytes end = emfPlus(0x4002, {});
    EmfBuilder dual(40, 40);
    comment(dual, header);
    comment(dual, fill);
    redNoPen(dual);
    rect(dual, 0, 0, 40, 40);
    comment(dual, end);
    TMetafile m = loaded(dual.Finish());
    TBitmap b;
    drawOn(m, b, 40, 40);
    EXPECT_EQ(at(b, 20, 20), kRed);
    EmfBuilder only(40, 40);
    comment(only, header);
    comment(only, fill);
    comment(only, end);
    TMetafile o = loaded(only.Finish());
    TBitmap ob;
    drawOn(o, ob, 40, 40);
    EXPECT_EQ(find(ob, [](TColor c) { return c != kWhite; }).count, 0);
}

// Enhanced metafiles LibreOffice wrote from drawings of ours (their SVG sources beside them):
// shapes as paths, a clipped bitmap, a gradient, with EMF+ records in comments. The colours
// are checked inside each shape; a point (x, y) of the drawing lies near (x - 15, y - 15) of
// the 372 x 272 picture.
TEST(Metafile, EnhancedMetafilesWrittenByLibreOffice) {
    struct Probe {
        int x, y;  // in the picture
        std::function<bool(TColor)> pass;
        const char* what;
    };
    auto is = [](TColor want) { return [want](TColor c) { return c == want; }; };
    auto near = [](TColor want) {
        return [want](TColor c) {
            for (int k = 0; k < 24; k += 8)
                if (std::abs(int(c >> k & 0xFF) - int(want >> k & 0xFF)) > 40) return false;
            return true;
        };
    };
    const struct {
        const char* file;
        bool hello;  // with the text "Hello" at (150, 40) on its baseline, 24 units high
        std::vector<Probe> probes;
    } files[] = {
        {"libreoffice_shapes.emf", true,
         {{45, 65, is(0xCC6633), "the blue path"},
          {261, 65, is(0x0099FF), "the orange circle"},
          {110, 232, is(0x0000CC), "the red triangle"},
          {281, 244, is(0x009900), "the ellipse's outline"},
          {281, 203, is(kWhite), "inside the ellipse"},
          {232, 153, is(0xCC3399), "the rotated rectangle"},
          {143, 85, is(kWhite), "between the path and the circle"}}},
        {"libreoffice_clip_bitmap.emf", false,
         {{84, 84, [](TColor c) { return c != kWhite; }, "the bitmap in its circle"},
          {20, 20, is(kWhite), "the bitmap's corner, clipped away"},
          {208, 64, near(0x0000FF), "the gradient's red end"},
          {344, 64, near(0xFF0000), "the gradient's blue end"},
          {276, 202, near(0x00AA00), "the green rectangle"},
          {84, 222, is(kWhite), "inside the dashed frame"}}},
    };
    for (auto& f : files) {
        SCOPED_TRACE(f.file);
        TPicture pic;
        pic.LoadFromFile(std::string(QZ_FIXTURES_DIR) + "/images/metafile/" + f.file);
        auto* m = dynamic_cast<TMetafile*>(pic.Graphic());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->Width(), 372);
        ASSERT_EQ(m->Height(), 272);
        TBitmap b;
        drawOn(*m, b, 372, 272);
        for (const Probe& p : f.probes) {
            const TColor c = at(b, p.x, p.y);
            EXPECT_TRUE(p.pass(c)) << p.what << ": " << std::hex << c;
        }
        if (f.hello) {
            int dark = 0;
            for (int y = 4; y < 34; ++y)
                for (int x = 130; x < 200; ++x) dark += (at(b, x, y) & 0xFF) < 0x60;
            EXPECT_GT(dark, 40) << "the text";
        }
    }
}

namespace {

// A bitmap of given rows (top first) of 32-bit pixels, blue-green-red-alpha, or of 1-bit pixels.
Dib rowsDib(int depth, const std::vector<std::vector<uint32_t>>& rows) {
    Dib d;
    const int w = int(rows[0].size()), h = int(rows.size());
    d.info.assign(depth == 1 ? 48 : 40, 0);
    rtl::StoreLE32(d.info.data(), 40);
    rtl::StoreLE32(d.info.data() + 4, uint32_t(w));
    rtl::StoreLE32(d.info.data() + 8, uint32_t(h));
    rtl::StoreLE16(d.info.data() + 12, 1);
    rtl::StoreLE16(d.info.data() + 14, uint16_t(depth));
    if (depth == 1) d.info[44] = d.info[45] = d.info[46] = 0xFF;  // black and white
    const size_t row = size_t((w * depth + 31) / 32 * 4);
    d.bits.assign(row * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = d.bits.data() + size_t(h - 1 - y) * row;
            if (depth == 32) rtl::StoreLE32(q + 4 * x, rows[size_t(y)][size_t(x)]);
            else if (rows[size_t(y)][size_t(x)]) q[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return d;
}

// A transfer of the bitmap's whole onto (x, y, w, h) in the layout bit-block transfers share:
// the operation's field (a raster operation, a blend or a transparent colour) before the
// source's origin, transform, colour and usage, the bitmap's place, and the source's size.
EmfBuilder& transfer(EmfBuilder& e, uint32_t type, int x, int y, int w, int h, uint32_t op, const Dib& d) {
    std::vector<uint32_t> f(25, 0);
    f[4] = u32(x), f[5] = u32(y), f[6] = u32(w), f[7] = u32(h), f[8] = op;
    f[11] = f32(1), f[14] = f32(1);
    f[19] = 8 + 100, f[20] = uint32_t(d.info.size()), f[21] = uint32_t(8 + 100 + d.info.size()), f[22] = uint32_t(d.bits.size());
    f[23] = rtl::LoadLE32(d.info.data() + 4), f[24] = rtl::LoadLE32(d.info.data() + 8);
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    return e.Record(type, f, tail);
}

}  // namespace

// The other bitmap records: an alpha blend (constant and per pixel), a transparent colour, a
// transfer through a mask, and an upright parallelogram; each onto white.
TEST(Metafile, BlendedMaskedAndTransparentBitmaps) {
    const uint32_t redOpaque = 0xFFFF0000, clear = 0;  // alpha, red, green, blue from the top byte
    const Dib halves = rowsDib(32, std::vector<std::vector<uint32_t>>(2, {clear, redOpaque}));
    const Dib red = solidDib(2, 2, 24, kRed);
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        TColor left, right;  // at (10, 20) and (30, 20)
    } cases[] = {
        {"alpha blend per pixel", [&](EmfBuilder& e) { transfer(e, 114, 0, 0, 40, 40, 0x01FF0000, halves); }, kWhite, kRed},
        {"alpha blend, half the source", [&](EmfBuilder& e) { transfer(e, 114, 0, 0, 20, 40, 0x00800000, red); }, 0x7F7FFF, kWhite},
        {"transparent colour",
         [&](EmfBuilder& e) {
             Dib d = solidDib(2, 2, 24, kRed);
             d.bits[0] = 0, d.bits[1] = 0xFF, d.bits[2] = 0;  // the lower left pixel green
             d.bits[8] = 0, d.bits[9] = 0xFF, d.bits[10] = 0;  // and the upper left
             transfer(e, 116, 0, 0, 40, 40, kGreen, d);
         },
         kWhite, kRed},
        {"mask",
         [&](EmfBuilder& e) {
             const Dib source = solidDib(40, 40, 24, kRed);
             const Dib mask = rowsDib(1, std::vector<std::vector<uint32_t>>(40, std::vector<uint32_t>(40, 0)));
             Dib left = mask;
             for (size_t row = 0; row < 40; ++row) left.bits[row * 8] = 0xFF, left.bits[row * 8 + 1] = 0xFF, left.bits[row * 8 + 2] = 0xF0;
             std::vector<uint32_t> f(30, 0);
             f[4] = 0, f[5] = 0, f[6] = 40, f[7] = 40, f[8] = 0xAACC0020;  // source where the mask is set
             f[11] = f32(1), f[14] = f32(1);
             const uint32_t at = 8 + 120;
             f[19] = at, f[20] = uint32_t(source.info.size()), f[21] = at + f[20], f[22] = uint32_t(source.bits.size());
             f[26] = f[21] + f[22], f[27] = uint32_t(left.info.size()), f[28] = f[26] + f[27], f[29] = uint32_t(left.bits.size());
             Bytes tail = source.info;
             for (const Bytes* b : std::initializer_list<const Bytes*>{&source.bits, &left.info, &left.bits}) tail.insert(tail.end(), b->begin(), b->end());
             e.Record(78, f, tail);
         },
         kRed, kWhite},
        {"upright parallelogram",
         [&](EmfBuilder& e) {
             std::vector<uint32_t> f(33, 0);
             f[6] = 20, f[9] = 40, f[12] = 2, f[13] = 2, f[14] = f32(1), f[17] = f32(1);  // (0, 0), (20, 0), (0, 40)
             f[22] = 8 + 132, f[23] = uint32_t(red.info.size()), f[24] = f[22] + f[23], f[25] = uint32_t(red.bits.size());
             Bytes tail = red.info;
             tail.insert(tail.end(), red.bits.begin(), red.bits.end());
             e.Record(79, f, tail);
         },
         kRed, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        c.records(e);
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        const TColor l = at(b, 10, 20), r = at(b, 30, 20);
        for (int k = 0; k < 24; k += 8) {
            EXPECT_NEAR(int(l >> k & 0xFF), int(c.left >> k & 0xFF), 2) << std::hex << l;
            EXPECT_NEAR(int(r >> k & 0xFF), int(c.right >> k & 0xFF), 2) << std::hex << r;
        }
    }
}

// A run-length encoded bitmap is drawn as a bitmap file's would be: 8 and 4 bits a pixel,
// the left half red and the right half blue.
TEST(Metafile, RunLengthEncodedBitmaps) {
    for (int depth : {8, 4}) {
        SCOPED_TRACE(depth);
        Dib d = solidDib(4, 2, depth == 8 ? 8 : 24, 0, {kRed, kBlue});
        d.info.resize(40 + 8);
        rtl::StoreLE16(d.info.data() + 14, uint16_t(depth));
        rtl::StoreLE32(d.info.data() + 16, depth == 8 ? 1 : 2);
        // each row: two of colour 0, two of colour 1, end of line; then the end of the bitmap
        d.bits = depth == 8 ? Bytes{2, 0, 2, 1, 0, 0, 2, 0, 2, 1, 0, 0, 0, 1} : Bytes{2, 0x00, 2, 0x11, 0, 0, 2, 0x00, 2, 0x11, 0, 0, 0, 1};
        d.bits.resize(16, 0);
        rtl::StoreLE32(d.info.data() + 20, uint32_t(d.bits.size()));
        EmfBuilder e(40, 40);
        stretchDib(e, 0, 0, 40, 40, d);
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        EXPECT_EQ(at(b, 10, 10), kRed);
        EXPECT_EQ(at(b, 30, 30), kBlue);
    }
}

namespace {

// A bitmap transfer record in the layout of the type's fields, the bitmap after them; fields
// indexes the record's 32-bit fields after its type and size.
EmfBuilder& hostileTransfer(EmfBuilder& e, uint32_t type, const std::function<void(std::vector<uint32_t>&)>& fields) {
    const Dib d = solidDib(4, 4, 24, kRed);
    std::vector<uint32_t> f;
    size_t bmi = 0;  // the field of the bitmap's offset; its size, the bits' offset and size follow
    switch (type) {
        case 81: f.assign(18, 0), bmi = 10, f[8] = 4, f[9] = 4, f[15] = 0x00CC0020, f[16] = 10, f[17] = 10; break;
        case 80: f.assign(17, 0), bmi = 10, f[8] = 4, f[9] = 4, f[16] = 4; break;
        case 79: f.assign(33, 0), bmi = 22, f[6] = 10, f[9] = 10, f[12] = 4, f[13] = 4, f[14] = f32(1), f[17] = f32(1); break;
        case 78: f.assign(30, 0), bmi = 19, f[6] = 10, f[7] = 10, f[8] = 0xAACC0020, f[11] = f32(1), f[14] = f32(1); break;
        default: f.assign(25, 0), bmi = 19, f[6] = 10, f[7] = 10, f[8] = type == 114 ? 0x00FF0000 : 0x00CC0020,
                 f[11] = f32(1), f[14] = f32(1), f[23] = 4, f[24] = 4;
    }
    const uint32_t at = uint32_t(8 + 4 * f.size());
    f[bmi] = at, f[bmi + 1] = uint32_t(d.info.size()), f[bmi + 2] = at + f[bmi + 1], f[bmi + 3] = uint32_t(d.bits.size());
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    if (type == 78) {
        // a 1-bit mask after the bitmap
        const Dib mask = rowsDib(1, std::vector<std::vector<uint32_t>>(4, std::vector<uint32_t>(4, 1)));
        f[26] = f[bmi + 2] + f[bmi + 3], f[27] = uint32_t(mask.info.size()), f[28] = f[26] + f[27], f[29] = uint32_t(mask.bits.size());
        tail.insert(tail.end(), mask.info.begin(), mask.info.end());
        tail.insert(tail.end(), mask.bits.begin(), mask.bits.end());
    }
    fields(f);
    return e.Record(type, f, tail);
}

}  // namespace

// Bitmap records whose 32-bit origins, sizes and start scans reach past an int when added,
// subtracted or negated are skipped as records that cannot be met, and the picture goes on:
// the sanitised build reports any arithmetic that overflows on the way.
TEST(Metafile, BlitRecordsWithExtremeFieldsAreSkipped) {
    const uint32_t kMin = 0x80000000u, kMax = 0x7FFFFFFFu;
    struct Case {
        const char* name;
        uint32_t type;
        std::function<void(std::vector<uint32_t>&)> fields;
    } cases[] = {
        {"STRETCHDIBITS source x past int", 81, [&](auto& f) { f[6] = kMax, f[8] = 4; }},
        {"STRETCHDIBITS source height int's least", 81, [&](auto& f) { f[9] = kMin; }},
        {"STRETCHDIBITS destination at int's end", 81, [&](auto& f) { f[4] = kMax, f[16] = 1; }},
        {"SETDIBITSTODEVICE source y less the start scan", 80, [&](auto& f) { f[7] = kMin, f[15] = 2, f[16] = 2; }},
        {"SETDIBITSTODEVICE source y at int's least", 80, [&](auto& f) { f[7] = kMin; }},
        {"BITBLT source y at int's least", 76, [&](auto& f) { f[10] = kMin; }},
        {"BITBLT destination at int's end", 76, [&](auto& f) { f[4] = kMax, f[6] = 1; }},
        {"STRETCHBLT source width int's least", 77, [&](auto& f) { f[23] = kMin; }},
        {"MASKBLT source y at int's least", 78, [&](auto& f) { f[10] = kMin; }},
        {"MASKBLT destination at int's end", 78, [&](auto& f) { f[4] = kMax, f[6] = 1; }},
        {"MASKBLT mask x at int's least", 78, [&](auto& f) { f[23] = kMin; }},
        {"PLGBLT source at int's least", 79, [&](auto& f) { f[10] = kMin, f[12] = kMin; }},
        {"ALPHABLEND destination at int's end", 114, [&](auto& f) { f[4] = kMax, f[6] = 1; }},
        {"ALPHABLEND source y at int's least", 114, [&](auto& f) { f[10] = kMin, f[24] = kMax; }},
        {"TRANSPARENTBLT source width int's least", 116, [&](auto& f) { f[23] = kMin; }},
        {"TRANSPARENTBLT destination at int's end", 116, [&](auto& f) { f[5] = kMax, f[7] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        hostileTransfer(e, c.type, c.fields);
        redNoPen(e), rect(e, 0, 20, 40, 40);
        expectRedAndWhite(e.Finish(), 20, 30, 30, 10);
    }
    // the Windows metafile forms, their 16-bit fields at their extremes
    const std::vector<uint16_t> dib = {40, 0, 4, 0, 4, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        uint16_t function;
        std::vector<uint16_t> params;
    } wmf[] = {
        {"DIBSTRETCHBLT", 0x0B41, {0x0020, 0x00CC, 0x8000, 0x8000, 0x7FFF, 0x7FFF, 0x8000, 0x8000, 0x7FFF, 0x7FFF}},
        {"STRETCHDIB", 0x0F43, {0x0020, 0x00CC, 0, 0x8000, 0x8000, 0x7FFF, 0x8000, 0x8000, 0x8000, 0x7FFF, 0x7FFF}},
        {"DIBBITBLT", 0x0940, {0x0020, 0x00CC, 0x8000, 0x7FFF, 0x8000, 0x8000, 0x7FFF, 0x7FFF}},
        {"SETDIBTODEV", 0x0D33, {0, 0x7FFF, 0x7FFF, 0x8000, 0x7FFF, 0x8000, 0x8000, 0x7FFF, 0x7FFF}},
    };
    for (const auto& c : wmf) {
        SCOPED_TRACE(c.name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(0x020B, {0, 0}).Record(0x020C, {40, 40});
        w.Record(c.function, cat(c.params, dib));
        w.Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(0x012D, {0});
        w.Record(0x02FA, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(0x012D, {1});
        w.Record(0x041B, {40, 40, 20, 0});
        expectRedAndWhite(w.Finish(), 20, 30, 30, 10);
    }
}

// A stretched bitmap transfer without a bitmap is the brush under the operation on the
// destination its fields place after a reserved word: (10, 20)-(40, 60) on a 50 x 70 picture.
TEST(Metafile, DibStretchBltWithoutBitmapFillsItsDestination) {
    WmfBuilder w(0, 0, 50, 70, 96);
    w.Record(0x020B, {0, 0}).Record(0x020C, {70, 50});
    w.Record(0x02FC, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(0x012D, {0});
    // operation, source height, width, y, x, reserved, destination height, width, y, x
    w.Record(0x0B41, {0x0021, 0x00F0, 5, 5, 0, 0, 0, 40, 30, 20, 10});
    TMetafile m = loaded(w.Finish());
    TBitmap b;
    drawOn(m, b, 50, 70);
    EXPECT_EQ(at(b, 10, 20), kRed);
    EXPECT_EQ(at(b, 39, 59), kRed);
    EXPECT_EQ(at(b, 25, 40), kRed);
    EXPECT_EQ(at(b, 9, 40), kWhite);
    EXPECT_EQ(at(b, 40, 40), kWhite);
    EXPECT_EQ(at(b, 25, 19), kWhite);
    EXPECT_EQ(at(b, 25, 60), kWhite);
}

// What a path may hold is bounded by the file and the picture: arcs past the bound are
// skipped (the first ones drawn, the last one not), and a path whose widened outline would
// pass it is not widened.
TEST(Metafile, PathsHoldNoMoreThanTheFileAllows) {
    {
        EmfBuilder e(40, 40);
        e.Record(38, {3, 0, 1, 0, u32(kRed)}).Record(37, {3}).Record(59, {});
        // arcs of ten turns each: about nine hundred points from 28 bytes
        for (int i = 0; i < 200; ++i) moveTo(e, 15, 20), e.Record(41, {10, 20, 5, 0, f32(3600)});
        moveTo(e, 35, 20), e.Record(41, {30, 20, 5, 0, f32(3600)});
        e.Record(60, {}).Record(64, {0, 0, 0, 0});
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        EXPECT_EQ(at(b, 15, 20), kRed) << "the first arcs";
        EXPECT_EQ(at(b, 35, 20), kWhite) << "the arc past the bound";
    }
    {
        EmfBuilder e(40, 40);
        e.Brush(1, kRed).Record(38, {3, 0, 8, 0, 0}).Record(37, {3}).Record(59, {});
        const size_t n = 10000;
        std::vector<uint32_t> f{0, 0, 0, 0, uint32_t(n)};
        for (size_t i = 0; i < n; ++i) f.push_back(uint32_t(5 + 30 * i / n) | uint32_t(20) << 16);
        e.Record(87, f).Record(60, {}).Record(66, {}).Record(37, {kNullPen}).Record(62, {0, 0, 0, 0});
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        EXPECT_EQ(at(b, 20, 23), kWhite) << "not widened";
    }
}

// A wide pen draws its outline: a band as wide as the pen along each segment and round
// joints, over thousands of segments in one fill.
TEST(Metafile, WidePenDrawsItsOutline) {
    EmfBuilder e(60, 60);
    e.Record(38, {3, 0, 6, 0, u32(kBlue)}).Record(37, {3});
    // a zigzag of 2,000 segments between x 10 and 50, down from y 10 to 30, then a corner
    std::vector<uint32_t> f{0, 0, 0, 0, 2003};
    for (int i = 0; i <= 2000; ++i) f.push_back(u32(i % 2 ? 50 : 10) | u32(10 + i / 100) << 16);
    f.push_back(u32(50) | u32(50) << 16), f.push_back(u32(10) | u32(50) << 16);
    e.Record(87, f);
    TMetafile m = loaded(e.Finish());
    TBitmap b;
    drawOn(m, b, 60, 60);
    EXPECT_EQ(at(b, 30, 20), kBlue);
    EXPECT_EQ(at(b, 30, 52), kBlue) << "three pixels below the last segment";
    EXPECT_EQ(at(b, 30, 54), kWhite);
    EXPECT_EQ(at(b, 52, 52), kBlue) << "the corner's joint";
    EXPECT_EQ(at(b, 30, 5), kWhite);
}
