// The enhanced metafile's shapes, paths, clipping and text.
#include <algorithm>
#include <cmath>

#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"
#include "platform/rtl/text.h"

namespace metafile {

namespace {

// the record's points from at on: pairs of 32-bit values, or of 16-bit ones when small
std::vector<Pt> points(const Params& p, size_t at, size_t count, bool small) {
    // A point takes 4 bytes as two 16-bit values or 8 bytes as two 32-bit ones.
    const size_t step = small ? 4 : 8;
    // The count is checked against the record's size before it is multiplied, so step * count
    // cannot overflow.
    if (count > p.Size() / step) bad("more points than the record holds");
    // Need then checks that all the points lie within the record after at.
    p.Need(at + step * count);
    std::vector<Pt> pts(count);
    for (size_t i = 0; i < count; ++i)
        pts[i] = small ? Pt{double(p.I16(at + 4 * i)), double(p.I16(at + 4 * i + 2))}
                       : Pt{double(p.I32(at + 8 * i)), double(p.I32(at + 8 * i + 4))};
    return pts;
}

std::array<double, 4> box(const Params& p, size_t at) {
    using B = emr::Box;
    // The rectangle comes back as left, top, right, bottom.
    return {double(p.I32(at + B::Left)), double(p.I32(at + B::Top)), double(p.I32(at + B::Right)), double(p.I32(at + B::Bottom))};
}

// records of 16-bit points
bool small(uint32_t type) { return type >= EMR_POLYBEZIER16 && type <= EMR_POLYDRAW16; }

}  // namespace

void Player::EmfShape(uint32_t type, const Params& p) {
    switch (type) {
        case EMR_LINETO: {
            const double x = p.I32(emr::Point::x), y = p.I32(emr::Point::y);
            // The line starts at the current position, which then moves to its end.
            Shape({{{FState.curX, FState.curY}, {x, y}}}, false, false, true);
            FState.curX = x, FState.curY = y;
            return;
        }
        case EMR_RECTANGLE: {
            const auto r = box(p, 0);
            // The four corners run from the top-left across and down, as one closed shape.
            Shape({{{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}}}, true);
            return;
        }
        case EMR_ROUNDRECT: {
            using R = emr::RoundRect;
            const auto r = box(p, R::Box);
            Shape({RoundRectPoints(r[0], r[1], r[2], r[3], p.I32(R::CornerWidth), p.I32(R::CornerHeight))}, true);
            return;
        }
        case EMR_ELLIPSE: {
            const auto r = box(p, 0);
            Shape({EllipsePoints(r[0], r[1], r[2], r[3])}, true);
            return;
        }
        case EMR_ARC:
        case EMR_CHORD:
        case EMR_PIE:
        case EMR_ARCTO: {
            using R = emr::Arc;
            const auto r = box(p, R::Box);
            std::vector<Pt> arc = ArcPoints(r[0], r[1], r[2], r[3], p.I32(R::StartX), p.I32(R::StartY), p.I32(R::EndX), p.I32(R::EndY));
            // A pie adds the box's centre, so its outline runs along the arc to the centre and
            // back: box (0,0,100,50) adds (50,25).
            if (type == EMR_PIE) arc.push_back({(r[0] + r[2]) / 2, (r[1] + r[3]) / 2});
            if (type != EMR_ARCTO) {
                // Chord and pie pass true for both flags, as rectangles and polygons do; a plain
                // arc passes false.
                Shape({arc}, type != EMR_ARC, type != EMR_ARC);
                return;
            }
            // a line from the current position to the arc's start, then the arc
            arc.insert(arc.begin(), Pt{FState.curX, FState.curY});
            Shape({arc}, false, false, true);
            FState.curX = arc.back().x, FState.curY = arc.back().y;
            return;
        }
        case EMR_ANGLEARC: {
            using R = emr::AngleArc;
            const double cx = p.I32(R::CenterX), cy = p.I32(R::CenterY), radius = p.U32(R::Radius);
            // The sweep is clamped to ten turns either way, which bounds the number of points made
            // below.
            const double start = p.F32(R::StartAngle), sweep = std::clamp(double(p.F32(R::SweepAngle)), -3600.0, 3600.0);
            // A point every 4 degrees and at least two steps: a sweep of 90 gives 22 steps and 23
            // arc points.
            const int n = std::max(2, int(std::fabs(sweep) / 4));
            // The n + 1 arc points and the current position make n + 2.
            Afford(size_t(n) + 2, FInPath);
            std::vector<Pt> arc{{FState.curX, FState.curY}};
            for (int i = 0; i <= n; ++i) {
                const double a = (start + sweep * i / n) * M_PI / 180;
                // The sine is subtracted, so a positive angle goes up in y-down space: start 90
                // with radius 10 about (0,0) begins at (0,-10).
                arc.push_back({cx + radius * std::cos(a), cy - radius * std::sin(a)});
            }
            Shape({arc}, false, false, true);
            FState.curX = arc.back().x, FState.curY = arc.back().y;
            return;
        }
        case EMR_SETPIXELV: {
            using R = emr::SetPixelV;
            SetPixel(p.I32(R::x), p.I32(R::y), p.U32(R::Color));
            return;
        }
    }
}

void Player::EmfPoly(uint32_t type, const Params& p) {
    using R = emr::Poly;
    std::vector<Pt> pts = points(p, R::aPoints, p.U32(R::Count), small(type));
    const bool to = type == EMR_POLYBEZIERTO || type == EMR_POLYLINETO || type == EMR_POLYBEZIERTO16 || type == EMR_POLYLINETO16;
    const bool curve = type == EMR_POLYBEZIER || type == EMR_POLYBEZIERTO || type == EMR_POLYBEZIER16 || type == EMR_POLYBEZIERTO16;
    if (curve) {
        // from the current position, or from the first point
        const Pt start = to ? Pt{FState.curX, FState.curY} : (pts.empty() ? Pt{0, 0} : pts[0]);
        const std::vector<Pt> controls(pts.begin() + (to || pts.empty() ? 0 : 1), pts.end());
        pts = Bezier(controls, start);
    } else if (to) {
        // A PolylineTo draws from the current position through its points.
        pts.insert(pts.begin(), Pt{FState.curX, FState.curY});
    }
    // Only the To records move the current position, to the last point drawn.
    if (to && !pts.empty()) FState.curX = pts.back().x, FState.curY = pts.back().y;
    const bool polygon = type == EMR_POLYGON || type == EMR_POLYGON16;
    Shape({pts}, polygon, polygon, to);
}

void Player::EmfPolyPoly(uint32_t type, const Params& p) {
    using R = emr::PolyPoly;
    const bool polygon = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
    const size_t polys = p.U32(R::NumberOfPolygons);
    // The count is checked before 4 * polys so the sum cannot overflow; Need then checks that the
    // table of counts is in the record.
    if (polys > p.Size() / 4) bad("more polygons than the record holds");
    // The points of all polygons follow the count table, one polygon after another.
    size_t at = R::PolygonPointCount + 4 * polys;
    p.Need(at);
    std::vector<std::vector<Pt>> all;
    for (size_t i = 0; i < polys; ++i) {
        const size_t n = p.U32(R::PolygonPointCount + 4 * i);
        all.push_back(points(p, at, n, small(type)));
        // points checks each polygon's count, and at advances past those points to the next
        // polygon's first.
        at += (small(type) ? 4 : 8) * n;
    }
    Shape(all, polygon, polygon);
}

// Points with their kinds: a move, a line or three of a curve, and whether the figure closes.
void Player::EmfPolyDraw(uint32_t type, const Params& p) {
    using R = emr::Poly;
    const size_t n = p.U32(R::Count);
    const std::vector<Pt> pts = points(p, R::aPoints, n, small(type));
    // The kinds follow the points, one byte each.
    const uint8_t* kinds = p.Ptr(R::aPoints + (small(type) ? 4 : 8) * n, n);
    // A closed figure returns to its start: the current position until a move sets a new one.
    Pt start{FState.curX, FState.curY};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t kind = kinds[i] & PT_KIND_MASK;
        std::vector<Pt> line{{FState.curX, FState.curY}};
        if (kind == PT_MOVETO) {
            MoveTo(pts[i].x, pts[i].y);
            start = pts[i];
            continue;
        }
        // A curve needs three points; with fewer left, the point is drawn as a line.
        if (kind == PT_BEZIERTO && i + 2 < n) {
            line = Bezier({pts[i], pts[i + 1], pts[i + 2]}, line[0]);
            // The two control points are skipped, so kinds[i] is the curve's last point, whose
            // close flag is checked next.
            i += 2;
        } else {
            line.push_back(pts[i]);
        }
        const Pt end = line.back();
        // A closing point adds a line back to the figure's start.
        if (kinds[i] & PT_CLOSEFIGURE) line.push_back(start);
        Shape({line}, false, false, true);
        FState.curX = end.x, FState.curY = end.y;
        if (kinds[i] & PT_CLOSEFIGURE) {
            CloseFigure();
            // After a close the current position is the figure's start, not the last point drawn.
            FState.curX = start.x, FState.curY = start.y;
        }
    }
}

