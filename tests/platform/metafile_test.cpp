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

#include "platform/gdi/geometry.h"
#include "platform/gdi/fills.h"
#include "platform/metafile/player.h"
#include "platform/metafile/records.h"
#include "platform/rtl/endian.h"
#include "platform/rtl/temp_dir.h"
#include "platform/graphics/metafile.h"
#include "test_support/wmf_builder.h"

using namespace vcl;
using namespace metafile;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// An enhanced metafile record's 32-bit fields after its type and size, set at the offsets the
// record table gives.
struct Fields {
    std::vector<uint32_t> words;
    explicit Fields(size_t bytes) : words(bytes / 4, 0) {}
    Fields& Set(size_t offset, uint32_t v) {
        words.at(offset / 4) = v;
        return *this;
    }
    Fields& SetInt(size_t offset, int v) { return Set(offset, uint32_t(v)); }
    // an identity transform at offset: M11 and M22 one
    Fields& Identity(size_t offset) { return Set(offset, f32(1)).Set(offset + 12, f32(1)); }
    uint32_t& operator[](size_t offset) { return words.at(offset / 4); }
    operator const std::vector<uint32_t>&() const { return words; }
};

using qztest::WmfBuilder;

std::vector<uint16_t> cat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint16_t kNoFunction = 0x1234;  // no metafile has such records
constexpr uint32_t kNoType = 0x7777;

// A 96 x 48 picture (1000 x 500 units at 1000 an inch): red rectangle, an ellipse's black frame,
// green triangle (its brush in the slot the deleted red one freed), black line.
Bytes sampleWmf() {
    WmfBuilder w(0, 0, 1000, 500, 1000);
    w.Record(META_SETWINDOWORG, {0, 0})
        .Record(META_SETWINDOWEXT, {500, 1000})
        .Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))  // slot 0
        .Record(META_SELECTOBJECT, {0})
        .Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))  // slot 1: no pen
        .Record(META_SELECTOBJECT, {1})
        .Record(META_RECTANGLE, {400, 450, 50, 50})  // rectangle: bottom, right, top, left
        .Record(META_CREATEBRUSHINDIRECT, cat(cat({1}, WmfBuilder::Color(0, 0, 255)), {0}))  // slot 2: no brush
        .Record(META_SELECTOBJECT, {2})
        .Record(META_CREATEPENINDIRECT, cat({0, 0, 0}, WmfBuilder::Color(0, 0, 0)))  // slot 3: black pen
        .Record(META_SELECTOBJECT, {3})
        .Record(META_ELLIPSE, {450, 950, 50, 550})  // ellipse
        .Record(META_SELECTOBJECT, {1})
        .Record(META_DELETEOBJECT, {0})
        .Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(0, 255, 0)), {0}))  // slot 0 again
        .Record(META_SELECTOBJECT, {0})
        .Record(META_POLYGON, {3, 500, 480, 700, 480, 600, 300})  // triangle
        .Record(kNoFunction, {1, 2, 3})                       // unknown: skipped
        .Record(META_SELECTOBJECT, {3})
        .Record(META_MOVETO, {20, 10})  // move to (10, 20)
        .Record(META_LINETO, {20, 990});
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
    w.Record(META_SETWINDOWORG, {0, 0})
        .Record(META_SETWINDOWEXT, {500, 1000})
        .Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))  // slot 0: red
        .Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))        // slot 1: no pen
        .Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(0, 0, 255)), {0}))  // slot 2: blue
        .Record(META_SELECTOBJECT, {0})
        .Record(META_SELECTOBJECT, {1})
        .Record(META_SAVEDC, {})
        .Record(META_INTERSECTCLIPRECT, {500, 500, 0, 0})      // intersect: the left half
        .Record(META_EXCLUDECLIPRECT, {350, 350, 150, 150})  // exclude a square
        .Record(META_RECTANGLE, {500, 1000, 0, 0})
        .Record(META_RESTOREDC, {0xFFFF})
        .Record(META_SELECTOBJECT, {2})
        .Record(META_RECTANGLE, {100, 1000, 0, 900});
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
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
        w.Record(function, params).Record(META_RECTANGLE, {100, 100, 50, 0});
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
    rtl::StoreLE32(emf.data() + emr::Header::Type, EMR_HEADER), rtl::StoreLE32(emf.data() + emr::Header::Size, 200);
    std::memcpy(emf.data() + emr::Header::Signature, " EMF", 4);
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
    w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {500, 1000}).Record(META_CREATEFONTINDIRECT, fontParams(-50, 400, "DejaVu Sans"));
    w.Record(META_SELECTOBJECT, {0});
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
        w.Record(META_SETBKMODE, {1}).Record(META_TEXTOUT, textOutParams(100, 100, "Hi"));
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
        w.Record(META_SETTEXTCOLOR, WmfBuilder::Color(255, 0, 0))
            .Record(META_SETBKCOLOR, WmfBuilder::Color(0, 0, 255))
            .Record(META_SETBKMODE, {2})
            .Record(META_EXTTEXTOUT, cat(cat({100, 100, 2, 0}, words("Hi")), {}));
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
        w.Record(META_SETBKCOLOR, WmfBuilder::Color(0, 0, 255))
            .Record(META_SETBKMODE, {1})
            .Record(META_EXTTEXTOUT, cat(cat({120, 620, 1, 2, 600, 100, 900, 400}, words("x")), {}));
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
            w.Record(META_SETBKMODE, {1}).Record(META_SETTEXTALIGN, {c.align}).Record(META_TEXTOUT, textOutParams(500, 300, "HH"));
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
        check(textWmf([&](WmfBuilder& w) { w.Record(META_SETBKMODE, {1}).Record(META_TEXTOUT, r).Record(META_TEXTOUT, textOutParams(500, 250, "abc")); }));
    for (auto& r : brokenExt)
        check(textWmf([&](WmfBuilder& w) { w.Record(META_SETBKMODE, {1}).Record(META_EXTTEXTOUT, r).Record(META_TEXTOUT, textOutParams(500, 250, "abc")); }));
    // a font without its face name's start: the text is in the font before it
    check(textWmf([](WmfBuilder& w) {
        w.Record(META_SETBKMODE, {1}).Record(META_CREATEFONTINDIRECT, {10, 0, 0, 0, 400}).Record(META_TEXTOUT, textOutParams(500, 250, "abc"));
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

// the header's size of the file and count of records, which the player does not read
constexpr size_t kHeaderBytes = 48, kHeaderRecords = 52;

// An enhanced metafile under construction: a header for a picture of the given pixels on a
// 96-dpi reference device, records of 32-bit fields, and the end record.
class EmfBuilder {
public:
    EmfBuilder(int w, int h) {
        using H = emr::Header;
        Fields head(H::MinSize);
        head.Set(H::Type, EMR_HEADER).Set(H::Size, H::MinSize);
        head.SetInt(H::Bounds + 8, w - 1).SetInt(H::Bounds + 12, h - 1);  // bounds, device pixels
        // frame in hundredths of a millimetre
        head.Set(H::Frame + 8, uint32_t(std::lround(w * 2540.0 / 96))).Set(H::Frame + 12, uint32_t(std::lround(h * 2540.0 / 96)));
        head.Set(H::Signature, 0x464D4520).Set(H::Signature + 4, 0x10000);
        // 96 pixels an inch
        head.Set(H::Device, 960).Set(H::Device + 4, 960).Set(H::Millimeters, 254).Set(H::Millimeters + 4, 254);
        for (uint32_t v : head.words) put(v);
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
    EmfBuilder& Brush(uint32_t slot, TColor c) { return Record(EMR_CREATEBRUSHINDIRECT, {slot, 0, uint32_t(c), 0}).Record(EMR_SELECTOBJECT, {slot}); }
    // a bit-block transfer without a bitmap: the brush and the destination under the operation
    EmfBuilder& Blt(int x, int y, int w, int h, uint32_t rop) {
        using R = emr::BitBlt;
        Fields f(R::MinSize);
        f.SetInt(R::xDest, x).SetInt(R::yDest, y).SetInt(R::cxDest, w).SetInt(R::cyDest, h).Set(R::BitBltRasterOperation, rop);
        f.Identity(R::XformSrc);  // the source's identity transform
        return Record(EMR_BITBLT, f);
    }
    // a stretched transfer of a 24-bit bitmap given top row first
    EmfBuilder& Stretch(int x, int y, int w, int h, int bw, int bh, const std::vector<TColor>& pixels) {
        using R = emr::StretchBlt;
        Fields f(R::MinSize);
        f.SetInt(R::xDest, x).SetInt(R::yDest, y).SetInt(R::cxDest, w).SetInt(R::cyDest, h).Set(R::BitBltRasterOperation, 0x00CC0020);
        f.Identity(R::XformSrc);
        const uint32_t rowBytes = uint32_t((bw * 3 + 3) / 4 * 4), bits = rowBytes * uint32_t(bh);
        const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);  // bitmap header and bits after the fields
        f.Set(R::offBmiSrc, at).Set(R::cbBmiSrc, 40).Set(R::offBitsSrc, at + 40).Set(R::cbBitsSrc, bits);
        f.SetInt(R::cxSrc, bw).SetInt(R::cySrc, bh);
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
        return Record(EMR_STRETCHBLT, f, tail);
    }
    Bytes Finish() {
        Record(EMR_EOF, {0, 16, 20});
        rtl::StoreLE32(FData.data() + kHeaderBytes, uint32_t(FData.size()));
        rtl::StoreLE32(FData.data() + kHeaderRecords, FRecords + 1);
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
    // the stretch, before the end record: its fields, the bitmap's header and its 2 x 2 pixels
    const size_t stretch = cut.size() - 20 - (emr::kRecordHead + emr::StretchBlt::MinSize + 40 + 16);
    ASSERT_EQ(rtl::LoadLE32(cut.data() + stretch), uint32_t(EMR_STRETCHBLT));
    rtl::StoreLE32(cut.data() + stretch + emr::kRecordHead + emr::StretchBlt::cbBitsSrc, 1000);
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
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}))
        .Record(META_SELECTOBJECT, {0})
        .Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0)))
        .Record(META_SELECTOBJECT, {1})
        .Record(META_RECTANGLE, {60, 110, 20, 10});  // rectangle: bottom, right, top, left
    TMetafile m = loaded(w.Finish());
    EXPECT_EQ(m.Width(), 100);
    EXPECT_EQ(m.Height(), 40);
    TBitmap b;
    drawOn(m, b, 100, 40);
    EXPECT_EQ(at(b, 2, 2), kRed);
    EXPECT_EQ(at(b, 97, 37), kRed);
    // text alone
    WmfBuilder t;
    t.Record(META_CREATEFONTINDIRECT, fontParams(-20, 400, "DejaVu Sans")).Record(META_SELECTOBJECT, {0}).Record(META_TEXTOUT, textOutParams(30, 40, "Hello"));
    TMetafile text = loaded(t.Finish());
    EXPECT_GT(text.Width(), 40);
    EXPECT_GE(text.Height(), 20);
    TBitmap tb;
    drawOn(text, tb, text.Width(), text.Height());
    EXPECT_GT(find(tb, dark).count, 20) << "the text is drawn";
}

namespace {

uint32_t u32(int v) { return uint32_t(v); }

constexpr uint32_t kNullPen = 0x80000008;

// The records of an enhanced metafile of ours, on a 40 x 40 picture with a red brush and no pen.
EmfBuilder& redNoPen(EmfBuilder& e) { return e.Brush(1, kRed).Record(EMR_SELECTOBJECT, {kNullPen}); }
EmfBuilder& rect(EmfBuilder& e, int l, int t, int r, int b) { return e.Record(EMR_RECTANGLE, {u32(l), u32(t), u32(r), u32(b)}); }
EmfBuilder& moveTo(EmfBuilder& e, int x, int y) { return e.Record(EMR_MOVETOEX, {u32(x), u32(y)}); }
EmfBuilder& lineTo(EmfBuilder& e, int x, int y) { return e.Record(EMR_LINETO, {u32(x), u32(y)}); }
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
    return e.Record(EMR_EXTSELECTCLIPRGN, {uint32_t(d.size()), mode}, d);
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

// A transfer of a part of the bitmap in a record laid out as R: EMR_STRETCHDIBITS, or
// EMR_STRETCHBLT, EMR_ALPHABLEND or EMR_TRANSPARENTBLT with an identity transform; how is the
// operation, blend function or colour.
template <class R>
EmfBuilder& transfer(EmfBuilder& e, uint32_t type, std::array<int, 4> dest, std::array<int, 4> src, const Dib& d, uint32_t how) {
    Fields f(R::MinSize);
    f.SetInt(R::xDest, dest[0]).SetInt(R::yDest, dest[1]).SetInt(R::cxDest, dest[2]).SetInt(R::cyDest, dest[3]);
    f.SetInt(R::xSrc, src[0]).SetInt(R::ySrc, src[1]).SetInt(R::cxSrc, src[2]).SetInt(R::cySrc, src[3]);
    f.Set(R::BitBltRasterOperation, how);
    if constexpr (requires { R::XformSrc; }) f.Identity(R::XformSrc);
    const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);
    f.Set(R::offBmiSrc, at).Set(R::cbBmiSrc, uint32_t(d.info.size()));
    f.Set(R::offBitsSrc, at + uint32_t(d.info.size())).Set(R::cbBitsSrc, uint32_t(d.bits.size()));
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    return e.Record(type, f, tail);
}
EmfBuilder& stretchPart(EmfBuilder& e, std::array<int, 4> dest, std::array<int, 4> src, const Dib& d, uint32_t rop) {
    return transfer<emr::StretchDIBits>(e, EMR_STRETCHDIBITS, dest, src, d, rop);
}
EmfBuilder& transferPart(EmfBuilder& e, uint32_t type, std::array<int, 4> dest, std::array<int, 4> src, const Dib& d, uint32_t how) {
    return transfer<emr::StretchBlt>(e, type, dest, src, d, how);
}

// A stretched transfer of the bitmap onto (x, y, w, h) under the operation.
EmfBuilder& stretchDib(EmfBuilder& e, int x, int y, int w, int h, const Dib& d, uint32_t rop = 0x00CC0020) {
    using H = dib::InfoHeader;
    const int bw = int(rtl::LoadLE32(d.info.data() + H::Width)), bh = int(rtl::LoadLE32(d.info.data() + H::Height));
    return stretchPart(e, {x, y, w, h}, {0, 0, bw, bh}, d, rop);
}

