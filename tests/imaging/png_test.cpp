// PNG through libpng: the PNG suite against pngtopam, files made by pnmtopng, our files in
// pngtopam, the structures' and the stream's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "codec_testutil.h"
#include "imaging/imagelib.h"
#include "imaging/png.h"
#include "platform/vcl/dialogs.h"

using namespace imaging;
using namespace imaging_test;

namespace {

std::string pngDir() { return FixturesDir() + "/png"; }

bool hasChunk(const Bytes& file, const char* type) {
    for (size_t i = 8; i + 8 <= file.size();) {
        uint32_t n = uint32_t(file[i]) << 24 | uint32_t(file[i + 1]) << 16 | uint32_t(file[i + 2]) << 8 | file[i + 3];
        if (std::memcmp(&file[i + 4], type, 4) == 0) return true;
        if (n > file.size()) break;
        i += 12 + n;
    }
    return false;
}

uint32_t be(const Bytes& d, size_t i, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | d[i + size_t(k)];
    return v;
}

// The file's bKGD colour as a netpbm colour option, or black without one.
std::string backgroundOption(const Bytes& file) {
    size_t bkgd = 0, plte = 0;
    for (size_t i = 8; i + 8 <= file.size();) {
        uint32_t n = be(file, i, 4);
        if (std::memcmp(&file[i + 4], "bKGD", 4) == 0) bkgd = i + 8;
        if (std::memcmp(&file[i + 4], "PLTE", 4) == 0) plte = i + 8;
        if (n > file.size()) break;
        i += 12 + n;
    }
    if (!bkgd) return " -background=black";
    const int depth = file[24], type = file[25];
    const uint32_t max = (1u << depth) - 1;
    uint32_t r, g, b;
    if (type == 3) {
        size_t e = plte + 3 * size_t(file[bkgd]);
        r = file[e] * 257u, g = file[e + 1] * 257u, b = file[e + 2] * 257u;
    } else if (type == 0 || type == 4) {
        r = g = b = be(file, bkgd, 2) * 65535 / max;
    } else {
        r = be(file, bkgd, 2) * 65535 / max, g = be(file, bkgd + 2, 2) * 65535 / max, b = be(file, bkgd + 4, 2) * 65535 / max;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " -background=rgb:%04x/%04x/%04x", r, g, b);
    return buf;
}

// Restores the display gamma a test changes.
struct GammaScope {
    double saved = DisplayGamma();
    ~GammaScope() { SetDisplayGamma(saved); }
};

void loadPng(TPngGraphic& g, const Bytes& data) {
    rtl::TBytesStream s(data.data(), int64_t(data.size()));
    g.LoadFromStream(s);
}

}  // namespace

