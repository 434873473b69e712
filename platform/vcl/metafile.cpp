/*
 * Reads, checks and draws Windows metafiles and enhanced metafiles for a TMetafile graphic. A
 * Player holds the device-context state that records change: mapping, world transform, pen, brush,
 * font, text settings, clip region and path. It turns each record into calls on a gdi::HDC, or,
 * when it has no device, only checks the record and widens the bounds of what is drawn. play walks
 * the records from the header's firstRecord and calls BeginRecord before each one. A BadRecord
 * thrown while a record is read skips that record alone, while invalid() rejects the whole file.
 * LoadFromStream plays new data once without a device before keeping it, and Draw later plays the
 * kept data through pictureHeader's Placement onto the target rectangle.
 */
#include "platform/vcl/metafile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/gdi/geometry.h"
#include "platform/gdi/rle.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/endian.h"
#include "platform/rtl/text.h"

namespace vcl {

VCL_IMPLEMENT_GRAPHIC_CLASS(TMetafile, TGraphic, new TMetafile)

namespace {

using gdi::COLORREF;
using gdi::Region;
using gdi::RegionMode;

// The message of every EInvalidGraphic this file throws for a file it cannot read as a whole.
const char* const sInvalidMetafile = "Metafile is not valid";
// Unlike bad(), nothing in play catches this, so throwing it ends a whole load or draw.
[[noreturn]] void invalid() { throw EInvalidGraphic(sInvalidMetafile); }

// A record whose fields do not fit in it: the record is skipped, the rest of the picture drawn.
struct BadRecord {};
// Caught in play around each record and in readHeader, where it is turned into invalid(); a record
// that throws it leaves the records after it to be played.
[[noreturn]] void bad() { throw BadRecord{}; }

// When the file's first 32-bit value is this, readHeaderFields reads a 22-byte header (bounds and
// units per inch) before the Windows metafile header.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// Expected at byte 40 of a first record of type 1; without it the data is read as a Windows
// metafile.
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// The most object slots a picture may have; an enhanced record naming a slot at or past this is
// bad.
constexpr size_t kMaxObjects = 65536;
// The most points one poly record may give, and the most rectangles one Windows region may hold.
constexpr size_t kMaxPoints = 1 << 20;
// What records may add, in points: any one record a fixed allowance and more for each of
// its bytes; the path at any time an allowance, more for each byte of the file and each
// pixel of the picture.
constexpr size_t kRecordPoints = 1024, kRecordPointsPerByte = 16;
// A worked limit: a 1000-byte file drawn into a 200 by 100 target lets the path hold 65536 + 2000
// + 20000 = 87536 points, and a 100-byte record may add 1024 + 1600 = 2624.
constexpr size_t kPathPoints = 65536, kPathPointsPerByte = 2, kPathPointsPerPixel = 1;
// Further saves are dropped, so the stack and its copies of DCState stay bounded.
constexpr size_t kMaxSavedStates = 1024;

// Bounds-checked little-endian reads of one record's parameters.
class Params {
public:
    // p and n cover one record's parameters, after its size and type fields; every offset below
    // counts from p.
    Params(const uint8_t* p, size_t n) : FP(p), FN(n) {}
    size_t Size() const { return FN; }
    // Offsets are counted from the parameters' start, so Need(at + k) proves bytes at..at+k-1
    // exist; a short record throws BadRecord and is skipped.
    void Need(size_t bytes) const {
        if (bytes > FN) bad();
    }
    // The comma operator runs the bounds check before the load, so no read goes past the record.
    uint16_t U16(size_t at) const { return Need(at + 2), rtl::LoadLE16(FP + at); }
    int16_t I16(size_t at) const { return int16_t(U16(at)); }
    uint32_t U32(size_t at) const { return Need(at + 4), rtl::LoadLE32(FP + at); }
    int32_t I32(size_t at) const { return int32_t(U32(at)); }
    // A NaN or infinite value reads as 0, so world transforms and arc angles built from it stay
    // finite.
    float F32(size_t at) const {
        uint32_t v = U32(at);
        float f;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    // Returns a pointer only after checking that all the bytes from at up to at + bytes are inside
    // the record.
    const uint8_t* Ptr(size_t at, size_t bytes) const { return Need(at + bytes), FP + at; }

private:
    const uint8_t* FP;
    size_t FN;
};

using Pt = gdi::PointF;

// A null pen makes Stroke and WidenPath do nothing; width is scaled by ScaleX and clamped to
// 1..256 pixels when drawn.
struct PenState {
    bool null = false;
    int width = 0;  // logical units; 0 is one device pixel
    COLORREF color = 0;
};

// The default is a white solid brush; a null brush makes fills and pattern operations draw
// nothing.
struct BrushState {
    bool null = false;
    COLORREF color = 0xFFFFFF;
};

// The values of a font object as its record gives them; Text maps the height to pixels only when
// it draws.
struct FontState {
    bool set = false;  // false: the device's default font
    int height = 0;    // logical units, sign as the record has it
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::string face;
};

// One slot of the object table; only the member that matches kind holds meaning, and None marks an
// empty or deleted slot.
struct Object {
    enum Kind { None, Pen, Brush, Font, Rgn, Other } kind = None;
    PenState pen;
    BrushState brush;
    FontState font;
    // Kept in logical units so the region is mapped with the transform in force when it is
    // selected or filled, not when it is made.
    std::vector<std::array<double, 4>> rects;  // a region's, left-top-right-bottom
};


// The state records change; Save and Restore copy it whole. mapMode 1 falls to Map's default case,
// one logical unit per reference unit.
struct DCState {
    int mapMode = 1;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    // The world transform in the order Map applies it: x' = x·xf[0] + y·xf[2] + xf[4], y' =
    // x·xf[1] + y·xf[3] + xf[5].
    double xf[6] = {1, 0, 0, 1, 0, 0};
    PenState pen;
    BrushState brush;
    // true fills by the alternate rule, false by winding; the fill-mode records set false only for
    // the value 2.
    bool alternate = true;
    // The current position in logical units, where the line, curve and text records that go on
    // from it start.
    double curX = 0, curY = 0;
    FontState font;
    COLORREF textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = gdi::OPAQUE;
    uint32_t textAlign = 0;
    // Shared so a saved state copies the pointer, not the region; regions are const, and every
    // clip change makes a new one.
    std::shared_ptr<const Region> clip;  // none: the whole output
};

// Where the metafile's reference space lands in the target rectangle.
struct Placement {
    // The reference rectangle, which Device maps onto the target; the defaults make it a 1 by 1
    // box at the origin.
    double refLeft = 0, refTop = 0, refWidth = 1, refHeight = 1;  // reference device units
    double dpiX = 96, dpiY = 96;                                  // of the reference device
    // a Windows metafile's window before its records set one: the reference rectangle, or
    // none when the picture is the bounds of what the records draw
    bool windowIsReference = true;
};

// What a playing covers, in output units.
struct Bounds {
    // any stays false until the first point, so an empty playing leaves the header's size as it
    // is.
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    void Add(double x, double y) {
        // The first point sets all four edges, so the min and max that follow do not start from a
        // stale 0.
        if (!any) left = right = x, top = bottom = y, any = true;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

// A region mode of a record: the RGN_ modes, else the record is bad.
RegionMode regionMode(uint32_t mode) {
    // Any other value makes the record bad, so a clip is never combined by an unknown mode.
    if (!gdi::IsRegionMode(mode)) bad();
    return RegionMode(mode);
}


// A bitmap of a record, ready for the GDI: a plain header with its colours, and the bits.
struct Dib {
    // A 40-byte header, then 12 mask bytes for bit-field bitmaps, then one 4-byte entry for each
    // colour.
    std::vector<uint8_t> info;
    const uint8_t* bits = nullptr;  // none: nothing to draw
    int width = 0, height = 0, bitCount = 0;  // height negative for a top-down bitmap
    // The stored width of one row, rounded up to a multiple of 4 bytes.
    uint64_t rowBytes = 0;
    std::vector<uint8_t> decoded;  // the rows of a run-length encoded bitmap

    Dib() = default;
    // Moving keeps the vector's buffer, so bits still points into it after the move.
    Dib(Dib&&) = default;
    Dib(const Dib&) = delete;  // bits may point into decoded
};

// A record's rectangle, origin and size, whose far edges and mirrored origin the GDI can
// reach: else the record cannot be met.
void needRect(int64_t x, int64_t y, int64_t w, int64_t h) {
    // Worked case: x = 2147483000 and w = 1000 fit singly, but x + w passes INT32_MAX, so the
    // record is bad. A size of INT32_MIN is refused as well, because it cannot be negated to
    // mirror the origin.
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(x) || !fits(y) || !fits(w) || !fits(h) || w == INT32_MIN || h == INT32_MIN || !fits(x + w) || !fits(y + h))
        bad();
}

int toInt(int64_t v) {
    // Used where a shifted coordinate must be handed to the GDI as an int.
    if (v < INT32_MIN || v > INT32_MAX) bad();
    return int(v);
}

// A figure of a path in output pixels.
struct Figure {
    // Points already mapped to output pixels; closed makes Stroke join the last point back to the
    // first.
    std::vector<Pt> pts;
    bool closed = false;
};

// Plays records onto a device context; without one it only checks them.
class Player {
public:
    Player(gdi::HDC dc, const TRect& target, const Placement& place, bool enhanced, size_t fileBytes)
        : FDC(dc), FTarget(target), FPlace(place), FEnhanced(enhanced) {
        // The target's area in pixels, taken as unsigned 64-bit so a large rectangle cannot
        // overflow.
        const uint64_t pixels = uint64_t(std::abs(int64_t(target.Width()))) * uint64_t(std::abs(int64_t(target.Height())));
        // The pixel term is capped at 2^28, so the limit stays bounded whatever the target's size.
        FPathLimit = kPathPoints + kPathPointsPerByte * fileBytes + size_t(std::min<uint64_t>(pixels, 1u << 28)) * kPathPointsPerPixel;
        // Mode 8 with the window set to the reference rectangle makes Map send a picture that sets
        // no window straight onto the target.
        if (!enhanced && place.windowIsReference) {
            // a Windows metafile's window is the picture; its records move it
            FState.mapMode = 8;
            FState.winOrgX = place.refLeft;
            FState.winOrgY = place.refTop;
            FState.winExtX = place.refWidth;
            FState.winExtY = place.refHeight;
        }
        if (FDC) {
            gdi::RECT clip{};
            // Drawing keeps to the device's own clip box; when the GDI cannot report one, the
            // target rectangle is used instead.
            if (gdi::GetClipBox(FDC, &clip) != gdi::ERROR_REGION) FClip = clip;
            else FClip = gdi::RECT{target.Left, target.Top, target.Right, target.Bottom};
        }
        // FWhole is what Paint returns FClip to after each painting; without a device both stay
        // all zero.
        FWhole = FClip;
    }

    // before each record: what it may add
    void BeginRecord(size_t bytes) {
        // Zeroing the count here lets every record spend its own allowance, whatever the one
        // before it used.
        FRecordPoints = 0;
        FRecordLimit = kRecordPoints + kRecordPointsPerByte * bytes;
    }
    void Wmf(uint16_t function, const Params& p);
    void Emf(uint32_t type, const Params& p);
    // Read by pictureHeader after a playing without a device, to size a picture that sets no
    // window.
    const Bounds& Covered() const { return FCovered; }

private:
    // logical to output pixels
    Pt Map(double x, double y) const;
    // reference device units to output pixels
    Pt Device(double x, double y) const;
    // The larger of how many output pixels one logical unit spans along x and along y, so a pen
    // keeps its width under a rotating or skewing transform.
    double ScaleX() const;
    // Only the y axis: Text scales font heights by it.
    double ScaleY() const;
    // text at a logical point; rect (logical, left-top-right-bottom) for opaque or clipped
    // output, dx the logical advance of each character
    void Text(double x, double y, const std::string& utf8, uint32_t options, const double* rect,
              const std::vector<double>& dx);
    void FillPolygons(const std::vector<std::vector<Pt>>& polys, bool alternate);
    void PaintRegion(const Region& area, gdi::COLORREF color);
    void Stroke(const std::vector<Pt>& pts, bool closed);
    bool ClipSegment(Pt& a, Pt& b, double margin) const;
    // shapes in logical units; while a path is open they join it instead, continuing its
    // current figure when joined
    void Shape(const std::vector<std::vector<Pt>>& logical, bool fill, bool closed = true, bool joined = false);
    std::vector<Pt> EllipsePoints(double l, double t, double r, double b) const;
    std::vector<Pt> ArcPoints(double l, double t, double r, double b, double xs, double ys, double xe, double ye) const;
    std::vector<Pt> RoundRectPoints(double l, double t, double r, double b, double w, double h) const;
    void Blit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t offBmi,
              size_t cbBmi, size_t offBits, size_t cbBits, uint32_t rop, int scans = -1, int startScan = 0);
    // a Windows metafile's bitmap: header, colours and bits in one block to the record's end
    void PackedBlit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t at,
                    uint32_t rop, int scans = -1, int startScan = 0);
    void PatBlt(double x, double y, double w, double h, uint32_t rop);
    gdi::RECT DeviceBox(double x, double y, double w, double h) const;
    // The bitmap's pixels over the destination's, one by one through mix, which gets each
    // pixel's place in the picture's box and in the bitmap (from its top) and both colours.
    void Composite(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Dib& d,
                   const std::function<void(int u, int v, int col, int row, uint8_t* src, uint8_t* dst)>& mix);
    // a saved state beyond the deepest a device keeps is not saved
    void Save() {
        // A save past the limit is silently lost, so the next relative restore reaches an earlier
        // state.
        if (FSaved.size() < kMaxSavedStates) FSaved.push_back(FState);
    }
    void Restore(int n) {
        // A negative n counts back from the newest save, a positive one is a 1-based depth. With
        // three saves, n = -1 gives keep = 2 and n = 1 gives keep = 0; either way the states from
        // keep on are dropped, and an out-of-range n changes nothing.
        const int keep = n < 0 ? int(FSaved.size()) + n : n - 1;
        if (keep >= 0 && keep < int(FSaved.size())) {
            FState = FSaved[size_t(keep)];
            FSaved.resize(size_t(keep));
        }
    }
    // Gives a Windows metafile's object its slot; enhanced records write FObjects at the slot they
    // name and never come here.
    size_t NewObject(const Object& o);
    void Select(size_t index);
    void SelectStock(uint32_t index);