// The bitmap's rows from start on, count of them, put at (x, y) unscaled.
EmfBuilder& setDibits(EmfBuilder& e, int x, int y, const Dib& d, uint32_t start, uint32_t scans) {
    using R = emr::SetDIBitsToDevice;
    using H = dib::InfoHeader;
    const int w = int(rtl::LoadLE32(d.info.data() + H::Width)), h = int(rtl::LoadLE32(d.info.data() + H::Height));
    Fields f(R::MinSize);
    f.SetInt(R::xDest, x).SetInt(R::yDest, y).SetInt(R::cxSrc, w).SetInt(R::cySrc, h);
    const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);
    f.Set(R::offBmiSrc, at).Set(R::cbBmiSrc, uint32_t(d.info.size())).Set(R::offBitsSrc, at + uint32_t(d.info.size()));
    const size_t row = d.bits.size() / size_t(h);
    f.Set(R::cbBitsSrc, uint32_t(row * scans)).Set(R::iStartScan, start).Set(R::cScans, scans);
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin() + std::ptrdiff_t(row * start), d.bits.begin() + std::ptrdiff_t(row * (start + scans)));
    return e.Record(EMR_SETDIBITSTODEVICE, f, tail);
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
        e.Record(EMR_BEGINPATH, {});
        moveTo(e, 5, 5), lineTo(e, 35, 5), lineTo(e, 35, 35), lineTo(e, 5, 35);
        e.Record(EMR_CLOSEFIGURE, {}).Record(EMR_ENDPATH, {});
    };
    const auto triangle = [](EmfBuilder& e) {  // a path of the upper left half
        e.Record(EMR_BEGINPATH, {});
        moveTo(e, 0, 0), lineTo(e, 40, 0), lineTo(e, 0, 40);
        e.Record(EMR_CLOSEFIGURE, {}).Record(EMR_ENDPATH, {});
    };
    const Dib red = solidDib(10, 10, 24, kRed);
    const OneRecordCase cases[] = {
        {"fill path", [&](EmfBuilder& e) { square(e), e.Record(EMR_FILLPATH, {kBounds, 0, 0, 0}); }, 20, 20, 38, 38},
        {"fill path of a triangle", [&](EmfBuilder& e) { triangle(e), e.Record(EMR_FILLPATH, {0, 0, 0, 0}); }, 8, 8, 30, 30},
        {"stroke path",
         [&](EmfBuilder& e) {
             e.Record(EMR_CREATEPEN, {3, 0, 1, 0, u32(kRed)}).Record(EMR_SELECTOBJECT, {3});
             e.Record(EMR_BEGINPATH, {}), moveTo(e, 5, 20), lineTo(e, 35, 20), e.Record(EMR_ENDPATH, {}).Record(EMR_STROKEPATH, {0, 0, 0, 0});
         },
         20, 20, 20, 24},
        {"stroke and fill path",
         [&](EmfBuilder& e) {
             e.Record(EMR_CREATEPEN, {3, 0, 1, 0, u32(kBlue)}).Record(EMR_SELECTOBJECT, {3});
             square(e), e.Record(EMR_STROKEANDFILLPATH, {0, 0, 0, 0});
         },
         20, 20, 38, 38},
        {"path of an ellipse", [&](EmfBuilder& e) { e.Record(EMR_BEGINPATH, {}).Record(EMR_ELLIPSE, {0, 0, 40, 40}).Record(EMR_ENDPATH, {}).Record(EMR_FILLPATH, {0, 0, 0, 0}); },
         20, 20, 2, 2},
        {"path of polydraw points, closed",
         [&](EmfBuilder& e) {
             e.Record(EMR_BEGINPATH, {});
             Bytes kinds = {6, 2, 3, 0};  // move, line, line and close
             e.Record(EMR_POLYDRAW, {0, 0, 0, 0, 3, 0, 0, 40, 0, 0, 40}, kinds);
             e.Record(EMR_ENDPATH, {}).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         8, 8, 30, 30},
        {"overlapping figures filled alternately",
         [&](EmfBuilder& e) {
             e.Record(EMR_BEGINPATH, {}), rect(e, 0, 0, 30, 30), rect(e, 10, 10, 40, 40), e.Record(EMR_ENDPATH, {}).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         5, 5, 20, 20},
        {"overlapping figures filled by winding",
         [&](EmfBuilder& e) {
             e.Record(EMR_SETPOLYFILLMODE, {2}).Record(EMR_BEGINPATH, {}), rect(e, 0, 0, 30, 30), rect(e, 10, 10, 40, 40);
             e.Record(EMR_ENDPATH, {}).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         20, 20, 35, 5},
        {"widened path",
         [&](EmfBuilder& e) {
             e.Record(EMR_CREATEPEN, {3, 0, 8, 0, 0}).Record(EMR_SELECTOBJECT, {3});
             e.Record(EMR_BEGINPATH, {}), moveTo(e, 5, 20), lineTo(e, 35, 20), e.Record(EMR_ENDPATH, {}).Record(EMR_WIDENPATH, {});
             e.Record(EMR_SELECTOBJECT, {kNullPen}).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         20, 23, 20, 27},
        {"aborted path", [&](EmfBuilder& e) { square(e), e.Record(EMR_ABORTPATH, {}).Record(EMR_FILLPATH, {0, 0, 0, 0}), rect(e, 30, 30, 40, 40); }, 35, 35, 20, 20},
        {"a shape while the path is open draws nothing",
         [&](EmfBuilder& e) { e.Record(EMR_BEGINPATH, {}), rect(e, 0, 0, 40, 20), e.Record(EMR_ENDPATH, {}), rect(e, 0, 20, 40, 40); }, 20, 30, 20, 10},
        {"intersect clip rectangle", [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}), rect(e, 0, 0, 39, 39); }, 5, 5, 20, 20},
        {"exclude clip rectangle", [&](EmfBuilder& e) { e.Record(EMR_EXCLUDECLIPRECT, {0, 0, 10, 10}), rect(e, 0, 0, 39, 39); }, 20, 20, 5, 5},
        {"clip region of two rectangles",
         [&](EmfBuilder& e) { selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5), rect(e, 0, 0, 40, 40); }, 35, 35, 20, 20},
        {"clip region or-ed",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}), selectClip(e, {{30, 30, 40, 40}}, 2), rect(e, 0, 0, 40, 40); },
         5, 5, 20, 20},
        {"clip region xor-ed",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}), selectClip(e, {{10, 10, 30, 30}}, 3), rect(e, 0, 0, 40, 40); },
         25, 25, 15, 15},
        {"clip region taken away",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}), selectClip(e, {{10, 10, 30, 30}}, 4), rect(e, 0, 0, 40, 40); },
         5, 5, 15, 15},
        {"clip reset by a copy without a region",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}), selectClip(e, {}, 5), rect(e, 0, 0, 30, 30); }, 20, 20, 35, 35},
        {"clip restored with the saved state",
         [&](EmfBuilder& e) { e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}).Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 0, 0, 30, 30); },
         20, 20, 35, 35},
        {"clip path",
         [&](EmfBuilder& e) { triangle(e), e.Record(EMR_SELECTCLIPPATH, {5}), rect(e, 0, 0, 40, 40); }, 8, 8, 30, 30},
        {"clip offset", [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}).Record(EMR_OFFSETCLIPRGN, {20, 20}), rect(e, 0, 0, 40, 40); }, 25, 25, 5, 5},
        {"clip offset partly off the picture",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_OFFSETCLIPRGN, {u32(-10), u32(-10)}), rect(e, 0, 0, 40, 40); },
         5, 5, 15, 15},
        {"clip offset partly off the picture's right",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {20, 0, 40, 40}).Record(EMR_OFFSETCLIPRGN, {15, 0}), rect(e, 0, 0, 40, 40); },
         37, 20, 30, 20},
        // the clip of the saved state moved wholly off: the first rectangle draws nothing
        {"clip offset wholly off, far down and right",
         [&](EmfBuilder& e) {
             e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_OFFSETCLIPRGN, {10000000, 10000000});
             rect(e, 0, 0, 40, 40), e.Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 30, 30, 40, 40);
         },
         35, 35, 5, 5},
        {"clip offset wholly off, far up",
         [&](EmfBuilder& e) {
             e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_OFFSETCLIPRGN, {0, u32(-10000000)});
             rect(e, 0, 0, 40, 40), e.Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 30, 30, 40, 40);
         },
         35, 35, 5, 5},
        {"clip offset wholly off sideways, its rows still on the picture",
         [&](EmfBuilder& e) {
             e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_OFFSETCLIPRGN, {u32(-2147483647 - 1), 0});
             rect(e, 0, 0, 40, 40), e.Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 30, 30, 40, 40);
         },
         35, 35, 5, 5},
        {"clip offset just off the bottom",
         [&](EmfBuilder& e) {
             e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_OFFSETCLIPRGN, {0, 40});
             rect(e, 0, 0, 40, 40), e.Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 30, 30, 40, 40);
         },
         35, 35, 5, 5},
        {"clip offset through a window extent",
         [&](EmfBuilder& e) {
             e.Record(EMR_SETMAPMODE, {8}).Record(EMR_SETWINDOWEXTEX, {2, 2}).Record(EMR_SETVIEWPORTEXTEX, {40, 40});
             e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 1, 1}).Record(EMR_OFFSETCLIPRGN, {1, 0}), rect(e, 0, 0, 2, 2);
         },
         30, 10, 10, 10},
        {"meta region kept when the clip is reset",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_SETMETARGN, {}), selectClip(e, {}, 5), rect(e, 0, 0, 40, 40); },
         5, 5, 30, 30},
        {"meta region and clip region overlapping",
         [&](EmfBuilder& e) {
             e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_SETMETARGN, {}), selectClip(e, {{10, 10, 40, 40}}, 5), rect(e, 0, 0, 40, 40);
         },
         15, 15, 30, 30},
        {"meta region not moved by a clip offset",
         [&](EmfBuilder& e) {
             e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 30, 30}).Record(EMR_SETMETARGN, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20});
             e.Record(EMR_OFFSETCLIPRGN, {20, 20}), rect(e, 0, 0, 40, 40);
         },
         25, 25, 35, 35},
        {"meta region restored with the saved state",
         [&](EmfBuilder& e) {
             e.Record(EMR_SAVEDC, {}).Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}).Record(EMR_SETMETARGN, {}).Record(EMR_RESTOREDC, {u32(-1)});
             rect(e, 0, 0, 20, 40);
         },
         15, 30, 30, 30},
        {"clip of a bitmap", [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10}), stretchDib(e, 0, 0, 40, 40, red); }, 5, 5, 20, 20},
        {"clip region of two rectangles on a bitmap",
         [&](EmfBuilder& e) { selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5), stretchDib(e, 0, 0, 40, 40, red); },
         35, 35, 20, 20},
        {"clip region of two rectangles on an opaque text box",
         [&](EmfBuilder& e) {
             selectClip(e, {{0, 0, 10, 10}, {30, 30, 40, 40}}, 5);
             e.Record(EMR_SETBKCOLOR, {u32(kRed)});
             using R = emr::ExtTextOut;  // no characters, an opaque box
             Fields f(R::MinSize);
             f.Set(R::exScale, f32(1)).Set(R::eyScale, f32(1)).Set(R::Options, gdi::ETO_OPAQUE);
             f.Set(R::Rectangle + emr::Box::Right, 40).Set(R::Rectangle + emr::Box::Bottom, 40);
             e.Record(EMR_EXTTEXTOUTW, f);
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
         [&](EmfBuilder& e) { e.Record(EMR_SAVEDC, {}), worldTransform(e, 35, 4, 4, 0, 0), e.Record(EMR_RESTOREDC, {u32(-1)}), rect(e, 0, 0, 10, 10); },
         5, 5, 20, 20},
        {"world space before page space",
         [&](EmfBuilder& e) {
             e.Record(EMR_SETMAPMODE, {8}).Record(EMR_SETWINDOWEXTEX, {100, 100}).Record(EMR_SETVIEWPORTEXTEX, {40, 40});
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
             e.Record(EMR_FILLRGN, {0, 0, 0, 0, uint32_t(d.size()), 1}, tail);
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
        {"intersect clip rectangle", [](WmfBuilder& w) { w.Record(META_INTERSECTCLIPRECT, {10, 10, 0, 0}).Record(META_RECTANGLE, {40, 40, 0, 0}); }, 5, 5, 20, 20},
        {"exclude clip rectangle", [](WmfBuilder& w) { w.Record(META_EXCLUDECLIPRECT, {10, 10, 0, 0}).Record(META_RECTANGLE, {40, 40, 0, 0}); }, 20, 20, 5, 5},
        {"clip offset",
         [](WmfBuilder& w) { w.Record(META_INTERSECTCLIPRECT, {10, 10, 0, 0}).Record(META_OFFSETCLIPRGN, {20, 20}).Record(META_RECTANGLE, {40, 40, 0, 0}); }, 25, 25, 5, 5},
        {"clip offset partly off the picture",
         [](WmfBuilder& w) { w.Record(META_INTERSECTCLIPRECT, {20, 20, 0, 0}).Record(META_OFFSETCLIPRGN, {uint16_t(-10), uint16_t(-10)}).Record(META_RECTANGLE, {40, 40, 0, 0}); },
         5, 5, 15, 15},
        // the saved state's clip moved off by the most a field holds times the picture over a
        // window of one unit: the first rectangle draws nothing
        {"clip offset wholly off under a window of one unit",
         [](WmfBuilder& w) {
             w.Record(META_SAVEDC, {}).Record(META_INTERSECTCLIPRECT, {20, 20, 0, 0}).Record(META_SETWINDOWEXT, {1, 1});
             w.Record(META_OFFSETCLIPRGN, {0x7FFF, 0x7FFF}).Record(META_SETWINDOWEXT, {40, 40}).Record(META_RECTANGLE, {40, 40, 0, 0});
             w.Record(META_RESTOREDC, {0xFFFF}).Record(META_RECTANGLE, {40, 40, 30, 30});
         },
         35, 35, 5, 5},
        {"clip offset wholly off to the left",
         [](WmfBuilder& w) {
             w.Record(META_SAVEDC, {}).Record(META_INTERSECTCLIPRECT, {20, 20, 0, 0}).Record(META_OFFSETCLIPRGN, {0, 0x8000});
             w.Record(META_RECTANGLE, {40, 40, 0, 0}).Record(META_RESTOREDC, {0xFFFF}).Record(META_RECTANGLE, {40, 40, 30, 30});
         },
         35, 35, 5, 5},
        {"clip region selected",
         [&](WmfBuilder& w) { w.Record(META_CREATEREGION, region).Record(META_SELECTCLIPREGION, {2}).Record(META_RECTANGLE, {40, 40, 0, 0}); }, 35, 35, 5, 5},
        {"clip restored with the saved state",
         [](WmfBuilder& w) { w.Record(META_SAVEDC, {}).Record(META_INTERSECTCLIPRECT, {10, 10, 0, 0}).Record(META_RESTOREDC, {0xFFFF}).Record(META_RECTANGLE, {30, 30, 0, 0}); },
         20, 20, 35, 35},
        {"region filled", [&](WmfBuilder& w) { w.Record(META_CREATEREGION, region).Record(META_FILLREGION, {2, 0}); }, 35, 35, 5, 5},
        {"bits set to the device", [&](WmfBuilder& w) { w.Record(META_SETDIBTODEV, cat({0, 10, 0, 0, 0, 10, 10, 10, 10}, dib)); }, 15, 15, 25, 25},
        {"bits set to the device from a start scan",
         [&](WmfBuilder& w) {
             std::vector<uint16_t> half(dib.begin(), dib.begin() + 20 + 16 * 5);
             w.Record(META_SETDIBTODEV, cat({0, 5, 0, 0, 0, 10, 10, 10, 10}, half));
         },
         15, 17, 15, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {40, 40});
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
        w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {1});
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
        {"rectangle of two fields", [](EmfBuilder& e) { e.Record(EMR_RECTANGLE, {0, 0}); }},
        {"polygon of more points than it holds", [](EmfBuilder& e) { e.Record(EMR_POLYGON, {0, 0, 40, 40, 1000, 0, 0, 40, 0}); }},
        {"clip region of more rectangles than it holds",
         [](EmfBuilder& e) {
             Bytes d = regionData({{0, 0, 10, 10}});
             rtl::StoreLE32(d.data() + 8, 1000);
             e.Record(EMR_EXTSELECTCLIPRGN, {uint32_t(d.size()), 5}, d);
         }},
        {"text whose string lies past the record",
         [](EmfBuilder& e) {
             using R = emr::ExtTextOut;
             Fields f(R::MinSize);
             f.Set(R::exScale, f32(1)).Set(R::eyScale, f32(1)).Set(R::Chars, 4).Set(R::offString, 4000);
             e.Record(EMR_EXTTEXTOUTW, f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        e.Brush(1, kGreen).Record(EMR_SELECTOBJECT, {kNullPen});
        c.bad(e);
        rect(e, 0, 20, 40, 40);
        Bytes file = e.Finish();
        if (std::string(c.name) == "bitmap offset past the record") {
            // the bits' offset moved past the record's end
            size_t at = emr::Header::MinSize;
            while (rtl::LoadLE32(file.data() + at) != EMR_STRETCHDIBITS) at += rtl::LoadLE32(file.data() + at + 4);
            rtl::StoreLE32(file.data() + at + emr::kRecordHead + emr::StretchDIBits::offBitsSrc, rtl::LoadLE32(file.data() + at + 4) + 4);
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
    rtl::StoreLE32(past.data() + emr::Header::MinSize + 4, 4000);  // the first record's size
    expectInvalid(past);
    Bytes tiny = good;
    rtl::StoreLE32(tiny.data() + emr::Header::MinSize + 4, 4);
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

EmfBuilder& comment(EmfBuilder& e, const Bytes& data) { return e.Record(EMR_COMMENT, {uint32_t(data.size())}, data); }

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
    using R = emr::StretchBlt;
    Fields f(R::MinSize);
    f.SetInt(R::xDest, x).SetInt(R::yDest, y).SetInt(R::cxDest, w).SetInt(R::cyDest, h).Set(R::BitBltRasterOperation, op);
    f.Identity(R::XformSrc);
    const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);
    f.Set(R::offBmiSrc, at).Set(R::cbBmiSrc, uint32_t(d.info.size()));
    f.Set(R::offBitsSrc, at + uint32_t(d.info.size())).Set(R::cbBitsSrc, uint32_t(d.bits.size()));
    f.Set(R::cxSrc, rtl::LoadLE32(d.info.data() + dib::InfoHeader::Width));
    f.Set(R::cySrc, rtl::LoadLE32(d.info.data() + dib::InfoHeader::Height));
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
        {"alpha blend per pixel", [&](EmfBuilder& e) { transfer(e, EMR_ALPHABLEND, 0, 0, 40, 40, 0x01FF0000, halves); }, kWhite, kRed},
        {"alpha blend, half the source", [&](EmfBuilder& e) { transfer(e, EMR_ALPHABLEND, 0, 0, 20, 40, 0x00800000, red); }, 0x7F7FFF, kWhite},
        {"transparent colour",
         [&](EmfBuilder& e) {
             Dib d = solidDib(2, 2, 24, kRed);
             d.bits[0] = 0, d.bits[1] = 0xFF, d.bits[2] = 0;  // the lower left pixel green
             d.bits[8] = 0, d.bits[9] = 0xFF, d.bits[10] = 0;  // and the upper left
             transfer(e, EMR_TRANSPARENTBLT, 0, 0, 40, 40, kGreen, d);
         },
         kWhite, kRed},
        {"mask",
         [&](EmfBuilder& e) {
             const Dib source = solidDib(40, 40, 24, kRed);
             const Dib mask = rowsDib(1, std::vector<std::vector<uint32_t>>(40, std::vector<uint32_t>(40, 0)));
             Dib left = mask;
             for (size_t row = 0; row < 40; ++row) left.bits[row * 8] = 0xFF, left.bits[row * 8 + 1] = 0xFF, left.bits[row * 8 + 2] = 0xF0;
             using R = emr::MaskBlt;
             Fields f(R::MinSize);
             f.Set(R::cxDest, 40).Set(R::cyDest, 40).Set(R::BitBltRasterOperation, 0xAACC0020);  // source where the mask is set
             f.Identity(R::XformSrc);
             const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);
             f.Set(R::offBmiSrc, at).Set(R::cbBmiSrc, uint32_t(source.info.size()));
             f.Set(R::offBitsSrc, f[R::offBmiSrc] + f[R::cbBmiSrc]).Set(R::cbBitsSrc, uint32_t(source.bits.size()));
             f.Set(R::offBmiMask, f[R::offBitsSrc] + f[R::cbBitsSrc]).Set(R::cbBmiMask, uint32_t(left.info.size()));
             f.Set(R::offBitsMask, f[R::offBmiMask] + f[R::cbBmiMask]).Set(R::cbBitsMask, uint32_t(left.bits.size()));
             Bytes tail = source.info;
             for (const Bytes* b : std::initializer_list<const Bytes*>{&source.bits, &left.info, &left.bits}) tail.insert(tail.end(), b->begin(), b->end());
             e.Record(EMR_MASKBLT, f, tail);
         },
         kRed, kWhite},
        {"upright parallelogram",
         [&](EmfBuilder& e) {
             using R = emr::PlgBlt;
             Fields f(R::MinSize);
             f.Set(R::aptlDest + 8, 20).Set(R::aptlDest + 20, 40);  // (0, 0), (20, 0), (0, 40)
             f.Set(R::cxSrc, 2).Set(R::cySrc, 2).Identity(R::XformSrc);
             f.Set(R::offBmiSrc, uint32_t(emr::kRecordHead + R::MinSize)).Set(R::cbBmiSrc, uint32_t(red.info.size()));
             f.Set(R::offBitsSrc, f[R::offBmiSrc] + f[R::cbBmiSrc]).Set(R::cbBitsSrc, uint32_t(red.bits.size()));
             Bytes tail = red.info;
             tail.insert(tail.end(), red.bits.begin(), red.bits.end());
             e.Record(EMR_PLGBLT, f, tail);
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

// A bitmap transfer record of the type, its fields as the record table places them, the
// bitmap (and for a masked transfer the mask) after them; then fields changes what it likes.
EmfBuilder& hostileTransfer(EmfBuilder& e, uint32_t type, const std::function<void(Fields&)>& fields) {
    const Dib d = solidDib(4, 4, 24, kRed);
    Fields f(0);
    size_t bmi = 0;  // the bitmap's offset; its size, the bits' offset and size follow
    switch (type) {
        case EMR_STRETCHDIBITS: {
            using R = emr::StretchDIBits;
            f = Fields(R::MinSize), bmi = R::offBmiSrc;
            f.Set(R::cxSrc, 4).Set(R::cySrc, 4).Set(R::BitBltRasterOperation, 0x00CC0020).Set(R::cxDest, 10).Set(R::cyDest, 10);
            break;
        }
        case EMR_SETDIBITSTODEVICE: {
            using R = emr::SetDIBitsToDevice;
            f = Fields(R::MinSize), bmi = R::offBmiSrc;
            f.Set(R::cxSrc, 4).Set(R::cySrc, 4).Set(R::cScans, 4);
            break;
        }
        case EMR_PLGBLT: {
            using R = emr::PlgBlt;
            f = Fields(R::MinSize), bmi = R::offBmiSrc;
            f.Set(R::aptlDest + 8, 10).Set(R::aptlDest + 20, 10).Set(R::cxSrc, 4).Set(R::cySrc, 4).Identity(R::XformSrc);
            break;
        }
        case EMR_MASKBLT: {
            using R = emr::MaskBlt;
            f = Fields(R::MinSize), bmi = R::offBmiSrc;
            f.Set(R::cxDest, 10).Set(R::cyDest, 10).Set(R::BitBltRasterOperation, 0xAACC0020).Identity(R::XformSrc);
            break;
        }
        default: {
            using R = emr::StretchBlt;
            f = Fields(type == EMR_BITBLT ? emr::BitBlt::MinSize : R::MinSize), bmi = R::offBmiSrc;
            f.Set(R::cxDest, 10).Set(R::cyDest, 10).Identity(R::XformSrc);
            f.Set(R::BitBltRasterOperation, type == EMR_ALPHABLEND ? 0x00FF0000 : 0x00CC0020);
            if (type != EMR_BITBLT) f.Set(R::cxSrc, 4).Set(R::cySrc, 4);
        }
    }
    const uint32_t at = uint32_t(emr::kRecordHead + 4 * f.words.size());
    f.Set(bmi, at).Set(bmi + 4, uint32_t(d.info.size())).Set(bmi + 8, at + uint32_t(d.info.size())).Set(bmi + 12, uint32_t(d.bits.size()));
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    if (type == EMR_MASKBLT) {
        // a 1-bit mask after the bitmap
        using R = emr::MaskBlt;
        const Dib mask = rowsDib(1, std::vector<std::vector<uint32_t>>(4, std::vector<uint32_t>(4, 1)));
        f.Set(R::offBmiMask, f[R::offBitsSrc] + f[R::cbBitsSrc]).Set(R::cbBmiMask, uint32_t(mask.info.size()));
        f.Set(R::offBitsMask, f[R::offBmiMask] + f[R::cbBmiMask]).Set(R::cbBitsMask, uint32_t(mask.bits.size()));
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
        std::function<void(Fields&)> fields;
    } cases[] = {
        {"STRETCHDIBITS source x past int", EMR_STRETCHDIBITS,
         [&](Fields& f) { f.Set(emr::StretchDIBits::xSrc, kMax).Set(emr::StretchDIBits::cxSrc, 4); }},
        {"STRETCHDIBITS source height int's least", EMR_STRETCHDIBITS, [&](Fields& f) { f.Set(emr::StretchDIBits::cySrc, kMin); }},
        {"STRETCHDIBITS destination at int's end", EMR_STRETCHDIBITS,
         [&](Fields& f) { f.Set(emr::StretchDIBits::xDest, kMax).Set(emr::StretchDIBits::cxDest, 1); }},
        {"SETDIBITSTODEVICE source y less the start scan", EMR_SETDIBITSTODEVICE, [&](Fields& f) {
             using R = emr::SetDIBitsToDevice;
             f.Set(R::ySrc, kMin).Set(R::iStartScan, 2).Set(R::cScans, 2);
         }},
        {"SETDIBITSTODEVICE source y at int's least", EMR_SETDIBITSTODEVICE, [&](Fields& f) { f.Set(emr::SetDIBitsToDevice::ySrc, kMin); }},
        {"BITBLT source y at int's least", EMR_BITBLT, [&](Fields& f) { f.Set(emr::BitBlt::ySrc, kMin); }},
        {"BITBLT destination at int's end", EMR_BITBLT, [&](Fields& f) { f.Set(emr::BitBlt::xDest, kMax).Set(emr::BitBlt::cxDest, 1); }},
        {"STRETCHBLT source width int's least", EMR_STRETCHBLT, [&](Fields& f) { f.Set(emr::StretchBlt::cxSrc, kMin); }},
        {"MASKBLT source y at int's least", EMR_MASKBLT, [&](Fields& f) { f.Set(emr::MaskBlt::ySrc, kMin); }},
        {"MASKBLT destination at int's end", EMR_MASKBLT, [&](Fields& f) { f.Set(emr::MaskBlt::xDest, kMax).Set(emr::MaskBlt::cxDest, 1); }},
        {"MASKBLT mask x at int's least", EMR_MASKBLT, [&](Fields& f) { f.Set(emr::MaskBlt::xMask, kMin); }},
        {"PLGBLT source at int's least", EMR_PLGBLT, [&](Fields& f) { f.Set(emr::PlgBlt::xSrc, kMin).Set(emr::PlgBlt::cxSrc, kMin); }},
        {"ALPHABLEND destination at int's end", EMR_ALPHABLEND,
         [&](Fields& f) { f.Set(emr::StretchBlt::xDest, kMax).Set(emr::StretchBlt::cxDest, 1); }},
        {"ALPHABLEND source y at int's least", EMR_ALPHABLEND,
         [&](Fields& f) { f.Set(emr::StretchBlt::ySrc, kMin).Set(emr::StretchBlt::cySrc, kMax); }},
        {"TRANSPARENTBLT source width int's least", EMR_TRANSPARENTBLT, [&](Fields& f) { f.Set(emr::StretchBlt::cxSrc, kMin); }},
        {"TRANSPARENTBLT destination at int's end", EMR_TRANSPARENTBLT,
         [&](Fields& f) { f.Set(emr::StretchBlt::yDest, kMax).Set(emr::StretchBlt::cyDest, 1); }},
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
        w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {40, 40});
        w.Record(c.function, cat(c.params, dib));
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
        w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {1});
        w.Record(META_RECTANGLE, {40, 40, 20, 0});
        expectRedAndWhite(w.Finish(), 20, 30, 30, 10);
    }
}

// A stretched bitmap transfer without a bitmap is the brush under the operation on the
// destination its fields place after a reserved word: (10, 20)-(40, 60) on a 50 x 70 picture;
// so is a pattern blit, its fields in the reverse of the call's order.
TEST(Metafile, DibStretchBltWithoutBitmapFillsItsDestination) {
    WmfBuilder w(0, 0, 50, 70, 96);
    w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {70, 50});
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
    // operation, source height, width, y, x, reserved, destination height, width, y, x
    w.Record(META_DIBSTRETCHBLT, {0x0021, 0x00F0, 5, 5, 0, 0, 0, 40, 30, 20, 10});
    TMetafile m = loaded(w.Finish());
    TBitmap b;
    drawOn(m, b, 50, 70);
    EXPECT_EQ(at(b, 10, 20), kRed);
    EXPECT_EQ(at(b, 39, 59), kRed);
    EXPECT_EQ(at(b, 25, 40), kRed);
    EXPECT_EQ(at(b, 9, 40), kWhite);
    EXPECT_EQ(at(b, 40, 40), kWhite);
    EXPECT_EQ(at(b, 25, 19), kWhite);
    EXPECT_EQ(at(b, 25, 60), kWhite);    // a pattern blit: operation, height, width, y, x
    WmfBuilder p(0, 0, 50, 70, 96);
    p.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {70, 50});
    p.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
    p.Record(META_PATBLT, {0x0021, 0x00F0, 40, 30, 20, 10});
    TMetafile pm = loaded(p.Finish());
    TBitmap pb;
    drawOn(pm, pb, 50, 70);
    EXPECT_EQ(at(pb, 10, 20), kRed);
    EXPECT_EQ(at(pb, 39, 59), kRed);
    EXPECT_EQ(at(pb, 9, 40), kWhite);
    EXPECT_EQ(at(pb, 25, 60), kWhite);
}

// What a path may hold is bounded by the file and the picture: arcs past the bound are
// skipped (the first ones drawn, the last one not), and a path whose widened outline would
// pass it is not widened.
TEST(Metafile, PathsHoldNoMoreThanTheFileAllows) {
    {
        EmfBuilder e(40, 40);
        e.Record(EMR_CREATEPEN, {3, 0, 1, 0, u32(kRed)}).Record(EMR_SELECTOBJECT, {3}).Record(EMR_BEGINPATH, {});
        // arcs of ten turns each: about nine hundred points from 28 bytes
        for (int i = 0; i < 200; ++i) moveTo(e, 15, 20), e.Record(EMR_ANGLEARC, {10, 20, 5, 0, f32(3600)});
        moveTo(e, 35, 20), e.Record(EMR_ANGLEARC, {30, 20, 5, 0, f32(3600)});
        e.Record(EMR_ENDPATH, {}).Record(EMR_STROKEPATH, {0, 0, 0, 0});
        TMetafile m = loaded(e.Finish());
        TBitmap b;
        drawOn(m, b, 40, 40);
        EXPECT_EQ(at(b, 15, 20), kRed) << "the first arcs";
        EXPECT_EQ(at(b, 35, 20), kWhite) << "the arc past the bound";
    }
    {
        EmfBuilder e(40, 40);
        e.Brush(1, kRed).Record(EMR_CREATEPEN, {3, 0, 8, 0, 0}).Record(EMR_SELECTOBJECT, {3}).Record(EMR_BEGINPATH, {});
        const size_t n = 10000;
        std::vector<uint32_t> f{0, 0, 0, 0, uint32_t(n)};
        for (size_t i = 0; i < n; ++i) f.push_back(uint32_t(5 + 30 * i / n) | uint32_t(20) << 16);
        e.Record(EMR_POLYLINE16, f).Record(EMR_ENDPATH, {}).Record(EMR_WIDENPATH, {}).Record(EMR_SELECTOBJECT, {kNullPen}).Record(EMR_FILLPATH, {0, 0, 0, 0});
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
    e.Record(EMR_CREATEPEN, {3, 0, 6, 0, u32(kBlue)}).Record(EMR_SELECTOBJECT, {3});
    // a zigzag of 2,000 segments between x 10 and 50, down from y 10 to 30, then a corner
    std::vector<uint32_t> f{0, 0, 0, 0, 2003};
    for (int i = 0; i <= 2000; ++i) f.push_back(u32(i % 2 ? 50 : 10) | u32(10 + i / 100) << 16);
    f.push_back(u32(50) | u32(50) << 16), f.push_back(u32(10) | u32(50) << 16);
    e.Record(EMR_POLYLINE16, f);
    TMetafile m = loaded(e.Finish());
    TBitmap b;
    drawOn(m, b, 60, 60);
    EXPECT_EQ(at(b, 30, 20), kBlue);
    EXPECT_EQ(at(b, 30, 52), kBlue) << "three pixels below the last segment";
    EXPECT_EQ(at(b, 30, 54), kWhite);
    EXPECT_EQ(at(b, 52, 52), kBlue) << "the corner's joint";
    EXPECT_EQ(at(b, 30, 5), kWhite);
}

namespace {

// A pixel of a drawn picture and the colour it must have, each component within a tolerance.
struct Probe {
    int x, y;
    TColor color;
    int tolerance = 0;
};

void expectProbes(const Bytes& file, int w, int h, const std::vector<Probe>& probes) {
    TMetafile m = loaded(file);
    TBitmap b;
    drawOn(m, b, w, h);
    for (const Probe& p : probes) {
        const TColor c = at(b, p.x, p.y);
        bool near = true;
        for (int k = 0; k < 24; k += 8) near = near && std::abs(int(c >> k & 0xFF) - int(p.color >> k & 0xFF)) <= p.tolerance;
        EXPECT_TRUE(near) << "at (" << p.x << ", " << p.y << ") " << std::hex << c << " and not " << p.color;
    }
}

// A 24-bit bitmap of the pixels, given top row first; stored bottom-up.
Dib pixelsDib(int w, int h, const std::vector<TColor>& pixels) {
    Dib d = solidDib(w, h, 24, 0);
    const size_t row = d.bits.size() / size_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = d.bits.data() + size_t(h - 1 - y) * row + 3 * size_t(x);
            const TColor c = pixels[size_t(y * w + x)];
            q[0] = uint8_t(c >> 16), q[1] = uint8_t(c >> 8), q[2] = uint8_t(c);
        }
    return d;
}

// A 1-bit bitmap of rows (top first, each one byte, the leftmost pixel its top bit) with its
// two colours.
Dib monoDib(int w, const std::vector<uint8_t>& rows, TColor zero, TColor one) {
    const int h = int(rows.size());
    Dib d;
    d.info.assign(48, 0);
    rtl::StoreLE32(d.info.data(), 40);
    rtl::StoreLE32(d.info.data() + 4, uint32_t(w));
    rtl::StoreLE32(d.info.data() + 8, uint32_t(h));
    rtl::StoreLE16(d.info.data() + 12, 1);
    rtl::StoreLE16(d.info.data() + 14, 1);
    const TColor table[2] = {zero, one};
    for (size_t i = 0; i < 2; ++i)
        d.info[40 + 4 * i] = uint8_t(table[i] >> 16), d.info[41 + 4 * i] = uint8_t(table[i] >> 8), d.info[42 + 4 * i] = uint8_t(table[i]);
    d.bits.assign(4 * size_t(h), 0);
    for (int y = 0; y < h; ++y) d.bits[4 * size_t(h - 1 - y)] = rows[size_t(y)];
    return d;
}

// A brush of the bitmap's pattern in a slot, selected.
EmfBuilder& patternBrush(EmfBuilder& e, uint32_t type, uint32_t slot, const Dib& d) {
    using R = emr::CreateDibPatternBrush;
    const uint32_t at = uint32_t(emr::kRecordHead + R::MinSize);
    Fields f(R::MinSize);
    f.Set(R::ihBrush, slot).Set(R::offBmi, at).Set(R::cbBmi, uint32_t(d.info.size()));
    f.Set(R::offBits, at + uint32_t(d.info.size())).Set(R::cbBits, uint32_t(d.bits.size()));
    Bytes tail = d.info;
    tail.insert(tail.end(), d.bits.begin(), d.bits.end());
    return e.Record(type, f, tail).Record(EMR_SELECTOBJECT, {slot});
}

// A gradient fill: vertices (x, y, colour) and the indices of its rectangles or triangles.
EmfBuilder& gradient(EmfBuilder& e, uint32_t mode, const std::vector<std::tuple<int, int, TColor>>& vertices,
                     const std::vector<uint32_t>& indices) {
    std::vector<uint32_t> f{0, 0, 0, 0, uint32_t(vertices.size()), uint32_t(indices.size() / (mode == 2 ? 3 : 2)), mode};
    for (auto& [x, y, c] : vertices) {
        f.push_back(u32(x)), f.push_back(u32(y));
        f.push_back((c & 0xFF) << 8 | (c >> 8 & 0xFF) << 24);  // red and green, 16 bits each
        f.push_back((c >> 16 & 0xFF) << 8);                      // blue, and no alpha
    }
    f.insert(f.end(), indices.begin(), indices.end());
    return e.Record(EMR_GRADIENTFILL, f);
}

constexpr TColor kCyan = 0xFFFF00, kMidRedBlue = 0x800080;
constexpr uint32_t kBlackPen = 0x80000007, kNullBrush = 0x80000005;

}  // namespace

namespace {

// Bytes of a string, 8-bit or UTF-16, padded to whole 32-bit fields.
Bytes textBytes(const std::string& s, bool wide) {
    Bytes b;
    for (char c : s) {
        b.push_back(uint8_t(c));
        if (wide) b.push_back(0);
    }
    b.resize((b.size() + 3) / 4 * 4, 0);
    return b;
}

// A small text: its reference, options, an optional rectangle and the characters.
EmfBuilder& smallText(EmfBuilder& e, int x, int y, uint32_t options, const std::string& s, const std::vector<uint32_t>& rect = {}) {
    std::vector<uint32_t> f{u32(x), u32(y), uint32_t(s.size()), options | (rect.empty() ? ETO_NO_RECT : 0), 1, f32(1), f32(1)};
    f.insert(f.end(), rect.begin(), rect.end());
    return e.Record(EMR_SMALLTEXTOUT, f, textBytes(s, !(options & ETO_SMALL_CHARS)));
}

Box darkOf(const Bytes& file, int w, int h) {
    TMetafile m = loaded(file);
    TBitmap b;
    drawOn(m, b, w, h);
    return find(b, dark);
}

}  // namespace

// Every record skipped is in the trace with its number, its type's name and the reason, and
// counted: a record shorter than its fields, a type no metafile has, a region mode that is
// none, a rectangle past an int, a bitmap past its record, points past what the path may
// hold; the records around them draw.
TEST(Metafile, SkippedRecordsAreTracedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> bad;
        const char* type;
        const char* why;
    } cases[] = {
        {"rectangle of two fields", [](EmfBuilder& e) { e.Record(EMR_RECTANGLE, {0, 0}); }, "EMR_RECTANGLE",
         "shorter than its fields"},
        {"unknown type", [](EmfBuilder& e) { e.Record(kNoType, {0}); }, "", "not a record type of this kind of metafile"},
        {"clip region mode", [](EmfBuilder& e) { selectClip(e, {{0, 0, 10, 10}}, 9); }, "EMR_EXTSELECTCLIPRGN",
         "not a region mode"},
        {"bit-block source at int's end",
         [](EmfBuilder& e) { hostileTransfer(e, EMR_BITBLT, [](Fields& f) { f.Set(emr::BitBlt::ySrc, 0x7FFFFFFFu); }); },
         "EMR_BITBLT", "a rectangle whose edges pass what an int holds"},
        {"bottom-up source rows past an int",
         [](EmfBuilder& e) { hostileTransfer(e, EMR_BITBLT, [](Fields& f) { f.Set(emr::BitBlt::ySrc, 0x80000000u); }); },
         "EMR_BITBLT", "a rectangle whose edges pass what an int holds"},
        {"bitmap past its record",
         [](EmfBuilder& e) {
             hostileTransfer(e, EMR_STRETCHDIBITS, [](Fields& f) { f.Set(emr::StretchDIBits::cbBitsSrc, 100000); });
         },
         "EMR_STRETCHDIBITS", "the bitmap lies past the record's end"},
        {"polyline of more points than it holds", [](EmfBuilder& e) { e.Record(EMR_POLYLINE, {0, 0, 40, 40, 1000, 0, 0}); },
         "EMR_POLYLINE", "more points than the record holds"},
        {"gradient vertex past the vertices",
         [](EmfBuilder& e) { gradient(e, GRADIENT_FILL_RECT_H, {{0, 0, kRed}, {40, 40, kBlue}}, {0, 2}); }, "EMR_GRADIENTFILL",
         "a gradient vertex past the vertices"},
        {"gradient of more rectangles than it holds", [](EmfBuilder& e) { e.Record(EMR_GRADIENTFILL, {0, 0, 0, 0, 0, 1000, 0}); },
         "EMR_GRADIENTFILL", "more gradient shapes than the record holds"},
        {"gradient of more vertices than it holds", [](EmfBuilder& e) { e.Record(EMR_GRADIENTFILL, {0, 0, 0, 0, 1000, 0, 0}); },
         "EMR_GRADIENTFILL", "more vertices than the record holds"},
        {"gradient mode", [](EmfBuilder& e) { e.Record(EMR_GRADIENTFILL, {0, 0, 0, 0, 0, 0, 3}); }, "EMR_GRADIENTFILL",
         "not a gradient fill mode"},
        {"pattern bitmap past its record",
         [](EmfBuilder& e) {
             const Dib d = pixelsDib(2, 2, {kRed, kRed, kRed, kRed});
             Bytes tail = d.info;
             tail.insert(tail.end(), d.bits.begin(), d.bits.end());
             e.Record(EMR_CREATEDIBPATTERNBRUSHPT, {1, 0, 32, 40, 72, 100000}, tail);
         },
         "EMR_CREATEDIBPATTERNBRUSHPT", "the bitmap lies past the record's end"},
        {"small text of more characters than it holds",
         [](EmfBuilder& e) { e.Record(EMR_SMALLTEXTOUT, {0, 0, 1000, ETO_NO_RECT, 1, f32(1), f32(1)}, textBytes("ab", true)); },
         "EMR_SMALLTEXTOUT", "more characters than the record holds"},
        {"poly text of more texts than it holds", [](EmfBuilder& e) { e.Record(EMR_POLYTEXTOUTW, {0, 0, 0, 0, 1, f32(1), f32(1), 5}); },
         "EMR_POLYTEXTOUTW", "more texts than the record holds"},
        {"mix mode", [](EmfBuilder& e) { e.Record(EMR_SETROP2, {17}); }, "EMR_SETROP2", "not a mix mode"},
        {"arc direction", [](EmfBuilder& e) { e.Record(EMR_SETARCDIRECTION, {3}); }, "EMR_SETARCDIRECTION", "not an arc direction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        redNoPen(e);  // records 1 to 3
        c.bad(e);     // 4
        rect(e, 0, 20, 40, 40);
        const Bytes file = e.Finish();
        const Picture picture = Open(file);
        TBitmap b;
        b.SetPixelFormat(TPixelFormat::pf24bit);
        b.SetSize(40, 40);
        Trace trace;
        metafile::Draw(file, picture, b.Canvas()->Handle(), gdi::RECT{0, 0, 40, 40}, &trace);
        ASSERT_EQ(trace.count, 1u);
        ASSERT_EQ(trace.skipped.size(), 1u);
        EXPECT_EQ(trace.skipped[0].record, 4u);
        EXPECT_EQ(trace.skipped[0].name, c.type);
        EXPECT_EQ(trace.skipped[0].why, c.why);
        EXPECT_EQ(at(b, 20, 30), kRed) << "the next record";
    }
    // arcs past what the path may hold: each skipped and counted, the trace keeping the first thousand
    EmfBuilder e(40, 40);
    e.Record(EMR_BEGINPATH, {});
    for (int i = 0; i < 3000; ++i) e.Record(EMR_ANGLEARC, {10, 20, 5, 0, f32(3600)});
    e.Record(EMR_ENDPATH, {});
    const Bytes file = e.Finish();
    Trace trace;
    Check(file, Open(file), &trace);
    EXPECT_GT(trace.count, Trace::kMaxKept);
    EXPECT_LT(trace.count, 3000u);
    ASSERT_EQ(trace.skipped.size(), Trace::kMaxKept);
    EXPECT_EQ(trace.skipped[0].name, "EMR_ANGLEARC");
    EXPECT_EQ(trace.skipped[0].why, "more points than the path may hold");
    // a Windows metafile's record shorter than its fields
    WmfBuilder w(0, 0, 40, 40, 96);
    w.Record(META_RECTANGLE, {1, 2});
    const Bytes wmf = w.Finish();
    Trace wtrace;
    Check(wmf, Open(wmf), &wtrace);
    ASSERT_EQ(wtrace.skipped.size(), 1u);
    EXPECT_EQ(wtrace.skipped[0].record, 1u);
    EXPECT_EQ(wtrace.skipped[0].type, uint32_t(META_RECTANGLE));
    EXPECT_EQ(wtrace.skipped[0].name, "META_RECTANGLE");
    // Windows metafile bitmaps of brushes and transfers that do not fit their records
    const struct {
        const char* name;
        uint16_t function;
        std::vector<uint16_t> params;
        const char* why;
    } bitmaps[] = {
        {"device bitmap rows past the record", META_BITBLT, {0x0020, 0x00CC, 0, 0, 10, 10, 0, 0, 0, 10, 100, 2, 0x0101, 0},
         "fewer bits than the bitmap's rows"},
        {"device bitmap rows shorter than its width", META_BITBLT, {0x0020, 0x00CC, 0, 0, 10, 10, 0, 0, 0, 100, 1, 2, 0x0101, 0},
         "a bitmap's rows shorter than its width"},
        {"device bitmap of no known depth", META_CREATEPATTERNBRUSH, cat({0, 2, 2, 2, 0x0301}, std::vector<uint16_t>(12, 0)),
         "a device-dependent bitmap of no known depth"},
        {"pattern without its bits", META_DIBCREATEPATTERNBRUSH, cat({5, 0, 40, 0, 2, 0, 2, 0, 1, 24}, std::vector<uint16_t>(12, 0)),
         "fewer bits than the bitmap's rows"},
    };
    for (const auto& c : bitmaps) {
        SCOPED_TRACE(c.name);
        WmfBuilder bw(0, 0, 40, 40, 96);
        bw.Record(c.function, c.params);
        const Bytes file = bw.Finish();
        Trace t;
        Check(file, Open(file), &t);
        ASSERT_EQ(t.skipped.size(), 1u);
        EXPECT_EQ(t.skipped[0].why, c.why);
    }
}

// Every record type the table names has its name; the table's layouts end within their least sizes.
TEST(Metafile, RecordTableNamesEveryType) {
    EXPECT_STREQ(EmrInfo(EMR_STRETCHDIBITS)->name, "EMR_STRETCHDIBITS");
    EXPECT_EQ(EmrInfo(EMR_STRETCHDIBITS)->minSize, emr::StretchDIBits::cyDest + 4);
    EXPECT_EQ(EmrInfo(EMR_MASKBLT)->minSize, emr::MaskBlt::cbBitsMask + 4);
    EXPECT_EQ(EmrInfo(EMR_PLGBLT)->minSize, emr::PlgBlt::cbBitsSrc + 4);
    EXPECT_EQ(EmrInfo(EMR_EXTTEXTOUTW)->minSize, emr::ExtTextOut::offDx + 4);
    EXPECT_EQ(EmrInfo(0), nullptr);
    EXPECT_EQ(EmrInfo(117), nullptr);
    EXPECT_STREQ(MetaInfo(META_DIBSTRETCHBLT)->name, "META_DIBSTRETCHBLT");
    EXPECT_EQ(MetaInfo(META_DIBSTRETCHBLT)->minSize, meta::DibStretchBlt::Target);
    EXPECT_EQ(MetaInfo(META_STRETCHDIB)->minSize, meta::StretchDib::DeviceIndependentBitmap);
    EXPECT_EQ(MetaInfo(0x0128), nullptr);
    // the types between the first and the last, but for the three no record has
    for (uint32_t type = EMR_HEADER; type <= EMR_CREATECOLORSPACEW; ++type) {
        if (type != 69 && type != 107 && type != 117) {
            EXPECT_NE(EmrInfo(type), nullptr) << type;
        }
    }
}

namespace {

// The picture drawn through the player onto a bitmap of its pixels, with the skipped records
// traced and the rows the region operations walked counted.
struct Played {
    TBitmap bitmap;
    Trace trace;
    uint64_t regionRows = 0;
    Played(const Bytes& file, int w, int h) {
        const Picture picture = Open(file);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(w, h);
        bitmap.Canvas()->Brush.Color = kWhite;
        bitmap.Canvas()->FillRect(Rect(0, 0, w, h));
        const uint64_t before = gdi::RegionRowsWalked();
        metafile::Draw(file, picture, bitmap.Canvas()->Handle(), gdi::RECT{0, 0, w, h}, &trace);
        regionRows = gdi::RegionRowsWalked() - before;
    }
};

}  // namespace

// A clip region moved ten million pixels away, or by the most a 16-bit field holds under a
// window of one unit, costs no more region rows than the picture has: each region is cut to
// the picture before anything walks its rows. The moves leave the picture as drawn.
TEST(Metafile, ClipOffsetsCostNoMoreRowsThanThePicture) {
    constexpr int kSide = 96, kRepeats = 16;
    EmfBuilder e(kSide, kSide);
    redNoPen(e);
    for (int i = 0; i < kRepeats; ++i) {
        selectClip(e, {{0, 0, kSide, kSide}}, 5);
        e.Record(EMR_OFFSETCLIPRGN, {u32(i % 2 ? -10000000 : 10000000), u32(i % 4 < 2 ? 10000000 : -10000000)});
    }
    selectClip(e, {{0, 0, 10, 10}}, 5).Record(EMR_OFFSETCLIPRGN, {10000000, 0});  // its rows stay on the picture
    rect(e, 0, 0, kSide, kSide);  // clipped away
    selectClip(e, {}, 5), rect(e, 40, 40, kSide, kSide);
    const size_t emfRecords = 3 + 2 * kRepeats + 5;

    WmfBuilder w(0, 0, kSide, kSide, 96);
    w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {kSide, kSide}).Record(META_INTERSECTCLIPRECT, {50, 50, 0, 0});
    for (int i = 0; i < kRepeats; ++i)
        w.Record(META_SAVEDC, {}).Record(META_SETWINDOWEXT, {1, 1}).Record(META_OFFSETCLIPRGN, {0x7FFF, 0x7FFF}).Record(META_RESTOREDC, {0xFFFF});
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
    w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {1});
    w.Record(META_RECTANGLE, {kSide, kSide, 0, 0});  // within the clip the saved states kept
    const size_t wmfRecords = 3 + 4 * kRepeats + 5;

    const struct {
        const char* name;
        Bytes file;
        size_t records;
        int redX, redY, whiteX, whiteY;
    } cases[] = {{"enhanced", e.Finish(), emfRecords, 60, 60, 5, 5}, {"windows", w.Finish(), wmfRecords, 40, 40, 60, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Played p(c.file, kSide, kSide);
        EXPECT_EQ(p.trace.count, 0u);
        EXPECT_LE(p.regionRows, uint64_t(kSide) * c.records);
        EXPECT_EQ(at(p.bitmap, c.redX, c.redY), kRed);
        EXPECT_EQ(at(p.bitmap, c.whiteX, c.whiteY), kWhite);
    }
}

namespace {

// An 8-bit bitmap of indices (top row first) with its colour table, plain or run-length
// encoded (each row as runs of equal indices, then the end of the bitmap).
Dib indexedDib(int w, int h, const std::vector<TColor>& table, const std::function<uint8_t(int, int)>& index, bool rle) {
    Dib d = solidDib(w, h, 8, 0, table);
    const size_t row = d.bits.size() / size_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.bits[size_t(h - 1 - y) * row + size_t(x)] = index(x, y);
    if (!rle) return d;
    Bytes runs;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w;) {
            const uint8_t v = index(x, y);
            int n = 1;
            while (x + n < w && n < 255 && index(x + n, y) == v) ++n;
            runs.push_back(uint8_t(n)), runs.push_back(v);
            x += n;
        }
        runs.push_back(0), runs.push_back(0);
    }
    runs.push_back(0), runs.push_back(1);
    rtl::StoreLE32(d.info.data() + 16, gdi::BI_RLE8);
    d.bits = runs;
    return d;
}

