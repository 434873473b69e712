#include <algorithm>
#include <cmath>

#include "platform/metafile/playback.h"

namespace metafile {

void Player::FillPolygons(const std::vector<std::vector<Pt>>& polys, bool alternate) {
    if (!FDC || FState.brush.null) return;
    Region area = gdi::ScanPolygons(polys, alternate, FWhole);
    if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
    PaintBrush(area, FState.brush);
}

gdi::Fill Player::FillOf(const BrushState& brush) const {
    gdi::Fill f;
    f.color = brush.color, f.rop2 = FState.rop2;
    f.fore = FState.textColor & 0xFFFFFF, f.back = FState.bkColor & 0xFFFFFF;
    // the pattern's first pixel on the brush origin, which the reference device names
    const Pt o = Device(FState.brushOrgX, FState.brushOrgY);
    f.originX = int(std::lround(o.x)), f.originY = int(std::lround(o.y));
    if (brush.pattern) f.pattern = PatternAt(*brush.pattern, f.originX, f.originY);
    return f;
}

// A region within the clip region already, filled.
void Player::PaintBrush(const Region& area, const BrushState& brush) {
    if (FDC && !brush.null) gdi::FillRegion(FDC, area, FillOf(brush));
}

void Player::PaintPen(const Region& area, gdi::COLORREF color) {
    if (!FDC) return;
    gdi::Fill f;
    f.color = color, f.rop2 = FState.rop2;
    gdi::FillRegion(FDC, area, f);
}

// Cuts the segment to the clip area widened by a margin; false when nothing is left.
bool Player::ClipSegment(Pt& a, Pt& b, double margin) const {
    double t0 = 0, t1 = 1;
    const double lo[2] = {FClip.left - margin, FClip.top - margin};
    const double hi[2] = {FClip.right + margin, FClip.bottom + margin};
    const double from[2] = {a.x, a.y}, delta[2] = {b.x - a.x, b.y - a.y};
    for (int k = 0; k < 2; ++k) {
        if (delta[k] == 0) {
            if (from[k] < lo[k] || from[k] > hi[k]) return false;
            continue;
        }
        double ta = (lo[k] - from[k]) / delta[k], tb = (hi[k] - from[k]) / delta[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1) return false;
    a = Pt{from[0] + delta[0] * t0, from[1] + delta[1] * t0};
    b = Pt{from[0] + delta[0] * t1, from[1] + delta[1] * t1};
    return true;
}

void Player::Stroke(const std::vector<Pt>& pts, bool closed) {
    if (!FDC || FState.pen.null || pts.empty()) return;
    const int width = int(std::lround(std::clamp(FState.pen.width * ScaleX(), 1.0, 256.0)));
    const size_t n = pts.size(), segments = closed ? n : n - 1;
    if (width == 1 && FState.rop2 != gdi::R2_COPYPEN) {
        // a mix: the pixels the thin pen sets within the clip box, each mixed once
        const int w = FClip.right - FClip.left, h = FClip.bottom - FClip.top;
        if (w <= 0 || h <= 0) return;
        std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
        auto px = [](double v) { return int(std::floor(v)); };
        for (size_t i = 0; i < segments; ++i) {
            Pt a = pts[i], b = pts[(i + 1) % n];
            if (!ClipSegment(a, b, 2)) continue;
            gdi::LinePixels({px(a.x), px(a.y)}, {px(b.x), px(b.y)}, [&](int x, int y) {
                if (x >= FClip.left && x < FClip.right && y >= FClip.top && y < FClip.bottom)
                    mask[size_t(y - FClip.top) * size_t(w) + size_t(x - FClip.left)] = 1;
            });
        }
        PaintPen(gdi::MaskRegion(mask, FClip), FState.pen.color);
        return;
    }
    if (width == 1) {
        gdi::HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 1, FState.pen.color);
        gdi::HGDIOBJ old = gdi::SelectObject(FDC, pen);
        auto px = [](double v) { return int(std::floor(v)); };
        for (size_t i = 0; i < segments; ++i) {
            Pt a = pts[i], b = pts[(i + 1) % n];
            if (!ClipSegment(a, b, 2)) continue;
            gdi::MoveToEx(FDC, px(a.x), px(a.y), nullptr);
            gdi::LineTo(FDC, px(b.x), px(b.y));
        }
        gdi::SelectObject(FDC, old);
        gdi::DeleteObject(pen);
        return;
    }
    // a wide pen: the outline it draws, filled once; the points are the thin pen's pixels,
    // whose centres the outline follows
    std::vector<Pt> centres(pts.size());
    for (size_t i = 0; i < n; ++i) centres[i] = {pts[i].x + 0.5, pts[i].y + 0.5};
    const Region area = gdi::ScanPolygons(gdi::WideLineOutline(centres, closed, width), false, FClip);
    PaintPen(area, FState.pen.color);
}

void Player::Shape(const std::vector<std::vector<Pt>>& logical, bool fill, bool closed, bool joined) {
    size_t count = 0;
    for (auto& poly : logical) count += poly.size();
    Grow(count, FInPath);
    std::vector<std::vector<Pt>> mapped;
    for (auto& poly : logical) {
        std::vector<Pt> m;
        m.reserve(poly.size());
        for (auto& q : poly) m.push_back(Map(q.x, q.y)), Cover(m.back());
        mapped.push_back(std::move(m));
    }
    if (FInPath) {
        for (auto& m : mapped) {
            if (m.empty()) continue;
            if (joined && FFigureOpen && !FPath.empty()) {
                FPath.back().pts.insert(FPath.back().pts.end(), m.begin() + 1, m.end());
            } else {
                FPath.push_back(Figure{std::move(m), closed && !joined});
            }
            FFigureOpen = joined;
        }
        return;
    }
    if (!FDC) return;
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (auto& m : mapped)
        for (const Pt& q : m) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
    if (l > r) return;
    const double margin = 2 + (FState.pen.null ? 0 : std::min(FState.pen.width * ScaleX(), 256.0));
    const gdi::RECT extent{int(std::floor(l - margin)), int(std::floor(t - margin)), int(std::ceil(r + margin)),
                           int(std::ceil(b + margin))};
    if (fill) FillPolygons(mapped, FState.alternate);
    Paint(&extent, [&] {
        for (auto& m : mapped) Stroke(m, closed);
    });
}

void Player::MoveTo(double x, double y) {
    FState.curX = x, FState.curY = y;
    FFigureOpen = false;
}

// The path's figures as polygons, each closed for filling.
std::vector<std::vector<Pt>> Player::PathPolygons() const {
    std::vector<std::vector<Pt>> polys;
    for (auto& f : FPath)
        if (f.pts.size() > 1) polys.push_back(f.pts);
    return polys;
}

void Player::PathFill(bool fill, bool stroke) {
    // a path still being built cannot be drawn; a drawn one is gone
    if (FInPath) return;
    if (fill) FillPolygons(PathPolygons(), FWidened ? false : FState.alternate);
    if (stroke && FDC && !FState.pen.null)
        Paint(nullptr, [&] {
            for (auto& f : FPath)
                if (!f.pts.empty()) Stroke(f.pts, f.closed);
        });
    ClearPath();
    FWidened = false;
}

// The path becomes the outline the pen would draw, figures that the winding rule fills; its
// size is known and bounded before it is made.
void Player::WidenPath() {
    if (FInPath || FState.pen.null) return;
    const double width = std::clamp(FState.pen.width * ScaleX(), 1.0, 256.0);
    size_t count = 0;
    for (auto& f : FPath) count += gdi::WideLineOutlinePoints(f.pts.size(), f.closed);
    const size_t before = FPathPoints;
    FPathPoints = 0;
    try {
        Grow(count, true, true);
    } catch (const BadRecord&) {
        FPathPoints = before;
        throw;
    }
    std::vector<Figure> out;
    for (auto& f : FPath)
        for (auto& poly : gdi::WideLineOutline(f.pts, f.closed, width)) out.push_back(Figure{std::move(poly), true});
    FPath = std::move(out);
    FWidened = true;
}

std::vector<Pt> Player::EllipsePoints(double l, double t, double r, double b) const {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    const int n = 96;
    std::vector<Pt> pts;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        pts.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
    return pts;
}

namespace {

// The arc of the box's ellipse from the start radial counter-clockwise to the end radial.
std::vector<Pt> counterClockwiseArc(double l, double t, double r, double b, double xs, double ys, double xe, double ye) {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    double a0 = std::atan2(-(ys - cy) * (rx ? rx : 1), (xs - cx) * (ry ? ry : 1));
    double a1 = std::atan2(-(ye - cy) * (rx ? rx : 1), (xe - cx) * (ry ? ry : 1));
    if (a1 <= a0) a1 += 2 * M_PI;
    const int n = std::max(2, int(48 * (a1 - a0) / M_PI));
    std::vector<Pt> pts;
    for (int i = 0; i <= n; ++i) {
        double a = a0 + (a1 - a0) * i / n;
        pts.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
    return pts;
}

}  // namespace

// The arc from the start radial to the end radial, counter-clockwise unless the arc
// direction is clockwise.
std::vector<Pt> Player::ArcPoints(double l, double t, double r, double b, double xs, double ys, double xe,
                                  double ye) const {
    if (!FState.clockwise) return counterClockwiseArc(l, t, r, b, xs, ys, xe, ye);
    // the counter-clockwise arc from the end back to the start, walked the other way
    std::vector<Pt> pts = counterClockwiseArc(l, t, r, b, xe, ye, xs, ys);
    std::reverse(pts.begin(), pts.end());
    return pts;
}

std::vector<Pt> Player::RoundRectPoints(double l, double t, double r, double b, double w, double h) const {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    const double cxs[4] = {r - rx, l + rx, l + rx, r - rx}, cys[4] = {t + ry, t + ry, b - ry, b - ry};
    std::vector<Pt> pts;
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i <= 12; ++i) {
            double a = M_PI / 2 * q + M_PI / 2 * i / 12;
            pts.push_back({cxs[q] + rx * std::cos(a), cys[q] - ry * std::sin(a)});
        }
    return pts;
}

// A device-independent bitmap inside the record, checked before the GDI sees it. With scans
// given, the bits hold only that many rows, from the first the record names on. Run-length
// encoded bits are decoded into plain rows.

std::vector<Pt> Player::Bezier(const std::vector<Pt>& c, Pt start) {
    constexpr int kSteps = 16;
    Grow(1 + kSteps * (c.size() / 3), false);
    std::vector<Pt> out{start};
    out.reserve(1 + kSteps * (c.size() / 3));
    for (size_t i = 0; i + 2 < c.size(); i += 3) {
        const Pt p0 = out.back();
        for (int k = 1; k <= kSteps; ++k) {
            const double t = double(k) / kSteps, u = 1 - t;
            out.push_back({u * u * u * p0.x + 3 * u * u * t * c[i].x + 3 * u * t * t * c[i + 1].x + t * t * t * c[i + 2].x,
                           u * u * u * p0.y + 3 * u * u * t * c[i].y + 3 * u * t * t * c[i + 1].y + t * t * t * c[i + 2].y});
        }
    }
    return out;
}

void Player::ClearPath() {
    FPath.clear();
    FPathPoints = 0;
}

void Player::CloseFigure() {
    if (FInPath && FFigureOpen && !FPath.empty()) FPath.back().closed = true;
    FFigureOpen = false;
}

}  // namespace metafile
