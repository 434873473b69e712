// TIFF through libtiff: the fixtures and tiffcp's variants against tifftopnm, our files in
// the tools, pages, appending, and malformed directories.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec_testutil.h"
#include "imaging/tiff.h"

using namespace imaging;
using namespace imaging_test;

namespace {

std::string tiffDir() { return FixturesDir() + "/tiff"; }

// A little-endian TIFF of one 8-bit gray strip, its tags given as (tag, type, value).
Bytes handMadeTiff(int w, int h, const std::vector<std::array<uint32_t, 3>>& extra) {
    // The base tags are those of an uncompressed 8-bit, one-sample, black-is-zero strip: width,
    // height, bits per sample, compression 1, photometric 1, strip offset, samples per pixel,
    // strip byte count (w × h) and planar configuration; type 3 is SHORT and 4 is LONG.
    std::vector<std::array<uint32_t, 3>> tags = {{256, 3, uint32_t(w)}, {257, 3, uint32_t(h)}, {258, 3, 8},
                                                 {259, 3, 1},           {262, 3, 1},           {273, 4, 0},
                                                 {277, 3, 1},           {279, 4, uint32_t(w * h)}, {284, 3, 1}};
    // An extra entry replaces the base tag with the same number or is added, so {277, 3, 2} turns
    // the strip into two samples while {278, 4, 0} adds a RowsPerStrip tag.
    for (auto& e : extra) {
        auto same = std::find_if(tags.begin(), tags.end(), [&](auto& t) { return t[0] == e[0]; });
        if (same != tags.end()) *same = e;
        else tags.push_back(e);
    }
    // TIFF wants directory entries in ascending tag order; arrays compare element by element, so
    // this sorts on the tag number first.
    std::sort(tags.begin(), tags.end());
    // "II" marks little-endian, 42 is the TIFF magic, and the first directory starts at offset 8,
    // right after this header.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    // The low half goes first, keeping the whole value little-endian.
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    // The pixels follow the directory: 8 header bytes, a 2-byte entry count, 12 bytes per entry
    // and the 4-byte next-directory offset; with the 9 base tags that is 8 + 2 + 108 + 4 = 122.
    const uint32_t dataOffset = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
    put16(uint32_t(tags.size()));
    for (auto& t : tags) {
        put16(t[0]);
        put16(t[1]);
        // Every entry has a count of 1, so each value fits in the entry's own 4-byte field.
        put32(1);
        // Whatever value is given for the strip offset, it is written as the real start of the
        // pixel data.
        if (t[0] == 273) {
            put32(dataOffset);
        } else if (t[1] == 3) {
            // A SHORT sits in the first two bytes of the value field, padded with zeros.
            put16(t[2]);
            put16(0);
        } else {
            put32(t[2]);
        }
    }
    // A next-directory offset of 0 ends the chain, so the file has one page.
    put32(0);
    // Pixel i is i × 16 cut to a byte: for 4 × 4, (1, 0) is 16, (0, 1) is 64 and (3, 3) is 240.
    // The count is always w × h bytes, even when the tags say otherwise.
    for (int i = 0; i < w * h; ++i) b.push_back(uint8_t(i * 16));
    return b;
}

void loadTiff(TTiffGraphic& g, const Bytes& data, int page = 1) {
    rtl::TBytesStream s(data.data(), int64_t(data.size()));
    // Pages count from 1: in a three-page file, 0, 4 and -1 all fail.
    g.ImageToLoad = page;
    g.LoadFromStream(s);
}

}  // namespace

