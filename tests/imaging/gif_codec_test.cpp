// The GIF object model, reader, writer and codecs: the edge cases as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "imaging/gif.h"
#include "imaging_testutil.h"
#include "platform/rtl/scope_guard.h"
#include "platform/vcl/clipbrd.h"

using namespace imaging;

namespace {

using Bytes = std::vector<uint8_t>;

// A minimal GIF: 2x2 screen, two-colour global table, then the given blocks and a trailer.
Bytes gifWith(const Bytes& blocks, bool trailer = true) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    b.reserve(b.size() + blocks.size() + 1);
    for (uint8_t x : blocks) b.push_back(x);
    if (trailer) b.push_back(';');
    return b;
}

// One 2x2 image of colour 1: clear, 1, 1 repeated by a run code, end.
const Bytes kImage = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x8C, 0x0F, 0};

struct Result {
    std::unique_ptr<TGIFImage> image = std::make_unique<TGIFImage>();
    std::vector<std::string> warnings;
    std::string error;
};

Result load(const Bytes& bytes) {
    Result r;
    r.image->OnWarning = [&r](rtl::TObject*, int, const std::string& m) { r.warnings.push_back(m); };
    rtl::TBytesStream s(bytes.data(), int64_t(bytes.size()));
    try {
        r.image->LoadFromStream(s);
    } catch (const rtl::Exception& e) {
        r.error = e.Message;
    }
    return r;
}

Bytes save(TGIFImage& g) {
    rtl::TMemoryStream s;
    g.SaveToStream(s);
    return s.Bytes();
}

// A frame of the given size and data, added to the image.
TGIFSubImage* addFrame(TGIFImage& g, int w, int h, const Bytes& data) {
    auto f = std::make_unique<TGIFSubImage>(&g);
    f->SetBounds(3, w);
    f->SetBounds(4, h);
    f->AllocateData();
    std::copy(data.begin(), data.end(), f->Data());
    TGIFSubImage* p = f.get();
    g.AddFrame(f.release());
    return p;
}

// Walks an LZW code stream as a decoder sees it; answers the codes.
std::vector<int> codesOf(const Bytes& blocks, int minCodeSize) {
    Bytes data;
    for (size_t i = 0; i < blocks.size() && blocks[i];) {
        data.insert(data.end(), blocks.begin() + long(i) + 1, blocks.begin() + long(i) + 1 + blocks[i]);
        i += size_t(blocks[i]) + 1;
    }
    std::vector<int> codes;
    int clear = 1 << minCodeSize, width = minCodeSize + 1, next = clear + 2;
    bool afterClear = true;
    size_t bit = 0;
    while (bit + size_t(width) <= data.size() * 8) {
        int c = 0;
        for (int k = 0; k < width; ++k, ++bit) c |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
        codes.push_back(c);
        if (c == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            afterClear = true;
            continue;
        }
        if (c == clear + 1) break;
        if (!afterClear && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        afterClear = false;
    }
    return codes;
}

}  // namespace

TEST(GifReader, SignatureAndBlocks) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
        std::vector<std::string> warnings;
        int frames;
    } cases[] = {
        {"plain", gifWith(kImage), "", {}, 1},
        {"4 bytes before the signature", [] { Bytes b = {1, 2, 3, 4}; Bytes g = gifWith(kImage); b.insert(b.end(), g.begin(), g.end()); return b; }(), "", {}, 1},
        {"5 bytes before the signature", [] { Bytes b = {1, 2, 3, 4, 5}; Bytes g = gifWith(kImage); b.insert(b.end(), g.begin(), g.end()); return b; }(), "Invalid GIF signature", {}, 0},
        {"no trailer", gifWith(kImage, false), "", {}, 1},
        {"another byte for the trailer", [] { Bytes b = gifWith(kImage, false); b.push_back('x'); return b; }(), "", {"Unknown GIF block type", "Invalid Image trailer"}, 1},
        {"zero bytes between blocks", [] { Bytes b = {0, 0}; b.insert(b.end(), kImage.begin(), kImage.end()); b.push_back(0); b.insert(b.end(), kImage.begin(), kImage.end()); return gifWith(b); }(), "", {}, 2},
        {"width 0 takes the screen size", gifWith({0x2C, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0x8C, 0x0F, 0}), "", {"Image exceeds Logical Screen size"}, 1},
        {"application block size 10", gifWith([] { Bytes b = {'!', 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 2, 7, 7, 0}; b.insert(b.end(), kImage.begin(), kImage.end()); return b; }()), "", {}, 1},
        {"application block size 9", gifWith([] { Bytes b = {'!', 0xFF, 9, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0}; b.insert(b.end(), kImage.begin(), kImage.end()); return b; }()), "Unsupported Application Extension block size", {}, 0},
        {"unknown extension label skipped", gifWith([] { Bytes b = {'!', 0x77, 3, 1, 2, 3, 0}; b.insert(b.end(), kImage.begin(), kImage.end()); return b; }()), "", {"Unknown extension type"}, 1},
        {"minimum code size 0", gifWith({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 1, 0, 0}), "Invalid GIF data", {}, 0},
        {"minimum code size 1", gifWith({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1, 2, 0x06, 0x64, 0}), "", {}, 1},
        {"minimum code size 12", gifWith({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 12, 1, 0, 0}), "Invalid GIF data", {}, 0},
        {"huge frame without data", gifWith({0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 1, 0, 0}), "Premature end of data", {}, 0},
        {"data ends early", gifWith({0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0, 2, 2, 0x4C, 0x12, 0}), "", {"Decoder bit buffer under-run"}, 1},
        {"sub-block longer than the file", gifWith({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 9, 0x0C}, false), "", {"Premature end of data"}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = load(c.bytes);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.warnings, c.warnings);
        if (c.error.empty()) {
            EXPECT_EQ(r.image->Images().Count(), c.frames);
        }
    }
}

