// Fills of the graphics stand-in painted a run of a row at a time, against a plain reference
// written here that takes every pixel on its own through GetPixel and SetPixel (as the fills
// did before): mix modes of colours and patterns, inversions, flood fills and gradients, on
// devices of every pixel format and under a clip, pixel for pixel. And what they cost: runs
// of rows, not a call for each pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/fills.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/gdi.h"

using namespace gdi;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// A memory device over a bitmap of the kind, filled with blocks of a few colours so that flood
// fills meet borders; clipped when asked.
struct Device {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int w, h;
    bool mono;  // a monochrome device bitmap: only white stays white

    // stripes of colours stripe pixels wide, broken here and there
    Device(int bits, int width, int height, const RECT* clip = nullptr, int stripe = 5) : w(width), h(height), mono(bits == 0) {
        dc = CreateCompatibleDC(nullptr);
        if (mono) {
            bitmap = CreateBitmap(w, h, 1, 1, nullptr);
        } else {
            // a header and the default colours of a palette format
            struct {
                BITMAPINFOHEADER header;
                RGBQUAD colors[256];
            } info{};
            info.header = BITMAPINFOHEADER{40, w, h, 1, WORD(bits), BI_RGB, 0, 0, 0, 0, 0};
            if (bits <= 8) DefaultColorTable(bits, info.colors);
            void* p = nullptr;
            bitmap = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &p, nullptr, 0);
        }
        old = SelectObject(dc, bitmap);
        const COLORREF colors[] = {kWhite, 0x000000, 0x3366CC, 0x00FF00, 0x808080, 0xFF00FF};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) SetPixel(dc, x, y, colors[size_t((x / stripe + y / 4 * 3 + (x * y) % 7 / 6) % 6)]);
        if (clip) IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
    }
    ~Device() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // every pixel, clip or not
    std::vector<COLORREF> Pixels() const {
        SelectClipRgn(dc, nullptr);
        std::vector<COLORREF> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(GetPixel(dc, x, y));
        return out;
    }
    // the reference's write: what a 24-bit copy of the pixel gives back to the device
    void Put(int x, int y, COLORREF c) const { SetPixel(dc, x, y, mono ? (c == kWhite ? kWhite : 0) : c); }
};

// the formats a device may have: a monochrome device bitmap (0) and DIBs of each bit count
const int kFormats[] = {0, 1, 4, 8, 16, 24, 32};

// Each pixel of the region within the clip box through shade, one by one.
void reference(const Device& d, const Region& area, const std::function<COLORREF(int, int, COLORREF)>& shade) {
    RECT clip{};
    GetClipBox(d.dc, &clip);
    std::vector<std::pair<POINT, COLORREF>> out;
    for (int y = clip.top; y < clip.bottom; ++y)
        for (auto& run : area.Row(y))
            for (int x = std::max<int>(run.first, clip.left); x < std::min<int>(run.second, clip.right); ++x)
                out.push_back({{x, y}, shade(x, y, GetPixel(d.dc, x, y)) & 0xFFFFFF});
    for (auto& [p, c] : out) d.Put(p.x, p.y, c);
}

COLORREF referenceMix(int rop2, COLORREF pen, COLORREF dst) {
    uint32_t r = 0;
    for (unsigned bit = 0; bit < 24; ++bit) {
        const unsigned k = (pen >> bit & 1) * 2 + (dst >> bit & 1);
        r |= ((unsigned(rop2 - 1) >> k) & 1) << bit;
    }
    return r;
}

// The gradients as they were computed for each pixel, rounded half away from zero.
uint8_t referenceComponent(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

COLORREF referenceRect(const Vertex& a, const Vertex& b, bool vertical, int x, int y) {
    const double from = vertical ? a.y : a.x, to = vertical ? b.y : b.x, at = (vertical ? y : x) + 0.5;
    const double t = to != from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.0;
    auto mix = [&](uint16_t u, uint16_t v) { return referenceComponent((u + (double(v) - u) * t) / 256.0 - 0.49); };
    return RGB(mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue));
}

COLORREF referenceTriangle(const Vertex& a, const Vertex& b, const Vertex& c, int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    const double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (det == 0) return RGB(uint8_t(a.red >> 8), uint8_t(a.green >> 8), uint8_t(a.blue >> 8));
    double wa = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / det;
    double wb = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / det;
    wa = std::clamp(wa, 0.0, 1.0), wb = std::clamp(wb, 0.0, 1.0 - wa);
    const double wc = 1 - wa - wb;
    auto mix = [&](uint16_t u, uint16_t v, uint16_t w) { return referenceComponent((u * wa + v * wb + w * wc) / 256.0 - 0.49); };
    return RGB(mix(a.red, b.red, c.red), mix(a.green, b.green, c.green), mix(a.blue, b.blue, c.blue));
}