TEST(TiffReader, FixturesDecodeAsTifftopnm) {
    REQUIRE_CODEC_TOOLS("tifftopnm", "pamdepth", "ppmtoppm");
    int checked = 0;
    // The walk is recursive, so subfolders such as big-endian/ are decoded too.
    for (auto& e : std::filesystem::recursive_directory_iterator(tiffDir())) {
        if (e.path().extension() != ".tiff") continue;
        std::string name = e.path().filename().string();
        SCOPED_TRACE(e.path().string());
        TTiffGraphic g;
        // Fixtures with "lzw" in the name must be refused with this message rather than decoded.
        if (name.find("lzw") != std::string::npos) {
            ExpectMessage([&] { g.LoadFromFile(e.path().string()); }, "LZW compression not supported");
            continue;
        }
        g.LoadFromFile(e.path().string());
        // an RGBA strip gives its colour samples as they are; tifftopnm would compose them
        std::string tool = name.find("rgba") != std::string::npos
                               ? "convert " + Quote(e.path().string()) + " -alpha off ppm:-"
                               : "tifftopnm " + Quote(e.path().string());
        EXPECT_TRUE(SameAsTool(g, tool));
        // Only files directly in tiff/ have their format checked and are counted towards the
        // minimum below.
        if (e.path().parent_path().filename() != "tiff") continue;  // big-endian/ names do not tell the kind
        // The tests run in order, so an "rgba" name matches "rgb" and expects true colour; a name
        // matching none of them expects black and white.
        TImageFormat expected = name.find("rgb") != std::string::npos   ? ifTrueColor
                                : name.find("pal8") != std::string::npos ? ifColor256
                                : name.find("gray") != std::string::npos ? ifGray256
                                                                         : ifBlackWhite;
        EXPECT_EQ(int(g.ImageFormat()), int(expected));
        ++checked;
    }
    EXPECT_GE(checked, 15);
    TTiffGraphic fax;
    fax.LoadFromFile(tiffDir() + "/ccitt_rle.tiff");
    // This fixture must report Group 3 one-dimensional coding, not just decode.
    EXPECT_EQ(fax.Compression(), tcCcittG3_1D);
}

TEST(TiffReader, TiffcpVariantsReadAsThePictureSays) {
    REQUIRE_CODEC_TOOLS("tiffcp", "pnmtotiff", "tifftopnm", "ppmpat", "pamdepth", "ppmtoppm", "pbmmake", "pnminvert");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    // Four sources at 67 × 41: true colour, gray, a 1-bit pattern, and true colour at 16 bits per
    // sample.
    RunTool("ppmpat -camo 67 41 | pnmtotiff -truecolor 2>/dev/null > " + Quote(dir + "/rgb.tif"));
    RunTool("ppmpat -camo 67 41 | ppmtopgm | pnmtotiff 2>/dev/null > " + Quote(dir + "/gray.tif"));
    RunTool("pbmmake -g 67 41 | pnmtotiff 2>/dev/null > " + Quote(dir + "/bw.tif"));
    RunTool("ppmpat -camo 67 41 | pamdepth 65535 | pnmtotiff -truecolor 2>/dev/null > " + Quote(dir + "/rgb16.tif"));
    struct Case {
        const char* source;
        const char* opts;
        const char* error;  // empty: reads as tifftopnm does
        TImageFormat format;
        // The per-sample difference allowed against tifftopnm; the 16-bit source gets 1 because it
        // is read at 8 bits.
        int tolerance;
    } cases[] = {
        {"rgb.tif", "-c none", "", ifTrueColor, 0},
        {"rgb.tif", "-c packbits", "", ifTrueColor, 0},
        {"rgb.tif", "-c lzw", "LZW compression not supported", ifTrueColor, 0},
        {"rgb.tif", "-c zip", "Unsupported compression tag, 8", ifTrueColor, 0},
        {"rgb.tif", "-c none -t -w 16 -l 16", "", ifTrueColor, 0},
        {"rgb.tif", "-c packbits -p separate", "", ifTrueColor, 0},
        {"rgb.tif", "-c none -r 0", "", ifTrueColor, 0},
        {"rgb16.tif", "-c none", "", ifTrueColor, 1},
        {"gray.tif", "-c packbits -r 5", "", ifGray256, 0},
        {"gray.tif", "-c none -t -w 16 -l 16", "", ifGray256, 0},
        {"bw.tif", "-c g3", "", ifBlackWhite, 0},
        {"bw.tif", "-c g3:2d", "", ifBlackWhite, 0},
        {"bw.tif", "-c g4", "", ifBlackWhite, 0},
        {"bw.tif", "-c packbits", "", ifBlackWhite, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.opts);
        std::string out = dir + "/t.tif";
        // Every case rewrites the same t.tif with its own tiffcp options.
        RunTool(std::string("tiffcp ") + c.opts + " " + Quote(dir + "/" + c.source) + " " + Quote(out));
        TTiffGraphic g;
        if (*c.error) {
            ExpectMessage([&] { g.LoadFromFile(out); }, c.error);
            continue;
        }
        g.LoadFromFile(out);
        EXPECT_EQ(int(g.ImageFormat()), int(c.format));
        // a fax file is read with white as zero whatever its photometric says; these say
        // black is zero, so they come out as tifftopnm's negative
        std::string invert = std::string(c.opts).find("-c g") == 0 ? " | pnminvert" : "";
        EXPECT_TRUE(SameAsTool(g, "tifftopnm " + Quote(out) + invert, c.tolerance));
    }
}

