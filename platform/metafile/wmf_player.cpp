// The Windows metafile's records: 16-bit fields, in the reverse of their call's order.
#include <algorithm>

#include "platform/metafile/bitmaps.h"
#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {

namespace {

// the record's points, x before y, from at on
std::vector<Pt> points16(const Params& p, size_t at, size_t count) {
    // Need is asked for 4 bytes per point before anything is read. For example, 3 points starting
    // at offset 2 need 14 bytes.
    p.Need(at + 4 * count);
    std::vector<Pt> pts(count);
    for (size_t i = 0; i < count; ++i) pts[i] = {double(p.I16(at + 4 * i)), double(p.I16(at + 4 * i + 2))};
    return pts;
}

}  // namespace

// Routes each record function either to a state change on FState or to the handler for its group.
// Object, shape, text, region and bitmap records each have their own handler, and the remaining
// recognised records go to WmfMore.
void Player::Wmf(uint16_t f, const Params& p) {
    switch (f) {
        case META_SETMAPMODE: FState.mapMode = p.I16(meta::OneValue::Value); break;
        case META_SETWINDOWORG:
            FState.winOrgY = p.I16(meta::Point::Y), FState.winOrgX = p.I16(meta::Point::X);
            break;
        case META_SETWINDOWEXT:
            FState.winExtY = p.I16(meta::Point::Y), FState.winExtX = p.I16(meta::Point::X);
            break;
        case META_SETVIEWPORTORG:
        case META_SETVIEWPORTEXT: break;  // the caller's viewport is the target
        // Any fill mode other than WINDING is treated as alternate.
        case META_SETPOLYFILLMODE: FState.alternate = p.U16(meta::OneValue::Value) != WINDING; break;
        case META_SAVEDC: Save(); break;
        // The value is read as signed and passed to Restore as it is.
        case META_RESTOREDC: Restore(p.I16(meta::OneValue::Value)); break;
        case META_SETTEXTCOLOR: FState.textColor = p.U32(meta::Color::ColorRef); break;
        case META_SETBKCOLOR: FState.bkColor = p.U32(meta::Color::ColorRef); break;
        case META_SETBKMODE: FState.bkMode = p.U16(meta::OneValue::Value); break;
        case META_SETTEXTALIGN: FState.textAlign = p.U16(meta::OneValue::Value); break;
        case META_MOVETO: MoveTo(p.I16(meta::Point::X), p.I16(meta::Point::Y)); break;
        case META_SELECTOBJECT:
        case META_DELETEOBJECT:
        case META_CREATEPENINDIRECT:
        case META_CREATEBRUSHINDIRECT:
        case META_CREATEFONTINDIRECT:
        case META_CREATEPALETTE:
        case META_CREATEPATTERNBRUSH:
        case META_DIBCREATEPATTERNBRUSH:
        // Each of these records creates, selects or deletes a slot in FObjects, which later
        // records refer to by index.
        case META_CREATEREGION: WmfObject(f, p); break;
        case META_LINETO:
        case META_RECTANGLE:
        case META_ROUNDRECT:
        case META_ELLIPSE:
        case META_ARC:
        case META_PIE:
        case META_CHORD:
        case META_POLYGON:
        case META_POLYLINE:
        case META_POLYPOLYGON:
        case META_SETPIXEL: WmfShape(f, p); break;
        case META_TEXTOUT:
        case META_EXTTEXTOUT: WmfText(f, p); break;
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT:
        case META_OFFSETCLIPRGN:
        case META_SELECTCLIPREGION:
        case META_FILLREGION:
        case META_PAINTREGION: WmfRegion(f, p); break;
        case META_PATBLT:
        case META_DIBBITBLT:
        case META_DIBSTRETCHBLT:
        case META_STRETCHDIB:
        case META_SETDIBTODEV: WmfBitmap(f, p); break;
        case META_OFFSETWINDOWORG:
        case META_OFFSETVIEWPORTORG:
        case META_SCALEWINDOWEXT:
        case META_SCALEVIEWPORTEXT:
        case META_SETROP2:
        case META_SETSTRETCHBLTMODE:
        case META_SETTEXTCHAREXTRA:
        case META_SETTEXTJUSTIFICATION:
        case META_FLOODFILL:
        case META_EXTFLOODFILL:
        case META_FRAMEREGION:
        case META_INVERTREGION:
        case META_BITBLT:
        case META_STRETCHBLT: WmfMore(f, p); break;
        case META_SETLAYOUT:
            // Only bit 0 of the layout is examined. When it is set, the record is reported through
            // bad.
            if (p.Size() >= 2 && (p.U16(0) & 1)) bad("a right-to-left layout, which is not mirrored");
            break;
        default:
            // A record that has a known reason for drawing nothing is first given to PassOver with
            // that reason. bad is called in either case.
            if (const char* why = MetaNoDrawReason(f)) PassOver(why);
            bad("a record type the player does not draw");
    }
}

