// The metafile picture: enhanced metafiles written by libEMF and Windows metafiles made
// here, played onto bitmaps, checked at known pixels and against libwmf's rendering;
// malformed records; the picture class by extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/temp_dir.h"
#include "platform/vcl/metafile.h"

using namespace vcl;

namespace {

using Bytes = std::vector<uint8_t>;

// A Windows metafile under construction: the placeable header, the standard header and
// records of 16-bit words.
class WmfBuilder {
public:
    // without the placeable header: the records alone say how large the picture is
    WmfBuilder() { standardHeader(); }
    WmfBuilder(int16_t l, int16_t t, int16_t r, int16_t b, uint16_t inch) {
        put32(0x9AC6CDD7);
        put16(0);
        for (int16_t v : {l, t, r, b}) put16(uint16_t(v));
        put16(inch);
        put32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(FData[i] | FData[i + 1] << 8);
        put16(sum);
        standardHeader();
    }
    WmfBuilder& Record(uint16_t function, std::vector<uint16_t> params) {
        FMaxRecord = std::max<uint32_t>(FMaxRecord, uint32_t(3 + params.size()));
        put32(uint32_t(3 + params.size()));
        put16(function);
        for (uint16_t w : params) put16(w);
        return *this;
    }
    // with the header's size, object count and largest record filled in
    Bytes Finish() {
        Record(0, {});
        const uint32_t words = uint32_t((FData.size() - FHeader) / 2);
        auto set32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) FData[at + size_t(k)] = uint8_t(v >> (8 * k));
        };
        set32(FHeader + 6, words);
        FData[FHeader + 10] = 4;
        set32(FHeader + 12, FMaxRecord);
        return FData;
    }
    static std::vector<uint16_t> Color(uint8_t r, uint8_t g, uint8_t b) { return {uint16_t(r | g << 8), b}; }

private:
    void standardHeader() {
        FHeader = FData.size();
        for (uint16_t w : {1, 9, 0x300, 0, 0, 3, 0, 0, 0}) put16(w);
    }
    void put16(uint16_t v) { FData.push_back(uint8_t(v)), FData.push_back(uint8_t(v >> 8)); }
    void put32(uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); }
    Bytes FData;
    size_t FHeader = 0;
    uint32_t FMaxRecord = 3;
};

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

TEST(Metafile, WindowsMetafileLooksAsLibwmfDrawsIt) {
    if (std::system("command -v wmf2gd >/dev/null 2>&1 && command -v pngtopam >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "wmf2gd (libwmf-bin) or pngtopam is not installed";
    rtl::TTempDir tmp("qzmeta");
    const std::string wmf = tmp.path() + "/s.wmf", png = tmp.path() + "/s.png";
    Bytes data = sampleWmf();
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
    // the same picture at low resolution: the average colour of each 16 x 16 block, as
    // edges fall a pixel or two apart (libwmf draws a rectangle without a pen larger)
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
    // a rectangle with two of its four parameters
    WmfBuilder w(0, 0, 100, 100, 1440);
    expectInvalid(w.Record(0x041B, {1, 2}).Finish());
    // a polygon that claims more points than it holds
    WmfBuilder p(0, 0, 100, 100, 1440);
    expectInvalid(p.Record(0x0324, {60000, 1, 2}).Finish());
    // a DIB blit whose bitmap is larger than its record
    WmfBuilder d(0, 0, 100, 100, 1440);
    std::vector<uint16_t> blit = {0x0020, 0x00CC, 10, 10, 0, 0, 10, 10, 0, 0};
    std::vector<uint16_t> header = {40, 0, 1000, 0, 1000, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expectInvalid(d.Record(0x0B41, cat(blit, header)).Finish());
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

TEST(Metafile, TextRecordsThatRunPastTheirRecordAreRefused) {
    EXPECT_NO_THROW(loaded(textWmf([](WmfBuilder& w) { w.Record(0x0521, textOutParams(1, 1, "abc")); })));
    // a string of 100 bytes in a record of four
    expectInvalid(textWmf([](WmfBuilder& w) { w.Record(0x0521, {100, 0x6261, 1, 1}); }));
    // the position after the string missing
    expectInvalid(textWmf([](WmfBuilder& w) { w.Record(0x0521, cat({3}, words("abc"))); }));
    // an extended output whose string and rectangle run past the record
    expectInvalid(textWmf([](WmfBuilder& w) { w.Record(0x0A32, {1, 1, 40, 0, 0x6261}); }));
    expectInvalid(textWmf([](WmfBuilder& w) { w.Record(0x0A32, {1, 1, 1, 4, 0, 0}); }));
    // a font without its face name's start
    expectInvalid(textWmf([](WmfBuilder& w) { w.Record(0x02FB, {10, 0, 0, 0, 400}); }));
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
            expectInvalid(bad);
        }
    Bytes shortFont = file;
    const size_t font = records(82)[0];
    rtl::StoreLE32(shortFont.data() + font + 4, 40);
    // a font record too short for its face name
    expectInvalid(shortFont);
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
    // a bitmap that runs past its record is refused
    Bytes cut = data;
    const size_t stretch = cut.size() - 20 - (8 + 100 + 40 + 16);
    ASSERT_EQ(rtl::LoadLE32(cut.data() + stretch), 77u);
    rtl::StoreLE32(cut.data() + stretch + 8 + 88, 1000);  // the bits' size
    expectInvalid(cut);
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
