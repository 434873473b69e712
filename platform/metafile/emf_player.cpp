// The enhanced metafile's records: the dispatch to a handler for each family of alike records,
// and the handlers of state and objects; shapes, paths, clipping and text are in
// emf_shapes.cpp, bitmaps in emf_bitmaps.cpp.
#include <algorithm>
#include <cmath>

#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"
#include "platform/rtl/text.h"

namespace metafile {


// Each record type goes to one handler for its family; a handler that serves several types gets
// the type to choose among them.
void Player::Emf(uint32_t type, const Params& p) {
    switch (type) {
        case EMR_SETWINDOWEXTEX:
        case EMR_SETWINDOWORGEX:
        case EMR_SETVIEWPORTEXTEX:
        case EMR_SETVIEWPORTORGEX:
        case EMR_SCALEVIEWPORTEXTEX:
        case EMR_SCALEWINDOWEXTEX:
        case EMR_SETMAPMODE:
        case EMR_SETPOLYFILLMODE:
        case EMR_SETBKMODE:
        case EMR_SETTEXTALIGN:
        case EMR_SETTEXTCOLOR:
        case EMR_SETBKCOLOR:
        case EMR_SAVEDC:
        case EMR_RESTOREDC:
        case EMR_SETWORLDTRANSFORM:
        // The current position is kept with the rest of the state, so EMR_MOVETOEX is handled with
        // the state records.
        case EMR_MOVETOEX: EmfState(type, p); break;
        case EMR_MODIFYWORLDTRANSFORM: EmfModifyWorldTransform(p); break;
        case EMR_SELECTOBJECT:
        case EMR_DELETEOBJECT:
        case EMR_CREATEPEN:
        case EMR_EXTCREATEPEN:
        case EMR_CREATEBRUSHINDIRECT:
        case EMR_EXTCREATEFONTINDIRECTW: EmfObject(type, p); break;
        case EMR_CREATEDIBPATTERNBRUSHPT:
        case EMR_CREATEMONOBRUSH: EmfPatternBrush(type, p); break;
        case EMR_SETBRUSHORGEX:
        case EMR_SETROP2:
        case EMR_SETSTRETCHBLTMODE:
        case EMR_SETARCDIRECTION:
        case EMR_SETMITERLIMIT:
        case EMR_SETTEXTJUSTIFICATION:
        case EMR_SETLAYOUT: EmfStateMore(type, p); break;
        case EMR_GRADIENTFILL: EmfGradientFill(p); break;
        case EMR_EXTFLOODFILL: EmfFloodFill(p); break;
        case EMR_FRAMERGN: EmfFrameRgn(p); break;
        case EMR_SMALLTEXTOUT: EmfSmallText(p); break;
        case EMR_POLYTEXTOUTA:
        case EMR_POLYTEXTOUTW: EmfPolyText(type, p); break;
        case EMR_LINETO:
        case EMR_RECTANGLE:
        case EMR_ROUNDRECT:
        case EMR_ELLIPSE:
        case EMR_ARC:
        case EMR_CHORD:
        case EMR_PIE:
        case EMR_ARCTO:
        case EMR_ANGLEARC:
        case EMR_SETPIXELV: EmfShape(type, p); break;
        case EMR_POLYBEZIER:
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIERTO:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIER16:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16: EmfPoly(type, p); break;
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON:
        case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: EmfPolyPoly(type, p); break;
        case EMR_POLYDRAW:
        case EMR_POLYDRAW16: EmfPolyDraw(type, p); break;
        case EMR_BEGINPATH:
        case EMR_ENDPATH:
        case EMR_CLOSEFIGURE:
        case EMR_FILLPATH:
        case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH:
        case EMR_FLATTENPATH:
        case EMR_WIDENPATH:
        case EMR_ABORTPATH: EmfPath(type, p); break;
        case EMR_SELECTCLIPPATH:
        case EMR_OFFSETCLIPRGN:
        case EMR_SETMETARGN:
        case EMR_EXCLUDECLIPRECT:
        case EMR_INTERSECTCLIPRECT:
        case EMR_EXTSELECTCLIPRGN: EmfClip(type, p); break;
        case EMR_FILLRGN:
        case EMR_INVERTRGN:
        case EMR_PAINTRGN: EmfRegionFill(type, p); break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: EmfText(type, p); break;
        case EMR_BITBLT:
        case EMR_STRETCHBLT: EmfBitBlt(type, p); break;
        case EMR_MASKBLT: EmfMaskBlt(p); break;
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT: EmfBlend(type, p); break;
        case EMR_PLGBLT: EmfPlgBlt(p); break;
        case EMR_SETDIBITSTODEVICE: EmfSetDIBitsToDevice(p); break;
        case EMR_STRETCHDIBITS: EmfStretchDIBits(p); break;
        default:
            // A type not listed above is looked up in EmrNoDrawReason; when it gives a reason,
            // PassOver gets it before the call to bad.
            if (const char* why = EmrNoDrawReason(type)) PassOver(why);
            bad("a record type the player does not draw");
    }
}

// Each value is stored in FState as it comes, without a range check.
void Player::EmfState(uint32_t type, const Params& p) {
    using P = emr::Point;
    switch (type) {
        case EMR_SETWINDOWEXTEX: FState.winExtX = p.I32(P::x), FState.winExtY = p.I32(P::y); break;
        case EMR_SETWINDOWORGEX: FState.winOrgX = p.I32(P::x), FState.winOrgY = p.I32(P::y); break;
        case EMR_SETVIEWPORTEXTEX: FState.vpExtX = p.I32(P::x), FState.vpExtY = p.I32(P::y); break;
        case EMR_SETVIEWPORTORGEX: FState.vpOrgX = p.I32(P::x), FState.vpOrgY = p.I32(P::y); break;
        case EMR_MOVETOEX: MoveTo(p.I32(P::x), p.I32(P::y)); break;
        case EMR_SCALEVIEWPORTEXTEX:
        case EMR_SCALEWINDOWEXTEX: {
            // the extent times a fraction in each direction
            using R = emr::ScaleExtEx;
            const double xn = p.I32(R::xNum), xd = p.I32(R::xDenom), yn = p.I32(R::yNum), yd = p.I32(R::yDenom);
            // A zero denominator in either direction leaves both extents as they were rather than
            // dividing by zero.
            if (!xd || !yd) break;
            double& ex = type == EMR_SCALEVIEWPORTEXTEX ? FState.vpExtX : FState.winExtX;
            double& ey = type == EMR_SCALEVIEWPORTEXTEX ? FState.vpExtY : FState.winExtY;
            // Extents are doubles, so the fraction is kept: 1000 scaled by 3/4 gives 750, and 5 by
            // 1/2 gives 2.5.
            ex = ex * xn / xd, ey = ey * yn / yd;
            break;
        }
        case EMR_SETMAPMODE: FState.mapMode = p.I32(emr::OneValue::Value); break;
        // Any mode other than WINDING counts as alternate filling.
        case EMR_SETPOLYFILLMODE: FState.alternate = p.U32(emr::OneValue::Value) != WINDING; break;
        case EMR_SETBKMODE: FState.bkMode = int(p.U32(emr::OneValue::Value)); break;
        case EMR_SETTEXTALIGN: FState.textAlign = p.U32(emr::OneValue::Value); break;
        case EMR_SETTEXTCOLOR: FState.textColor = p.U32(emr::OneValue::Value); break;
        case EMR_SETBKCOLOR: FState.bkColor = p.U32(emr::OneValue::Value); break;
        case EMR_SAVEDC: Save(); break;
        // The signed level goes to Restore unchanged.
        case EMR_RESTOREDC: Restore(p.I32(emr::OneValue::Value)); break;
        case EMR_SETWORLDTRANSFORM:
            // The six floats are stored in the order the multiplication below uses: the two-by-two
            // part first, then the translation.
            for (size_t i = 0; i < 6; ++i) FState.xf[i] = p.F32(emr::SetWorldTransform::Xform + 4 * i);
            break;
    }
}

void Player::EmfModifyWorldTransform(const Params& p) {
    using R = emr::ModifyWorldTransform;
    double m[6];
    for (size_t i = 0; i < 6; ++i) m[i] = p.F32(R::Xform + 4 * i);
    const uint32_t mode = p.U32(R::ModifyWorldTransformMode);
    double* x = FState.xf;
    // The record's matrix is ignored for the identity mode.
    if (mode == MWT_IDENTITY) {
        const double id[6] = {1, 0, 0, 1, 0, 0};
        std::copy(id, id + 6, x);
    } else if (mode == MWT_LEFTMULTIPLY || mode == MWT_RIGHTMULTIPLY) {
        // left: the new transform applies first; right: after the current one
        const double* a = mode == MWT_LEFTMULTIPLY ? m : x;
        const double* b = mode == MWT_LEFTMULTIPLY ? x : m;
        // The product applies a first and then b; with a a scale by 2 and b a shift of 5 in x, r
        // is (2,0,0,2,5,0), taking point (1,0) to (7,0).
        const double r[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                             a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
        std::copy(r, r + 6, x);
    } else if (mode == MWT_SET) {
        std::copy(m, m + 6, x);
    }
}

void Player::EmfObject(uint32_t type, const Params& p) {
    const uint32_t ih = p.U32(0);  // every object record's first field
    switch (type) {
        case EMR_SELECTOBJECT:
            // The kStockObject bit marks a stock object and is cleared before the index goes to
            // SelectStock.
            if (ih & kStockObject) SelectStock(ih & ~kStockObject);
            else Select(ih);
            return;
        case EMR_DELETEOBJECT:
            // An index past the table's end is ignored; one within it becomes an empty Object.
            if (ih < FObjects.size()) FObjects[ih] = Object{};
            return;
        case EMR_CREATEPEN: {
            using R = emr::CreatePen;
            Object& o = Slot(ih);
            // The slot is reset first so that no field of an earlier object survives into the new
            // pen.
            o = Object{};
            o.kind = Object::Pen, o.pen = penOf(p.U32(R::PenStyle), p.I32(R::Width), p.U32(R::ColorRef));
            return;
        }
        case EMR_EXTCREATEPEN: {
            using R = emr::ExtCreatePen;
            Object& o = Slot(ih);
            o = Object{};
            // The extended pen's width field is unsigned in the record and is cast to int for
            // penOf.
            o.kind = Object::Pen, o.pen = penOf(p.U32(R::PenStyle), int(p.U32(R::Width)), p.U32(R::ColorRef));
            return;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            using R = emr::CreateBrushIndirect;
            Object& o = Slot(ih);
            o = Object{};
            o.kind = Object::Brush, o.brush = brushOf(p.U32(R::BrushStyle), p.U32(R::Color));
            return;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            using R = emr::ExtCreateFontIndirectW;
            Object& o = Slot(ih);
            // The face name is little-endian UTF-16 and ends at the first zero unit or at the
            // field's end.
            const uint8_t* name = p.Ptr(R::FaceName, R::FaceNameBytes);
            std::u16string face;
            for (size_t i = 0; i < R::FaceNameBytes / 2 && rtl::LoadLE16(name + 2 * i); ++i)
                face.push_back(char16_t(rtl::LoadLE16(name + 2 * i)));
            // The three bytes from Italic on are passed as a pointer; the slot is wholly replaced
            // by fontOf's result.
            o = fontOf(p.I32(R::Height), p.I32(R::Weight), p.Ptr(R::Italic, 3), rtl::WideToUtf8(face));
            return;
        }
    }
}

}  // namespace metafile
