// The enhanced metafile's bitmap records. Their 32-bit origins and sizes are checked before
// any arithmetic on them: a rectangle that no int can reach is a bad record.
#include <algorithm>
#include <cstdlib>

#include "platform/metafile/bitmaps.h"
#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {


// EMR_BITBLT and EMR_STRETCHBLT: a bitmap under the operation, or without one the brush alone.
void Player::EmfBitBlt(uint32_t type, const Params& p) {
    using R = emr::StretchBlt;
    // The destination rectangle is read as signed 32-bit values; for BitBlt the source rectangle
    // below copies its size.
    const int xd = p.I32(R::xDest), yd = p.I32(R::yDest), cxd = p.I32(R::cxDest), cyd = p.I32(R::cyDest);
    const uint32_t rop = p.U32(R::BitBltRasterOperation);
    const int xs = p.I32(R::xSrc), ys = p.I32(R::ySrc);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    // Only EMR_STRETCHBLT reads a source size, so a BitBlt with cxDest 100 and cyDest 40 takes a
    // 100 by 40 source and is never stretched.
    const bool stretch = type == EMR_STRETCHBLT;
    const int cxs = stretch ? p.I32(R::cxSrc) : cxd, cys = stretch ? p.I32(R::cySrc) : cyd;
    // With no bitmap header the record has no source, so the raster operation is applied with the
    // brush alone and the offsets are never read.
    if (cbBmi == 0) {
        PatBlt(xd, yd, cxd, cyd, rop);
        return;
    }
    // The header and bits offsets are turned into positions in the record by bitmapInRecord, and
    // Blit gets both rectangles with the raster operation unchanged.
    Blit(xd, yd, cxd, cyd, xs, ys, cxs, cys, p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits, rop);
}

// A transfer whose mask chooses the foreground or the background operation for each pixel.
void Player::EmfMaskBlt(const Params& p) {
    using R = emr::MaskBlt;
    const int xd = p.I32(R::xDest), yd = p.I32(R::yDest), cxd = p.I32(R::cxDest), cyd = p.I32(R::cyDest);
    const uint32_t rop4 = p.U32(R::BitBltRasterOperation);
    const int xs = p.I32(R::xSrc), ys = p.I32(R::ySrc), xm = p.I32(R::xMask), ym = p.I32(R::yMask);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    const uint32_t offMask = p.U32(R::offBmiMask), cbMask = p.U32(R::cbBmiMask), offMaskBits = p.U32(R::offBitsMask),
                   cbMaskBits = p.U32(R::cbBitsMask);
    if (cbMask == 0) {
        // Without a mask the record is drawn as an unstretched Blit, with the top byte of the
        // quaternary operation (the background one) dropped.
        Blit(xd, yd, cxd, cyd, xs, ys, cxd, cyd, p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits, rop4 & 0xFFFFFF);
        return;
    }
    // Both the source and the mask rectangle are checked with the destination's size before the
    // column and row offsets below add and subtract them.
    needRect(xs, ys, cxd, cyd);
    needRect(xm, ym, cxd, cyd);
    // a run-length encoded source is decoded for the pixels that reach the picture
    const Dib d = readDib(p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits, -1, true);
    const Dib m = readDib(p, bitmapInRecord(offMask), cbMask, bitmapInRecord(offMaskBits), cbMaskBits, -1);
    // Both destination corners go to Cover after mapping; the sums are taken in double so xd + cxd
    // cannot overflow an int.
    Cover(Map(xd, yd)), Cover(Map(double(xd) + cxd, double(yd) + cyd));
    // The lookup below reads one bit per pixel, so any other depth is rejected.
    if (m.bits && m.bitCount != 1) bad("a mask of more than one bit a pixel");
    // With no mask bits the record draws nothing.
    if (!m.bits) return;
    // Bits 16 to 23 choose the operation where the mask is set and bits 24 to 31 where it is
    // clear: rop4 0x12340000 gives fore 0x34 and back 0x12.
    const uint8_t fore = uint8_t(rop4 >> 16), back = uint8_t(rop4 >> 24);
    const COLORREF brush = FState.brush.color;
    // For a bottom-up source of height 100 with ys 10 and cyd 20, top is 70, so row 70 of the
    // callback meets mask row ym.
    const int64_t top = d.height < 0 ? ys : int64_t(d.height) - ys - cyd;
    Composite(xd, yd, cxd, cyd, xs, ys, cxd, cyd, d, [&](int, int, int col, int row, uint8_t* src, uint8_t* dst) {
        // the mask's pixel at the same place from its origin as the source's from its own
        const int64_t mc = int64_t(xm) + col - xs, mr = int64_t(ym) + row - top;
        bool set = false;
        // A pixel outside the mask keeps set false, so the background operation applies there.
        if (mc >= 0 && mc < m.width && mr >= 0 && mr < std::abs(m.height)) {
            // A positive height stores rows bottom-up: in a mask 8 rows high, row 0 is stored row
            // 7; a negative height stores them top-down.
            const size_t stored = size_t(m.height > 0 ? m.height - 1 - mr : mr);
            // One-bit pixels are packed high bit first: column 10 is bit 5 of the row's second
            // byte.
            set = m.bits[stored * m.rowBytes + size_t(mc) / 8] >> (7 - mc % 8) & 1;
        }
        // Pixel bytes are blue, green, red; rgb packs them with red lowest, so bytes 0x10, 0x20,
        // 0x30 give 0x302010.
        auto rgb = [](const uint8_t* q) { return uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16; };
        const uint32_t r = rop3(set ? fore : back, brush, rgb(src), rgb(dst));
        // The result goes back in the same blue, green, red order.
        dst[0] = uint8_t(r >> 16), dst[1] = uint8_t(r >> 8), dst[2] = uint8_t(r);
    });
}

