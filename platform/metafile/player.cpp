/*
 * Keeps the device context state that every record of the Player works against: the
 * construction-time budgets taken from the file's size and the target's pixels, and the per-record
 * and per-path point limits. Logical coordinates go through Map (world transform, then window and
 * viewport or the placement's reference box) and then Device to output pixels, clamped to finite
 * bounds. Clipping combines the records' clip region with an optional meta region into the region
 * Paint keeps drawing to, restoring afterwards whatever lies outside a region that is not a single
 * box. It also holds the saved states, the object slots and the stock objects.
 */
#include <algorithm>
#include <cmath>

#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {

RegionMode regionMode(uint32_t mode) {
    // bad throws BadRecord, so only the record with the unknown mode is skipped.
    if (!gdi::IsRegionMode(mode)) bad("not a region mode");
    return RegionMode(mode);
}

void Bounds::Add(double x, double y) {
    // The first point sets all four edges; later points only widen them.
    if (!any) left = right = x, top = bottom = y, any = true;
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
}

PenState penOf(uint32_t style, int width, COLORREF color) {
    // Only the style's low bits decide a null pen; a negative width becomes 0 (one device pixel)
    // and the colour's top byte is dropped.
    return PenState{(style & PS_STYLE_MASK) == uint32_t(gdi::PS_NULL), std::max(width, 0), color & 0xFFFFFF};
}

BrushState brushOf(uint32_t style, COLORREF color) {
    // hatches are drawn in their colour; a pattern style here has no bitmap (the pattern
    // brush records carry theirs) and draws nothing
    return BrushState{style == BS_NULL || style == BS_PATTERN || style == BS_DIBPATTERN || style > BS_DIBPATTERNPT,
                      color & 0xFFFFFF, nullptr};
}

Player::Player(gdi::HDC dc, const gdi::RECT& target, const Placement& place, bool enhanced, size_t fileBytes)
    : FDC(dc), FTarget(target), FPlace(place), FEnhanced(enhanced) {
    // Widths and heights are taken in 64 bits so a target with far-apart edges cannot overflow;
    // e.g. a 100x100 target and a 1000-byte file give a path limit of 65536 + 2000 + 10000 = 77536
    // points and an object budget of 64 MiB plus 16*4*10000 bytes.
    const uint64_t pixels = uint64_t(std::abs(int64_t(target.right) - target.left)) *
                            uint64_t(std::abs(int64_t(target.bottom) - target.top));
    FPathLimit = kPathPoints + kPathPointsPerByte * fileBytes +
                 size_t(std::min<uint64_t>(pixels, uint64_t(1) << 28)) * kPathPointsPerPixel;
    FObjectBytes = std::make_shared<FileBudget>(kObjectBytes + kObjectBytesPerPictureByte * 4 * double(pixels),
                                                "a pattern past what the file's objects may hold");
    // The window starts as the placement's reference box, so Map's window case lands it on the
    // whole target.
    if (!enhanced && place.windowIsReference) {
        // a Windows metafile's window is the picture; its records move it
        FState.mapMode = MM_ANISOTROPIC;
        FState.winOrgX = place.refLeft;
        FState.winOrgY = place.refTop;
        FState.winExtX = place.refWidth;
        FState.winExtY = place.refHeight;
    }
    // A device whose clip box cannot be read uses the target; without a device FClip and FWhole
    // stay empty.
    if (FDC) {
        gdi::RECT clip{};
        FClip = gdi::GetClipBox(FDC, &clip) != gdi::ERROR_REGION ? clip : target;
    }
    FWhole = FClip;
    // The device area is at least 1, so a checking player still gets each budget's per-byte
    // allowance.
    const double device = std::max(1.0, double(FWhole.right - FWhole.left) * double(FWhole.bottom - FWhole.top));
    FGradientWork = FileBudget(device * kGradientPictures + double(fileBytes) * kGradientPixelsPerByte,
                               "more gradient than the file may paint");
    FFloodWork = FileBudget(device * kFloodPictures + double(fileBytes) * kFloodPixelsPerByte,
                            "more flood fill than the file may paint");
    FTileWork = FileBudget(device * kTilePictures + double(fileBytes) * kTileWorkPerByte,
                           "more pattern tiles than the file may cut");
}