TEST(TiffWriter, OurFilesReadInTifftopnmForEveryCompression) {
    REQUIRE_CODEC_TOOLS("tifftopnm", "tiffinfo", "pamdepth", "ppmtoppm");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    // Every format is tried with every compression; combinations the graphic refuses throw from
    // SetCompression with a fixed message and are skipped.
    for (TImageFormat f : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor})
        for (TTiffCompression c : {tcNone, tcPackbits, tcCcittG3_1D, tcCcittG3_2D, tcCcittG4, tcZLib, tcJpeg}) {
            TTiffGraphic g;
            FillPattern(g, 45, 37, f);
            try {
                g.SetCompression(c);
            } catch (const EEnvisionError& e) {
                EXPECT_EQ(e.Message, TiffCompressionName(c) + " compression not supported with " + ImageFormatName(f) +
                                         " images");
                continue;
            }
            SCOPED_TRACE(testing::Message() << ImageFormatName(f) << " " << TiffCompressionName(c));
            std::string path = dir + "/o.tif";
            g.SaveToFile(path);
            TTiffGraphic back;
            back.LoadFromFile(path);
            EXPECT_EQ(back.Compression(), c);
            // JPEG is lossy, so it is only compared with tifftopnm, within 1, and its format is
            // not checked.
            if (c == tcJpeg) {
                EXPECT_TRUE(SameAsTool(back, "tifftopnm " + Quote(path), 1));
                continue;
            }
            EXPECT_EQ(int(back.ImageFormat()), int(f));
            EXPECT_TRUE(SameRgb(RgbOf(back), RgbOf(g)));
            EXPECT_TRUE(SameAsTool(g, "tifftopnm " + Quote(path)));
        }
    // the defaults: PackBits in 16-row strips for true colour, Group 4 with white as zero for 1 bit
    TTiffGraphic rgb;
    FillPattern(rgb, 20, 40, ifTrueColor);
    rgb.SaveToFile(dir + "/rgb.tif");
    std::string info = AsText(RunTool("tiffinfo " + Quote(dir + "/rgb.tif") + " 2>/dev/null"));
    EXPECT_NE(info.find("PackBits"), std::string::npos) << info;
    EXPECT_NE(info.find("Rows/Strip: 16"), std::string::npos) << info;
    // The writer's software tag names the library.
    EXPECT_NE(info.find("Envision Image Library"), std::string::npos) << info;
    TTiffGraphic bw;
    FillPattern(bw, 20, 40, ifBlackWhite);
    bw.SaveToFile(dir + "/bw.tif");
    info = AsText(RunTool("tiffinfo " + Quote(dir + "/bw.tif") + " 2>/dev/null"));
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("min-is-white"), std::string::npos) << info;
}

TEST(TiffWriter, ColourMapsRoundTripAtTheSameScale) {
    REQUIRE_CODEC_TOOLS("tiffinfo");
    // With 16 entries; 0x300 is the usual LOGPALETTE version.
    TPaletteRecord pal{0x300, 16, {}};
    // RGBQUAD holds blue, green, red, so entry i is blue i × 3, green 255 − i and red i × 16 + 1.
    for (int i = 0; i < 16; ++i) pal.palPalEntry[i] = gdi::RGBQUAD{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 16 + 1), 0};
    TTiffGraphic g;
    g.NewImage(8, 2, ifColor16, &pal, 0, 0);
    for (int x = 0; x < 8; ++x) g.SetPixelIndex(x, 0, x), g.SetPixelIndex(x, 1, 15 - x);
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    g.SaveToFile(dir + "/p.tif");
    std::string info = AsText(RunTool("tiffinfo -c " + Quote(dir + "/p.tif") + " 2>/dev/null"));
    // entry 1: red 17 × 257, green 254 × 257, blue 3 × 257
    EXPECT_NE(info.find("1:  4369 65278   771"), std::string::npos) << info;
    TTiffGraphic back;
    back.LoadFromFile(dir + "/p.tif");
    ASSERT_EQ(back.LogPalette().palNumEntries, 16);
    // Each 8-bit entry must come back unchanged after the trip through the 16-bit colour map.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back.LogPalette().palPalEntry[i], pal.palPalEntry[i]) << i;
}

