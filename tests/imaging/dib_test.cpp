// The image model: formats, default palettes, pixel procedures, colour matching, frames.
#include <gtest/gtest.h>

#include <random>

#include "imaging/dibgraphic.h"
#include "imaging/icon.h"
#include "platform/rtl/scope_guard.h"
#include "platform/vcl/clipbrd.h"
#include "platform/graphics/graphics.h"

using namespace imaging;

TEST(DibGraphic, FormatTableAndRowSizes) {
    // Rows are padded to 4 bytes. 9 pixels at 4 bits are 36 bits, or 5 bytes, padded to 8. 3
    // pixels at 24 bits are 9 bytes, padded to 12.
    struct Case { TImageFormat f; int bits; const char* name; int width; int bpl; } cases[] = {
        {ifBlackWhite, 1, "Black and white", 1, 4},   {ifGray16, 4, "16 shades of gray", 9, 8},
        {ifGray256, 8, "256 shades of gray", 5, 8},   {ifColor16, 4, "16 color", 1, 4},
        {ifColor256, 8, "256 color", 4, 4},           {ifTrueColor, 24, "True color", 3, 12}};
    for (auto& c : cases) {
        EXPECT_EQ(ImageFormatBitCount(c.f), c.bits);
        EXPECT_EQ(ImageFormatName(c.f), c.name);
        TDibGraphic g;
        g.NewImage(c.width, 2, c.f, nullptr, 0, 0);
        EXPECT_EQ(g.BytesPerLine(), c.bpl) << c.name;
        // Palette formats get 2^bits entries, and true colour gets none.
        EXPECT_EQ(g.LogPalette().palNumEntries, c.f == ifTrueColor ? 0 : 1 << c.bits) << c.name;
    }
    // 0x85 & 0x7F = 5.
    EXPECT_EQ(ImageFormatBitCount(TImageFormat(0x85)), 24) << "masked with 0x7F";
    // 6 is past the known formats, so the bit count throws, while the name of 9 is only an empty
    // string.
    EXPECT_THROW(ImageFormatBitCount(TImageFormat(6)), EEnvisionError);
    EXPECT_EQ(ImageFormatName(TImageFormat(9)), "");
    TDibGraphic g;
    EXPECT_THROW(g.NewImage(1, 1, TImageFormat(6), nullptr, 0, 0), EEnvisionError);
    EXPECT_TRUE(g.GetEmpty()) << "a failed NewImage leaves the image empty";
}

TEST(DibGraphic, DefaultPalettes) {
    const TPaletteRecord* c16 = DefaultPalette(ifColor16);
    EXPECT_EQ(c16->palVersion, 0x300);
    EXPECT_EQ(c16->palPalEntry[6].rgbBlue, 0xAA);
    EXPECT_EQ(c16->palPalEntry[6].rgbGreen, 0x55);
    EXPECT_EQ(c16->palPalEntry[6].rgbRed, 0x00);
    const TPaletteRecord* c256 = DefaultPalette(ifColor256);
    EXPECT_EQ(c256->palPalEntry[9].rgbRed, 0xFF);
    // The expected values fit widening a 6-bit value v to (v << 2) | (v >> 4). 5 gives 20, 28
    // gives 112 | 1 = 113, 11 gives 44, and 63 gives 255.
    EXPECT_EQ(c256->palPalEntry[17].rgbBlue, 20);  // ramp value 5 widened
    // first ring step (a, a, e) = (0, 0, 63): VGA red in the first byte
    EXPECT_EQ(c256->palPalEntry[32].rgbBlue, 0);
    EXPECT_EQ(c256->palPalEntry[32].rgbRed, 255);
    // ring 4 (levels 0..28), step (e, a, a): red 28 -> 113 in the first byte
    EXPECT_EQ(c256->palPalEntry[32 + 3 * 24 + 8].rgbBlue, 113);
    EXPECT_EQ(c256->palPalEntry[247].rgbBlue, 44);  // last ring's last step (a, b, e): red 11 widened
    // Entries 248 to 255 have zero red and blue.
    for (int i = 248; i < 256; ++i) EXPECT_EQ(c256->palPalEntry[i].rgbRed | c256->palPalEntry[i].rgbBlue, 0);
    EXPECT_EQ(DefaultPalette(ifGray16)->palPalEntry[15].rgbGreen, 255);
    EXPECT_EQ(DefaultPalette(ifTrueColor), nullptr);
}