void Player::BeginRecord(size_t bytes) {
    FRecordPoints = 0;
    // E.g. a 100-byte record may add 1024 + 16*100 = 2624 points.
    FRecordLimit = kRecordPoints + kRecordPointsPerByte * bytes;
}

void Player::Grow(size_t points, bool held, bool wholePath) {
    if (!wholePath) {
        // Both limits are tested as room left rather than as a sum, so a huge count cannot
        // overflow; counts are added only after passing, so the used amount never exceeds the
        // limit.
        if (points > FRecordLimit - FRecordPoints) bad("more points than one record may add");
        FRecordPoints += points;
    }
    if (held) {
        if (points > FPathLimit - FPathPoints) bad("more points than the path may hold");
        FPathPoints += points;
    }
}

// The same tests as Grow, made before the points exist and spending nothing.
void Player::Afford(size_t points, bool held) const {
    if (points > FRecordLimit - FRecordPoints) bad("more points than one record may add");
    if (held && points > FPathLimit - FPathPoints) bad("more points than the path may hold");
}

void Player::SetPixel(double x, double y, COLORREF c) {
    const Pt q = Map(x, y);
    Cover(q);
    // The pixel under the mapped point, found by flooring, is the paint's extent, so only that
    // pixel is clipped and drawn.
    const gdi::RECT px{int(std::floor(q.x)), int(std::floor(q.y)), int(std::floor(q.x)) + 1, int(std::floor(q.y)) + 1};
    Paint(&px, [&] { gdi::SetPixel(FDC, px.left, px.top, c & 0xFFFFFF); });
}

void Player::Save() {
    // Past kMaxSavedStates the state is not saved, so a later Restore reaches an earlier one.
    if (FSaved.size() < kMaxSavedStates) FSaved.push_back(FState);
}

void Player::Restore(int n) {
    // A negative n counts back from the newest, -1 being the last saved; a positive n is absolute,
    // 1 restoring the first and dropping all after it; 0 and indices out of range change nothing.
    const int64_t keep = n < 0 ? int64_t(FSaved.size()) + n : int64_t(n) - 1;
    if (keep >= 0 && keep < int64_t(FSaved.size())) {
        FState = FSaved[size_t(keep)];
        FSaved.resize(size_t(keep));
    }
}

Object& Player::Slot(uint32_t index) {
    if (index >= kMaxObjects) bad("object index past the most a device keeps");
    // Slots are created on demand up to index 65535; an index past that makes the record bad.
    if (index >= FObjects.size()) FObjects.resize(index + 1);
    return FObjects[index];
}

double Player::ScaleX() const {
    Pt a = Map(0, 0), b = Map(1, 0), c = Map(0, 1);
    // The longer of the two unit steps' mapped lengths, so a rotated or sheared transform still
    // gives the larger scale.
    return std::max(std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - a.x, c.y - a.y));
}

double Player::ScaleY() const {
    Pt a = Map(0, 0), c = Map(0, 1);
    return std::hypot(c.x - a.x, c.y - a.y);
}