void Player::WmfObject(uint16_t f, const Params& p) {
    Object o;
    switch (f) {
        // Selection is left to Select, and no new slot is created.
        case META_SELECTOBJECT: Select(p.U16(meta::OneValue::Value)); return;
        case META_DELETEOBJECT: {
            const size_t i = p.U16(meta::OneValue::Value);
            // An index that is out of range, or whose slot is already empty, is ignored. Otherwise
            // the slot is emptied and its index is added to FFree.
            if (i < FObjects.size() && FObjects[i].kind != Object::None) {
                FObjects[i] = Object{};
                FFree.insert(i);
            }
            return;
        }
        case META_CREATEPENINDIRECT: {
            using R = meta::CreatePenIndirect;
            o.kind = Object::Pen;
            o.pen = penOf(p.U16(R::PenStyle), p.I16(R::Width), p.U32(R::ColorRef));
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            using R = meta::CreateBrushIndirect;
            o.kind = Object::Brush;
            o.brush = brushOf(p.U16(R::BrushStyle), p.U32(R::ColorRef));
            break;
        }
        case META_CREATEFONTINDIRECT: {
            using R = meta::CreateFontIndirect;
            // the face name fills the rest of the record, up to 32 bytes
            p.Need(R::Facename);
            const size_t n = std::min<size_t>(p.Size() - R::Facename, R::FacenameBytes);
            // The italic, underline and strike-out bytes are adjacent in the record, so a single
            // pointer to three bytes serves fontOf.
            o = fontOf(p.I16(R::Height), p.I16(R::Weight), p.Ptr(R::Italic, 3), faceName(p.Ptr(R::Facename, n), n));
            break;
        }
        case META_CREATEREGION:
            // a region takes its slot even when its scans do not fit
            o.kind = Object::Rgn;
            // The region's rectangles come from the scans that fit in the record. Scans that do
            // not fit are dropped rather than failing the record.
            o.rects = WmfRegionRects(p);
            break;
        case META_DIBCREATEPATTERNBRUSH:
        case META_CREATEPATTERNBRUSH:
            try {
                o.kind = Object::Brush;
                o.brush = WmfPatternBrush(f, p);
            } catch (const BadRecord&) {
                // a brush that cannot be made still takes its slot
                Object other;
                other.kind = Object::Other;
                // A placeholder Other object is added before the error is rethrown, so the objects
                // created after this one still get the slot numbers that later records use.
                NewObject(other);
                throw;
            }
            break;
        // Everything not handled above, such as a palette, gets a slot of kind Other.
        default: o.kind = Object::Other; break;  // palettes take a slot, and are not drawn
    }
    NewObject(o);
}