TEST(DibGraphic, ResolutionAndSizeErrors) {
    TDibGraphic g;
    // Width can only change through NewImage, even when there is no image yet.
    EXPECT_THROW(g.SetWidth(5), EEnvisionError) << "also on an empty image";
    g.NewImage(2, 2, ifTrueColor, nullptr, 96, 300);
    EXPECT_EQ(g.GetXDpi(), 96);
    EXPECT_EQ(g.GetYDpi(), 300);
    g.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
    // A resolution of 0 takes the screen's.
    EXPECT_EQ(g.GetXDpi(), 96) << "the screen's resolution";
    try {
        g.SetHeight(3);
        FAIL();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "Dimensions must be change with the NewImage method");
    }
    // new bits start zeroed
    for (int y = 0; y < 2; ++y) EXPECT_EQ(g.GetPixel(1, y), 0u);
    TDibGraphic empty, target;
    target.NewImage(3, 3, ifGray256, nullptr, 0, 0);
    // Assigning an empty graphic empties the target.
    target.Assign(&empty);
    EXPECT_TRUE(target.GetEmpty());
    // every reader sizes its picture here: beyond the picture limit nothing is allocated
    const int64_t before = gdi::MaxPicturePixels();
    // The guard restores the global limit even if an assertion ends the test early.
    rtl::ScopeGuard restore([before] { gdi::SetMaxPicturePixels(before); });
    gdi::SetMaxPicturePixels(12);
    // 4 × 3 = 12 pixels is exactly at the limit and is allowed; 13 × 1 is over it and is refused.
    target.NewImage(4, 3, ifColor256, nullptr, 0, 0);
    EXPECT_EQ(target.GetWidth(), 4);
    try {
        target.NewImage(13, 1, ifColor256, nullptr, 0, 0);
        FAIL();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "Image dimensions exceed the largest picture allowed");
    }
    EXPECT_TRUE(target.GetEmpty());
}

TEST(DibGraphic, PixelProcedures) {
    TDibGraphic bw;
    bw.NewImage(9, 1, ifBlackWhite, nullptr, 0, 0);
    // Going by these checks, at 1 bit any nonzero low byte sets the bit. Pixel 0 is bit 7 of byte
    // 0, and pixel 8 is bit 7 of byte 1.
    bw.SetPixelIndex(0, 0, 2);
    EXPECT_EQ(bw.ScanLine(0)[0], 0x80);
    bw.SetPixelIndex(0, 0, 0);
    EXPECT_EQ(bw.ScanLine(0)[0], 0x00);
    bw.SetPixelIndex(8, 0, 1);
    EXPECT_EQ(bw.ScanLine(0)[1], 0x80);
    bw.SetPixelIndex(8, 0, 0x100);
    EXPECT_EQ(bw.ScanLine(0)[1], 0x00) << "only the low byte of the index counts";
    TDibGraphic c16;
    c16.NewImage(3, 2, ifColor16, nullptr, 0, 0);
    c16.SetPixelIndex(1, 1, 0xA);
    c16.SetPixelIndex(0, 1, 0x5);
    // At 4 bits the even pixel takes the high nibble, so 5 at x = 0 and A at x = 1 give 0x5A.
    EXPECT_EQ(c16.ScanLine(1)[0], 0x5A);
    EXPECT_EQ(c16.GetPixelIndex(1, 1), 0xA);
    EXPECT_EQ(c16.GetPixel(0, 1), MakeRgb(0xAA, 0x00, 0xAA)) << "entry 5 of the 16-colour table";
    // rows are counted from the top of a bottom-up DIB
    EXPECT_EQ(c16.ScanLine(1), c16.Bits());
    TDibGraphic tc;
    tc.NewImage(2, 1, ifTrueColor, nullptr, 0, 0);
    // The top byte is dropped, and the low byte of 0x123456 (blue, 0x56) lands at byte 3, the
    // start of pixel 1.
    tc.SetPixel(1, 0, 0xFF123456);
    EXPECT_EQ(tc.ScanLine(0)[3], 0x56);
    EXPECT_EQ(tc.GetPixel(1, 0), 0x123456u);
    try {
        tc.GetPixelIndex(0, 0);
        FAIL();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "The image does not have a palette");
    }
    EXPECT_THROW(tc.SetPixelIndex(0, 0, 1), EEnvisionError);
    // SetPixel on a palette image picks the nearest entry
    TDibGraphic g;
    g.NewImage(1, 1, ifGray256, nullptr, 0, 0);
    g.SetPixel(0, 0, MakeRgb(100, 110, 120));
    // Grey 110 is at squared distance 10² + 0 + 10² = 200 from the colour, the least of any grey.
    EXPECT_EQ(g.GetPixelIndex(0, 0), 110);
    uint8_t rgb[7] = {1, 2, 3, 4, 5, 6, 7};
    // Red and blue swap within each whole 3-byte group. The seventh byte is a partial group and
    // stays as it was.
    SwapRedBlue(rgb, 7);
    EXPECT_EQ(rgb[0], 3);
    EXPECT_EQ(rgb[5], 4);
    EXPECT_EQ(rgb[6], 7);
}

