#include "platform/gdi/fills.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gdi {

namespace {

thread_local uint64_t gOneByOne = 0;

// a pattern index for a coordinate: the remainder that is never negative
int wrap(int64_t v, int n) {
    const int64_t r = v % n;
    return int(r < 0 ? r + n : r);
}

// a value rounded half away from zero and kept to a byte, without a call of the library's
uint8_t component(double v) {
    if (!(v >= 0.5)) return 0;
    if (v >= 255.5) return 255;
    const double whole = std::floor(v);
    return uint8_t(int(whole) + (v - whole >= 0.5));
}

}  // namespace

COLORREF Fill::At(int x, int y) const {
    if (!pattern || pattern->width <= 0 || pattern->height <= 0) return color;
    const Pattern& p = *pattern;
    const COLORREF c = p.pixels[size_t(wrap(int64_t(y) - originY, p.height)) * size_t(p.width) +
                                size_t(wrap(int64_t(x) - originX, p.width))];
    if (p.mono) return c ? back : fore;
    return c;
}

uint64_t PixelsShadedOneByOne() { return gOneByOne; }

namespace {

// Bytes 48 at a time (sixteen pixels) under a mix whose colour repeats every three bytes: the
// result's bits are those of ones where the destination's are set and zeros where they are
// clear, which only the mix and the colour decide.
void mixRun(uint8_t* p, size_t n, const uint8_t (&ones)[48], const uint8_t (&zeros)[48]) {
    size_t i = 0;
    for (; i + 48 <= n; i += 48)
        for (size_t k = 0; k < 48; ++k) p[i + k] = uint8_t((p[i + k] & ones[k]) | (~p[i + k] & zeros[k]));
    for (size_t k = 0; i < n; ++i, ++k) p[i] = uint8_t((p[i] & ones[k]) | (~p[i] & zeros[k]));
}

// A colour's bytes over a run.
void solidRun(uint8_t* p, int n, COLORREF c) {
    const uint8_t b = GetBValue(c), g = GetGValue(c), r = GetRValue(c);
    for (int i = 0; i < n; ++i, p += 3) p[0] = b, p[1] = g, p[2] = r;
}

// each byte's mix of a pen's byte with the destination's, bit by bit
struct ByteMix {
    uint8_t m[4];  // for the bit pairs (pen, destination) 00, 01, 10, 11: all ones or zeros
    explicit ByteMix(int rop2) {
        const unsigned table = unsigned(rop2 - 1);
        for (unsigned k = 0; k < 4; ++k) m[k] = (table >> k & 1) ? 0xFF : 0;
    }
    uint8_t operator()(uint8_t pen, uint8_t dst) const {
        return uint8_t((~pen & ~dst & m[0]) | (~pen & dst & m[1]) | (pen & ~dst & m[2]) | (pen & dst & m[3]));
    }
};

}  // namespace