// A run-length encoded bitmap of index 0 but for the runs given, which start after the end
// of the bitmap is reached by deltas up to the row (from the bottom) given.
Dib runsDib(int w, int h, const std::vector<TColor>& table, int row, const Bytes& runsThere) {
    Dib d = solidDib(1, 1, 8, 0, table);
    rtl::StoreLE32(d.info.data() + 4, uint32_t(w));
    rtl::StoreLE32(d.info.data() + 8, uint32_t(h));
    rtl::StoreLE32(d.info.data() + 16, gdi::BI_RLE8);
    rtl::StoreLE32(d.info.data() + 32, uint32_t(table.size()));  // the colours it has
    d.bits.clear();
    for (int y = 0; y < row;) {
        const int step = std::min(255, row - y);
        d.bits.insert(d.bits.end(), {0, 2, 0, uint8_t(step)});
        y += step;
    }
    d.bits.insert(d.bits.end(), runsThere.begin(), runsThere.end());
    d.bits.push_back(0), d.bits.push_back(1);
    return d;
}

std::vector<TColor> pixelsOf(TBitmap& b, int w, int h) {
    std::vector<TColor> all;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) all.push_back(at(b, x, y));
    return all;
}

// Keeps the GDI's largest bitmap small while a test runs.
struct SmallBitmaps {
    size_t before = gdi::MaxBitmapBytes();
    explicit SmallBitmaps(size_t bytes) { gdi::SetMaxBitmapBytes(bytes); }
    ~SmallBitmaps() { gdi::SetMaxBitmapBytes(before); }
};

}  // namespace

