/*
 * Holds a metafile as its raw bytes, its kind and its size. LoadFromStream reads the rest of a
 * stream and has the metafile player open and check it before keeping it. Draw reopens the bytes
 * on each call and plays them onto the canvas. Player errors surface as EInvalidGraphic.
 */
#include "platform/graphics/metafile.h"

#include <algorithm>

#include "platform/metafile/player.h"
#include "platform/rtl/classes.h"

namespace vcl {

VCL_IMPLEMENT_GRAPHIC_CLASS(TMetafile, TGraphic, new TMetafile)

namespace {

const char* const sInvalidMetafile = "Metafile is not valid";

metafile::Picture openPicture(const std::vector<uint8_t>& data) {
    try {
        return metafile::Open(data);
    } catch (const metafile::EInvalidMetafile&) {
        // The player's own error becomes EInvalidGraphic, the one error type callers of this class
        // see.
        throw EInvalidGraphic(sInvalidMetafile);
    }
}

}  // namespace

void TMetafile::Assign(TPersistent* Source) {
    if (auto* m = dynamic_cast<TMetafile*>(Source)) {
        FData = m->FData;
        FEnhanced = m->FEnhanced;
        FWidth = m->FWidth;
        FHeight = m->FHeight;
        Changed(this);
        return;
    }
    // A null source empties the picture but leaves FEnhanced as it was.
    if (!Source) {
        FData.clear();
        FWidth = FHeight = 0;
        Changed(this);
        return;
    }
    // Any other non-metafile source is left to the base class.
    TGraphic::Assign(Source);
}

void TMetafile::SetWidth(int Value) {
    // Changed fires only when the value really differs.
    if (Value != FWidth) FWidth = Value, Changed(this);
}

void TMetafile::SetHeight(int Value) {
    if (Value != FHeight) FHeight = Value, Changed(this);
}

void TMetafile::LoadFromStream(rtl::TStream& Stream) {
    // Takes everything from the current position to the end, e.g. Size 100 and Position 30 gives
    // 70 bytes. A position past the end gives an empty buffer, not a negative size.
    std::vector<uint8_t> data(size_t(std::max<int64_t>(Stream.Size() - Stream.Position(), 0)));
    if (!data.empty() && Stream.Read(data.data(), int64_t(data.size())) != int64_t(data.size()))
        throw EInvalidGraphic(sInvalidMetafile);
    // every record is checked before the picture takes the data
    const metafile::Picture h = openPicture(data);
    try {
        metafile::Check(data, h);
    } catch (const metafile::EInvalidMetafile&) {
        throw EInvalidGraphic(sInvalidMetafile);
    }
    // Fields are set only after the open and the check both pass, so a failed load keeps the
    // previous picture.
    FData = std::move(data);
    FEnhanced = h.enhanced;
    FWidth = h.width;
    FHeight = h.height;
    Changed(this);
}

void TMetafile::SaveToStream(rtl::TStream& Stream) {
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TMetafile::Draw(TCanvas* ACanvas, const TRect& Rect) {
    // Nothing is drawn for an empty picture, a canvas without a handle or a zero-sized rectangle.
    if (FData.empty() || !ACanvas || !ACanvas->Handle() || Rect.Width() == 0 || Rect.Height() == 0) return;
    const metafile::Picture h = openPicture(FData);
    try {
        metafile::Draw(FData, h, ACanvas->Handle(), gdi::RECT{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom});
    } catch (const metafile::EInvalidMetafile&) {
        throw EInvalidGraphic(sInvalidMetafile);
    }
}

void TMetafile::LoadFromClipboardFormat(uint16_t AFormat, THandle, gdi::HPALETTE) {
    throw EInvalidGraphic(rtl::Format("Unknown clipboard format, %d", int(AFormat)));
}

void TMetafile::SaveToClipboardFormat(uint16_t&, THandle&, gdi::HPALETTE&) {
    throw EInvalidGraphicOperation("Metafiles cannot be put on the clipboard");
}

}  // namespace vcl