TEST(ColorMatching, EqualsBruteForceOnRandomPalettes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        TPaletteRecord pal{};
        pal.palVersion = 0x300;
        // Palettes of 1 to 256 entries. Every third round copies entry 0 into the last slot, and
        // every fifth query asks for an exact entry colour.
        pal.palNumEntries = uint16_t(1 + rng() % 256);
        for (int i = 0; i < pal.palNumEntries; ++i)
            pal.palPalEntry[i] = gdi::RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        if (round % 3 == 0) pal.palPalEntry[pal.palNumEntries - 1] = pal.palPalEntry[0];  // duplicates
        TRgbToPaletteConverter conv(&pal);
        for (int k = 0; k < 300; ++k) {
            uint32_t c = (k % 5 == 0) ? MakeRgb(pal.palPalEntry[k % pal.palNumEntries].rgbBlue,
                                                pal.palPalEntry[k % pal.palNumEntries].rgbGreen,
                                                pal.palPalEntry[k % pal.palNumEntries].rgbRed)
                                      : uint32_t(rng()) & 0xFFFFFF;
            int best = 0, bestD = INT32_MAX;
            for (int i = 0; i < pal.palNumEntries; ++i) {
                int db = int(c & 0xFF) - pal.palPalEntry[i].rgbBlue;
                int dg = int((c >> 8) & 0xFF) - pal.palPalEntry[i].rgbGreen;
                int dr = int((c >> 16) & 0xFF) - pal.palPalEntry[i].rgbRed;
                int d = db * db + dg * dg + dr * dr;
                // The strict < gives a repeated colour to its lowest index.
                if (d < bestD) { bestD = d; best = i; }
            }
            // The top byte 0xAB must be ignored, and the repeat call must agree with the first.
            ASSERT_EQ(conv.NearestPaletteIndex(c | 0xAB000000), best) << "round " << round;
            ASSERT_EQ(conv.NearestPaletteIndex(c), best) << "cached answer";
        }
    }
}

TEST(ColorMatching, CacheSlotsSharedByColours1020Apart) {
    TPaletteRecord pal{};
    pal.palVersion = 0x300;
    pal.palNumEntries = 3;
    pal.palPalEntry[0] = {10, 0, 0, 0};
    pal.palPalEntry[1] = {6, 4, 0, 0};
    pal.palPalEntry[2] = {10, 0, 0, 0};  // repeats entry 0
    TRgbToPaletteConverter conv(&pal);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(conv.NearestPaletteIndex(10), 0) << "the first entry of a repeated colour";
        // Going by the test name, 10 and 1030 share a cache slot. 1030 is 0x406, green 4 and blue
        // 6, which is exactly entry 1. Alternating them checks that neither answer replaces the
        // other.
        EXPECT_EQ(conv.NearestPaletteIndex(10 + 1020), 1);
    }
    TPaletteRecord none{};
    TRgbToPaletteConverter empty(&none);
    // With no entries the answer is 0.
    EXPECT_EQ(empty.NearestPaletteIndex(0x123456), 0);
}