void FillRegion(HDC dc, const Region& area, const Fill& fill) {
    if (!dc || area.Empty()) return;
    const int rop2 = fill.rop2 < R2_BLACK || fill.rop2 > R2_WHITE ? R2_COPYPEN : fill.rop2;
    const bool patterned = fill.pattern && fill.pattern->width > 0 && fill.pattern->height > 0;
    if (!patterned && rop2 == R2_COPYPEN) {
        FillRegion(dc, area, fill.color);
        return;
    }
    if (rop2 == R2_NOP) return;
    const ByteMix mix(rop2);
    if (!patterned) {
        // one colour: each byte of the result a function of the destination's alone
        uint8_t ones[48], zeros[48];
        const uint8_t pen[3] = {GetBValue(fill.color), GetGValue(fill.color), GetRValue(fill.color)};
        for (size_t k = 0; k < 48; ++k) ones[k] = mix(pen[k % 3], 0xFF), zeros[k] = mix(pen[k % 3], 0);
        ShadeSpans(dc, area, [&](int, int l, int r, uint8_t* p) { mixRun(p, 3 * size_t(r - l), ones, zeros); });
        return;
    }
    // a pattern: its pixels along the run, then mixed with the destination's
    const Pattern& pat = *fill.pattern;
    const bool copy = rop2 == R2_COPYPEN;
    std::vector<uint8_t> pens;
    ShadeSpans(dc, area, [&](int y, int l, int r, uint8_t* p) {
        // locals, which the bytes written cannot alias
        const int w = pat.width;
        const bool mono = pat.mono;
        const COLORREF fore = fill.fore, back = fill.back;
        const COLORREF* row = pat.pixels.data() + size_t(wrap(int64_t(y) - fill.originY, pat.height)) * size_t(w);
        const size_t n = 3 * size_t(r - l);
        if (!copy) pens.resize(n);
        uint8_t* q = copy ? p : pens.data();
        // the pattern's pixels for one width of it at most, then that width copied on
        const int once = std::min(r - l, w);
        uint8_t* o = q;
        for (int x = 0, i = wrap(int64_t(l) - fill.originX, w); x < once; ++x, o += 3) {
            COLORREF c = row[i];
            if (mono) c = c ? back : fore;
            o[0] = GetBValue(c), o[1] = GetGValue(c), o[2] = GetRValue(c);
            if (++i == w) i = 0;
        }
        for (size_t done = 3 * size_t(once); done < n; done *= 2) std::memcpy(q + done, q, std::min(done, n - done));
        if (copy) return;
        const uint8_t m0 = mix.m[0], m1 = mix.m[1], m2 = mix.m[2], m3 = mix.m[3];
        const uint8_t* pen = pens.data();
        for (size_t k = 0; k < n; ++k) {
            const uint8_t e = pen[k], d = p[k];
            p[k] = uint8_t((~e & ~d & m0) | (~e & d & m1) | (e & ~d & m2) | (e & d & m3));
        }
    });
}

void InvertRegion(HDC dc, const Region& area) {
    ShadeSpans(dc, area, [](int, int l, int r, uint8_t* p) {
        for (size_t i = 0, n = 3 * size_t(r - l); i < n; ++i) p[i] = uint8_t(~p[i]);
    });
}