// A run-length encoded bitmap is decoded only for the rows that reach the picture, and draws
// as its plain rows draw: mirrored, shrunk, enlarged, in part, clipped, off the picture's
// edge, under every stretch mode and with operations with and without the source.
TEST(Metafile, RunLengthBitmapsDrawAsTheirPlainRows) {
    const std::vector<TColor> table = {kRed, kGreen, kBlue, kWhite, kBlack, kYellow, 0x808080};
    const auto index = [](int x, int y) { return uint8_t((x * 7 + y * 13 + x * y) % 7); };
    const Dib plain = indexedDib(37, 23, table, index, false), runs = indexedDib(37, 23, table, index, true);
    const struct {
        const char* name;
        std::array<int, 4> dest, src;
    } places[] = {
        {"whole, shrunk", {2, 3, 20, 11}, {0, 0, 37, 23}},
        {"whole, enlarged", {0, 0, 40, 40}, {0, 0, 37, 23}},
        {"mirrored across", {35, 2, -30, 17}, {0, 0, 37, 23}},
        {"mirrored down", {1, 38, 33, -35}, {0, 0, 37, 23}},
        {"source mirrored", {0, 0, 25, 30}, {30, 20, -25, -17}},
        {"a part", {5, 5, 30, 9}, {4, 6, 20, 12}},
        {"off the picture's edges", {-13, 25, 60, 31}, {0, 0, 37, 23}},
    };
    const uint32_t modes[] = {gdi::COLORONCOLOR, gdi::HALFTONE, gdi::BLACKONWHITE, gdi::WHITEONBLACK};
    const uint32_t rops[] = {0x00CC0020, 0x00660046, 0x00F00021};
    for (const auto& place : places)
        for (uint32_t mode : modes)
            for (uint32_t rop : rops)
                for (bool clipped : {false, true}) {
                    SCOPED_TRACE(testing::Message() << place.name << ", mode " << mode << ", rop " << rop << (clipped ? ", clipped" : ""));
                    std::vector<TColor> drawn[2];
                    for (int k = 0; k < 2; ++k) {
                        EmfBuilder e(40, 40);
                        e.Brush(1, kYellow).Record(EMR_SETSTRETCHBLTMODE, {mode});
                        if (clipped) selectClip(e, {{0, 0, 17, 40}, {20, 7, 40, 31}}, 5);
                        stretchPart(e, place.dest, place.src, k ? runs : plain, rop);
                        Played p(e.Finish(), 40, 40);
                        EXPECT_EQ(p.trace.count, 0u);
                        drawn[k] = pixelsOf(p.bitmap, 40, 40);
                    }
                    EXPECT_EQ(drawn[0], drawn[1]);
                }
    // the records that lay their bitmap out as EMR_STRETCHBLT does: an operation, a blend of
    // half the bitmap over the picture, a transfer but for red
    const std::pair<uint32_t, uint32_t> transfers[] = {{EMR_STRETCHBLT, 0x00660046}, {EMR_ALPHABLEND, 0x00800000}, {EMR_TRANSPARENTBLT, kRed}};
    for (const auto& place : places)
        for (const auto& [type, how] : transfers) {
            SCOPED_TRACE(testing::Message() << place.name << ", record " << type);
            std::vector<TColor> drawn[2];
            for (int k = 0; k < 2; ++k) {
                EmfBuilder e(40, 40);
                e.Brush(1, kYellow).Blt(0, 0, 40, 40, 0x00F00021);
                transferPart(e, type, place.dest, place.src, k ? runs : plain, how);
                Played p(e.Finish(), 40, 40);
                EXPECT_EQ(p.trace.count, 0u);
                drawn[k] = pixelsOf(p.bitmap, 40, 40);
            }
            EXPECT_EQ(drawn[0], drawn[1]);
        }
}