TEST(GifReader, TrailingDataAfterEndCodeDoesNotLoseLaterFrames) {
    // the first image's end code is followed by two more sub-blocks of junk
    Bytes first = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x8C, 0x0F, 3, 0xAA, 0xBB, 0xCC, 2, '!', ',', 0};
    Bytes blocks = first;
    blocks.insert(blocks.end(), kImage.begin(), kImage.end());
    Result r = load(gifWith(blocks));
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.image->Images().Count(), 2);
    EXPECT_EQ(r.image->Images().SubImages(1)->Pixel(1, 1), 1);
}

TEST(GifReader, EarlyEndLeavesFillValue) {
    // transparent index 1: undecoded pixels keep it
    Bytes blocks = {'!', 0xF9, 4, 1, 0, 0, 1, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 1, 0x04, 0};
    Result r = load(gifWith(blocks));
    ASSERT_EQ(r.error, "");
    TGIFSubImage* f = r.image->Images().SubImages(0);
    EXPECT_TRUE(f->Transparent());
    EXPECT_EQ(f->Pixel(0, 0), 0);  // the one decoded pixel
    EXPECT_EQ(f->Pixel(1, 1), 1);
}

// A two-colour stream may use one-bit minimum codes: two-bit codes that widen to three
// once the first free code is taken, as ImageMagick and giflib read it.
TEST(GifReader, MinimumCodeSizeOne) {
    // 2 x 2: clear, 1 at two bits; 0, 0, 1 and end at three
    Result r = load(gifWith({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1, 2, 0x06, 0x64, 0}));
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    TGIFSubImage* f = r.image->Images().SubImages(0);
    EXPECT_FALSE(f->CutShort());
    EXPECT_EQ(f->Pixel(0, 0), 1);
    EXPECT_EQ(f->Pixel(1, 0), 0);
    EXPECT_EQ(f->Pixel(0, 1), 0);
    EXPECT_EQ(f->Pixel(1, 1), 1);
}

// A frame whose data end early, with or without an end code, keeps what it decoded and
// the frames after it are read: a 3-frame file with a short middle frame has 3 frames, and
// writing it writes 3.
TEST(GifReader, FramesAfterAShortFrameAreRead) {
    Bytes blocks = kImage;
    // clear, 1, end: one pixel of four
    Bytes shortFrame = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x4C, 0x01, 0};
    blocks.insert(blocks.end(), shortFrame.begin(), shortFrame.end());
    blocks.insert(blocks.end(), kImage.begin(), kImage.end());
    Result r = load(gifWith(blocks));
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.image->Images().Count(), 3);
    EXPECT_TRUE(r.image->Images().SubImages(1)->CutShort());
    EXPECT_EQ(r.image->Images().SubImages(1)->Pixel(0, 0), 1);
    EXPECT_EQ(r.image->Images().SubImages(2)->Pixel(1, 1), 1);
    Result back = load(save(*r.image));
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.image->Images().Count(), 3);
}