Pt Player::Map(double x, double y) const {
    const DCState& s = FState;
    // world transform, then window to viewport, then reference device to the target
    double px = x * s.xf[0] + y * s.xf[2] + s.xf[4];
    double py = x * s.xf[1] + y * s.xf[3] + s.xf[5];
    double dx, dy;
    // E.g. with a window extent of 1000 and a reference width of 200, a point 500 units right of
    // the window origin lands 100 units right of refLeft; a zero extent counts as 1.
    if (!FEnhanced && !FPlace.windowIsReference) {
        // logical units are the picture's units; the window's extent has no say
        dx = px - s.winOrgX;
        dy = py - s.winOrgY;
    } else if (!FEnhanced) {
        dx = FPlace.refLeft + (px - s.winOrgX) * FPlace.refWidth / (s.winExtX ? s.winExtX : 1);
        dy = FPlace.refTop + (py - s.winOrgY) * FPlace.refHeight / (s.winExtY ? s.winExtY : 1);
    } else {
        double sx = 1, sy = 1;
        switch (s.mapMode) {
            // The metric and English modes scale by the placement's dpi and turn y upward by a
            // negative scale.
            case MM_LOMETRIC: sx = FPlace.dpiX / 254.0, sy = -FPlace.dpiY / 254.0; break;     // 0.1 mm
            case MM_HIMETRIC: sx = FPlace.dpiX / 2540.0, sy = -FPlace.dpiY / 2540.0; break;   // 0.01 mm
            case MM_LOENGLISH: sx = FPlace.dpiX / 100.0, sy = -FPlace.dpiY / 100.0; break;     // 0.01 inch
            case MM_HIENGLISH: sx = FPlace.dpiX / 1000.0, sy = -FPlace.dpiY / 1000.0; break;   // 0.001 inch
            case MM_TWIPS: sx = FPlace.dpiX / 1440.0, sy = -FPlace.dpiY / 1440.0; break;   // twips
            case MM_ISOTROPIC:
            case MM_ANISOTROPIC:
                sx = s.winExtX ? s.vpExtX / s.winExtX : 1;
                sy = s.winExtY ? s.vpExtY / s.winExtY : 1;
                // Isotropic keeps each sign but takes the smaller magnitude, so scales of 2 and -3
                // become 2 and -2.
                if (s.mapMode == MM_ISOTROPIC) {
                    double m = std::min(std::fabs(sx), std::fabs(sy));
                    sx = std::copysign(m, sx);
                    sy = std::copysign(m, sy);
                }
                break;
            default: break;
        }
        dx = (px - s.winOrgX) * sx + s.vpOrgX;
        dy = (py - s.winOrgY) * sy + s.vpOrgY;
    }
    return Device(dx, dy);
}

Pt Player::Device(double x, double y) const {
    // far-off or undefined coordinates from hostile transforms stay finite and bounded
    auto bounded = [](double v) { return std::isfinite(v) ? std::clamp(v, -1e7, 1e7) : 0.0; };
    const double width = double(FTarget.right) - FTarget.left, height = double(FTarget.bottom) - FTarget.top;
    // E.g. a reference width of 200 on a 400-pixel target puts x = refLeft + 50 at target.left +
    // 100.
    double ox = (x - FPlace.refLeft) * width / FPlace.refWidth, oy = (y - FPlace.refTop) * height / FPlace.refHeight;
    if (!FEnhanced) {
        // a Windows metafile's viewport is the target, moved and scaled by its records
        ox = ox * FState.vpExtX + FState.vpOrgX, oy = oy * FState.vpExtY + FState.vpOrgY;
    }
    return Pt{bounded(FTarget.left + ox), bounded(FTarget.top + oy)};
}