// A 16384 x 16384 run-length encoded bitmap of a few hundred bytes shrunk to a 100 x 100
// picture decodes no more than a few of its rows under every stretch mode, and holds none of
// its whole: with the GDI's bitmaps kept to 16 MB it is still drawn. Its top row is white on
// black: the plain stretch picks it for the picture's top row, halftone takes its share of
// the mean, white-on-black keeps its white, black-on-white drops it.
TEST(Metafile, ShrunkBitmapsDecodeOnlyTheRowsThatReachThePicture) {
    constexpr int kSide = 16384;
    Bytes white;
    for (int i = 0; i < kSide / 255; ++i) white.push_back(255), white.push_back(1);
    const Dib huge = runsDib(kSide, kSide, {kBlack, kWhite}, kSide - 1, white);
    const SmallBitmaps small(size_t(16) << 20);
    const struct {
        uint32_t mode;
        TColor corner;
    } cases[] = {{gdi::COLORONCOLOR, kWhite}, {gdi::HALFTONE, 0x020202}, {gdi::WHITEONBLACK, kWhite}, {gdi::BLACKONWHITE, kBlack}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EmfBuilder e(100, 100);
        e.Record(EMR_SETSTRETCHBLTMODE, {c.mode});
        stretchDib(e, 0, 0, 100, 100, huge);
        const uint64_t before = BitmapBytesDecoded();
        Played p(e.Finish(), 100, 100);
        const uint64_t decoded = BitmapBytesDecoded() - before;
        EXPECT_EQ(p.trace.count, 0u);
        EXPECT_EQ(at(p.bitmap, 0, 0), c.corner);
        EXPECT_EQ(at(p.bitmap, 50, 50), kBlack);
        EXPECT_EQ(at(p.bitmap, 99, 99), kBlack);
        // the white row decoded, and it and a blank one each once as colours
        EXPECT_LE(decoded, uint64_t(kSide) + uint64_t(2) * kSide * 3);
    }
    // blended whole over the picture, as the plain stretch picks its pixels
    EmfBuilder e(100, 100);
    transferPart(e, EMR_ALPHABLEND, {0, 0, 100, 100}, {0, 0, kSide, kSide}, huge, 0x00FF0000);
    const uint64_t before = BitmapBytesDecoded();
    Played p(e.Finish(), 100, 100);
    EXPECT_EQ(p.trace.count, 0u);
    EXPECT_EQ(at(p.bitmap, 0, 0), kWhite);
    EXPECT_EQ(at(p.bitmap, 50, 50), kBlack);
    EXPECT_LE(BitmapBytesDecoded() - before, uint64_t(kSide));
}

// A pattern brush holds no more of its pattern than the picture can show: sixty brushes of
// 2048 x 2048 run-length encoded patterns on a 100 x 100 picture hold a tile of the picture's
// size each, and the tile keeps the pattern's place from the brush origin, wherever that is
// set. Past what the file's objects may hold, a brush is skipped with that reason and the
// rest drawn; deleted brushes give their share back.
TEST(Metafile, PatternBrushesHoldWhatThePictureCanShow) {
    using metafile::Trace;
    {
        const Dib pattern = runsDib(2048, 2048, {kGreen}, 0, {});
        EmfBuilder e(100, 100);
        e.Record(EMR_SELECTOBJECT, {kNullPen});
        for (uint32_t slot = 1; slot <= 60; ++slot) patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, slot, pattern);
        rect(e, 0, 0, 101, 101);
        Played p(e.Finish(), 100, 100);
        EXPECT_EQ(p.trace.count, 0u);
        EXPECT_EQ(at(p.bitmap, 50, 50), kGreen);
        EXPECT_LE(p.trace.objectBytesPeak, uint64_t(60) * (100 * 100 * 4 + 2048));
        // the same brushes in a Windows metafile, each in the next free slot
        Bytes packed = pattern.info;
        packed.insert(packed.end(), pattern.bits.begin(), pattern.bits.end());
        std::vector<uint16_t> params = {0, 0};  // BS_SOLID's style: the bitmap's colours; DIB_RGB_COLORS
        for (size_t i = 0; i + 1 < packed.size(); i += 2) params.push_back(uint16_t(packed[i] | packed[i + 1] << 8));
        WmfBuilder w(0, 0, 100, 100, 96);
        w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {100, 100});
        for (uint16_t slot = 0; slot < 60; ++slot) w.Record(META_DIBCREATEPATTERNBRUSH, params).Record(META_SELECTOBJECT, {slot});
        w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {60});
        w.Record(META_RECTANGLE, {101, 101, 0, 0});
        Played pw(w.Finish(), 100, 100);
        EXPECT_EQ(pw.trace.count, 0u);
        EXPECT_EQ(at(pw.bitmap, 50, 50), kGreen);
        EXPECT_LE(pw.trace.objectBytesPeak, uint64_t(60) * (100 * 100 * 4 + 2048));
    }
    // patterns wider and taller than the picture, and wider only, plain and encoded: each
    // pixel the pattern's from the origin
    std::vector<TColor> table(256);
    for (size_t i = 0; i < table.size(); ++i) table[i] = TColor(i * 0x010203 + 0x102030) & 0xFFFFFF;
    const auto index = [](int x, int y) { return uint8_t((x * 3 + y * 11) % 256); };
    for (const auto& [pw, ph] : {std::pair{64, 48}, std::pair{64, 8}}) {
        for (bool rle : {false, true}) {
            SCOPED_TRACE(testing::Message() << pw << " x " << ph << (rle ? " encoded" : " plain"));
            const Dib pattern = indexedDib(pw, ph, table, index, rle);
            for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{13, 7}, std::pair{-5, 30}}) {
                EmfBuilder e(40, 40);
                e.Record(EMR_SELECTOBJECT, {kNullPen});
                patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 1, pattern);
                // the origin set after the brush was made, and a fill at the origin before it
                e.Record(EMR_SETBRUSHORGEX, {u32(ox + 1), u32(oy + 2)}), rect(e, 0, 0, 41, 41);
                e.Record(EMR_SETBRUSHORGEX, {u32(ox), u32(oy)}), rect(e, 0, 0, 41, 41);
                Played p(e.Finish(), 40, 40);
                EXPECT_EQ(p.trace.count, 0u);
                int wrong = 0;
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 40; ++x)
                        wrong += at(p.bitmap, x, y) != table[index(((x - ox) % pw + pw) % pw, ((y - oy) % ph + ph) % ph)];
                EXPECT_EQ(wrong, 0) << "origin " << ox << ", " << oy;
            }
        }
    }
    // brushes of the picture's size: 40,000 bytes each, of 64 MB and sixteen times the picture's bytes
    const uint64_t allowance = (uint64_t(64) << 20) + 16 * 100 * 100 * 4;
    const size_t fit = size_t(allowance / 40000);
    const Dib page = runsDib(100, 100, {kGreen}, 0, {});
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "each deleted" : "all kept");
        EmfBuilder e(100, 100);
        redNoPen(e);
        for (uint32_t slot = 2; slot < fit + 102; ++slot) {
            patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, slot, page).Record(EMR_SELECTOBJECT, {0x80000000});
            if (deleted) e.Record(EMR_DELETEOBJECT, {slot});
        }
        e.Record(EMR_SELECTOBJECT, {1}), rect(e, 0, 0, 101, 101);
        Played p(e.Finish(), 100, 100);
        EXPECT_EQ(at(p.bitmap, 50, 50), kRed);
        if (deleted) {
            EXPECT_EQ(p.trace.count, 0u);
            EXPECT_EQ(p.trace.objectBytesPeak, 40000u);
            continue;
        }
        EXPECT_EQ(p.trace.count, 100u);
        ASSERT_FALSE(p.trace.skipped.empty());
        EXPECT_EQ(p.trace.skipped[0].name, "EMR_CREATEDIBPATTERNBRUSHPT");
        EXPECT_EQ(p.trace.skipped[0].why, "a pattern past what the file's objects may hold");
        EXPECT_LE(p.trace.objectBytesPeak, allowance);
    }
}

