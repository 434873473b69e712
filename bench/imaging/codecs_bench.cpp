// Whole-process decoding: `qzimage convert IN OUT.ppm` beside the tools of the codecs'
// libraries and netpbm converting the same file to the same PPM: GIF (giftopnm), TIFF
// (tifftopnm), JPEG (djpeg), PNG (pngtopam), Targa (tgatoppm) and PCX (pcxtoppm), on
// 6000 x 4000 pictures made once per run in a scratch folder; besides, a 12-megapixel JPEG
// (baseline and progressive) and a 16 x 16 one against djpeg (the tiny one is start-up
// alone), and the first frame of a 20-frame 4000 x 3000 GIF against giftopnm. Every run is
// a process that starts, reads the file and writes its PPM, so the cases are timed on the
// wall clock.
//   bench_codecs --benchmark_repetitions=5 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
//
// The peer's wall time over ours on the shared 8-core machine at load 1 (December 2026,
// `--benchmark_filter='jpeg|gif20' --benchmark_repetitions=7`), best of 7; median of 7:
//   6000 x 4000 JPEG                 1.68x; 2.02x   (djpeg)
//   12-megapixel JPEG                1.74x; 1.53x
//   12-megapixel progressive JPEG    1.15x; 1.11x
//   16 x 16 JPEG                     1.14x; 1.06x   (3.6 ms against 3.9 ms: start-up alone)
//   first frame of a 20-frame GIF   14.6x; 14.8x    (giftopnm)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/bmkgraphic.h"
#include "imaging/gif.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "platform/rtl/temp_dir.h"

extern char** environ;

using namespace imaging;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A photo-like shade: smooth gradients with noise and some hard edges.
int shade(int x, int y, std::mt19937& rng) {
    double v = 128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + 40 * std::sin((x + y) / 91.0);
    return std::clamp(int(v) + int(rng() % 9) - 4, 0, 255);
}

void photo(TDibGraphic& g, int width = kWidth, int height = kHeight) {
    g.NewImage(width, height, ifTrueColor, nullptr, 0, 0);
    std::mt19937 rng(7);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = g.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int s = shade(x, y, rng);
            const bool edge = (x / 200 + y / 150) % 3 == 0;
            row[3 * x] = uint8_t(edge ? 255 - s : s);
            row[3 * x + 1] = uint8_t((s + x / 12) & 255);
            row[3 * x + 2] = uint8_t(edge ? s / 2 : 255 - s);
        }
    }
}

// The same picture in 256 colours, as a GIF holds it; more frames are shifted copies.
void gifPhoto(TGIFImage& g, int width = kWidth, int height = kHeight, int frames = 1) {
    for (int i = 0; i < 256; ++i) g.GlobalColorMap().AddColor(vcl::TColor(i | ((255 - i) << 8) | ((i * 7 & 255) << 16)));
    std::vector<uint8_t> data(size_t(width) * size_t(height));
    std::mt19937 rng(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int s = shade(x, y, rng);
            data[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x / 64 + y / 48) % 3 == 0 ? 255 - s : s);
        }
    for (int k = 0; k < frames; ++k) {
        auto f = std::make_unique<TGIFSubImage>(&g);
        f->SetBounds(3, width);
        f->SetBounds(4, height);
        f->AllocateData();
        for (size_t i = 0; i < data.size(); ++i) f->Data()[i] = uint8_t(data[i] + k * 3);
        g.AddFrame(f.release());
    }
}

