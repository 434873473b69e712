// Decoding speed of the codec wrappers beside the libraries' own tools and netpbm on the
// same large files: JPEG (djpeg), PNG (pngtopam), TIFF (tiff2rgba), Targa (tgatoppm), PCX
// (pcxtoppm). The tools run as processes writing to /dev/null, so every case is timed on
// the wall clock; the files are made once per run in a scratch folder.
//   bench_codecs --benchmark_repetitions=5 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/bmkgraphic.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "platform/rtl/temp_dir.h"

extern char** environ;

using namespace imaging;

namespace {

constexpr int kWidth = 3000, kHeight = 2000;

// A photo-like picture: smooth gradients with noise and some hard edges.
void photo(TDibGraphic& g) {
    g.NewImage(kWidth, kHeight, ifTrueColor, nullptr, 0, 0);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = g.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            double v = 128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + 40 * std::sin((x + y) / 91.0);
            int n = int(rng() % 9) - 4;
            int s = std::clamp(int(v) + n, 0, 255);
            bool edge = (x / 200 + y / 150) % 3 == 0;
            row[3 * x] = uint8_t(edge ? 255 - s : s);
            row[3 * x + 1] = uint8_t((s + x / 12) & 255);
            row[3 * x + 2] = uint8_t(edge ? s / 2 : 255 - s);
        }
    }
}

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string jpeg, png, tiff, tga, pcx;
    Files() {
        jpeg = dir.path() + "/big.jpg";
        png = dir.path() + "/big.png";
        tiff = dir.path() + "/big.tif";
        tga = dir.path() + "/big.tga";
        pcx = dir.path() + "/big.pcx";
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
            TTiffGraphic g;
            photo(g);
            g.SetCompression(tcNone);
            g.SaveToFile(tiff);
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

// Runs a tool with its output and messages to /dev/null; false when it fails.
bool runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status == 0;
}

template <class T> void ours(benchmark::State& state, std::string Files::*file) {
    const std::string path = files().*file;
    for (auto _ : state) {
        T g;
        g.LoadFromFile(path);
        benchmark::DoNotOptimize(g.Bits());
    }
}

void peer(benchmark::State& state, std::string Files::*file, std::vector<std::string> args) {
    const std::string path = files().*file;
    const std::string out = files().dir.path() + "/peer.out";
    for (auto& a : args) {
        if (a == "IN") a = path;
        if (a == "OUT") a = out;
    }
    for (auto _ : state)
        if (!runTool(args)) {
            state.SkipWithError(("cannot run " + args[0]).c_str());
            break;
        }
}

void oursJpeg(benchmark::State& s, std::string Files::*f) { ours<TJpegGraphic>(s, f); }
void oursPng(benchmark::State& s, std::string Files::*f) { ours<TPngGraphic>(s, f); }
void oursTiff(benchmark::State& s, std::string Files::*f) { ours<TTiffGraphic>(s, f); }
void oursTga(benchmark::State& s, std::string Files::*f) { ours<TTgaGraphic>(s, f); }
void oursPcx(benchmark::State& s, std::string Files::*f) { ours<TPcxGraphic>(s, f); }

}  // namespace

BENCHMARK_CAPTURE(oursJpeg, jpeg, &Files::jpeg)->Name("jpeg/decode/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, jpeg, &Files::jpeg, {"djpeg", "-pnm", "IN"})->Name("jpeg/decode/djpeg")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursPng, png, &Files::png)->Name("png/decode/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, png, &Files::png, {"pngtopam", "IN"})->Name("png/decode/pngtopam")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursTiff, tiff, &Files::tiff)->Name("tiff/decode/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, tiff, &Files::tiff, {"tiff2rgba", "-c", "none", "IN", "OUT"})->Name("tiff/decode/tiff2rgba")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursTga, tga, &Files::tga)->Name("tga/decode/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, tga, &Files::tga, {"tgatoppm", "IN"})->Name("tga/decode/tgatoppm")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursPcx, pcx, &Files::pcx)->Name("pcx/decode/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peer, pcx, &Files::pcx, {"pcxtoppm", "IN"})->Name("pcx/decode/pcxtoppm")->UseRealTime()->Unit(benchmark::kMillisecond);