TEST(TiffPages, AppendCountAndReadEachPage) {
    REQUIRE_CODEC_TOOLS("tiffinfo");
    rtl::TMemoryStream m;
    for (int page = 0; page < 3; ++page) {
        TTiffGraphic g;
        // Pages are 10 × 5, 11 × 6 and 12 × 7; only the middle one is 256-colour.
        FillPattern(g, 10 + page, 5 + page, page == 1 ? ifColor256 : ifTrueColor);
        g.AppendToStream(m);
    }
    TTiffGraphic counter;
    m.SetPosition(0);
    // Pages are counted from the stream's current position, here the start.
    EXPECT_EQ(counter.GetImageCount(m), 3);
    Bytes file(m.Bytes());
    for (int page = 1; page <= 3; ++page) {
        TTiffGraphic g;
        loadTiff(g, file, page);
        EXPECT_EQ(g.GetWidth(), 9 + page);
        EXPECT_EQ(g.GetHeight(), 4 + page);
    }
    for (int bad : {0, 4, -1}) {
        TTiffGraphic g;
        ExpectMessage([&] { loadTiff(g, file, bad); }, "ETiffError TIFFSetDirectory");
        // A failed page choice leaves the graphic empty.
        EXPECT_TRUE(g.GetEmpty());
    }
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    WriteFile(dir + "/three.tif", file);
    std::string info = AsText(RunTool("tiffinfo " + Quote(dir + "/three.tif") + " 2>/dev/null"));
    size_t dirs = 0;
    // Advancing p past each match counts each directory once.
    for (size_t p = 0; (p = info.find("TIFF Directory at offset", p)) != std::string::npos; ++p) ++dirs;
    EXPECT_EQ(dirs, 3u);
    // every page at once as frames
    TTiffGraphic all;
    // With this set, each page is loaded as a frame.
    all.SetLoadAllImages(true);
    all.LoadFromFile(dir + "/three.tif");
    EXPECT_EQ(all.GetFrameCount(), 3);
    // saving into a stream that already holds data writes after it
    rtl::TMemoryStream prefixed;
    prefixed.WriteBuffer("junk", 4);
    TTiffGraphic one;
    FillPattern(one, 6, 6, ifGray256);
    one.SaveToStream(prefixed);
    // The load starts after the 4-byte prefix, where the TIFF header was written.
    prefixed.SetPosition(4);
    TTiffGraphic back;
    back.LoadFromStream(prefixed);
    EXPECT_EQ(back.GetWidth(), 6);
}