void LinePixels(POINT a, POINT b, const std::function<void(int x, int y)>& plot) {
    // Bresenham, as LineTo steps
    int x0 = a.x, y0 = a.y;
    const int dx = std::abs(b.x - x0), sx = x0 < b.x ? 1 : -1;
    const int dy = -std::abs(b.y - y0), sy = y0 < b.y ? 1 : -1;
    int err = dx + dy;
    while (!(x0 == b.x && y0 == b.y)) {
        plot(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

Region FloodRegion(HDC dc, int x, int y, COLORREF color, bool surface, const RECT& within) {
    RECT clip{};
    if (!dc || GetClipBox(dc, &clip) == ERROR_REGION) return Region{};
    const RECT box{std::max(clip.left, within.left), std::max(clip.top, within.top), std::min(clip.right, within.right),
                   std::min(clip.bottom, within.bottom)};
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return Region{};
    const int w = box.right - box.left, h = box.bottom - box.top;
    const uint8_t want[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    // each row's stretches of pixels that qualify, read once when the fill first reaches it,
    // and which of them it has reached
    struct Row {
        bool read = false;
        std::vector<Region::Run> runs;
        std::vector<uint8_t> reached;
    };
    std::vector<Row> rows(static_cast<size_t>(h));
    std::vector<uint8_t> pixels(3 * size_t(w));
    auto row = [&](int py) -> Row& {
        Row& rw = rows[size_t(py - box.top)];
        if (rw.read) return rw;
        rw.read = true;
        if (!ReadSpan(dc, py, box.left, box.right, pixels.data())) return rw;
        const uint8_t* q = pixels.data();
        auto takes = [&](int i) { return (q[3 * i] == want[0] && q[3 * i + 1] == want[1] && q[3 * i + 2] == want[2]) == surface; };
        for (int px = 0; px < w;) {
            const bool in = takes(px);
            int end = px + 1;
            while (end < w) {
                // eight pixels each the same as the one before them take what it takes: a
                // stretch of one colour is compared eight pixels at a time
                if (end + 8 <= w && std::memcmp(q + 3 * (end - 1), q + 3 * end, 24) == 0) {
                    end += 8;
                    continue;
                }
                const int stop = std::min(w, end + 8);
                while (end < stop && takes(end) == in) ++end;
                if (end < stop) break;
            }
            if (in) rw.runs.push_back({box.left + px, box.left + end});
            px = end;
        }
        rw.reached.assign(rw.runs.size(), 0);
        return rw;
    };
    // the stretch the start lies in; then every stretch above or below a reached one that
    // shares a column with it (four ways connected), each taken once
    Row& start = row(y);
    auto in = std::upper_bound(start.runs.begin(), start.runs.end(), x, [](int v, const Region::Run& r) { return v < r.second; });
    if (in == start.runs.end() || in->first > x) return Region{};
    std::vector<std::pair<int, size_t>> todo{{y, size_t(in - start.runs.begin())}};
    start.reached[todo[0].second] = 1;
    int top = y, bottom = y;
    while (!todo.empty()) {
        const auto [py, i] = todo.back();
        todo.pop_back();
        const Region::Run run = rows[size_t(py - box.top)].runs[i];
        for (int ny : {py - 1, py + 1}) {
            if (ny < box.top || ny >= box.bottom) continue;
            Row& next = row(ny);
            auto k = std::upper_bound(next.runs.begin(), next.runs.end(), run.first,
                                      [](int v, const Region::Run& r) { return v < r.second; });
            for (; k != next.runs.end() && k->first < run.second; ++k) {
                const size_t j = size_t(k - next.runs.begin());
                if (next.reached[j]) continue;
                next.reached[j] = 1;
                todo.push_back({ny, j});
                top = std::min(top, ny), bottom = std::max(bottom, ny);
            }
        }
    }
    Region out;
    out.top = top;
    out.rows.resize(size_t(bottom - top + 1));
    for (int py = top; py <= bottom; ++py) {
        const Row& rw = rows[size_t(py - box.top)];
        for (size_t i = 0; i < rw.runs.size(); ++i)
            if (rw.reached[i]) out.rows[size_t(py - top)].push_back(rw.runs[i]);
    }
    out.Trim();
    return out;
}

Region MaskRegion(const std::vector<uint8_t>& mask, const RECT& box) {
    Region out;
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0 || mask.size() < size_t(w) * size_t(h)) return out;
    out.top = box.top;
    out.rows.resize(size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && row[x]) ++x;
            out.rows[size_t(y)].push_back({box.left + start, box.left + x});
        }
    }
    out.Trim();
    return out;
}

COLORREF RectGradient(const Vertex& a, const Vertex& b, bool vertical, int x, int y) {
    const double from = vertical ? a.y : a.x, to = vertical ? b.y : b.x, at = (vertical ? y : x) + 0.5;
    const double t = to != from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.0;
    auto mix = [&](uint16_t u, uint16_t v) { return component((u + (double(v) - u) * t) / 256.0 - 0.49); };
    return RGB(mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue));
}

COLORREF TriangleGradient(const Vertex& a, const Vertex& b, const Vertex& c, int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    const double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (det == 0) return RGB(uint8_t(a.red >> 8), uint8_t(a.green >> 8), uint8_t(a.blue >> 8));
    double wa = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / det;
    double wb = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / det;
    wa = std::clamp(wa, 0.0, 1.0), wb = std::clamp(wb, 0.0, 1.0 - wa);
    const double wc = 1 - wa - wb;
    auto mix = [&](uint16_t u, uint16_t v, uint16_t w) { return component((u * wa + v * wb + w * wc) / 256.0 - 0.49); };
    return RGB(mix(a.red, b.red, c.red), mix(a.green, b.green, c.green), mix(a.blue, b.blue, c.blue));
}

