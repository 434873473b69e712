// Whole-process work on GIFs of many one-pixel frames (15 bytes a frame), a file beside one
// of four times the frames: `qzimage info` (32,000 and 128,000 frames), `qzimage convert` to
// GIF (16,000 and 64,000) and `qzhost view --snapshot` of the graphic viewer (32,000 and
// 128,000). Each iteration runs both processes; the counters are the best wall times of each
// and their ratio, which stays near 4 when the cost follows the frames.
//   bench_gif_frames --benchmark_repetitions=3
//
// Best of 3 iterations, three repetitions, Release build on the shared 8-core machine at load
// 12 (December 2026), larger over smaller:
//   info     32,000 / 128,000 frames     3.9x   (55 ms against 14 ms)
//   convert  16,000 /  64,000 frames     3.9x   (134 ms against 34 ms)
//   view     32,000 / 128,000 frames     2.2-3.0x   (58 ms against 26 ms)
// Before, freeing the frames moved every later frame once per frame and the writer counted
// every frame's colours once per frame: 15.6x (3.6 s against 0.23 s), 20.0x (42.8 s against
// 2.1 s) and 14.9x (3.3 s against 0.22 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "test_support/process.h"

namespace {

// A GIF of a 1 x 1 screen with a two-colour table and the given number of one-pixel frames.
void writeGif(const std::string& path, int frames) {
    std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    d.reserve(d.size() + size_t(frames) * sizeof frame + 1);
    for (int i = 0; i < frames; ++i) d.insert(d.end(), std::begin(frame), std::end(frame));
    d.push_back(';');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
}

// Runs the program with its output to /dev/null; false when it fails.
bool run(const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& a : args) cmd += qztest::q(a) + " ";
    return qztest::run(cmd + ">/dev/null").code == 0;
}

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string qzimage = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    std::string path(int frames) const { return dir.path() + "/f" + std::to_string(frames) + ".gif"; }
    Files() {
        for (int n : {16000, 32000, 64000, 128000}) writeGif(path(n), n);
        // the host finds the graphic viewer in a registry of its own
        setenv("QZ_REGISTRY_DIR", (dir.path() + "/registry").c_str(), 1);
        registered = run({QZ_REGSVR_BIN, QZ_GRAPHIC_VIEWER});
    }
    bool registered = false;
};

Files& files() {
    static Files f;
    return f;
}

using Command = std::vector<std::string> (*)(Files& f, int frames);

// Runs the command on the smaller and the larger file in every iteration; the counters are
// the best time of each, in seconds, and the larger's over the smaller's.
void ratio(benchmark::State& state, Command command, int smaller) {
    Files& f = files();
    double best[2] = {1e9, 1e9};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if (!run(command(f, k ? smaller * 4 : smaller))) {
                state.SkipWithError("the command failed");
                return;
            }
            best[k] = std::min(best[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["smaller_s"] = best[0];
    state.counters["larger_s"] = best[1];
    state.counters["ratio"] = best[1] / best[0];
}

std::vector<std::string> info(Files& f, int frames) { return {f.qzimage, "info", f.path(frames)}; }
std::vector<std::string> convert(Files& f, int frames) {
    return {f.qzimage, "convert", f.path(frames), f.dir.path() + "/out.gif"};
}
std::vector<std::string> view(Files& f, int frames) {
    if (!f.registered) return {"/bin/false"};
    return {QZ_HOST_BIN, "view", f.path(frames), "--snapshot", f.dir.path() + "/view.png"};
}

}  // namespace

BENCHMARK_CAPTURE(ratio, info_32000_128000, info, 32000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ratio, convert_16000_64000, convert, 16000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ratio, view_32000_128000, view, 32000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