// A pattern larger than the picture whose brush origin moves between fills decodes its rows
// once, not once a move: two hundred moves over a 100 x 100 picture with a 512 x 512 encoded
// pattern, each pixel the pattern's from the origin. When the objects cannot afford the whole
// pattern, cutting tiles again costs the file's allowance for it and the fills past it are
// skipped with that reason.
TEST(Metafile, MovingTheOriginOfALargePatternDecodesItOnce) {
    constexpr int kSide = 100, kPattern = 512, kMoves = 200;
    std::vector<TColor> table(256);
    for (size_t i = 0; i < table.size(); ++i) table[i] = TColor(i * 0x010203 + 0x102030) & 0xFFFFFF;
    const auto index = [](int x, int y) { return uint8_t((x * 3 + y * 11) % 256); };
    const Dib pattern = indexedDib(kPattern, kPattern, table, index, true);
    const auto moves = [&](EmfBuilder& e) {
        patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 1, pattern);
        for (int i = 0; i < kMoves; ++i) e.Record(EMR_SETBRUSHORGEX, {u32(i * 5), u32(i * 3)}), rect(e, 0, 0, kSide + 1, kSide + 1);
    };
    {
        EmfBuilder e(kSide, kSide);
        e.Record(EMR_SELECTOBJECT, {kNullPen});
        moves(e);
        const uint64_t before = BitmapBytesDecoded();
        Played p(e.Finish(), kSide, kSide);
        EXPECT_EQ(p.trace.count, 0u);
        // the first tile's rows and the whole pattern's, as indices and as colours
        EXPECT_LE(BitmapBytesDecoded() - before, uint64_t(kSide + kPattern) * kPattern * 4);
        const int ox = (kMoves - 1) * 5, oy = (kMoves - 1) * 3;
        int wrong = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                wrong += at(p.bitmap, x, y) != table[index(((x - ox) % kPattern + kPattern) % kPattern, ((y - oy) % kPattern + kPattern) % kPattern)];
        EXPECT_EQ(wrong, 0);
    }
    // the objects' allowance taken up by brushes of the picture's size first, but for less
    // than a megabyte: room for the large brush's tile and runs, not for its whole pattern
    const size_t fit = size_t(((uint64_t(64) << 20) + 16 * kSide * kSide * 4) / 40000) - 20;
    const Dib page = runsDib(kSide, kSide, {kGreen}, 0, {});
    const auto played = [&](bool moving, uint64_t& decoded) {
        EmfBuilder e(kSide, kSide);
        e.Record(EMR_SELECTOBJECT, {kNullPen});
        for (uint32_t slot = 2; slot < fit + 2; ++slot)
            patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, slot, page).Record(EMR_SELECTOBJECT, {0x80000000});
        if (moving) moves(e);
        else patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 1, pattern), rect(e, 0, 0, kSide + 1, kSide + 1);
        const uint64_t before = BitmapBytesDecoded();
        auto p = std::make_unique<Played>(e.Finish(), kSide, kSide);
        decoded = BitmapBytesDecoded() - before;
        return p;
    };
    uint64_t still = 0, moved = 0;
    played(false, still);
    const auto p = played(true, moved);
    ASSERT_FALSE(p->trace.skipped.empty());
    EXPECT_EQ(p->trace.skipped.back().name, "EMR_RECTANGLE");
    EXPECT_EQ(p->trace.skipped.back().why, "more pattern tiles than the file may cut");
    EXPECT_LT(p->trace.count, uint64_t(kMoves));
    EXPECT_LE(moved - still, uint64_t(kMoves / 4) * kSide * kPattern * 4);
    // the last fill drawn, at its origin
    const int last = kMoves - 1 - int(p->trace.count), ox = last * 5, oy = last * 3;
    EXPECT_EQ(at(p->bitmap, 50, 50), table[index(((50 - ox) % kPattern + kPattern) % kPattern, ((50 - oy) % kPattern + kPattern) % kPattern)]);
}

// A bitmap whose bits are fewer than its rows say is skipped with that reason, whichever
// record holds it, and the next record is drawn.
TEST(Metafile, BitmapsWithFewerBitsThanRowsAreSkipped) {
    constexpr uint32_t kThreeRows = 3 * 12;  // of the 4 x 4 24-bit bitmap's four
    const struct {
        uint32_t type;
        size_t cbBits;  // where the record gives the bits' size
        const char* name;
    } emf[] = {
        {EMR_STRETCHDIBITS, emr::StretchDIBits::cbBitsSrc, "EMR_STRETCHDIBITS"},
        {EMR_SETDIBITSTODEVICE, emr::SetDIBitsToDevice::cbBitsSrc, "EMR_SETDIBITSTODEVICE"},
        {EMR_BITBLT, emr::StretchBlt::cbBitsSrc, "EMR_BITBLT"},
        {EMR_STRETCHBLT, emr::StretchBlt::cbBitsSrc, "EMR_STRETCHBLT"},
        {EMR_MASKBLT, emr::MaskBlt::cbBitsSrc, "EMR_MASKBLT"},
        {EMR_PLGBLT, emr::PlgBlt::cbBitsSrc, "EMR_PLGBLT"},
        {EMR_ALPHABLEND, emr::StretchBlt::cbBitsSrc, "EMR_ALPHABLEND"},
        {EMR_TRANSPARENTBLT, emr::StretchBlt::cbBitsSrc, "EMR_TRANSPARENTBLT"},
    };
    const auto expectSkipped = [](const Bytes& file, size_t record, const char* name) {
        Played p(file, 40, 40);
        ASSERT_EQ(p.trace.count, 1u);
        ASSERT_EQ(p.trace.skipped.size(), 1u);
        EXPECT_EQ(p.trace.skipped[0].record, record);
        EXPECT_EQ(p.trace.skipped[0].name, name);
        EXPECT_EQ(p.trace.skipped[0].why, "fewer bits than the bitmap's rows");
        EXPECT_EQ(at(p.bitmap, 2, 2), kWhite) << "the bitmap is not drawn";
        EXPECT_EQ(at(p.bitmap, 20, 30), kRed) << "the next record";
    };
    for (const auto& c : emf) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        hostileTransfer(e, c.type, [&](Fields& f) { f.Set(c.cbBits, kThreeRows); });  // record 1
        redNoPen(e), rect(e, 0, 20, 40, 40);
        expectSkipped(e.Finish(), 1, c.name);
    }
    // the Windows metafile's bitmaps, whose bits run to the record's end: three rows of red
    std::vector<uint16_t> dib = {40, 0, 4, 0, 4, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes bits(kThreeRows, 0);
    for (size_t i = 2; i < bits.size(); i += 3) bits[i] = 0xFF;
    for (size_t i = 0; i < bits.size(); i += 2) dib.push_back(uint16_t(bits[i] | bits[i + 1] << 8));
    const struct {
        uint16_t function;
        std::vector<uint16_t> params;
        const char* name;
    } wmf[] = {
        {META_STRETCHDIB, {0x0020, 0x00CC, 0, 4, 4, 0, 0, 10, 10, 0, 0}, "META_STRETCHDIB"},
        {META_DIBSTRETCHBLT, {0x0020, 0x00CC, 4, 4, 0, 0, 10, 10, 0, 0}, "META_DIBSTRETCHBLT"},
        {META_DIBBITBLT, {0x0020, 0x00CC, 0, 0, 4, 4, 0, 0}, "META_DIBBITBLT"},
        {META_SETDIBTODEV, {0, 4, 0, 0, 0, 4, 4, 0, 0}, "META_SETDIBTODEV"},
    };
    for (const auto& c : wmf) {
        SCOPED_TRACE(c.name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {40, 40});
        w.Record(c.function, cat(c.params, dib));  // record 3
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
        w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {1});
        w.Record(META_RECTANGLE, {40, 40, 20, 0});
        expectSkipped(w.Finish(), 3, c.name);
    }
}

// Brushes of patterns, gradients, flood fills, framed regions, mix modes, arc directions and
// meta regions, each in a small enhanced metafile of its own and checked at the pixels the
// GDI paints for it.
TEST(Metafile, EnhancedPatternsGradientsAndMixesDrawAsTheGdiDoes) {
    const Dib checker = pixelsDib(2, 2, {kRed, kBlue, kBlue, kRed});
    std::vector<TColor> columns(80);
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = i % 2 ? kBlack : kWhite;
    const Dib stripes = pixelsDib(80, 1, columns);  // two columns, white and black, to each pixel
    const auto fillAll = [](EmfBuilder& e) { rect(e, 0, 0, 41, 41); };
    const auto framed = [](EmfBuilder& e) {  // a black frame around (5, 5)-(34, 34), then a red brush
        e.Record(EMR_SELECTOBJECT, {kBlackPen}).Record(EMR_SELECTOBJECT, {kNullBrush}), rect(e, 5, 5, 35, 35);
        e.Brush(2, kRed).Record(EMR_SELECTOBJECT, {kNullPen});
    };
    const struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        std::vector<Probe> probes;
    } cases[] = {
        {"DIB pattern brush tiled from the origin",
         [&](EmfBuilder& e) { patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 2, checker), fillAll(e); },
         {{0, 0, kRed}, {1, 0, kBlue}, {0, 1, kBlue}, {1, 1, kRed}, {20, 20, kRed}, {21, 20, kBlue}}},
        {"DIB pattern brush from a moved brush origin",
         [&](EmfBuilder& e) { e.Record(EMR_SETBRUSHORGEX, {1, 0}), patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 2, checker), fillAll(e); },
         {{0, 0, kBlue}, {1, 0, kRed}, {20, 21, kRed}}},
        {"DIB pattern brush of a 1-bit bitmap in its own colours",
         [&](EmfBuilder& e) { patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 2, monoDib(2, {0x40, 0x80}, kBlue, kGreen)), fillAll(e); },
         {{0, 0, kBlue}, {1, 0, kGreen}, {0, 1, kGreen}, {11, 11, kBlue}}},
        {"monochrome brush in the text and background colours",
         [&](EmfBuilder& e) {
             e.Record(EMR_SETTEXTCOLOR, {u32(kRed)}).Record(EMR_SETBKCOLOR, {u32(kGreen)});
             patternBrush(e, EMR_CREATEMONOBRUSH, 2, monoDib(2, {0x40, 0x80}, kBlack, kWhite)), fillAll(e);
         },
         {{0, 0, kRed}, {1, 0, kGreen}, {0, 1, kGreen}, {1, 1, kRed}}},
        {"pattern brush of a region fill",
         [&](EmfBuilder& e) {
             patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 2, checker);
             const Bytes d = regionData({{10, 10, 30, 30}});
             e.Record(EMR_PAINTRGN, {0, 0, 0, 0, uint32_t(d.size())}, d);
         },
         {{10, 10, kRed}, {11, 10, kBlue}, {5, 5, kWhite}}},
        {"gradient across a rectangle",
         [](EmfBuilder& e) { gradient(e, GRADIENT_FILL_RECT_H, {{0, 0, kRed}, {40, 40, kBlue}}, {0, 1}); },
         {{0, 20, kRed, 8}, {39, 20, kBlue, 8}, {20, 5, kMidRedBlue, 6}, {20, 35, kMidRedBlue, 6}}},
        {"gradient down a rectangle",
         [](EmfBuilder& e) { gradient(e, GRADIENT_FILL_RECT_V, {{0, 0, kRed}, {40, 40, kBlue}}, {0, 1}); },
         {{20, 0, kRed, 8}, {20, 39, kBlue, 8}, {5, 20, kMidRedBlue, 6}}},
        {"gradient of a solid triangle",
         [](EmfBuilder& e) { gradient(e, GRADIENT_FILL_TRIANGLE, {{0, 0, kGreen}, {40, 0, kGreen}, {0, 40, kGreen}}, {0, 1, 2}); },
         {{10, 10, kGreen}, {35, 35, kWhite}}},
        {"gradient of a triangle between its corners' colours",
         [](EmfBuilder& e) { gradient(e, GRADIENT_FILL_TRIANGLE, {{0, 0, kRed}, {40, 0, kRed}, {0, 40, kBlue}}, {0, 1, 2}); },
         {{20, 1, kRed, 16}, {1, 38, kBlue, 16}, {10, 20, kMidRedBlue, 16}}},
        {"flood fill inside its border",
         [&](EmfBuilder& e) { framed(e), e.Record(EMR_EXTFLOODFILL, {20, 20, u32(kBlack), FLOODFILLBORDER}); },
         {{20, 20, kRed}, {6, 6, kRed}, {5, 20, kBlack}, {2, 2, kWhite}, {38, 38, kWhite}}},
        {"flood fill of a surface",
         [&](EmfBuilder& e) { framed(e), e.Record(EMR_EXTFLOODFILL, {2, 2, u32(kWhite), FLOODFILLSURFACE}); },
         {{2, 2, kRed}, {38, 38, kRed}, {5, 20, kBlack}, {20, 20, kWhite}}},
        {"flood fill from its border colour fills nothing",
         [&](EmfBuilder& e) { framed(e), e.Record(EMR_EXTFLOODFILL, {5, 20, u32(kBlack), FLOODFILLBORDER}); },
         {{20, 20, kWhite}, {2, 2, kWhite}}},
        {"framed region",
         [](EmfBuilder& e) {
             const Bytes d = regionData({{10, 10, 30, 30}});
             e.Record(EMR_FRAMERGN, {0, 0, 0, 0, uint32_t(d.size()), 1, 2, 2}, d);
         },
         {{10, 20, kRed}, {11, 20, kRed}, {12, 20, kWhite}, {20, 28, kRed}, {20, 27, kWhite}, {20, 20, kWhite}, {5, 5, kWhite}}},
        {"mix mode xor", [&](EmfBuilder& e) { e.Record(EMR_SETROP2, {gdi::R2_XORPEN}), fillAll(e); }, {{20, 20, kCyan}}},
        {"mix mode not", [&](EmfBuilder& e) { e.Record(EMR_SETROP2, {gdi::R2_NOT}), fillAll(e); }, {{20, 20, kBlack}}},
        {"mix mode nop", [&](EmfBuilder& e) { e.Record(EMR_SETROP2, {gdi::R2_NOP}), fillAll(e); }, {{20, 20, kWhite}}},
        {"mix mode of a pen",
         [&](EmfBuilder& e) {
             fillAll(e);
             e.Record(EMR_SETROP2, {gdi::R2_NOT}).Record(EMR_SELECTOBJECT, {kBlackPen}), moveTo(e, 0, 20), lineTo(e, 40, 20);
         },
         {{20, 20, kCyan}, {20, 21, kRed}}},
        {"mix mode restored with the saved state",
         [&](EmfBuilder& e) { e.Record(EMR_SAVEDC, {}).Record(EMR_SETROP2, {gdi::R2_NOP}).Record(EMR_RESTOREDC, {u32(-1)}), fillAll(e); },
         {{20, 20, kRed}}},
        {"pie counter-clockwise", [](EmfBuilder& e) { e.Record(EMR_PIE, {0, 0, 40, 40, 40, 20, 0, 20}); }, {{20, 8, kRed}, {20, 32, kWhite}}},
        {"pie clockwise",
         [](EmfBuilder& e) { e.Record(EMR_SETARCDIRECTION, {AD_CLOCKWISE}).Record(EMR_PIE, {0, 0, 40, 40, 40, 20, 0, 20}); },
         {{20, 32, kRed}, {20, 8, kWhite}}},
        {"chord clockwise",
         [](EmfBuilder& e) { e.Record(EMR_SETARCDIRECTION, {AD_CLOCKWISE}).Record(EMR_CHORD, {0, 0, 40, 40, 40, 20, 0, 20}); },
         {{20, 32, kRed}, {20, 8, kWhite}}},
        {"arc clockwise",
         [](EmfBuilder& e) {
             e.Record(EMR_SELECTOBJECT, {kBlackPen}).Record(EMR_SETARCDIRECTION, {AD_CLOCKWISE}).Record(EMR_ARC, {0, 0, 40, 38, 40, 19, 0, 19});
         },
         {{20, 38, kBlack}, {20, 0, kWhite}}},
        {"arc counter-clockwise",
         [](EmfBuilder& e) { e.Record(EMR_SELECTOBJECT, {kBlackPen}).Record(EMR_ARC, {0, 0, 40, 38, 40, 19, 0, 19}); },
         {{20, 0, kBlack}, {20, 38, kWhite}}},
        {"meta region bounds the clip region",
         [&](EmfBuilder& e) {
             e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_SETMETARGN, {});
             selectClip(e, {{10, 10, 40, 40}}, 5), fillAll(e);
         },
         {{15, 15, kRed}, {30, 30, kWhite}, {5, 5, kWhite}}},
        {"stretch mode black on white: the pixels a shrinking drops are and-ed",
         [&](EmfBuilder& e) { e.Record(EMR_SETSTRETCHBLTMODE, {gdi::BLACKONWHITE}), stretchDib(e, 0, 0, 40, 40, stripes); },
         {{20, 20, kBlack}, {0, 39, kBlack}}},
        {"stretch mode white on black: or-ed",
         [&](EmfBuilder& e) { e.Record(EMR_SETSTRETCHBLTMODE, {gdi::WHITEONBLACK}), stretchDib(e, 0, 0, 40, 40, stripes); },
         {{20, 20, kWhite}, {0, 39, kWhite}}},
        {"stretch mode halftone: their mean",
         [&](EmfBuilder& e) { e.Record(EMR_SETSTRETCHBLTMODE, {gdi::HALFTONE}), stretchDib(e, 0, 0, 40, 40, stripes); },
         {{20, 20, 0x808080, 1}, {0, 39, 0x808080, 1}}},
        {"stretch mode colour on colour: dropped",
         [&](EmfBuilder& e) { e.Record(EMR_SETSTRETCHBLTMODE, {gdi::COLORONCOLOR}), stretchDib(e, 0, 0, 40, 40, stripes); },
         {{20, 20, kWhite}, {0, 39, kWhite}}},
        {"meta region stays when the clip is reset",
         [&](EmfBuilder& e) { e.Record(EMR_INTERSECTCLIPRECT, {0, 0, 20, 20}).Record(EMR_SETMETARGN, {}), selectClip(e, {}, 5), fillAll(e); },
         {{15, 15, kRed}, {30, 30, kWhite}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(40, 40);
        redNoPen(e);
        c.records(e);
        expectProbes(e.Finish(), 40, 40, c.probes);
    }
}

