// The records of enhanced metafiles (MS-EMF) and Windows metafiles (MS-WMF) by their names:
// each type, and for each record the player reads, where its fields lie and how long it is at
// least. Offsets count from the record's parameters, after its type and size (8 bytes in an
// enhanced metafile, 6 in a Windows one); a Windows metafile's word fields come in the
// reverse of their order in the call that made them. The player and the tests both build on
// this table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace metafile {

// ---- enhanced metafiles --------------------------------------------------------------------

enum EmrType : uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPPERFLAGS = 16,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETSTRETCHBLTMODE = 21,
    EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_SETMETARGN = 28,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_SELECTPALETTE = 48,
    EMR_CREATEPALETTE = 49,
    EMR_SETPALETTEENTRIES = 50,
    EMR_RESIZEPALETTE = 51,
    EMR_REALIZEPALETTE = 52,
    EMR_EXTFLOODFILL = 53,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65,
    EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_COMMENT = 70,
    EMR_FILLRGN = 71,
    EMR_FRAMERGN = 72,
    EMR_INVERTRGN = 73,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_MASKBLT = 78,
    EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_POLYTEXTOUTA = 96,
    EMR_POLYTEXTOUTW = 97,
    EMR_SETICMMODE = 98,
    EMR_CREATECOLORSPACE = 99,
    EMR_SETCOLORSPACE = 100,
    EMR_DELETECOLORSPACE = 101,
    EMR_GLSRECORD = 102,
    EMR_GLSBOUNDEDRECORD = 103,
    EMR_PIXELFORMAT = 104,
    EMR_DRAWESCAPE = 105,
    EMR_EXTESCAPE = 106,
    EMR_SMALLTEXTOUT = 108,
    EMR_FORCEUFIMAPPING = 109,
    EMR_NAMEDESCAPE = 110,
    EMR_COLORCORRECTPALETTE = 111,
    EMR_SETICMPROFILEA = 112,
    EMR_SETICMPROFILEW = 113,
    EMR_ALPHABLEND = 114,
    EMR_SETLAYOUT = 115,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
    EMR_SETLINKEDUFIS = 119,
    EMR_SETTEXTJUSTIFICATION = 120,
    EMR_COLORMATCHTOTARGETW = 121,
    EMR_CREATECOLORSPACEW = 122,
};

