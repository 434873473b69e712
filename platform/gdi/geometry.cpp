/*
 * Builds pixel areas as run lists per row and works on them: boxes, moving and clipping to a box,
 * combining two regions by a mode, merging rectangle lists, scan-converting polygons, outlining
 * wide lines, and filling a region with FillRect. MovedWithin, Combine, RectsRegion and
 * ScanPolygons size their rows densely over the span they cover, fill them, then call Trim to drop
 * empty rows at either end. Those builders and Box add the rows they allocate or walk to a
 * per-thread counter that RegionRowsWalked reports. WideLineOutline turns every polygon it emits
 * clockwise, so ScanPolygons with the winding rule fills their union.
 */
#include "platform/gdi/geometry.h"

#include <algorithm>
#include <cmath>

namespace gdi {

namespace {

// Per-thread and never reset here, so tests read it before and after the work they measure.
thread_local uint64_t gRowsWalked = 0;

}  // namespace

uint64_t RegionRowsWalked() { return gRowsWalked; }

// Accepts exactly the values 1 to 5 that RegionMode enumerates.
bool IsRegionMode(uint32_t mode) { return mode >= 1 && mode <= 5; }

Region Region::Box(int l, int t, int r, int b) {
    Region g;
    // An empty or inverted box gives the empty region; the row count is taken in 64 bits so that,
    // for example, t = INT32_MIN and b = INT32_MAX do not overflow.
    if (l >= r || t >= b) return g;
    gRowsWalked += uint64_t(int64_t(b) - t);
    g.top = t;
    g.rows.assign(size_t(int64_t(b) - t), std::vector<Run>{{l, r}});
    return g;
}

RECT Region::Bounds() const {
    if (rows.empty()) return {};
    // Left and right start at the extremes so any non-empty row replaces them; because runs are
    // sorted, a row's front() holds its leftmost edge and back() its rightmost.
    RECT r{INT32_MAX, top, INT32_MIN, top + int(rows.size())};
    for (auto& row : rows)
        if (!row.empty()) r.left = std::min(r.left, row.front().first), r.right = std::max(r.right, row.back().second);
    return r;
}

// An empty region has no rows, so it counts as a box here.
bool Region::IsBox() const {
    for (auto& row : rows)
        if (row.size() != 1 || row[0] != rows[0][0]) return false;
    return true;
}

const std::vector<Region::Run>& Region::Row(int y) const {
    static const std::vector<Run> none;
    // Rows outside the region answer a shared empty list; the bound is compared in 64 bits so top
    // plus the row count cannot overflow.
    return y >= top && int64_t(y) < int64_t(top) + int64_t(rows.size()) ? rows[size_t(int64_t(y) - top)] : none;
}

void Region::Offset(int dx, int dy) {
    top += dy;
    for (auto& row : rows)
        for (auto& run : row) run.first += dx, run.second += dx;
}

// Example: top 10 with 5 rows, dy 20 and a box spanning rows 0 to 32 give first = max(10, -20) =
// 10 and last = min(15, 12) = 12, so only rows 10 and 11 are walked and they land at 30 and 31.
Region Region::MovedWithin(int64_t dx, int64_t dy, const RECT& box) const {
    Region g;
    // the rows of this region that land in the box, in this region's own numbering
    const int64_t first = std::max<int64_t>(top, int64_t(box.top) - dy);
    const int64_t last = std::min<int64_t>(int64_t(top) + int64_t(rows.size()), int64_t(box.bottom) - dy);
    if (first >= last || box.left >= box.right) return g;
    gRowsWalked += uint64_t(last - first);
    g.top = int(first + dy);
    g.rows.resize(size_t(last - first));
    for (int64_t y = first; y < last; ++y) {
        std::vector<Run>& out = g.rows[size_t(y - first)];
        for (const Run& run : rows[size_t(y - top)]) {
            // Runs are shifted and clipped in 64 bits and narrowed to int only once they lie
            // inside the box.
            const int64_t l = std::max<int64_t>(run.first + dx, box.left), r = std::min<int64_t>(run.second + dx, box.right);
            if (l < r) out.push_back({int(l), int(r)});
        }
    }
    g.Trim();
    return g;
}

void Region::Trim() {
    size_t first = 0, last = rows.size();
    while (first < last && rows[first].empty()) ++first;
    while (last > first && rows[last - 1].empty()) --last;
    // When every row is empty, top resets to 0 so the result matches a default Region.
    if (first == last) {
        rows.clear();
        top = 0;
        return;
    }
    // The tail is erased before the head so that last still indexes the original rows.
    if (last < rows.size()) rows.erase(rows.begin() + std::ptrdiff_t(last), rows.end());
    if (first) rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(first));
    top += int(first);
}