// The area four ways connected to (x, y) within the box of pixels of the colour (surface) or
// not of it (border), a pixel at a time.
Region referenceFlood(const Device& d, int x, int y, COLORREF color, bool surface, const RECT& box) {
    std::vector<uint8_t> mask(size_t(d.w) * size_t(d.h), 0);
    auto takes = [&](int px, int py) {
        return px >= box.left && px < box.right && py >= box.top && py < box.bottom && !mask[size_t(py * d.w + px)] &&
               (GetPixel(d.dc, px, py) == color) == surface;
    };
    std::deque<POINT> todo;
    if (takes(x, y)) todo.push_back({x, y}), mask[size_t(y * d.w + x)] = 1;
    while (!todo.empty()) {
        const POINT p = todo.front();
        todo.pop_front();
        for (const POINT q : {POINT{p.x - 1, p.y}, POINT{p.x + 1, p.y}, POINT{p.x, p.y - 1}, POINT{p.x, p.y + 1}})
            if (takes(q.x, q.y)) mask[size_t(q.y * d.w + q.x)] = 1, todo.push_back(q);
    }
    return MaskRegion(mask, RECT{0, 0, d.w, d.h});
}

// some areas of a 40 x 30 device: a box, a box past its edges, and a ring
std::vector<Region> areas() {
    const Region ring = Region::Combine(Region::Box(3, 2, 37, 28), Region::Box(12, 9, 25, 20), RegionMode::Diff);
    return {Region::Box(5, 3, 33, 21), Region::Box(-10, -10, 60, 50), ring};
}

const RECT kClip{7, 4, 31, 26};

void expectSame(const std::vector<COLORREF>& got, const std::vector<COLORREF>& want, int w) {
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && wrong++ < 5)
            ADD_FAILURE() << "at (" << i % size_t(w) << ", " << i / size_t(w) << ") " << std::hex << got[i] << " and not " << want[i];
    EXPECT_EQ(wrong, 0u);
}

// Paints each area on each format, clipped or not, and the reference beside it.
void compare(const std::function<void(const Device&, const Region&)>& paint,
             const std::function<void(const Device&, const Region&)>& slow) {
    for (int bits : kFormats)
        for (bool clipped : {false, true}) {
            const auto all = areas();
            for (size_t i = 0; i < all.size(); ++i) {
                SCOPED_TRACE("bits " + std::to_string(bits) + (clipped ? " clipped" : "") + " area " + std::to_string(i));
                Device fast(bits, 40, 30, clipped ? &kClip : nullptr), plain(bits, 40, 30, clipped ? &kClip : nullptr);
                paint(fast, all[i]);
                slow(plain, all[i]);
                expectSame(fast.Pixels(), plain.Pixels(), 40);
            }
        }
}

std::shared_ptr<Pattern> pattern(bool mono) {
    auto p = std::make_shared<Pattern>();
    p->width = 3, p->height = 2, p->mono = mono;
    p->pixels = mono ? std::vector<COLORREF>{0, 1, 1, 1, 0, 0} : std::vector<COLORREF>{0x0000FF, 0x00FF00, 0xFF0000, 0x123456, kWhite, 0};
    return p;
}

}  // namespace

// Every mix mode with a colour, and with a pattern of colours or of two (tiled from an
// origin left of and above the device), as the reference mixes each pixel.
TEST(GdiFills, MixModesOfColoursAndPatternsAsEachPixelMixes) {
    for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; ++rop2)
        for (int kind = 0; kind < 3; ++kind) {
            if (kind == 0 && rop2 == R2_COPYPEN) continue;  // a solid fill, which goes its own way
            SCOPED_TRACE("mix " + std::to_string(rop2) + " kind " + std::to_string(kind));
            Fill fill;
            fill.color = 0x3399CC, fill.rop2 = rop2, fill.originX = -4, fill.originY = -7, fill.fore = 0x0000FF;
            if (kind) fill.pattern = pattern(kind == 2);
            compare([&](const Device& d, const Region& a) { FillRegion(d.dc, a, fill); },
                    [&](const Device& d, const Region& a) {
                        reference(d, a, [&](int x, int y, COLORREF dst) { return referenceMix(rop2, fill.At(x, y), dst); });
                    });
        }
}

