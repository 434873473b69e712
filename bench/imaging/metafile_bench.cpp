// Whole-process metafile drawing: `qzimage convert IN OUT.ppm` over enhanced metafiles of a
// 1000 x 1000 picture made once per run in a scratch folder. A polyline of 2,000 segments
// drawn with a 20-pixel pen beside the same segments with a 1-pixel pen (the wide pen fills
// its outline once, so it costs the pixels it covers); a polygon of 100,000 points beside the
// rectangle around it (a row of the filling costs only the edges that cross it).
//   bench_metafile --benchmark_repetitions=5 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
//
// Best of 3 on the shared 8-core machine at load 20 (December 2026), the peer's wall time over ours:
//   2,000 segments, a 20-pixel pen beside a 1-pixel one      0.74x   (174 ms against 129 ms)
//   a polygon of 100,000 points beside its rectangle         0.48x   (260 ms against 124 ms)
// Before the wide pen was one fill, the same 2,000 segments took 12.4 s.
//
// Fills of the whole 1000 x 1000 picture: a solid brush beside a brush of an 8 x 8 pattern, a
// gradient across a rectangle and one over two triangles (each pixel of those computed).
// One run each in the sanitizer build at load 20 (December 2026), whole process: solid 543 ms,
// pattern 1169 ms, gradient across 1113 ms, gradient of triangles 858 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"

extern char** environ;