namespace {
// A format with three images, each a 1x1 gray image holding its index.
class TThreeImages : public TDibGraphic {
    VCL_GRAPHIC_CLASS(TThreeImages)
public:
    // The stream is ignored, and there are always three images.
    int GetImageCount(rtl::TStream&) override { return 3; }
    void LoadImageFromStream(rtl::TStream&, int Index) override {
        NewImage(1, 1, ifGray256, nullptr, 0, 0);
        SetPixelIndex(0, 0, Index);
    }
};
VCL_IMPLEMENT_GRAPHIC_CLASS(TThreeImages, TDibGraphic, new TThreeImages)
}  // namespace

TEST(DibGraphic, FramesAndAnimation) {
    TThreeImages g;
    rtl::TMemoryStream s;
    g.SetAnimate(true);
    // With no frames loaded, turning animation on does not start the timer.
    EXPECT_FALSE(g.FrameTimerEnabled()) << "no frames: the timer stays off";
    g.SetAnimate(false);
    g.SetLoadAllImages(true);
    g.LoadFromStream(s);
    EXPECT_EQ(g.GetFrameCount(), 3);
    // Frames are numbered from 1, and frame n shows the value n, so the Index passed to
    // LoadImageFromStream matches the frame number.
    EXPECT_EQ(g.CurrentFrame(), 1);
    EXPECT_EQ(g.GetPixelIndex(0, 0), 1);
    g.LoadFromStream(s);
    EXPECT_EQ(g.GetFrameCount(), 3) << "reloading replaces the frames";
    EXPECT_EQ(g.GetPixelIndex(0, 0), 1);
    try {
        g.SetCurrentFrame(0);
        FAIL();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "Frame 0 does not exist");
    }
    g.SetCurrentFrame(3);
    EXPECT_EQ(g.GetPixelIndex(0, 0), 3);
    g.FrameTimer();
    EXPECT_EQ(g.CurrentFrame(), 1) << "after the last frame comes the first";
    // the frame timer runs on the application's clock
    vcl::TManualClock clock(1000);
    vcl::SetManualClock(&clock);
    // showing a frame takes its interval
    for (int i = 0; i < 3; ++i) g.Frame(i)->FrameInterval = 70;
    g.FrameInterval = 70;
    g.SetAnimate(true);
    EXPECT_TRUE(g.FrameTimerEnabled());
    EXPECT_EQ(g.FrameTimerInterval(), 70);
    // At 69 ms the frame has not changed; at 70 ms it advances by one.
    clock.Advance(69);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(g.CurrentFrame(), 1);
    clock.Advance(1);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(g.CurrentFrame(), 2);
    clock.Advance(70);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(g.CurrentFrame(), 3);
    g.SetAnimate(false);
    clock.Advance(500);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(g.CurrentFrame(), 3);
    // The global clock is reset so later tests use the real one.
    vcl::SetManualClock(nullptr);
    TThreeImages single;
    // Without LoadAllImages only image 2 is loaded, and no frame list is built.
    single.ImageToLoad = 2;
    single.LoadFromStream(s);
    EXPECT_EQ(single.GetFrameCount(), 0);
    EXPECT_EQ(single.GetPixelIndex(0, 0), 2);
}