    // clipping: the region the records set, combined by the RGN_ modes
    void Clip(const Region& area, RegionMode mode);
    void ClipRect(double l, double t, double r, double b, RegionMode mode);
    void OffsetClip(double dx, double dy);
    Region LogicalRects(const std::vector<std::array<double, 4>>& rects) const;
    Region RegionData(const Params& p, size_t at, size_t size) const;
    std::vector<std::array<double, 4>> WmfRegion(const Params& p) const;
    // Runs paint with the device clipped to the clip region, within extent (output pixels)
    // when given.
    template <class F> void Paint(const gdi::RECT* extent, F&& paint);

    // paths, their points in output pixels
    void MoveTo(double x, double y);
    void PathFill(bool fill, bool stroke);
    std::vector<std::vector<Pt>> PathPolygons() const;
    void WidenPath();
    // Zeroing the count gives the next path the full limit again.
    void ClearPath() {
        FPath.clear();
        FPathPoints = 0;
    }
    // Counts points a record makes, and those the path takes to hold; a record past either
    // bound is bad. A whole-path operation is bound by the path's limit alone.
    void Grow(size_t points, bool held, bool wholePath = false) {
        // The checks subtract instead of adding, and every count stays within its limit, so the
        // checks cannot wrap. A whole-path operation replaces the points the record allowance
        // would otherwise have to cover.
        if (!wholePath) {
            if (points > FRecordLimit - FRecordPoints) bad();
            FRecordPoints += points;
        }
        if (held) {
            if (points > FPathLimit - FPathPoints) bad();
            FPathPoints += points;
        }
    }