// A few hundred bytes declaring forty 4000 x 4000 frames whose data stop after a few codes:
// each keeps what it decoded, but reading stops once such frames leave 2^24 pixels
// undecoded, so neither time nor memory grows with the declared sizes.
TEST(GifReader, FramesAfterDataThatRanShortAreNotRead) {
    auto cutFrame = [] {
        // 4000 x 4000, minimum code size 2: clear, 1, 1, 1 in one sub-block, then the terminator
        return Bytes{0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 2, 0x4C, 0x02, 0};
    };
    Bytes blocks;
    for (int i = 0; i < 40; ++i) {
        Bytes f = cutFrame();
        blocks.insert(blocks.end(), f.begin(), f.end());
    }
    Result r = load(gifWith(blocks));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.warnings, std::vector<std::string>(2, "Decoder bit buffer under-run"));
    ASSERT_EQ(r.image->Images().Count(), 2);
    TGIFSubImage* f = r.image->Images().SubImages(0);
    EXPECT_TRUE(f->CutShort());
    EXPECT_EQ(f->Pixel(0, 0), 1);
    EXPECT_EQ(f->Pixel(1, 0), 1);
    EXPECT_EQ(f->Pixel(3999, 3999), 0);
    // small short frames are kept, and so is what follows them
    blocks = kImage;
    Bytes cut = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 1, 0x04, 0};
    blocks.insert(blocks.end(), cut.begin(), cut.end());
    blocks.insert(blocks.end(), kImage.begin(), kImage.end());
    r = load(gifWith(blocks));
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.image->Images().Count(), 3);
    EXPECT_FALSE(r.image->Images().SubImages(0)->CutShort());
    EXPECT_TRUE(r.image->Images().SubImages(1)->CutShort());
    EXPECT_FALSE(r.image->Images().SubImages(2)->CutShort());
}

// Frames larger than the picture limit are refused before anything is allocated for them;
// the limit can be set, and a frame at the limit loads.
TEST(GifReader, FramesBeyondThePictureLimitAreRefused) {
    const int64_t before = gdi::MaxPicturePixels();
    EXPECT_EQ(before, int64_t(1) << 28);
    rtl::ScopeGuard restore([before] { gdi::SetMaxPicturePixels(before); });
    gdi::SetMaxPicturePixels(4);
    EXPECT_EQ(load(gifWith(kImage)).error, "");
    gdi::SetMaxPicturePixels(3);
    Result r = load(gifWith(kImage));
    EXPECT_EQ(r.error, "Image dimensions exceed the largest picture allowed");
    // at the default limit a 16384 x 16385 frame is refused however much data follows it
    gdi::SetMaxPicturePixels(before);
    Bytes big = {0x2C, 0, 0, 0, 0, 0x00, 0x40, 0x01, 0x40, 0, 2};
    for (int i = 0; i < 3000; ++i) {
        Bytes block(256, 0x55);
        block[0] = 255;
        big.insert(big.end(), block.begin(), block.end());
    }
    big.push_back(0);
    r = load(gifWith(big));
    EXPECT_EQ(r.error, "Image dimensions exceed the largest picture allowed");
    // a screen beyond the limit loads (a browser shows its frames), but no picture of its
    // size is composed
    Bytes huge = gifWith(kImage);
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
    r = load(huge);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.image->Images().Count(), 1);
    try {
        r.image->Bitmap();
        ADD_FAILURE() << "a 65535 x 65535 picture was composed";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Image dimensions exceed the largest picture allowed");
    }
}

TEST(GifCodec, InterlacedRowOrder) {
    // rows hold their stream position: the decoder must put them in pass order
    Bytes data(10);
    for (int i = 0; i < 10; ++i) data[size_t(i)] = uint8_t(i);
    rtl::TMemoryStream s;
    GIFCompress(s, 4, 16, data.data(), false, 10, 1, 0);
    s.SetPosition(0);
    Bytes out(10, 0xEE);
    GIFDecompress(s, out.data(), 1, 10, true, 0);
    const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[size_t(order[i])], i) << i;
    // and the encoder writes in the same order
    rtl::TMemoryStream s2;
    GIFCompress(s2, 4, 16, data.data(), true, 10, 1, 0);
    s2.SetPosition(0);
    Bytes back(10);
    GIFDecompress(s2, back.data(), 1, 10, true, 0);
    EXPECT_EQ(back, data);
}