TEST(DibGraphic, AssignWithBitmapsAndIcons) {
    // a 16-bit device bitmap becomes true colour
    vcl::TBitmap b16;
    b16.SetPixelFormat(vcl::TPixelFormat::pf16bit);
    b16.SetSize(3, 2);
    b16.Canvas()->SetPixel(2, 1, 0x0000FF);  // red as a TColor
    TDibGraphic g;
    g.Assign(&b16);
    EXPECT_EQ(g.ImageFormat(), ifTrueColor);
    // The TColor written as 0x0000FF reads back from GetPixel as 0xFF0000.
    EXPECT_EQ(g.GetPixel(2, 1), 0xFF0000u);
    // an 8-bit bitmap keeps its colour table
    vcl::TBitmap b8;
    b8.SetPixelFormat(vcl::TPixelFormat::pf8bit);
    b8.SetSize(2, 2);
    g.Assign(&b8);
    EXPECT_EQ(g.ImageFormat(), ifColor256);
    EXPECT_EQ(g.LogPalette().palNumEntries, 256);
    // back to a bitmap: 24 bits of the same size
    TDibGraphic src;
    src.NewImage(4, 3, ifColor16, nullptr, 0, 0);
    src.SetPixelIndex(3, 2, 12);
    vcl::TBitmap out;
    out.Assign(&src);
    EXPECT_EQ(out.PixelFormat(), vcl::TPixelFormat::pf24bit);
    EXPECT_EQ(out.Width(), 4);
    EXPECT_EQ(out.Canvas()->GetPixel(3, 2), 0xFF5555) << "entry 12 (FF 55 55, blue first) as a TColor";
    // to an icon: the system size, the image's corner, opaque
    TDibGraphic big;
    big.NewImage(100, 100, ifTrueColor, nullptr, 0, 0);
    big.SetPixel(0, 0, 0x00FF00);
    vcl::TIcon icon;
    icon.Assign(&big);
    // Going by these expectations, a 100 × 100 image becomes a 32 × 32 icon, and its corner pixel
    // survives a save and reload.
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    TIconGraphic back;
    rtl::TMemoryStream s;
    icon.SaveToStream(s);
    s.SetPosition(0);
    back.LoadFromStream(s);
    EXPECT_EQ(back.GetWidth(), 32);
    EXPECT_EQ(back.GetPixel(0, 0), 0x00FF00u);
    // unsupported destinations
    vcl::TPicture pic;
    try {
        // Neither a null source nor assigning to a picture may throw; any exception fails the
        // test.
        big.Assign(nullptr);
        vcl::TPersistent* p = &pic;
        TDibGraphic x;
        x.NewImage(1, 1, ifTrueColor, nullptr, 0, 0);
        p->Assign(&x);  // a picture takes any graphic
        EXPECT_NE(pic.Graphic(), nullptr);
    } catch (...) {
        FAIL();
    }
}

TEST(DibGraphic, ClipboardRoundTrip) {
    TDibGraphic g;
    g.NewImage(2, 2, ifColor16, nullptr, 0, 0);
    g.SetPixelIndex(1, 0, 9);
    uint16_t fmt = 0;
    vcl::THandle data = nullptr;
    gdi::HPALETTE pal = nullptr;
    g.SaveToClipboardFormat(fmt, data, pal);
    // The 16-colour image goes out as CF_BITMAP and comes back with its format and index intact.
    EXPECT_EQ(fmt, vcl::CF_BITMAP);
    ASSERT_NE(data, nullptr);
    TDibGraphic h;
    h.LoadFromClipboardFormat(fmt, data, pal);
    EXPECT_EQ(h.ImageFormat(), ifColor16);
    EXPECT_EQ(h.GetPixelIndex(1, 0), 9);
    // through the clipboard object
    vcl::Clipboard().SetAsHandle(vcl::CF_BITMAP, data);
    // The palette is put on the clipboard only if saving produced one.
    if (pal) vcl::Clipboard().SetAsHandle(vcl::CF_PALETTE, static_cast<gdi::GdiObject*>(pal));
    TDibGraphic pasted;
    pasted.Assign(&vcl::Clipboard());
    EXPECT_EQ(pasted.GetPixelIndex(1, 0), 9);
    // Clearing keeps the handles out of later tests.
    vcl::Clipboard().Clear();
    try {
        // An unknown format number throws EInvalidGraphic naming that number.
        h.LoadFromClipboardFormat(49999, data, nullptr);
        FAIL();
    } catch (const vcl::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Unknown clipboard format, 49999");
    }
}
