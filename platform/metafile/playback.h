// The player's inside: the device context state the records change, the objects they make,
// and the Player that the two interpreters (emf_*.cpp, wmf_player.cpp) drive. Drawing goes
// through the geometry of platform/gdi; bitmaps through bitmaps.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi/fills.h"
#include "platform/gdi/geometry.h"
#include "platform/metafile/player.h"
#include "platform/metafile/reader.h"
#include "platform/metafile/records.h"

namespace metafile {

using gdi::COLORREF;
using gdi::Region;
using gdi::RegionMode;
using Pt = gdi::PointF;

// A region mode of a record: one of the RGN_ modes, else the record is bad.
RegionMode regionMode(uint32_t mode);

// mapping modes
enum MapMode { MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC };
// polygon fill modes
enum FillMode { ALTERNATE = 1, WINDING = 2 };
// text alignment flags
constexpr uint32_t TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
// ExtTextOut options beyond the GDI's
constexpr uint32_t ETO_PDY = 0x2000;
// world transform modifications
enum ModifyWorldTransformMode { MWT_IDENTITY = 1, MWT_LEFTMULTIPLY, MWT_RIGHTMULTIPLY, MWT_SET };
// pen and brush styles the player tells apart
constexpr uint32_t PS_STYLE_MASK = 0xF;
// an enhanced metafile's object index with its top bit set: a stock object (gdi::WHITE_BRUSH...)
constexpr uint32_t kStockObject = 0x80000000;
// point kinds of a polydraw record
constexpr uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6, PT_KIND_MASK = 6;

constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxSavedStates = 1024;
// What records may add, in points: any one record a fixed allowance and more for each of its
// bytes; the path at any time an allowance and more for each byte of the file and each pixel
// of the picture.
constexpr size_t kRecordPoints = 1024, kRecordPointsPerByte = 16;
constexpr size_t kPathPoints = 65536, kPathPointsPerByte = 2, kPathPointsPerPixel = 1;
// the rows of rectangles one region may have
constexpr size_t kMaxRegionRuns = size_t(1) << 24;
// What the file's gradients may shade, in pixels of their shapes' boxes: the picture a fixed
// number of times over, and more for each byte of the file.
constexpr double kGradientPictures = 1024, kGradientPixelsPerByte = 16;
// What the file's flood fills may read and fill, in pixels of the rows they reach: as much as
// its gradients may shade.
constexpr double kFloodPictures = 1024, kFloodPixelsPerByte = 16;
// What cutting a large pattern's tile again for a moved brush origin may cost the file, in
// pattern pixels and bytes of runs read: the picture a fixed number of times over, and more
// for each byte of the file.
constexpr double kTilePictures = 64, kTileWorkPerByte = 16;
// What the objects of a file may hold at once, in bytes: an allowance and more for each byte
// of the picture (its pixels at four bytes).
constexpr double kObjectBytes = 64 << 20, kObjectBytesPerPictureByte = 16;

// What the whole file may spend of one kind of work or memory. A record that would spend past
// it is bad with the budget's reason, and so is every later one that asks for any, while the
// rest of the picture is drawn. Memory given back may be spent again.
class FileBudget {
public:
    FileBudget() = default;
    FileBudget(double amount, const char* why) : FLeft(amount), FWhy(why) {}
    void Spend(double amount) {
        if (amount > FLeft) {
            FLeft = 0;
            bad(FWhy);
        }
        FLeft -= amount;
        FHeld += amount;
        FPeak = std::max(FPeak, FHeld);
    }
    void Refund(double amount) { FLeft += amount, FHeld -= amount; }
    double Left() const { return FLeft; }
    // the most spent and not given back at any time
    double Peak() const { return FPeak; }

private:
    double FLeft = 0;
    const char* FWhy = "";
    double FHeld = 0, FPeak = 0;
};

// A pattern brush's pixels, with its share of the objects' budget while it lives. A pattern
// larger than the device keeps its bitmap as the record has it and, of its pixels, a tile of
// the device's size cut for the brush origin it is used at.
class BrushPattern {
public:
    BrushPattern(std::shared_ptr<FileBudget> budget, double bytes) : FBudget(std::move(budget)), FBytes(bytes) {}
    ~BrushPattern() {
        if (FBudget) FBudget->Refund(FBytes);
    }
    BrushPattern(const BrushPattern&) = delete;
    BrushPattern& operator=(const BrushPattern&) = delete;