    // Null when the player only checks or measures; every drawing step returns early then, while
    // Grow and Cover still run.
    gdi::HDC FDC;
    TRect FTarget;
    Placement FPlace;
    bool FEnhanced;
    // Paint narrows this to the box it paints in; ClipSegment and wide strokes keep to it.
    gdi::RECT FClip{};   // the box drawing keeps to now
    gdi::RECT FWhole{};  // the device's own clip box
    DCState FState;
    std::vector<DCState> FSaved;
    // Indexed by the object numbers the records use.
    std::vector<Object> FObjects;
    // An ordered set, so begin() is the lowest freed slot.
    std::set<size_t> FFree;  // a Windows metafile's deleted slots
    Bounds FCovered;
    void Cover(const Pt& q) { FCovered.Add(q.x, q.y); }
    void setPixel(const Pt& q, gdi::COLORREF c) {
        // A one-pixel extent at the floored point, so Paint clips the pixel like any other
        // drawing; only the colour's low 24 bits are drawn.
        const gdi::RECT px{int(std::floor(q.x)), int(std::floor(q.y)), int(std::floor(q.x)) + 1, int(std::floor(q.y)) + 1};
        Paint(&px, [&] { gdi::SetPixel(FDC, px.left, px.top, c & 0xFFFFFF); });
    }
    bool FInPath = false;      // between BEGINPATH and ENDPATH
    // Set by the line-like shapes, so the next one continues the same figure; MoveTo and the
    // figure-closing records clear it.
    bool FFigureOpen = false;  // the last figure goes on with the next line
    bool FWidened = false;     // the path is a widened outline: filled by winding
    std::vector<Figure> FPath;
    // The points the path now holds, and how many it may hold, set once in the constructor.
    size_t FPathPoints = 0, FPathLimit = 0;
    size_t FRecordPoints = 0, FRecordLimit = kRecordPoints;
};

double Player::ScaleX() const {
    // Worked case: an enhanced picture with window extent 100 and viewport extent 200 in mode 8
    // maps a unit step to 2 output pixels, so ScaleX is 2.
    Pt a = Map(0, 0), b = Map(1, 0), c = Map(0, 1);
    return std::max(std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - a.x, c.y - a.y));
}

double Player::ScaleY() const {
    Pt a = Map(0, 0), c = Map(0, 1);
    return std::hypot(c.x - a.x, c.y - a.y);
}

Pt Player::Map(double x, double y) const {
    // The branches below turn world coordinates into reference units; Device then takes those to
    // output pixels.
    const DCState& s = FState;
    // world transform, then window to viewport, then reference device to the target
    double px = x * s.xf[0] + y * s.xf[2] + s.xf[4];
    double py = x * s.xf[1] + y * s.xf[3] + s.xf[5];
    double dx, dy;
    // A plain metafile that sets no window: its coordinates only lose the window origin, and
    // pictureHeader measured the picture's reference rectangle in these same units.
    if (!FEnhanced && !FPlace.windowIsReference) {
        // logical units are the picture's units; the window's extent has no say
        dx = px - s.winOrgX;
        dy = py - s.winOrgY;
    } else if (!FEnhanced) {
        // A window that is the picture: it is scaled onto the reference rectangle. With reference
        // 0,0 to 1000 by 500, window origin 0,0 and extent 2000 by 1000, the point 1000,500 lands
        // at 500,250. A zero extent counts as 1.
        dx = FPlace.refLeft + (px - s.winOrgX) * FPlace.refWidth / (s.winExtX ? s.winExtX : 1);
        dy = FPlace.refTop + (py - s.winOrgY) * FPlace.refHeight / (s.winExtY ? s.winExtY : 1);
    } else {
        double sx = 1, sy = 1;
        // The metric modes turn logical units into pixels at the reference device's resolution,
        // and y grows upwards; at 96 dpi, 254 units in mode 2 are 96 pixels.
        switch (s.mapMode) {
            case 2: sx = FPlace.dpiX / 254.0, sy = -FPlace.dpiY / 254.0; break;     // 0.1 mm
            case 3: sx = FPlace.dpiX / 2540.0, sy = -FPlace.dpiY / 2540.0; break;   // 0.01 mm
            case 4: sx = FPlace.dpiX / 100.0, sy = -FPlace.dpiY / 100.0; break;     // 0.01 inch
            case 5: sx = FPlace.dpiX / 1000.0, sy = -FPlace.dpiY / 1000.0; break;   // 0.001 inch
            case 6: sx = FPlace.dpiX / 1440.0, sy = -FPlace.dpiY / 1440.0; break;   // twips
            case 7:
            case 8:
                sx = s.winExtX ? s.vpExtX / s.winExtX : 1;
                sy = s.winExtY ? s.vpExtY / s.winExtY : 1;
                // Mode 7 keeps the aspect by scaling both axes by the smaller factor and keeping
                // each sign: sx 2 and sy -3 become 2 and -2.
                if (s.mapMode == 7) {
                    double m = std::min(std::fabs(sx), std::fabs(sy));
                    sx = std::copysign(m, sx);
                    sy = std::copysign(m, sy);
                }
                break;
            // Mode 1 and any unknown mode keep one logical unit per reference unit, moved only by
            // the origins.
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
    // A linear map from the reference rectangle onto the target: with reference left 0 and width
    // 1000 and target left 10 and width 200, x = 500 lands at 110.
    return Pt{bounded(FTarget.Left + (x - FPlace.refLeft) * FTarget.Width() / FPlace.refWidth),
              bounded(FTarget.Top + (y - FPlace.refTop) * FTarget.Height() / FPlace.refHeight)};
}

void Player::FillPolygons(const std::vector<std::vector<Pt>>& polys, bool alternate) {
    // Without a device or with a null brush nothing is filled; the pen's outline is handled by the
    // caller.
    if (!FDC || FState.brush.null) return;
    // The polygons become a region within the device's clip box, so what the fill touches is
    // bounded however far off its points lie.
    Region area = gdi::ScanPolygons(polys, alternate, FWhole);
    // Already cut to the clip region, so the fill needs no Paint around it.
    if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
    PaintRegion(area, FState.brush.color);
}

// Fills a region in the colour; it is within the clip region already.
void Player::PaintRegion(const Region& area, gdi::COLORREF color) {
    // The region is filled directly; callers intersect it with the clip region first.
    if (FDC) gdi::FillRegion(FDC, area, color);
}

template <class F> void Player::Paint(const gdi::RECT* extent, F&& paint) {
    if (!FDC) return;
    // The box is the device's clip box cut by the extent and then by the clip region's bounds.
    gdi::RECT box = FWhole;
    if (extent) {
        box.left = std::max(box.left, extent->left), box.top = std::max(box.top, extent->top);
        box.right = std::min(box.right, extent->right), box.bottom = std::min(box.bottom, extent->bottom);
    }
    const Region* clip = FState.clip.get();
    if (clip) {
        // An empty clip region lets nothing be drawn.
        if (clip->Empty()) return;
        const gdi::RECT c = clip->Bounds();
        box.left = std::max(box.left, c.left), box.top = std::max(box.top, c.top);
        box.right = std::min(box.right, c.right), box.bottom = std::min(box.bottom, c.bottom);
    }
    // Nothing of the box is visible, so nothing is painted.
    if (box.left >= box.right || box.top >= box.bottom) return;
    const bool narrowed = box.left != FWhole.left || box.top != FWhole.top || box.right != FWhole.right ||
                          box.bottom != FWhole.bottom;
    // a clip region of more than one rectangle: what lies outside it is put back afterwards
    gdi::HDC saved = nullptr;
    gdi::HBITMAP savedBits = nullptr;
    gdi::HGDIOBJ oldBits = nullptr;
    const int w = box.right - box.left, h = box.bottom - box.top;
    // A clip region of one rectangle is fully expressed by the device clip below; any other shape
    // needs the box's pixels kept so they can be put back.
    if (clip && !clip->IsBox()) {
        saved = gdi::CreateCompatibleDC(FDC);
        savedBits = gdi::CreateCompatibleBitmap(FDC, w, h);
        // Without the copy the shape could not be honoured, so nothing is drawn at all.
        if (!saved || !savedBits) {
            if (savedBits) gdi::DeleteObject(savedBits);
            if (saved) gdi::DeleteDC(saved);
            return;
        }
        oldBits = gdi::SelectObject(saved, savedBits);
        gdi::BitBlt(saved, 0, 0, w, h, FDC, box.left, box.top, gdi::SRCCOPY);
    }
    // A box equal to the device's own needs no narrowing, and skipping it saves resetting the
    // device clip afterwards.
    if (narrowed) gdi::IntersectClipRect(FDC, box.left, box.top, box.right, box.bottom);
    // Stroke and ClipSegment read FClip while paint runs, so they keep to this box.
    FClip = box;
    try {
        paint();
    } catch (...) {
        FClip = FWhole;
        if (narrowed) gdi::SelectClipRgn(FDC, nullptr), gdi::IntersectClipRect(FDC, FWhole.left, FWhole.top, FWhole.right, FWhole.bottom);
        if (saved) gdi::SelectObject(saved, oldBits), gdi::DeleteObject(savedBits), gdi::DeleteDC(saved);
        throw;
    }
    FClip = FWhole;
    if (saved) {
        // Each row copies back every span outside the clip's runs. With a box from 0 to 30 and one
        // run from 10 to 20, restore(10) puts back 0 to 10, x becomes 20, and restore(30) puts
        // back 20 to 30; the loop takes runs from left to right.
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
    // Copy replaces the clip; every other mode combines with the current clip, or with the whole
    // device box when there is none, so a difference with no clip keeps the device minus the area.
    if (mode == RegionMode::Copy) {
        FState.clip = std::make_shared<const Region>(area);
        return;
    }
    const Region whole = Region::Box(FWhole.left, FWhole.top, FWhole.right, FWhole.bottom);
    const Region& now = FState.clip ? *FState.clip : whole;
    FState.clip = std::make_shared<const Region>(Region::Combine(now, area, mode));
}

// A rectangle in logical units as output pixels: the box around its mapped corners.
gdi::RECT boxOf(const std::array<Pt, 4>& q) {
    // The box around the four mapped corners, each edge rounded to the nearest pixel.
    double l = q[0].x, t = q[0].y, r = l, b = t;
    for (const Pt& c : q) l = std::min(l, c.x), t = std::min(t, c.y), r = std::max(r, c.x), b = std::max(b, c.y);
    auto px = [](double v) { return int(std::lround(v)); };
    return gdi::RECT{px(l), px(t), px(r), px(b)};
}

// The union of rectangles, within a box; a hostile region's rectangles each as tall as the
// device stay within bounded work.
Region boxes(const std::vector<gdi::RECT>& rects, const gdi::RECT& within) {
    Region g;
    // The limit of 2^24 bounds the work of building the union; past it the record is bad.
    if (!gdi::RectsRegion(rects, within, size_t(1) << 24, g)) bad();
    return g;
}

Region Player::LogicalRects(const std::vector<std::array<double, 4>>& rects) const {
    std::vector<gdi::RECT> out;
    // Each rectangle's four corners are mapped, so under a rotation the region is the upright box
    // enclosing the turned rectangle.
    for (auto& k : rects) out.push_back(boxOf({Map(k[0], k[1]), Map(k[2], k[1]), Map(k[2], k[3]), Map(k[0], k[3])}));
    return boxes(out, FWhole);
}

void Player::ClipRect(double l, double t, double r, double b, RegionMode mode) {
    // Edges given in either order make the same rectangle.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    Clip(LogicalRects({{l, t, r, b}}), mode);
}

void Player::OffsetClip(double dx, double dy) {
    if (!FState.clip) return;
    // The offset is mapped as a difference of two mapped points, so the window and viewport
    // origins cancel: with a scale of 2, an offset of 5 units moves the clip 10 pixels.
    const Pt a = Map(0, 0), b = Map(dx, dy);
    Region moved = *FState.clip;
    moved.Offset(int(std::lround(b.x - a.x)), int(std::lround(b.y - a.y)));
    // within the device, as every clip region is
    moved = Region::Combine(moved, Region::Box(FWhole), RegionMode::And);
    FState.clip = std::make_shared<const Region>(std::move(moved));
}

// Cuts the segment to the clip area widened by a margin; false when nothing is left.
bool Player::ClipSegment(Pt& a, Pt& b, double margin) const {
    // The segment is clipped as a + t·(b − a) for t from 0 to 1, narrowing t against each axis's
    // two edges.
    double t0 = 0, t1 = 1;
    const double lo[2] = {FClip.left - margin, FClip.top - margin};
    const double hi[2] = {FClip.right + margin, FClip.bottom + margin};
    const double from[2] = {a.x, a.y}, delta[2] = {b.x - a.x, b.y - a.y};
    for (int k = 0; k < 2; ++k) {
        // A segment parallel to an axis is kept or dropped whole by its place on that axis.
        if (delta[k] == 0) {
            if (from[k] < lo[k] || from[k] > hi[k]) return false;
            continue;
        }
        double ta = (lo[k] - from[k]) / delta[k], tb = (hi[k] - from[k]) / delta[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    // Worked case: with FClip 0 to 100, margin 2 and x from -50 to 50 at a y inside, ta = 0.48 and
    // tb = 1.52, so t runs from 0.48 to 1 and a moves to x = -2.
    if (t0 > t1) return false;
    a = Pt{from[0] + delta[0] * t0, from[1] + delta[1] * t0};
    b = Pt{from[0] + delta[0] * t1, from[1] + delta[1] * t1};
    return true;
}

void Player::Stroke(const std::vector<Pt>& pts, bool closed) {
    if (!FDC || FState.pen.null || pts.empty()) return;
    // The logical width scaled to pixels and held between 1 and 256, so a zero width draws one
    // pixel and an oversized one stays drawable.
    const int width = int(std::lround(std::clamp(FState.pen.width * ScaleX(), 1.0, 256.0)));
    // A closed figure also strokes the segment from the last point back to the first; a lone open
    // point has no segments.
    const size_t n = pts.size(), segments = closed ? n : n - 1;
    if (width == 1) {
        gdi::HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 1, FState.pen.color);
        gdi::HGDIOBJ old = gdi::SelectObject(FDC, pen);
        auto px = [](double v) { return int(std::floor(v)); };
        for (size_t i = 0; i < segments; ++i) {
            Pt a = pts[i], b = pts[(i + 1) % n];
            // Each segment is cut to the painting box plus 2 pixels before it reaches the GDI, so
            // far-off points turn into short device coordinates.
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
    // The thin pen fills the pixel right and below each point, so half a pixel moves the outline
    // onto those pixel centres.
    for (size_t i = 0; i < n; ++i) centres[i] = {pts[i].x + 0.5, pts[i].y + 0.5};
    // Filled by winding, so places where the outline overlaps itself are painted once, and only
    // within the box Paint set.
    const Region area = gdi::ScanPolygons(gdi::WideLineOutline(centres, closed, width), false, FClip);
    PaintRegion(area, FState.pen.color);
}

void Player::Shape(const std::vector<std::vector<Pt>>& logical, bool fill, bool closed, bool joined) {
    size_t count = 0;
    // The points are counted before any are mapped, so a record over its allowance is skipped
    // before it changes anything.
    for (auto& poly : logical) count += poly.size();
    Grow(count, FInPath);
    std::vector<std::vector<Pt>> mapped;
    for (auto& poly : logical) {
        std::vector<Pt> m;
        m.reserve(poly.size());
        // Every point widens the covered bounds, even with no device; pictureHeader depends on
        // that to measure a picture.
        for (auto& q : poly) m.push_back(Map(q.x, q.y)), Cover(m.back());
        mapped.push_back(std::move(m));
    }
    if (FInPath) {
        for (auto& m : mapped) {
            if (m.empty()) continue;
            // A joined shape goes on with the open figure and leaves out its first point, which
            // repeats the current position: LineTo 5,5 and then LineTo 9,0 from 0,0 give one
            // figure 0,0 5,5 9,0.
            if (joined && FFigureOpen && !FPath.empty()) {
                FPath.back().pts.insert(FPath.back().pts.end(), m.begin() + 1, m.end());
            } else {
                FPath.push_back(Figure{std::move(m), closed && !joined});
            }
            // The figure stays open for the next joined shape; any other shape ends it.
            FFigureOpen = joined;
        }
        return;
    }
    if (!FDC) return;
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (auto& m : mapped)
        for (const Pt& q : m) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
    // No points, so there is nothing to draw.
    if (l > r) return;
    // The extent grows by the pen's width in pixels, capped as Stroke caps it, so a wide stroke is
    // not cut by the painting box.
    const double margin = 2 + (FState.pen.null ? 0 : std::min(FState.pen.width * ScaleX(), 256.0));
    const gdi::RECT extent{int(std::floor(l - margin)), int(std::floor(t - margin)), int(std::ceil(r + margin)),
                           int(std::ceil(b + margin))};
    // The fill clips itself, so it runs outside Paint and before the outline, which then lies on
    // top of it.
    if (fill) FillPolygons(mapped, FState.alternate);
    Paint(&extent, [&] {
        for (auto& m : mapped) Stroke(m, closed);
    });
}

void Player::MoveTo(double x, double y) {
    FState.curX = x, FState.curY = y;
    // Ending the open figure makes the next line start a new one at this point.
    FFigureOpen = false;
}

// The path's figures as polygons, each closed for filling.
std::vector<std::vector<Pt>> Player::PathPolygons() const {
    // A figure of one point encloses nothing and is left out; the polygons close themselves when
    // scanned.
    std::vector<std::vector<Pt>> polys;
    for (auto& f : FPath)
        if (f.pts.size() > 1) polys.push_back(f.pts);
    return polys;
}

// A path is filled, stroked or both only after it is ended, and is dropped afterwards even when
// there was nothing to draw.
void Player::PathFill(bool fill, bool stroke) {
    // a path still being built cannot be drawn; a drawn one is gone
    if (FInPath) return;
    // A widened path's outlines overlap and must fill by winding, whatever the fill mode says.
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
    // Widening needs an ended path and a pen, since the outline's width comes from the pen.
    if (FInPath || FState.pen.null) return;
    const double width = std::clamp(FState.pen.width * ScaleX(), 1.0, 256.0);
    size_t count = 0;
    for (auto& f : FPath) count += gdi::WideLineOutlinePoints(f.pts.size(), f.closed);
    const size_t before = FPathPoints;
    // The outline replaces the path's points, so its size is counted from zero.
    FPathPoints = 0;
    try {
        Grow(count, true, true);
    } catch (const BadRecord&) {
        // On failure the old count comes back and the path stays as it was.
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
    // 96 points spaced evenly by angle, starting at the box's right-middle point; y is subtracted,
    // so the angle grows upwards.
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    const int n = 96;
    std::vector<Pt> pts;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        pts.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
    return pts;
}

// The arc of the box's ellipse from the start radial counter-clockwise to the end radial.
std::vector<Pt> Player::ArcPoints(double l, double t, double r, double b, double xs, double ys, double xe,
                                  double ye) const {
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    // Each radial's angle is scaled by the other radius, so a point on the radial of a flattened
    // ellipse gives the ellipse's own parameter; a zero radius counts as 1.
    double a0 = std::atan2(-(ys - cy) * (rx ? rx : 1), (xs - cx) * (ry ? ry : 1));
    double a1 = std::atan2(-(ye - cy) * (rx ? rx : 1), (xe - cx) * (ry ? ry : 1));
    // The arc always runs forwards, and a start equal to the end makes a full turn.
    if (a1 <= a0) a1 += 2 * M_PI;
    // About 48 segments per half-turn and never fewer than 2: a quarter turn gives 24 segments and
    // 25 points.
    const int n = std::max(2, int(48 * (a1 - a0) / M_PI));
    std::vector<Pt> pts;
    for (int i = 0; i <= n; ++i) {
        double a = a0 + (a1 - a0) * i / n;
        pts.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
    return pts;
}

std::vector<Pt> Player::RoundRectPoints(double l, double t, double r, double b, double w, double h) const {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // Each corner's radius is half the corner's size, capped at half the box, so large corners
    // turn the shape into an ellipse.
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    // Corner centres in the order top-right, top-left, bottom-left, bottom-right; each corner adds
    // 13 points, 52 in all.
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
Dib readDib(const Params& p, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, int scans) {
    // Every offset and size must lie inside the record before any of it is read, and the header
    // must hold at least the 40 bytes read below.
    if (cbBmi < 40 || offBmi > p.Size() || cbBmi > p.Size() - offBmi || offBits > p.Size() || cbBits > p.Size() - offBits)
        bad();
    const uint8_t* bmi = p.Ptr(offBmi, cbBmi);
    const uint32_t headerSize = rtl::LoadLE32(bmi);
    const int32_t bw = int32_t(rtl::LoadLE32(bmi + 4)), bh = int32_t(rtl::LoadLE32(bmi + 8));
    const uint16_t bits = rtl::LoadLE16(bmi + 14);
    const uint32_t compression = rtl::LoadLE32(bmi + 16), used = rtl::LoadLE32(bmi + 32);
    // Widths and heights above 65536 rows or columns, and a negative width, make the record bad;
    // INT32_MIN is refused because its size cannot be negated.
    if (headerSize < 40 || headerSize > cbBmi || bw <= 0 || bh == 0 || bh == INT32_MIN || bw > 65536 ||
        std::abs(bh) > 65536)
        bad();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) bad();
    Dib d;
    const bool rle = (compression == gdi::BI_RLE8 && bits == 8) || (compression == gdi::BI_RLE4 && bits == 4);
    // Other compressions give an empty Dib, so callers skip the drawing but still cover the
    // destination.
    if (compression != gdi::BI_RGB && compression != gdi::BI_BITFIELDS && !rle) return d;
    const bool fields = compression == gdi::BI_BITFIELDS;
    // Bit fields need 16 or 32 bits and room for the three 4-byte masks after the 40-byte header.
    if (fields && ((bits != 16 && bits != 32) || cbBmi < 52)) bad();
    // the masks follow a plain header and are the last fields of a longer one
    const size_t tableAt = headerSize + (fields && headerSize == 40 ? 12 : 0);
    // Up to 8 bits a pixel the table has the count the header names, or the full 2^bits when it
    // names none or too many: 8 bits with 0 or 300 both give 256.
    const size_t colors = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : 0;
    // a table shorter than the depth implies: the entries there are, the rest black, as the GDI does
    const size_t present = std::min(colors, cbBmi > tableAt ? (cbBmi - tableAt) / 4 : 0);
    // With scans the record holds only that many rows, never more than the bitmap's height.
    const int rows = scans < 0 ? std::abs(bh) : std::min(scans, std::abs(bh));
    if (rows <= 0) return d;
    // A row rounded up to 4 bytes: 10 pixels at 24 bits are 240 bits, which give 32 bytes.
    d.rowBytes = ((uint64_t(bw) * bits + 31) / 32) * 4;
    if (rle) {
        // Decoded rows are allocated, so their size is held to the picture limits; run-length
        // bitmaps must be stored bottom-up.
        if (bh < 0 || !gdi::PictureSizeAllowed(bw, rows) || d.rowBytes * uint64_t(rows) > gdi::MaxBitmapBytes()) bad();
    } else if (d.rowBytes * uint64_t(rows) > cbBits) {
        bad();
    }
    // a copy with a plain header: the GDI reads the header and its table as one block
    d.info.assign(40 + (fields ? 12 : 0) + colors * 4, 0);
    std::memcpy(d.info.data(), bmi, 40);
    rtl::StoreLE32(d.info.data(), 40);
    // The copy's height is the rows actually held, with the sign of the original, so the GDI never
    // reads past the bits.
    rtl::StoreLE32(d.info.data() + 8, uint32_t(bh < 0 ? -rows : rows));
    rtl::StoreLE32(d.info.data() + 16, fields ? gdi::BI_BITFIELDS : gdi::BI_RGB);
    rtl::StoreLE32(d.info.data() + 20, 0);
    rtl::StoreLE32(d.info.data() + 32, uint32_t(colors));
    // The masks are copied from byte 40 in both cases, the only place readDib checked there is
    // room for them.
    if (fields) std::memcpy(d.info.data() + 40, bmi + 40, 12);
    // Entries the record does not hold stay zero in the copy.
    std::memcpy(d.info.data() + 40 + (fields ? 12 : 0), bmi + tableAt, present * 4);
    if (rle) {
        d.decoded.assign(size_t(d.rowBytes) * size_t(rows), 0);
        // The decoder writes into rows already zeroed, so pixels the runs skip stay zero.
        gdi::DecodeRle(p.Ptr(offBits, cbBits), cbBits, bits, bw, rows, d.decoded.data(), std::ptrdiff_t(d.rowBytes));
        d.bits = d.decoded.data();
    } else {
        d.bits = p.Ptr(offBits, size_t(d.rowBytes) * size_t(rows));
    }
    d.width = bw, d.height = bh < 0 ? -rows : rows, d.bitCount = bits;
    return d;
}

gdi::RECT Player::DeviceBox(double x, double y, double w, double h) const {
    // The corners are not put in order, so a negative width or height keeps the mirrored direction
    // for StretchDIBits.
    const Pt a = Map(x, y), b = Map(x + w, y + h);
    // The clamp keeps the pixel values within an int even from an extreme transform.
    auto round = [](double v) { return int(std::clamp(std::lround(v), -1000000L, 1000000L)); };
    return gdi::RECT{round(a.x), round(a.y), round(b.x), round(b.y)};
}

void Player::Blit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t offBmi,
                  size_t cbBmi, size_t offBits, size_t cbBits, uint32_t rop, int scans, int startScan) {
    // The rectangle is checked as given and again after the shift, as either may leave the int
    // range: sy 100 with a first scan of 80 becomes 20.
    needRect(sx, sy, sw, sh);
    // with scans, the source's rows count from the first one the record holds
    if (scans >= 0) sy = toInt(int64_t(sy) - startScan);
    needRect(sx, sy, sw, sh);
    const Dib d = readDib(p, offBmi, cbBmi, offBits, cbBits, scans);
    // The destination is covered before the bitmap is checked for being drawable, so measuring
    // sees it either way.
    Cover(Map(x, y)), Cover(Map(x + w, y + h));
    if (!d.bits || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const gdi::RECT extent{std::min(to.left, to.right), std::min(to.top, to.bottom), std::max(to.left, to.right),
                           std::max(to.top, to.bottom)};
    // operations with a pattern take the player's brush
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.null ? 0xFFFFFF : FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    Paint(&extent, [&] {
        gdi::StretchDIBits(FDC, to.left, to.top, to.right - to.left, to.bottom - to.top, sx, sy, sw, sh, d.bits,
                           reinterpret_cast<const gdi::BITMAPINFO*>(d.info.data()), gdi::DIB_RGB_COLORS, rop);
    });
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}

namespace {

// A memory device over a 24-bit top-down bitmap whose pixels the player reads and writes.
class Pixels {
public:
    // A 24-bit top-down section, so At addresses rows from the top; rows are padded to 4 bytes, 5
    // pixels take 16.
    Pixels(gdi::HDC like, int w, int h) : FW(w), FH(h) {
        gdi::BITMAPINFO info{};
        info.bmiHeader = gdi::BITMAPINFOHEADER{40, w, -h, 1, 24, gdi::BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        FBitmap = gdi::CreateDIBSection(like, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        FDC = gdi::CreateCompatibleDC(like);
        // When any part fails Ok stays false, and the destructor frees whichever parts were made.
        if (!FBitmap || !FDC || !bits) return;
        FOld = gdi::SelectObject(FDC, FBitmap);
        FBits = static_cast<uint8_t*>(bits);
        FStride = size_t((w * 3 + 3) / 4 * 4);
    }
    ~Pixels() {
        if (FDC && FOld) gdi::SelectObject(FDC, FOld);
        if (FDC) gdi::DeleteDC(FDC);
        if (FBitmap) gdi::DeleteObject(FBitmap);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    bool Ok() const { return FBits != nullptr; }
    gdi::HDC DC() const { return FDC; }
    // blue, green, red
    uint8_t* At(int x, int y) { return FBits + size_t(y) * FStride + 3 * size_t(x); }

private:
    int FW, FH;
    gdi::HBITMAP FBitmap = nullptr;
    gdi::HDC FDC = nullptr;
    gdi::HGDIOBJ FOld = nullptr;
    uint8_t* FBits = nullptr;
    size_t FStride = 0;
};

// A ternary raster operation on one pixel's pattern, source and destination values.
uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    // For each set bit k of code, bit 2 of k picks the pattern or its complement, bit 1 the source
    // and bit 0 the destination; the OR of those terms is the result. Code 0xCC sets bits 2, 3, 6
    // and 7, whose terms all take s, so it returns the source unchanged.
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (code >> k & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

}  // namespace

void Player::Composite(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Dib& d,
                       const std::function<void(int u, int v, int col, int row, uint8_t* src, uint8_t* dst)>& mix) {
    // The source rectangle must fit an int even though no bitmap may be drawn.
    needRect(sx, sy, sw, sh);
    if (!d.bits || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const int dl = std::min(to.left, to.right), dt = std::min(to.top, to.bottom);
    const int dw = std::abs(to.right - to.left), dh = std::abs(to.bottom - to.top);
    // The working box is the destination cut to the device box and the clip's bounds; the clip's
    // true shape is applied by the Paint that writes the result back.
    gdi::RECT box{std::max(dl, int(FWhole.left)), std::max(dt, int(FWhole.top)), std::min(dl + dw, int(FWhole.right)),
                  std::min(dt + dh, int(FWhole.bottom))};
    if (FState.clip) {
        const gdi::RECT c = FState.clip->Bounds();
        box.left = std::max(box.left, c.left), box.top = std::max(box.top, c.top);
        box.right = std::min(box.right, c.right), box.bottom = std::min(box.bottom, c.bottom);
    }
    // A zero source size would leave no source pixels to take.
    if (box.left >= box.right || box.top >= box.bottom || sw == 0 || sh == 0) return;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    // the source as the destination's pixels, and what is there now
    Pixels src(FDC, bw, bh), dst(FDC, bw, bh);
    if (!src.Ok() || !dst.Ok()) return;
    // The bitmap is stretched once into src at its place in the box, so mix reads each source
    // pixel already at its destination position.
    gdi::StretchDIBits(src.DC(), to.left - box.left, to.top - box.top, to.right - to.left, to.bottom - to.top, sx, sy, sw,
                       sh, d.bits, reinterpret_cast<const gdi::BITMAPINFO*>(d.info.data()), gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
    // dst starts as what the device shows there now, so pixels mix leaves alone keep their look.
    gdi::BitBlt(dst.DC(), 0, 0, bw, bh, FDC, box.left, box.top, gdi::SRCCOPY);
    // the source column and row of each pixel, counted from the bitmap's top
    const int64_t top = d.height < 0 ? sy : int64_t(d.height) - sy - sh;
    for (int v = 0; v < bh; ++v) {
        // Continuing that case with dh 40: a pixel 20 rows into the destination maps to row 70 +
        // 20·20/40 = 80 of the bitmap.
        const int64_t row = top + int64_t(box.top + v - dt) * std::abs(sh) / std::max(dh, 1);
        for (int u = 0; u < bw; ++u) {
            const int64_t col = sx + int64_t(box.left + u - dl) * std::abs(sw) / std::max(dw, 1);
            // Pixels whose source lies outside the bitmap keep the destination's colour.
            if (col < 0 || col >= d.width || row < 0 || row >= std::abs(d.height)) continue;
            mix(u, v, int(col), int(row), src.At(u, v), dst.At(u, v));
        }
    }
    Paint(&box, [&] { gdi::BitBlt(FDC, box.left, box.top, bw, bh, dst.DC(), 0, 0, gdi::SRCCOPY); });
}

void Player::PackedBlit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p,
                        size_t at, uint32_t rop, int scans, int startScan) {
    // The packed bitmap starts at at and runs to the record's end: its header, then colours, then
    // bits.
    const uint32_t headerSize = p.U32(at);
    const uint16_t bits = p.U16(at + 14);
    const uint32_t compression = p.U32(at + 16), used = p.U32(at + 32);
    if (headerSize < 40 || headerSize > p.Size() - at || bits == 0 || bits > 32) bad();
    const size_t colors = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : 0;
    // 40 bytes of header, the colour table and the masks a bit-field bitmap adds after a plain
    // header: 8 bits with no count given take 40 + 1024 = 1064 bytes before the bits.
    const size_t info = headerSize + colors * 4 + (compression == gdi::BI_BITFIELDS && headerSize == 40 ? 12 : 0);
    if (info > p.Size() - at) bad();
    Blit(x, y, w, h, sx, sy, sw, sh, p, at, info, at + info, p.Size() - at - info, rop, scans, startScan);
}

void Player::PatBlt(double x, double y, double w, double h, uint32_t rop) {
    Pt a = Map(x, y), b = Map(x + w, y + h);
    Cover(a), Cover(b);
    if (!FDC) return;
    const uint8_t rop3 = uint8_t(rop >> 16);
    // the operation combines brush and destination; with no brush there is nothing to combine
    const bool usesBrush = ((rop3 >> 4) ^ rop3) & 0x0F;
    if (usesBrush && FState.brush.null) return;
    // The mapped corners rounded and put in order, so the pattern covers the same pixels whichever
    // way the rectangle runs.
    const int l = int(std::lround(std::min(a.x, b.x))), t = int(std::lround(std::min(a.y, b.y)));
    const int r = int(std::lround(std::max(a.x, b.x))), btm = int(std::lround(std::max(a.y, b.y)));
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    const gdi::RECT extent{l, t, r, btm};
    Paint(&extent, [&] { gdi::PatBlt(FDC, l, t, r - l, btm - t, rop); });
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}

size_t Player::NewObject(const Object& o) {
    // a Windows metafile takes the lowest free slot; an enhanced one names its slot
    if (!FFree.empty()) {
        const size_t i = *FFree.begin();
        FFree.erase(FFree.begin());
        FObjects[i] = o;
        return i;
    }
    if (FObjects.size() >= kMaxObjects) bad();
    FObjects.push_back(o);
    return FObjects.size() - 1;
}

void Player::Select(size_t index) {
    // An index with no slot is ignored; an empty or unknown slot changes nothing.
    if (index >= FObjects.size()) return;
    const Object& o = FObjects[index];
    if (o.kind == Object::Pen) FState.pen = o.pen;
    if (o.kind == Object::Brush) FState.brush = o.brush;
    if (o.kind == Object::Font) FState.font = o.font;
    // Selecting a region replaces the clip with it, mapped by the transform in force now.
    if (o.kind == Object::Rgn) Clip(LogicalRects(o.rects), RegionMode::Copy);
}

void Player::Text(double x, double y, const std::string& utf8, uint32_t options, const double* rect,
                  const std::vector<double>& dx) {
    // kCenter includes kRight's bit and kBaseline includes kBottom's, so the code tests for them
    // first by comparing the masked value.
    constexpr uint32_t kUpdateCP = 1, kRight = 2, kCenter = 6, kBottom = 8, kBaseline = 24;
    const uint32_t align = FState.textAlign;
    // With the current-position flag the text starts where the last text or line left off.
    if (align & kUpdateCP) x = FState.curX, y = FState.curY;
    if (!FDC || FInPath) {
        // the box the text takes, as near as can be told without a font: characters
        // about six tenths of the height wide, or their advances; a path takes the box
        const double h = FState.font.set && FState.font.height ? std::fabs(double(FState.font.height)) : 16;
        // Characters are counted as UTF-8 lead bytes, one for each character of the converted
        // string.
        const size_t chars = size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
        double w = 0;
        // Worked case: height 20 and five characters without advances give a width of 5 · 20 · 0.6
        // = 60, and baseline alignment puts the top at y − 16.
        if (dx.size() == chars) for (double d : dx) w += d;
        else w = double(chars) * h * 0.6;
        const double l = (align & kCenter) == kCenter ? x - w / 2 : (align & kRight) ? x - w : x;
        const double t = (align & kBaseline) == kBaseline ? y - h * 0.8 : (align & kBottom) ? y - h : y;
        if (FInPath) {
            // Inside a path the text adds its box as a figure, not glyph outlines.
            Shape({{{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}}}, false);
            return;
        }
        Cover(Map(l, t)), Cover(Map(l + w, t + h));
        if (rect && (options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED))) Cover(Map(rect[0], rect[1])), Cover(Map(rect[2], rect[3]));
        return;
    }
    gdi::LOGFONT lf;
    if (FState.font.set) {
        // the height maps as the other coordinates; a hostile one stays drawable
        const double h = std::min(std::fabs(FState.font.height) * ScaleY(), 2048.0);
        // A nonzero height is at least one pixel, capped at 2048, and keeps the record's sign;
        // zero keeps the GDI's own choice of height.
        lf.lfHeight = FState.font.height == 0 ? 0 : std::max(1, int(std::lround(h)));
        if (FState.font.height < 0) lf.lfHeight = -lf.lfHeight;
        lf.lfWeight = FState.font.weight;
        lf.lfItalic = FState.font.italic;
        lf.lfUnderline = FState.font.underline;
        lf.lfStrikeOut = FState.font.strikeOut;
        // At most LF_FACESIZE − 1 bytes are copied, so the name fits the face buffer.
        std::strncpy(lf.lfFaceName, FState.font.face.c_str(), gdi::LF_FACESIZE - 1);
    }
    gdi::HFONT font = gdi::CreateFontIndirect(&lf);
    gdi::HGDIOBJ oldFont = gdi::SelectObject(FDC, font);
    const COLORREF oldText = gdi::SetTextColor(FDC, FState.textColor & 0xFFFFFF);
    const COLORREF oldBk = gdi::SetBkColor(FDC, FState.bkColor & 0xFFFFFF);
    const int oldMode = gdi::SetBkMode(FDC, FState.bkMode == gdi::TRANSPARENT ? gdi::TRANSPARENT : gdi::OPAQUE);
    // advances in device pixels, when the record gives one for every character
    std::vector<int> adv;
    const double sx = ScaleX();
    const size_t chars = size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
    double width = 0;
    if (!dx.empty() && dx.size() == chars) {
        // the run's width stays well within an int however many characters it has
        const double most = std::min(1e5, double(1 << 30) / double(chars));
        for (double d : dx) adv.push_back(int(std::lround(std::clamp(d * sx, -most, most))));
        for (int a : adv) width += a;
    } else {
        gdi::SIZE size{};
        // Without usable advances the width comes from the font just selected.
        if (gdi::GetTextExtentPoint32(FDC, utf8.data(), int(utf8.size()), &size)) width = size.cx;
    }
    gdi::TEXTMETRIC tm{};
    gdi::GetTextMetrics(FDC, &tm);
    Pt q = Map(x, y);
    if ((align & kCenter) == kCenter) q.x -= width / 2;
    else if (align & kRight) q.x -= width;
    // Baseline alignment lifts by the font's ascent, bottom alignment by its full height.
    if ((align & kBaseline) == kBaseline) q.y -= tm.tmAscent;
    else if (align & kBottom) q.y -= tm.tmHeight;
    gdi::RECT r{};
    const uint32_t opts = options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED);
    // The rectangle is mapped and put in order only when it is to be filled or to clip.
    if (rect && opts) {
        Pt a = Map(rect[0], rect[1]), b = Map(rect[2], rect[3]);
        r = gdi::RECT{int(std::lround(std::min(a.x, b.x))), int(std::lround(std::min(a.y, b.y))),
                      int(std::lround(std::max(a.x, b.x))), int(std::lround(std::max(a.y, b.y)))};
    }
    Paint(nullptr, [&] {
        gdi::ExtTextOut(FDC, int(std::lround(q.x)), int(std::lround(q.y)), rect ? opts : 0, rect && opts ? &r : nullptr,
                        utf8.data(), gdi::UINT(utf8.size()), adv.empty() ? nullptr : adv.data());
    });
    // The current position moves by the width in logical units; centred text leaves it where it
    // was, and a zero scale would divide by zero.
    if ((align & kUpdateCP) && sx > 0) {
        if ((align & kCenter) != kCenter) FState.curX += ((align & kRight) ? -width : width) / sx;
    }
    // The device's text settings are put back in reverse order of setting, so later records see
    // them unchanged.
    gdi::SetBkMode(FDC, oldMode);
    gdi::SetBkColor(FDC, oldBk);
    gdi::SetTextColor(FDC, oldText);
    gdi::SelectObject(FDC, oldFont);
    gdi::DeleteObject(font);
}

// Windows code page 1252 text to UTF-8, one character a byte.
std::string ansiToUtf8(const uint8_t* s, size_t n) {
    std::u16string w;
    w.reserve(n);
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Only bytes 0x80 to 0x9F go through the table; every other byte is the code point of the same
    // value.
    for (size_t i = 0; i < n; ++i) w.push_back(s[i] >= 0x80 && s[i] < 0xA0 ? high[s[i] - 0x80] : char16_t(s[i]));
    return rtl::WideToUtf8(w);
}

// A font object; styles holds the italic, underline and strike-out bytes.
Object fontOf(int height, int weight, const uint8_t* styles, std::string face) {
    // styles must point at three readable bytes; both callers get them from a checked Ptr.
    Object o;
    o.kind = Object::Font;
    o.font = FontState{true, height, weight, styles[0] != 0, styles[1] != 0, styles[2] != 0, std::move(face)};
    return o;
}

// A face name of up to 32 bytes, to its terminator.
std::string faceName(const uint8_t* s, size_t n) {
    size_t len = 0;
    while (len < n && s[len]) ++len;
    return ansiToUtf8(s, len);
}

void Player::SelectStock(uint32_t index) {
    static const COLORREF grays[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
    // Indices 0 to 4 give solid brushes from white to black, 5 a null brush, 6 a white pen, 7 a
    // black pen and 8 a null pen; any other index changes nothing.
    if (index <= 4) FState.brush = BrushState{false, grays[index]};
    else if (index == 5) FState.brush = BrushState{true, 0};
    else if (index == 6) FState.pen = PenState{false, 0, 0xFFFFFF};
    else if (index == 7) FState.pen = PenState{false, 0, 0};
    else if (index == 8) FState.pen = PenState{true, 0, 0};
}

BrushState brushOf(uint32_t style, COLORREF color) {
    // hatches are drawn in their colour; pattern brushes are not drawn
    return BrushState{style == 1 || style == 3 || style == 5 || style > 6, color & 0xFFFFFF};
}

PenState penOf(uint32_t style, int width, COLORREF color) {
    // Only the low four bits choose the style, and 5 there makes the pen null; a negative width
    // counts as 0.
    return PenState{(style & 0xF) == 5, std::max(width, 0), color & 0xFFFFFF};
}

void Player::Wmf(uint16_t f, const Params& p) {
    // The record lists its coordinates last to first: bottom, right, top, left.
    auto rectShape = [&](bool fill) {
        double b = p.I16(0), r = p.I16(2), t = p.I16(4), l = p.I16(6);
        Shape({{{l, t}, {r, t}, {r, b}, {l, b}}}, fill);
    };
    auto points = [&](size_t at, size_t count) {
        // The count is capped first, so at + 4·count cannot wrap before Need checks it.
        if (count > kMaxPoints) bad();
        p.Need(at + 4 * count);
        std::vector<Pt> pts(count);
        for (size_t i = 0; i < count; ++i) pts[i] = {double(p.I16(at + 4 * i)), double(p.I16(at + 4 * i + 2))};
        return pts;
    };
    switch (f) {
        case 0x0103: FState.mapMode = p.I16(0); break;
        // Window origin and extent records give y before x.
        case 0x020B: FState.winOrgY = p.I16(0), FState.winOrgX = p.I16(2); break;
        case 0x020C: FState.winExtY = p.I16(0), FState.winExtX = p.I16(2); break;
        case 0x020D:
        // The record is only checked for length, since the caller's target rectangle stands for
        // the viewport.
        case 0x020E: p.Need(4); break;  // the caller's viewport is the target
        case 0x0106: FState.alternate = p.U16(0) != 2; break;
        case 0x001E: Save(); break;
        case 0x0127: Restore(p.I16(0)); break;
        case 0x012D: Select(p.U16(0)); break;
        case 0x01F0: {
            size_t i = p.U16(0);
            // A slot that is already empty is left alone, so deleting it twice frees it once.
            if (i < FObjects.size() && FObjects[i].kind != Object::None) {
                FObjects[i] = Object{};
                FFree.insert(i);
            }
            break;
        }
        case 0x02FA: {
            Object o;
            o.kind = Object::Pen;
            // Style at 0, width at 2 as the x of a point whose y at 4 is not read, colour at 6.
            o.pen = penOf(p.U16(0), p.I16(2), p.U32(6));
            NewObject(o);
            break;
        }
        case 0x02FC: {
            Object o;
            o.kind = Object::Brush;
            o.brush = brushOf(p.U16(0), p.U32(2));
            NewObject(o);
            break;
        }
        case 0x02FB: {
            const uint8_t* styles = p.Ptr(10, 8);
            // the face name fills the rest of the record, up to 32 bytes
            const size_t n = std::min<size_t>(p.Size() - 18, gdi::LF_FACESIZE);
            Object o = fontOf(p.I16(0), p.I16(8), styles, faceName(p.Ptr(18, n), n));
            NewObject(o);
            break;
        }
        case 0x0209: FState.textColor = p.U32(0); break;
        case 0x0201: FState.bkColor = p.U32(0); break;
        case 0x0102: FState.bkMode = p.U16(0); break;
        case 0x012E: FState.textAlign = p.U16(0); break;
        case 0x0521: {
            // The string is padded to an even length, and the y and x that follow start after the
            // padding: 5 bytes take 6.
            const size_t n = p.U16(0), padded = (n + 1) & ~size_t(1);
            const uint8_t* str = p.Ptr(2, n);
            const double y = p.I16(2 + padded), x = p.I16(4 + padded);
            Text(x, y, ansiToUtf8(str, n), 0, nullptr, {});
            break;
        }
        case 0x0A32: {
            const double y = p.I16(0), x = p.I16(2);
            const size_t n = p.U16(4);
            const uint16_t options = p.U16(6);
            // the rectangle is there only for opaque or clipped output
            const bool hasRect = options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED);
            double rect[4] = {};
            size_t at = 8;
            if (hasRect) {
                for (int k = 0; k < 4; ++k) rect[k] = p.I16(at + 2 * size_t(k));
                at += 8;
            }
            const size_t padded = (n + 1) & ~size_t(1);
            const uint8_t* str = p.Ptr(at, n);
            at += padded;
            std::vector<double> dx;
            // Advances are read only when the record holds one for every byte; otherwise Text
            // measures with the font.
            if (n && p.Size() >= at + 2 * n)
                for (size_t i = 0; i < n; ++i) dx.push_back(p.I16(at + 2 * i));
            Text(x, y, ansiToUtf8(str, n), options, hasRect ? rect : nullptr, dx);
            break;
        }
        case 0x00F7:
        case 0x01F9:
        case 0x0142: {
            Object o;
            // These objects draw nothing but still take slots, so later objects keep the numbers
            // the records expect.
            o.kind = Object::Other;
            NewObject(o);
            break;
        }
        case 0x06FF: {
            // a region takes its slot even when its scans do not fit
            Object o;
            o.kind = Object::Rgn;
            o.rects = WmfRegion(p);
            NewObject(o);
            break;
        }
        // The clip is cut to the rectangle, or the rectangle is cut out of it, in the order left,
        // top, right, bottom read from the end.
        case 0x0416: ClipRect(p.I16(6), p.I16(4), p.I16(2), p.I16(0), RegionMode::And); break;
        case 0x0415: ClipRect(p.I16(6), p.I16(4), p.I16(2), p.I16(0), RegionMode::Diff); break;
        // The offset gives y before x.
        case 0x0220: OffsetClip(p.I16(2), p.I16(0)); break;
        case 0x012C: {
            const size_t i = p.U16(0);
            if (i < FObjects.size() && FObjects[i].kind == Object::Rgn) Clip(LogicalRects(FObjects[i].rects), RegionMode::Copy);
            else FState.clip.reset();
            break;
        }
        case 0x0128:
        case 0x012B: {
            // a region filled with a brush object, or with the current brush
            const size_t i = p.U16(0);
            // A missing region or a missing brush object leaves the record without effect.
            if (i >= FObjects.size() || FObjects[i].kind != Object::Rgn) break;
            BrushState brush = FState.brush;
            if (f == 0x0128) {
                const size_t b = p.U16(2);
                if (b >= FObjects.size() || FObjects[b].kind != Object::Brush) break;
                brush = FObjects[b].brush;
            }
            Region area = LogicalRects(FObjects[i].rects);
            if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
            if (!brush.null) PaintRegion(area, brush.color);
            break;
        }
        case 0x0D33: {
            // Source origin, size and destination are read last to first; the source's size is
            // also the destination's.
            const int scans = p.U16(2), start = p.U16(4), ys = p.I16(6), xs = p.I16(8), h = p.I16(10), w = p.I16(12);
            const double yd = p.I16(14), xd = p.I16(16);
            PackedBlit(xd, yd, w, h, xs, ys, w, h, p, 18, gdi::SRCCOPY, scans, start);
            break;
        }
        case 0x0214: MoveTo(p.I16(2), p.I16(0)); break;
        case 0x0213: {
            double y = p.I16(0), x = p.I16(2);
            // A line is a joined open shape from the current position, which then moves to its
            // end.
            Shape({{{FState.curX, FState.curY}, {x, y}}}, false, false, true);
            FState.curX = x, FState.curY = y;
            break;
        }
        case 0x041B: rectShape(true); break;
        case 0x061C: {
            double h = p.I16(0), w = p.I16(2), b = p.I16(4), r = p.I16(6), t = p.I16(8), l = p.I16(10);
            Shape({RoundRectPoints(l, t, r, b, w, h)}, true);
            break;
        }
        case 0x0418: {
            double b = p.I16(0), r = p.I16(2), t = p.I16(4), l = p.I16(6);
            Shape({EllipsePoints(l, t, r, b)}, true);
            break;
        }
        case 0x0817:
        case 0x081A:
        case 0x0830: {
            double ye = p.I16(0), xe = p.I16(2), ys = p.I16(4), xs = p.I16(6), b = p.I16(8), r = p.I16(10),
                   t = p.I16(12), l = p.I16(14);
            std::vector<Pt> arc = ArcPoints(l, t, r, b, xs, ys, xe, ye);
            if (f == 0x081A) arc.push_back({(l + r) / 2, (t + b) / 2});
            // Only the first function leaves the arc open and unfilled; the others close it, and
            // one adds the centre first, so its outline runs from the arc's end to the centre and
            // back.
            Shape({arc}, f != 0x0817, f != 0x0817);
            break;
        }
        case 0x0324:
        case 0x0325: {
            size_t n = p.U16(0);
            // One function fills and closes the points, the other strokes them open.
            Shape({points(2, n)}, f == 0x0324, f == 0x0324);
            break;
        }
        case 0x0538: {
            // A count of polygons, one count of points for each, then all the points in order.
            size_t polys = p.U16(0), at = 2 + 2 * polys;
            p.Need(at);
            std::vector<std::vector<Pt>> all;
            for (size_t i = 0; i < polys; ++i) {
                size_t n = p.U16(2 + 2 * i);
                all.push_back(points(at, n));
                at += 4 * n;
            }
            Shape(all, true);
            break;
        }
        case 0x041F: {
            COLORREF c = p.U32(0);
            double y = p.I16(4), x = p.I16(6);
            Pt q = Map(x, y);
            Cover(q);
            setPixel(q, c);
            break;
        }
        case 0x061D: PatBlt(p.I16(8), p.I16(6), p.I16(4), p.I16(2), p.U32(0)); break;
        case 0x0B41:
        case 0x0940: {
            // with a bitmap when the record is longer than the parameters alone
            const bool stretch = f == 0x0B41;
            const size_t words = stretch ? 10 : 8;
            const uint32_t rop = p.U32(0);
            // With no room for a bitmap past the parameters, the record only paints the brush over
            // the destination.
            if (p.Size() <= (words + 1) * 2) {
                // a reserved word after the source's fields, as in the unstretched form
                if (stretch) PatBlt(p.I16(20), p.I16(18), p.I16(16), p.I16(14), rop);
                else PatBlt(p.I16(16), p.I16(14), p.I16(12), p.I16(10), rop);
                break;
            }
            // The bitmap starts after the parameter words; an unstretched source has the
            // destination's size.
            const size_t dib = words * 2;
            int sh, sw, sy, sx;
            double dh, dw, dy, dx;
            if (stretch) {
                sh = p.I16(4), sw = p.I16(6), sy = p.I16(8), sx = p.I16(10);
                dh = p.I16(12), dw = p.I16(14), dy = p.I16(16), dx = p.I16(18);
            } else {
                sy = p.I16(4), sx = p.I16(6), dh = p.I16(8), dw = p.I16(10), dy = p.I16(12), dx = p.I16(14);
                sh = int(dh), sw = int(dw);
            }
            PackedBlit(dx, dy, dw, dh, sx, sy, sw, sh, p, dib, rop);
            break;
        }
        case 0x0F43: {
            const uint32_t rop = p.U32(0);
            int sh = p.I16(6), sw = p.I16(8), sy = p.I16(10), sx = p.I16(12);
            double dh = p.I16(14), dw = p.I16(16), dy = p.I16(18), dx = p.I16(20);
            // A stretch with its own source size and the bitmap after 22 bytes of parameters.
            PackedBlit(dx, dy, dw, dh, sx, sy, sw, sh, p, 22, rop);
            break;
        }
        default: break;  // palettes and escapes are not drawn
    }
}

// A Windows metafile region's rectangles in logical units: scans of a top, a bottom and
// pairs of left and right; as many scans as fit.
std::vector<std::array<double, 4>> Player::WmfRegion(const Params& p) const {
    std::vector<std::array<double, 4>> rects;
    // A region record shorter than its 22-byte header gives no rectangles, but NewObject still
    // gives it a slot.
    if (p.Size() < 22) return rects;
    const size_t scans = p.U16(10);
    size_t at = 22;
    // Each scan holds a count, top, bottom, the count values and a trailing count, 8 + 2·count
    // bytes: a count of 4 gives two rectangles in 16 bytes.
    for (size_t i = 0; i < scans && at + 6 <= p.Size(); ++i) {
        const size_t count = p.U16(at);
        const double top = p.I16(at + 2), bottom = p.I16(at + 4);
        // A scan past the record's end or past the rectangle cap stops the reading, keeping the
        // scans read so far.
        if (at + 8 + 2 * count > p.Size() || rects.size() + count / 2 > kMaxPoints) break;
        for (size_t k = 0; k + 1 < count; k += 2) rects.push_back({double(p.I16(at + 6 + 2 * k)), top, double(p.I16(at + 8 + 2 * k)), bottom});
        at += 8 + 2 * count;
    }
    return rects;
}

void Player::Emf(uint32_t type, const Params& p) {
    // Enhanced rectangles are 32-bit left, top, right, bottom.
    auto rect = [&](size_t at) {
        return std::array<double, 4>{double(p.I32(at)), double(p.I32(at + 4)), double(p.I32(at + 8)), double(p.I32(at + 12))};
    };
    // small reads 16-bit pairs, otherwise 32-bit pairs, both x before y.
    auto points = [&](size_t at, size_t count, bool small) {
        if (count > kMaxPoints) bad();
        const size_t step = small ? 4 : 8;
        p.Need(at + step * count);
        std::vector<Pt> pts(count);
        for (size_t i = 0; i < count; ++i)
            pts[i] = small ? Pt{double(p.I16(at + 4 * i)), double(p.I16(at + 4 * i + 2))}
                           : Pt{double(p.I32(at + 8 * i)), double(p.I32(at + 8 * i + 4))};
        return pts;
    };
    auto bezier = [this](const std::vector<Pt>& c, Pt start) {
        // Counts only against the record allowance; Shape counts the same points for the path when
        // they join it.
        Grow(1 + 16 * (c.size() / 3), false);
        std::vector<Pt> out{start};
        // Each three controls make 16 points on the curve: six controls give 1 + 32 points. A
        // group of fewer than three at the end is left out.
        for (size_t i = 0; i + 2 < c.size(); i += 3) {
            Pt p0 = out.back();
            for (int k = 1; k <= 16; ++k) {
                double t = k / 16.0, u = 1 - t;
                out.push_back({u * u * u * p0.x + 3 * u * u * t * c[i].x + 3 * u * t * t * c[i + 1].x + t * t * t * c[i + 2].x,
                               u * u * u * p0.y + 3 * u * u * t * c[i].y + 3 * u * t * t * c[i + 1].y + t * t * t * c[i + 2].y});
            }
        }
        return out;
    };
    switch (type) {
        // Window and viewport extents and origins are read x then y; Map reads them only in modes
        // 7 and 8.
        case 9: FState.winExtX = p.I32(0), FState.winExtY = p.I32(4); break;
        case 10: FState.winOrgX = p.I32(0), FState.winOrgY = p.I32(4); break;
        case 11: FState.vpExtX = p.I32(0), FState.vpExtY = p.I32(4); break;
        case 12: FState.vpOrgX = p.I32(0), FState.vpOrgY = p.I32(4); break;
        case 17: FState.mapMode = p.I32(0); break;
        case 19: FState.alternate = p.U32(0) != 2; break;
        case 33: Save(); break;
        case 34: Restore(p.I32(0)); break;
        case 35:
            // The six values replace the world transform as read.
            for (int i = 0; i < 6; ++i) FState.xf[i] = p.F32(size_t(4 * i));
            break;
        case 36: {
            double m[6];
            for (int i = 0; i < 6; ++i) m[i] = p.F32(size_t(4 * i));
            const uint32_t mode = p.U32(24);
            double* x = FState.xf;
            // Mode 1 resets to the identity, 2 and 3 multiply, 4 replaces; any other mode leaves
            // the transform unchanged.
            if (mode == 1) {
                const double id[6] = {1, 0, 0, 1, 0, 0};
                std::copy(id, id + 6, x);
            } else if (mode == 2 || mode == 3) {
                // left: the new transform applies first; right: after the current one
                const double* a = mode == 2 ? m : x;
                const double* b = mode == 2 ? x : m;
                // The affine product a·b, so a's transform is applied to a point first.
                double r[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                               a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
                std::copy(r, r + 6, x);
            } else if (mode == 4) {
                std::copy(m, m + 6, x);
            }
            break;
        }
        case 37: {
            uint32_t ih = p.U32(0);
            // The high bit marks a stock object; the other bits index the stock table.
            if (ih & 0x80000000u) SelectStock(ih & 0x7FFFFFFF);
            else Select(ih);
            break;
        }
        case 38:
        case 39:
        case 95: {
            const uint32_t ih = p.U32(0);
            if (ih >= kMaxObjects) bad();
            // Enhanced records name their slot; the table grows to reach it, up to kMaxObjects.
            if (ih >= FObjects.size()) FObjects.resize(ih + 1);
            Object o;
            // The extended pen's style, width and colour sit further in, after the fields that
            // lead the record.
            if (type == 38) o.kind = Object::Pen, o.pen = penOf(p.U32(4), p.I32(8), p.U32(16));
            else if (type == 39) o.kind = Object::Brush, o.brush = brushOf(p.U32(4), p.U32(8));
            else o.kind = Object::Pen, o.pen = penOf(p.U32(20), int(p.U32(24)), p.U32(32));
            FObjects[ih] = o;
            break;
        }
        case 18: FState.bkMode = int(p.U32(0)); break;
        case 22: FState.textAlign = p.U32(0); break;
        case 24: FState.textColor = p.U32(0); break;
        case 25: FState.bkColor = p.U32(0); break;
        case 82: {
            const uint32_t ih = p.U32(0);
            if (ih >= kMaxObjects) bad();
            if (ih >= FObjects.size()) FObjects.resize(ih + 1);
            // The face is 32 UTF-16 units from byte 32, read up to the first zero.
            const uint8_t* name = p.Ptr(32, 64);
            std::u16string face;
            for (size_t i = 0; i < 32 && rtl::LoadLE16(name + 2 * i); ++i) face.push_back(char16_t(rtl::LoadLE16(name + 2 * i)));
            FObjects[ih] = fontOf(p.I32(4), p.I32(20), p.Ptr(24, 8), rtl::WideToUtf8(face));
            break;
        }
        case 83:
        case 84: {
            const bool wide = type == 84;
            const double x = p.I32(28), y = p.I32(32);
            const uint32_t n = p.U32(36), offString = p.U32(40), options = p.U32(44), offDx = p.U32(64);
            double rect[4];
            for (int k = 0; k < 4; ++k) rect[k] = p.I32(48 + 4 * size_t(k));
            // offsets count from the record's start, 8 bytes before its parameters
            const size_t unit = wide ? 2 : 1;
            // Checking n against the record's size first keeps n·unit from wrapping below.
            if (n > p.Size()) bad();
            if (n && (offString < 8 || offString - 8 > p.Size() || n * unit > p.Size() - (offString - 8))) bad();
            std::string text;
            if (n) {
                const uint8_t* str = p.Ptr(offString - 8, n * unit);
                if (wide) {
                    std::u16string w(n, u'\0');
                    for (size_t i = 0; i < n; ++i) w[i] = char16_t(rtl::LoadLE16(str + 2 * i));
                    text = rtl::WideToUtf8(w);
                } else {
                    text = ansiToUtf8(str, n);
                }
            }
            std::vector<double> dx;
            if (n && offDx) {
                // with ETO_PDY each character has a vertical advance after its horizontal one
                const size_t step = (options & 0x2000) ? 8 : 4;
                if (offDx < 8 || offDx - 8 > p.Size() || n * step > p.Size() - (offDx - 8)) bad();
                for (size_t i = 0; i < n; ++i) dx.push_back(p.I32(offDx - 8 + step * i));
            }
            Text(x, y, text, options, rect, dx);
            break;
        }
        case 40: {
            uint32_t ih = p.U32(0);
            // Enhanced deletions empty the slot without freeing it for NewObject, since each
            // record names its own slot.
            if (ih < FObjects.size()) FObjects[ih] = Object{};
            break;
        }
        case 27: MoveTo(p.I32(0), p.I32(4)); break;
        case 54: {
            double x = p.I32(0), y = p.I32(4);
            // A joined open shape from the current position, which then moves to the line's end.
            Shape({{{FState.curX, FState.curY}, {x, y}}}, false, false, true);
            FState.curX = x, FState.curY = y;
            break;
        }
        case 43: {
            auto r = rect(0);
            Shape({{{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}}}, true);
            break;
        }
        case 44: {
            auto r = rect(0);
            Shape({RoundRectPoints(r[0], r[1], r[2], r[3], p.I32(16), p.I32(20))}, true);
            break;
        }
        case 42: {
            auto r = rect(0);
            Shape({EllipsePoints(r[0], r[1], r[2], r[3])}, true);
            break;
        }
        case 45:
        case 46:
        case 47: {
            auto r = rect(0);
            std::vector<Pt> arc = ArcPoints(r[0], r[1], r[2], r[3], p.I32(16), p.I32(20), p.I32(24), p.I32(28));
            if (type == 47) arc.push_back({(r[0] + r[2]) / 2, (r[1] + r[3]) / 2});
            Shape({arc}, type != 45, type != 45);
            break;
        }
        case 3:
        case 4:
        case 86:
        case 87:
        case 2:
        case 85:
        case 5:
        case 6:
        case 88:
        case 89: {
            // The types from 85 on read 16-bit points.
            const bool small = type >= 85;
            const size_t n = p.U32(16);
            std::vector<Pt> pts = points(20, n, small);
            const bool to = type == 5 || type == 6 || type == 88 || type == 89;
            const bool curve = type == 2 || type == 85 || type == 5 || type == 88;
            if (curve) {
                // Forms that go on from the current position start there; the others use their
                // first point as the start, not as a control.
                Pt start = to ? Pt{FState.curX, FState.curY} : (pts.empty() ? Pt{0, 0} : pts[0]);
                std::vector<Pt> controls(pts.begin() + (to || pts.empty() ? 0 : 1), pts.end());
                pts = bezier(controls, start);
            } else if (to) {
                // A polyline going on from the current position gets that position as its first
                // point.
                pts.insert(pts.begin(), Pt{FState.curX, FState.curY});
            }
            // The current position follows the last point, so the next such record continues from
            // it.
            if (to && !pts.empty()) FState.curX = pts.back().x, FState.curY = pts.back().y;
            const bool polygon = type == 3 || type == 86;
            Shape({pts}, polygon, polygon, to);
            break;
        }
        case 7:
        case 8:
        case 90:
        case 91: {
            const bool small = type >= 90, polygon = type == 8 || type == 91;
            // The count of polygons is capped before the table of counts is checked.
            const size_t polys = p.U32(16);
            if (polys > kMaxPoints) bad();
            // The point counts start at byte 24, the points right after them.
            size_t at = 24 + 4 * polys;
            p.Need(at);
            std::vector<std::vector<Pt>> all;
            for (size_t i = 0; i < polys; ++i) {
                size_t n = p.U32(24 + 4 * i);
                all.push_back(points(at, n, small));
                at += (small ? 4 : 8) * n;
            }
            Shape(all, polygon, polygon);
            break;
        }
        case 15: {
            double x = p.I32(0), y = p.I32(4);
            COLORREF c = p.U32(8);
            Pt q = Map(x, y);
            Cover(q);
            setPixel(q, c);
            break;
        }
        case 81: {
            const int xd = p.I32(16), yd = p.I32(20), xs = p.I32(24), ys = p.I32(28), cxs = p.I32(32), cys = p.I32(36);
            const uint32_t offBmi = p.U32(40), cbBmi = p.U32(44), offBits = p.U32(48), cbBits = p.U32(52);
            const uint32_t rop = p.U32(60);
            const int cxd = p.I32(64), cyd = p.I32(68);
            // offsets count from the record's start, 8 bytes before its parameters
            if (offBmi < 8 || offBits < 8) bad();
            Blit(xd, yd, cxd, cyd, xs, ys, cxs, cys, p, offBmi - 8, cbBmi, offBits - 8, cbBits, rop);
            break;
        }
        case 76:
        case 77: {
            const int xd = p.I32(16), yd = p.I32(20), cxd = p.I32(24), cyd = p.I32(28);
            const uint32_t rop = p.U32(32);
            // the source's origin, transform, background colour and colour usage come before
            // the bitmap's offsets and sizes; a stretch gives the source's size after them
            const int xs = p.I32(36), ys = p.I32(40);
            const uint32_t offBmi = p.U32(76), cbBmi = p.U32(80), offBits = p.U32(84), cbBits = p.U32(88);
            const int cxs = type == 77 ? p.I32(92) : cxd, cys = type == 77 ? p.I32(96) : cyd;
            // A zero-sized bitmap header means no source: the record only paints with the brush.
            if (cbBmi == 0) {
                PatBlt(xd, yd, cxd, cyd, rop);
                break;
            }
            if (offBmi < 8 || offBits < 8) bad();
            Blit(xd, yd, cxd, cyd, xs, ys, cxs, cys, p, offBmi - 8, cbBmi, offBits - 8, cbBits, rop);
            break;
        }
        case 78: {
            // a transfer whose mask chooses the foreground or the background operation
            const int xd = p.I32(16), yd = p.I32(20), cxd = p.I32(24), cyd = p.I32(28);
            // The low 24 bits are the raster operation used when there is no mask.
            const uint32_t rop4 = p.U32(32);
            const int xs = p.I32(36), ys = p.I32(40), xm = p.I32(92), ym = p.I32(96);
            const uint32_t offBmi = p.U32(76), cbBmi = p.U32(80), offBits = p.U32(84), cbBits = p.U32(88);
            const uint32_t offMask = p.U32(104), cbMask = p.U32(108), offMaskBits = p.U32(112), cbMaskBits = p.U32(116);
            if (offBmi < 8 || offBits < 8) bad();
            // Without a mask the foreground operation alone is drawn as an ordinary transfer.
            if (cbMask == 0) {
                Blit(xd, yd, cxd, cyd, xs, ys, cxd, cyd, p, offBmi - 8, cbBmi, offBits - 8, cbBits, rop4 & 0xFFFFFF);
                break;
            }
            if (offMask < 8 || offMaskBits < 8) bad();
            const Dib d = readDib(p, offBmi - 8, cbBmi, offBits - 8, cbBits, -1);
            const Dib m = readDib(p, offMask - 8, cbMask, offMaskBits - 8, cbMaskBits, -1);
            Cover(Map(xd, yd)), Cover(Map(double(xd) + cxd, double(yd) + cyd));
            // Only one-bit masks are read; any other depth makes the record bad.
            if (m.bits && m.bitCount != 1) bad();
            if (!m.bits) break;
            // A set mask bit uses the third byte of rop4 as the operation, a clear bit the top
            // byte.
            const uint8_t fore = uint8_t(rop4 >> 16), back = uint8_t(rop4 >> 24);
            const gdi::COLORREF brush = FState.brush.color;
            needRect(xs, ys, cxd, cyd);
            needRect(xm, ym, cxd, cyd);
            const int64_t top = d.height < 0 ? ys : int64_t(d.height) - ys - cyd;
            Composite(xd, yd, cxd, cyd, xs, ys, cxd, cyd, d, [&](int, int, int col, int row, uint8_t* src, uint8_t* dst) {
                // The mask's coordinates move with the source's: mr counts rows from the top of
                // the source rectangle.
                const int64_t mc = int64_t(xm) + col - xs, mr = int64_t(ym) + row - top;
                bool set = false;
                if (mc >= 0 && mc < m.width && mr >= 0 && mr < std::abs(m.height)) {
                    const size_t stored = size_t(m.height > 0 ? m.height - 1 - mr : mr);
                    // Mask bits run from the high bit of each byte: column 10 is bit 5 of byte 1.
                    set = m.bits[stored * m.rowBytes + size_t(mc) / 8] >> (7 - mc % 8) & 1;
                }
                auto rgb = [](const uint8_t* q) { return uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16; };
                const uint32_t r = rop3(set ? fore : back, brush, rgb(src), rgb(dst));
                dst[0] = uint8_t(r >> 16), dst[1] = uint8_t(r >> 8), dst[2] = uint8_t(r);
            });
            break;
        }
        case 114:
        case 116: {
            // a bitmap blended over the picture by its alpha, or put down but for one colour
            const int xd = p.I32(16), yd = p.I32(20), cxd = p.I32(24), cyd = p.I32(28);
            const uint32_t how = p.U32(32);
            const int xs = p.I32(36), ys = p.I32(40), cxs = p.I32(92), cys = p.I32(96);
            const uint32_t offBmi = p.U32(76), cbBmi = p.U32(80), offBits = p.U32(84), cbBits = p.U32(88);
            if (offBmi < 8 || offBits < 8) bad();
            const Dib d = readDib(p, offBmi - 8, cbBmi, offBits - 8, cbBits, -1);
            Cover(Map(xd, yd)), Cover(Map(double(xd) + cxd, double(yd) + cyd));
            if (type == 116) {
                // Type 116 copies every source pixel except those of exactly this colour.
                const gdi::COLORREF key = how & 0xFFFFFF;
                Composite(xd, yd, cxd, cyd, xs, ys, cxs, cys, d, [&](int, int, int, int, uint8_t* src, uint8_t* dst) {
                    if ((uint32_t(src[2]) | uint32_t(src[1]) << 8 | uint32_t(src[0]) << 16) != key)
                        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
                });
                break;
            }
            // The constant alpha is byte 2 of the record's blend value; byte 3's low bit turns on
            // per-pixel alpha, used only for 32-bit bitmaps.
            const unsigned constant = how >> 16 & 0xFF;
            const bool perPixel = (how >> 24 & 1) && d.bitCount == 32;
            Composite(xd, yd, cxd, cyd, xs, ys, cxs, cys, d, [&](int, int, int col, int row, uint8_t* src, uint8_t* dst) {
                // the bitmap's colours are premultiplied by its alpha when it has one
                unsigned a = constant;
                if (perPixel) {
                    const size_t stored = size_t(d.height > 0 ? d.height - 1 - row : row);
                    // A pixel's own alpha is scaled by the constant one; the colours are
                    // premultiplied, so they take only the constant.
                    a = d.bits[stored * d.rowBytes + 4 * size_t(col) + 3] * constant / 255;
                }
                for (int k = 0; k < 3; ++k) {
                    const unsigned s = perPixel ? src[k] * constant / 255 : src[k] * a / 255;
                    // Without per-pixel alpha, constant 128, source 200 and destination 100 give
                    // 100 + 49 = 149.
                    dst[k] = uint8_t(std::min(255u, s + dst[k] * (255 - a) / 255));
                }
            });
            break;
        }
        case 79: {
            // a parallelogram's transfer: drawn when it is an upright rectangle
            const double x0 = p.I32(16), y0 = p.I32(20), x1 = p.I32(24), y1 = p.I32(28), x2 = p.I32(32), y2 = p.I32(36);
            const int xs = p.I32(40), ys = p.I32(44), cxs = p.I32(48), cys = p.I32(52);
            const uint32_t offBmi = p.U32(88), cbBmi = p.U32(92), offBits = p.U32(96), cbBits = p.U32(100);
            if (offBmi < 8 || offBits < 8) bad();
            // Only a parallelogram whose corners make an upright rectangle is drawn; any other is
            // only covered.
            if (y1 != y0 || x2 != x0) {
                Cover(Map(x0, y0)), Cover(Map(x1, y1)), Cover(Map(x2, y2));
                break;
            }
            Blit(x0, y0, x1 - x0, y2 - y0, xs, ys, cxs, cys, p, offBmi - 8, cbBmi, offBits - 8, cbBits, gdi::SRCCOPY);
            break;
        }
        case 31:
        case 32: {
            // the extent times a fraction in each direction
            const double xn = p.I32(0), xd = p.I32(4), yn = p.I32(8), yd = p.I32(12);
            // A zero denominator leaves the extent unchanged, so it never divides by zero.
            if (!xd || !yd) break;
            double& ex = type == 31 ? FState.vpExtX : FState.winExtX;
            double& ey = type == 31 ? FState.vpExtY : FState.winExtY;
            // Type 31 scales the viewport extent and type 32 the window's, each by numerator over
            // denominator.
            ex = ex * xn / xd, ey = ey * yn / yd;
            break;
        }
        case 26: OffsetClip(p.I32(0), p.I32(4)); break;
        case 29:
        case 30: {
            auto r = rect(0);
            ClipRect(r[0], r[1], r[2], r[3], type == 30 ? RegionMode::And : RegionMode::Diff);
            break;
        }
        case 75: {
            const uint32_t size = p.U32(0), mode = p.U32(4);
            if (size == 0) {
                // no region: a copy makes the whole device the clip again
                if (mode == 5) FState.clip.reset();
                break;
            }
            Clip(RegionData(p, 8, size), regionMode(mode));
            break;
        }
        case 71:
        case 73:
        case 74: {
            // a region filled with a brush object, the current brush, or inverted
            const uint32_t size = p.U32(16);
            const bool fill = type == 71;
            Region area = RegionData(p, fill ? 24 : 20, size);
            if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
            if (type == 73) {
                const gdi::RECT box = area.Bounds();
                if (area.Empty() || !FDC) break;
                const std::shared_ptr<const Region> clip = FState.clip;
                // The region becomes the clip for this one operation, so only its pixels are
                // inverted, and the old clip comes back after.
                FState.clip = std::make_shared<const Region>(area);
                Paint(&box, [&] { gdi::PatBlt(FDC, box.left, box.top, box.right - box.left, box.bottom - box.top, gdi::DSTINVERT); });
                FState.clip = clip;
                break;
            }
            BrushState brush = FState.brush;
            if (fill) {
                const uint32_t ih = p.U32(20);
                if (ih & 0x80000000u) {
                    // A stock brush is looked up by selecting it and then putting the current
                    // brush back.
                    const BrushState keep = FState.brush;
                    SelectStock(ih & 0x7FFFFFFF);
                    brush = FState.brush;
                    FState.brush = keep;
                } else if (ih < FObjects.size() && FObjects[ih].kind == Object::Brush) {
                    brush = FObjects[ih].brush;
                } else {
                    break;
                }
            }
            if (!brush.null) PaintRegion(area, brush.color);
            break;
        }
        case 59:
            // A new path drops any earlier one, ended or not.
            FInPath = true, FFigureOpen = false, FWidened = false;
            ClearPath();
            break;
        case 60: FInPath = false, FFigureOpen = false; break;
        case 61:
            // Closing marks the open figure closed, so the stroke joins its ends.
            if (FInPath && FFigureOpen && !FPath.empty()) FPath.back().closed = true;
            FFigureOpen = false;
            break;
        case 62: PathFill(true, false); break;
        case 63: PathFill(true, true); break;
        case 64: PathFill(false, true); break;
        // Every curve is already turned into lines when it joins the path.
        case 65: break;  // the path's curves are lines already
        case 66: WidenPath(); break;
        case 67:
            if (FInPath) break;
            // The path becomes a region within the device box and is combined into the clip by the
            // record's mode; the path is dropped afterwards.
            Clip(gdi::ScanPolygons(PathPolygons(), FWidened ? false : FState.alternate, FWhole), regionMode(p.U32(0)));
            ClearPath();
            FWidened = false;
            break;
        case 68:
            FInPath = FFigureOpen = FWidened = false;
            ClearPath();
            break;
        case 55: {
            // a line from the current position to the arc's start, then the arc
            auto r = rect(0);
            std::vector<Pt> arc = ArcPoints(r[0], r[1], r[2], r[3], p.I32(16), p.I32(20), p.I32(24), p.I32(28));
            // The arc starts from the current position, so a line joins it to the arc's start.
            arc.insert(arc.begin(), Pt{FState.curX, FState.curY});
            Shape({arc}, false, false, true);
            FState.curX = arc.back().x, FState.curY = arc.back().y;
            break;
        }
        case 41: {
            const double cx = p.I32(0), cy = p.I32(4), radius = p.U32(8);
            // The sweep is held to ten turns either way; points come every 4 degrees with at least
            // two segments, so a 90-degree sweep makes 22.
            const double start = p.F32(12), sweep = std::clamp(double(p.F32(16)), -3600.0, 3600.0);
            std::vector<Pt> arc{{FState.curX, FState.curY}};
            const int n = std::max(2, int(std::fabs(sweep) / 4));
            for (int i = 0; i <= n; ++i) {
                const double a = (start + sweep * i / n) * M_PI / 180;
                arc.push_back({cx + radius * std::cos(a), cy - radius * std::sin(a)});
            }
            Shape({arc}, false, false, true);
            FState.curX = arc.back().x, FState.curY = arc.back().y;
            break;
        }
        case 56:
        case 92: {
            // points with their kinds: move, line or three of a curve, and whether the figure closes
            const bool small = type == 92;
            const size_t n = p.U32(16);
            if (n > kMaxPoints) bad();
            const std::vector<Pt> pts = points(20, n, small);
            const uint8_t* kinds = p.Ptr(20 + (small ? 4 : 8) * n, n);
            Pt start{FState.curX, FState.curY};
            for (size_t i = 0; i < n; ++i) {
                // Bits 1 and 2 of a kind mark a move (both), a curve (bit 2 alone) or a line; bit
                // 0 closes the figure back to its start.
                const uint8_t kind = kinds[i] & 6;
                std::vector<Pt> line{{FState.curX, FState.curY}};
                if (kind == 6) {
                    MoveTo(pts[i].x, pts[i].y);
                    start = pts[i];
                    continue;
                }
                // A curve needs three points; with fewer left, the point is drawn as a line.
                if (kind == 4 && i + 2 < n) {
                    line = bezier({pts[i], pts[i + 1], pts[i + 2]}, line[0]);
                    i += 2;
                } else {
                    line.push_back(pts[i]);
                }
                const Pt end = line.back();
                if (kinds[i] & 1) line.push_back(start);
                Shape({line}, false, false, true);
                FState.curX = end.x, FState.curY = end.y;
                if (kinds[i] & 1) {
                    if (FInPath && FFigureOpen && !FPath.empty()) FPath.back().closed = true;
                    FFigureOpen = false;
                    // Closing leaves the current position at the figure's start, which is where
                    // the next segment begins.
                    FState.curX = start.x, FState.curY = start.y;
                }
            }
            break;
        }
        case 80: {
            const int xd = p.I32(16), yd = p.I32(20), xs = p.I32(24), ys = p.I32(28), cx = p.I32(32), cy = p.I32(36);
            const uint32_t offBmi = p.U32(40), cbBmi = p.U32(44), offBits = p.U32(48), cbBits = p.U32(52);
            const uint32_t start = p.U32(60), scans = p.U32(64);
            // The first scan is capped so the shifted source row stays an int.
            if (offBmi < 8 || offBits < 8 || start > 65536) bad();
            Blit(xd, yd, cx, cy, xs, ys, cx, cy, p, offBmi - 8, cbBmi, offBits - 8, cbBits, gdi::SRCCOPY,
                 int(std::min<uint32_t>(scans, 65536)), int(start));
            break;
        }
        default: break;  // palettes and comments are not drawn
    }
}

// A region's data: a header and its rectangles in reference device units, as output pixels.
Region Player::RegionData(const Params& p, size_t at, size_t size) const {
    // The region's header is 32 bytes and must fit within the record along with the rectangles.
    if (size < 32 || size > p.Size() || at > p.Size() - size) bad();
    const uint32_t count = p.U32(at + 8);
    // Each rectangle takes 16 bytes, so a 64-byte region holds at most two.
    if (count > (size - 32) / 16) bad();
    std::vector<gdi::RECT> rects;
    rects.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t r = at + 32 + 16 * i;
        // Region rectangles are in reference units, so they go through Device alone and bypass the
        // world transform and window.
        const Pt a = Device(p.I32(r), p.I32(r + 4)), b = Device(p.I32(r + 8), p.I32(r + 12));
        rects.push_back(boxOf({a, b, a, b}));
    }
    return boxes(rects, FWhole);
}

// The picture's size and reference space from its header.
struct Header {
    // enhanced picks the record format play uses; width and height are the picture's size in
    // 96-dpi pixels.
    bool enhanced = false;
    size_t firstRecord = 0;
    Placement place;
    int width = 0, height = 0;
};

// A picture size in pixels, within what a device coordinate can hold.
int pixels(double v) { return int(std::lround(std::clamp(v, 0.0, 32767.0))); }

Header readHeaderFields(const std::vector<uint8_t>& d);

Header readHeader(const std::vector<uint8_t>& d) {
    try {
        // A BadRecord from a short header becomes invalid(), so a header problem rejects the file.
        return readHeaderFields(d);
    } catch (const BadRecord&) {
        invalid();
    }
}

Header readHeaderFields(const std::vector<uint8_t>& d) {
    Header h;
    // The first record of type 1 with the signature at byte 40 marks an enhanced file.
    if (d.size() >= 88 && rtl::LoadLE32(d.data()) == 1 && rtl::LoadLE32(d.data() + 40) == kEmfSignature) {
        Params p(d.data(), d.size());
        h.enhanced = true;
        const uint32_t headerSize = p.U32(4);
        if (headerSize < 88 || headerSize > d.size() || headerSize % 4) invalid();
        h.firstRecord = headerSize;
        const double fl = p.I32(24), ft = p.I32(28), fr = p.I32(32), fb = p.I32(36);
        const double devX = p.I32(72), devY = p.I32(76), mmX = p.I32(80), mmY = p.I32(84);
        // The reference device's resolution from its size in pixels and millimetres: 1920 pixels
        // over 508 mm give 96 dpi.
        if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
            h.place.dpiX = devX / mmX * 25.4;
            h.place.dpiY = devY / mmY * 25.4;
        }
        // A frame in hundredths of a millimetre sets the reference rectangle; 0 to 2540 is one
        // inch, 96 pixels wide.
        if (fr > fl && fb > ft) {
            h.place.refLeft = fl * h.place.dpiX / 2540;
            h.place.refTop = ft * h.place.dpiY / 2540;
            h.place.refWidth = (fr - fl) * h.place.dpiX / 2540;
            h.place.refHeight = (fb - ft) * h.place.dpiY / 2540;
            h.width = pixels((fr - fl) * 96 / 2540);
            h.height = pixels((fb - ft) * 96 / 2540);
        } else {
            const double bl = p.I32(8), bt = p.I32(12), br = p.I32(16), bb = p.I32(20);
            h.place.refLeft = bl, h.place.refTop = bt;
            // Without a usable frame the inclusive bounds are used, hence the added 1.
            h.place.refWidth = std::max(br - bl + 1, 1.0), h.place.refHeight = std::max(bb - bt + 1, 1.0);
            h.width = pixels(h.place.refWidth), h.height = pixels(h.place.refHeight);
        }
        return h;
    }
    size_t at = 0;
    if (d.size() >= 22 && rtl::LoadLE32(d.data()) == kPlaceableKey) {
        Params p(d.data(), d.size());
        const double l = p.I16(6), t = p.I16(8), r = p.I16(10), b = p.I16(12);
        // Units per inch default to 1440 when the header gives 0: 2880 units wide make 192 pixels.
        const double inch = p.U16(14) ? p.U16(14) : 1440;
        h.place.refLeft = l, h.place.refTop = t;
        h.place.refWidth = r - l ? r - l : 1, h.place.refHeight = b - t ? b - t : 1;
        h.width = pixels(std::fabs(r - l) * 96 / inch);
        h.height = pixels(std::fabs(b - t) * 96 / inch);
        at = 22;
    }
    if (d.size() < at + 18) invalid();
    const uint16_t type = rtl::LoadLE16(d.data() + at), words = rtl::LoadLE16(d.data() + at + 2);
    // The standard header must say type 1 or 2 and a header length of 9 words.
    if ((type != 1 && type != 2) || words != 9) invalid();
    h.firstRecord = at + 18;
    if (at == 0) {
        // a plain metafile is as large as the window its records set, or else as what
        // its records draw
        h.place.windowIsReference = false;
        // Sizes are in 16-bit words, hence the doubling; the walk stops at the end record or at
        // the first size that does not fit.
        for (size_t i = h.firstRecord; i + 6 <= d.size();) {
            const uint32_t size = rtl::LoadLE32(d.data() + i) * 2;
            const uint16_t f = rtl::LoadLE16(d.data() + i + 4);
            if (size < 6 || i + size > d.size() || f == 0) break;
            // Each window extent record makes the picture that size; a later one replaces an
            // earlier one.
            if (f == 0x020C && size >= 10) {
                h.place.windowIsReference = true;
                h.height = std::abs(int16_t(rtl::LoadLE16(d.data() + i + 6)));
                h.width = std::abs(int16_t(rtl::LoadLE16(d.data() + i + 8)));
                h.place.refWidth = int16_t(rtl::LoadLE16(d.data() + i + 8));
                h.place.refHeight = int16_t(rtl::LoadLE16(d.data() + i + 6));
                if (!h.place.refWidth) h.place.refWidth = 1;
                if (!h.place.refHeight) h.place.refHeight = 1;
            }
            if (f == 0x020B && size >= 10) {
                h.place.refTop = int16_t(rtl::LoadLE16(d.data() + i + 6));
                h.place.refLeft = int16_t(rtl::LoadLE16(d.data() + i + 8));
            }
            i += size;
        }
        // With no window, the reference origin stays at 0 until pictureHeader measures the
        // picture.
        if (!h.place.windowIsReference) h.place.refLeft = h.place.refTop = 0;
    }
    return h;
}

// Every record of the metafile through the player, in order, up to its end record.
void play(const std::vector<uint8_t>& d, const Header& h, Player& player) {
    // Every size is checked against what is left of the data, so a record cannot reach past the
    // file.
    size_t i = h.firstRecord;
    if (h.enhanced) {
        while (i < d.size()) {
            if (i + 8 > d.size()) invalid();
            const uint32_t type = rtl::LoadLE32(d.data() + i), size = rtl::LoadLE32(d.data() + i + 4);
            if (size < 8 || size > d.size() - i) invalid();
            // Type 14 ends an enhanced picture; records after it are not read.
            if (type == 14) return;
            try {
                player.BeginRecord(size);
                // A bad record is skipped, and the one after it still plays.
                player.Emf(type, Params(d.data() + i + 8, size - 8));
            } catch (const BadRecord&) {
            }
            i += size;
        }
        return;
    }
    while (i < d.size()) {
        if (i + 6 > d.size()) invalid();
        const uint64_t size = uint64_t(rtl::LoadLE32(d.data() + i)) * 2;
        const uint16_t f = rtl::LoadLE16(d.data() + i + 4);
        // Function 0 ends a Windows metafile.
        if (f == 0) return;
        if (size < 6 || size > d.size() - i) invalid();
        try {
            player.BeginRecord(size_t(size));
            player.Wmf(f, Params(d.data() + i + 6, size_t(size) - 6));
        } catch (const BadRecord&) {
        }
        i += size_t(size);
    }
}

// The header, and for a plain metafile that sets no window the bounds of what it draws.
Header pictureHeader(const std::vector<uint8_t>& d) {
    Header h = readHeader(d);
    if (h.enhanced || h.place.windowIsReference) return h;
    // A 1 by 1 target at the origin with the default reference rectangle makes Device the
    // identity, so the covered bounds are in the picture's own logical units.
    Player measure(nullptr, TRect{0, 0, 1, 1}, h.place, false, d.size());
    play(d, h, measure);
    const Bounds& b = measure.Covered();
    if (b.any) {
        h.place.refLeft = b.left, h.place.refTop = b.top;
        // The measured box becomes the reference rectangle and, in pixels, the picture's size.
        h.place.refWidth = std::max(b.right - b.left, 1.0), h.place.refHeight = std::max(b.bottom - b.top, 1.0);
        h.width = pixels(h.place.refWidth), h.height = pixels(h.place.refHeight);
    }
    return h;
}

}  // namespace

void TMetafile::Assign(TPersistent* Source) {
    // Another metafile's bytes and size are copied; any other graphic is handed to the base class.
    if (auto* m = dynamic_cast<TMetafile*>(Source)) {
        FData = m->FData;
        FEnhanced = m->FEnhanced;
        FWidth = m->FWidth;
        FHeight = m->FHeight;
        Changed(this);
        return;
    }
    // A null source clears the data and size.
    if (!Source) {
        FData.clear();
        FWidth = FHeight = 0;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TMetafile::SetWidth(int Value) {
    // Changes only the size the graphic reports; Draw uses the rectangle it is given.
    if (Value != FWidth) FWidth = Value, Changed(this);
}

void TMetafile::SetHeight(int Value) {
    if (Value != FHeight) FHeight = Value, Changed(this);
}

void TMetafile::LoadFromStream(rtl::TStream& Stream) {
    // The rest of the stream, from its position to its end, is read in one piece; a short read
    // rejects the file.
    std::vector<uint8_t> data(size_t(std::max<int64_t>(Stream.Size() - Stream.Position(), 0)));
    if (!data.empty() && Stream.Read(data.data(), int64_t(data.size())) != int64_t(data.size())) invalid();
    // every record is checked before the picture takes the data
    Header h = pictureHeader(data);
    // This check runs before any member changes, so a file rejected here leaves the current
    // picture as it was.
    Player check(nullptr, TRect{0, 0, 1, 1}, h.place, h.enhanced, data.size());
    play(data, h, check);
    FData = std::move(data);
    FEnhanced = h.enhanced;
    FWidth = h.width;
    FHeight = h.height;
    Changed(this);
}

void TMetafile::SaveToStream(rtl::TStream& Stream) {
    // The stored bytes are written back exactly as loaded.
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TMetafile::Draw(TCanvas* ACanvas, const TRect& Rect) {
    // Nothing is drawn for an empty picture, a canvas without a handle or a rectangle of zero
    // width or height.
    if (FData.empty() || !ACanvas || !ACanvas->Handle() || Rect.Width() == 0 || Rect.Height() == 0) return;
    // The header is read again on each draw, and a picture that sets no window is measured again
    // too.
    Header h = pictureHeader(FData);
    Player player(ACanvas->Handle(), Rect, h.place, h.enhanced, FData.size());
    play(FData, h, player);
}

void TMetafile::LoadFromClipboardFormat(uint16_t AFormat, THandle, gdi::HPALETTE) {
    // No clipboard format is read; every call throws.
    throw EInvalidGraphic(rtl::Format("Unknown clipboard format, %d", int(AFormat)));
}

void TMetafile::SaveToClipboardFormat(uint16_t&, THandle&, gdi::HPALETTE&) {
    // Every call throws, so a metafile is never put on the clipboard.
    throw EInvalidGraphicOperation("Metafiles cannot be put on the clipboard");
}

}  // namespace vcl