void Player::Paint(const gdi::RECT* extent, const std::function<void()>& paint) {
    gdi::RECT box{};
    // Without a device context, or when nothing of the box can be drawn, paint is not run at all.
    if (!FDC || !PaintBox(extent, box)) return;
    const Region* clip = FState.clip.get();
    const bool narrowed = box.left != FWhole.left || box.top != FWhole.top || box.right != FWhole.right ||
                          box.bottom != FWhole.bottom;
    // a clip region of more than one rectangle: what lies outside it is put back afterwards
    gdi::HDC saved = nullptr;
    gdi::HBITMAP savedBits = nullptr;
    gdi::HGDIOBJ oldBits = nullptr;
    const int w = box.right - box.left, h = box.bottom - box.top;
    // For a region that is not a single box, the box's pixels are copied to a compatible bitmap
    // first; if the bitmap or its context cannot be made, nothing is painted.
    if (clip && !clip->IsBox()) {
        saved = gdi::CreateCompatibleDC(FDC);
        savedBits = gdi::CreateCompatibleBitmap(FDC, w, h);
        if (!saved || !savedBits) {
            if (savedBits) gdi::DeleteObject(savedBits);
            if (saved) gdi::DeleteDC(saved);
            return;
        }
        oldBits = gdi::SelectObject(saved, savedBits);
        gdi::BitBlt(saved, 0, 0, w, h, FDC, box.left, box.top, gdi::SRCCOPY);
    }
    // The device's clip is narrowed only when the box differs from the whole clip box, and put
    // back afterwards by clearing it and intersecting with FWhole again.
    if (narrowed) gdi::IntersectClipRect(FDC, box.left, box.top, box.right, box.bottom);
    FClip = box;
    try {
        paint();
    } catch (...) {
        // On any exception the clip and the saved bitmap are undone before rethrowing, so the
        // device is left as it was before the paint.
        FClip = FWhole;
        if (narrowed) gdi::SelectClipRgn(FDC, nullptr), gdi::IntersectClipRect(FDC, FWhole.left, FWhole.top, FWhole.right, FWhole.bottom);
        if (saved) gdi::SelectObject(saved, oldBits), gdi::DeleteObject(savedBits), gdi::DeleteDC(saved);
        throw;
    }
    FClip = FWhole;
    if (saved) {
        // Each row's runs are walked left to right, and the saved pixels are copied back into the
        // gaps before, between and after them; e.g. a box 0..10 with one run 3..6 gets 0..3 and
        // 6..10 back, so only the run keeps the paint.
        for (int y = box.top; y < box.bottom; ++y) {
            int x = box.left;
            auto restore = [&](int to) {
                if (to > x) gdi::BitBlt(FDC, x, y, to - x, 1, saved, x - box.left, y - box.top, gdi::SRCCOPY);
            };
            for (auto& run : clip->Row(y)) {
                if (run.second <= x) continue;
                if (run.first >= box.right) break;
                restore(std::min(run.first, box.right));
                x = std::max(x, run.second);
            }
            restore(box.right);
        }
        gdi::SelectObject(saved, oldBits);
        gdi::DeleteObject(savedBits);
        gdi::DeleteDC(saved);
    }
    if (narrowed) {
        gdi::SelectClipRgn(FDC, nullptr);
        gdi::IntersectClipRect(FDC, FWhole.left, FWhole.top, FWhole.right, FWhole.bottom);
    }
}

void Player::Clip(const Region& area, RegionMode mode) {
    // every clip region stays within the device, so that no region walks more rows than it has
    Region inside = area.Within(FWhole);
    // Copy replaces the clip region; other modes combine with it or, when none is set, with the
    // whole device box, so AND with no region gives the area within the device.
    if (mode == RegionMode::Copy) {
        SetClipRgn(std::make_shared<const Region>(std::move(inside)));
        return;
    }
    const Region whole = FState.clipRgn ? Region{} : Region::Box(FWhole);
    const Region& now = FState.clipRgn ? *FState.clipRgn : whole;
    SetClipRgn(std::make_shared<const Region>(Region::Combine(now, inside, mode)));
}

void Player::SetClipRgn(std::shared_ptr<const Region> rgn) {
    FState.clipRgn = std::move(rgn);
    // What drawing keeps to is the meta region AND the clip region, or whichever of the two
    // exists.
    if (!FState.meta) FState.clip = FState.clipRgn;
    else if (!FState.clipRgn) FState.clip = FState.meta;
    else FState.clip = std::make_shared<const Region>(Region::Combine(*FState.meta, *FState.clipRgn, RegionMode::And));
}

void Player::ResetClip() { SetClipRgn(nullptr); }

void Player::SetMetaRgn() {
    // The meta region takes the current effective clip, which already lies within any earlier meta
    // region.
    FState.meta = FState.clip;
    SetClipRgn(nullptr);
}

namespace {

// A rectangle in logical units as output pixels: the box around its mapped corners.
gdi::RECT boxOf(const std::array<Pt, 4>& q) {
    double l = q[0].x, t = q[0].y, r = l, b = t;
    for (const Pt& c : q) l = std::min(l, c.x), t = std::min(t, c.y), r = std::max(r, c.x), b = std::max(b, c.y);
    // Each edge is rounded to the nearest pixel, halves away from zero, so 2.5 becomes 3.
    auto px = [](double v) { return int(std::lround(v)); };
    return gdi::RECT{px(l), px(t), px(r), px(b)};
}

// The union of rectangles, within a box; a hostile region's rectangles each as tall as the
// device stay within bounded work.
Region boxes(const std::vector<gdi::RECT>& rects, const gdi::RECT& within) {
    Region g;
    // RectsRegion refuses more than kMaxRegionRuns rows, and the record becomes bad.
    if (!gdi::RectsRegion(rects, within, kMaxRegionRuns, g)) bad("a region of more rows than it may have");
    return g;
}

}  // namespace