void FillRectGradient(HDC dc, const Region& area, const Vertex& a, const Vertex& b, bool vertical) {
    if (!dc || area.Empty()) return;
    if (vertical) {
        // one colour a row
        int row = 0;
        COLORREF c = 0;
        bool any = false;
        ShadeSpans(dc, area, [&](int y, int l, int r, uint8_t* p) {
            if (!any || y != row) c = RectGradient(a, b, true, 0, y), row = y, any = true;
            solidRun(p, r - l, c);
        });
        return;
    }
    // across: each column's colour once, copied into every row
    RECT clip{};
    if (GetClipBox(dc, &clip) == ERROR_REGION) return;
    const RECT bounds = area.Bounds();
    const int l = std::max(clip.left, bounds.left), r = std::min(clip.right, bounds.right);
    if (l >= r) return;
    std::vector<uint8_t> columns(3 * size_t(r - l));
    for (int x = l; x < r; ++x) solidRun(columns.data() + 3 * size_t(x - l), 1, RectGradient(a, b, false, x, 0));
    ShadeSpans(dc, area, [&](int, int sl, int sr, uint8_t* p) {
        std::memcpy(p, columns.data() + 3 * size_t(sl - l), 3 * size_t(sr - sl));
    });
}

namespace {

// A triangle's gradient along runs of rows. The colour TriangleGradient gives a pixel is a
// linear function of its column, rounded, wherever no weight is clamped; there the colours are
// stepped in fixed point (32 bits of fraction), and a pixel is computed on its own only where
// rounding could go either way within what the arithmetic may be off, or a weight lies near
// its bounds.
class TriangleRows {
public:
    TriangleRows(const Vertex& a, const Vertex& b, const Vertex& c) : FA(a), FB(b), FC(c) {
        FDet = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        FAx[0] = b.y - c.y, FAy[0] = c.x - b.x;
        FAx[1] = c.y - a.y, FAy[1] = a.x - c.x;
        if (FDet == 0) return;
        // each weight's step from a column to the next
        FWeightStep[0] = FAx[0] / FDet, FWeightStep[1] = FAx[1] / FDet, FWeightStep[2] = -(FAx[0] + FAx[1]) / FDet;
        const double sa = FWeightStep[0], sb = FWeightStep[1];
        // blue, green and red: the three vertices' 16-bit components, and each colour's step
        const uint16_t comp[3][3] = {{a.blue, b.blue, c.blue}, {a.green, b.green, c.green}, {a.red, b.red, c.red}};
        for (int j = 0; j < 3; ++j) {
            for (int v = 0; v < 3; ++v) FComp[j][v] = comp[j][v], FClamp = FClamp || comp[j][v] > kNoClamp;
            const double u = FComp[j][0], v = FComp[j][1], w = FComp[j][2];
            FSlope[j] = ((u - w) * sa + (v - w) * sb) / 256.0;
            FSteep = FSteep || !(std::fabs(FSlope[j]) <= 256);
            if (FSteep) continue;
            FStep[j] = std::llround(FSlope[j] * kFixed);
        }
    }

    void Row(int y, int l, int r, uint8_t* p) {
        if (FDet == 0) {
            solidRun(p, r - l, TriangleGradient(FA, FB, FC, l, y));
            return;
        }
        const double dy = y + 0.5 - FC.y;
        // how far the weights may be off, from the size of the terms they are summed from
        const double far = std::max(std::fabs(l + 0.5 - FC.x), std::fabs(r - 0.5 - FC.x));
        const double terms = (std::fabs(FAx[0]) + std::fabs(FAx[1])) * far + (std::fabs(FAy[0]) + std::fabs(FAy[1])) * std::fabs(dy);
        const double werr = 8 * kUnit * (terms / std::fabs(FDet) + 1);
        int lo = l, hi = l - 1;  // the interior: columns whose weights all lie well within bounds
        if (werr < kMaxWeightError && !FSteep) Interior(l, r, dy, werr, lo, hi);
        for (int x = l; x < lo; ++x) exact(x, y, p + 3 * size_t(x - l));
        for (int x = lo; x <= hi; x += kChunk) Chunk(y, x, std::min(hi + 1, x + kChunk), dy, werr, p + 3 * size_t(x - l));
        for (int x = std::max(lo, hi + 1); x < r; ++x) exact(x, y, p + 3 * size_t(x - l));
    }

private:
    static constexpr double kUnit = 0x1p-53, kMaxWeightError = 1e-11, kMargin = 1e-9, kFixed = 0x1p32;
    static constexpr int kChunk = 1024;
    static constexpr uint32_t kLeastBlock = 16, kMostBlock = 256;
    // the most a component may be and its colour stay below 256 once rounded
    static constexpr uint16_t kNoClamp = 65532;