Region Region::Combine(const Region& a, const Region& b, RegionMode mode) {
    // Copy answers the second region unchanged, without trimming; the lambda's default branch
    // serves Diff.
    if (mode == RegionMode::Copy) return b;
    auto keep = [mode](bool x, bool y) {
        switch (mode) {
            case RegionMode::And: return x && y;
            case RegionMode::Or: return x || y;
            case RegionMode::Xor: return x != y;
            default: return x && !y;
        }
    };
    if (a.Empty() && b.Empty()) return {};
    const int64_t aEnd = int64_t(a.top) + int64_t(a.rows.size()), bEnd = int64_t(b.top) + int64_t(b.rows.size());
    int64_t t, e;
    if (mode == RegionMode::And) {
        // only the rows both have
        if (a.Empty() || b.Empty()) return {};
        t = std::max(a.top, b.top), e = std::min(aEnd, bEnd);
    } else if (mode == RegionMode::Diff) {
        // only the first's rows
        if (a.Empty()) return {};
        t = a.top, e = aEnd;
    } else {
        // For Or and Xor the span runs from the higher top to the lower end of whichever regions
        // are non-empty.
        t = a.Empty() ? b.top : b.Empty() ? a.top : std::min(a.top, b.top);
        e = a.Empty() ? bEnd : b.Empty() ? aEnd : std::max(aEnd, bEnd);
    }
    if (t >= e) return {};
    gRowsWalked += uint64_t(e - t);
    Region g;
    g.top = int(t);
    g.rows.resize(size_t(e - t));
    // Each row is split at every run edge of both inputs; within each piece, membership in a and b
    // is constant. Example: a = [0,4), b = [2,6) give edges 0, 2, 4, 6; Xor keeps [0,2) and [4,6),
    // And keeps [2,4).
    std::vector<int> xs;
    for (int y = int(t); y < int(e); ++y) {
        const std::vector<Run>&ra = a.Row(y), &rb = b.Row(y);
        xs.clear();
        for (auto& r : ra) xs.push_back(r.first), xs.push_back(r.second);
        for (auto& r : rb) xs.push_back(r.first), xs.push_back(r.second);
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::vector<Run>& out = g.rows[size_t(y - t)];
        size_t ia = 0, ib = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const int x0 = xs[i], x1 = xs[i + 1];
            while (ia < ra.size() && ra[ia].second <= x0) ++ia;
            while (ib < rb.size() && rb[ib].second <= x0) ++ib;
            const bool inA = ia < ra.size() && ra[ia].first <= x0, inB = ib < rb.size() && rb[ib].first <= x0;
            if (!keep(inA, inB)) continue;
            // Kept pieces that touch are joined, so the output runs stay sorted and apart.
            if (!out.empty() && out.back().second == x0) out.back().second = x1;
            else out.push_back({x0, x1});
        }
    }
    g.Trim();
    return g;
}