namespace {

std::vector<uint16_t> dword(uint32_t v) { return {uint16_t(v), uint16_t(v >> 16)}; }

// A Bitmap16 object of one bit a pixel, rows of one byte padded to a word, each the same.
std::vector<uint16_t> bitmap16(int w, int h, uint8_t row) {
    std::vector<uint16_t> b{0, uint16_t(w), uint16_t(h), 2, 0x0101};
    for (int y = 0; y < h; ++y) b.push_back(row);
    return b;
}

// A packed 24-bit bitmap as the words of a record.
std::vector<uint16_t> packed(const Dib& d) {
    Bytes all = d.info;
    all.insert(all.end(), d.bits.begin(), d.bits.end());
    if (all.size() % 2) all.push_back(0);
    std::vector<uint16_t> w;
    for (size_t i = 0; i < all.size(); i += 2) w.push_back(uint16_t(all[i] | all[i + 1] << 8));
    return w;
}

}  // namespace

// The Windows metafile's records of the same: offsets and scalings of the window and the
// viewport, pattern brushes, bitmaps of the device, flood fills, framed and inverted regions
// and mix modes, on a 40 x 40 picture of 40 x 40 units with a red brush and no pen.
TEST(Metafile, WindowsPatternsFloodsAndViewportsDrawAsTheGdiDoes) {
    const std::vector<uint16_t> region = {0, 6, 0, 0, 0, 1, 1, 30, 30, 40, 40, 2, 30, 40, 30, 40, 2};  // (30, 30)-(40, 40), slot 2
    const std::vector<uint16_t> all = {41, 41, 0, 0};
    const auto framed = [](WmfBuilder& w) {  // a black frame around (5, 5)-(34, 34), a red brush after it
        w.Record(META_CREATEPENINDIRECT, cat({0, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {2});
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({1}, WmfBuilder::Color(0, 0, 0)), {0})).Record(META_SELECTOBJECT, {3});
        w.Record(META_RECTANGLE, {35, 35, 5, 5}).Record(META_SELECTOBJECT, {0}).Record(META_SELECTOBJECT, {1});
    };
    const struct Case {
        const char* name;
        std::function<void(WmfBuilder&)> records;
        std::vector<Probe> probes;
    } cases[] = {
        {"window origin offset", [](WmfBuilder& w) { w.Record(META_OFFSETWINDOWORG, {10, 10}).Record(META_RECTANGLE, {20, 20, 10, 10}); },
         {{5, 5, kRed}, {15, 15, kWhite}}},
        {"window extent scaled", [](WmfBuilder& w) { w.Record(META_SCALEWINDOWEXT, {1, 2, 1, 2}).Record(META_RECTANGLE, {20, 20, 0, 0}); },
         {{5, 5, kRed}, {15, 15, kWhite}}},
        {"viewport origin offset", [](WmfBuilder& w) { w.Record(META_OFFSETVIEWPORTORG, {20, 20}).Record(META_RECTANGLE, {10, 10, 0, 0}); },
         {{25, 25, kRed}, {5, 5, kWhite}}},
        {"viewport extent scaled", [](WmfBuilder& w) { w.Record(META_SCALEVIEWPORTEXT, {1, 2, 1, 2}).Record(META_RECTANGLE, {10, 10, 0, 0}); },
         {{15, 15, kRed}, {25, 25, kWhite}}},
        {"DIB pattern brush",
         [](WmfBuilder& w) {
             w.Record(META_DIBCREATEPATTERNBRUSH, cat({BS_DIBPATTERN, 0}, packed(pixelsDib(2, 2, {kRed, kBlue, kBlue, kRed}))));
             w.Record(META_SELECTOBJECT, {2}).Record(META_RECTANGLE, {41, 41, 0, 0});
         },
         {{0, 0, kRed}, {1, 0, kBlue}, {21, 20, kBlue}}},
        {"monochrome DIB pattern brush in the text and background colours",
         [](WmfBuilder& w) {
             w.Record(META_SETTEXTCOLOR, WmfBuilder::Color(0, 0, 255)).Record(META_SETBKCOLOR, WmfBuilder::Color(0, 255, 0));
             w.Record(META_DIBCREATEPATTERNBRUSH, cat({BS_PATTERN, 0}, packed(monoDib(2, {0x40, 0x80}, kBlack, kWhite))));
             w.Record(META_SELECTOBJECT, {2}).Record(META_RECTANGLE, {41, 41, 0, 0});
         },
         {{0, 0, kBlue}, {1, 0, kGreen}}},
        {"pattern brush of a device bitmap",
         [](WmfBuilder& w) {
             w.Record(META_SETTEXTCOLOR, WmfBuilder::Color(255, 0, 0)).Record(META_SETBKCOLOR, WmfBuilder::Color(0, 255, 0));
             std::vector<uint16_t> brush{0, 2, 2, 2, 0x0101, 0, 0};  // Bitmap16 with its bits' pointer
             brush.resize(16, 0);                                    // and the reserved block
             brush.push_back(0x40), brush.push_back(0x80);           // rows: 0 1, 1 0
             w.Record(META_CREATEPATTERNBRUSH, brush).Record(META_SELECTOBJECT, {2}).Record(META_RECTANGLE, {41, 41, 0, 0});
         },
         {{0, 0, kRed}, {1, 0, kGreen}, {1, 1, kRed}}},
        {"bit-block transfer of a device bitmap",
         [](WmfBuilder& w) {
             w.Record(META_SETTEXTCOLOR, WmfBuilder::Color(0, 0, 255));
             w.Record(META_BITBLT, cat(cat(dword(gdi::SRCCOPY), {0, 0, 10, 10, 10, 10}), bitmap16(10, 10, 0)));
         },
         {{15, 15, kBlue}, {25, 25, kWhite}, {5, 5, kWhite}}},
        {"stretched transfer of a device bitmap",
         [](WmfBuilder& w) {
             w.Record(META_SETBKCOLOR, WmfBuilder::Color(0, 0, 255));
             w.Record(META_STRETCHBLT, cat(cat(dword(gdi::SRCCOPY), {2, 2, 0, 0, 20, 20, 20, 20}), bitmap16(2, 2, 0xC0)));
         },
         {{25, 25, kBlue}, {35, 35, kBlue}, {15, 15, kWhite}}},
        {"bit-block transfer without a bitmap", [](WmfBuilder& w) { w.Record(META_BITBLT, cat(dword(gdi::PATCOPY), {0, 0, 0, 10, 10, 10, 10})); },
         {{15, 15, kRed}, {25, 25, kWhite}}},
        {"flood fill inside its border",
         [&](WmfBuilder& w) { framed(w), w.Record(META_FLOODFILL, cat(WmfBuilder::Color(0, 0, 0), {20, 20})); },
         {{20, 20, kRed}, {5, 20, kBlack}, {2, 2, kWhite}}},
        {"flood fill of a surface",
         [&](WmfBuilder& w) { framed(w), w.Record(META_EXTFLOODFILL, cat(cat({FLOODFILLSURFACE}, WmfBuilder::Color(255, 255, 255)), {2, 2})); },
         {{2, 2, kRed}, {38, 38, kRed}, {20, 20, kWhite}}},
        {"framed region",
         [&](WmfBuilder& w) { w.Record(META_CREATEREGION, region).Record(META_FRAMEREGION, {2, 0, 3, 3}); },
         {{30, 35, kRed}, {32, 35, kRed}, {33, 35, kWhite}, {35, 37, kRed}, {25, 25, kWhite}}},
        {"inverted region", [&](WmfBuilder& w) { w.Record(META_CREATEREGION, region).Record(META_INVERTREGION, {2}); },
         {{35, 35, kBlack}, {25, 25, kWhite}}},
        {"mix mode xor", [&](WmfBuilder& w) { w.Record(META_SETROP2, {gdi::R2_XORPEN}).Record(META_RECTANGLE, all); }, {{20, 20, kCyan}}},
        {"mix mode mask", [&](WmfBuilder& w) { w.Record(META_SETROP2, {gdi::R2_MASKPEN}).Record(META_RECTANGLE, all); }, {{20, 20, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {40, 40});
        w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0})).Record(META_SELECTOBJECT, {0});
        w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {1});
        c.records(w);
        expectProbes(w.Finish(), 40, 40, c.probes);
    }
}


// Small texts in both widths of character, poly texts, and the character extra and
// justification of texts without advances.
TEST(Metafile, SmallAndPolyTextAndJustification) {
    // 8-bit characters without a rectangle
    EmfBuilder narrow(80, 40);
    smallText(narrow, 4, 4, ETO_SMALL_CHARS, "WWW");
    const Box a = darkOf(narrow.Finish(), 80, 40);
    EXPECT_GT(a.count, 20) << "the small text's glyphs";
    EXPECT_GE(a.left, 4);
    EXPECT_GE(a.top, 4);
    // UTF-16 characters with an opaque rectangle in the background colour
    EmfBuilder wide(80, 40);
    wide.Record(EMR_SETBKCOLOR, {u32(kRed)});
    smallText(wide, 4, 4, gdi::ETO_OPAQUE, "WW", {0, 0, 80, 40});
    expectProbes(wide.Finish(), 80, 40, {{70, 35, kRed}, {0, 0, kRed}});
    EmfBuilder wideGlyphs(80, 40);
    smallText(wideGlyphs, 4, 4, 0, "WW", {0, 0, 80, 40});
    EXPECT_GT(darkOf(wideGlyphs.Finish(), 80, 40).count, 20);
    // two texts of one record, one in each half
    for (const bool isWide : {false, true}) {
        SCOPED_TRACE(isWide ? "wide" : "ANSI");
        using R = emr::PolyTextOut;
        const uint32_t strings = uint32_t(emr::kRecordHead + R::aemrtext + 2 * R::TextSize);
        const Bytes chars = textBytes("WW", isWide);
        std::vector<uint32_t> f{0, 0, 0, 0, 1, f32(1), f32(1), 2};
        for (uint32_t i = 0; i < 2; ++i) {
            const std::vector<uint32_t> text{4, 4 + 40 * i, 2, strings + i * uint32_t(chars.size()), 0, 0, 0, 0, 0, 0};
            f.insert(f.end(), text.begin(), text.end());
        }
        Bytes tail = chars;
        tail.insert(tail.end(), chars.begin(), chars.end());
        EmfBuilder poly(80, 80);
        poly.Record(isWide ? EMR_POLYTEXTOUTW : EMR_POLYTEXTOUTA, f, tail);
        TMetafile m = loaded(poly.Finish());
        TBitmap b;
        drawOn(m, b, 80, 80);
        int top = 0, bottom = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) (y < 40 ? top : bottom) += dark(at(b, x, y));
        EXPECT_GT(top, 20);
        EXPECT_GT(bottom, 20);
    }
    // an extra after every character moves the last one right; so does the break extra a space gets
    const auto rightEdge = [](const std::function<void(WmfBuilder&)>& setup) {
        TMetafile m = loaded(textWmf([&](WmfBuilder& w) { setup(w), w.Record(META_TEXTOUT, textOutParams(100, 100, "a b")); }));
        TBitmap b;
        drawOn(m, b, 480, 240);
        return find(b, dark).right;
    };
    const int plain = rightEdge([](WmfBuilder&) {});
    // 0.48 pixels a unit
    EXPECT_NEAR(rightEdge([](WmfBuilder& w) { w.Record(META_SETTEXTCHAREXTRA, {50}); }) - plain, 2 * 24, 3);
    EXPECT_NEAR(rightEdge([](WmfBuilder& w) { w.Record(META_SETTEXTJUSTIFICATION, {1, 100}); }) - plain, 48, 3);
    // the same in an enhanced metafile's small text
    EmfBuilder justified(200, 40), unjustified(200, 40);
    justified.Record(EMR_SETTEXTJUSTIFICATION, {30, 1});
    smallText(justified, 4, 4, ETO_SMALL_CHARS, "a b");
    smallText(unjustified, 4, 4, ETO_SMALL_CHARS, "a b");
    EXPECT_NEAR(darkOf(justified.Finish(), 200, 40).right - darkOf(unjustified.Finish(), 200, 40).right, 30, 2);
}

// Every type of the record table is drawn or is one of the named types that draw nothing: a
// record of each, its fields zero, is never passed over as a type the player does not draw,
// and those that draw nothing are traced apart with their reason.
TEST(Metafile, EveryRecordTypeIsDrawnOrNamedAsDrawingNothing) {
    const std::string notDrawn = "a record type the player does not draw";
    size_t emfPassed = 0, wmfPassed = 0;
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(40, 40);
    for (uint32_t type = 0; type < 256; ++type) {
        const RecordInfo* info = EmrInfo(type);
        if (!info || type == EMR_EOF) continue;
        SCOPED_TRACE(info->name);
        EmfBuilder e(40, 40);
        e.Record(type, std::vector<uint32_t>(64, 0));
        const Bytes file = e.Finish();
        Trace trace;
        metafile::Draw(file, Open(file), b.Canvas()->Handle(), gdi::RECT{0, 0, 40, 40}, &trace);
        for (const Skip& s : trace.skipped) EXPECT_NE(s.why, notDrawn);
        if (const char* why = EmrNoDrawReason(type)) {
            ++emfPassed;
            ASSERT_EQ(trace.passed.size(), 1u);
            EXPECT_EQ(trace.passed[0].name, info->name);
            EXPECT_EQ(trace.passed[0].why, why);
        } else {
            EXPECT_TRUE(trace.passed.empty());
        }
    }
    for (uint32_t f = 0; f < 0x10000; ++f) {
        const RecordInfo* info = MetaInfo(uint16_t(f));
        if (!info || f == META_EOF) continue;
        SCOPED_TRACE(info->name);
        WmfBuilder w(0, 0, 40, 40, 96);
        w.Record(uint16_t(f), std::vector<uint16_t>(64, 0));
        const Bytes file = w.Finish();
        Trace trace;
        metafile::Draw(file, Open(file), b.Canvas()->Handle(), gdi::RECT{0, 0, 40, 40}, &trace);
        for (const Skip& s : trace.skipped) EXPECT_NE(s.why, notDrawn);
        if (const char* why = MetaNoDrawReason(uint16_t(f))) {
            ++wmfPassed;
            ASSERT_EQ(trace.passed.size(), 1u);
            EXPECT_EQ(trace.passed[0].why, why);
        } else {
            EXPECT_TRUE(trace.passed.empty());
        }
    }
    // the named lists: palettes, colour management, escapes and comments, OpenGL, pixel
    // formats, font mapping and the header; the records of this work draw
    EXPECT_EQ(emfPassed, 26u);
    EXPECT_EQ(wmfPassed, 8u);
    for (uint32_t type : {EMR_CREATEPALETTE, EMR_SETICMMODE, EMR_COMMENT, EMR_GLSRECORD, EMR_PIXELFORMAT}) EXPECT_NE(EmrNoDrawReason(type), nullptr);
    for (uint32_t type : {EMR_GRADIENTFILL, EMR_SMALLTEXTOUT, EMR_CREATEMONOBRUSH, EMR_SETROP2, EMR_SETMETARGN}) EXPECT_EQ(EmrNoDrawReason(type), nullptr);
}

