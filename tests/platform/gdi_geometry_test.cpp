// Areas of the graphics stand-in: polygons scan-converted against a point-in-polygon count at
// every pixel centre, regions combined by each mode, the outline of a wide line, and the
// run-length decoder that bitmap files and metafiles share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/geometry.h"
#include "platform/gdi/rle.h"

using namespace gdi;

namespace {

bool inRegion(const Region& g, int x, int y) {
    for (auto& run : g.Row(y))
        if (x >= run.first && x < run.second) return true;
    return false;
}

// The winding number of the polygons around a point, and how many edges a ray to its right crosses.
void around(const std::vector<PolygonF>& polys, double px, double py, int& winding, int& crossings) {
    winding = crossings = 0;
    for (auto& poly : polys)
        for (size_t i = 0; i < poly.size(); ++i) {
            const PointF a = poly[i], b = poly[(i + 1) % poly.size()];
            if ((a.y <= py) == (b.y <= py)) continue;
            const double x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x <= px) continue;
            ++crossings;
            winding += b.y > a.y ? 1 : -1;
        }
}

}  // namespace

TEST(GdiGeometry, PolygonsCoverThePixelsWhoseCentresTheyHold) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-8.3, 48.3);
    const RECT box{0, 0, 40, 40};
    for (int round = 0; round < 60; ++round) {
        std::vector<PolygonF> polys(1 + round % 3);
        for (auto& poly : polys) {
            poly.resize(size_t(3 + rng() % 9));
            for (auto& q : poly) q = {coord(rng), coord(rng)};
        }
        for (bool alternate : {true, false}) {
            SCOPED_TRACE("round " + std::to_string(round) + (alternate ? " alternate" : " winding"));
            const Region g = ScanPolygons(polys, alternate, box);
            int wrong = 0;
            for (int y = -2; y < 42; ++y)
                for (int x = -2; x < 42; ++x) {
                    int winding, crossings;
                    around(polys, x + 0.5, y + 0.5, winding, crossings);
                    const bool inBox = x >= 0 && y >= 0 && x < 40 && y < 40;
                    const bool want = inBox && (alternate ? crossings % 2 == 1 : winding != 0);
                    wrong += want != inRegion(g, x, y);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(GdiGeometry, RegionsCombineByEachMode) {
    Region a, b;
    ASSERT_TRUE(RectsRegion({{0, 0, 20, 20}}, {0, 0, 100, 100}, 1000, a));
    ASSERT_TRUE(RectsRegion({{10, 10, 30, 30}, {50, 0, 60, 5}}, {0, 0, 100, 100}, 1000, b));
    struct Case {
        RegionMode mode;
        int inside[2], outside[2];
    } cases[] = {
        {RegionMode::And, {15, 15}, {5, 5}},   {RegionMode::Or, {25, 25}, {35, 35}}, {RegionMode::Xor, {5, 5}, {15, 15}},
        {RegionMode::Diff, {5, 5}, {25, 25}}, {RegionMode::Copy, {55, 2}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const Region g = Region::Combine(a, b, c.mode);
        EXPECT_TRUE(inRegion(g, c.inside[0], c.inside[1]));
        EXPECT_FALSE(inRegion(g, c.outside[0], c.outside[1]));
    }
    EXPECT_TRUE(IsRegionMode(1) && IsRegionMode(5));
    EXPECT_FALSE(IsRegionMode(0) || IsRegionMode(6));
    // rectangles as tall as the device, more rows of them than allowed
    Region big;
    EXPECT_FALSE(RectsRegion(std::vector<RECT>(100, RECT{0, 0, 10, 100}), {0, 0, 100, 100}, 5000, big));
    EXPECT_TRUE(RectsRegion(std::vector<RECT>(40, RECT{0, 0, 10, 100}), {0, 0, 100, 100}, 5000, big));
    EXPECT_TRUE(big.IsBox());
}

// A region moved and cut to a box holds the pixels the moved region has within the box, and
// walks only the rows that land there: a move however far off walks none. Combining walks
// only the rows its result may have: none for two regions far apart that must overlap.
TEST(GdiGeometry, RegionsMovedWithinABoxWalkOnlyItsRows) {
    Region g;
    ASSERT_TRUE(RectsRegion({{0, 0, 20, 20}, {30, 5, 40, 35}}, {0, 0, 100, 100}, 1000, g));
    const RECT box{0, 0, 40, 40};
    struct Case {
        const char* name;
        int64_t dx, dy;
        uint64_t rows;  // walked
    } cases[] = {
        {"in place", 0, 0, 35},
        {"partly off the right and bottom", 15, 20, 20},
        {"partly off the left and top", -25, -10, 25},
        {"just off the bottom", 0, 40, 0},
        {"far down", 0, 10000000, 0},
        {"far up and left", -10000000, -10000000, 0},
        {"far sideways, its rows on the box", int64_t(INT32_MIN) * 2, 0, 35},
        {"past an int's reach", int64_t(INT32_MAX) * 4, int64_t(INT32_MIN) * 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = RegionRowsWalked();
        const Region moved = g.MovedWithin(c.dx, c.dy, box);
        EXPECT_EQ(RegionRowsWalked() - before, c.rows);
        int wrong = 0;
        for (int y = -2; y < 42; ++y)
            for (int x = -2; x < 42; ++x) {
                const bool inBox = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                const int64_t sx = x - c.dx, sy = y - c.dy;
                const bool want = inBox && sx > INT32_MIN && sx < INT32_MAX && sy > INT32_MIN && sy < INT32_MAX &&
                                  inRegion(g, int(sx), int(sy));
                wrong += want != inRegion(moved, x, y);
            }
        EXPECT_EQ(wrong, 0);
        if (!moved.Empty()) {
            const RECT b = moved.Bounds();
            EXPECT_TRUE(b.left >= box.left && b.top >= box.top && b.right <= box.right && b.bottom <= box.bottom);
        }
    }
    // two regions ten million rows apart
    Region far = g;
    far.Offset(0, 10000000);
    for (RegionMode mode : {RegionMode::And, RegionMode::Diff}) {
        SCOPED_TRACE(int(mode));
        const uint64_t before = RegionRowsWalked();
        const Region r = Region::Combine(g, far, mode);
        EXPECT_LE(RegionRowsWalked() - before, 35u);
        EXPECT_EQ(r.Empty(), mode == RegionMode::And);
        if (mode == RegionMode::Diff) {
            EXPECT_TRUE(inRegion(r, 5, 5) && inRegion(r, 35, 30));
        }
    }
}

// A 5-pixel line from (10, 20) to (30, 20), its points the thin line's pixel centres: five
// rows high, its ends round, costing one fill.
TEST(GdiGeometry, WideLineIsItsOutlineFilled) {
    const PolygonF line{{10.5, 20.5}, {20.5, 20.5}, {30.5, 20.5}};
    const auto outline = WideLineOutline(line, false, 5);
    size_t points = 0;
    for (auto& p : outline) points += p.size();
    EXPECT_LE(points, WideLineOutlinePoints(line.size(), false));
    const Region g = ScanPolygons(outline, false, {0, 0, 50, 50});
    for (int y = 18; y <= 22; ++y) EXPECT_TRUE(inRegion(g, 20, y)) << y;
    EXPECT_FALSE(inRegion(g, 20, 17));
    EXPECT_FALSE(inRegion(g, 20, 23));
    EXPECT_TRUE(inRegion(g, 32, 20)) << "the round end";
    EXPECT_FALSE(inRegion(g, 32, 18)) << "outside the round end's corner";
    EXPECT_TRUE(WideLineOutline({}, false, 5).empty());
}

TEST(GdiRle, RunsLiteralsDeltasAndTheirEdges) {
    struct Case {
        const char* name;
        int bits;
        std::vector<uint8_t> data;
        std::vector<uint8_t> rows;  // 4 x 2, bottom row first, one index a byte
        bool complete;
    } cases[] = {
        {"runs and end of line", 8, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}, {1, 1, 2, 2, 3, 3, 3, 3}, true},
        {"literal, padded", 8, {0, 3, 4, 5, 6, 0, 0, 0, 1, 7, 0, 1}, {4, 5, 6, 0, 7, 0, 0, 0}, true},
        {"delta", 8, {0, 2, 2, 1, 2, 9, 0, 1}, {0, 0, 0, 0, 0, 0, 9, 9}, true},
        {"run past the row's end", 8, {9, 1, 0, 1}, {1, 1, 1, 1, 0, 0, 0, 0}, true},
        {"delta past the bitmap", 8, {0, 2, 200, 200, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"cut short", 8, {2, 1, 0}, {1, 1, 0, 0, 0, 0, 0, 0}, false},
        {"4 bits, alternating run and literal", 4, {4, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}, {1, 2, 1, 2, 3, 4, 5, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ptrdiff_t stride = 4;
        std::vector<uint8_t> out(8, 0);
        const bool complete = DecodeRle(c.data.data(), c.data.size(), c.bits, 4, 2, out.data(), stride);
        std::vector<uint8_t> got(8);
        for (size_t i = 0; i < 8; ++i) {
            const uint8_t* row = out.data() + (i / 4) * 4;
            const size_t x = i % 4;
            got[i] = c.bits == 8 ? row[x] : uint8_t((x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4);
        }
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(complete, c.complete);
    }
}