const std::string kQzimage = QZ_BINARY_DIR "/tools/imaging/qzimage";

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string gif, tiff, jpeg, png, tga, pcx, jpeg12, jpeg12p, jpegTiny, gif20, qzimage;
    Files() {
        auto path = [&](const char* name) { return dir.path() + "/" + name; };
        // qzimage runs from a copy, as an installed program does: the file the linker has
        // just written sits in the page cache in small pieces until it is read afresh, and
        // mapping those costs a small conversion a tenth of its time
        qzimage = path("qzimage");
        std::filesystem::copy_file(kQzimage, qzimage);
        gif = path("big.gif"), tiff = path("big.tif"), jpeg = path("big.jpg"), png = path("big.png");
        tga = path("big.tga"), pcx = path("big.pcx");
        jpeg12 = path("12mp.jpg"), jpeg12p = path("12mp-progressive.jpg"), jpegTiny = path("tiny.jpg");
        gif20 = path("20-frames.gif");
        for (bool progressive : {false, true}) {
            TJpegGraphic g;
            photo(g, 4000, 3000);
            g.Progressive = progressive;
            g.SaveToFile(progressive ? jpeg12p : jpeg12);
        }
        {
            TJpegGraphic g;
            photo(g, 16, 16);
            g.SaveToFile(jpegTiny);
        }
        {
            TGIFImage g;
            gifPhoto(g, 4000, 3000, 20);
            g.SaveToFile(gif20);
        }
        {
            TGIFImage g;
            gifPhoto(g);
            g.SaveToFile(gif);
        }
        {
            TTiffGraphic g;
            photo(g);
            g.SetCompression(tcNone);
            g.SaveToFile(tiff);
        }
        {
            TJpegGraphic g;
            photo(g);
            g.SaveToFile(jpeg);
        }
        {
            TPngGraphic g;
            photo(g);
            g.Interlaced = false;
            g.SaveToFile(png);
        }
        {
            TTgaGraphic g;
            photo(g);
            g.SaveToFile(tga);
        }
        {
            TPcxGraphic g;
            photo(g);
            g.SaveToFile(pcx);
        }
    }
};

Files& files() {
    static Files f;
    return f;
}

// Runs a program with its output to a file (or /dev/null) and its messages to /dev/null;
// false when it fails.
bool runTool(std::vector<std::string> args, const std::string& out) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status == 0;
}

// The program's PPM goes to OUT: named on its command line, else on its standard output.
void convert(benchmark::State& state, std::string Files::*file, std::vector<std::string> args) {
    const std::string in = files().*file, out = files().dir.path() + "/out.ppm";
    bool named = false;
    for (auto& a : args) {
        if (a == "IN") a = in;
        if (a == "OUT") a = out, named = true;
    }
    for (auto _ : state)
        if (!runTool(args, named ? "" : out)) {
            state.SkipWithError(("cannot run " + args[0]).c_str());
            break;
        }
}

void ours(benchmark::State& s, std::string Files::*f) { convert(s, f, {files().qzimage, "convert", "IN", "OUT"}); }

}  // namespace

#define QZ_CODEC(subject, member, ...)                                                                     \
    BENCHMARK_CAPTURE(ours, subject, &Files::member)->Name(#subject "/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(convert, subject, &Files::member, __VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)

QZ_CODEC(gif, gif, {"giftopnm", "IN"})->Name("gif/to-ppm/giftopnm");
QZ_CODEC(tiff, tiff, {"tifftopnm", "IN"})->Name("tiff/to-ppm/tifftopnm");
QZ_CODEC(jpeg, jpeg, {"djpeg", "-outfile", "OUT", "IN"})->Name("jpeg/to-ppm/djpeg");
QZ_CODEC(png, png, {"pngtopam", "IN"})->Name("png/to-ppm/pngtopam");
QZ_CODEC(tga, tga, {"tgatoppm", "IN"})->Name("tga/to-ppm/tgatoppm");
QZ_CODEC(pcx, pcx, {"pcxtoppm", "IN"})->Name("pcx/to-ppm/pcxtoppm");
QZ_CODEC(jpeg12mp, jpeg12, {"djpeg", "-outfile", "OUT", "IN"})->Name("jpeg12mp/to-ppm/djpeg");
QZ_CODEC(jpeg12mp-progressive, jpeg12p, {"djpeg", "-outfile", "OUT", "IN"})->Name("jpeg12mp-progressive/to-ppm/djpeg");
QZ_CODEC(jpeg16px, jpegTiny, {"djpeg", "-outfile", "OUT", "IN"})->Name("jpeg16px/to-ppm/djpeg");
QZ_CODEC(gif20frames, gif20, {"giftopnm", "IN"})->Name("gif20frames/to-ppm/giftopnm");