TEST(TiffReader, ResolutionAndMalformedDirectories) {
    {
        TTiffGraphic g;
        loadTiff(g, handMadeTiff(4, 4, {}));
        EXPECT_EQ(g.ImageFormat(), ifGray256);
        // These values follow handMadeTiff's i × 16 fill.
        EXPECT_EQ(g.GetPixelIndex(1, 0), 16);
        EXPECT_EQ(g.GetPixelIndex(0, 1), 64);
    }
    {
        TTiffGraphic g;
        TTiffGraphic w;
        w.NewImage(4, 4, ifGray256, nullptr, 0, 0);
        w.SetCompression(tcNone);
        rtl::TMemoryStream m;
        w.SaveToStream(m);
        m.SetPosition(0);
        g.LoadFromStream(m);
        // With no resolution changed, the saved and reloaded X resolution must agree.
        EXPECT_EQ(g.GetXDpi(), w.GetXDpi());
    }
    // 300 pixels per centimetre is 762 dpi
    if (HaveTool("tiffset")) {
        rtl::TTempDir tmp("qzimaging");
        const std::string path = tmp.path() + "/cm.tif";
        TTiffGraphic w;
        FillPattern(w, 4, 4, ifGray256);
        w.SaveToFile(path);
        // Tag 296 is ResolutionUnit, where 3 means centimetres; 282 and 283 are the X and Y
        // resolutions.
        RunTool("tiffset -s 296 3 " + Quote(path) + " && tiffset -s 282 300 " + Quote(path) + " && tiffset -s 283 300 " +
                Quote(path));
        TTiffGraphic g;
        g.LoadFromFile(path);
        EXPECT_EQ(g.GetXDpi(), 762);
        EXPECT_EQ(g.GetYDpi(), 762);
    }
    // rows per strip 0 fails at once instead of looping
    {
        TTiffGraphic g;
        // Tag 278 is RowsPerStrip.
        ExpectMessage([&] { loadTiff(g, handMadeTiff(4, 4, {{278, 4, 0}})); }, "ETiffError TIFFOpen");
        TTiffGraphic big;
        // More rows per strip than the image's 4 rows still reads as one strip; (3, 3) is 15 × 16
        // = 240.
        loadTiff(big, handMadeTiff(4, 4, {{278, 4, 1000}}));
        EXPECT_EQ(big.GetPixelIndex(3, 3), 240);
    }
    // two samples of 8 bits are read as such, not guessed from the row size
    {
        TTiffGraphic g;
        // Two samples over 2 × 4 pixels make 16 bytes; the reader reports 16 bits per pixel, which
        // it does not support.
        ExpectMessage([&] { loadTiff(g, handMadeTiff(2, 4, {{277, 3, 2}, {279, 4, 16}})); }, "ETiffError Unsupported bit count: 16");
    }
    // a strip shorter than its rows fails instead of leaving rows unread
    {
        Bytes shortStrip = handMadeTiff(4, 4, {});
        // Only 6 of the 16 pixel bytes remain.
        shortStrip.resize(shortStrip.size() - 10);
        TTiffGraphic g;
        EXPECT_THROW(loadTiff(g, shortStrip), ETiffError);
    }
    // not a TIFF at all
    {
        TTiffGraphic g;
        // 64 'x' bytes start with neither "II" nor "MM", so opening fails.
        Bytes junk(64, 'x');
        ExpectMessage([&] { loadTiff(g, junk); }, "ETiffError TIFFOpen");
    }
    // setting a compression the format cannot take
    TTiffGraphic c16;
    c16.NewImage(2, 2, ifColor16, nullptr, 0, 0);
    ExpectMessage([&] { c16.SetCompression(tcJpeg); }, "JPEG compression not supported with 16 color images");
    // A refused compression keeps the one already set, PackBits for a 16-colour image.
    EXPECT_EQ(c16.Compression(), tcPackbits);
    TTiffGraphic bw;
    bw.NewImage(2, 2, ifBlackWhite, nullptr, 0, 0);
    // A new 1-bit image starts with Group 4.
    EXPECT_EQ(bw.Compression(), tcCcittG4);
}

// A file is read where it stands (mapped, not copied): a TIFF after other data in a file,
// read from the file's position, gives the picture, and the pages are counted the same way.
TEST(TiffReader, FromAFilePositionAfterOtherData) {
    rtl::TTempDir tmp("qzimaging");
    const std::string path = tmp.path() + "/inside.bin";
    TTiffGraphic g;
    FillPattern(g, 37, 11, ifTrueColor);
    g.SetCompression(tcNone);
    {
        rtl::TFileStream f(path, rtl::fmCreate);
        // 1000 bytes of 0xAB before the TIFF, so every TIFF offset is relative to a point inside
        // the file.
        const Bytes prefix(1000, 0xAB);
        f.WriteBuffer(prefix.data(), int64_t(prefix.size()));
        rtl::TMemoryStream m;
        g.SaveToStream(m);
        f.WriteBuffer(m.Memory(), m.Size());
    }
    rtl::TFileStream f(path, rtl::fmOpenRead);
    f.SetPosition(1000);
    TTiffGraphic back;
    EXPECT_EQ(back.GetImageCount(f), 1);
    // Set again before loading, so the load starts at the TIFF header whatever position the count
    // left behind.
    f.SetPosition(1000);
    back.LoadFromStream(f);
    ASSERT_EQ(back.GetWidth(), 37);
    ASSERT_EQ(back.GetHeight(), 11);
    // Every pixel must match, not just the size.
    EXPECT_EQ(RgbOf(back), RgbOf(g));
}