void Player::WmfShape(uint16_t f, const Params& p) {
    switch (f) {
        case META_LINETO: {
            const double y = p.I16(meta::Point::Y), x = p.I16(meta::Point::X);
            // The line starts at the current position, and the current position then moves to the
            // line's end.
            Shape({{{FState.curX, FState.curY}, {x, y}}}, false, false, true);
            FState.curX = x, FState.curY = y;
            return;
        }
        case META_RECTANGLE: {
            using R = meta::Box;
            const double b = p.I16(R::Bottom), r = p.I16(R::Right), t = p.I16(R::Top), l = p.I16(R::Left);
            // The rectangle is passed as its four corners, in order around the box.
            Shape({{{l, t}, {r, t}, {r, b}, {l, b}}}, true);
            return;
        }
        case META_ROUNDRECT: {
            using R = meta::RoundRect;
            Shape({RoundRectPoints(p.I16(R::Left), p.I16(R::Top), p.I16(R::Right), p.I16(R::Bottom), p.I16(R::Width),
                                   p.I16(R::Height))},
                  true);
            return;
        }
        case META_ELLIPSE: {
            using R = meta::Box;
            Shape({EllipsePoints(p.I16(R::Left), p.I16(R::Top), p.I16(R::Right), p.I16(R::Bottom))}, true);
            return;
        }
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            using R = meta::Arc;
            const double l = p.I16(R::Left), t = p.I16(R::Top), r = p.I16(R::Right), b = p.I16(R::Bottom);
            std::vector<Pt> arc = ArcPoints(l, t, r, b, p.I16(R::XStartArc), p.I16(R::YStartArc), p.I16(R::XEndArc),
                                            p.I16(R::YEndArc));
            // A pie appends the box's centre as its last point. A chord passes only the arc's own
            // points.
            if (f == META_PIE) arc.push_back({(l + r) / 2, (t + b) / 2});
            // An arc passes false for both flags, while pie and chord pass true.
            Shape({arc}, f != META_ARC, f != META_ARC);
            return;
        }
        case META_POLYGON:
        case META_POLYLINE: {
            using R = meta::Poly;
            // Polygon and polyline share a layout: a point count, then that many 4-byte points.
            Shape({points16(p, R::aPoints, p.U16(R::NumberOfPoints))}, f == META_POLYGON, f == META_POLYGON);
            return;
        }
        case META_POLYPOLYGON: {
            using R = meta::PolyPolygon;
            const size_t polys = p.U16(R::NumberOfPolygons);
            // The per-polygon counts come first, 2 bytes each, and the points follow them. With 2
            // polygons of 3 and 4 points, the second polygon's points start 12 bytes after the
            // first's.
            size_t at = R::aPointsPerPolygon + 2 * polys;
            // Need checks the whole count array before any count is read.
            p.Need(at);
            std::vector<std::vector<Pt>> all;
            for (size_t i = 0; i < polys; ++i) {
                const size_t n = p.U16(R::aPointsPerPolygon + 2 * i);
                all.push_back(points16(p, at, n));
                at += 4 * n;
            }
            Shape(all, true);
            return;
        }
        case META_SETPIXEL: {
            using R = meta::SetPixel;
            SetPixel(p.I16(R::X), p.I16(R::Y), p.U32(R::ColorRef));
            return;
        }
    }
}

void Player::WmfText(uint16_t f, const Params& p) {
    if (f == META_TEXTOUT) {
        using R = meta::TextOut;
        // The string is padded to an even length, so 5 bytes take 6, and the start point's two
        // words come after the padding.
        const size_t n = p.U16(R::StringLength), padded = (n + 1) & ~size_t(1);
        const uint8_t* str = p.Ptr(R::String, n);
        // the start after the string, y first
        const double y = p.I16(R::String + padded), x = p.I16(R::String + padded + 2);
        Text(x, y, ansiToUtf8(str, n), 0, nullptr, {});
        return;
    }
    using R = meta::ExtTextOut;
    // ExtTextOut puts the point first, then the count and the options, then the optional
    // rectangle, the string and the optional advances.
    const double y = p.I16(R::Y), x = p.I16(R::X);
    const size_t n = p.U16(R::StringLength);
    const uint16_t options = p.U16(R::fwOpts);
    // the rectangle is there only for opaque or clipped output
    const bool hasRect = options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED);
    double rect[4] = {};
    size_t at = R::Rectangle;
    if (hasRect) {
        for (size_t k = 0; k < 4; ++k) rect[k] = p.I16(at + 2 * k);
        // The rectangle's four words move the string 8 bytes further on.
        at += 8;
    }
    const size_t padded = (n + 1) & ~size_t(1);
    const uint8_t* str = p.Ptr(at, n);
    at += padded;
    // the advances, when the record has them
    std::vector<double> dx;
    // Advances are read only when the record holds 2 bytes for every byte of the string. Otherwise
    // dx stays empty and Text measures the string itself.
    if (n && p.Size() >= at + 2 * n)
        for (size_t i = 0; i < n; ++i) dx.push_back(p.I16(at + 2 * i));
    Text(x, y, ansiToUtf8(str, n), options, hasRect ? rect : nullptr, dx);
}