TEST(GdiFills, InversionsAsEachPixelInverts) {
    compare([](const Device& d, const Region& a) { InvertRegion(d.dc, a); },
            [](const Device& d, const Region& a) { reference(d, a, [](int, int, COLORREF dst) { return ~dst; }); });
}

// Gradients across and down rectangles and over triangles: small, large, thin, far past the
// device, with vertices on pixel centres (whose colours fall on halves exactly) or anywhere,
// colours from none to the most a component holds; over the triangle's own area and over
// areas where its weights are clamped.
TEST(GdiFills, GradientsAsEachPixelIsComputed) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> near(-20, 60), far(-3e6, 3e6);
    auto color = [&](int kind) -> uint16_t {
        if (kind == 0) return uint16_t(rng() % 2 ? 0xFF00 : 0);
        if (kind == 1) return uint16_t(rng() % 3 == 0 ? 0xFFFF : rng() % 3 == 1 ? 0 : 0xFF00);
        return uint16_t(rng());
    };
    for (int round = 0; round < 240; ++round) {
        const int kind = round % 3;
        Vertex v[3];
        for (Vertex& q : v) {
            if (round % 4 == 0) q.x = double(int(rng() % 81) - 20), q.y = double(int(rng() % 61) - 15);  // whole numbers
            else if (round % 4 == 1) q.x = near(rng), q.y = near(rng);
            else if (round % 4 == 2) q.x = std::round(near(rng)) + 0.5, q.y = std::round(near(rng)) + 0.5;  // pixel centres
            else q.x = far(rng), q.y = far(rng);
            q.red = color(kind), q.green = color(kind), q.blue = color(kind);
        }
        if (round % 10 == 5) v[2].x = v[0].x + 1e-7, v[2].y = v[0].y + 300;  // thin
        if (round % 10 == 7) v[1] = v[0];                                   // no area
        SCOPED_TRACE("round " + std::to_string(round));
        const RECT device{0, 0, 40, 30};
        const Region own = ScanPolygons({{{v[0].x, v[0].y}, {v[1].x, v[1].y}, {v[2].x, v[2].y}}}, true, device);
        for (const Region& area : {own, Region::Box(device)}) {
            Device fast(24, 40, 30), plain(24, 40, 30);
            FillTriangleGradient(fast.dc, area, v[0], v[1], v[2]);
            reference(plain, area, [&](int x, int y, COLORREF) { return referenceTriangle(v[0], v[1], v[2], x, y); });
            expectSame(fast.Pixels(), plain.Pixels(), 40);
            if (round % 8 >= 2) continue;
            const bool vertical = round % 2;
            Device fastRect(24, 40, 30), plainRect(24, 40, 30);
            FillRectGradient(fastRect.dc, area, v[0], v[1], vertical);
            reference(plainRect, area, [&](int x, int y, COLORREF) { return referenceRect(v[0], v[1], vertical, x, y); });
            expectSame(fastRect.Pixels(), plainRect.Pixels(), 40);
        }
    }
    // the corners of a square of 500 pixels in colours whose mixtures fall on halves exactly
    // at hundreds of pixels, each of which rounds as the arithmetic of each pixel has it
    constexpr int kSquare = 500;
    const double s = kSquare;
    const Vertex corner[4] = {{0, 0, 0xFF00, 0, 0}, {s, 0, 0, 0xFF00, 0}, {s, s, 0, 0, 0xFF00}, {0, s, 0xFF00, 0xFF00, 0}};
    Device square(24, kSquare, kSquare);
    const RECT device{0, 0, kSquare, kSquare};
    for (const auto& [i, j, k] : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        const Region area = ScanPolygons({{{corner[i].x, corner[i].y}, {corner[j].x, corner[j].y}, {corner[k].x, corner[k].y}}}, true, device);
        FillTriangleGradient(square.dc, area, corner[i], corner[j], corner[k]);
        size_t wrong = 0;
        for (int y = 0; y < kSquare; ++y)
            for (auto& run : area.Row(y))
                for (int x = run.first; x < run.second; ++x)
                    wrong += GetPixel(square.dc, x, y) != referenceTriangle(corner[i], corner[j], corner[k], x, y);
        EXPECT_EQ(wrong, 0u);
    }
    // the formats and the clip
    const Vertex a{-3, 2, 0xFF00, 0, 0x1234}, b{45, 9.5, 0, 0xFFFF, 0x8000}, c{12.25, 33, 0x4000, 0x2000, 0xFF00};
    compare([&](const Device& d, const Region& area) { FillTriangleGradient(d.dc, area, a, b, c); },
            [&](const Device& d, const Region& area) {
                reference(d, area, [&](int x, int y, COLORREF) { return referenceTriangle(a, b, c, x, y); });
            });
    compare([&](const Device& d, const Region& area) { FillRectGradient(d.dc, area, a, b, false); },
            [&](const Device& d, const Region& area) {
                reference(d, area, [&](int x, int y, COLORREF) { return referenceRect(a, b, false, x, y); });
            });
}