TEST(GifCodec, OnePixelAndSmallTables) {
    rtl::TMemoryStream s;
    uint8_t px = 1;
    GIFCompress(s, 1, 2, &px, false, 1, 1, 0);
    // minimum code size 2; codes clear (4), 1, end (5) at 3 bits, least significant first
    EXPECT_EQ(s.Bytes(), (Bytes{2, 2, 0x4C, 0x01, 0}));
    uint8_t bad = 2;
    rtl::TMemoryStream s2;
    try {
        GIFCompress(s2, 1, 2, &bad, false, 1, 1, 0);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Color not in color table");
    }
}

TEST(GifCodec, RoundTripsAndClearsAfter4094Codes) {
    std::mt19937 rng(3);
    for (int encoding : {0, 1}) {
        // the large frame's codes outrun the reader's buffer many times over
        for (auto [bpp, w, h] : {std::tuple{1, 157, 93}, {2, 157, 93}, {4, 157, 93}, {8, 157, 93}, {8, 911, 377}}) {
            Bytes data(size_t(w * h));
            // runs and noise
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = uint8_t((i / 7 % 3 == 0 ? rng() : (i / 13)) % (1u << bpp));
            for (bool interlaced : {false, true}) {
                rtl::TMemoryStream s;
                GIFCompress(s, bpp, 1 << bpp, data.data(), interlaced, h, w, encoding);
                s.SetPosition(0);
                Bytes back(data.size(), 0);
                std::vector<std::string> warnings;
                GIFDecompress(s, back.data(), w, h, interlaced, 0,
                              [&](rtl::TObject*, int, const std::string& m) { warnings.push_back(m); });
                EXPECT_EQ(back, data) << "encoding " << encoding << " bpp " << bpp << " " << w << "x" << h;
                EXPECT_TRUE(warnings.empty());
                EXPECT_EQ(s.Position(), s.Size()) << "the terminator is consumed";
                if (encoding == 0 && bpp == 8 && !interlaced && w == 157) {
                    Bytes blocks(s.Bytes().begin() + 1, s.Bytes().end());
                    std::vector<int> codes = codesOf(blocks, 8);
                    int clears = int(std::count(codes.begin(), codes.end(), 256));
                    EXPECT_GE(clears, 2) << "a clear after every 4094 dictionary codes";
                    EXPECT_EQ(codes.back(), 257);
                }
            }
        }
    }
}

TEST(GifWriter, VersionsTablesAndInterlace) {
    TGIFImage g;
    try {
        save(g);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Unsupported GIF version");
    }
    for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0x101010u, 0xFFFFFFu}) g.GlobalColorMap().AddColor(vcl::TColor(c));
    TGIFSubImage* f = addFrame(g, 2, 2, {0, 1, 2, 4});
    Bytes b = save(g);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    EXPECT_EQ(b[10] & 0x87, 0x82) << "global table of 5 colours: 8 entries";
    for (int i = 5; i < 8; ++i) EXPECT_EQ(b[13 + 3 * i] | b[14 + 3 * i] | b[15 + 3 * i], 0) << "padding black";
    EXPECT_EQ(b[13 + 24], 0x2C);
    // an extension makes it 89a; a local table clears the interlace flag
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetDelay(7);
    f->Extensions().Add(std::move(gce));
    f->SetInterlaced(true);
    f->ColorMap().AddColor(0);
    f->ColorMap().AddColor(0xFFFFFF);
    f->ColorMap().AddColor(0x00FFFF);
    f->ColorMap().AddColor(0x123456);
    f->ColorMap().AddColor(0x654321);
    b = save(g);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
    Result r = load(b);
    ASSERT_EQ(r.error, "");
    TGIFSubImage* back = r.image->Images().SubImages(0);
    EXPECT_FALSE(back->Interlaced());
    EXPECT_EQ(back->ColorMap().Count(), 8);
    EXPECT_EQ(back->GraphicControlExtension()->Delay(), 7);
    EXPECT_EQ(back->Pixel(0, 1), 2);
    EXPECT_EQ(back->Pixel(1, 1), 4);
}