bool RectsRegion(const std::vector<RECT>& rects, const RECT& within, size_t maxRuns, Region& out) {
    // The output is cleared first, so a refusal leaves it empty.
    out = Region{};
    int t = INT32_MAX, b = INT32_MIN;
    std::vector<RECT> in;
    uint64_t runs = 0;
    for (RECT r : rects) {
        r.left = std::max(r.left, within.left), r.top = std::max(r.top, within.top);
        r.right = std::min(r.right, within.right), r.bottom = std::min(r.bottom, within.bottom);
        if (r.left >= r.right || r.top >= r.bottom) continue;
        in.push_back(r);
        t = std::min(t, int(r.top)), b = std::max(b, int(r.bottom));
        // This counts each rectangle's rows separately, overlaps included, and the limit is
        // checked before any row is allocated.
        runs += uint64_t(int64_t(r.bottom) - r.top);
    }
    if (runs > maxRuns) return false;
    if (in.empty()) return true;
    gRowsWalked += uint64_t(int64_t(b) - t);
    out.top = t;
    out.rows.resize(size_t(int64_t(b) - t));
    for (const RECT& r : in)
        for (int y = r.top; y < r.bottom; ++y) out.rows[size_t(y - t)].push_back({r.left, r.right});
    for (auto& row : out.rows) {
        std::sort(row.begin(), row.end());
        size_t kept = 0;
        for (auto& run : row) {
            // Overlapping or touching runs merge, e.g. [0,3) and [3,5) become [0,5).
            if (kept && row[kept - 1].second >= run.first) row[kept - 1].second = std::max(row[kept - 1].second, run.second);
            else row[kept++] = run;
        }
        row.resize(kept);
    }
    out.Trim();
    return true;
}

Region ScanPolygons(const std::vector<PolygonF>& polys, bool alternate, const RECT& box) {
    Region g;
    if (box.left >= box.right || box.top >= box.bottom) return g;
    // An edge covers the rows whose centres lie in [its top, its bottom).
    struct Edge {
        int first, last;  // rows, the last one past
        double topX, topY, slope;
        int dir;
    };
    std::vector<Edge> edges;
    // Maps y to the first row whose centre y + 0.5 is at or below it: 2.5 gives row 2, 2.6 gives
    // row 3; clamping keeps every row inside the box.
    auto row = [&](double y) { return int(std::clamp(std::ceil(y - 0.5), double(box.top), double(box.bottom))); };
    for (auto& poly : polys)
        for (size_t i = 0, n = poly.size(); i < n; ++i) {
            const PointF& a = poly[i];
            const PointF& b = poly[i + 1 < n ? i + 1 : 0];
            // A horizontal edge crosses no row centre.
            if (a.y == b.y) continue;
            const PointF& t = a.y < b.y ? a : b;
            const PointF& u = a.y < b.y ? b : a;
            const int first = row(t.y), last = row(u.y);
            if (first >= last) continue;
            // dir is +1 for an edge that runs downward and -1 for one that runs upward, which the
            // winding rule sums.
            edges.push_back({first, last, t.x, t.y, (u.x - t.x) / (u.y - t.y), b.y > a.y ? 1 : -1});
        }
    if (edges.empty()) return g;
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.first < q.first; });
    int end = edges.front().last;
    for (const Edge& e : edges) end = std::max(end, e.last);
    g.top = edges.front().first;
    g.rows.resize(size_t(end - g.top));
    gRowsWalked += uint64_t(end - g.top);
    struct Cross {
        double x;
        int dir;
    };
    std::vector<Cross> xs;
    std::vector<const Edge*> active;
    size_t next = 0;
    for (int y = g.top; y < end; ++y) {
        // Skips a band of rows that no edge crosses by jumping straight to the next edge's first
        // row.
        if (active.empty() && next < edges.size() && edges[next].first > y) y = edges[next].first;
        while (next < edges.size() && edges[next].first <= y) active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->last <= y; }), active.end());
        if (active.empty()) continue;
        const double cy = y + 0.5;
        xs.clear();
        // Each active edge is crossed at the row's centre line.
        for (const Edge* e : active) xs.push_back({e->topX + (cy - e->topY) * e->slope, e->dir});
        std::sort(xs.begin(), xs.end(), [](const Cross& p, const Cross& q) { return p.x < q.x; });
        int winding = 0;
        std::vector<Region::Run>& runs = g.rows[size_t(y - g.top)];
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            winding += xs[i].dir;
            // Alternate fills between crossings 0 and 1, 2 and 3, and so on; winding fills
            // wherever the running sum after crossing i is non-zero.
            const bool inside = alternate ? i % 2 == 0 : winding != 0;
            if (!inside) continue;
            // Covers the columns whose centre lies between the two crossings, by the same ceil(x -
            // 0.5) rule used for rows.
            const int l = int(std::clamp(std::ceil(xs[i].x - 0.5), double(box.left), double(box.right)));
            const int r = int(std::clamp(std::ceil(xs[i + 1].x - 0.5), double(box.left), double(box.right)));
            if (l >= r) continue;
            // Spans from overlapping polygons under the winding rule can overlap, so they are
            // merged.
            if (!runs.empty() && runs.back().second >= l) runs.back().second = std::max(runs.back().second, r);
            else runs.push_back({l, r});
        }
    }
    g.Trim();
    return g;
}

