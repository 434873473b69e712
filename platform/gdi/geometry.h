// Areas in device pixels and the outlines that make them: regions kept as runs on each row
// and combined by the RGN_ modes, polygons scan-converted by the alternate or winding rule,
// and the outline a wide pen draws along a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi {

struct PointF {
    double x = 0, y = 0;
};
using PolygonF = std::vector<PointF>;

// How a region combines with another: the second one's area decides with the first's.
enum class RegionMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };
bool IsRegionMode(uint32_t mode);

// An area in device pixels: for each row from the top, its runs [left, right), sorted and apart.
struct Region {
    using Run = std::pair<int, int>;
    int top = 0;
    std::vector<std::vector<Run>> rows;

    static Region Box(int l, int t, int r, int b);
    static Region Box(const RECT& r) { return Box(r.left, r.top, r.right, r.bottom); }
    bool Empty() const { return rows.empty(); }
    RECT Bounds() const;
    // one rectangle: every row the same single run
    bool IsBox() const;
    const std::vector<Run>& Row(int y) const;
    void Offset(int dx, int dy);
    // The part that lies within the box once moved by (dx, dy): only the rows that land in
    // the box are walked, so a move far off costs nothing.
    Region MovedWithin(int64_t dx, int64_t dy, const RECT& box) const;
    Region Within(const RECT& box) const { return MovedWithin(0, 0, box); }
    // without empty rows above and below
    void Trim();
    // Walks the rows the result may have: for And those both share, for Diff the first's,
    // for Or and Xor every row from the higher top to the lower bottom, gaps included; so
    // keep the regions within the device before combining them.
    static Region Combine(const Region& a, const Region& b, RegionMode mode);
};

// The rows region operations have made or walked on this thread so far: what they cost, for
// tests that bound the work a picture takes.
uint64_t RegionRowsWalked();

// The union of rectangles within a box; false when the rectangles' rows together pass
// maxRuns, so that a hostile list of tall rectangles costs bounded work.
bool RectsRegion(const std::vector<RECT>& rects, const RECT& within, size_t maxRuns, Region& out);

// The area polygons cover by the alternate or winding rule within a box: a pixel is in when
// its centre is. Edges enter from a table sorted by their top row, so a row costs only the
// edges that cross it.
Region ScanPolygons(const std::vector<PolygonF>& polys, bool alternate, const RECT& box);

// What a pen of the width draws along the points, as polygons that turn the same way and so
// fill their union by the winding rule: a band along each segment and a disc at each point
// (round joins and ends). The points are pixel centres.
std::vector<PolygonF> WideLineOutline(const PolygonF& pts, bool closed, double width);
// how many points that outline has, known before it is made
size_t WideLineOutlinePoints(size_t points, bool closed);

// Fills a region in a colour, rows with the same runs as one rectangle.
void FillRegion(HDC dc, const Region& area, COLORREF color);

}  // namespace gdi