    // a pattern no larger than the device, or a larger one kept whole once its origin moved
    mutable std::shared_ptr<const gdi::Pattern> whole;
    // a larger one's bitmap: its header and colours, and its bits or runs
    std::vector<uint8_t> info;
    mutable std::vector<uint8_t> bits;
    bool runs = false, mono = false;
    // the share of the budget held grows when the whole pattern is kept after all
    void Hold(double more) const { FBytes += more; }
    gdi::RECT device{};
    // the tile and the origin (device pixels) it was cut for
    mutable std::shared_ptr<const gdi::Pattern> tile;
    mutable int tileX = 0, tileY = 0;

private:
    std::shared_ptr<FileBudget> FBudget;
    mutable double FBytes;
};

struct PenState {
    bool null = false;
    int width = 0;  // logical units; 0 is one device pixel
    COLORREF color = 0;
};

struct BrushState {
    bool null = false;
    COLORREF color = 0xFFFFFF;
    std::shared_ptr<const BrushPattern> pattern;  // a pattern brush's; none on a check without a device
};

struct FontState {
    bool set = false;  // false: the device's default font
    int height = 0;    // logical units, sign as the record has it
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::string face;
};

struct Object {
    enum Kind { None, Pen, Brush, Font, Rgn, Other } kind = None;
    PenState pen;
    BrushState brush;
    FontState font;
    std::vector<std::array<double, 4>> rects;  // a region's, left-top-right-bottom
};

PenState penOf(uint32_t style, int width, COLORREF color);
BrushState brushOf(uint32_t style, COLORREF color);
// a font object; styles holds the italic, underline and strike-out bytes
Object fontOf(int height, int weight, const uint8_t* styles, std::string face);
// Windows code page 1252 text to UTF-8
std::string ansiToUtf8(const uint8_t* s, size_t n);
// a face name of up to n bytes, to its terminator
std::string faceName(const uint8_t* s, size_t n);

struct DCState {
    int mapMode = MM_TEXT;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    double xf[6] = {1, 0, 0, 1, 0, 0};
    PenState pen;
    BrushState brush;
    bool alternate = true;
    double curX = 0, curY = 0;
    FontState font;
    COLORREF textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = gdi::OPAQUE;
    uint32_t textAlign = 0;
    // what drawing keeps to: the clip region within the meta region; none: the whole output
    std::shared_ptr<const Region> clip;
    std::shared_ptr<const Region> clipRgn;  // the clip region the records set; none: none set
    std::shared_ptr<const Region> meta;     // the meta region every clip stays within; none: none
    int rop2 = gdi::R2_COPYPEN;
    bool clockwise = false;               // arcs, pies and chords
    double brushOrgX = 0, brushOrgY = 0;  // reference device units
    // a device starts in BLACKONWHITE; pictures that never set a mode have always been
    // drawn here as COLORONCOLOR draws them, and still are
    int stretchMode = gdi::COLORONCOLOR;
    double miterLimit = 10;
    double charExtra = 0;                 // logical units after each character
    double breakExtra = 0;                // logical units shared among the next text's breaks
    int breakCount = 0;
};

// What a playing covers, in output units.
struct Bounds {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    void Add(double x, double y);
};

// A figure of a path in output pixels.
struct Figure {
    std::vector<Pt> pts;
    bool closed = false;
};

struct Dib;

// Plays records onto a device context; without one it only checks them.
class Player {
public:
    Player(gdi::HDC dc, const gdi::RECT& target, const Placement& place, bool enhanced, size_t fileBytes);

    // before each record: what it may add
    void BeginRecord(size_t bytes);
    void Emf(uint32_t type, const Params& p);
    void Wmf(uint16_t function, const Params& p);
    const Bounds& Covered() const { return FCovered; }
    // the most the file's objects held at once, in bytes
    uint64_t ObjectBytesPeak() const { return uint64_t(FObjectBytes->Peak()); }

private:
    // ---- the enhanced metafile's records, by family (emf_player.cpp, emf_bitmaps.cpp)
    void EmfState(uint32_t type, const Params& p);
    void EmfObject(uint32_t type, const Params& p);
    void EmfShape(uint32_t type, const Params& p);
    void EmfPoly(uint32_t type, const Params& p);
    void EmfPolyPoly(uint32_t type, const Params& p);
    void EmfPolyDraw(uint32_t type, const Params& p);
    void EmfPath(uint32_t type, const Params& p);
    void EmfClip(uint32_t type, const Params& p);
    void EmfRegionFill(uint32_t type, const Params& p);
    void EmfText(uint32_t type, const Params& p);
    void EmfModifyWorldTransform(const Params& p);
    void EmfBitBlt(uint32_t type, const Params& p);
    void EmfMaskBlt(const Params& p);
    void EmfBlend(uint32_t type, const Params& p);
    void EmfPlgBlt(const Params& p);
    void EmfSetDIBitsToDevice(const Params& p);
    void EmfStretchDIBits(const Params& p);
    // brushes of patterns, gradients, flood fills, framed regions, small and poly text (fills.cpp)
    void EmfPatternBrush(uint32_t type, const Params& p);
    void EmfGradientFill(const Params& p);
    void EmfFloodFill(const Params& p);
    void EmfFrameRgn(const Params& p);
    void EmfSmallText(const Params& p);
    void EmfPolyText(uint32_t type, const Params& p);
    // one text of an enhanced metafile record at at: its reference, characters, options,
    // rectangle and advances
    void EmfTextAt(const Params& p, size_t at, bool wide);
    void EmfStateMore(uint32_t type, const Params& p);
    // a record type that draws nothing, with the reason the trace gives
    void PassOver(const char* why);
    // ---- the Windows metafile's (wmf_player.cpp)
    void WmfObject(uint16_t f, const Params& p);
    void WmfShape(uint16_t f, const Params& p);
    void WmfText(uint16_t f, const Params& p);
    void WmfRegion(uint16_t f, const Params& p);
    void WmfBitmap(uint16_t f, const Params& p);
    void WmfMore(uint16_t f, const Params& p);
    BrushState WmfPatternBrush(uint16_t f, const Params& p);
    // a Windows metafile's device-dependent bitmap (a Bitmap16 object) at at, its bits at bits
    std::vector<uint8_t> WmfDdbAsDib(const Params& p, size_t at, size_t bits) const;
    std::vector<std::array<double, 4>> WmfRegionRects(const Params& p) const;

