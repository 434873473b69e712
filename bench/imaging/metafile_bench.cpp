// Whole-process metafile drawing: `qzimage convert IN OUT.ppm` over enhanced metafiles of a
// 1000 x 1000 picture made once per run in a scratch folder. A polyline of 2,000 segments
// drawn with a 20-pixel pen beside the same segments with a 1-pixel pen (the wide pen fills
// its outline once, so it costs the pixels it covers); a polygon of 100,000 points beside the
// rectangle around it (a row of the filling costs only the edges that cross it). A 96 x 96
// picture whose clip region is moved ten million pixels away 200 times (16 KB), and a Windows
// metafile whose saved clip is moved by 0x7FFF units under a window of one unit 72 times
// (2.5 KB), beside the same records moving nothing (a clip region is cut to the picture
// before its rows are walked).
//   bench_metafile --benchmark_repetitions=5 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
//
// Best of 3 on the shared 8-core machine at load 20 (December 2026), the peer's wall time over ours:
//   2,000 segments, a 20-pixel pen beside a 1-pixel one      0.74x   (174 ms against 129 ms)
//   a polygon of 100,000 points beside its rectangle         0.48x   (260 ms against 124 ms)
// Before the wide pen was one fill, the same 2,000 segments took 12.4 s.
// Best of 5 at load 19 (December 2026), the same records moving nothing over the offsets:
//   200 clip offsets of ten million pixels                   0.95x   (46 ms against 49 ms)
//   72 clip offsets of 0x7FFF units under a one-unit window  0.89x   (44 ms against 49 ms)
// Before the regions were cut to the picture first, the first took more than 300 s and the
// second 62 s.
//
// Fills of the whole 1000 x 1000 picture: a solid brush beside a brush of an 8 x 8 pattern, a
// gradient across a rectangle and one over two triangles (each pixel of those computed).
// One run each in the sanitizer build at load 20 (December 2026), whole process: solid 543 ms,
// pattern 1169 ms, gradient across 1113 ms, gradient of triangles 858 ms.
//
// Paintings of a 1000 x 1000 picture a thousand times over, written as BMP as a conversion
// goes: solid rectangles, rectangles of an 8 x 8 pattern brush and under the XOR mix mode, flood
// fills from the middle, inversions of the whole picture's region; one gradient record of
// 1,024 triangles each half the picture, and ten such records (the file's gradient budget
// skips the records past it); 200 rectangles over a 4096 x 4096 Windows metafile under XOR
// beside plain ones. The "pixels" counter is the pixels painted a second.
// Best of 3 at load 9 (December 2026), whole process, the peer's wall time over ours:
//   XOR rectangles beside solid ones                          0.84x   (266 ms against 223 ms)
//   pattern rectangles beside the XOR ones                    0.75x   (201 ms)
//   flood fills beside solid rectangles                       0.27x   (779 ms against 210 ms)
//   inversions beside solid rectangles                        0.99x   (218 ms against 215 ms)
//   1,024 gradient triangles beside solid rectangles          0.35x   (631 ms against 224 ms)
//   ten records of them beside solid rectangles               0.33x   (620 ms against 203 ms)
//   4096 x 4096, 200 XOR rectangles beside plain ones         0.87x   (1558 ms against 1353 ms)
// When each pixel was mixed, inverted, tested or shaded through a call of its own (load 10):
// XOR 4593 ms, flood fills 5865 ms, inversions 2910 ms, the gradient record 11140 ms, the
// Windows metafile's XOR rectangles 17575 ms against 877 ms plain; solid rectangles 172 ms.
// Bit-block transfers of the brush alone under PATINVERT, a thousand over the picture, best of 3
// at load 9 (December 2026): 277 ms against 189 ms for the solid rectangles; 9643 ms when each
// pixel went through the ternary operation on its own.
//
// A 4000 x 4000 picture of two solid brushes and 2,700 pairs of records selecting one of them
// and flooding the surface of the colour the fill before left, so that each fill floods the
// whole picture (97 KB), beside 4,000 rectangles over the whole picture in a file of the same
// size; the flood fills past the file's budget for them are skipped. Written as PNG.
// Best of 3 at load 7 (December 2026), the rectangles' wall time over ours:
//   2,700 fills of the whole 4000 x 4000 picture beside 4,000 rectangles   1.45x   (25.2 s against 36.5 s)
// Before the file's budget for flood fills, every fill was drawn: 191 s at load 22, against
// 37 s for the rectangles. Since a row's stretches of one colour are compared eight pixels at
// a time, the thousand flood fills above take 1473 ms against 330 ms for the solid rectangles
// (0.22x, load 7; 2404 ms against 407 ms before).
//
// A 16384 x 16384 run-length encoded bitmap of 460 bytes (its top row white, the rest black)
// shrunk onto a 100 x 100 picture under HALFTONE, beside the same record with no stretch mode
// set (halftone reads every source row, the plain stretch only those it picks).
// Median of 10 at load 12 (December 2026): halftone 2.8 ms against 2.3 ms with no mode
// (1.2x), each at 2.6 MB peak; before the source was read a row at a time, they held 1.05 GB
// and 264 MB.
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