// The gradients' work is counted for the whole file: once ten records, each within what one
// record may shade, have together shaded the picture more times over than the file allows,
// the rest are skipped with that reason and the other records are drawn.
TEST(Metafile, GradientWorkIsBoundedForTheWholeFile) {
    constexpr int kSide = 40, kRecords = 10;
    constexpr uint32_t kRectangles = 700;  // each shading the whole picture
    EmfBuilder e(kSide, kSide);
    for (int i = 0; i < kRecords; ++i) {
        std::vector<uint32_t> indices;
        for (uint32_t k = 0; k < kRectangles; ++k) indices.push_back(0), indices.push_back(1);
        gradient(e, GRADIENT_FILL_RECT_H, {{0, 0, kRed}, {kSide, kSide, kBlue}}, indices);
    }
    redNoPen(e), rect(e, 30, 30, kSide + 1, kSide + 1);
    Played p(e.Finish(), kSide, kSide);
    // the file may shade the picture 1024 times and 16 pixels for each of its 57 KB: the third
    // record goes past that
    ASSERT_EQ(p.trace.count, size_t(kRecords - 2));
    for (const Skip& s : p.trace.skipped) {
        EXPECT_EQ(s.name, "EMR_GRADIENTFILL");
        EXPECT_EQ(s.why, "more gradient than the file may paint");
    }
    EXPECT_EQ(p.trace.skipped.front().record, 3u);
    // the gradient from red on the left to blue on the right, and the rectangle after it
    EXPECT_GT(at(p.bitmap, 0, 10) & 0xFF, 240u);
    EXPECT_GT(at(p.bitmap, 38, 10) >> 16, 240u);
    EXPECT_EQ(at(p.bitmap, 35, 35), kRed);
}

namespace {

// A picture of 4000 x 4000 units and two solid brushes, red and blue, then pairs of records
// selecting one brush and flooding with it, the brushes taking turns: a flood of the surface
// of the colour the fill before left (the picture white at first), or a fill up to a border
// of a colour nowhere in the picture. Every fill floods the whole picture. After them a green
// brush paints a rectangle in the lower right corner.
constexpr int kFloodUnits = 4000, kFloodPairs = 2700;
enum class Flood { EmfSurface, EmfBorder, WmfBorder, WmfSurface };

Bytes floods(Flood kind) {
    if (kind == Flood::EmfSurface || kind == Flood::EmfBorder) {
        EmfBuilder e(kFloodUnits, kFloodUnits);
        e.Record(EMR_CREATEBRUSHINDIRECT, {1, 0, kRed, 0}).Record(EMR_CREATEBRUSHINDIRECT, {2, 0, kBlue, 0});
        TColor surface = kWhite;
        for (int i = 0; i < kFloodPairs; ++i) {
            e.Record(EMR_SELECTOBJECT, {uint32_t(1 + i % 2)});
            if (kind == Flood::EmfSurface) e.Record(EMR_EXTFLOODFILL, {2000, 2000, u32(surface), FLOODFILLSURFACE});
            else e.Record(EMR_EXTFLOODFILL, {2000, 2000, 0x123456, FLOODFILLBORDER});
            surface = i % 2 ? kBlue : kRed;
        }
        e.Record(EMR_SELECTOBJECT, {kNullPen}).Brush(3, kGreen);
        rect(e, 3000, 3000, 4001, 4001);
        return e.Finish();
    }
    WmfBuilder w(0, 0, kFloodUnits, kFloodUnits, 96);
    w.Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {kFloodUnits, kFloodUnits});
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(255, 0, 0)), {0}));  // slot 0
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(0, 0, 255)), {0}));  // slot 1
    std::vector<uint16_t> surface = WmfBuilder::Color(255, 255, 255);
    for (int i = 0; i < kFloodPairs; ++i) {
        w.Record(META_SELECTOBJECT, {uint16_t(i % 2)});
        if (kind == Flood::WmfSurface) w.Record(META_EXTFLOODFILL, cat(cat({FLOODFILLSURFACE}, surface), {2000, 2000}));
        else w.Record(META_FLOODFILL, cat(WmfBuilder::Color(0x56, 0x34, 0x12), {2000, 2000}));
        surface = i % 2 ? WmfBuilder::Color(0, 0, 255) : WmfBuilder::Color(255, 0, 0);
    }
    w.Record(META_CREATEPENINDIRECT, cat({5, 0, 0}, WmfBuilder::Color(0, 0, 0))).Record(META_SELECTOBJECT, {2});
    w.Record(META_CREATEBRUSHINDIRECT, cat(cat({0}, WmfBuilder::Color(0, 255, 0)), {0})).Record(META_SELECTOBJECT, {3});
    w.Record(META_RECTANGLE, {4001, 4001, 3000, 3000});
    return w.Finish();
}

}  // namespace

// The flood fills' work is counted for the whole file, as the gradients' is: of 2,700 fills
// of the whole picture (the enhanced metafile's 97 KB), those the file may afford are drawn,
// and the fill that goes past it and every later one are skipped with that reason, while the
// records between and after them are drawn. The picture is drawn at 100 x 100 pixels, so
// each fill reads the picture's 10,000 pixels; no more than the file affords are read.
TEST(Metafile, FloodFillWorkIsBoundedForTheWholeFile) {
    constexpr int kSide = 100;
    constexpr double kPixels = double(kSide) * kSide;
    const struct Case {
        const char* name;
        Flood kind;
        const char* record;
        size_t firstPair;  // the number of the first pair's select record
    } cases[] = {
        {"enhanced, surface", Flood::EmfSurface, "EMR_EXTFLOODFILL", 3},
        {"enhanced, border", Flood::EmfBorder, "EMR_EXTFLOODFILL", 3},
        {"windows, border", Flood::WmfBorder, "META_FLOODFILL", 5},
        {"windows, surface", Flood::WmfSurface, "META_EXTFLOODFILL", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = floods(c.kind);
        const uint64_t read = gdi::PixelsRead();
        Played p(file, kSide, kSide);
        const uint64_t pixelsRead = gdi::PixelsRead() - read;
        // the file may flood the picture 1024 times, and 16 pixels more for each of its bytes
        const size_t drawn = size_t((1024 * kPixels + 16.0 * double(file.size())) / kPixels);
        ASSERT_LT(drawn, size_t(kFloodPairs));
        EXPECT_EQ(p.trace.count, kFloodPairs - drawn);
        for (size_t i = 0; i < p.trace.skipped.size(); ++i) {
            const Skip& s = p.trace.skipped[i];
            EXPECT_EQ(s.record, c.firstPair + 2 * (drawn + i) + 1);
            EXPECT_EQ(s.name, c.record);
            EXPECT_EQ(s.why, "more flood fill than the file may paint");
        }
        EXPECT_LE(pixelsRead, uint64_t(drawn + 1) * uint64_t(kPixels));
        // the last fill drawn over the whole picture, the rectangle after the fills in its corner
        const TColor last = drawn % 2 ? kRed : kBlue;
        int wrong = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (x >= 74 && y >= 74 && (x <= 76 || y <= 76)) continue;  // the rectangle's edges
                wrong += at(p.bitmap, x, y) != (x > 76 && y > 76 ? kGreen : last);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A picture of a few hundred ordinary flood fills is drawn as before: a 400 x 300 grid of 300
// cells drawn with a black pen, each cell filled up to the black border or over its white
// surface, some filled again over their new colour, fills that start on the border (a border
// fill there does nothing; a surface fill of black recolours the whole grid) and some of the
// space around the grid. Every pixel is as an independent flood of the grid's pixels, four
// ways connected, gives it, and no record is skipped.
TEST(Metafile, OrdinaryFloodFillsDrawAsBefore) {
    constexpr int kW = 420, kH = 320, kCell = 20, kCols = 20, kRows = 15;
    const TColor colors[] = {kRed, kGreen, kBlue, kCyan, 0x00FFFF, 0x808080, 0x3366CC};
    struct Fill {
        int x, y;
        TColor color, brush;
        bool surface;
    };
    std::vector<Fill> fills;
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kCols; ++col) {
            const int k = row * kCols + col, x = 10 + col * kCell + 2 + k % 17, y = 10 + row * kCell + 2 + k % 13;
            const TColor brush = colors[size_t(k) % std::size(colors)];
            fills.push_back(k % 2 ? Fill{x, y, kWhite, brush, true} : Fill{x, y, kBlack, brush, false});
            if (k % 11 == 0) fills.push_back(Fill{x, y, brush, colors[size_t(k + 3) % std::size(colors)], true});
        }
    // (a logical unit is a little under a pixel, the frame being whole hundredths of a
    // millimetre: a point falls in the pixel before, and the cells' shared edges are two
    // pixels wide; these points fall on the same area either way)
    fills.push_back(Fill{10 + kCell, 15, kBlack, kRed, false});   // on the border: nothing
    fills.push_back(Fill{5, 5, kBlack, kBlue, false});            // the space around the grid
    fills.push_back(Fill{10 + kCell, 15, kBlack, kGreen, true});  // the whole grid
    fills.push_back(Fill{5, 5, kBlue, 0x3366CC, true});           // the space around it again
    ASSERT_GT(fills.size(), 300u);

    const auto picture = [&](bool filled) {
        EmfBuilder e(kW, kH);
        e.Record(EMR_SELECTOBJECT, {kBlackPen}).Record(EMR_SELECTOBJECT, {kNullBrush});
        for (int row = 0; row < kRows; ++row)
            for (int col = 0; col < kCols; ++col) rect(e, 10 + col * kCell, 10 + row * kCell, 10 + (col + 1) * kCell + 1, 10 + (row + 1) * kCell + 1);
        for (size_t i = 0; i < std::size(colors) && filled; ++i) e.Record(EMR_CREATEBRUSHINDIRECT, {uint32_t(i + 1), 0, u32(colors[i]), 0});
        for (const Fill& f : fills) {
            if (!filled) break;
            const size_t slot = size_t(std::find(std::begin(colors), std::end(colors), f.brush) - std::begin(colors)) + 1;
            e.Record(EMR_SELECTOBJECT, {uint32_t(slot)});
            e.Record(EMR_EXTFLOODFILL, {u32(f.x), u32(f.y), u32(f.color), f.surface ? FLOODFILLSURFACE : FLOODFILLBORDER});
        }
        return e.Finish();
    };
    Played grid(picture(false), kW, kH), p(picture(true), kW, kH);
    EXPECT_EQ(p.trace.count, 0u);
    // the grid's pixels, flooded here one fill after another
    std::vector<TColor> want = pixelsOf(grid.bitmap, kW, kH);
    for (const Fill& f : fills) {
        const auto takes = [&](int x, int y) { return (want[size_t(y * kW + x)] == f.color) == f.surface; };
        if (!takes(f.x, f.y)) continue;
        std::vector<uint8_t> seen(want.size(), 0);
        std::vector<std::pair<int, int>> todo{{f.x, f.y}};
        seen[size_t(f.y * kW + f.x)] = 1;
        std::vector<size_t> area;
        while (!todo.empty()) {
            const auto [x, y] = todo.back();
            todo.pop_back();
            area.push_back(size_t(y * kW + x));
            for (const auto& [nx, ny] : {std::pair{x - 1, y}, std::pair{x + 1, y}, std::pair{x, y - 1}, std::pair{x, y + 1}}) {
                if (nx < 0 || ny < 0 || nx >= kW || ny >= kH || seen[size_t(ny * kW + nx)] || !takes(nx, ny)) continue;
                seen[size_t(ny * kW + nx)] = 1;
                todo.push_back({nx, ny});
            }
        }
        for (size_t i : area) want[i] = f.brush;
    }
    const std::vector<TColor> got = pixelsOf(p.bitmap, kW, kH);
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
    EXPECT_EQ(wrong, 0u);
    // the first cell filled up to its border in red and then over its red in cyan, the second
    // over its white in green; the grid's lines recoloured
    EXPECT_EQ(at(p.bitmap, fills[0].x, fills[0].y), kCyan);
    EXPECT_EQ(at(p.bitmap, fills[2].x, fills[2].y), kGreen);
    EXPECT_EQ(at(grid.bitmap, 10 + kCell, 15), kBlack);
    EXPECT_EQ(at(p.bitmap, 10 + kCell, 15), kGreen);
}

// Records that mix, invert, flood or shade every pixel of the picture cost runs of its rows:
// a hundred of each over a 200 x 200 picture hand each row's run to one shading, read each
// row once a flood fill, and compute at most a few pixels of a row on their own.
TEST(Metafile, MixesInversionsFloodsAndGradientsPaintRunsOfRows) {
    constexpr int kSide = 200, kRepeats = 100;
    const Bytes whole = regionData({{0, 0, kSide, kSide}});
    std::vector<uint32_t> halves;
    for (int t = 0; t < kRepeats; ++t) halves.insert(halves.end(), {0, 1, 2});
    // the gradient's colour there: red, green and blue in proportion to the corners' nearness
    const TColor shaded = gdi::TriangleGradient({0, 0, 0xFF00, 0, 0}, {kSide, 0, 0, 0xFF00, 0}, {kSide, kSide, 0, 0, 0xFF00}, 100, 50);
    const struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        uint64_t oneByOne;  // each row's pixels computed alone, at most
        TColor at100x50;
    } cases[] = {
        {"xor", [](EmfBuilder& e) { e.Record(EMR_SETROP2, {gdi::R2_XORPEN}); for (int i = 0; i < kRepeats; ++i) rect(e, 0, 0, kSide + 1, kSide + 1); }, 0, kWhite},
        {"inversions", [&](EmfBuilder& e) { for (int i = 0; i < kRepeats; ++i) e.Record(EMR_INVERTRGN, {0, 0, kSide, kSide, uint32_t(whole.size())}, whole); }, 0, kWhite},
        {"floods", [](EmfBuilder& e) { for (int i = 0; i < kRepeats; ++i) e.Record(EMR_EXTFLOODFILL, {100, 100, 0x123456, FLOODFILLBORDER}); }, 0, kRed},
        {"gradient", [&](EmfBuilder& e) { gradient(e, GRADIENT_FILL_TRIANGLE, {{0, 0, kRed}, {kSide, 0, kGreen}, {kSide, kSide, kBlue}}, halves); }, 8, shaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(kSide, kSide);
        redNoPen(e);
        c.records(e);
        const uint64_t spans = gdi::SpansShaded(), alone = gdi::PixelsShadedOneByOne(), read = gdi::PixelsRead();
        Played p(e.Finish(), kSide, kSide);
        EXPECT_EQ(p.trace.count, 0u);
        EXPECT_LE(gdi::SpansShaded() - spans, uint64_t(kRepeats) * kSide);
        EXPECT_LE(gdi::PixelsShadedOneByOne() - alone, c.oneByOne * kRepeats * kSide);
        EXPECT_LE(gdi::PixelsRead() - read, uint64_t(kRepeats) * kSide * kSide);
        EXPECT_EQ(at(p.bitmap, 100, 50), c.at100x50);
    }
}

// Bit-block transfers of the brush alone (no bitmap) that mix it with what is there cost runs
// of rows as the mix modes do: 101 over a 200 x 200 picture hand each row's run to one
// shading and compute no pixel on its own; each pixel as the operation's bits say.
TEST(Metafile, BrushOnlyBlitsPaintRunsOfRows) {
    constexpr int kSide = 200, kRepeats = 101;
    const Dib checker = pixelsDib(2, 2, {kRed, kBlue, kBlue, kRed});
    const struct Case {
        const char* name;
        uint32_t rop;
        bool pattern;
    } cases[] = {
        {"DSTINVERT", gdi::DSTINVERT, false},
        {"PATINVERT", gdi::PATINVERT, false},
        {"PDna", 0x00A000C9, false},
        {"PATINVERT of a pattern", gdi::PATINVERT, true},
        {"DSTINVERT under a pattern", gdi::DSTINVERT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder e(kSide, kSide);
        redNoPen(e);
        if (c.pattern) patternBrush(e, EMR_CREATEDIBPATTERNBRUSHPT, 2, checker);
        for (int i = 0; i < kRepeats; ++i) e.Blt(0, 0, kSide, kSide, c.rop);
        const uint64_t spans = gdi::SpansShaded(), alone = gdi::PixelsShadedOneByOne();
        Played p(e.Finish(), kSide, kSide);
        EXPECT_EQ(p.trace.count, 0u);
        EXPECT_EQ(gdi::SpansShaded() - spans, uint64_t(kRepeats) * kSide);
        EXPECT_EQ(gdi::PixelsShadedOneByOne() - alone, 0u);
        // white under the operation 101 times with the brush's colour there
        const uint8_t code = uint8_t(c.rop >> 16);
        const auto mixed = [&](TColor brush) {
            TColor d = kWhite;
            for (int i = 0; i < kRepeats; ++i) {
                TColor next = 0;
                for (int bit = 0; bit < 24; ++bit)
                    next |= TColor((code >> (((brush >> bit) & 1) << 2 | ((d >> bit) & 1))) & 1) << bit;
                d = next;
            }
            return d;
        };
        EXPECT_EQ(at(p.bitmap, 100, 50), mixed(kRed));  // the solid brush, and the checker's red
        EXPECT_EQ(at(p.bitmap, 101, 50), mixed(c.pattern ? kBlue : kRed));
        EXPECT_EQ(at(p.bitmap, 199, 199), mixed(kRed));
    }
}