Region Player::LogicalRects(const std::vector<std::array<double, 4>>& rects) const {
    std::vector<gdi::RECT> out;
    // All four corners are mapped, since a rotated transform makes the box larger than two corners
    // would.
    for (auto& k : rects) out.push_back(boxOf({Map(k[0], k[1]), Map(k[2], k[1]), Map(k[2], k[3]), Map(k[0], k[3])}));
    return boxes(out, FWhole);
}

void Player::ClipRect(double l, double t, double r, double b, RegionMode mode) {
    // Edges are ordered first, so a rectangle given right to left clips the same area.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    Clip(LogicalRects({{l, t, r, b}}), mode);
}

void Player::OffsetClip(double dx, double dy) {
    if (!FState.clipRgn) return;
    // The offset is the difference of two mapped points, so it is in output pixels, and it is
    // rounded to whole pixels.
    const Pt a = Map(0, 0), b = Map(dx, dy);
    // moved and cut to the device in one walk of the rows that land on it: a move far off
    // costs nothing, however far
    SetClipRgn(std::make_shared<const Region>(FState.clipRgn->MovedWithin(std::llround(b.x - a.x), std::llround(b.y - a.y), FWhole)));
}

size_t Player::NewObject(const Object& o) {
    // a Windows metafile takes the lowest free slot; an enhanced one names its slot
    if (!FFree.empty()) {
        const size_t i = *FFree.begin();
        FFree.erase(FFree.begin());
        FObjects[i] = o;
        return i;
    }
    if (FObjects.size() >= kMaxObjects) bad("more objects than a device keeps");
    FObjects.push_back(o);
    return FObjects.size() - 1;
}

void Player::Select(size_t index) {
    // An index without a slot is ignored; a region object replaces the clip region as Copy does,
    // and other kinds change nothing.
    if (index >= FObjects.size()) return;
    const Object& o = FObjects[index];
    if (o.kind == Object::Pen) FState.pen = o.pen;
    if (o.kind == Object::Brush) FState.brush = o.brush;
    if (o.kind == Object::Font) FState.font = o.font;
    if (o.kind == Object::Rgn) Clip(LogicalRects(o.rects), RegionMode::Copy);
}

void Player::SelectStock(uint32_t index) {
    static const COLORREF grays[gdi::BLACK_BRUSH + 1] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
    // Indices from 0 to BLACK_BRUSH pick the grays from white to black; an index that is no stock
    // object listed here changes nothing.
    if (index <= gdi::BLACK_BRUSH) FState.brush = BrushState{false, grays[index], nullptr};
    else if (index == gdi::NULL_BRUSH) FState.brush = BrushState{true, 0, nullptr};
    else if (index == gdi::WHITE_PEN) FState.pen = PenState{false, 0, 0xFFFFFF};
    else if (index == gdi::BLACK_PEN) FState.pen = PenState{false, 0, 0};
    else if (index == gdi::NULL_PEN) FState.pen = PenState{true, 0, 0};
}

Region Player::RegionData(const Params& p, size_t at, size_t size) const {
    using emr::RgnData;
    // Bounds are tested by subtraction so offsets near the type's limit cannot wrap.
    if (size < RgnData::Data || size > p.Size() || at > p.Size() - size) bad("region data past the record's end");
    const uint32_t count = p.U32(at + RgnData::nCount);
    // The count may not exceed what the data after its header holds, at RectSize bytes per
    // rectangle.
    if (count > (size - RgnData::Data) / RgnData::RectSize) bad("more rectangles than the region data holds");
    std::vector<gdi::RECT> rects;
    rects.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t r = at + RgnData::Data + RgnData::RectSize * i;
        // Region rectangles are in reference device units, so they go through Device, not Map.
        const Pt a = Device(p.I32(r), p.I32(r + 4)), b = Device(p.I32(r + 8), p.I32(r + 12));
        rects.push_back(boxOf({a, b, a, b}));
    }
    return boxes(rects, FWhole);
}

}  // namespace metafile