// The fields of enhanced metafile records. Many records begin with their bounds, a rectangle
// of 16 bytes that the player does not read.
namespace emr {

// EMR_HEADER, from the file's start (with its type and size)
struct Header {
    static constexpr size_t Type = 0, Size = 4, Bounds = 8, Frame = 24, Signature = 40, Device = 72, Millimeters = 80;
    static constexpr size_t MinSize = 88;
};
// a point or size: EMR_SETWINDOWEXTEX, EMR_SETWINDOWORGEX, EMR_SETVIEWPORTEXTEX,
// EMR_SETVIEWPORTORGEX, EMR_MOVETOEX, EMR_LINETO, EMR_OFFSETCLIPRGN
struct Point {
    static constexpr size_t x = 0, y = 4, MinSize = 8;
};
// one 32-bit value: a mode, colour, index or count (EMR_SETMAPMODE, EMR_SETBKMODE,
// EMR_SETPOLYFILLMODE, EMR_SETTEXTALIGN, EMR_SETTEXTCOLOR, EMR_SETBKCOLOR, EMR_RESTOREDC,
// EMR_SELECTOBJECT, EMR_DELETEOBJECT, EMR_SELECTCLIPPATH)
struct OneValue {
    static constexpr size_t Value = 0, MinSize = 4;
};
// a rectangle: EMR_ELLIPSE, EMR_RECTANGLE, EMR_EXCLUDECLIPRECT, EMR_INTERSECTCLIPRECT
struct Box {
    static constexpr size_t Left = 0, Top = 4, Right = 8, Bottom = 12, MinSize = 16;
};
struct SetPixelV {
    static constexpr size_t x = 0, y = 4, Color = 8, MinSize = 12;
};
// EMR_SCALEVIEWPORTEXTEX, EMR_SCALEWINDOWEXTEX
struct ScaleExtEx {
    static constexpr size_t xNum = 0, xDenom = 4, yNum = 8, yDenom = 12, MinSize = 16;
};
struct SetWorldTransform {
    static constexpr size_t Xform = 0, MinSize = 24;  // six floats: M11, M12, M21, M22, Dx, Dy
};
struct ModifyWorldTransform {
    static constexpr size_t Xform = 0, ModifyWorldTransformMode = 24, MinSize = 28;
};
struct CreatePen {
    static constexpr size_t ihPen = 0, PenStyle = 4, Width = 8, ColorRef = 16, MinSize = 20;
};
struct CreateBrushIndirect {
    static constexpr size_t ihBrush = 0, BrushStyle = 4, Color = 8, BrushHatch = 12, MinSize = 12;
};
struct ExtCreatePen {
    static constexpr size_t ihPen = 0, offBmi = 4, cbBmi = 8, offBits = 12, cbBits = 16, PenStyle = 20, Width = 24,
                            BrushStyle = 28, ColorRef = 32, MinSize = 36;
};
struct ExtCreateFontIndirectW {
    static constexpr size_t ihFonts = 0, Height = 4, Width = 8, Weight = 20, Italic = 24, Underline = 25, StrikeOut = 26,
                            FaceName = 32, FaceNameBytes = 64, MinSize = 96;
};
// EMR_ANGLEARC
struct AngleArc {
    static constexpr size_t CenterX = 0, CenterY = 4, Radius = 8, StartAngle = 12, SweepAngle = 16, MinSize = 20;
};
struct RoundRect {
    static constexpr size_t Box = 0, CornerWidth = 16, CornerHeight = 20, MinSize = 24;
};
// EMR_ARC, EMR_CHORD, EMR_PIE, EMR_ARCTO
struct Arc {
    static constexpr size_t Box = 0, StartX = 16, StartY = 20, EndX = 24, EndY = 28, MinSize = 32;
};
// EMR_POLYBEZIER, EMR_POLYGON, EMR_POLYLINE, EMR_POLYBEZIERTO, EMR_POLYLINETO and their 16-bit
// forms; EMR_POLYDRAW and EMR_POLYDRAW16, whose point kinds follow the points
struct Poly {
    static constexpr size_t Bounds = 0, Count = 16, aPoints = 20, MinSize = 20;
};
// EMR_POLYPOLYLINE, EMR_POLYPOLYGON and their 16-bit forms: the counts, then the points
struct PolyPoly {
    static constexpr size_t Bounds = 0, NumberOfPolygons = 16, Count = 20, PolygonPointCount = 24, MinSize = 24;
};
struct ExtTextOut {
    static constexpr size_t Bounds = 0, iGraphicsMode = 16, exScale = 20, eyScale = 24, ReferenceX = 28, ReferenceY = 32,
                            Chars = 36, offString = 40, Options = 44, Rectangle = 48, offDx = 64, MinSize = 68;
};
struct ExtSelectClipRgn {
    static constexpr size_t RgnDataSize = 0, RegionMode = 4, RgnData = 8, MinSize = 8;
};
struct FillRgn {
    static constexpr size_t Bounds = 0, RgnDataSize = 16, ihBrush = 20, RgnData = 24, MinSize = 24;
};
// EMR_INVERTRGN, EMR_PAINTRGN
struct PaintRgn {
    static constexpr size_t Bounds = 0, RgnDataSize = 16, RgnData = 20, MinSize = 20;
};
// region data: its header, then its rectangles
struct RgnData {
    static constexpr size_t dwSize = 0, iType = 4, nCount = 8, nRgnSize = 12, Bounds = 16, Data = 32, RectSize = 16;
};
// EMR_BITBLT, and before their own fields EMR_STRETCHBLT, EMR_MASKBLT, EMR_ALPHABLEND and
// EMR_TRANSPARENTBLT: their operation (a raster operation, blend function or transparent
// colour) is BitBltRasterOperation
struct BitBlt {
    static constexpr size_t Bounds = 0, xDest = 16, yDest = 20, cxDest = 24, cyDest = 28, BitBltRasterOperation = 32,
                            xSrc = 36, ySrc = 40, XformSrc = 44, BkColorSrc = 68, UsageSrc = 72, offBmiSrc = 76,
                            cbBmiSrc = 80, offBitsSrc = 84, cbBitsSrc = 88, MinSize = 92;
};
// EMR_STRETCHBLT, EMR_ALPHABLEND, EMR_TRANSPARENTBLT
struct StretchBlt : BitBlt {
    static constexpr size_t cxSrc = 92, cySrc = 96, MinSize = 100;
};
struct MaskBlt : BitBlt {
    static constexpr size_t xMask = 92, yMask = 96, UsageMask = 100, offBmiMask = 104, cbBmiMask = 108,
                            offBitsMask = 112, cbBitsMask = 116, MinSize = 120;
};
struct PlgBlt {
    static constexpr size_t Bounds = 0, aptlDest = 16, xSrc = 40, ySrc = 44, cxSrc = 48, cySrc = 52, XformSrc = 56,
                            BkColorSrc = 80, UsageSrc = 84, offBmiSrc = 88, cbBmiSrc = 92, offBitsSrc = 96,
                            cbBitsSrc = 100, MinSize = 104;
};
struct SetDIBitsToDevice {
    static constexpr size_t Bounds = 0, xDest = 16, yDest = 20, xSrc = 24, ySrc = 28, cxSrc = 32, cySrc = 36,
                            offBmiSrc = 40, cbBmiSrc = 44, offBitsSrc = 48, cbBitsSrc = 52, UsageSrc = 56,
                            iStartScan = 60, cScans = 64, MinSize = 68;
};
struct StretchDIBits {
    static constexpr size_t Bounds = 0, xDest = 16, yDest = 20, xSrc = 24, ySrc = 28, cxSrc = 32, cySrc = 36,
                            offBmiSrc = 40, cbBmiSrc = 44, offBitsSrc = 48, cbBitsSrc = 52, UsageSrc = 56,
                            BitBltRasterOperation = 60, cxDest = 64, cyDest = 68, MinSize = 72;
};

// EMR_CREATEDIBPATTERNBRUSHPT, EMR_CREATEMONOBRUSH
struct CreateDibPatternBrush {
    static constexpr size_t ihBrush = 0, Usage = 4, offBmi = 8, cbBmi = 12, offBits = 16, cbBits = 20, MinSize = 24;
};
// EMR_GRADIENTFILL: the vertices, then the rectangles (two indices) or triangles (three)
struct GradientFill {
    static constexpr size_t Bounds = 0, nVer = 16, nTri = 20, ulMode = 24, aVertex = 28, MinSize = 28;
    // each vertex: x, y and 16-bit red, green, blue and alpha
    static constexpr size_t VertexX = 0, VertexY = 4, Red = 8, Green = 10, Blue = 12, VertexSize = 16;
};
struct ExtFloodFill {
    static constexpr size_t Start = 0, Color = 8, FloodFillMode = 12, MinSize = 16;
};
struct FrameRgn {
    static constexpr size_t Bounds = 0, RgnDataSize = 16, ihBrush = 20, Width = 24, Height = 28, RgnData = 32,
                            MinSize = 32;
};
// EMR_SETBRUSHORGEX: a point; EMR_SETMITERLIMIT: a float
struct SetMiterLimit {
    static constexpr size_t MiterLimit = 0, MinSize = 4;
};
struct SetTextJustification {
    static constexpr size_t nBreakExtra = 0, nBreakCount = 4, MinSize = 8;
};
// EMR_SMALLTEXTOUT: the rectangle only without ETO_NO_RECT; the characters 8-bit with
// ETO_SMALL_CHARS, else 16-bit
struct SmallTextOut {
    static constexpr size_t x = 0, y = 4, cChars = 8, fuOptions = 12, iGraphicsMode = 16, exScale = 20, eyScale = 24,
                            Bounds = 28, MinSize = 28;
};
// EMR_POLYTEXTOUTA, EMR_POLYTEXTOUTW: texts laid out as an ExtTextOut's, one after another
struct PolyTextOut {
    static constexpr size_t Bounds = 0, iGraphicsMode = 16, exScale = 20, eyScale = 24, cStrings = 28, aemrtext = 32,
                            MinSize = 32;
    // an EmrText: reference, characters, string offset, options, rectangle, advances' offset
    static constexpr size_t TextReference = 0, TextChars = 8, TextOffString = 12, TextOptions = 16, TextRectangle = 20,
                            TextOffDx = 36, TextSize = 40;
};

// offsets inside a record count from its start, the parameters' from 8 bytes on
constexpr size_t kRecordHead = 8;

}  // namespace emr