// EMR_ALPHABLEND and EMR_TRANSPARENTBLT: a bitmap blended over the picture by its alpha, or
// put down but for one colour.
void Player::EmfBlend(uint32_t type, const Params& p) {
    using R = emr::StretchBlt;
    const int xd = p.I32(R::xDest), yd = p.I32(R::yDest), cxd = p.I32(R::cxDest), cyd = p.I32(R::cyDest);
    const uint32_t how = p.U32(R::BitBltRasterOperation);
    const int xs = p.I32(R::xSrc), ys = p.I32(R::ySrc), cxs = p.I32(R::cxSrc), cys = p.I32(R::cySrc);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    const Dib d = readDib(p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits, -1, true);
    Cover(Map(xd, yd)), Cover(Map(double(xd) + cxd, double(yd) + cyd));
    // The low 24 bits of the operation field are the key colour; a source pixel that equals it
    // leaves the destination unchanged.
    if (type == EMR_TRANSPARENTBLT) {
        const COLORREF key = how & 0xFFFFFF;
        Composite(xd, yd, cxd, cyd, xs, ys, cxs, cys, d, [&](int, int, int, int, uint8_t* src, uint8_t* dst) {
            if ((uint32_t(src[2]) | uint32_t(src[1]) << 8 | uint32_t(src[0]) << 16) != key)
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        });
        return;
    }
    // the blend function: a constant alpha, and whether the bitmap has its own
    const unsigned constant = how >> 16 & 0xFF;
    // The bitmap's alpha is used only when the flag is set and the bitmap has 32 bits a pixel;
    // otherwise the constant alone applies.
    const bool perPixel = (how >> 24 & 1) && d.bitCount == 32;
    Composite(xd, yd, cxd, cyd, xs, ys, cxs, cys, d, [&](int, int, int col, int row, uint8_t* src, uint8_t* dst) {
        // the bitmap's colours are premultiplied by its alpha when it has one
        unsigned a = constant;
        if (perPixel) {
            // The alpha is read from the stored bits, with rows flipped for a bottom-up bitmap as
            // for the mask above, at the fourth byte of the pixel.
            const size_t stored = size_t(d.height > 0 ? d.height - 1 - row : row);
            // Pixel alpha 128 under a constant of 255 gives a = 128.
            a = d.bits[stored * d.rowBytes + 4 * size_t(col) + 3] * constant / 255;
        }
        for (int k = 0; k < 3; ++k) {
            // Premultiplied colours are scaled only by the constant; otherwise by a, so a source
            // of 200 under a = 128 becomes 100.
            const unsigned s = perPixel ? src[k] * constant / 255 : src[k] * a / 255;
            // The destination keeps (255 - a)/255 of itself: s 100 over 200 with a 128 gives 100 +
            // 99 = 199; min holds sums above 255.
            dst[k] = uint8_t(std::min(255u, s + dst[k] * (255 - a) / 255));
        }
    });
}