void Player::EmfPath(uint32_t type, const Params&) {
    switch (type) {
        case EMR_BEGINPATH:
            ClearPath();
            // Beginning a path drops any earlier one, along with its open figure and widened mark.
            FInPath = true, FFigureOpen = false, FWidened = false;
            return;
        case EMR_ENDPATH: FInPath = false, FFigureOpen = false; return;
        case EMR_CLOSEFIGURE: CloseFigure(); return;
        case EMR_FILLPATH: PathFill(true, false); return;
        case EMR_STROKEANDFILLPATH: PathFill(true, true); return;
        case EMR_STROKEPATH: PathFill(false, true); return;
        case EMR_FLATTENPATH: return;  // the path's curves are lines already
        case EMR_WIDENPATH: WidenPath(); return;
        case EMR_ABORTPATH:
            ClearPath();
            FInPath = FFigureOpen = FWidened = false;
            return;
    }
}

void Player::EmfClip(uint32_t type, const Params& p) {
    switch (type) {
        case EMR_SELECTCLIPPATH:
            // Selecting the path as clip is ignored while the path is still being recorded.
            if (FInPath) return;
            // A widened path is scanned without alternate filling whatever the fill mode; the path
            // is spent and cleared after.
            Clip(gdi::ScanPolygons(PathPolygons(), FWidened ? false : FState.alternate, FWhole),
                 regionMode(p.U32(emr::OneValue::Value)));
            ClearPath();
            FWidened = false;
            return;
        case EMR_OFFSETCLIPRGN: OffsetClip(p.I32(emr::Point::x), p.I32(emr::Point::y)); return;
        case EMR_SETMETARGN: SetMetaRgn(); return;
        case EMR_EXCLUDECLIPRECT:
        case EMR_INTERSECTCLIPRECT: {
            const auto r = box(p, 0);
            ClipRect(r[0], r[1], r[2], r[3], type == EMR_INTERSECTCLIPRECT ? RegionMode::And : RegionMode::Diff);
            return;
        }
        case EMR_EXTSELECTCLIPRGN: {
            using R = emr::ExtSelectClipRgn;
            const uint32_t size = p.U32(R::RgnDataSize), mode = p.U32(R::RegionMode);
            if (size == 0) {
                // no region: a copy makes the whole device the clip again
                if (mode == uint32_t(RegionMode::Copy)) ResetClip();
                return;
            }
            // The region's data starts at RgnData and is RgnDataSize bytes long.
            Clip(RegionData(p, R::RgnData, size), regionMode(mode));
            return;
        }
    }
}