// Every valid file of the suite decodes to pngtopam's pixels, composed against black or the
// file's background. The display gamma is set to cancel the file's, so gamma correction,
// which pngtopam does not do by default, is tested on its own below.
TEST(PngSuite, DecodesAsPngtopam) {
    REQUIRE_CODEC_TOOLS("pngtopam", "pamdepth", "ppmtoppm");
    GammaScope keep;
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    int checked = 0;
    for (auto& e : std::filesystem::directory_iterator(pngDir())) {
        std::string name = e.path().filename().string();
        if (e.path().extension() != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        Bytes data = ReadFile(e.path().string());
        TPngGraphic g;
        loadPng(g, data);
        SetDisplayGamma(1.0 / g.Gamma);
        TPngGraphic h;
        loadPng(h, data);
        std::string bg = backgroundOption(data);
        // 16-bit samples are cut to 8 by dropping the low byte; pamdepth rounds
        int tolerance = name.find("16") != std::string::npos ? 1 : 0;
        if (hasChunk(data, "tRNS") || name.find("4a") != std::string::npos || name.find("6a") != std::string::npos)
            tolerance = std::max(tolerance, 1);  // compositing rounds differently
        if (data[25] == 2 && hasChunk(data, "tRNS")) {
            // pngtopam leaves an RGB file's transparent colour opaque: its colours composed
            // here against the background with ImageMagick's alpha
            Rgb rgb = ToolRgb("pngtopam " + Quote(e.path().string()));
            Bytes alpha = RunTool("convert " + Quote(e.path().string()) + " -alpha extract -depth 8 gray:-");
            ASSERT_EQ(alpha.size() * 3, rgb.pixels.size());
            unsigned r = 0, gr = 0, b = 0;
            std::sscanf(bg.c_str(), " -background=rgb:%4x/%4x/%4x", &r, &gr, &b);
            const unsigned back[3] = {r >> 8, gr >> 8, b >> 8};
            Bytes expected;
            for (size_t i = 0; i < alpha.size(); ++i)
                for (size_t k = 0; k < 3; ++k)
                    expected.push_back(uint8_t((rgb.pixels[3 * i + k] * alpha[i] + back[k] * (255u - alpha[i])) / 255));
            EXPECT_TRUE(SameRgb(RgbOf(h), expected, tolerance));
        } else {
            EXPECT_TRUE(SameAsTool(h, "pngtopam -mix" + bg + " " + Quote(e.path().string()), tolerance));
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

TEST(PngSuite, CorruptFilesRaiseEPNGError) {
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    int checked = 0;
    for (auto& e : std::filesystem::directory_iterator(pngDir())) {
        std::string name = e.path().filename().string();
        if (name[0] != 'x' || e.path().extension() != ".png") continue;
        SCOPED_TRACE(name);
        TPngGraphic g;
        EXPECT_THROW(loadPng(g, ReadFile(e.path().string())), EPNGError);
        ++checked;
    }
    EXPECT_GE(checked, 14);
}

TEST(PngReader, FormatsGammaBackgroundAndResolution) {
    GammaScope keep;
    SetDisplayGamma(2.2);
    struct Case {
        const char* file;
        TImageFormat format;
    } cases[] = {{"basn0g01.png", ifBlackWhite}, {"basn0g02.png", ifGray16},   {"basn0g04.png", ifGray16},
                 {"basn0g08.png", ifGray256},    {"basn0g16.png", ifGray256},  {"basn3p01.png", ifBlackWhite},
                 {"basn3p02.png", ifColor16},    {"basn3p04.png", ifColor16},  {"basn3p08.png", ifColor256},
                 {"basn2c08.png", ifTrueColor},  {"basn2c16.png", ifTrueColor}, {"basn4a08.png", ifGray256},
                 {"basn6a08.png", ifTrueColor},  {"basi6a16.png", ifTrueColor}};
    for (auto& c : cases) {
        TPngGraphic g;
        g.LoadFromFile(pngDir() + "/" + c.file);
        EXPECT_EQ(g.ImageFormat(), c.format) << c.file;
    }
    // 2-bit gray: 16 grays with values 0, 5, 10, 15
    TPngGraphic two;
    two.LoadFromFile(pngDir() + "/basn0g02.png");
    std::set<int> values;
    for (int y = 0; y < two.GetHeight(); ++y)
        for (int x = 0; x < two.GetWidth(); ++x) values.insert(two.GetPixelIndex(x, y));
    EXPECT_EQ(values, (std::set<int>{0, 5, 10, 15}));
    // the file's gamma is kept; without one the reader takes 0.5
    TPngGraphic g35;
    g35.LoadFromFile(pngDir() + "/g03n2c08.png");
    EXPECT_NEAR(g35.Gamma, 0.35, 1e-9);
    // gamma correction: sample v becomes 255 * (v / 255) ^ (1 / (file gamma * display gamma))
    TPngGraphic g10;
    g10.LoadFromFile(pngDir() + "/g10n0g16.png");
    Rgb raw = ToolRgb("pngtopam " + Quote(pngDir() + "/g10n0g16.png"));
    ASSERT_FALSE(raw.pixels.empty());
    Bytes corrected;
    for (uint8_t v : raw.pixels) corrected.push_back(uint8_t(std::floor(255 * std::pow(v / 255.0, 1 / (1.0 * 2.2)) + 0.5)));
    EXPECT_TRUE(SameRgb(RgbOf(g10), corrected, 1));
}

TEST(PngReader, AlphaComposedAgainstBlackOrOwnBackground) {
    // a 2x1 RGBA file: one opaque red pixel, one fully transparent white one
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    WriteFile(dir + "/a.pam", [] {
        std::string h = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        Bytes b(h.begin(), h.end());
        for (uint8_t v : {255, 0, 0, 255, 255, 255, 255, 0}) b.push_back(v);
        return b;
    }());
    REQUIRE_CODEC_TOOLS("pnmtopng", "pamrgbatopng");
    RunTool("pamrgbatopng " + Quote(dir + "/a.pam") + " > " + Quote(dir + "/a.png"));
    TPngGraphic g;
    g.LoadFromFile(dir + "/a.png");
    EXPECT_EQ(g.ImageFormat(), ifTrueColor);
    EXPECT_EQ(g.GetPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(g.GetPixel(1, 0), 0x000000u);
    TPngGraphic own;
    own.BackgroundColor = 0x00FF00;
    own.LoadFromFile(dir + "/a.png");
    EXPECT_EQ(own.GetPixel(1, 0), 0x00FF00u);
}

TEST(PngWriter, OurFilesReadInPngtopamWithTheirChunks) {
    REQUIRE_CODEC_TOOLS("pngtopam", "pamdepth", "ppmtoppm");
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    for (TImageFormat f : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor})
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << ImageFormatName(f) << (interlaced ? " interlaced" : ""));
            TPngGraphic g;
            FillPattern(g, 37, 23, f);
            g.SetXDpi(96);
            g.SetYDpi(300);
            g.Interlaced = interlaced;
            std::string path = dir + "/o.png";
            g.SaveToFile(path);
            EXPECT_TRUE(SameAsTool(g, "pngtopam " + Quote(path)));
            // and we read back what we wrote, resolution included
            TPngGraphic back;
            GammaScope keep;
            SetDisplayGamma(2.0);
            back.LoadFromFile(path);
            EXPECT_EQ(back.ImageFormat(), f == ifGray16 ? ifGray16 : f);
            EXPECT_EQ(back.GetXDpi(), 96);
            EXPECT_EQ(back.GetYDpi(), 300);
            EXPECT_TRUE(SameRgb(RgbOf(back), RgbOf(g)));
        }
    // colour type, depth and interlacing of the defaults: 256 colours as type 3 depth 8,
    // true colour as type 2 with Adam7
    auto header = [&](TImageFormat f) {
        TPngGraphic g;
        FillPattern(g, 8, 8, f);
        rtl::TMemoryStream m;
        g.SaveToStream(m);
        const uint8_t* p = m.Memory();
        return std::vector<int>{p[24], p[25], p[28]};
    };
    EXPECT_EQ(header(ifColor256), (std::vector<int>{8, 3, 1}));
    EXPECT_EQ(header(ifTrueColor), (std::vector<int>{8, 2, 1}));
    EXPECT_EQ(header(ifBlackWhite), (std::vector<int>{1, 0, 1}));
}

TEST(PngReader, ToolFilesAtEveryDepthWithAndWithoutAlphaAndInterlace) {
    REQUIRE_CODEC_TOOLS("pnmtopng", "pngtopam", "pamdepth", "ppmtoppm", "pgmramp", "ppmpat");
    GammaScope keep;
    SetDisplayGamma(1.0);  // with the files' gamma of 1.0 nothing is corrected
    rtl::TTempDir tmp("qzimaging");
    const std::string dir = tmp.path();
    RunTool("ppmpat -g2 -color=rgb:ff/00/00,rgb:00/00/ff 45 31 > " + Quote(dir + "/c.ppm"));
    RunTool("pgmramp -lr 45 31 > " + Quote(dir + "/g.pgm"));
    struct Case {
        const char* in;
        const char* opts;
    } cases[] = {{"g.pgm", ""},       {"g.pgm", "-interlace"}, {"c.ppm", ""},          {"c.ppm", "-interlace"},
                 {"c.ppm", "-force"}, {"g.pgm", "-force"},     {"c.ppm", "-alpha=g.pgm"}, {"g.pgm", "-alpha=g.pgm -interlace"}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " " << c.opts);
        std::string opts = c.opts;
        if (auto p = opts.find("-alpha="); p != std::string::npos) opts.replace(p + 7, 0, dir + "/");
        RunTool("pnmtopng -gamma=1.0 " + opts + " " + Quote(dir + "/" + c.in) + " > " + Quote(dir + "/t.png"));
        TPngGraphic g;
        g.LoadFromFile(dir + "/t.png");
        EXPECT_TRUE(SameAsTool(g, "pngtopam -mix -background=black " + Quote(dir + "/t.png"), 1));
    }
    // 16-bit samples by depth change
    RunTool("pamdepth 65535 " + Quote(dir + "/c.ppm") + " | pnmtopng -gamma=1.0 > " + Quote(dir + "/c16.png"));
    TPngGraphic g16;
    g16.LoadFromFile(dir + "/c16.png");
    EXPECT_EQ(g16.ImageFormat(), ifTrueColor);
    EXPECT_TRUE(SameAsTool(g16, "pngtopam " + Quote(dir + "/c16.png"), 1));
}

TEST(PngReader, BadSignatureTruncationAndWarnings) {
    TPngGraphic g;
    Bytes notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    try {
        loadPng(g, notPng);
        FAIL();
    } catch (const EPNGError& e) {
        EXPECT_EQ(e.Message, "PNG file is not valid or corrupted");
    }
    Bytes file = ReadFile(pngDir() + "/basn2c08.png");
    // every truncation fails with an exception and leaves the process running
    for (size_t n : {size_t(8), size_t(20), size_t(40), file.size() / 2, file.size() - 13}) {
        Bytes cut(file.begin(), file.begin() + long(n));
        TPngGraphic t;
        EXPECT_THROW(loadPng(t, cut), rtl::Exception) << n;
    }
    // a damaged ancillary chunk is a warning in a box captioned "PNG Error", and reading goes on
    Bytes damaged = ReadFile(pngDir() + "/g03n2c08.png");
    ASSERT_GT(damaged.size(), 40u);
    damaged[33 + 8 + 3] ^= 0x55;  // gAMA's data: its CRC no longer matches
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    TPngGraphic w;
    loadPng(w, damaged);
    EXPECT_EQ(w.GetWidth(), 32);
    ASSERT_FALSE(dialogs.Transcript.empty());
    EXPECT_NE(dialogs.Transcript[0].find("PNG Error"), std::string::npos) << dialogs.Transcript[0];
}

namespace {

uint32_t crcOf(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A chunk: length, type, data and its CRC (spoilt when asked).
Bytes chunk(const char* type, const Bytes& data, bool goodCrc = true) {
    Bytes c;
    for (int k = 3; k >= 0; --k) c.push_back(uint8_t(data.size() >> (8 * k)));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    uint32_t crc = crcOf(c.data() + 4, c.size() - 4) ^ (goodCrc ? 0 : 1);
    for (int k = 3; k >= 0; --k) c.push_back(uint8_t(crc >> (8 * k)));
    return c;
}

// A small true-colour PNG of ours, not interlaced, with chunks put in after its header.
Bytes pngWith(const Bytes& extra) {
    TPngGraphic g;
    FillPattern(g, 8, 8, ifTrueColor);
    g.Interlaced = false;
    rtl::TMemoryStream s;
    g.SaveToStream(s);
    Bytes b = s.Bytes();
    b.insert(b.begin() + 33, extra.begin(), extra.end());
    return b;
}

}  // namespace

// Work stays bounded by the data: a text chunk that claims 2 GB in a 73-byte file is found
// too large for the file and no block of its size is given to the library (the load fails
// as the data ends),
// and a header whose rows could not come out of what is left of the file fails before the
// picture is allocated.
TEST(PngReader, DeclaredSizesBeyondTheFileFailEarly) {
    Bytes file = pngWith({});
    Bytes huge(file.begin(), file.begin() + 33);
    for (int b : {0x7F, 0xFF, 0xFF, 0xFF, int('t'), int('E'), int('X'), int('t')}) huge.push_back(uint8_t(b));
    huge.resize(73, 'a');
    {
        vcl::TScriptedDialogService dialogs;
        vcl::TDialogServiceScope scope(dialogs);
        TPngGraphic g;
        ExpectMessage([&] { loadPng(g, huge); }, "Read Error");
        ASSERT_EQ(dialogs.Transcript.size(), 1u);
        EXPECT_NE(dialogs.Transcript[0].find("tEXt: chunk data is too large"), std::string::npos) << dialogs.Transcript[0];
        // the library asked for the declared length and did not get it
        EXPECT_NE(dialogs.Transcript[0].find("tEXt: out of memory"), std::string::npos) << dialogs.Transcript[0];
    }
    // 16384 x 16384 true colour (768 MB of rows) in a file of a few hundred bytes
    Bytes big = file;
    const uint8_t size[8] = {0, 0, 0x40, 0, 0, 0, 0x40, 0};
    std::copy(size, size + 8, big.begin() + 16);
    Bytes ihdr = chunk("IHDR", Bytes(big.begin() + 16, big.begin() + 29));
    std::copy(ihdr.begin(), ihdr.end(), big.begin() + 8);
    TPngGraphic b;
    ExpectMessage([&] { loadPng(b, big); }, "Not enough image data");
    EXPECT_TRUE(b.GetEmpty()) << "a picture of the declared size was made";
}

// A damaged file warns once per load however many chunks are damaged: the warnings are
// gathered into one box.
TEST(PngReader, ManyWarningsMakeOneMessage) {
    Bytes extra;
    for (int i = 0; i < 500; ++i) {
        Bytes c = chunk("tEXt", {'k', 0, uint8_t('0' + i % 10)}, false);
        extra.insert(extra.end(), c.begin(), c.end());
    }
    Bytes file = pngWith(extra);
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    TPngGraphic g;
    loadPng(g, file);
    EXPECT_EQ(g.GetWidth(), 8);
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find("PNG Error"), std::string::npos) << dialogs.Transcript[0];
    EXPECT_NE(dialogs.Transcript[0].find("CRC error"), std::string::npos) << dialogs.Transcript[0];
}

// A file that says it is sRGB opens without a box: the library's note that our own setting of
// the intent repeats the file's is no warning about the file. The file is made by a Python
// script as an RGBA file with sRGB and a matching gAMA (as ImageMagick and Pillow write them),
// and reads as its samples are; a damaged one still warns.
TEST(PngReader, SrgbFilesOpenWithoutAWarning) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    rtl::TTempDir tmp("qzpng");
    const std::string script = tmp.path() + "/make.py", file = tmp.path() + "/rgba.png";
    // 4 x 2 RGBA: each pixel (40 x, 200, 100, 255); the sRGB chunk's intent perceptual
    std::ofstream(script) << "import struct, sys, zlib\n"
                             "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
                             "rows = b''.join(b'\\x00' + b''.join(bytes([40 * x, 200, 100, 255]) for x in range(4)) for y in range(2))\n"
                             "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 2, 8, 6, 0, 0, 0))\n"
                             "png += chunk(b'sRGB', b'\\x00') + chunk(b'gAMA', struct.pack('>I', 45455))\n"
                             "png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')\n"
                             "open(sys.argv[1], 'wb').write(png)\n";
    int status = 0;
    RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(file), &status);
    ASSERT_EQ(status, 0);
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    TPngGraphic rgba;
    rgba.LoadFromFile(file);
    EXPECT_TRUE(dialogs.Transcript.empty()) << dialogs.Transcript[0];
    ASSERT_EQ(rgba.GetWidth(), 4);
    const uint32_t c = rgba.GetPixel(3, 1);
    EXPECT_EQ(c >> 16 & 0xFF, 120u);
    EXPECT_EQ(c >> 8 & 0xFF, 200u);
    EXPECT_EQ(c & 0xFF, 100u);
    // the same with its sRGB chunk's checksum spoilt
    Bytes damaged = ReadFile(file);
    ASSERT_GT(damaged.size(), 33u + 13u);
    damaged[33 + 12] ^= 1;
    TPngGraphic d;
    loadPng(d, damaged);
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find("PNG Error"), std::string::npos) << dialogs.Transcript[0];
}
