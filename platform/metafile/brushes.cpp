// Records of brushes of patterns, gradient fills, flood fills, framed and inverted regions,
// the mix mode and the other state of drawing, small and poly text, and the Windows
// metafile's window and viewport offsets and scalings and its device-dependent bitmaps.
#include <algorithm>
#include <cmath>

#include "platform/metafile/bitmaps.h"
#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"
#include "platform/rtl/text.h"

namespace metafile {

namespace {

// a mix mode of a record; else the record is bad
int mixMode(uint32_t mode) {
    if (mode < uint32_t(gdi::R2_BLACK) || mode > uint32_t(gdi::R2_WHITE)) bad("not a mix mode");
    return int(mode);
}

// a fraction's scaling of an extent; a zero denominator leaves it
void scale(double& ext, double num, double denom) {
    if (denom) ext = ext * num / denom;
}

}  // namespace

void Player::PassOver(const char* why) { throw PassedOver{why}; }

// EMR_SETBRUSHORGEX, EMR_SETROP2, EMR_SETSTRETCHBLTMODE, EMR_SETARCDIRECTION,
// EMR_SETMITERLIMIT, EMR_SETTEXTJUSTIFICATION, EMR_SETLAYOUT
void Player::EmfStateMore(uint32_t type, const Params& p) {
    switch (type) {
        case EMR_SETBRUSHORGEX: FState.brushOrgX = p.I32(emr::Point::x), FState.brushOrgY = p.I32(emr::Point::y); return;
        case EMR_SETROP2: FState.rop2 = mixMode(p.U32(emr::OneValue::Value)); return;
        case EMR_SETSTRETCHBLTMODE: FState.stretchMode = int(p.U32(emr::OneValue::Value)); return;
        case EMR_SETARCDIRECTION: {
            const uint32_t direction = p.U32(emr::OneValue::Value);
            if (direction != AD_CLOCKWISE && direction != AD_COUNTERCLOCKWISE) bad("not an arc direction");
            FState.clockwise = direction == AD_CLOCKWISE;
            return;
        }
        case EMR_SETMITERLIMIT: FState.miterLimit = p.F32(emr::SetMiterLimit::MiterLimit); return;
        case EMR_SETTEXTJUSTIFICATION:
            FState.breakExtra = p.I32(emr::SetTextJustification::nBreakExtra);
            FState.breakCount = p.I32(emr::SetTextJustification::nBreakCount);
            return;
        case EMR_SETLAYOUT:
            // layouts from the right are mirrored; the default left-to-right one is all there is here
            if (p.Size() >= 4 && (p.U32(0) & 1)) bad("a right-to-left layout, which is not mirrored");
            return;
    }
}

bool Player::BrushObject(uint32_t ih, BrushState& out) {
    if (ih & kStockObject) {
        const BrushState keep = FState.brush;
        SelectStock(ih & ~kStockObject);
        out = FState.brush;
        FState.brush = keep;
        return true;
    }
    if (ih < FObjects.size() && FObjects[ih].kind == Object::Brush) {
        out = FObjects[ih].brush;
        return true;
    }
    return false;
}

// EMR_CREATEDIBPATTERNBRUSHPT and EMR_CREATEMONOBRUSH: a brush of a bitmap's pattern.
void Player::EmfPatternBrush(uint32_t type, const Params& p) {
    using R = emr::CreateDibPatternBrush;
    const uint32_t ih = p.U32(R::ihBrush);
    const Dib d = readDib(p, bitmapInRecord(p.U32(R::offBmi)), p.U32(R::cbBmi), bitmapInRecord(p.U32(R::offBits)),
                          p.U32(R::cbBits), -1, true);
    const BrushState brush = PatternBrush(d, type == EMR_CREATEMONOBRUSH);
    Object& o = Slot(ih);
    o = Object{};
    o.kind = Object::Brush, o.brush = brush;
}

// EMR_GRADIENTFILL: rectangles shaded from one vertex's colour to another's, across or
// down, or triangles shaded between their three.
void Player::EmfGradientFill(const Params& p) {
    using R = emr::GradientFill;
    const uint32_t nVer = p.U32(R::nVer), nTri = p.U32(R::nTri), mode = p.U32(R::ulMode);
    if (mode > GRADIENT_FILL_TRIANGLE) bad("not a gradient fill mode");
    if (nVer > (p.Size() - R::aVertex) / R::VertexSize) bad("more vertices than the record holds");
    const size_t objects = R::aVertex + size_t(nVer) * R::VertexSize;
    const size_t corners = mode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
    if (nTri > (p.Size() - objects) / (4 * corners)) bad("more gradient shapes than the record holds");
    Grow(size_t(nTri) * 4, false);
    std::vector<gdi::Vertex> v(nVer);
    for (size_t i = 0; i < nVer; ++i) {
        const size_t at = R::aVertex + i * R::VertexSize;
        const Pt q = Map(p.I32(at + R::VertexX), p.I32(at + R::VertexY));
        v[i] = gdi::Vertex{q.x, q.y, p.U16(at + R::Red), p.U16(at + R::Green), p.U16(at + R::Blue)};
    }
    for (size_t k = 0; k < nTri; ++k) {
        size_t idx[3] = {};
        for (size_t c = 0; c < corners; ++c) {
            idx[c] = p.U32(objects + k * 4 * corners + 4 * c);
            if (idx[c] >= nVer) bad("a gradient vertex past the vertices");
        }
        std::vector<Pt> shape;
        if (corners == 3) {
            for (size_t c = 0; c < 3; ++c) shape.push_back({v[idx[c]].x, v[idx[c]].y});
        } else {
            const gdi::Vertex &a = v[idx[0]], &b = v[idx[1]];
            shape = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
        }
        for (const Pt& q : shape) Cover(q);
        if (!FDC) continue;
        Region area = gdi::ScanPolygons({shape}, true, FWhole);
        if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
        if (area.Empty()) continue;
        // the work: the shape's box within the device, from what the whole file may shade
        const gdi::RECT b = area.Bounds();
        FGradientWork.Spend(double(b.right - b.left) * double(b.bottom - b.top));
        if (corners == 3) {
            const gdi::Vertex &a = v[idx[0]], &b2 = v[idx[1]], &c = v[idx[2]];
            gdi::FillTriangleGradient(FDC, area, a, b2, c);
        } else {
            const gdi::Vertex &a = v[idx[0]], &b2 = v[idx[1]];
            gdi::FillRectGradient(FDC, area, a, b2, mode == GRADIENT_FILL_RECT_V);
        }
    }
}

void Player::EmfFloodFill(const Params& p) {
    using R = emr::ExtFloodFill;
    FloodFill(p.I32(R::Start), p.I32(R::Start + 4), p.U32(R::Color), p.U32(R::FloodFillMode) == FLOODFILLSURFACE);
}

// The area from the logical point that a flood fill reaches, filled with the brush.
void Player::FloodFill(double x, double y, COLORREF color, bool surface) {
    const Pt q = Map(x, y);
    Cover(q);
    if (!FDC || FState.brush.null) return;
    gdi::RECT box = FWhole;
    if (FState.clip) {
        if (FState.clip->Empty()) return;
        const gdi::RECT c = FState.clip->Bounds();
        box.left = std::max(box.left, c.left), box.top = std::max(box.top, c.top);
        box.right = std::min(box.right, c.right), box.bottom = std::min(box.bottom, c.bottom);
    }
    if (box.left >= box.right || box.top >= box.bottom) return;
    // The work: every row the fill reaches and the rows next to them, read across the box and
    // then filled, from what the whole file may flood. The start's row is paid for first, so
    // that once the file has spent its share no later fill reads a row.
    const double width = double(box.right - box.left);
    FFloodWork.Spend(width);
    Region area = gdi::FloodRegion(FDC, int(std::floor(q.x)), int(std::floor(q.y)), color & 0xFFFFFF, surface, box);
    if (!area.Empty()) {
        const gdi::RECT b = area.Bounds();
        const int rows = (b.bottom - b.top) + (b.top > box.top) + (b.bottom < box.bottom);
        FFloodWork.Spend(width * (rows - 1));
    }
    if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
    PaintBrush(area, FState.brush);
}

void Player::EmfFrameRgn(const Params& p) {
    using R = emr::FrameRgn;
    Region area = RegionData(p, R::RgnData, p.U32(R::RgnDataSize));
    BrushState brush;
    if (!BrushObject(p.U32(R::ihBrush), brush)) return;
    FrameRegion(area, brush, p.I32(R::Width), p.I32(R::Height));
}

// The region's border: what lies within the logical width of its left or right edge or
// within the height of its top or bottom.
void Player::FrameRegion(const Region& area, const BrushState& brush, double w, double h) {
    const Pt o = Map(0, 0), a = Map(w, 0), b = Map(0, h);
    auto side = [](double v) { return int(std::clamp(std::lround(v), 1L, 4096L)); };
    const int dx = side(std::hypot(a.x - o.x, a.y - o.y)), dy = side(std::hypot(b.x - o.x, b.y - o.y));
    Region inner = area;
    for (const auto& [ox, oy] : {std::pair{dx, 0}, std::pair{-dx, 0}, std::pair{0, dy}, std::pair{0, -dy}}) {
        Region moved = area;
        moved.Offset(ox, oy);
        inner = Region::Combine(inner, moved, RegionMode::And);
    }
    Region frame = Region::Combine(area, inner, RegionMode::Diff);
    if (FState.clip) frame = Region::Combine(frame, *FState.clip, RegionMode::And);
    PaintBrush(frame, brush);
}

// Every pixel of the region, within the clip region, turned to its inverse.
void Player::InvertRegion(const Region& area) {
    Region within = area;
    if (FState.clip) within = Region::Combine(within, *FState.clip, RegionMode::And);
    if (FDC) gdi::InvertRegion(FDC, within);
}

// EMR_SMALLTEXTOUT: a text without advances, its rectangle there unless ETO_NO_RECT says
// not, its characters 8-bit with ETO_SMALL_CHARS.
void Player::EmfSmallText(const Params& p) {
    using R = emr::SmallTextOut;
    const double x = p.I32(R::x), y = p.I32(R::y);
    const uint32_t n = p.U32(R::cChars), options = p.U32(R::fuOptions);
    const bool hasRect = !(options & ETO_NO_RECT), small = options & ETO_SMALL_CHARS;
    double rect[4] = {};
    size_t at = R::Bounds;
    if (hasRect) {
        for (size_t k = 0; k < 4; ++k) rect[k] = p.I32(at + 4 * k);
        at += 16;
    }
    const size_t unit = small ? 1 : 2;
    if (n > p.Size() / unit) bad("more characters than the record holds");
    const uint8_t* str = p.Ptr(at, n * unit);
    std::string text;
    if (small) {
        text = ansiToUtf8(str, n);
    } else {
        std::u16string w(n, u'\0');
        for (size_t i = 0; i < n; ++i) w[i] = char16_t(rtl::LoadLE16(str + 2 * i));
        text = rtl::WideToUtf8(w);
    }
    Text(x, y, text, options & ~(ETO_NO_RECT | ETO_SMALL_CHARS), hasRect ? rect : nullptr, {});
}

// EMR_POLYTEXTOUTA and EMR_POLYTEXTOUTW: texts one after another.
void Player::EmfPolyText(uint32_t type, const Params& p) {
    using R = emr::PolyTextOut;
    const uint32_t count = p.U32(R::cStrings);
    if (count > (p.Size() - R::aemrtext) / R::TextSize) bad("more texts than the record holds");
    for (size_t i = 0; i < count; ++i) EmfTextAt(p, R::aemrtext + i * R::TextSize, type == EMR_POLYTEXTOUTW);
}

// ---- Windows metafiles --------------------------------------------------------------------

void Player::WmfMore(uint16_t f, const Params& p) {
    switch (f) {
        case META_OFFSETWINDOWORG:
            FState.winOrgX += p.I16(meta::Offset::XOffset), FState.winOrgY += p.I16(meta::Offset::YOffset);
            return;
        case META_OFFSETVIEWPORTORG:
            // device units, from where the picture's viewport lies
            FState.vpOrgX += p.I16(meta::Offset::XOffset), FState.vpOrgY += p.I16(meta::Offset::YOffset);
            return;
        case META_SCALEWINDOWEXT:
        case META_SCALEVIEWPORTEXT: {
            using R = meta::ScaleExt;
            const bool window = f == META_SCALEWINDOWEXT;
            scale(window ? FState.winExtX : FState.vpExtX, p.I16(R::xNum), p.I16(R::xDenom));
            scale(window ? FState.winExtY : FState.vpExtY, p.I16(R::yNum), p.I16(R::yDenom));
            return;
        }
        case META_SETROP2: FState.rop2 = mixMode(p.U16(meta::OneValue::Value)); return;
        case META_SETSTRETCHBLTMODE: FState.stretchMode = p.U16(meta::OneValue::Value); return;
        case META_SETTEXTCHAREXTRA: FState.charExtra = p.I16(meta::OneValue::Value); return;
        case META_SETTEXTJUSTIFICATION:
            FState.breakCount = p.I16(meta::SetTextJustification::BreakCount);
            FState.breakExtra = p.I16(meta::SetTextJustification::BreakExtra);
            return;
        case META_FLOODFILL: {
            using R = meta::FloodFill;
            FloodFill(p.I16(R::XStart), p.I16(R::YStart), p.U32(R::ColorRef), false);
            return;
        }
        case META_EXTFLOODFILL: {
            using R = meta::ExtFloodFill;
            FloodFill(p.I16(R::X), p.I16(R::Y), p.U32(R::ColorRef), p.U16(R::Mode) == FLOODFILLSURFACE);
            return;
        }
        case META_FRAMEREGION:
        case META_INVERTREGION: {
            const size_t i = p.U16(meta::FrameRegion::Region);
            if (i >= FObjects.size() || FObjects[i].kind != Object::Rgn) return;
            const Region area = LogicalRects(FObjects[i].rects);
            if (f == META_INVERTREGION) {
                InvertRegion(area);
                return;
            }
            using R = meta::FrameRegion;
            const size_t b = p.U16(R::Brush);
            if (b >= FObjects.size() || FObjects[b].kind != Object::Brush) return;
            FrameRegion(area, FObjects[b].brush, p.I16(R::Width), p.I16(R::Height));
            return;
        }
        case META_BITBLT:
        case META_STRETCHBLT: {
            // without a bitmap, laid out as the device-independent forms without theirs
            const bool stretch = f == META_STRETCHBLT;
            if (p.Size() <= (stretch ? meta::DibStretchBlt::NoBitmapSize : meta::DibBitBlt::NoBitmapSize)) {
                WmfBitmap(stretch ? META_DIBSTRETCHBLT : META_DIBBITBLT, p);
                return;
            }
            const size_t target = stretch ? meta::StretchBlt::Target : meta::BitBlt::Target;
            const std::vector<uint8_t> dib = WmfDdbAsDib(p, target, target + meta::Bitmap16::Bits);
            const Params q(dib.data(), dib.size());
            const size_t info = PackedInfoSize(q, 0);
            const uint32_t rop = p.U32(meta::BitBlt::RasterOperation);
            if (stretch) {
                using R = meta::StretchBlt;
                Blit(p.I16(R::XDest), p.I16(R::YDest), p.I16(R::DestWidth), p.I16(R::DestHeight), p.I16(R::XSrc),
                     p.I16(R::YSrc), p.I16(R::SrcWidth), p.I16(R::SrcHeight), q, 0, info, info, dib.size() - info, rop);
            } else {
                using R = meta::BitBlt;
                const int w = p.I16(R::Width), h = p.I16(R::Height);
                Blit(p.I16(R::XDest), p.I16(R::YDest), w, h, p.I16(R::XSrc), p.I16(R::YSrc), w, h, q, 0, info, info,
                     dib.size() - info, rop);
            }
            return;
        }
    }
}

// A device-dependent bitmap as a packed device-independent one: a header, the colours a
// device gives such a bitmap, and its rows from the top, each padded to 32 bits. A
// monochrome bitmap's zero bits take the text colour and its ones the background colour.
std::vector<uint8_t> Player::WmfDdbAsDib(const Params& p, size_t at, size_t bitsAt) const {
    using B = meta::Bitmap16;
    const int w = p.I16(at + B::Width), h = p.I16(at + B::Height);
    const size_t stride = p.U16(at + B::WidthBytes);
    const uint8_t planes = *p.Ptr(at + B::Planes, 1), depth = *p.Ptr(at + B::BitsPixel, 1);
    if (planes != 1 || (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32))
        bad("a device-dependent bitmap of no known depth");
    if (w <= 0 || h <= 0) bad("a bitmap of no size, or too large");
    const size_t rowBytes = (size_t(w) * depth + 7) / 8, dibRow = (size_t(w) * depth + 31) / 32 * 4;
    if (stride < rowBytes) bad("a bitmap's rows shorter than its width");
    if (size_t(h) > (p.Size() - std::min(p.Size(), bitsAt)) / std::max<size_t>(stride, 1)) bad("fewer bits than the bitmap's rows");
    const size_t colors = depth <= 8 ? size_t(1) << depth : 0;
    std::vector<uint8_t> out(40 + 4 * colors + dibRow * size_t(h), 0);
    rtl::StoreLE32(out.data(), 40);
    rtl::StoreLE32(out.data() + 4, uint32_t(w));
    rtl::StoreLE32(out.data() + 8, uint32_t(-h));  // from the top down
    rtl::StoreLE16(out.data() + 12, 1);
    rtl::StoreLE16(out.data() + 14, depth);
    if (depth == 1) {
        const COLORREF table[2] = {FState.textColor, FState.bkColor};
        for (size_t i = 0; i < 2; ++i)
            out[40 + 4 * i] = gdi::GetBValue(table[i]), out[41 + 4 * i] = gdi::GetGValue(table[i]),
                    out[42 + 4 * i] = gdi::GetRValue(table[i]);
    } else if (colors) {
        std::vector<gdi::RGBQUAD> table(colors);
        gdi::DefaultColorTable(depth, table.data());
        for (size_t i = 0; i < colors; ++i)
            out[40 + 4 * i] = table[i].rgbBlue, out[41 + 4 * i] = table[i].rgbGreen, out[42 + 4 * i] = table[i].rgbRed;
    }
    uint8_t* bits = out.data() + 40 + 4 * colors;
    for (int y = 0; y < h; ++y) std::copy_n(p.Ptr(bitsAt + size_t(y) * stride, rowBytes), rowBytes, bits + size_t(y) * dibRow);
    return out;
}

}  // namespace metafile