// ---- values of fields that both kinds share --------------------------------------------------

enum BrushStyle { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6 };
enum ArcDirection { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum FloodFillType { FLOODFILLBORDER = 0, FLOODFILLSURFACE = 1 };
enum GradientFillMode { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1, GRADIENT_FILL_TRIANGLE = 2 };
// small text options: no rectangle, and 8-bit characters
constexpr uint32_t ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200;

// ---- Windows metafiles ---------------------------------------------------------------------

enum MetaType : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

namespace meta {

// the file's headers, from the start of each (the placeable one before the standard one)
struct Placeable {
    static constexpr size_t Key = 0, HWmf = 4, BoundingBox = 6, Inch = 14, Reserved = 16, Checksum = 20, MinSize = 22;
};
struct Header {
    static constexpr size_t Type = 0, HeaderSize = 2, Version = 4, Size = 6, NumberOfObjects = 10, MaxRecord = 12,
                            NumberOfMembers = 16, MinSize = 18;
};
// a record's size in words and its function, before its parameters
struct Record {
    static constexpr size_t RecordSize = 0, RecordFunction = 4, Parameters = 6;
};

// one word: a mode, index or count (META_SETMAPMODE, META_SETBKMODE, META_SETPOLYFILLMODE,
// META_SETTEXTALIGN, META_RESTOREDC, META_SELECTOBJECT, META_DELETEOBJECT,
// META_SELECTCLIPREGION, META_PAINTREGION)
struct OneValue {
    static constexpr size_t Value = 0, MinSize = 2;
};
// a colour: META_SETBKCOLOR, META_SETTEXTCOLOR
struct Color {
    static constexpr size_t ColorRef = 0, MinSize = 4;
};
// a point or extent, y first: META_SETWINDOWORG, META_SETWINDOWEXT, META_SETVIEWPORTORG,
// META_SETVIEWPORTEXT, META_LINETO, META_MOVETO, META_OFFSETCLIPRGN
struct Point {
    static constexpr size_t Y = 0, X = 2, MinSize = 4;
};
// a rectangle, bottom first: META_RECTANGLE, META_ELLIPSE, META_EXCLUDECLIPRECT,
// META_INTERSECTCLIPRECT
struct Box {
    static constexpr size_t Bottom = 0, Right = 2, Top = 4, Left = 6, MinSize = 8;
};
struct RoundRect {
    static constexpr size_t Height = 0, Width = 2, Bottom = 4, Right = 6, Top = 8, Left = 10, MinSize = 12;
};
// META_ARC, META_PIE, META_CHORD
struct Arc {
    static constexpr size_t YEndArc = 0, XEndArc = 2, YStartArc = 4, XStartArc = 6, Bottom = 8, Right = 10, Top = 12,
                            Left = 14, MinSize = 16;
};
// META_POLYGON, META_POLYLINE
struct Poly {
    static constexpr size_t NumberOfPoints = 0, aPoints = 2, MinSize = 2;
};
struct PolyPolygon {
    static constexpr size_t NumberOfPolygons = 0, aPointsPerPolygon = 2, MinSize = 2;
};
struct SetPixel {
    static constexpr size_t ColorRef = 0, Y = 4, X = 6, MinSize = 8;
};
struct CreatePenIndirect {
    static constexpr size_t PenStyle = 0, Width = 2, ColorRef = 6, MinSize = 10;
};
struct CreateBrushIndirect {
    static constexpr size_t BrushStyle = 0, ColorRef = 2, BrushHatch = 6, MinSize = 6;
};
struct CreateFontIndirect {
    static constexpr size_t Height = 0, Width = 2, Weight = 8, Italic = 10, Underline = 11, StrikeOut = 12,
                            Facename = 18, FacenameBytes = 32, MinSize = 18;
};
struct TextOut {
    static constexpr size_t StringLength = 0, String = 2, MinSize = 2;  // then YStart and XStart
};
struct ExtTextOut {
    static constexpr size_t Y = 0, X = 2, StringLength = 4, fwOpts = 6, Rectangle = 8, MinSize = 8;
};
struct FillRegion {
    static constexpr size_t Region = 0, Brush = 2, MinSize = 4;
};
struct CreateRegion {
    static constexpr size_t nextInChain = 0, ObjectType = 2, ObjectCount = 4, RegionSize = 8, ScanCount = 10,
                            MaxScan = 12, BoundingRectangle = 14, aScans = 22, MinSize = 0;
    // each scan: its count of x values, top, bottom, the pairs of left and right, and the count again
    static constexpr size_t ScanXCount = 0, ScanTop = 2, ScanBottom = 4, ScanLeft = 6, ScanHead = 6, ScanTail = 2;
};
// META_OFFSETWINDOWORG, META_OFFSETVIEWPORTORG
struct Offset {
    static constexpr size_t YOffset = 0, XOffset = 2, MinSize = 4;
};
// META_SCALEWINDOWEXT, META_SCALEVIEWPORTEXT
struct ScaleExt {
    static constexpr size_t yDenom = 0, yNum = 2, xDenom = 4, xNum = 6, MinSize = 8;
};
struct DibCreatePatternBrush {
    static constexpr size_t Style = 0, ColorUsage = 2, Target = 4, MinSize = 4;
};
// META_CREATEPATTERNBRUSH: a Bitmap16 object's header, a reserved block, the pattern's bits
struct CreatePatternBrush {
    static constexpr size_t Bitmap16 = 0, Pattern = 32, MinSize = 32;
};
// a Bitmap16 object: a device-dependent bitmap's header; its rows from the top
struct Bitmap16 {
    static constexpr size_t Type = 0, Width = 2, Height = 4, WidthBytes = 6, Planes = 8, BitsPixel = 9, Bits = 10;
};
// META_BITBLT and META_STRETCHBLT with a device-dependent bitmap; without one they are laid
// out as META_DIBBITBLT and META_DIBSTRETCHBLT without theirs
struct BitBlt {
    static constexpr size_t RasterOperation = 0, YSrc = 4, XSrc = 6, Height = 8, Width = 10, YDest = 12, XDest = 14,
                            Target = 16, MinSize = 16;
};
struct StretchBlt {
    static constexpr size_t RasterOperation = 0, SrcHeight = 4, SrcWidth = 6, YSrc = 8, XSrc = 10, DestHeight = 12,
                            DestWidth = 14, YDest = 16, XDest = 18, Target = 20, MinSize = 20;
};
struct FloodFill {
    static constexpr size_t ColorRef = 0, YStart = 4, XStart = 6, MinSize = 8;
};
struct ExtFloodFill {
    static constexpr size_t Mode = 0, ColorRef = 2, Y = 6, X = 8, MinSize = 10;
};
struct FrameRegion {
    static constexpr size_t Region = 0, Brush = 2, Height = 4, Width = 6, MinSize = 8;
};
struct SetTextJustification {
    static constexpr size_t BreakCount = 0, BreakExtra = 2, MinSize = 4;
};
struct PatBlt {
    static constexpr size_t RasterOperation = 0, Height = 4, Width = 6, YLeft = 8, XLeft = 10, MinSize = 12;
};
// META_DIBBITBLT with its bitmap; without one a reserved word follows XSrc and the rest
// move one word on
struct DibBitBlt {
    static constexpr size_t RasterOperation = 0, YSrc = 4, XSrc = 6, Height = 8, Width = 10, YDest = 12, XDest = 14,
                            Target = 16, MinSize = 16;
    static constexpr size_t NoBitmapSize = 18;
};
// META_DIBSTRETCHBLT likewise
struct DibStretchBlt {
    static constexpr size_t RasterOperation = 0, SrcHeight = 4, SrcWidth = 6, YSrc = 8, XSrc = 10, DestHeight = 12,
                            DestWidth = 14, YDest = 16, XDest = 18, Target = 20, MinSize = 20;
    static constexpr size_t NoBitmapSize = 22;
};
struct SetDibToDev {
    static constexpr size_t ColorUsage = 0, ScanCount = 2, StartScan = 4, YSrc = 6, XSrc = 8, Height = 10, Width = 12,
                            YDest = 14, XDest = 16, DeviceIndependentBitmap = 18, MinSize = 18;
};
struct StretchDib {
    static constexpr size_t RasterOperation = 0, ColorUsage = 4, SrcHeight = 6, SrcWidth = 8, YSrc = 10, XSrc = 12,
                            DestHeight = 14, DestWidth = 16, YDest = 18, XDest = 20, DeviceIndependentBitmap = 22,
                            MinSize = 22;
};

}  // namespace meta

// A record type's name and the least size of its parameters; null for a type neither kind
// of metafile has.
struct RecordInfo {
    const char* name;
    size_t minSize;
};
const RecordInfo* EmrInfo(uint32_t type);
const RecordInfo* MetaInfo(uint16_t function);
// The types that draw nothing, each with the reason: palettes, colour spaces and colour
// management, escapes and comments, OpenGL records, pixel formats, font mapping. Null for
// every other type: the player draws it.
const char* EmrNoDrawReason(uint32_t type);
const char* MetaNoDrawReason(uint16_t function);

// The fields of a device-independent bitmap's header
namespace dib {
struct InfoHeader {
    static constexpr size_t Size = 0, Width = 4, Height = 8, Planes = 12, BitCount = 14, Compression = 16,
                            SizeImage = 20, XPelsPerMeter = 24, YPelsPerMeter = 28, ClrUsed = 32, ClrImportant = 36,
                            MinSize = 40, Masks = 40, MasksSize = 12;
};
}  // namespace dib

}  // namespace metafile