namespace {

// Each disc is a 16-gon, one vertex every pi/8.
constexpr int kDiscSides = 16;

// clockwise on the screen: positive area with y down
void addClockwise(std::vector<PolygonF>& out, PolygonF poly) {
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const PointF &a = poly[i], &b = poly[(i + 1) % poly.size()];
        // Shoelace sum; with y pointing down, a positive sum means clockwise on the screen.
        area += a.x * b.y - b.x * a.y;
    }
    if (area < 0) std::reverse(poly.begin(), poly.end());
    out.push_back(std::move(poly));
}

}  // namespace

size_t WideLineOutlinePoints(size_t points, bool closed) {
    const size_t segments = points < 2 ? 0 : closed ? points : points - 1;
    // Counts a 4-point band per segment and a disc per point, e.g. 3 open points give 8 + 48 = 56;
    // the outline itself can have fewer, since it skips zero-length segments and straight-on
    // points.
    return 4 * segments + kDiscSides * points;
}

std::vector<PolygonF> WideLineOutline(const PolygonF& pts, bool closed, double width) {
    std::vector<PolygonF> out;
    const size_t n = pts.size();
    // The negated test also turns away a NaN width.
    if (n == 0 || !(width > 0)) return out;
    const double half = width / 2;
    const size_t segments = n < 2 ? 0 : closed ? n : n - 1;
    out.reserve(segments + n);
    for (size_t i = 0; i < segments; ++i) {
        const PointF a = pts[i], b = pts[(i + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len == 0) continue;
        // Unit normal of the segment scaled to half the width, giving the band's two long sides.
        const double nx = -(b.y - a.y) / len * half, ny = (b.x - a.x) / len * half;
        addClockwise(out, {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}});
    }
    for (size_t i = 0; i < n; ++i) {
        // a point where the line goes straight on needs no disc between its bands
        if (segments && i > 0 && i + 1 < n) {
            const PointF &p = pts[i - 1], &c = pts[i], &q = pts[i + 1];
            const double cross = (c.x - p.x) * (q.y - c.y) - (c.y - p.y) * (q.x - c.x);
            const double dot = (c.x - p.x) * (q.x - c.x) + (c.y - p.y) * (q.y - c.y);
            // Only interior points where the line continues straight get no disc; ends and
            // reversals (dot below zero) keep theirs.
            if (cross == 0 && dot > 0) continue;
        }
        const PointF c = pts[i];
        PolygonF disc(kDiscSides);
        for (int k = 0; k < kDiscSides; ++k)
            disc[size_t(k)] = {c.x + half * std::cos(k * M_PI / 8), c.y + half * std::sin(k * M_PI / 8)};
        addClockwise(out, std::move(disc));
    }
    return out;
}

void FillRegion(HDC dc, const Region& area, COLORREF color) {
    if (!dc || area.Empty()) return;
    HBRUSH brush = CreateSolidBrush(color);
    // Consecutive rows with identical runs form one band, so each run is filled once as a
    // rectangle spanning rows i to j.
    for (size_t i = 0; i < area.rows.size();) {
        size_t j = i + 1;
        while (j < area.rows.size() && area.rows[j] == area.rows[i]) ++j;
        for (auto& run : area.rows[i]) {
            RECT r{run.first, area.top + int(i), run.second, area.top + int(j)};
            FillRect(dc, &r, brush);
        }
        i = j;
    }
    DeleteObject(brush);
}

}  // namespace gdi