    void exact(int x, int y, uint8_t* p) const {
        ++gOneByOne;
        solidRun(p, 1, TriangleGradient(FA, FB, FC, x, y));
    }
    // a weight at a column, as TriangleGradient computes it before its clamps; c's from a's and b's
    double weight(int i, int x, double dy) const { return (FAx[i] * (x + 0.5 - FC.x) + FAy[i] * dy) / FDet; }
    bool inside(int x, double dy, double least) const {
        const double wa = weight(0, x, dy), wb = weight(1, x, dy);
        return wa >= least && wb >= least && 1 - wa - wb >= least + 4 * kUnit;
    }

    // The columns lo..hi of l..r where every weight is at least the margin past its error: the
    // weights are linear, so it is enough that both ends are.
    void Interior(int l, int r, double dy, double werr, int& lo, int& hi) const {
        const double least = kMargin + werr;
        double from = 0, to = double(r - 1 - l);
        const double wa = weight(0, l, dy), wb = weight(1, l, dy);
        const double w0[3] = {wa, wb, 1 - wa - wb};
        for (int i = 0; i < 3; ++i) {
            const double slope = FWeightStep[i], k = (least - w0[i]) / slope;
            if (slope > 0) from = std::max(from, k);
            else if (slope < 0) to = std::min(to, k);
            else if (w0[i] < least) return;
        }
        if (!(from <= to)) return;
        lo = l + int(std::ceil(from)), hi = l + int(std::floor(to));
        for (int tries = 0; lo <= hi && !inside(lo, dy, least); ++tries) {
            if (tries == 3) return void(hi = lo - 1);
            ++lo;
        }
        for (int tries = 0; lo <= hi && !inside(hi, dy, least); ++tries) {
            if (tries == 3) return void(hi = lo - 1);
            --hi;
        }
    }

    // Columns l..r of the interior in fixed point, from the colour at l.
    void Chunk(int y, int l, int r, double dy, double werr, uint8_t* p) {
        const double wa = weight(0, l, dy), wb = weight(1, l, dy);
        int64_t acc[3];
        uint64_t tolerance = 0;
        for (int j = 0; j < 3; ++j) {
            const double u = FComp[j][0], v = FComp[j][1], w = FComp[j][2];
            // the colour plus one half, whose whole part is the rounded colour
            const double g = (w + (u - w) * wa + (v - w) * wb) / 256.0 + 0.01;
            acc[j] = std::llround(g * kFixed);
            // the arithmetic's error and each step's rounding
            const double off = 2048 * werr + 4096 * kUnit + kChunk * std::fabs(FSlope[j]) * 8 * kUnit;
            tolerance = std::max(tolerance, uint64_t(std::ceil(off * kFixed)) + kChunk / 2 + 4);
        }
        // A pixel is unsure when a whole number lies within the tolerance of its colour: its
        // fraction, once the tolerance is added, below twice the tolerance. Near zero the whole
        // chunk is gone over again; else the block's pixels whose fractions come so near.
        const int n = r - l;
        const uint32_t t = uint32_t(tolerance);
        bool low = false;
        for (int j = 0; j < 3; ++j) low = low || std::min(acc[j], acc[j] + FStep[j] * (n - 1)) < int64_t(t);
        if (FFractions[0].empty()) Fractions();
        const int block = int(FFractions[0].size());
        for (int k = 0; k < n; k += block) {
            const int m = std::min(block, n - k);
            int64_t at[3];
            for (int j = 0; j < 3; ++j) at[j] = acc[j] + FStep[j] * k;
            if (FClamp) run<true>(m, at, FStep, p + 3 * size_t(k));
            else run<false>(m, at, FStep, p + 3 * size_t(k));
            for (int j = 0; j < 3 && !low; ++j)
                nearOnes(j, uint32_t(uint64_t(at[j]) + t), 2 * t, [&](int i) {
                    if (i < m) exact(l + k + i, y, p + 3 * size_t(k + i));
                });
        }
        if (!low) return;
        for (int k = 0; k < n; ++k) {
            bool near = false;
            for (int j = 0; j < 3; ++j) {
                const int64_t g = acc[j] + FStep[j] * k;
                near = near || g < int64_t(t) || uint32_t(uint64_t(g) + t) < 2 * t;
            }
            if (near) exact(l + k, y, p + 3 * size_t(k));
        }
    }

