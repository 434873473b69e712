// JPEG through libjpeg: the fixtures and cjpeg's files against djpeg, our files in djpeg,
// fatal library errors as exceptions.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec_testutil.h"
#include "imaging/jpeg.h"

using namespace imaging;
using namespace imaging_test;

namespace {

std::string jpegDir() { return FixturesDir() + "/jpeg"; }

// Wraps the bytes in a memory stream so that edited or cut copies of a file can be loaded without
// writing them to disk.
void loadJpeg(TJpegGraphic& g, const Bytes& data) {
    rtl::TBytesStream s(data.data(), int64_t(data.size()));
    g.LoadFromStream(s);
}

}  // namespace

TEST(JpegReader, FixturesDecodeAsDjpeg) {
    REQUIRE_CODEC_TOOLS("djpeg", "pamdepth", "ppmtoppm");
    int checked = 0;
    for (auto& e : std::filesystem::directory_iterator(jpegDir())) {
        // Only `.jpg` entries are decoded; other fixtures in the directory are skipped.
        if (e.path().extension() != ".jpg") continue;
        SCOPED_TRACE(e.path().filename().string());
        TJpegGraphic g;
        g.LoadFromFile(e.path().string());
        // A fixture whose name begins with "gray" is expected to load as 256 grays, and every
        // other fixture as true colour.
        EXPECT_EQ(g.ImageFormat(), e.path().filename().string().find("gray") == 0 ? ifGray256 : ifTrueColor);
        EXPECT_TRUE(SameAsTool(g, "djpeg -pnm " + Quote(e.path().string())));
        ++checked;
    }
    // Requiring at least 10 decoded files keeps an empty or misplaced fixture directory from
    // passing with nothing checked.
    EXPECT_GE(checked, 10);
}

TEST(JpegReader, CjpegVariantsDecodeAsDjpeg) {
    REQUIRE_CODEC_TOOLS("cjpeg", "djpeg", "ppmpat", "pamdepth", "ppmtoppm");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    // 61 x 47 is not a multiple of 8 in either direction, so the edge blocks of every encoding are
    // partial.
    RunTool("ppmpat -camo 61 47 > " + Quote(dir + "/c.ppm"));
    // Each option set makes cjpeg write a different kind of file. Only `-grayscale` gives one
    // component, so it is the only case expected as gray.
    for (const char* opts : {"-baseline", "-progressive", "-grayscale", "-restart 1", "-restart 2B -progressive",
                             "-optimize -quality 95", "-sample 2x2", "-sample 1x1 -dct float", "-arithmetic"}) {
        SCOPED_TRACE(opts);
        RunTool(std::string("cjpeg ") + opts + " " + Quote(dir + "/c.ppm") + " > " + Quote(dir + "/t.jpg"));
        TJpegGraphic g;
        g.LoadFromFile(dir + "/t.jpg");
        EXPECT_EQ(g.ImageFormat(), std::string(opts) == "-grayscale" ? ifGray256 : ifTrueColor);
        EXPECT_TRUE(SameAsTool(g, "djpeg -pnm " + Quote(dir + "/t.jpg")));
    }
}

