#include "platform/metafile/records.h"

namespace metafile {

#define QZ_RECORD(type, size)                        \
    case type: {                                     \
        static constexpr RecordInfo info{#type, size}; \
        return &info;                                \
    }

const RecordInfo* EmrInfo(uint32_t type) {
    using namespace emr;
    switch (type) {
        QZ_RECORD(EMR_HEADER, 0)
        QZ_RECORD(EMR_POLYBEZIER, Poly::MinSize)
        QZ_RECORD(EMR_POLYGON, Poly::MinSize)
        QZ_RECORD(EMR_POLYLINE, Poly::MinSize)
        QZ_RECORD(EMR_POLYBEZIERTO, Poly::MinSize)
        QZ_RECORD(EMR_POLYLINETO, Poly::MinSize)
        QZ_RECORD(EMR_POLYPOLYLINE, PolyPoly::MinSize)
        QZ_RECORD(EMR_POLYPOLYGON, PolyPoly::MinSize)
        QZ_RECORD(EMR_SETWINDOWEXTEX, Point::MinSize)
        QZ_RECORD(EMR_SETWINDOWORGEX, Point::MinSize)
        QZ_RECORD(EMR_SETVIEWPORTEXTEX, Point::MinSize)
        QZ_RECORD(EMR_SETVIEWPORTORGEX, Point::MinSize)
        QZ_RECORD(EMR_SETBRUSHORGEX, Point::MinSize)
        QZ_RECORD(EMR_EOF, 0)
        QZ_RECORD(EMR_SETPIXELV, SetPixelV::MinSize)
        QZ_RECORD(EMR_SETMAPPERFLAGS, 0)
        QZ_RECORD(EMR_SETMAPMODE, OneValue::MinSize)
        QZ_RECORD(EMR_SETBKMODE, OneValue::MinSize)
        QZ_RECORD(EMR_SETPOLYFILLMODE, OneValue::MinSize)
        QZ_RECORD(EMR_SETROP2, OneValue::MinSize)
        QZ_RECORD(EMR_SETSTRETCHBLTMODE, OneValue::MinSize)
        QZ_RECORD(EMR_SETTEXTALIGN, OneValue::MinSize)
        QZ_RECORD(EMR_SETCOLORADJUSTMENT, 0)
        QZ_RECORD(EMR_SETTEXTCOLOR, OneValue::MinSize)
        QZ_RECORD(EMR_SETBKCOLOR, OneValue::MinSize)
        QZ_RECORD(EMR_OFFSETCLIPRGN, Point::MinSize)
        QZ_RECORD(EMR_MOVETOEX, Point::MinSize)
        QZ_RECORD(EMR_SETMETARGN, 0)
        QZ_RECORD(EMR_EXCLUDECLIPRECT, Box::MinSize)
        QZ_RECORD(EMR_INTERSECTCLIPRECT, Box::MinSize)
        QZ_RECORD(EMR_SCALEVIEWPORTEXTEX, ScaleExtEx::MinSize)
        QZ_RECORD(EMR_SCALEWINDOWEXTEX, ScaleExtEx::MinSize)
        QZ_RECORD(EMR_SAVEDC, 0)
        QZ_RECORD(EMR_RESTOREDC, OneValue::MinSize)
        QZ_RECORD(EMR_SETWORLDTRANSFORM, SetWorldTransform::MinSize)
        QZ_RECORD(EMR_MODIFYWORLDTRANSFORM, ModifyWorldTransform::MinSize)
        QZ_RECORD(EMR_SELECTOBJECT, OneValue::MinSize)
        QZ_RECORD(EMR_CREATEPEN, CreatePen::MinSize)
        QZ_RECORD(EMR_CREATEBRUSHINDIRECT, CreateBrushIndirect::MinSize)
        QZ_RECORD(EMR_DELETEOBJECT, OneValue::MinSize)
        QZ_RECORD(EMR_ANGLEARC, AngleArc::MinSize)
        QZ_RECORD(EMR_ELLIPSE, Box::MinSize)
        QZ_RECORD(EMR_RECTANGLE, Box::MinSize)
        QZ_RECORD(EMR_ROUNDRECT, RoundRect::MinSize)
        QZ_RECORD(EMR_ARC, Arc::MinSize)
        QZ_RECORD(EMR_CHORD, Arc::MinSize)
        QZ_RECORD(EMR_PIE, Arc::MinSize)
        QZ_RECORD(EMR_SELECTPALETTE, 0)
        QZ_RECORD(EMR_CREATEPALETTE, 0)
        QZ_RECORD(EMR_SETPALETTEENTRIES, 0)
        QZ_RECORD(EMR_RESIZEPALETTE, 0)
        QZ_RECORD(EMR_REALIZEPALETTE, 0)
        QZ_RECORD(EMR_EXTFLOODFILL, ExtFloodFill::MinSize)
        QZ_RECORD(EMR_LINETO, Point::MinSize)
        QZ_RECORD(EMR_ARCTO, Arc::MinSize)
        QZ_RECORD(EMR_POLYDRAW, Poly::MinSize)
        QZ_RECORD(EMR_SETARCDIRECTION, OneValue::MinSize)
        QZ_RECORD(EMR_SETMITERLIMIT, SetMiterLimit::MinSize)
        QZ_RECORD(EMR_BEGINPATH, 0)
        QZ_RECORD(EMR_ENDPATH, 0)
        QZ_RECORD(EMR_CLOSEFIGURE, 0)
        QZ_RECORD(EMR_FILLPATH, 0)
        QZ_RECORD(EMR_STROKEANDFILLPATH, 0)
        QZ_RECORD(EMR_STROKEPATH, 0)
        QZ_RECORD(EMR_FLATTENPATH, 0)
        QZ_RECORD(EMR_WIDENPATH, 0)
        QZ_RECORD(EMR_SELECTCLIPPATH, OneValue::MinSize)
        QZ_RECORD(EMR_ABORTPATH, 0)
        QZ_RECORD(EMR_COMMENT, 0)
        QZ_RECORD(EMR_FILLRGN, FillRgn::MinSize)
        QZ_RECORD(EMR_FRAMERGN, FrameRgn::MinSize)
        QZ_RECORD(EMR_INVERTRGN, PaintRgn::MinSize)
        QZ_RECORD(EMR_PAINTRGN, PaintRgn::MinSize)
        QZ_RECORD(EMR_EXTSELECTCLIPRGN, ExtSelectClipRgn::MinSize)
        QZ_RECORD(EMR_BITBLT, BitBlt::MinSize)
        QZ_RECORD(EMR_STRETCHBLT, StretchBlt::MinSize)
        QZ_RECORD(EMR_MASKBLT, MaskBlt::MinSize)
        QZ_RECORD(EMR_PLGBLT, PlgBlt::MinSize)
        QZ_RECORD(EMR_SETDIBITSTODEVICE, SetDIBitsToDevice::MinSize)
        QZ_RECORD(EMR_STRETCHDIBITS, StretchDIBits::MinSize)
        QZ_RECORD(EMR_EXTCREATEFONTINDIRECTW, ExtCreateFontIndirectW::MinSize)
        QZ_RECORD(EMR_EXTTEXTOUTA, ExtTextOut::MinSize)
        QZ_RECORD(EMR_EXTTEXTOUTW, ExtTextOut::MinSize)
        QZ_RECORD(EMR_POLYBEZIER16, Poly::MinSize)
        QZ_RECORD(EMR_POLYGON16, Poly::MinSize)
        QZ_RECORD(EMR_POLYLINE16, Poly::MinSize)
        QZ_RECORD(EMR_POLYBEZIERTO16, Poly::MinSize)
        QZ_RECORD(EMR_POLYLINETO16, Poly::MinSize)
        QZ_RECORD(EMR_POLYPOLYLINE16, PolyPoly::MinSize)
        QZ_RECORD(EMR_POLYPOLYGON16, PolyPoly::MinSize)
        QZ_RECORD(EMR_POLYDRAW16, Poly::MinSize)
        QZ_RECORD(EMR_CREATEMONOBRUSH, CreateDibPatternBrush::MinSize)
        QZ_RECORD(EMR_CREATEDIBPATTERNBRUSHPT, CreateDibPatternBrush::MinSize)
        QZ_RECORD(EMR_EXTCREATEPEN, ExtCreatePen::MinSize)
        QZ_RECORD(EMR_POLYTEXTOUTA, PolyTextOut::MinSize)
        QZ_RECORD(EMR_POLYTEXTOUTW, PolyTextOut::MinSize)
        QZ_RECORD(EMR_SETICMMODE, 0)
        QZ_RECORD(EMR_CREATECOLORSPACE, 0)
        QZ_RECORD(EMR_SETCOLORSPACE, 0)
        QZ_RECORD(EMR_DELETECOLORSPACE, 0)
        QZ_RECORD(EMR_GLSRECORD, 0)
        QZ_RECORD(EMR_GLSBOUNDEDRECORD, 0)
        QZ_RECORD(EMR_PIXELFORMAT, 0)
        QZ_RECORD(EMR_DRAWESCAPE, 0)
        QZ_RECORD(EMR_EXTESCAPE, 0)
        QZ_RECORD(EMR_SMALLTEXTOUT, SmallTextOut::MinSize)
        QZ_RECORD(EMR_FORCEUFIMAPPING, 0)
        QZ_RECORD(EMR_NAMEDESCAPE, 0)
        QZ_RECORD(EMR_COLORCORRECTPALETTE, 0)
        QZ_RECORD(EMR_SETICMPROFILEA, 0)
        QZ_RECORD(EMR_SETICMPROFILEW, 0)
        QZ_RECORD(EMR_ALPHABLEND, StretchBlt::MinSize)
        QZ_RECORD(EMR_SETLAYOUT, 0)
        QZ_RECORD(EMR_TRANSPARENTBLT, StretchBlt::MinSize)
        QZ_RECORD(EMR_GRADIENTFILL, GradientFill::MinSize)
        QZ_RECORD(EMR_SETLINKEDUFIS, 0)
        QZ_RECORD(EMR_SETTEXTJUSTIFICATION, SetTextJustification::MinSize)
        QZ_RECORD(EMR_COLORMATCHTOTARGETW, 0)
        QZ_RECORD(EMR_CREATECOLORSPACEW, 0)
        default: return nullptr;
    }
}

const RecordInfo* MetaInfo(uint16_t function) {
    using namespace meta;
    switch (function) {
        QZ_RECORD(META_EOF, 0)
        QZ_RECORD(META_SAVEDC, 0)
        QZ_RECORD(META_REALIZEPALETTE, 0)
        QZ_RECORD(META_SETPALENTRIES, 0)
        QZ_RECORD(META_CREATEPALETTE, 0)
        QZ_RECORD(META_SETBKMODE, OneValue::MinSize)
        QZ_RECORD(META_SETMAPMODE, OneValue::MinSize)
        QZ_RECORD(META_SETROP2, OneValue::MinSize)
        QZ_RECORD(META_SETRELABS, 0)
        QZ_RECORD(META_SETPOLYFILLMODE, OneValue::MinSize)
        QZ_RECORD(META_SETSTRETCHBLTMODE, OneValue::MinSize)
        QZ_RECORD(META_SETTEXTCHAREXTRA, OneValue::MinSize)
        QZ_RECORD(META_RESTOREDC, OneValue::MinSize)
        QZ_RECORD(META_INVERTREGION, OneValue::MinSize)
        QZ_RECORD(META_PAINTREGION, OneValue::MinSize)
        QZ_RECORD(META_SELECTCLIPREGION, OneValue::MinSize)
        QZ_RECORD(META_SELECTOBJECT, OneValue::MinSize)
        QZ_RECORD(META_SETTEXTALIGN, OneValue::MinSize)
        QZ_RECORD(META_RESIZEPALETTE, 0)
        QZ_RECORD(META_DIBCREATEPATTERNBRUSH, DibCreatePatternBrush::MinSize)
        QZ_RECORD(META_SETLAYOUT, 0)
        QZ_RECORD(META_DELETEOBJECT, OneValue::MinSize)
        QZ_RECORD(META_CREATEPATTERNBRUSH, CreatePatternBrush::MinSize)
        QZ_RECORD(META_SETBKCOLOR, Color::MinSize)
        QZ_RECORD(META_SETTEXTCOLOR, Color::MinSize)
        QZ_RECORD(META_SETTEXTJUSTIFICATION, SetTextJustification::MinSize)
        QZ_RECORD(META_SETWINDOWORG, Point::MinSize)
        QZ_RECORD(META_SETWINDOWEXT, Point::MinSize)
        QZ_RECORD(META_SETVIEWPORTORG, Point::MinSize)
        QZ_RECORD(META_SETVIEWPORTEXT, Point::MinSize)
        QZ_RECORD(META_OFFSETWINDOWORG, Offset::MinSize)
        QZ_RECORD(META_OFFSETVIEWPORTORG, Offset::MinSize)
        QZ_RECORD(META_LINETO, Point::MinSize)
        QZ_RECORD(META_MOVETO, Point::MinSize)
        QZ_RECORD(META_OFFSETCLIPRGN, Point::MinSize)
        QZ_RECORD(META_FILLREGION, FillRegion::MinSize)
        QZ_RECORD(META_SETMAPPERFLAGS, 0)
        QZ_RECORD(META_SELECTPALETTE, 0)
        QZ_RECORD(META_CREATEPENINDIRECT, CreatePenIndirect::MinSize)
        QZ_RECORD(META_CREATEFONTINDIRECT, CreateFontIndirect::MinSize)
        QZ_RECORD(META_CREATEBRUSHINDIRECT, CreateBrushIndirect::MinSize)
        QZ_RECORD(META_POLYGON, Poly::MinSize)
        QZ_RECORD(META_POLYLINE, Poly::MinSize)
        QZ_RECORD(META_SCALEWINDOWEXT, ScaleExt::MinSize)
        QZ_RECORD(META_SCALEVIEWPORTEXT, ScaleExt::MinSize)
        QZ_RECORD(META_EXCLUDECLIPRECT, Box::MinSize)
        QZ_RECORD(META_INTERSECTCLIPRECT, Box::MinSize)
        QZ_RECORD(META_ELLIPSE, Box::MinSize)
        QZ_RECORD(META_FLOODFILL, FloodFill::MinSize)
        QZ_RECORD(META_RECTANGLE, Box::MinSize)
        QZ_RECORD(META_SETPIXEL, SetPixel::MinSize)
        QZ_RECORD(META_FRAMEREGION, FrameRegion::MinSize)
        QZ_RECORD(META_ANIMATEPALETTE, 0)
        QZ_RECORD(META_TEXTOUT, TextOut::MinSize)
        QZ_RECORD(META_POLYPOLYGON, PolyPolygon::MinSize)
        QZ_RECORD(META_EXTFLOODFILL, ExtFloodFill::MinSize)
        QZ_RECORD(META_ROUNDRECT, RoundRect::MinSize)
        QZ_RECORD(META_PATBLT, PatBlt::MinSize)
        QZ_RECORD(META_ESCAPE, 0)
        QZ_RECORD(META_CREATEREGION, CreateRegion::MinSize)
        QZ_RECORD(META_ARC, Arc::MinSize)
        QZ_RECORD(META_PIE, Arc::MinSize)
        QZ_RECORD(META_CHORD, Arc::MinSize)
        QZ_RECORD(META_BITBLT, BitBlt::MinSize)
        QZ_RECORD(META_DIBBITBLT, DibBitBlt::MinSize)
        QZ_RECORD(META_EXTTEXTOUT, ExtTextOut::MinSize)
        QZ_RECORD(META_STRETCHBLT, StretchBlt::MinSize)
        QZ_RECORD(META_DIBSTRETCHBLT, DibStretchBlt::MinSize)
        QZ_RECORD(META_SETDIBTODEV, SetDibToDev::MinSize)
        QZ_RECORD(META_STRETCHDIB, StretchDib::MinSize)
        default: return nullptr;
    }
}

#undef QZ_RECORD

namespace {
constexpr const char* kPalette = "a palette: the output is true colour";
constexpr const char* kColorManagement = "colour management: colours are drawn as the records give them";
constexpr const char* kEscape = "an escape or a comment: data for other programs";
constexpr const char* kOpenGl = "an OpenGL record";
constexpr const char* kPixelFormat = "a pixel format: for OpenGL";
constexpr const char* kFontMapping = "font mapping: fonts are chosen by their face names";
}  // namespace

const char* EmrNoDrawReason(uint32_t type) {
    switch (type) {
        case EMR_HEADER: return "the file's header";
        case EMR_SELECTPALETTE:
        case EMR_CREATEPALETTE:
        case EMR_SETPALETTEENTRIES:
        case EMR_RESIZEPALETTE:
        case EMR_REALIZEPALETTE:
        case EMR_COLORCORRECTPALETTE: return kPalette;
        case EMR_SETCOLORADJUSTMENT:
        case EMR_SETICMMODE:
        case EMR_CREATECOLORSPACE:
        case EMR_SETCOLORSPACE:
        case EMR_DELETECOLORSPACE:
        case EMR_SETICMPROFILEA:
        case EMR_SETICMPROFILEW:
        case EMR_COLORMATCHTOTARGETW:
        case EMR_CREATECOLORSPACEW: return kColorManagement;
        case EMR_COMMENT:
        case EMR_DRAWESCAPE:
        case EMR_EXTESCAPE:
        case EMR_NAMEDESCAPE: return kEscape;
        case EMR_GLSRECORD:
        case EMR_GLSBOUNDEDRECORD: return kOpenGl;
        case EMR_PIXELFORMAT: return kPixelFormat;
        case EMR_SETMAPPERFLAGS:
        case EMR_FORCEUFIMAPPING:
        case EMR_SETLINKEDUFIS: return kFontMapping;
        default: return nullptr;
    }
}

const char* MetaNoDrawReason(uint16_t function) {
    switch (function) {
        case META_REALIZEPALETTE:
        case META_SETPALENTRIES:
        case META_RESIZEPALETTE:
        case META_SELECTPALETTE:
        case META_ANIMATEPALETTE: return kPalette;
        case META_ESCAPE: return kEscape;
        case META_SETMAPPERFLAGS: return kFontMapping;
        case META_SETRELABS: return "reserved: the system does nothing with it";
        default: return nullptr;
    }
}

}  // namespace metafile