// An enhanced metafile of a square picture, 1000 x 1000 unless said, one pixel a logical unit.
class Emf {
public:
    explicit Emf(uint32_t side = 1000) {
        std::vector<uint32_t> head(22, 0);
        head[0] = 1, head[1] = 88, head[4] = side - 1, head[5] = side - 1;
        head[8] = head[9] = uint32_t(std::lround(side * 2540.0 / 96));  // at 96 an inch, in 0.01 mm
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

// A Windows metafile of a square picture of 96 x 96 units (unless said) at 96 an inch.
class Wmf {
public:
    explicit Wmf(uint16_t side = 96) {
        put32(0x9AC6CDD7), put16(0);
        for (uint16_t v : {uint16_t(0), uint16_t(0), side, side, uint16_t(96)}) put16(v);
        put32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(data[i] | data[i + 1] << 8);
        put16(sum);
        for (uint16_t w : {1, 9, 0x300, 0, 0, 2, 0, 0, 0}) put16(w);
    }
    Wmf& Record(uint16_t function, const std::vector<uint16_t>& params) {
        put32(uint32_t(3 + params.size())), put16(function);
        for (uint16_t w : params) put16(w);
        return *this;
    }
    void Save(const std::string& path) {
        Record(0, {});
        // the standard header's size in words, and the largest record
        const uint32_t words = uint32_t((data.size() - 22) / 2);
        for (int k = 0; k < 4; ++k) data[22 + 6 + size_t(k)] = uint8_t(words >> (8 * k)), data[22 + 12 + size_t(k)] = uint8_t(8u >> (8 * k));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }

private:
    void put16(uint16_t v) { data.push_back(uint8_t(v)), data.push_back(uint8_t(v >> 8)); }
    void put32(uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); }
    std::vector<uint8_t> data;
};

// a 96 x 96 picture whose clip region is selected and then moved ten million pixels away, 200
// times over (16 KB), then filled; or the same records moving it by nothing
void clipOffsets(const std::string& path, bool far) {
    Emf e(96);
    e.Record(39, {1, 0, 0x0000FF, 0}).Record(37, {1}).Record(37, {0x80000008});
    for (int i = 0; i < 200; ++i) {
        // a copy of one rectangle's region data: its header and the rectangle
        e.Record(75, {48, 5, 32, 1, 1, 16, 0, 0, 96, 96, 0, 0, 96, 96});
        const int32_t d = far ? (i % 2 ? -10000000 : 10000000) : 0;
        e.Record(26, {uint32_t(d), uint32_t(d)});
    }
    e.Record(75, {0, 5}).Record(43, {10, 10, 86, 86}).Save(path);
}

// a 96 x 96 Windows metafile clipped to its upper left quarter, whose saved state is given a
// window of one unit and its clip moved by the most a field holds (or by nothing) and then
// restored, 72 times over (2.5 KB), then filled
void windowOffsets(const std::string& path, bool far) {
    Wmf w;
    w.Record(0x020B, {0, 0}).Record(0x020C, {96, 96}).Record(0x0416, {48, 48, 0, 0});
    for (int i = 0; i < 72; ++i) {
        const uint16_t d = far ? 0x7FFF : 0;
        w.Record(0x001E, {}).Record(0x020C, {1, 1}).Record(0x0220, {d, d}).Record(0x0127, {0xFFFF});
    }
    w.Record(0x02FC, {0, 0x00FF, 0, 0}).Record(0x012D, {0}).Record(0x041B, {86, 86, 10, 10}).Save(path);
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

// A thousand paintings of the whole 1000 x 1000 picture, each mixed with what is there or
// computed pixel by pixel: rectangles of a solid brush, of an 8 x 8 pattern brush, or under the
// XOR mix mode; flood fills from the middle to a border colour that is nowhere; inversions of a
// region of the picture. Or one gradient record of 1,024 triangles each half the picture
// (12 KB), or ten such records.
enum class Paint { Solid, Pattern, Xor, Flood, Invert, Gradient, TenGradients, PatInvert };
void paintings(const std::string& path, Paint kind) {
    Emf e;
    e.Record(37, {0x80000008});  // no pen
    if (kind == Paint::Pattern) {
        std::vector<uint32_t> f{1, 0, 32, 40, 72, 192, 40, 8, 8, 0x00180001, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 48; ++i) f.push_back(i % 3 ? 0x3366CCFF : 0x00FF00FF);
        e.Record(94, f).Record(37, {1});
    } else {
        e.Record(39, {1, 0, 0x3366CC, 0}).Record(37, {1});
    }
    if (kind == Paint::Xor) e.Record(20, {7});
    for (int i = 0; i < 1000; ++i) {
        if (kind == Paint::Solid || kind == Paint::Pattern || kind == Paint::Xor) e.Record(43, {0, 0, 1001, 1001});
        if (kind == Paint::Flood) e.Record(53, {500, 500, 0x123456, 0});
        if (kind == Paint::Invert) e.Record(73, {0, 0, 1000, 1000, 48, 32, 1, 1, 16, 0, 0, 1000, 1000, 0, 0, 1000, 1000});
        // EMR_BITBLT of the brush alone under PATINVERT, with the source's identity transform
        if (kind == Paint::PatInvert)
            e.Record(76, {0, 0, 999, 999, 0, 0, 1000, 1000, 0x005A0049, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    for (int r = 0; r < (kind == Paint::Gradient ? 1 : kind == Paint::TenGradients ? 10 : 0); ++r) {
        std::vector<uint32_t> f{0, 0, 1000, 1000, 4, 1024, 2};
        const uint32_t corners[4][4] = {{0, 0, 0xFF00, 0}, {1000, 0, 0xFF000000, 0}, {1000, 1000, 0, 0xFF00}, {0, 1000, 0xFF00FF00, 0}};
        for (auto& c : corners) f.insert(f.end(), c, c + 4);
        const uint32_t halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int t = 0; t < 1024; ++t) f.insert(f.end(), halves[t % 2], halves[t % 2] + 3);
        e.Record(118, f);
    }
    e.Save(path);
}

// a 4096 x 4096 Windows metafile of 200 rectangles over the whole picture, under the XOR mix
// mode or plain (2.8 KB)
void wmfRectangles(const std::string& path, bool xorMode) {
    Wmf w(4096);
    w.Record(0x02FC, {0, 0x6633, 0xCC, 0}).Record(0x012D, {0}).Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {1});
    if (xorMode) w.Record(0x0104, {7});
    for (int i = 0; i < 200; ++i) w.Record(0x041B, {4097, 4097, 0, 0});
    w.Save(path);
}

// a 4000 x 4000 picture and two solid brushes, then 2,700 fills of the whole picture, each a
// brush selected and the surface of the other brush's colour flooded (white the first time),
// or 4,000 rectangles over the whole picture (96 KB)
void floodsOrRectangles(const std::string& path, bool floods) {
    Emf e(4000);
    e.Record(39, {1, 0, 0x0000FF, 0}).Record(39, {2, 0, 0xFF0000, 0});
    if (floods) {
        uint32_t surface = 0xFFFFFF;
        for (uint32_t i = 0; i < 2700; ++i) {
            e.Record(37, {1 + i % 2}).Record(53, {2000, 2000, surface, 1});  // EMR_EXTFLOODFILL, FLOODFILLSURFACE
            surface = i % 2 ? 0xFF0000 : 0x0000FF;
        }
    } else {
        e.Record(37, {1}).Record(37, {0x80000008});
        for (int i = 0; i < 4000; ++i) e.Record(43, {0, 0, 4001, 4001});
    }
    e.Save(path);
}

// EMR_STRETCHDIBITS of a 16384 x 16384 run-length encoded bitmap onto a 100 x 100 picture:
// deltas up to its top row, white runs across that row; under HALFTONE or no stretch mode
void shrink(const std::string& path, bool halftone) {
    Emf e(100);
    if (halftone) e.Record(21, {4});
    std::vector<uint32_t> runs;
    for (int i = 0; i < 64; ++i) runs.push_back(0xFF000200);  // a delta up 255 rows
    runs.push_back(0x3F000200);                                // and 63 more: the top row
    for (int i = 0; i < 32; ++i) runs.push_back(0x01FF01FF);   // two runs of 255 white pixels
    runs.push_back(0x00000100);                                // the end of the bitmap
    std::vector<uint32_t> f{0, 0, 0, 0, 0, 0, 0, 0, 16384, 16384, 80, 48, 128, uint32_t(4 * runs.size()), 0, 0x00CC0020, 100, 100};
    for (uint32_t v : {40u, 16384u, 16384u, 0x00080001u, 1u, 0u, 0u, 0u, 2u, 0u, 0u, 0x00FFFFFFu}) f.push_back(v);
    f.insert(f.end(), runs.begin(), runs.end());
    e.Record(81, f).Save(path);
}

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string qzimage = std::string(QZ_BINARY_DIR) + "/tools/imaging/qzimage";
    std::string wide = dir.path() + "/wide.emf", thin = dir.path() + "/thin.emf";
    std::string shape = dir.path() + "/wavy.emf", box = dir.path() + "/box.emf";
    std::string offsets = dir.path() + "/offsets.emf", still = dir.path() + "/still.emf";
    std::string windowFar = dir.path() + "/offsets.wmf", windowStill = dir.path() + "/still.wmf";
    std::string solid = dir.path() + "/solid.emf", pattern = dir.path() + "/pattern.emf";
    std::string gradientRect = dir.path() + "/gradient-rect.emf", gradientTriangles = dir.path() + "/gradient-triangles.emf";
    std::string paintSolid = dir.path() + "/paint-solid.emf", paintPattern = dir.path() + "/paint-pattern.emf";
    std::string paintXor = dir.path() + "/paint-xor.emf", paintFlood = dir.path() + "/paint-flood.emf";
    std::string paintInvert = dir.path() + "/paint-invert.emf", paintGradient = dir.path() + "/paint-gradient.emf";
    std::string paintGradients = dir.path() + "/paint-gradients.emf";
    std::string paintPatInvert = dir.path() + "/paint-patinvert.emf";
    std::string wmfPlain = dir.path() + "/rectangles.wmf", wmfXor = dir.path() + "/rectangles-xor.wmf";
    std::string halftone = dir.path() + "/halftone.emf", plainShrink = dir.path() + "/shrink.emf";
    std::string floods = dir.path() + "/floods.emf", rectangles = dir.path() + "/rectangles.emf";
    Files() {
        floodsOrRectangles(floods, true);
        floodsOrRectangles(rectangles, false);
        paintings(paintSolid, Paint::Solid);
        paintings(paintPattern, Paint::Pattern);
        paintings(paintXor, Paint::Xor);
        paintings(paintFlood, Paint::Flood);
        paintings(paintInvert, Paint::Invert);
        paintings(paintPatInvert, Paint::PatInvert);
        paintings(paintGradient, Paint::Gradient);
        paintings(paintGradients, Paint::TenGradients);
        wmfRectangles(wmfPlain, false);
        wmfRectangles(wmfXor, true);
        shrink(halftone, true);
        shrink(plainShrink, false);
        clipOffsets(offsets, true);
        clipOffsets(still, false);
        windowOffsets(windowFar, true);
        windowOffsets(windowStill, false);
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

// the whole process writing a PPM, or the format out's extension names
void convert(benchmark::State& state, std::string Files::*file, const char* out = "/out.ppm") {
    Files& f = files();
    for (auto _ : state)
        if (!run({f.qzimage, "convert", f.*file, f.dir.path() + out})) {
            state.SkipWithError("qzimage failed");
            break;
        }
}

// the whole process writing a BMP, as a picture's conversion goes; pixels painted a second
void paint(benchmark::State& state, std::string Files::*file, double pixels) {
    Files& f = files();
    for (auto _ : state)
        if (!run({f.qzimage, "convert", f.*file, f.dir.path() + "/out.bmp"})) {
            state.SkipWithError("qzimage failed");
            break;
        }
    state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(convert, wide, &Files::wide)->Name("segments2000/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, thin, &Files::thin)->Name("segments2000/to-ppm/thin-pen")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, wavy, &Files::shape)->Name("polygon100000/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, box, &Files::box)->Name("polygon100000/to-ppm/rectangle")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, offsets, &Files::offsets)->Name("clipoffsets200/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, still, &Files::still)->Name("clipoffsets200/to-ppm/no-offsets")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, windowFar, &Files::windowFar)->Name("wmfclipoffsets72/to-ppm/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, windowStill, &Files::windowStill)->Name("wmfclipoffsets72/to-ppm/no-offsets")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, solid, &Files::solid)->Name("fill1000x1000/to-ppm/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, pattern, &Files::pattern)->Name("fill1000x1000/to-ppm/pattern")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, gradientRect, &Files::gradientRect)->Name("fill1000x1000/to-ppm/gradient-rect")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, gradientTriangles, &Files::gradientTriangles)->Name("fill1000x1000/to-ppm/gradient-triangles")->UseRealTime()->Unit(benchmark::kMillisecond);

// the same area painted: the solid brush is the peer of the others
constexpr double kThousand = 1000.0 * 1000 * 1000, kGradient = 1024 * 500000.0;
BENCHMARK_CAPTURE(paint, solid, &Files::paintSolid, kThousand)->Name("paint1000/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, pattern, &Files::paintPattern, kThousand)->Name("paint1000/to-bmp/pattern")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, xor, &Files::paintXor, kThousand)->Name("paint1000/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, flood, &Files::paintFlood, kThousand)->Name("flood1000/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, floodSolid, &Files::paintSolid, kThousand)->Name("flood1000/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, invert, &Files::paintInvert, kThousand)->Name("invert1000/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, invertSolid, &Files::paintSolid, kThousand)->Name("invert1000/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, patInvert, &Files::paintPatInvert, kThousand)->Name("patinvert1000/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, patInvertSolid, &Files::paintSolid, kThousand)->Name("patinvert1000/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, gradient, &Files::paintGradient, kGradient)->Name("gradient1024/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, gradientSolid, &Files::paintSolid, kThousand)->Name("gradient1024/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, gradients, &Files::paintGradients, kGradient)->Name("gradients10x1024/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, gradientsSolid, &Files::paintSolid, kThousand)->Name("gradients10x1024/to-bmp/solid")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, wmfXor, &Files::wmfXor, 200 * 4096.0 * 4096)->Name("wmf4096xor200/to-bmp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint, wmfPlain, &Files::wmfPlain, 200 * 4096.0 * 4096)->Name("wmf4096xor200/to-bmp/plain")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(convert, halftone, &Files::halftone)->Name("shrink16384/to-ppm/halftone")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, plainShrink, &Files::plainShrink)->Name("shrink16384/to-ppm/no-mode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, floods, &Files::floods, "/out.png")->Name("flood4000/to-png/ours")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(convert, rectangles, &Files::rectangles, "/out.png")->Name("flood4000/to-png/rectangles")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