TEST(GifModel, ColorMapsAndFrames) {
    TGIFImage g;
    TGIFGlobalColorMap& m = g.GlobalColorMap();
    EXPECT_EQ(m.BitsPerPixel(), 0);
    for (int i = 0; i < 3; ++i) m.AddColor(i);
    EXPECT_EQ(m.BitsPerPixel(), 2);
    EXPECT_EQ(m.AddColor(1), 1) << "an existing colour is found";
    for (int i = 3; i < 256; ++i) m.AddColor(i);
    EXPECT_EQ(m.BitsPerPixel(), 8);
    try {
        m.AddColor(0x777777);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Color table overflow");
    }
    std::vector<std::string> warnings;
    g.OnWarning = [&](rtl::TObject*, int, const std::string& s) { warnings.push_back(s); };
    TGIFLocalColorMap local(nullptr);
    g.GlobalColorMap().Clear();
    for (int i = 0; i < 16; ++i) g.GlobalColorMap().AddColor(i * 3);
    EXPECT_EQ(g.GlobalColorMap().GetColor(300), 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid color index"});
    g.GlobalColorMap().Clear();
    EXPECT_THROW(g.GlobalColorMap().GetColor(0), GIFException);
    // a bitmap as a frame widens the screen
    warnings.clear();
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf8bit);
    b.SetSize(10, 10);
    g.AddFrame(&b);
    EXPECT_EQ(g.GetWidth(), 10);
    EXPECT_EQ(g.GetHeight(), 10);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                  "Image height too small for contained frames",
                                                  "Image exceeds Logical Screen size"}));
    try {
        g.SetWidth(5);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Image width too small for contained frames");
    }
    EXPECT_THROW(g.AddFrame(&g.Header()), GIFException);
}

TEST(GifModel, TrueColourBitmapBecomesWebPaletteFrame) {
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b.SetSize(3, 1);
    b.Canvas()->SetPixel(0, 0, 0x0000FF);  // red
    b.Canvas()->SetPixel(1, 0, 0x303030);  // 48 gray
    b.Canvas()->SetPixel(2, 0, 0x2F2F2F);  // 47 gray, nearer 51 than 0
    TGIFImage g;
    g.Assign(&b);
    ASSERT_EQ(g.Images().Count(), 1);
    TGIFSubImage* f = g.Images().SubImages(0);
    EXPECT_EQ(f->ColorMap().Count(), 216);
    EXPECT_EQ(f->Pixel(0, 0), 180);
    EXPECT_EQ(f->Pixel(1, 0), 43);
    EXPECT_EQ(f->Pixel(2, 0), 43);
    // back to a bitmap through the composed view
    vcl::TBitmap out;
    out.Assign(&g);
    EXPECT_EQ(out.Width(), 3);
    EXPECT_EQ(out.Canvas()->GetPixel(0, 0), 0x0000FF);
}

TEST(GifModel, DeviceBitmapsCollectTheirColours) {
    vcl::TBitmap b;  // the device format
    b.SetSize(4, 2);
    const vcl::TColor colours[8] = {0x0000FF, 0x00FF00, 0x0000FF, 0x123456, 0x00FF00, 0x0000FF, 0, 0x123456};
    for (int i = 0; i < 8; ++i) b.Canvas()->SetPixel(i % 4, i / 4, colours[i]);
    TGIFImage g;
    g.Assign(&b);
    TGIFSubImage* f = g.Images().SubImages(0);
    ASSERT_EQ(f->ColorMap().Count(), 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f->ColorMap().GetColor(f->Pixel(i % 4, i / 4)), colours[i]) << i;
    // a true-colour bitmap kept by reduction mode 0 goes the same way, up to 256 colours
    vcl::TBitmap deep;
    deep.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    deep.SetSize(300, 1);
    for (int x = 0; x < 300; ++x) deep.Canvas()->SetPixel(x, 0, x);
    TGIFImage none;
    none.ColorReduction = 0;
    try {
        none.Assign(&deep);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Color table overflow");
    }
}

TEST(GifModel, AssignCopiesFramesAndExtensions) {
    Bytes blocks = {'!', 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0, '!', 0xF9, 4, 9, 10, 0, 1, 0};
    blocks.insert(blocks.end(), kImage.begin(), kImage.end());
    Result r = load(gifWith(blocks));
    ASSERT_EQ(r.error, "");
    std::vector<std::string> stages;
    r.image->OnProgress = [&](rtl::TObject*, vcl::TProgressStage st, uint8_t p, bool, const vcl::TRect&,
                              const std::string& m) { stages.push_back(m + std::to_string(int(st)) + ":" + std::to_string(p)); };
    TGIFImage copy;
    copy.Assign(r.image.get());
    EXPECT_EQ(stages, (std::vector<std::string>{"Copying...0:0", "Copying...1:100", "Copying...2:100"}));
    ASSERT_EQ(copy.Images().Count(), 1);
    TGIFSubImage* f = copy.Images().SubImages(0);
    EXPECT_EQ(f->Extensions().Count(), 2);
    EXPECT_NE(f->Extensions().Extensions(0), r.image->Images().SubImages(0)->Extensions().Extensions(0));
    EXPECT_EQ(f->GraphicControlExtension()->Disposal(), 2);
    EXPECT_TRUE(f->Transparent());
    EXPECT_EQ(save(copy), save(*r.image)) << "a copy writes the same bytes";
}

