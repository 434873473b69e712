// The format registry, the small helpers and the negative transform.
#include <gtest/gtest.h>

#include "imaging/dcx.h"
#include "imaging/gif.h"
#include "imaging/icon.h"
#include "imaging/imagelib.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "imaging_testutil.h"
#include "platform/rtl/temp_dir.h"

using namespace imaging;

namespace {
}  // namespace

// StartImageLibrary runs twice here and StopImageLibrary twice below; the test expects the formats
// to survive the first Stop and to vanish only on the second, so starts and stops pair up.
TEST(ImageLibrary, RegistryAndPictureClasses) {
    StartImageLibrary();
    StartImageLibrary();  // the start work runs once
    // The cases expect directories ignored and extensions matched in any case; a bare "pcx" counts
    // as its own extension while "noext" finds nothing, and neither GIF nor BMP is in this
    // registry.
    struct Case { const char* name; vcl::TGraphicClass cls; } cases[] = {
        {"/x/photo.tif", TTiffGraphic::StaticClass()}, {"scan.TIFF", TTiffGraphic::StaticClass()},
        {"a.png", TPngGraphic::StaticClass()}, {"b.JPG", TJpegGraphic::StaticClass()}, {"c.jpeg", TJpegGraphic::StaticClass()},
        {"anim.gif", nullptr}, {"pic.bmp", nullptr}, {"pcx", TPcxGraphic::StaticClass()},
        {"x.PCC", TPcxGraphic::StaticClass()}, {"y.tga", TTgaGraphic::StaticClass()}, {"z.vst", TTgaGraphic::StaticClass()},
        {"w.afi", TTgaGraphic::StaticClass()}, {"fax.dcx", TDcxGraphic::StaticClass()}, {"noext", nullptr}};
    for (auto& c : cases) EXPECT_EQ(GraphicClassFromFileName(c.name), c.cls) << c.name;
    // The list is compared in order, so registering the same formats in another order fails this
    // line.
    EXPECT_EQ(RegisteredExtensions(), (std::vector<std::string>{"TIF", "TIFF", "PNG", "JPG", "JPEG", "TGA", "VST", "AFI", "PCX", "PCC", "DCX"}));
    // the picture finds GIF by extension, and bitmaps pasted become TDibGraphic
    EXPECT_EQ(vcl::TPicture::FileFormatClass("gif"), TGIFImage::StaticClass());
    EXPECT_EQ(vcl::TPicture::FileFormatDescription("GIF"), "GIF Image");
    EXPECT_EQ(vcl::TPicture::FileFormatClass("TIF"), TTiffGraphic::StaticClass());
    EXPECT_EQ(vcl::TPicture::FileFormatDescription("PNG"), "Portable Network Graphic");
    EXPECT_EQ(vcl::TPicture::FileFormatDescription("VST"), "Truevision Vista");
    EXPECT_EQ(vcl::TPicture::FileFormatDescription("DCX"), "DCX file");
    EXPECT_TRUE(vcl::TPicture::SupportsClipboardFormat(CF_GIF()));
    rtl::TTempDir tmp("qzimaging");
    const std::string& dir = tmp.path();
    {
        // A one-frame 3 x 2 GIF with a two-colour global map, saved under an upper-case extension
        // so that loading it tests the picture's lookup of the extension in any case.
        TGIFImage g;
        g.GlobalColorMap().AddColor(0);
        g.GlobalColorMap().AddColor(0xFFFFFF);
        auto f = std::make_unique<TGIFSubImage>(&g);
        f->SetBounds(3, 3);
        f->SetBounds(4, 2);
        f->AllocateData();
        // AddFrame gets the raw pointer; release() keeps the unique_ptr from deleting the frame
        // when the block ends.
        g.AddFrame(f.release());
        g.SaveToFile(dir + "/a.GIF");
    }
    vcl::TPicture pic;
    pic.LoadFromFile(dir + "/a.GIF");
    ASSERT_NE(dynamic_cast<TGIFImage*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 3);
    StopImageLibrary();
    // After one of the two stops the GIF format must still be found.
    EXPECT_NE(vcl::TPicture::FileFormatClass("gif"), nullptr) << "still started once";
    StopImageLibrary();
    // TDibGraphic goes with every descendant; the class library's own formats stay
    EXPECT_EQ(vcl::TPicture::FileFormatClass("gif"), nullptr);
    EXPECT_EQ(vcl::TPicture::FileFormatClass("tif"), nullptr);
    EXPECT_EQ(vcl::TPicture::FileFormatClass("pcx"), nullptr);
    EXPECT_EQ(vcl::TPicture::FileFormatClass("bmp"), vcl::TBitmap::StaticClass());
    EXPECT_TRUE(RegisteredExtensions().empty());
    // With the formats gone, loading the same file must throw, the message naming the extension as
    // written in the path; FAIL() catches a load that succeeds anyway.
    try {
        pic.LoadFromFile(dir + "/a.gif");
        FAIL();
    } catch (const vcl::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Unknown picture file extension (.gif)");
    }
}