    // logical to output pixels
    Pt Map(double x, double y) const;
    // reference device units to output pixels
    Pt Device(double x, double y) const;
    double ScaleX() const;
    double ScaleY() const;
    void Cover(const Pt& q) { FCovered.Add(q.x, q.y); }
    void SetPixel(double x, double y, COLORREF c);

    // text at a logical point; rect (logical, left-top-right-bottom) for opaque or clipped
    // output, dx the logical advance of each character (text.cpp)
    void Text(double x, double y, const std::string& utf8, uint32_t options, const double* rect,
              const std::vector<double>& dx);

    // ---- drawing (shapes.cpp)
    void FillPolygons(const std::vector<std::vector<Pt>>& polys, bool alternate);
    // a region filled with a brush, mixed by the current mix mode; a pen's colour likewise
    void PaintBrush(const Region& area, const BrushState& brush);
    void PaintPen(const Region& area, COLORREF color);
    gdi::Fill FillOf(const BrushState& brush) const;
    // a brush of a pattern from a bitmap inside the record; mono: zero bits take the text colour
    // A large pattern is cut to the device; past the objects' allowance the record is bad.
    BrushState PatternBrush(const Dib& d, bool mono) const;
    // the pattern's pixels as a fill takes them at the brush origin (device pixels), and the
    // origin to tile them from
    std::shared_ptr<const gdi::Pattern> PatternAt(const BrushPattern& b, int& originX, int& originY) const;
    // the pixels of a bitmap whose rows (from the top) wanted asks for, each given to put as
    // colours, or for a monochrome pattern its bits
    void PatternRows(const Dib& d, bool mono, const std::function<bool(int)>& wanted,
                     const std::function<void(int, const std::vector<COLORREF>&)>& put) const;
    // all of a bitmap's pixels as a pattern
    std::shared_ptr<const gdi::Pattern> WholePattern(const Dib& d, bool mono) const;
    // the region within the clip region, framed by a border of the logical width and height
    void FrameRegion(const Region& area, const BrushState& brush, double w, double h);
    void InvertRegion(const Region& area);
    void FloodFill(double x, double y, COLORREF color, bool surface);
    // an enhanced metafile's brush by its index, a stock one or an object; false for neither
    bool BrushObject(uint32_t ih, BrushState& out);
    void Stroke(const std::vector<Pt>& pts, bool closed);
    bool ClipSegment(Pt& a, Pt& b, double margin) const;
    // shapes in logical units; while a path is open they join it instead, continuing its
    // current figure when joined
    void Shape(const std::vector<std::vector<Pt>>& logical, bool fill, bool closed = true, bool joined = false);
    std::vector<Pt> EllipsePoints(double l, double t, double r, double b) const;
    std::vector<Pt> ArcPoints(double l, double t, double r, double b, double xs, double ys, double xe, double ye) const;
    std::vector<Pt> RoundRectPoints(double l, double t, double r, double b, double w, double h) const;
    // a cubic Bézier curve through its control points, in steps, from start
    std::vector<Pt> Bezier(const std::vector<Pt>& controls, Pt start);
    // Runs paint with the device clipped to the clip region, within extent (output pixels)
    // when given.
    void Paint(const gdi::RECT* extent, const std::function<void()>& paint);
    // what Paint keeps to: the device within extent and the clip region's bounds; false for nothing
    bool PaintBox(const gdi::RECT* extent, gdi::RECT& box) const;

