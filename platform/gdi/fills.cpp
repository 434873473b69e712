#include "platform/gdi/fills.h"

#include <algorithm>
#include <cmath>

namespace gdi {

namespace {

// A 24-bit copy of a box of the device, written back only where a region lies.
class Surface {
public:
    Surface(HDC dc, const RECT& box) : FDC(dc), FBox(box) {
        const int w = box.right - box.left, h = box.bottom - box.top;
        if (w <= 0 || h <= 0) return;
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{40, w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        FBitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        FCopy = CreateCompatibleDC(dc);
        if (!FBitmap || !FCopy || !bits) return;
        FOld = SelectObject(FCopy, FBitmap);
        FBits = static_cast<uint8_t*>(bits);
        FStride = (size_t(w) * 3 + 3) / 4 * 4;
        BitBlt(FCopy, 0, 0, w, h, dc, box.left, box.top, SRCCOPY);
    }
    ~Surface() {
        if (FCopy && FOld) SelectObject(FCopy, FOld);
        if (FCopy) DeleteDC(FCopy);
        if (FBitmap) DeleteObject(FBitmap);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool Ok() const { return FBits != nullptr; }
    // device coordinates within the box
    COLORREF Get(int x, int y) const {
        const uint8_t* q = At(x, y);
        return RGB(q[2], q[1], q[0]);
    }
    void Set(int x, int y, COLORREF c) {
        uint8_t* q = At(x, y);
        q[0] = GetBValue(c), q[1] = GetGValue(c), q[2] = GetRValue(c);
    }
    // the copy's pixels back onto the device where the region is
    void Put(const Region& area) {
        for (size_t i = 0; i < area.rows.size(); ++i) {
            const int y = area.top + int(i);
            for (auto& run : area.rows[i])
                BitBlt(FDC, run.first, y, run.second - run.first, 1, FCopy, run.first - FBox.left, y - FBox.top, SRCCOPY);
        }
    }

private:
    uint8_t* At(int x, int y) const { return FBits + size_t(y - FBox.top) * FStride + 3 * size_t(x - FBox.left); }

    HDC FDC;
    RECT FBox;
    HBITMAP FBitmap = nullptr;
    HDC FCopy = nullptr;
    HGDIOBJ FOld = nullptr;
    uint8_t* FBits = nullptr;
    size_t FStride = 0;
};

// The region within the device's clip box, or empty.
Region onDevice(HDC dc, const Region& area, RECT& box) {
    RECT clip{};
    if (GetClipBox(dc, &clip) == ERROR_REGION) return Region{};
    Region within = Region::Combine(area, Region::Box(clip), RegionMode::And);
    box = within.Bounds();
    return within;
}

// a pattern index for a coordinate: the remainder that is never negative
int wrap(int64_t v, int n) {
    const int64_t r = v % n;
    return int(r < 0 ? r + n : r);
}

uint8_t component(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

COLORREF Mix2(int rop2, COLORREF pen, COLORREF dst) {
    if (rop2 < R2_BLACK || rop2 > R2_WHITE) rop2 = R2_COPYPEN;
    // the operation's number less one is its truth table: bit 2P + D
    const unsigned table = unsigned(rop2 - 1);
    uint32_t r = 0;
    for (unsigned k = 0; k < 4; ++k)
        if (table >> k & 1) r |= ((k & 2) ? pen : ~pen) & ((k & 1) ? dst : ~dst);
    return r & 0xFFFFFF;
}

COLORREF Fill::At(int x, int y) const {
    if (!pattern || pattern->width <= 0 || pattern->height <= 0) return color;
    const Pattern& p = *pattern;
    const COLORREF c = p.pixels[size_t(wrap(int64_t(y) - originY, p.height)) * size_t(p.width) +
                                size_t(wrap(int64_t(x) - originX, p.width))];
    if (p.mono) return c ? back : fore;
    return c;
}

void FillRegion(HDC dc, const Region& area, const Fill& fill) {
    if (!dc || area.Empty()) return;
    if (!fill.pattern && (fill.rop2 == R2_COPYPEN || fill.rop2 < R2_BLACK || fill.rop2 > R2_WHITE)) {
        FillRegion(dc, area, fill.color);
        return;
    }
    if (fill.rop2 == R2_NOP) return;
    ShadeRegion(dc, area, [&](int x, int y, COLORREF dst) { return Mix2(fill.rop2, fill.At(x, y), dst); });
}

void ShadeRegion(HDC dc, const Region& area, const Shade& shade) {
    if (!dc || area.Empty()) return;
    RECT box{};
    const Region within = onDevice(dc, area, box);
    if (within.Empty()) return;
    Surface s(dc, box);
    if (!s.Ok()) return;
    for (size_t i = 0; i < within.rows.size(); ++i) {
        const int y = within.top + int(i);
        for (auto& run : within.rows[i])
            for (int x = run.first; x < run.second; ++x) s.Set(x, y, shade(x, y, s.Get(x, y)) & 0xFFFFFF);
    }
    s.Put(within);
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
    Surface s(dc, box);
    if (!s.Ok()) return Region{};
    color &= 0xFFFFFF;
    auto takes = [&](int px, int py) { return (s.Get(px, py) == color) == surface; };
    if (!takes(x, y)) return Region{};
    const int w = box.right - box.left, h = box.bottom - box.top;
    std::vector<uint8_t> done(size_t(w) * size_t(h), 0);
    auto seen = [&](int px, int py) -> uint8_t& { return done[size_t(py - box.top) * size_t(w) + size_t(px - box.left)]; };
    // seeds of spans to fill; each pixel is marked once, so the work is bounded by the box
    std::vector<POINT> seeds{{x, y}};
    while (!seeds.empty()) {
        const POINT p = seeds.back();
        seeds.pop_back();
        if (seen(p.x, p.y) || !takes(p.x, p.y)) continue;
        int l = p.x, r = p.x + 1;
        while (l > box.left && !seen(l - 1, p.y) && takes(l - 1, p.y)) --l;
        while (r < box.right && !seen(r, p.y) && takes(r, p.y)) ++r;
        for (int k = l; k < r; ++k) seen(k, p.y) = 1;
        for (int ny : {p.y - 1, p.y + 1}) {
            if (ny < box.top || ny >= box.bottom) continue;
            // one seed for each stretch of qualifying pixels next to the span
            bool in = false;
            for (int k = l; k < r; ++k) {
                const bool q = !seen(k, ny) && takes(k, ny);
                if (q && !in) seeds.push_back({k, ny});
                in = q;
            }
        }
    }
    return MaskRegion(done, box);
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

}  // namespace gdi