TEST(JpegWriter, OurFilesDecodeInDjpegWithTheirSettings) {
    REQUIRE_CODEC_TOOLS("djpeg", "pamdepth", "ppmtoppm");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    // Four files are checked: gray and true colour, each saved baseline and progressive.
    for (TImageFormat f : {ifGray256, ifTrueColor})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(testing::Message() << ImageFormatName(f) << (progressive ? " progressive" : ""));
            TJpegGraphic g;
            FillPattern(g, 53, 29, f);
            g.SetXDpi(300);
            g.SetYDpi(150);
            g.Progressive = progressive;
            g.SaveToFile(dir + "/o.jpg");
            TJpegGraphic back;
            back.LoadFromFile(dir + "/o.jpg");
            EXPECT_EQ(back.ImageFormat(), f);
            EXPECT_EQ(back.GetXDpi(), 300);
            EXPECT_EQ(back.GetYDpi(), 150);
            EXPECT_TRUE(SameAsTool(back, "djpeg -pnm " + Quote(dir + "/o.jpg")));
            // lossy, but close to what was saved
            Bytes a = RgbOf(back), b = RgbOf(g);
            // Mean absolute difference per RGB byte. For example, 53 x 29 x 3 bytes with a total
            // error of 46,000 gives about 10, which passes.
            double error = 0;
            for (size_t i = 0; i < a.size(); ++i) error += std::abs(int(a[i]) - int(b[i]));
            EXPECT_LT(error / double(a.size()), 16.0);  // red and blue exchanged would be far above
            Bytes file = ReadFile(dir + "/o.jpg");
            ASSERT_GT(file.size(), 20u);
            // Offset 13 is the JFIF units byte. It follows SOI (2 bytes), the APP0 marker (2), the
            // length (2), "JFIF\0" (5) and the version (2): 2+2+2+5+2 = 13.
            EXPECT_EQ(file[13], 1) << "density unit: dots per inch";
            bool sof2 = false;
            // Any FF C2 byte pair counts as a SOF2 marker, which only a progressive file should
            // contain.
            for (size_t i = 0; i + 1 < file.size(); ++i)
                if (file[i] == 0xFF && file[i + 1] == 0xC2) sof2 = true;
            EXPECT_EQ(sof2, progressive);
        }
    TJpegGraphic sixteen;
    // A 16-colour image is neither gray nor true colour, so saving it must throw.
    FillPattern(sixteen, 4, 4, ifColor16);
    rtl::TMemoryStream m;
    try {
        sixteen.SaveToStream(m);
        FAIL();
    } catch (const EJpegError& e) {
        EXPECT_EQ(e.Message, "JPEG image must be gray scale or true color");
    }
}

TEST(JpegReader, DensityInCentimetresAndCmykAndFatalErrors) {
    Bytes file = ReadFile(jpegDir() + "/tuba.jpg");
    ASSERT_GT(file.size(), 20u);
    ASSERT_EQ(file[2], 0xFF);
    ASSERT_EQ(file[3], 0xE0);  // JFIF
    file[13] = 2;                                 // dots per centimetre
    // Both densities become 118 dots per cm, big-endian. 118 x 2.54 = 299.72, which the reader is
    // expected to round to 300 dpi.
    file[14] = 0, file[15] = 118, file[16] = 0, file[17] = 118;
    TJpegGraphic g;
    loadJpeg(g, file);
    EXPECT_EQ(g.GetXDpi(), 300);
    EXPECT_EQ(g.GetYDpi(), 300);

    // a fatal library error unwinds as "C RTL exit called" and the process goes on
    for (size_t n : {size_t(0), size_t(2), size_t(100), size_t(300)}) {
        Bytes cut(file.begin(), file.begin() + long(n));
        TJpegGraphic t;
        try {
            loadJpeg(t, cut);
            ADD_FAILURE() << n;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message, "C RTL exit called") << n;
        }
    }
    Bytes bad = file;
    // Byte 1 is the second byte of the start-of-image marker, so zeroing it leaves the file
    // without a valid start.
    bad[1] = 0x00;  // no SOI
    TJpegGraphic b;
    EXPECT_THROW(loadJpeg(b, bad), rtl::Exception);
    // a stream that ends in the scan data is a warning: the rest is filled and the image loads
    Bytes half(file.begin(), file.begin() + long(file.size() / 2));
    TJpegGraphic h;
    loadJpeg(h, half);
    EXPECT_EQ(h.GetWidth(), 512);

    // The CMYK check runs only when these tools are installed.
    if (HaveTool("cjpeg") && HaveTool("convert")) {
        rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
        // Converting to CMYK gives four components per pixel, and the reader rejects that count
        // with the message below.
        RunTool("convert " + Quote(jpegDir() + "/tuba.jpg") + " -resize 16x16 -colorspace CMYK " + Quote(dir + "/c.jpg"));
        TJpegGraphic c;
        try {
            c.LoadFromFile(dir + "/c.jpg");
            ADD_FAILURE();
        } catch (const EJpegError& e) {
            EXPECT_EQ(e.Message, "Invalid number of samples, 4");
        }
    }
}
