// Targa, PCX and DCX through the bitmap kit: the fixtures and netpbm's files against
// tgatoppm and pcxtoppm, our files in those tools, resolution words, DCX page tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec_testutil.h"
#include "imaging/dcx.h"

using namespace imaging;
using namespace imaging_test;

namespace {

Bytes saved(TDibGraphic& g) {
    rtl::TMemoryStream m;
    g.SaveToStream(m);
    return m.Bytes();
}

}  // namespace

TEST(TgaReader, ConformanceSamplesDecodeAsTgatoppm) {
    REQUIRE_CODEC_TOOLS("tgatoppm", "pamdepth", "ppmtoppm");
    int checked = 0;
    for (auto& e : std::filesystem::directory_iterator(FixturesDir() + "/tga")) {
        if (e.path().extension() != ".tga") continue;
        SCOPED_TRACE(e.path().filename().string());
        TTgaGraphic g;
        g.LoadFromFile(e.path().string());
        EXPECT_TRUE(SameAsTool(g, "tgatoppm " + Quote(e.path().string())));
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

TEST(PcxReader, FixturesDecodeAsPcxtoppm) {
    REQUIRE_CODEC_TOOLS("pcxtoppm", "pamdepth", "ppmtoppm");
    for (auto& [file, format] : std::vector<std::pair<std::string, TImageFormat>>{
             {"test-bpp1.pcx", ifBlackWhite}, {"test-bpp4.pcx", ifColor16}, {"test-bpp8.pcx", ifColor256},
             {"test-bpp24.pcx", ifTrueColor}}) {
        SCOPED_TRACE(file);
        std::string path = FixturesDir() + "/pcx/" + file;
        TPcxGraphic g;
        g.LoadFromFile(path);
        EXPECT_EQ(int(g.ImageFormat()), int(format));
        EXPECT_TRUE(SameAsTool(g, "pcxtoppm " + Quote(path)));
    }
}

TEST(TgaPcxInterop, NetpbmVariantsReadAndOurFilesReadInNetpbm) {
    REQUIRE_CODEC_TOOLS("pamtotga", "ppmtopcx", "tgatoppm", "pcxtoppm", "ppmpat", "pgmramp", "pamdepth", "ppmtoppm",
                        "pnmquant", "pbmmake");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    RunTool("ppmpat -camo 53 37 > " + Quote(dir + "/c.ppm"));
    RunTool("pnmquant 16 " + Quote(dir + "/c.ppm") + " > " + Quote(dir + "/c16.ppm") + " 2>/dev/null");
    RunTool("pnmquant 200 " + Quote(dir + "/c.ppm") + " > " + Quote(dir + "/c200.ppm") + " 2>/dev/null");
    RunTool("pgmramp -diag 53 37 > " + Quote(dir + "/g.pgm"));
    RunTool("pbmmake -g 53 37 > " + Quote(dir + "/b.pbm"));
    struct Case {
        std::string command;  // makes t.<ext> from the sources
        std::string ext;
    } cases[] = {
        {"pamtotga -rgb c.ppm", "tga"},      {"pamtotga -rgb -norle c.ppm", "tga"}, {"pamtotga -cmap c200.ppm", "tga"},
        {"pamtotga -cmap -norle c16.ppm", "tga"}, {"pamtotga -mono g.pgm", "tga"}, {"pamtotga -mono -norle g.pgm", "tga"},
        {"ppmtopcx c.ppm", "pcx"},           {"ppmtopcx -24bit c16.ppm", "pcx"},   {"ppmtopcx c16.ppm", "pcx"},
        {"ppmtopcx -8bit c16.ppm", "pcx"},   {"ppmtopcx -packed c16.ppm", "pcx"},  {"ppmtopcx -planes=2 c16.ppm", "pcx"},
        {"ppmtopcx c200.ppm", "pcx"},        {"ppmtopcx b.pbm", "pcx"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string out = dir + "/t." + c.ext;
        std::string cmd = c.command;
        size_t sp = cmd.rfind(' ');
        cmd = cmd.substr(0, sp + 1) + Quote(dir + "/" + cmd.substr(sp + 1)) + " > " + Quote(out) + " 2>/dev/null";
        RunTool(cmd);
        std::unique_ptr<TDibGraphic> g(c.ext == "tga" ? static_cast<TDibGraphic*>(new TTgaGraphic) : new TPcxGraphic);
        g->LoadFromFile(out);
        EXPECT_TRUE(SameAsTool(*g, (c.ext == "tga" ? "tgatoppm " : "pcxtoppm ") + Quote(out)));
    }
    // every format we write reads back in netpbm with the same pixels
    for (TImageFormat f : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor}) {
        SCOPED_TRACE(ImageFormatName(f));
        TPcxGraphic p;
        FillPattern(p, 45, 21, f);
        p.SaveToFile(dir + "/o.pcx");
        EXPECT_TRUE(SameAsTool(p, "pcxtoppm " + Quote(dir + "/o.pcx")));
        TPcxGraphic back;
        back.LoadFromFile(dir + "/o.pcx");
        EXPECT_TRUE(SameRgb(RgbOf(back), RgbOf(p)));
        if (f == ifGray256 || f == ifColor256 || f == ifTrueColor) {
            TTgaGraphic t;
            FillPattern(t, 45, 21, f);
            t.SaveToFile(dir + "/o.tga");
            EXPECT_TRUE(SameAsTool(t, "tgatoppm " + Quote(dir + "/o.tga")));
        }
    }
}

// The origin bits: files ImageMagick writes with each origin, true colour and colour-mapped,
// plain and run-length coded, read as ImageMagick (honouring the origin) and tgatoppm read
// them; our own files read the same in both tools, even when the origin is ignored.
TEST(TgaOrigin, EveryOriginReadsAsImageMagickAndNetpbm) {
    REQUIRE_CODEC_TOOLS("convert", "tgatoppm", "pamtotga", "pamdepth", "ppmtoppm");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    // A picture with a light top and a dark bottom, different at the left and right.
    RunTool("convert -size 24x16 gradient:'#F6FBF6-#098409' \\( -size 9x16 xc:red \\) +append -type TrueColor " +
            Quote(dir + "/true.png"));
    RunTool("convert " + Quote(dir + "/true.png") + " -colors 12 " + Quote(dir + "/mapped.png"));
    struct Case {
        const char* source;
        const char* orient;  // ImageMagick's -orient
        const char* compress;
        uint8_t descriptor;  // the origin bits ImageMagick writes
        bool netpbm;         // tgatoppm ignores the right-to-left bit
    };
    const Case cases[] = {
        {"true", "TopLeft", "None", 0x20, true},         {"true", "BottomLeft", "None", 0x00, true},
        {"true", "TopRight", "None", 0x30, false},       {"true", "BottomRight", "None", 0x10, false},
        {"true", "TopLeft", "RLE", 0x20, true},          {"true", "BottomLeft", "RLE", 0x00, true},
        {"mapped", "TopLeft", "None", 0x20, true},       {"mapped", "BottomLeft", "RLE", 0x00, true},
        {"mapped", "BottomRight", "RLE", 0x10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.orient + " " + c.compress);
        const std::string file = dir + "/" + c.source + "-" + c.orient + "-" + c.compress + ".tga";
        const bool mapped = std::string(c.source) == "mapped";
        RunTool("convert " + Quote(dir + "/" + c.source + ".png") + (mapped ? " -type Palette" : "") + " -orient " +
                c.orient + " -compress " + c.compress + " " + Quote(file));
        Bytes bytes = ReadFile(file);
        ASSERT_GT(bytes.size(), 18u);
        EXPECT_EQ(bytes[2] & 7, mapped ? 1 : 2) << "colour-mapped or true colour";
        EXPECT_EQ(bytes[17] & 0x30, c.descriptor);
        TTgaGraphic g;
        g.LoadFromFile(file);
        EXPECT_TRUE(SameAsTool(g, "convert " + Quote(file) + " -auto-orient ppm:-"));
        if (c.netpbm) {
            EXPECT_TRUE(SameAsTool(g, "tgatoppm " + Quote(file)));
        }
    }
    // netpbm writes the origin at the bottom left
    RunTool("pngtopam " + Quote(dir + "/true.png") + " | pamtotga -rgb > " + Quote(dir + "/netpbm.tga"));
    TTgaGraphic n;
    n.LoadFromFile(dir + "/netpbm.tga");
    EXPECT_TRUE(SameAsTool(n, "pngtopam " + Quote(dir + "/true.png")));
    EXPECT_TRUE(SameAsTool(n, "convert " + Quote(dir + "/netpbm.tga") + " -auto-orient ppm:-"));

    // ours, true colour and colour-mapped: the same pixels in tgatoppm and in ImageMagick,
    // with and without its orientation step
    for (TImageFormat f : {ifTrueColor, ifColor256}) {
        SCOPED_TRACE(ImageFormatName(f));
        TTgaGraphic t;
        FillPattern(t, 31, 17, f);
        const std::string out = dir + "/ours.tga";
        t.SaveToFile(out);
        for (const std::string& reader :
             {"tgatoppm " + Quote(out), "convert " + Quote(out) + " ppm:-", "convert " + Quote(out) + " -auto-orient ppm:-"})
            EXPECT_TRUE(SameAsTool(t, reader)) << reader;
        TTgaGraphic back;
        back.LoadFromFile(out);
        EXPECT_TRUE(SameRgb(RgbOf(back), RgbOf(t)));
    }
}

TEST(TgaPcxFormats, ResolutionWordsFormatsAndRefusals) {
    // a 16-gray image is written as 4 bits per pixel with the gray palette
    TPcxGraphic gray;
    FillPattern(gray, 10, 3, ifGray16);
    gray.SetXDpi(300);
    gray.SetYDpi(150);
    Bytes pcx = saved(gray);
    ASSERT_GT(pcx.size(), 128u);
    EXPECT_EQ(pcx[3] * pcx[65], 4) << "bits per pixel times planes";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pcx[size_t(16 + 3 * i)], i * 17) << i;
    EXPECT_EQ(pcx[12] | pcx[13] << 8, 300);
    EXPECT_EQ(pcx[14] | pcx[15] << 8, 150);
    // and reads back at 300 dpi, also from a stream positioned after other data
    rtl::TMemoryStream m;
    m.WriteBuffer("0123456789", 10);
    m.WriteBuffer(pcx.data(), int64_t(pcx.size()));
    m.SetPosition(10);
    TPcxGraphic back;
    back.LoadFromStream(m);
    EXPECT_EQ(back.GetXDpi(), 300);
    EXPECT_EQ(back.GetYDpi(), 150);
    EXPECT_EQ(back.GetWidth(), 10);
    EXPECT_EQ(int(back.ImageFormat()), int(ifColor16));

    // saving leaves the stream after what was written
    rtl::TMemoryStream two;
    gray.SaveToStream(two);
    EXPECT_EQ(two.Position(), two.Size());

    TTgaGraphic bw;
    bw.NewImage(4, 4, ifBlackWhite, nullptr, 0, 0);
    ExpectMessage([&] { saved(bw); }, "TARGA image must be true color or 8 bit with palette");
    TTgaGraphic c16;
    c16.NewImage(4, 4, ifColor16, nullptr, 0, 0);
    ExpectMessage([&] { saved(c16); }, "TARGA image must be true color or 8 bit with palette");

    // hostile headers and data fail with the bridge's texts
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    TTgaGraphic t;
    {
        rtl::TBytesStream s(tga.data(), int64_t(tga.size()));
        ExpectMessage([&] { t.LoadFromStream(s); }, "bmk_read_data failed.");
    }
    tga[2] = 7;  // no such image type
    {
        rtl::TBytesStream s(tga.data(), int64_t(tga.size()));
        ExpectMessage([&] { t.LoadFromStream(s); }, "bmk_read_header failed.");
    }
    // a run-length packet longer than the image stops at its last pixel
    tga[2] = 10;
    tga[12] = 2, tga[14] = 1;
    for (uint8_t b : {0xFF, 1, 2, 3}) tga.push_back(b);
    {
        rtl::TBytesStream s(tga.data(), int64_t(tga.size()));
        t.LoadFromStream(s);
        EXPECT_EQ(t.GetPixel(1, 0), 0x030201u);
    }
    Bytes junk(200, 0x55);
    TPcxGraphic p;
    {
        rtl::TBytesStream s(junk.data(), int64_t(junk.size()));
        ExpectMessage([&] { p.LoadFromStream(s); }, "bmk_read_header failed.");
    }
}

TEST(DcxFormat, PagesAppendTheFullTableAndBadOffsets) {
    rtl::TMemoryStream m;
    for (int page = 0; page < 3; ++page) {
        TDcxGraphic g;
        FillPattern(g, 8 + page, 4, page == 2 ? ifTrueColor : ifColor256);
        g.AppendToStream(m);
    }
    Bytes file = m.Bytes();
    ASSERT_GT(file.size(), 4100u);
    EXPECT_EQ(file[0] | file[1] << 8 | file[2] << 16 | uint32_t(file[3]) << 24, 987654321u);
    EXPECT_EQ(file[4] | file[5] << 8, 4100);
    EXPECT_EQ(file[16] | file[17] << 8 | file[18] << 16 | file[19] << 24, 0) << "a 0 after the third offset";
    TDcxGraphic counter;
    m.SetPosition(0);
    EXPECT_EQ(counter.GetImageCount(m), 3);
    for (int page = 1; page <= 3; ++page) {
        TDcxGraphic g;
        rtl::TBytesStream s(file.data(), int64_t(file.size()));
        g.ImageToLoad = page;
        g.LoadFromStream(s);
        EXPECT_EQ(g.GetWidth(), 7 + page) << "page " << page << " (the last ends at the end of the file)";
    }
    for (int bad : {0, 4, 2000}) {
        TDcxGraphic g;
        rtl::TBytesStream s(file.data(), int64_t(file.size()));
        g.ImageToLoad = bad;
        ExpectMessage([&] { g.LoadFromStream(s); }, "The DCX file header is not valid");
    }
    // offsets outside the file, or a page ending before it starts
    for (uint32_t offset : {0x7FFFFFF0u, uint32_t(file.size())}) {
        Bytes broken = file;
        broken[8] = uint8_t(offset), broken[9] = uint8_t(offset >> 8), broken[10] = uint8_t(offset >> 16),
        broken[11] = uint8_t(offset >> 24);
        TDcxGraphic g;
        rtl::TBytesStream s(broken.data(), int64_t(broken.size()));
        g.ImageToLoad = 2;
        ExpectMessage([&] { g.LoadFromStream(s); }, "The DCX file header is not valid");
    }
    Bytes other = file;
    other[0] ^= 1;
    {
        TDcxGraphic g;
        rtl::TBytesStream s(other.data(), int64_t(other.size()));
        ExpectMessage([&] { g.LoadFromStream(s); }, "The DCX file header is not valid");
    }
    // pages up to the 1,023rd fit; the 1,024th does not
    TDcxGraphic tiny;
    tiny.NewImage(1, 1, ifBlackWhite, nullptr, 0, 0);
    rtl::TMemoryStream full;
    for (int i = 0; i < 1023; ++i) tiny.AppendToStream(full);
    full.SetPosition(0);
    EXPECT_EQ(counter.GetImageCount(full), 1023);
    ExpectMessage([&] { tiny.AppendToStream(full); }, "The DCX file header is full");
    TDcxGraphic last;
    full.SetPosition(0);
    last.ImageToLoad = 1023;
    last.LoadFromStream(full);
    EXPECT_EQ(last.GetWidth(), 1);
}

// qzimage converts a picture to every format the library writes, and every result reads in
// an independent tool with the same pixels (JPEG within its loss).
TEST(QzImage, ConvertsBetweenEveryFormat) {
    REQUIRE_CODEC_TOOLS("pngtopam", "tifftopnm", "djpeg", "tgatoppm", "pcxtoppm", "bmptopnm", "giftopnm", "pamdepth",
                        "ppmtoppm");
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    if (!rtl::FileExists(tool)) GTEST_SKIP() << "qzimage is not built";
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    const std::string source = FixturesDir() + "/tga/ucm8.tga";  // 8-bit colour-mapped: GIF keeps it exactly
    struct Target {
        const char* ext;
        const char* reader;
        double error;
    } targets[] = {{"png", "pngtopam", 0},  {"tif", "tifftopnm", 0}, {"jpg", "djpeg -pnm", 12}, {"tga", "tgatoppm", 0},
                   {"pcx", "pcxtoppm", 0},   {"bmp", "bmptopnm", 0},  {"gif", "giftopnm", 0}};
    Rgb want = ToolRgb("tgatoppm " + Quote(source));
    ASSERT_FALSE(want.pixels.empty());
    for (const auto& t : targets) {
        SCOPED_TRACE(t.ext);
        const std::string out = dir + "/out." + t.ext;
        int status = 0;
        RunTool(Quote(tool) + " convert " + Quote(source) + " " + Quote(out) + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        Rgb got = ToolRgb(std::string(t.reader) + " " + Quote(out));
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        double error = 0;
        for (size_t i = 0; i < want.pixels.size(); ++i) error += std::abs(int(want.pixels[i]) - int(got.pixels[i]));
        EXPECT_LE(error / double(want.pixels.size()), t.error);
        // and back from that format to Targa
        RunTool(Quote(tool) + " convert " + Quote(out) + " " + Quote(dir + "/back.tga") + " 2>&1", &status);
        EXPECT_EQ(status, 0);
    }
    // a DCX page and a PCC picture are PCX to netpbm once unpacked
    int status = 0;
    std::string said = AsText(RunTool(Quote(tool) + " convert " + Quote(source) + " " + Quote(dir + "/out.dcx") + " 2>&1", &status));
    ASSERT_EQ(status, 0) << said;
    RunTool(Quote(tool) + " convert " + Quote(dir + "/out.dcx") + " " + Quote(dir + "/page.pcc") + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    Rgb page = ToolRgb("pcxtoppm " + Quote(dir + "/page.pcc"));
    EXPECT_TRUE(SameRgb(page.pixels, want.pixels));
}
