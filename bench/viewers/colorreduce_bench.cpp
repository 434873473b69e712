// Colour reduction of a 12-megapixel picture beside ImageMagick in the same run, and the
// processor time an animation uses between its frames.
//
// ImageMagick runs as its own program over a PPM file; its time for reading and writing the
// same picture without reduction is measured too and taken off, so the ratio compares the
// reduction work alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "imaging/colorreduce.h"
#include "imaging/gifpaint.h"
#include "platform/rtl/temp_dir.h"

using namespace imaging;

namespace {

// 4000 × 3000 is 12,000,000 pixels; at three bytes each, the bitmap and the PPM's pixel data are
// each 36,000,000 bytes.
constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like picture: smooth gradients with noise.
vcl::TBitmap& picture() {
    // Built on the first call and never freed; the fixed seed gives the same noise in every run.
    static vcl::TBitmap* b = [] {
        auto* bmp = new vcl::TBitmap;
        bmp->SetPixelFormat(vcl::TPixelFormat::pf24bit);
        bmp->SetSize(kWidth, kHeight);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bmp->ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                // n lies in -12..11. It is added to the first two channels and taken from the
                // third. At x = 2000 the first channel is 2000 * 255 / 4000 = 127, which becomes
                // 115 to 138 with noise.
                int n = int(rng() % 24) - 12;
                row[3 * x] = uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
                // The divisor 7000 keeps the gradient below 255: the last pixel gives 6998 * 255 /
                // 7000 = 254 before noise, and the clamp catches the noise's overshoot.
                row[3 * x + 2] = uint8_t(std::clamp((x + y) * 255 / (kWidth + kHeight) - n, 0, 255));
            }
        }
        return bmp;
    }();
    return *b;
}

// Scratch space for the peer's files, removed at exit.
const rtl::TTempDir& scratch() {
    static rtl::TTempDir dir("qzbench-reduce");
    return dir;
}

const std::string& ppmFile() {
    static std::string path = [] {
        std::string p = scratch().file("picture.ppm");
        FILE* f = std::fopen(p.c_str(), "wb");
        // This is a binary PPM header with a maximum sample of 255. Each sample is one byte, and
        // the pixel data follows as rows of kWidth * 3 bytes with no padding.
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        vcl::TBitmap& b = picture();
        std::vector<uint8_t> row(size_t(kWidth) * 3);
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* s = b.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                // PPM stores red first. Bytes 0 and 2 of each pixel are swapped, so the file's
                // colours match the bitmap's scan line, which holds them in the reverse order.
                row[3 * x] = s[3 * x + 2];
                row[3 * x + 1] = s[3 * x + 1];
                row[3 * x + 2] = s[3 * x];
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_ReduceColors(benchmark::State& state) {
    int mode = int(state.range(0)), dither = int(state.range(1));
    vcl::TBitmap& src = picture();
    for (auto _ : state) {
        auto out = ReduceColors(&src, mode, dither, 8);
        benchmark::DoNotOptimize(out.get());
    }
    // Iterations times 12 megapixels is divided by the elapsed seconds as a rate: 20 iterations
    // over 4 seconds give 60,000,000 pixels a second, shown as 60.
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReduceColors)
    ->ArgsProduct({{rmMonochrome, rmGrayScale, rmNetscape, rmQuantize, rmQuantizeWindows, rmWindows20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Measures the wall-clock time of one shell command, including the program's start and its file
// I/O. Returns -1 when the command's status is not zero.
double runSeconds(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

// ImageMagick's reduction time, less its time for reading and writing the picture.
void BM_ImageMagick(benchmark::State& state, const char* options) {
    if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick (convert-im6.q16) is not installed");
        return;
    }
    const std::string& in = ppmFile();
    // base converts the same PPM to MIFF with no options. It pays the same start, decoding and
    // encoding as work and differs from it only by the reduction.
    std::string base = "convert-im6.q16 " + in + " " + scratch().file("plain.miff");
    std::string work = "convert-im6.q16 " + in + " " + options + " " + scratch().file("reduced.miff");
    for (auto _ : state) {
        double plain = runSeconds(base), reduced = runSeconds(work);
        if (plain < 0 || reduced < 0) {
            state.SkipWithError("ImageMagick failed");
            return;
        }
        // The difference can be zero or negative when timing noise outweighs the reduction. The
        // floor of one microsecond keeps the manual time positive.
        state.SetIterationTime(std::max(reduced - plain, 1e-6));
    }
}
// Each of the two iterations runs both commands, which is four conversions of the picture for each
// option set; the reported time comes from SetIterationTime alone.
BENCHMARK_CAPTURE(BM_ImageMagick, colors256_nodither, "+dither -colors 256")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ImageMagick, colors256_floyd, "-dither FloydSteinberg -colors 256")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ImageMagick, web216_nodither, "+dither -remap netscape:")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ImageMagick, web216_floyd, "-dither FloydSteinberg -remap netscape:")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ImageMagick, gray_nodither, "+dither -colorspace gray -colors 256")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Processor time of a running animation with 20 ms frames (2 units at speed 120), per
// second of real time: the painter and render threads sleep between frames.
void BM_AnimationIdleCpu(benchmark::State& state) {
    TGIFImage image;
    image.LoadFromFile(std::string(QZ_FIXTURES_DIR) + "/images/gif/animation.gif");
    if (image.Images().Count() < 2) {
        state.SkipWithError("animation fixture absent");
        return;
    }
    for (int i = 0; i < image.Images().Count(); ++i) image.Images().SubImages(i)->GraphicControlExtension()->SetDelay(2);
    image.AnimationSpeed = 120;
    image.DrawOptions |= dfDirect;
    vcl::TBitmap target;
    target.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    target.SetSize(2, 2);
    int frames = 0;
    AnimationEvents(image).OnFramePaint = [&](rtl::TObject*) { ++frames; };
    for (auto _ : state) {
        image.Draw(target.Canvas(), vcl::Rect(0, 0, 2, 2));
        timespec c0, c1;
        // CLOCK_PROCESS_CPUTIME_ID sums every thread of the process. The painter and render
        // threads count together with this thread's message processing.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            vcl::Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a message loop waiting
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        // Seconds and nanoseconds are subtracted separately and summed as doubles, which absorbs a
        // borrow: 5.9 s to 6.1 s gives 1 + (-0.8) = 0.2 s.
        double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
        // The total is spread over the two-second window: 0.2 s of processor time gives 100 ms per
        // second.
        state.counters["cpu_ms_per_s"] = cpu * 1000 / 2;
        state.counters["frames_per_s"] = frames / 2.0;
        StopPainters(image);
        frames = 0;
    }
}
BENCHMARK(BM_AnimationIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