TEST(GifClipboard, GifFormatTravelsBesideTheBitmap) {
    Result r = load(gifWith(kImage));
    ASSERT_EQ(r.error, "");
    vcl::Clipboard().Assign(r.image.get());
    EXPECT_TRUE(vcl::Clipboard().HasFormat(vcl::CF_BITMAP));
    EXPECT_TRUE(vcl::Clipboard().HasFormat(CF_GIF()));
    EXPECT_EQ(CF_GIF(), vcl::RegisterClipboardFormat("GIF Image"));
    TGIFImage pasted;
    pasted.LoadFromClipboardFormat(vcl::CF_BITMAP, vcl::Clipboard().GetAsHandle(vcl::CF_BITMAP), nullptr);
    ASSERT_EQ(pasted.Images().Count(), 1);
    EXPECT_EQ(pasted.Images().SubImages(0)->Pixel(0, 0), 1);
    vcl::Clipboard().Clear();
}

// A load of the first frame alone stops after it: the frame is the one a whole load reads,
// and a cut-short or broken later frame goes unread.
TEST(GifReader, FirstFrameOnlyStopsAfterTheFirstFrame) {
    std::mt19937 rng(5);
    TGIFImage g;
    for (int i = 0; i < 256; ++i) g.GlobalColorMap().AddColor(vcl::TColor(i * 0x010101));
    const int w = 640, h = 300;
    for (int k = 0; k < 3; ++k) {
        Bytes data(size_t(w * h));
        for (auto& d : data) d = uint8_t(rng() % (k + 2) * 60);
        TGIFSubImage* f = addFrame(g, w, h, data);
        f->SetInterlaced(k == 0);
    }
    Bytes file = save(g);
    Result whole = load(file);
    ASSERT_EQ(whole.image->Images().Count(), 3);
    for (size_t cut : {size_t(0), file.size() / 2}) {
        Bytes bytes(file.begin(), file.end() - std::ptrdiff_t(cut));
        Result first;
        first.image->FirstFrameOnly = true;
        first.image->OnWarning = [&first](rtl::TObject*, int, const std::string& m) { first.warnings.push_back(m); };
        rtl::TBytesStream s(bytes.data(), int64_t(bytes.size()));
        first.image->LoadFromStream(s);
        ASSERT_EQ(first.image->Images().Count(), 1) << "cut " << cut;
        TGIFSubImage* a = first.image->Images().SubImages(0);
        TGIFSubImage* b = whole.image->Images().SubImages(0);
        EXPECT_TRUE(a->Interlaced());
        EXPECT_TRUE(std::equal(a->Data(), a->Data() + a->DataSize(), b->Data(), b->Data() + b->DataSize()));
        EXPECT_TRUE(first.warnings.empty()) << first.warnings.front();
        EXPECT_LT(s.Position(), int64_t(file.size()) / 2) << "the later frames are not read";
    }
}

// Reading, copying, writing and freeing a GIF of many one-pixel frames (without local
// tables, so each frame's writer asks the image for its bits per pixel) costs work in
// proportion to the frames: four times the frames, about four times the list work.
TEST(GifFrames, WorkGrowsWithTheFramesNotTheirSquare) {
    auto work = [](int frames) {
        const Bytes frame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
        Bytes blocks;
        for (int i = 0; i < frames; ++i) blocks.insert(blocks.end(), frame.begin(), frame.end());
        const Bytes file = gifWith(blocks);
        const uint64_t before = GIFListWork();
        {
            Result r = load(file);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.image->Images().Count(), frames);
            TGIFImage copy;
            copy.Assign(r.image.get());
            Result back = load(save(copy));
            EXPECT_EQ(back.image->Images().Count(), frames);
            EXPECT_EQ(back.image->Images().SubImages(frames - 1)->Pixel(0, 0), 0);
        }
        return GIFListWork() - before;
    };
    const uint64_t small = work(1000), large = work(4000);
    EXPECT_GE(small, 1000u);
    EXPECT_LE(large, small * 5) << "1,000 frames: " << small << ", 4,000 frames: " << large;
}