namespace {

// An enhanced metafile of a 1000 x 1000 picture, one pixel a logical unit.
class Emf {
public:
    Emf() {
        std::vector<uint32_t> head(22, 0);
        head[0] = 1, head[1] = 88, head[4] = 999, head[5] = 999;
        head[8] = 26458, head[9] = 26458;  // 1000 pixels at 96 an inch, in 0.01 mm
        head[10] = 0x464D4520, head[11] = 0x10000;
        head[18] = 960, head[19] = 960, head[20] = 254, head[21] = 254;
        for (uint32_t v : head) put(v);
    }
    Emf& Record(uint32_t type, const std::vector<uint32_t>& fields) {
        put(type), put(uint32_t(8 + 4 * fields.size()));
        for (uint32_t v : fields) put(v);
        return *this;
    }
    void Save(const std::string& path) {
        Record(14, {0, 16, 20});
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }

private:
    void put(uint32_t v) {
        for (int k = 0; k < 4; ++k) data.push_back(uint8_t(v >> (8 * k)));
    }
    std::vector<uint8_t> data;
};

uint32_t point16(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// a white background, then a pen of the width and a polyline of 2,000 segments across the picture
void segments(const std::string& path, int width) {
    Emf e;
    e.Record(39, {1, 0, 0xFFFFFF, 0}).Record(37, {1}).Record(37, {0x80000008}).Record(43, {0, 0, 1000, 1000});
    e.Record(38, {2, 0, uint32_t(width), 0, 0xFF0000}).Record(37, {2});
    std::vector<uint32_t> f{0, 0, 0, 0, 2001};
    for (int i = 0; i <= 2000; ++i) f.push_back(point16(i % 2 ? 980 : 20, 20 + i * 960 / 2000));
    e.Record(87, f).Save(path);
}

// a shape of 100,000 points, its left and right sides wavy lines down and up the picture a
// fiftieth of a row apart, or the rectangle around it
void wavy(const std::string& path, bool waves) {
    Emf e;
    e.Record(39, {1, 0, 0x00FF00, 0}).Record(37, {1}).Record(37, {0x80000008});
    std::vector<uint32_t> f{0, 0, 0, 0, 0};
    if (waves) {
        for (int i = 0; i < 50000; ++i) f.push_back(point16(int(100 + 80 * std::sin(i / 700.0)), 10 + i * 980 / 50000));
        for (int i = 49999; i >= 0; --i) f.push_back(point16(int(900 + 80 * std::cos(i / 900.0)), 10 + i * 980 / 50000));
    } else {
        for (uint32_t p : {point16(0, 10), point16(1000, 10), point16(1000, 990), point16(0, 990)}) f.push_back(p);
    }
    f[4] = uint32_t(f.size() - 5);
    e.Record(86, f).Save(path);
}

// a fill of the whole picture: a solid brush, a pattern brush, or a gradient over a rectangle
// or two triangles
enum class FillKind { Solid, Pattern, GradientRect, GradientTriangles };
void fill(const std::string& path, FillKind kind) {
    Emf e;
    e.Record(37, {0x80000008});  // no pen
    if (kind == FillKind::Solid) e.Record(39, {1, 0, 0x3366CC, 0}).Record(37, {1}).Record(43, {0, 0, 1001, 1001});
    if (kind == FillKind::Pattern) {
        // EMR_CREATEDIBPATTERNBRUSHPT: an 8 x 8 24-bit bitmap after the fields
        std::vector<uint32_t> f{1, 0, 32, 40, 72, 192, 40, 8, 8, 0x00180001, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 48; ++i) f.push_back(i % 3 ? 0x3366CCFF : 0x00FF00FF);
        e.Record(94, f).Record(37, {1}).Record(43, {0, 0, 1001, 1001});
    }
    auto vertex = [](std::vector<uint32_t>& f, int x, int y, uint32_t rg, uint32_t b) {
        f.push_back(uint32_t(x)), f.push_back(uint32_t(y)), f.push_back(rg), f.push_back(b);
    };
    if (kind == FillKind::GradientRect) {
        std::vector<uint32_t> f{0, 0, 0, 0, 2, 1, 0};  // EMR_GRADIENTFILL across
        vertex(f, 0, 0, 0xFF00, 0), vertex(f, 1000, 1000, 0, 0xFF00);
        f.push_back(0), f.push_back(1);
        e.Record(118, f);
    }
    if (kind == FillKind::GradientTriangles) {
        std::vector<uint32_t> f{0, 0, 0, 0, 4, 2, 2};
        vertex(f, 0, 0, 0xFF00, 0), vertex(f, 1000, 0, 0xFF000000, 0), vertex(f, 1000, 1000, 0, 0xFF00), vertex(f, 0, 1000, 0xFF00FF00, 0);
        for (uint32_t i : {0, 1, 2, 0, 2, 3}) f.push_back(i);
        e.Record(118, f);
    }
    e.Save(path);
}

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string qzimage = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    std::string wide = dir.path() + "/wide.emf", thin = dir.path() + "/thin.emf";
    std::string shape = dir.path() + "/wavy.emf", box = dir.path() + "/box.emf";
    std::string solid = dir.path() + "/solid.emf", pattern = dir.path() + "/pattern.emf";
    std::string gradientRect = dir.path() + "/gradient-rect.emf", gradientTriangles = dir.path() + "/gradient-triangles.emf";
    Files() {
        fill(solid, FillKind::Solid);
        fill(pattern, FillKind::Pattern);
        fill(gradientRect, FillKind::GradientRect);
        fill(gradientTriangles, FillKind::GradientTriangles);
        segments(wide, 20);
        segments(thin, 1);
        wavy(shape, true);
        wavy(box, false);
    }
};

Files& files() {
    static Files f;
    return f;
}

bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status == 0;
}

void convert(benchmark::State& state, std::string Files::*file) {
    Files& f = files();
    for (auto _ : state)
        if (!run({f.qzimage, "convert", f.*file, f.dir.path() + "/out.ppm"})) {
            state.SkipWithError("qzimage failed");
            break;
        }
}

}  // namespace

BENCHMARK_CAPTURE(convert, wide, &Files::wide)->Name("segments2000/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, thin, &Files::thin)->Name("segments2000/to-ppm/thin-pen")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, wavy, &Files::shape)->Name("polygon100000/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, box, &Files::box)->Name("polygon100000/to-ppm/rectangle")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, solid, &Files::solid)->Name("fill1000x1000/to-ppm/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, pattern, &Files::pattern)->Name("fill1000x1000/to-ppm/pattern")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, gradientRect, &Files::gradientRect)->Name("fill1000x1000/to-ppm/gradient-rect")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, gradientTriangles, &Files::gradientTriangles)->Name("fill1000x1000/to-ppm/gradient-triangles")->UseRealTime()->Unit(benchmark::kMillisecond);