void Player::WmfRegion(uint16_t f, const Params& p) {
    switch (f) {
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT: {
            using R = meta::Box;
            // Both records clip to the box. Intersect keeps the area inside it, and exclude
            // removes it.
            ClipRect(p.I16(R::Left), p.I16(R::Top), p.I16(R::Right), p.I16(R::Bottom),
                     f == META_INTERSECTCLIPRECT ? RegionMode::And : RegionMode::Diff);
            return;
        }
        case META_OFFSETCLIPRGN: OffsetClip(p.I16(meta::Point::X), p.I16(meta::Point::Y)); return;
        case META_SELECTCLIPREGION: {
            const size_t i = p.U16(meta::OneValue::Value);
            // An index that does not name a region clears the clip instead of setting one.
            if (i < FObjects.size() && FObjects[i].kind == Object::Rgn) Clip(LogicalRects(FObjects[i].rects), RegionMode::Copy);
            else ResetClip();
            return;
        }
        case META_FILLREGION:
        case META_PAINTREGION: {
            // a region filled with a brush object, or with the current brush
            const size_t i = p.U16(meta::FillRegion::Region);
            // A missing region draws nothing. So does a missing brush, for FillRegion.
            if (i >= FObjects.size() || FObjects[i].kind != Object::Rgn) return;
            BrushState brush = FState.brush;
            if (f == META_FILLREGION) {
                const size_t b = p.U16(meta::FillRegion::Brush);
                if (b >= FObjects.size() || FObjects[b].kind != Object::Brush) return;
                brush = FObjects[b].brush;
            }
            Region area = LogicalRects(FObjects[i].rects);
            // The region is cut to the current clip before painting, if a clip is set.
            if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
            PaintBrush(area, brush);
            return;
        }
    }
}

void Player::WmfBitmap(uint16_t f, const Params& p) {
    switch (f) {
        case META_PATBLT: {
            using R = meta::PatBlt;
            PatBlt(p.I16(R::XLeft), p.I16(R::YLeft), p.I16(R::Width), p.I16(R::Height), p.U32(R::RasterOperation));
            return;
        }
        case META_SETDIBTODEV: {
            using R = meta::SetDibToDev;
            // The source and destination have the same size, so no stretching happens.
            const int w = p.I16(R::Width), h = p.I16(R::Height);
            PackedBlit(p.I16(R::XDest), p.I16(R::YDest), w, h, p.I16(R::XSrc), p.I16(R::YSrc), w, h, p,
                       R::DeviceIndependentBitmap, gdi::SRCCOPY, p.U16(R::ScanCount), p.U16(R::StartScan));
            return;
        }
        case META_DIBBITBLT: {
            // without a bitmap: the brush under the operation, a reserved word moving the
            // destination one word on
            using R = meta::DibBitBlt;
            const uint32_t rop = p.U32(R::RasterOperation);
            // A record no longer than NoBitmapSize carries no bitmap, and its fields are read 2
            // bytes further on than when a bitmap follows.
            if (p.Size() <= R::NoBitmapSize) {
                PatBlt(p.I16(R::XDest + 2), p.I16(R::YDest + 2), p.I16(R::Width + 2), p.I16(R::Height + 2), rop);
                return;
            }
            const int h = p.I16(R::Height), w = p.I16(R::Width);
            PackedBlit(p.I16(R::XDest), p.I16(R::YDest), w, h, p.I16(R::XSrc), p.I16(R::YSrc), w, h, p, R::Target, rop);
            return;
        }
        case META_DIBSTRETCHBLT: {
            using R = meta::DibStretchBlt;
            const uint32_t rop = p.U32(R::RasterOperation);
            // The same test and the same 2-byte shift apply to the stretched form.
            if (p.Size() <= R::NoBitmapSize) {
                PatBlt(p.I16(R::XDest + 2), p.I16(R::YDest + 2), p.I16(R::DestWidth + 2), p.I16(R::DestHeight + 2), rop);
                return;
            }
            PackedBlit(p.I16(R::XDest), p.I16(R::YDest), p.I16(R::DestWidth), p.I16(R::DestHeight), p.I16(R::XSrc),
                       p.I16(R::YSrc), p.I16(R::SrcWidth), p.I16(R::SrcHeight), p, R::Target, rop);
            return;
        }
        case META_STRETCHDIB: {
            using R = meta::StretchDib;
            PackedBlit(p.I16(R::XDest), p.I16(R::YDest), p.I16(R::DestWidth), p.I16(R::DestHeight), p.I16(R::XSrc),
                       p.I16(R::YSrc), p.I16(R::SrcWidth), p.I16(R::SrcHeight), p, R::DeviceIndependentBitmap,
                       p.U32(R::RasterOperation));
            return;
        }
    }
}