TEST(ImageLibrary, Helpers) {
    EXPECT_EQ(ClampInt(150, 0, 100), 100);
    EXPECT_EQ(ClampInt(-5, 0, 100), 0);
    EXPECT_TRUE(HasBits(0x0F, 0x05));
    EXPECT_FALSE(HasBits(0x0A, 0x05));
    int calls = 0;
    TProgressHandler h = [&](rtl::TObject*, uint8_t) { ++calls; };
    // With 5 taken between 0 and 10 the result is 50 percent; the previous percent passed in, 255,
    // differs, so the handler runs once and 50 is returned.
    int p = NotifyProgress(nullptr, 5, 0, 255, 10, h);
    EXPECT_EQ(p, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(NotifyProgress(nullptr, 5, 0, p, 10, h), 50);
    EXPECT_EQ(calls, 1) << "the same percent is not reported again";
    EXPECT_EQ(NotifyProgress(nullptr, 0, 0, 0, 0, h), 100) << "one step: no division by zero";
    // With no handler the test expects the previous percent, 0, back instead of 50.
    EXPECT_EQ(NotifyProgress(nullptr, 5, 0, 0, 10, nullptr), 0);
    try {
        RaiseLzwNotSupported();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "LZW compression not supported");
    }
    rtl::TDateTime dt = rtl::EncodeDate(2024, 3, 7) + rtl::EncodeTime(14, 5, 9, 0);
    EXPECT_EQ(DateToStrWithFormat("dd/mm/yyyy", dt), "07/03/2024");
    EXPECT_EQ(DateToStrWithFormat("d mmm yy", dt), "7 Mar 24");
    EXPECT_EQ(TimeToStrWithFormat("hh:nn:ss", dt), "14:05:09");
    // An unpadded "h" with "am/pm" gives a 12-hour hour, so 14 becomes 2.
    EXPECT_EQ(TimeToStrWithFormat("h:nn am/pm", dt), "2:05 pm");
    TImageTransform t;
    try {
        // The base transform has no ApplyOnDest of its own; the call must throw, naming the method
        // and the class.
        t.ApplyOnDest(nullptr, nullptr);
        FAIL();
    } catch (const EEnvisionError& e) {
        EXPECT_EQ(e.Message, "Method \"ApplyOnDest\" not implemented for TImageTransform class");
    }
}

TEST(ImageLibrary, NegativeTransform) {
    TNegativeTransform neg;
    std::vector<int> percents;
    neg.OnProgress = [&](rtl::TObject*, uint8_t p) { percents.push_back(p); };
    // 16 colours: indices kept, palette inverted
    TDibGraphic c16;
    c16.NewImage(3, 2, ifColor16, nullptr, 0, 0);
    // Pixel (2,1) gets palette index 12; after Apply the index is still 12 and only the colour it
    // maps to has changed.
    c16.SetPixelIndex(2, 1, 12);
    neg.Apply(&c16);
    EXPECT_EQ(c16.GetPixelIndex(2, 1), 12);
    EXPECT_EQ(c16.GetPixel(2, 1), MakeRgb(0x00, 0xAA, 0xAA));
    // 1 bit with the default palette: black and white exchange
    TDibGraphic bw;
    bw.NewImage(10, 1, ifBlackWhite, nullptr, 0, 0);  // one row: progress from 0 to 0
    bw.SetPixelIndex(3, 0, 1);
    percents.clear();
    neg.Apply(&bw);
    EXPECT_EQ(bw.GetPixel(3, 0), 0u);
    EXPECT_EQ(bw.GetPixel(4, 0), 0xFFFFFFu);
    // Even a single row reports both ends, 0 first and 100 last.
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // true colour through a destination
    TDibGraphic tc, out;
    tc.NewImage(1, 1, ifTrueColor, nullptr, 0, 0);
    tc.SetPixel(0, 0, 0x102030);
    neg.ApplyOnDest(&tc, &out);
    // Each byte is subtracted from 0xFF: 0x10, 0x20 and 0x30 become 0xEF, 0xDF and 0xCF.
    EXPECT_EQ(out.GetPixel(0, 0), 0xEFDFCFu);
    // ApplyOnDest writes only the destination; the source keeps its colour.
    EXPECT_EQ(tc.GetPixel(0, 0), 0x102030u);
}