// A region filled with a brush object, the current brush, or inverted.
void Player::EmfRegionFill(uint32_t type, const Params& p) {
    const bool fill = type == EMR_FILLRGN;
    const uint32_t size = p.U32(emr::PaintRgn::RgnDataSize);
    // Region data of FILLRGN starts at its own offset; INVERTRGN and PAINTRGN share the PaintRgn
    // layout.
    Region area = RegionData(p, fill ? emr::FillRgn::RgnData : emr::PaintRgn::RgnData, size);
    if (type == EMR_INVERTRGN) {
        InvertRegion(area);
        return;
    }
    // The area is clipped before it is painted; the inverted region above is passed on unclipped.
    if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
    BrushState brush = FState.brush;
    // A FILLRGN whose brush index gives no brush draws nothing; PAINTRGN paints with the current
    // brush.
    if (fill && !BrushObject(p.U32(emr::FillRgn::ihBrush), brush)) return;
    PaintBrush(area, brush);
}

void Player::EmfText(uint32_t type, const Params& p) { EmfTextAt(p, emr::ExtTextOut::ReferenceX, type == EMR_EXTTEXTOUTW); }

void Player::EmfTextAt(const Params& p, size_t at, bool wide) {
    using R = emr::PolyTextOut;
    // Every field is read relative to at, so one reader serves an ExtTextOut record and each entry
    // of a PolyTextOut.
    const double x = p.I32(at + R::TextReference), y = p.I32(at + R::TextReference + 4);
    const uint32_t n = p.U32(at + R::TextChars), offString = p.U32(at + R::TextOffString),
                   options = p.U32(at + R::TextOptions), offDx = p.U32(at + R::TextOffDx);
    double rect[4];
    for (size_t k = 0; k < 4; ++k) rect[k] = p.I32(at + R::TextRectangle + 4 * k);
    // offsets count from the record's start, before its parameters
    const size_t unit = wide ? 2 : 1, head = emr::kRecordHead;
    // The count is checked first so that n * unit stays in range in the checks that follow.
    if (n > p.Size()) bad("more characters than the record holds");
    // Offsets count from the record's start, and the checks run in order so no subtraction wraps:
    // offString at least head, its place within the record, then room for n units after it.
    if (n && (offString < head || offString - head > p.Size() || n * unit > p.Size() - (offString - head)))
        bad("the string lies past the record's end");
    std::string text;
    if (n) {
        const uint8_t* str = p.Ptr(offString - head, n * unit);
        if (wide) {
            std::u16string w(n, u'\0');
            for (size_t i = 0; i < n; ++i) w[i] = char16_t(rtl::LoadLE16(str + 2 * i));
            text = rtl::WideToUtf8(w);
        } else {
            // Single-byte text is converted by ansiToUtf8.
            text = ansiToUtf8(str, n);
        }
    }
    std::vector<double> dx;
    if (n && offDx) {
        // with ETO_PDY each character has a vertical advance after its horizontal one
        const size_t step = (options & ETO_PDY) ? 8 : 4;
        if (offDx < head || offDx - head > p.Size() || n * step > p.Size() - (offDx - head))
            bad("the advances lie past the record's end");
        // Only each character's horizontal advance is read; with ETO_PDY the vertical ones are
        // stepped over.
        for (size_t i = 0; i < n; ++i) dx.push_back(p.I32(offDx - head + step * i));
    }
    Text(x, y, text, options, rect, dx);
}

}  // namespace metafile