// A parallelogram's transfer: drawn when it is an upright rectangle.
void Player::EmfPlgBlt(const Params& p) {
    using R = emr::PlgBlt;
    double corner[6];
    // The three destination points are read as pairs of 32-bit values, 4 bytes apart.
    for (size_t i = 0; i < 6; ++i) corner[i] = p.I32(R::aptlDest + 4 * i);
    const double x0 = corner[0], y0 = corner[1], x1 = corner[2], y1 = corner[3], x2 = corner[4], y2 = corner[5];
    const int xs = p.I32(R::xSrc), ys = p.I32(R::ySrc), cxs = p.I32(R::cxSrc), cys = p.I32(R::cySrc);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    const size_t bmi = bitmapInRecord(offBmi), bits = bitmapInRecord(offBits);
    // The shape is an upright rectangle only when the second point is level with the first and the
    // third lies straight below it; otherwise just its three mapped corners reach Cover.
    if (y1 != y0 || x2 != x0) {
        Cover(Map(x0, y0)), Cover(Map(x1, y1)), Cover(Map(x2, y2));
        return;
    }
    // Points (10,20), (110,20) and (10,70) give a 100 by 50 destination; the record's mask fields
    // are not read.
    Blit(x0, y0, x1 - x0, y2 - y0, xs, ys, cxs, cys, p, bmi, cbBmi, bits, cbBits, gdi::SRCCOPY);
}

void Player::EmfSetDIBitsToDevice(const Params& p) {
    using R = emr::SetDIBitsToDevice;
    const int xd = p.I32(R::xDest), yd = p.I32(R::yDest), xs = p.I32(R::xSrc), ys = p.I32(R::ySrc);
    const int cx = p.I32(R::cxSrc), cy = p.I32(R::cySrc);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    const uint32_t start = p.U32(R::iStartScan), scans = p.U32(R::cScans);
    // The start scan is checked before the cast to int, so int(start) cannot turn negative; the
    // scan count is clamped to kMaxDibSide for the same reason.
    if (start > uint32_t(kMaxDibSide)) bad("a start scan past the tallest bitmap");
    // Source and destination share one size, so the bits are copied without stretching.
    Blit(xd, yd, cx, cy, xs, ys, cx, cy, p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits, gdi::SRCCOPY,
         int(std::min<uint32_t>(scans, kMaxDibSide)), int(start));
}

void Player::EmfStretchDIBits(const Params& p) {
    using R = emr::StretchDIBits;
    const int xd = p.I32(R::xDest), yd = p.I32(R::yDest), xs = p.I32(R::xSrc), ys = p.I32(R::ySrc);
    const int cxs = p.I32(R::cxSrc), cys = p.I32(R::cySrc), cxd = p.I32(R::cxDest), cyd = p.I32(R::cyDest);
    const uint32_t offBmi = p.U32(R::offBmiSrc), cbBmi = p.U32(R::cbBmiSrc), offBits = p.U32(R::offBitsSrc),
                   cbBits = p.U32(R::cbBitsSrc);
    // Unlike SetDIBitsToDevice, the record's own raster operation is passed through.
    Blit(xd, yd, cxd, cyd, xs, ys, cxs, cys, p, bitmapInRecord(offBmi), cbBmi, bitmapInRecord(offBits), cbBits,
         p.U32(R::BitBltRasterOperation));
}

}  // namespace metafile