// A brush of a bitmap's pattern: a device-independent one, whose monochrome form takes the
// text and background colours with BS_PATTERN, or a device-dependent one.
BrushState Player::WmfPatternBrush(uint16_t f, const Params& p) {
    if (f == META_DIBCREATEPATTERNBRUSH) {
        using R = meta::DibCreatePatternBrush;
        // The header's size sets where the bits start. The bits take the rest of the record after
        // the header.
        const size_t info = PackedInfoSize(p, R::Target);
        const Dib d = readDib(p, R::Target, info, R::Target + info, p.Size() - R::Target - info, -1, true);
        // Only a BS_PATTERN style takes the text and background colours.
        return PatternBrush(d, p.U16(R::Style) == BS_PATTERN);
    }
    using R = meta::CreatePatternBrush;
    // The device-dependent bitmap is first converted to a packed device-independent one, then read
    // the same way from offset 0. This form always passes true.
    const std::vector<uint8_t> dib = WmfDdbAsDib(p, R::Bitmap16, R::Pattern);
    const Params q(dib.data(), dib.size());
    const size_t info = PackedInfoSize(q, 0);
    return PatternBrush(readDib(q, 0, info, info, dib.size() - info, -1, true), true);
}

// A Windows metafile region's rectangles in logical units: scans of a top, a bottom and
// pairs of left and right; as many scans as fit.
std::vector<std::array<double, 4>> Player::WmfRegionRects(const Params& p) const {
    using R = meta::CreateRegion;
    std::vector<std::array<double, 4>> rects;
    // A record too short to hold the scan count gives no rectangles.
    if (p.Size() < R::aScans) return rects;
    const size_t scans = p.U16(R::ScanCount);
    size_t at = R::aScans;
    // Reading stops at the first scan whose head does not fit in the record.
    for (size_t i = 0; i < scans && at + R::ScanHead <= p.Size(); ++i) {
        const size_t count = p.U16(at + R::ScanXCount);
        const double top = p.I16(at + R::ScanTop), bottom = p.I16(at + R::ScanBottom);
        // A scan whose coordinates or tail would run past the record also ends the reading, and
        // its rectangles are not added.
        if (at + R::ScanHead + 2 * count + R::ScanTail > p.Size()) break;
        // Coordinates are taken in left/right pairs, so a count of 4 gives 2 rectangles. An odd
        // last coordinate is skipped.
        for (size_t k = 0; k + 1 < count; k += 2)
            rects.push_back({double(p.I16(at + R::ScanLeft + 2 * k)), top, double(p.I16(at + R::ScanLeft + 2 * k + 2)), bottom});
        // Each scan takes its head, 2 bytes per coordinate and its tail, which gives the next
        // scan's offset.
        at += R::ScanHead + 2 * count + R::ScanTail;
    }
    return rects;
}

}  // namespace metafile