    // For each component the fractions its steps add over a block of pixels, each with its
    // pixel, in order: the pixels of a block whose colours come near a whole number are found
    // among them without going over the block. As long as the triangle is wide, within bounds.
    void Fractions() {
        const double wide = std::max({FA.x, FB.x, FC.x}) - std::min({FA.x, FB.x, FC.x});
        const uint32_t block = !(wide < kMostBlock) ? kMostBlock : std::max(kLeastBlock, std::bit_ceil(uint32_t(wide)));
        for (int j = 0; j < 3; ++j) {
            FFractions[j].resize(block);
            for (uint32_t k = 0; k < block; ++k) FFractions[j][k] = uint64_t(uint32_t(uint64_t(FStep[j]) * k)) << 32 | k;
            std::sort(FFractions[j].begin(), FFractions[j].end());
        }
    }

    // Calls near with each pixel of a block whose fraction, from + its steps' (modulo 2^32),
    // falls below width.
    template <class Near>
    void nearOnes(int j, uint32_t from, uint32_t width, const Near& near) const {
        const uint32_t start = uint32_t(0) - from;  // those fractions lie from here on, round
        const std::vector<uint64_t>& f = FFractions[j];
        // the first at or past the start, halving without branches (the sizes are powers of two)
        const uint64_t key = uint64_t(start) << 32;
        size_t at = 0;
        for (size_t half = f.size() / 2; half > 0; half /= 2) at += f[at + half - 1] < key ? half : 0;
        at += f[at] < key;
        for (; at < f.size() && uint32_t(f[at] >> 32) - start < width; ++at) near(int(uint32_t(f[at])));
        if (uint64_t(start) + width <= (uint64_t(1) << 32)) return;
        for (at = 0; at < f.size() && uint32_t(f[at] >> 32) < uint32_t(start + width); ++at) near(int(uint32_t(f[at])));
    }

    // A block's colours; a colour of 256 (from a component of 0xFFFF) is 255 where the vertices
    // reach it. (Kept scalar: the vectorizer's 64-bit lanes and shuffles are slower here.)
    template <bool Clamp>
    __attribute__((optimize("no-tree-vectorize"))) static void run(int n, const int64_t* acc, const int64_t* step, uint8_t* q) {
        int64_t g0 = acc[0], g1 = acc[1], g2 = acc[2];
        const int64_t s0 = step[0], s1 = step[1], s2 = step[2];
        auto byte = [](int64_t g) {
            const int64_t v = g >> 32;
            return uint8_t(Clamp ? v - (v >> 8) : v);
        };
        for (int k = 0; k < n; ++k, q += 3) {
            q[0] = byte(g0), q[1] = byte(g1), q[2] = byte(g2);
            g0 += s0, g1 += s1, g2 += s2;
        }
    }

    Vertex FA, FB, FC;
    double FDet = 0;
    double FAx[2] = {}, FAy[2] = {};
    double FComp[3][3] = {};
    double FSlope[3] = {};  // each colour's step from a column to the next
    double FWeightStep[3] = {};
    int64_t FStep[3] = {};
    std::vector<uint64_t> FFractions[3];  // fraction and pixel
    bool FClamp = false, FSteep = false;
};

}  // namespace

void FillTriangleGradient(HDC dc, const Region& area, const Vertex& a, const Vertex& b, const Vertex& c) {
    if (!dc || area.Empty()) return;
    TriangleRows rows(a, b, c);
    ShadeSpans(dc, area, [&](int y, int l, int r, uint8_t* p) { rows.Row(y, l, r, p); });
}

}  // namespace gdi
