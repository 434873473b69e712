// The metafile picture: enhanced metafiles written by libEMF and Windows metafiles made
// here, played onto bitmaps, checked at known pixels and against libwmf's rendering;
// malformed records; the picture class by extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "platform/vcl/metafile.h"

using namespace vcl;

namespace {

using Bytes = std::vector<uint8_t>;

// A Windows metafile under construction: the placeable header, the standard header and
// records of 16-bit words.
class WmfBuilder {
public:
    WmfBuilder(int16_t l, int16_t t, int16_t r, int16_t b, uint16_t inch) {
        put32(0x9AC6CDD7);
        put16(0);
        for (int16_t v : {l, t, r, b}) put16(uint16_t(v));
        put16(inch);
        put32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(FData[i] | FData[i + 1] << 8);
        put16(sum);
        FHeader = FData.size();
        for (uint16_t w : {1, 9, 0x300, 0, 0, 3, 0, 0, 0}) put16(w);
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

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0,
                 kYellow = 0x00FFFF, kMagenta = 0xFF00FF;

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