// Flood fills from each of many starts, of borders and surfaces, within a box and the clip,
// over stripes 5 pixels wide and over stripes wider than the stretches of one colour that are
// compared at once.
TEST(GdiFills, FloodFillsReachWhatEachPixelReaches) {
    const RECT box{2, 1, 38, 27};
    for (int bits : kFormats)
        for (bool clipped : {false, true})
            for (int stripe : {5, 23})
                for (int start = 0; start < 12; ++start) {
                    Device d(bits, 40, 30, clipped ? &kClip : nullptr, stripe);
                    const int x = 3 + start * 3, y = 2 + start * 2;
                    const COLORREF color = start % 3 == 0 ? kWhite : GetPixel(d.dc, x, y);
                    for (bool surface : {false, true}) {
                        SCOPED_TRACE("bits " + std::to_string(bits) + (clipped ? " clipped" : "") + " stripe " + std::to_string(stripe) +
                                     " start " + std::to_string(start) + (surface ? " surface" : " border"));
                        RECT within = box;
                        if (clipped)
                            within = RECT{std::max(box.left, kClip.left), std::max(box.top, kClip.top), std::min(box.right, kClip.right),
                                          std::min(box.bottom, kClip.bottom)};
                        const Region got = FloodRegion(d.dc, x, y, color, surface, box);
                        const Region want = referenceFlood(d, x, y, color, surface, within);
                        ASSERT_EQ(got.Empty(), want.Empty());
                        if (want.Empty()) continue;
                        EXPECT_EQ(got.top, want.top);
                        EXPECT_EQ(got.rows, want.rows);
                    }
                }
}

// Large areas cost runs of rows: a mix, a pattern, an inversion and a triangle's gradient over
// a 1000 x 1000 picture hand each row's run to one shading, computing at most a few pixels of
// a row on their own; a flood fill over it reads each row once.
TEST(GdiFills, LargeFillsCostRunsOfRowsNotPixels) {
    constexpr int kSide = 1000;
    Device d(24, kSide, kSide);
    const Region all = Region::Box(0, 0, kSide, kSide);
    struct Case {
        const char* name;
        std::function<void()> paint;
        uint64_t spans, oneByOne;
    };
    Fill xorFill;
    xorFill.color = 0x3366CC, xorFill.rop2 = R2_XORPEN;
    Fill patterned = xorFill;
    patterned.pattern = pattern(false);
    const Vertex a{0, 0, 0xFF00, 0, 0}, b{kSide, 0, 0, 0xFF00, 0}, c{kSide, kSide, 0, 0, 0xFF00};
    const Region half = ScanPolygons({{{0, 0}, {kSide, 0}, {kSide, kSide}}}, true, RECT{0, 0, kSide, kSide});
    const Case cases[] = {
        {"xor", [&] { FillRegion(d.dc, all, xorFill); }, kSide, 0},
        {"pattern", [&] { FillRegion(d.dc, all, patterned); }, kSide, 0},
        {"inversion", [&] { InvertRegion(d.dc, all); }, kSide, 0},
        // a gradient whose colours fall on halves: a few pixels of each row are computed alone
        {"triangle", [&] { FillTriangleGradient(d.dc, half, a, b, c); }, kSide, 8 * kSide},
        {"rectangle", [&] { FillRectGradient(d.dc, all, a, c, false); }, kSide, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t spans = SpansShaded(), alone = PixelsShadedOneByOne();
        k.paint();
        EXPECT_LE(SpansShaded() - spans, k.spans);
        EXPECT_LE(PixelsShadedOneByOne() - alone, k.oneByOne);
    }
    FillRegion(d.dc, all, COLORREF(kWhite));
    const uint64_t read = PixelsRead();
    const Region flooded = FloodRegion(d.dc, 500, 500, 0x123456, false, RECT{0, 0, kSide, kSide});
    EXPECT_TRUE(flooded.IsBox());
    EXPECT_EQ(flooded.Bounds().right, kSide);
    EXPECT_LE(PixelsRead() - read, uint64_t(kSide) * kSide);
}