    // ---- bitmaps (bitmaps.cpp)
    void Blit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t offBmi,
              size_t cbBmi, size_t offBits, size_t cbBits, uint32_t rop, int scans = -1, int startScan = 0);
    // The source rectangle (non-negative sizes) shrunk to rw x rh pixels as the stretch mode
    // combines the pixels it drops: AND for BLACKONWHITE, OR for WHITEONBLACK, their mean for
    // HALFTONE; a 24-bit bitmap from its top down.
    // The source is read a row at a time: what it holds at once is the result and one row.
    Dib Shrunk(const Dib& d, int sx, int sy, int sw, int sh, int rw, int rh) const;
    // The pixels of a stretch of the source rectangle to the device rectangle to that land in
    // box, in the source's depth and colours, box's size from its top; none when the stretch
    // would reach past the bitmap. Only the rows that reach the box are decoded.
    Dib Sampled(const Dib& d, const gdi::RECT& to, int sx, int sy, int sw, int sh, const gdi::RECT& box) const;
    // a Windows metafile's bitmap: header, colours and bits in one block to the record's end
    void PackedBlit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t at,
                    uint32_t rop, int scans = -1, int startScan = 0);
    // the bytes of a packed bitmap's header and colours at at
    static size_t PackedInfoSize(const Params& p, size_t at);
    void PatBlt(double x, double y, double w, double h, uint32_t rop);
    gdi::RECT DeviceBox(double x, double y, double w, double h) const;
    // The bitmap's pixels over the destination's, one by one through mix, which gets each
    // pixel's place in the picture's box and in the bitmap (from its top) and both colours.
    using Mix = std::function<void(int u, int v, int col, int row, uint8_t* src, uint8_t* dst)>;
    void Composite(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Dib& d, const Mix& mix);

    // ---- state and objects (player.cpp)
    // a saved state beyond the deepest a device keeps is not saved
    void Save();
    void Restore(int n);
    size_t NewObject(const Object& o);
    // an enhanced metafile's object in the slot its record names
    Object& Slot(uint32_t index);
    void Select(size_t index);
    void SelectStock(uint32_t index);

    // ---- clipping: the region the records set, combined by the RGN_ modes (player.cpp)
    void Clip(const Region& area, RegionMode mode);
    void ClipRect(double l, double t, double r, double b, RegionMode mode);
    void OffsetClip(double dx, double dy);
    // no clip region: drawing keeps to the meta region alone
    void ResetClip();
    // the meta region becomes what drawing keeps to now, and the clip region none
    void SetMetaRgn();
    // the clip region the records set, and with it what drawing keeps to
    void SetClipRgn(std::shared_ptr<const Region> rgn);
    Region LogicalRects(const std::vector<std::array<double, 4>>& rects) const;
    Region RegionData(const Params& p, size_t at, size_t size) const;

    // ---- paths, their points in output pixels (shapes.cpp)
    void MoveTo(double x, double y);
    void PathFill(bool fill, bool stroke);
    std::vector<std::vector<Pt>> PathPolygons() const;
    void WidenPath();
    void ClearPath();
    void CloseFigure();
    // Counts points a record makes, and those the path takes to hold; a record past either
    // bound is bad. A whole-path operation is bound by the path's limit alone.
    void Grow(size_t points, bool held, bool wholePath = false);
    // bad when so many points would not fit, before the record makes them
    void Afford(size_t points, bool held) const;

    gdi::HDC FDC;
    gdi::RECT FTarget;
    std::shared_ptr<FileBudget> FObjectBytes;  // what the objects hold, pattern brushes' pixels mostly
    Placement FPlace;
    bool FEnhanced;
    gdi::RECT FClip{};   // the box drawing keeps to now
    gdi::RECT FWhole{};  // the device's own clip box
    DCState FState;
    std::vector<DCState> FSaved;
    std::vector<Object> FObjects;
    std::set<size_t> FFree;  // a Windows metafile's deleted slots
    Bounds FCovered;
    bool FInPath = false;      // between BEGINPATH and ENDPATH
    bool FFigureOpen = false;  // the last figure goes on with the next line
    bool FWidened = false;     // the path is a widened outline: filled by winding
    std::vector<Figure> FPath;
    size_t FPathPoints = 0, FPathLimit = 0;
    size_t FRecordPoints = 0, FRecordLimit = kRecordPoints;
    FileBudget FGradientWork;  // pixels
    FileBudget FFloodWork;     // pixels of the rows flood fills read
    mutable FileBudget FTileWork;  // pattern pixels and runs read to cut tiles again
};

}  // namespace metafile
