/*
 * Turns the bitmaps that metafile records carry into pixels on the player's device. readDib checks
 * a record's header, colour table and bits against the record's size and yields a Dib with a plain
 * 40-byte header. Its rows are held in place, decoded, or kept as run lengths that forEachRow
 * decodes one row at a time. Blit, PackedBlit and Composite stretch a Dib onto the device. Before
 * that, Shrunk or Sampled first cut it to the pixels that reach the picture. PatternBrush and
 * PatternAt turn a Dib into a brush pattern, either whole or as a device-sized tile; every decode
 * adds its bytes to a process-wide counter that BitmapBytesDecoded reads.
 */
#include "platform/metafile/bitmaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gdi/rle.h"
#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {

// Checks a rectangle given as origin and signed extent: x = 2147483000 with w = 1000 fails because
// x + w passes INT32_MAX, and an extent of INT32_MIN is refused because its negation does not fit
// an int.
void needRect(int64_t x, int64_t y, int64_t w, int64_t h) {
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(x) || !fits(y) || !fits(w) || !fits(h) || w == INT32_MIN || h == INT32_MIN || !fits(x + w) || !fits(y + h))
        bad("a rectangle whose edges pass what an int holds");
}

// Turns an offset counted from the record's start into one counted from its parameters, which
// begin after the record's type and size.
size_t bitmapInRecord(uint32_t offset) {
    if (offset < emr::kRecordHead) bad("a bitmap offset inside the record's type and size");
    return offset - emr::kRecordHead;
}

int toInt(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) bad("a coordinate past what an int holds");
    return int(v);
}

namespace {
// Bytes of bitmap rows decoded or converted so far, summed over every player; atomic, so
// concurrent additions are not lost.
std::atomic<uint64_t> gDecoded{0};
}  // namespace

uint64_t BitmapBytesDecoded() { return gDecoded.load(); }
void countDecoded(uint64_t bytes) { gDecoded.fetch_add(bytes); }

// Reads a bitmap whose header block is cbBmi bytes at offBmi and whose bits are cbBits bytes at
// offBits in the record's parameters. scans < 0 takes every row, otherwise at most that many. A
// compression other than plain, bit fields, or 8- and 4-bit run lengths yields a Dib with neither
// bits nor runs.
Dib readDib(const Params& p, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, int scans, bool keepRuns) {
    using H = dib::InfoHeader;
    // Each block is checked by subtracting from the size rather than adding offset and length, so
    // a huge offset cannot wrap around and pass.
    if (cbBmi < H::MinSize || offBmi > p.Size() || cbBmi > p.Size() - offBmi || offBits > p.Size() ||
        cbBits > p.Size() - offBits)
        bad("the bitmap lies past the record's end");
    const uint8_t* bmi = p.Ptr(offBmi, cbBmi);
    const uint32_t headerSize = rtl::LoadLE32(bmi + H::Size);
    const int32_t bw = int32_t(rtl::LoadLE32(bmi + H::Width)), bh = int32_t(rtl::LoadLE32(bmi + H::Height));
    const uint16_t bits = rtl::LoadLE16(bmi + H::BitCount);
    const uint32_t compression = rtl::LoadLE32(bmi + H::Compression), used = rtl::LoadLE32(bmi + H::ClrUsed);
    if (headerSize < H::MinSize || headerSize > cbBmi) bad("a bitmap header of no known size");
    // A zero width or height is refused here, and so is INT32_MIN, whose absolute value overflows,
    // before any size is derived from them.
    if (bw <= 0 || bh == 0 || bh == INT32_MIN || bw > kMaxDibSide || std::abs(bh) > kMaxDibSide) bad("a bitmap of no size, or too large");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) bad("a bitmap of no known depth");
    Dib d;
    const bool rle = (compression == gdi::BI_RLE8 && bits == 8) || (compression == gdi::BI_RLE4 && bits == 4);
    if (compression != gdi::BI_RGB && compression != gdi::BI_BITFIELDS && !rle) return d;
    const bool fields = compression == gdi::BI_BITFIELDS;
    if (fields && ((bits != 16 && bits != 32) || cbBmi < H::Masks + H::MasksSize)) bad("bit fields without their masks");
    // the masks follow a plain header and are the last fields of a longer one
    const size_t tableAt = headerSize + (fields && headerSize == 40 ? 12 : 0);
    // Colour table entries: for depths up to 8, ClrUsed when it is set and within what the depth
    // allows, else all of them. 8 bits with ClrUsed 16 gives 16, with 0 gives 256; deeper bitmaps
    // carry no table.
    const size_t colors = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : 0;
    // a table shorter than the depth implies: the entries there are, the rest black, as the GDI does
    const size_t present = std::min(colors, cbBmi > tableAt ? (cbBmi - tableAt) / 4 : 0);
    // Only the rows the record holds: scans 30 of a 100-row bitmap gives 30, scans 200 gives 100.
    const int rows = scans < 0 ? std::abs(bh) : std::min(scans, std::abs(bh));
    if (rows <= 0) return d;
    // Rows are padded to four bytes: 10 pixels of 4 bits are 40 bits, rounded up to 64, so 8
    // bytes.
    d.rowBytes = ((uint64_t(bw) * bits + 31) / 32) * 4;
    if (rle) {
        if (bh < 0) bad("a run-length encoded bitmap from its top down");
        // kept as runs, the rows are decoded one at a time
        if (!gdi::PictureSizeAllowed(bw, rows) || (!keepRuns && d.rowBytes * uint64_t(rows) > gdi::MaxBitmapBytes()))
            bad("a bitmap too large to decode");
    } else if (d.rowBytes * uint64_t(rows) > cbBits) {
        bad("fewer bits than the bitmap's rows");
    }
    // a copy with a plain header: the GDI reads the header and its table as one block
    d.info.assign(40 + (fields ? 12 : 0) + colors * 4, 0);
    std::memcpy(d.info.data(), bmi, 40);
    // In the 40-byte header, offsets 8, 16, 20 and 32 hold height, compression, image size and
    // ClrUsed. The height becomes the rows kept, with its sign. Run lengths become plain, since
    // the rows handed on are decoded. Table entries beyond those present stay zero.
    rtl::StoreLE32(d.info.data(), 40);
    rtl::StoreLE32(d.info.data() + 8, uint32_t(bh < 0 ? -rows : rows));
    rtl::StoreLE32(d.info.data() + 16, fields ? gdi::BI_BITFIELDS : gdi::BI_RGB);
    rtl::StoreLE32(d.info.data() + 20, 0);
    rtl::StoreLE32(d.info.data() + 32, uint32_t(colors));
    // The three masks are placed right after the 40-byte header, where the GDI looks for bit-field
    // masks.
    if (fields) std::memcpy(d.info.data() + 40, bmi + 40, 12);
    std::memcpy(d.info.data() + 40 + (fields ? 12 : 0), bmi + tableAt, present * 4);
    // Kept runs, like plain rows further down, are pointers from p.Ptr, so the Dib reads the
    // record's own bytes.
    if (rle && keepRuns) {
        d.runs = p.Ptr(offBits, cbBits);
        d.runsSize = cbBits;
    } else if (rle) {
        // Decoded at once into a zeroed buffer, so pixels the runs skip keep index 0; the whole
        // buffer counts toward the decoded total.
        d.decoded.assign(size_t(d.rowBytes) * size_t(rows), 0);
        countDecoded(d.decoded.size());
        gdi::DecodeRle(p.Ptr(offBits, cbBits), cbBits, bits, bw, rows, d.decoded.data(), std::ptrdiff_t(d.rowBytes));
        d.bits = d.decoded.data();
    } else {
        d.bits = p.Ptr(offBits, size_t(d.rowBytes) * size_t(rows));
    }
    // A top-down bitmap keeps a negative height, which tells the header and forEachRow to read its
    // rows from the top.
    d.width = bw, d.height = bh < 0 ? -rows : rows, d.bitCount = bits;
    return d;
}

// Decodes every row of a run-length Dib into one buffer for callers that need all of it. readDib
// refuses top-down run lengths, so the row numbered top from the top goes to buffer row h - 1 -
// top: with h = 4, top 0 lands in the last buffer row. Rows the runs leave blank stay zero.
Dib plainRows(const Dib& d) {
    if (!d.runs) bad("a bitmap without runs to decode");
    const int h = std::abs(d.height);
    if (d.rowBytes * uint64_t(h) > gdi::MaxBitmapBytes()) bad("a bitmap too large to decode");
    Dib out;
    out.decoded.assign(size_t(d.rowBytes) * size_t(h), 0);
    forEachRow(d, [](int) { return true; }, [&](int top, const uint8_t* bits, bool blank) {
        if (!blank) std::memcpy(out.decoded.data() + size_t(h - 1 - top) * size_t(d.rowBytes), bits, size_t(d.rowBytes));
    });
    out.info = d.info;
    out.bits = out.decoded.data();
    out.width = d.width, out.height = d.height, out.bitCount = d.bitCount, out.rowBytes = d.rowBytes;
    return out;
}

// Hands each wanted row to row, numbered from the bitmap's top, with its pixels in the header's
// depth. DecodeRleRows counts rows from the bottom, so for runs both callbacks turn y into h - 1 -
// y, and blank is set where the runs touched nothing. Only touched rows count as decoded. Plain
// rows go from the top down, and a bottom-up bitmap's top row is the last one in memory.
void forEachRow(const Dib& d, const std::function<bool(int top)>& wanted,
                const std::function<void(int top, const uint8_t* bits, bool blank)>& row) {
    const int h = std::abs(d.height);
    if (d.runs) {
        gdi::DecodeRleRows(
            d.runs, d.runsSize, d.bitCount, d.width, h, [&](int y) { return wanted(h - 1 - y); },
            [&](int y, const uint8_t* bits, bool touched) {
                if (touched) countDecoded(d.rowBytes);
                row(h - 1 - y, bits, !touched);
            });
        return;
    }
    if (!d.bits) return;
    for (int top = 0; top < h; ++top)
        if (wanted(top)) row(top, d.bits + size_t(d.height > 0 ? h - 1 - top : top) * size_t(d.rowBytes), false);
}

// Maps a logical rectangle's corners to device pixels, rounding to nearest and clamping to a
// million either way so that widths and sums made from them stay inside an int. The corners keep
// their order, so right can lie left of left when the mapping mirrors.
gdi::RECT Player::DeviceBox(double x, double y, double w, double h) const {
    const Pt a = Map(x, y), b = Map(x + w, y + h);
    auto round = [](double v) { return int(std::clamp(std::lround(v), -1000000L, 1000000L)); };
    return gdi::RECT{round(a.x), round(a.y), round(b.x), round(b.y)};
}

// Draws the source rectangle of a record's bitmap stretched into the logical rectangle with raster
// operation rop; scans and startScan give the rows the record holds, as for readDib. The source
// rectangle passes needRect before and after the startScan shift, and for a bottom-up bitmap once
// more as measured from its bottom.
void Player::Blit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t offBmi,
                  size_t cbBmi, size_t offBits, size_t cbBits, uint32_t rop, int scans, int startScan) {
    needRect(sx, sy, sw, sh);
    // with scans, the source's rows count from the first one the record holds
    if (scans >= 0) sy = toInt(int64_t(sy) - startScan);
    needRect(sx, sy, sw, sh);
    // run-length encoded bits are decoded only for the rows that reach the picture
    const Dib d = readDib(p, offBmi, cbBmi, offBits, cbBits, scans, true);
    // a bottom-up bitmap's source rows count from its bottom
    if (d.height > 0) needRect(sx, int64_t(d.height) - sy - sh, sw, sh);
    // Cover gets both mapped corners before any early return, so it runs even for a bitmap that
    // draws nothing.
    Cover(Map(x, y)), Cover(Map(x + w, y + h));
    if (!d.Drawable() || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const gdi::RECT extent{std::min(to.left, to.right), std::min(to.top, to.bottom), std::max(to.left, to.right),
                           std::max(to.top, to.bottom)};
    const int mode = FState.stretchMode;
    const int dw = extent.right - extent.left, dh = extent.bottom - extent.top;
    // Only these modes combine the pixels a shrink drops; the other modes are left to the GDI's
    // own stretch.
    const bool combines = mode == gdi::BLACKONWHITE || mode == gdi::WHITEONBLACK || mode == gdi::HALFTONE;
    // the dropped pixels combined first, the rest stretched as before
    const bool shrinks = combines && sw > 0 && sh > 0 && dw > 0 && dh > 0 && (sw > dw || sh > dh);
    // The combined copy is at most the destination's size: a 400 by 300 source going into 100 by
    // 200 pixels is combined to 100 by 200 and then drawn one to one.
    Dib shrunk = shrinks ? Shrunk(d, sx, sy, sw, sh, std::min(sw, dw), std::min(sh, dh)) : Dib{};
    const Dib* src = &d;
    gdi::RECT dest = to;
    if (shrunk.bits) {
        // Shrunk and sampled copies are top-down with their pixels from the origin, so sh takes
        // the positive row count from the negative height.
        src = &shrunk, sx = 0, sy = 0, sw = shrunk.width, sh = -shrunk.height;
    } else if (d.runs) {
        // The ternary raster code is the third byte of rop.
        const uint8_t code = uint8_t(rop >> 16);
        gdi::RECT box{};
        if (!gdi::RopUsesSource(code)) {
            // an operation without the source reads none of its bits: any will do
            static const uint8_t none[4] = {};
            // The zero bytes go with d.info only because the operation never reads its source.
            shrunk.info = d.info, shrunk.bits = none;
            src = &shrunk;
        } else if (!PaintBox(&extent, box) || to.left == to.right || to.top == to.bottom || sw == 0 || sh == 0) {
            return;  // nothing reaches the picture
        } else if ((shrunk = Sampled(d, to, sx, sy, sw, sh, box)).bits) {
            // the pixels that land on the picture, picked as the stretch picks them
            src = &shrunk, dest = box, sx = 0, sy = 0, sw = shrunk.width, sh = -shrunk.height;
        } else {
            // the stretch reaches past the bitmap: the whole of it decoded
            shrunk = plainRows(d);
            src = &shrunk;
        }
    }
    // A Dib without bits, as readDib returns for an unknown compression, draws nothing.
    if (!src->bits) return;
    // operations with a pattern take the player's brush
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.null ? 0xFFFFFF : FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    const int oldMode = gdi::SetStretchBltMode(FDC, mode);
    Paint(&extent, [&] {
        gdi::StretchDIBits(FDC, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, sx, sy, sw, sh,
                           src->bits, reinterpret_cast<const gdi::BITMAPINFO*>(src->info.data()), gdi::DIB_RGB_COLORS,
                           rop);
    });
    // Stretch mode and brush are set for this call only: restored in reverse order, and the brush
    // deleted once it is deselected.
    gdi::SetStretchBltMode(FDC, oldMode);
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}

namespace {

// A header of the bitmap's depth and colours for one of its rows, or for a box of rows and columns of it.
std::vector<uint8_t> headerOf(const Dib& d, int width, int height) {
    std::vector<uint8_t> info = d.info;
    // Width sits at offset 4 and height at 8; a negative height makes the copy top-down, as
    // Sampled's output is.
    rtl::StoreLE32(info.data() + 4, uint32_t(width));
    rtl::StoreLE32(info.data() + 8, uint32_t(height));
    return info;
}

// Where a stretch puts each destination pixel's source, as the GDI's stretch does: the
// source column (or row) of each destination column (or row) of the box, counted from the
// bitmap's left (or top); false when one of them lies outside the bitmap.
bool stretchPicks(int64_t to, int64_t toSize, int64_t from, int64_t fromSize, int boxFrom, int boxTo, int limit,
                  std::vector<int>& picks) {
    // A negative extent on either side mirrors the mapping, and two cancel. to 0, toSize 4, from
    // 10, fromSize 2 picks 10, 10, 11, 11. With to 4 and toSize -4, the extent starts at 0 and is
    // mirrored to 11, 11, 10, 10.
    bool flip = false;
    if (toSize < 0) to += toSize, toSize = -toSize, flip = !flip;
    if (fromSize < 0) from += fromSize, fromSize = -fromSize, flip = !flip;
    if (toSize == 0 || fromSize == 0) return false;
    picks.resize(size_t(boxTo - boxFrom));
    for (int i = boxFrom; i < boxTo; ++i) {
        int64_t rel = (int64_t(i) - to) * fromSize / toSize;
        if (flip) rel = fromSize - 1 - rel;
        const int64_t at = from + rel;
        if (at < 0 || at >= limit) return false;
        picks[size_t(i - boxFrom)] = int(at);
    }
    return true;
}

}  // namespace

// Intersects the device's whole box with extent, when given, and with the clip region's bounding
// box; false when the clip is empty or nothing is left. Only the clip's bounds are used, so box
// can still hold pixels the clip excludes.
bool Player::PaintBox(const gdi::RECT* extent, gdi::RECT& box) const {
    box = FWhole;
    if (extent) {
        box.left = std::max(box.left, extent->left), box.top = std::max(box.top, extent->top);
        box.right = std::min(box.right, extent->right), box.bottom = std::min(box.bottom, extent->bottom);
    }
    if (const Region* clip = FState.clip.get()) {
        if (clip->Empty()) return false;
        const gdi::RECT c = clip->Bounds();
        box.left = std::max(box.left, c.left), box.top = std::max(box.top, c.top);
        box.right = std::min(box.right, c.right), box.bottom = std::min(box.bottom, c.bottom);
    }
    return box.left < box.right && box.top < box.bottom;
}

// Builds a top-down copy of exactly the box's pixels from a run-length Dib, decoding only the
// source rows that some box row picks. It returns an empty Dib when any pick leaves the bitmap,
// which callers answer by decoding all of it.
Dib Player::Sampled(const Dib& d, const gdi::RECT& to, int sx, int sy, int sw, int sh, const gdi::RECT& box) const {
    Dib out;
    const int h = std::abs(d.height);
    // the source rectangle's top row, as the GDI measures a bottom-up bitmap's from its bottom
    const int64_t top = d.height < 0 ? sy : int64_t(h) - sy - sh;
    std::vector<int> cols, rows;
    if (!stretchPicks(to.left, int64_t(to.right) - to.left, sx, sw, box.left, box.right, d.width, cols) ||
        !stretchPicks(to.top, int64_t(to.bottom) - to.top, top, sh, box.top, box.bottom, h, rows))
        return out;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    const size_t rowBytes = (size_t(bw) * size_t(d.bitCount) + 31) / 32 * 4;
    out.decoded.assign(rowBytes * size_t(bh), 0);
    // the box's rows that take each source row, linked
    std::vector<int> first(size_t(h), -1), next(size_t(bh), -1);
    // Walking v downward and pushing to the front leaves each list ascending: if box rows 0 and 2
    // both take source row 7, first[7] is 0 and next[0] is 2.
    for (int v = bh - 1; v >= 0; --v) next[size_t(v)] = first[size_t(rows[size_t(v)])], first[size_t(rows[size_t(v)])] = v;
    const bool four = d.bitCount == 4;
    forEachRow(d, [&](int r) { return first[size_t(r)] >= 0; }, [&](int r, const uint8_t* bits, bool) {
        for (int v = first[size_t(r)]; v >= 0; v = next[size_t(v)]) {
            uint8_t* o = out.decoded.data() + size_t(v) * rowBytes;
            for (int u = 0; u < bw; ++u) {
                const int c = cols[size_t(u)];
                // Run-length Dibs are 8 or 4 bits deep: a byte per pixel, or two per byte with the
                // high nibble first. Source column 5 is the low nibble of byte 2, and result
                // column 3 goes to the low nibble of byte 1.
                if (!four) {
                    o[u] = bits[c];
                    continue;
                }
                const uint8_t px = (c & 1) ? bits[c / 2] & 0x0F : bits[c / 2] >> 4;
                o[u / 2] = uint8_t((u & 1) ? (o[u / 2] & 0xF0) | px : (o[u / 2] & 0x0F) | px << 4);
            }
        }
    });
    out.info = headerOf(d, bw, -bh);
    out.bits = out.decoded.data();
    out.width = bw, out.height = -bh, out.bitCount = d.bitCount, out.rowBytes = rowBytes;
    return out;
}

namespace {

// A memory device over a 24-bit top-down bitmap whose pixels the player reads and writes.
class Pixels {
public:
    // Rows are padded to four bytes, so 5 pixels of 3 bytes take 16. When the section or the
    // device cannot be made, Ok is false and the destructor frees whichever one was made.
    Pixels(gdi::HDC like, int w, int h) : FW(w), FH(h) {
        gdi::BITMAPINFO info{};
        info.bmiHeader = gdi::BITMAPINFOHEADER{40, w, -h, 1, 24, gdi::BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        FBitmap = gdi::CreateDIBSection(like, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        FDC = gdi::CreateCompatibleDC(like);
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

}  // namespace

// Combines the source rectangle into rw by rh pixels of 24 bits. Each pixel is the AND
// (BLACKONWHITE), the OR, or for HALFTONE the rounded average of the source pixels it covers.
// Source rows pass through the GDI one at a time, so every depth and colour table arrives as blue,
// green, red. Returns an empty Dib when the rectangle leaves the bitmap or a size is not positive.
Dib Player::Shrunk(const Dib& d, int sx, int sy, int sw, int sh, int rw, int rh) const {
    Dib out;
    const int w = d.width, h = std::abs(d.height);
    // the source rows from the top: a bottom-up bitmap counts them from its bottom
    const int64_t top = d.height < 0 ? sy : int64_t(h) - sy - sh;
    if (sx < 0 || top < 0 || int64_t(sx) + sw > w || top + sh > h || rw <= 0 || rh <= 0) return out;
    // one source row at a time in the GDI's reading of its colours
    Pixels line(FDC, sw, 1);
    if (!line.Ok()) return out;
    const std::vector<uint8_t> rowInfo = headerOf(d, w, 1);
    const int mode = FState.stretchMode;
    const bool halftone = mode == gdi::HALFTONE, andMode = mode == gdi::BLACKONWHITE;
    // each result column's source columns, and the result row of each source row
    std::vector<int> x0(size_t(rw) + 1);
    // Column boundaries: sw 10 into rw 4 gives 0, 2, 5, 7, 10, so the result columns take 2, 3, 2
    // and 3 source columns.
    for (int u = 0; u <= rw; ++u) x0[size_t(u)] = int(int64_t(u) * sw / rw);
    // The band of a source row matches flush's y0 and y1: sh 10 into rh 4 puts rows 0-1, 2-4, 5-6
    // and 7-9, counted from top, into bands 0 to 3.
    auto bandOf = [&](int64_t r) { return int(((r - top + 1) * rh - 1) / sh); };
    struct Acc {
        uint64_t sum[3];
        uint8_t bits[3];
    };
    // AND starts from all ones and OR from zero, so the first pixel added sets the value.
    const Acc start{{0, 0, 0}, {uint8_t(andMode ? 0xFF : 0), uint8_t(andMode ? 0xFF : 0), uint8_t(andMode ? 0xFF : 0)}};
    std::vector<Acc> acc(size_t(rw), start);
    // what a blank row adds to each result column, worked out once, and added for all the
    // band's blank rows at once
    std::vector<Acc> blank;
    auto add = [&](std::vector<Acc>& to, const uint8_t* bits) {
        // The row is drawn through a full-width header but only from column sx for sw columns, so
        // line's column x holds source column sx + x.
        gdi::StretchDIBits(line.DC(), 0, 0, sw, 1, sx, 0, sw, 1, bits, reinterpret_cast<const gdi::BITMAPINFO*>(rowInfo.data()),
                           gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
        countDecoded(uint64_t(sw) * 3);
        for (int u = 0; u < rw; ++u) {
            Acc& a = to[size_t(u)];
            for (int x = x0[size_t(u)]; x < x0[size_t(u) + 1]; ++x) {
                const uint8_t* q = line.At(x, 0);
                for (int k = 0; k < 3; ++k) {
                    a.sum[k] += q[k];
                    a.bits[k] = andMode ? uint8_t(a.bits[k] & q[k]) : uint8_t(a.bits[k] | q[k]);
                }
            }
        }
    };
    const size_t row = (size_t(rw) * 3 + 3) / 4 * 4;
    out.decoded.assign(row * size_t(rh), 0);
    int band = -1;
    int64_t blanks = 0;  // the band's blank rows, added when it is done
    // Finishes the current band and writes its row. Blank rows add their precomputed sums blanks
    // times, while AND and OR need them once, since repeating either changes nothing. Each cell is
    // then written and its accumulator reset. Halftone divides by the cell's pixel count with
    // rounding, so a sum of 5 over 2 pixels gives 3.
    auto flush = [&] {
        if (band < 0) return;
        if (blanks > 0)
            for (int u = 0; u < rw; ++u)
                for (int k = 0; k < 3; ++k) {
                    Acc& a = acc[size_t(u)];
                    a.sum[k] += uint64_t(blanks) * blank[size_t(u)].sum[k];
                    a.bits[k] = andMode ? uint8_t(a.bits[k] & blank[size_t(u)].bits[k]) : uint8_t(a.bits[k] | blank[size_t(u)].bits[k]);
                }
        blanks = 0;
        const int64_t y0 = int64_t(band) * sh / rh, y1 = int64_t(band + 1) * sh / rh;
        uint8_t* o = out.decoded.data() + size_t(band) * row;
        for (int u = 0; u < rw; ++u) {
            Acc& a = acc[size_t(u)];
            const uint64_t n = uint64_t(x0[size_t(u) + 1] - x0[size_t(u)]) * uint64_t(y1 - y0);
            for (int k = 0; k < 3; ++k) o[3 * u + k] = halftone ? uint8_t((a.sum[k] + n / 2) / n) : a.bits[k];
            a = start;
        }
    };
    // A change of band flushes the band before it, before the new row is added.
    forEachRow(d, [&](int r) { return r >= top && r < top + sh; }, [&](int r, const uint8_t* bits, bool isBlank) {
        const int b = bandOf(r);
        if (b != band) flush(), band = b;
        if (!isBlank) {
            add(acc, bits);
            return;
        }
        // The first blank row's converted pixels are reused for every later blank row, in any
        // band.
        if (blank.empty()) {
            blank.assign(size_t(rw), start);
            add(blank, bits);
        }
        ++blanks;
    });
    flush();
    // The result is a plain top-down 24-bit bitmap, which is why Blit reads it from sy 0.
    out.info.assign(40, 0);
    const gdi::BITMAPINFOHEADER header{40, rw, -rh, 1, 24, gdi::BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(out.info.data(), &header, 40);
    out.bits = out.decoded.data();
    out.width = rw, out.height = -rh, out.bitCount = 24, out.rowBytes = row;
    return out;
}

// Hands put each wanted row of a pattern bitmap as COLORREFs. Mono patterns give 0 or 1 per pixel,
// most significant bit first, so pixel 10 is bit 5 of byte 1. Other depths pass through a one-row
// section, so the GDI applies masks and colour table, and blue, green, red there become RGB(red,
// green, blue).
void Player::PatternRows(const Dib& d, bool mono, const std::function<bool(int)>& wanted,
                         const std::function<void(int, const std::vector<COLORREF>&)>& put) const {
    const int w = d.width;
    std::vector<COLORREF> pixels(size_t(w), 0);
    if (mono) {
        // the bits themselves, which the text and background colours paint
        forEachRow(d, wanted, [&](int top, const uint8_t* bits, bool) {
            for (int x = 0; x < w; ++x) pixels[size_t(x)] = bits[x / 8] >> (7 - x % 8) & 1;
            put(top, pixels);
        });
        return;
    }
    // the bitmap's colours, through the GDI's own reading of it, a row at a time
    Pixels line(FDC, w, 1);
    if (!line.Ok()) bad("a pattern too large");
    const std::vector<uint8_t> rowInfo = headerOf(d, w, 1);
    forEachRow(d, wanted, [&](int top, const uint8_t* bits, bool) {
        gdi::StretchDIBits(line.DC(), 0, 0, w, 1, 0, 0, w, 1, bits, reinterpret_cast<const gdi::BITMAPINFO*>(rowInfo.data()),
                           gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
        countDecoded(uint64_t(w) * 3);
        for (int x = 0; x < w; ++x) {
            const uint8_t* q = line.At(x, 0);
            pixels[size_t(x)] = gdi::RGB(q[2], q[1], q[0]);
        }
        put(top, pixels);
    });
}

// Every row, numbered from the top, is copied into row top of a w by h pattern.
std::shared_ptr<const gdi::Pattern> Player::WholePattern(const Dib& d, bool mono) const {
    const int w = d.width, h = std::abs(d.height);
    auto pattern = std::make_shared<gdi::Pattern>();
    pattern->width = w, pattern->height = h, pattern->mono = mono;
    pattern->pixels.resize(size_t(w) * size_t(h));
    PatternRows(d, mono, [](int) { return true; }, [&](int top, const std::vector<COLORREF>& row) {
        std::copy(row.begin(), row.end(), pattern->pixels.begin() + ptrdiff_t(size_t(top) * size_t(w)));
    });
    return pattern;
}

// Makes a brush of a bitmap, charging its memory to FObjectBytes. A pattern no larger than the
// device either way is converted whole. A larger one keeps its header and bits or runs, plus a
// tile at most the device's size, cut now at the current brush origin. For example, 4000 by 100
// pixels on an 800 by 600 device charges 800 × 100 COLORREFs plus the kept bitmap. Without a
// device the brush state comes back empty.
BrushState Player::PatternBrush(const Dib& d, bool mono) const {
    if (!d.Drawable()) bad("a pattern of no known bitmap");
    const int w = d.width, h = std::abs(d.height);
    if (int64_t(w) * h > kMaxPatternPixels) bad("a pattern too large");
    BrushState b;
    if (!FDC) return b;  // a check draws nothing
    // what the device can ever show of it: no more columns or rows than it has
    const int devW = std::max(1, int(FWhole.right - FWhole.left)), devH = std::max(1, int(FWhole.bottom - FWhole.top));
    const bool large = w > devW || h > devH;
    const size_t kept = large ? d.info.size() + (d.runs ? d.runsSize : size_t(d.rowBytes) * size_t(h)) : 0;
    // what it holds: the whole pattern's pixels, or the tile's and the bitmap kept
    const double bytes = large ? double(std::min(w, devW)) * std::min(h, devH) * sizeof(COLORREF) + double(kept)
                               : double(w) * h * sizeof(COLORREF);
    FObjectBytes->Spend(bytes);
    auto held = std::make_shared<BrushPattern>(FObjectBytes, bytes);
    // Only a 1-bit bitmap is painted as mono, whatever the caller asked.
    held->mono = mono && d.bitCount == 1;
    if (!large) {
        held->whole = WholePattern(d, held->mono);
    } else {
        held->info = d.info;
        held->runs = d.runs != nullptr;
        const uint8_t* from = d.runs ? d.runs : d.bits;
        // kept minus the header's size is exactly the runs' or the rows' byte count, so the copy
        // holds the bits and nothing more.
        held->bits.assign(from, from + (kept - d.info.size()));
        held->device = FWhole;
        // cut now for the origin in force, as most pictures never move it
        int x = 0, y = 0;
        const Pt o = Device(FState.brushOrgX, FState.brushOrgY);
        x = int(std::lround(o.x)), y = int(std::lround(o.y));
        // Cut with local copies of the origin, since PatternAt moves its origin arguments to the
        // tile's corner.
        PatternAt(*held, x, y);
    }
    b.pattern = std::move(held);
    return b;
}

// Returns the pattern to paint with and sets originX and originY to where it must be anchored. The
// whole pattern keeps the caller's origin; a tile is anchored at the device's top left. A tile is
// rebuilt only when the origin differs from the one it was cut for.
std::shared_ptr<const gdi::Pattern> Player::PatternAt(const BrushPattern& b, int& originX, int& originY) const {
    if (b.whole) return b.whole;
    const gdi::RECT& dev = b.device;
    if (!b.tile || b.tileX != originX || b.tileY != originY) {
        // the kept bitmap as the records had it
        Dib d;
        d.info = b.info;
        // This is the plain header readDib wrote: width at offset 4, height at 8, bit count at 14.
        d.width = int(rtl::LoadLE32(d.info.data() + 4)), d.height = int32_t(rtl::LoadLE32(d.info.data() + 8));
        d.bitCount = rtl::LoadLE16(d.info.data() + 14);
        d.rowBytes = ((uint64_t(d.width) * uint64_t(d.bitCount) + 31) / 32) * 4;
        if (b.runs) d.runs = b.bits.data(), d.runsSize = b.bits.size();
        else d.bits = b.bits.data();
        const int w = d.width, h = std::abs(d.height);
        if (b.tile) {
            // the origin moved: the whole pattern kept from now on where the objects can afford
            // it, else each new tile's work counted against the file's
            const double whole = double(w) * h * sizeof(COLORREF);
            if (whole <= FObjectBytes->Left()) {
                FObjectBytes->Spend(whole);
                b.Hold(whole);
                b.whole = WholePattern(d, b.mono), b.tile.reset(), b.bits.clear(), b.bits.shrink_to_fit();
                return b.whole;
            }
            // Otherwise the rebuild is charged to FTileWork: the rows, the kept bytes and the
            // tile's visible pixels.
            const int rows = std::min(h, int(dev.bottom - dev.top));
            FTileWork.Spend(double(h) + double(b.bits.size()) + double(rows) * w);
        }
        // wrap is the remainder made non-negative: wrap(-3, 8) is 5.
        auto wrap = [](int64_t v, int n) { return int(((v % n) + n) % n); };
        // the tile's pixel (j, i) lies on the device's pixel (left + j, top + i), whose pattern
        // pixel counts from the origin
        const int tw = std::min(w, int(dev.right - dev.left)), th = std::min(h, int(dev.bottom - dev.top));
        // A tile has at most h rows, so its th consecutive device rows fall on distinct pattern
        // rows, and each pattern row feeds at most one tile row. With device top 0, origin y 3 and
        // h 8, tile row 0 takes pattern row 5.
        std::vector<int> tileRow(size_t(h), -1), column(static_cast<size_t>(tw));
        for (int i = 0; i < th; ++i) tileRow[size_t(wrap(int64_t(dev.top) + i - originY, h))] = i;
        for (int j = 0; j < tw; ++j) column[size_t(j)] = wrap(int64_t(dev.left) + j - originX, w);
        auto tile = std::make_shared<gdi::Pattern>();
        tile->width = tw, tile->height = th, tile->mono = b.mono;
        tile->pixels.resize(size_t(tw) * size_t(th));
        PatternRows(d, b.mono, [&](int top) { return tileRow[size_t(top)] >= 0; },
                    [&](int top, const std::vector<COLORREF>& row) {
                        COLORREF* to = tile->pixels.data() + size_t(tileRow[size_t(top)]) * size_t(tw);
                        for (int j = 0; j < tw; ++j) to[j] = row[size_t(column[size_t(j)])];
                    });
        b.tile = std::move(tile), b.tileX = originX, b.tileY = originY;
    }
    // The tile's first pixel belongs to the device's top left pixel, so that corner becomes the
    // origin it is painted from.
    originX = dev.left, originY = dev.top;
    return b.tile;
}

// Evaluates a ternary raster operation on 24-bit colours bit by bit. Bit k of code is the result
// where the pattern, source and destination bits equal bits 2, 1 and 0 of k. SRCCOPY's 0xCC sets k
// = 2, 3, 6 and 7, all with the source bit set, so the result is s.
uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (code >> k & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

// Lets mix combine each source pixel with the device pixel under it. The bitmap is stretched into
// one box-sized section and the device's pixels are copied into another. mix then gets each
// pixel's box position, its source column and row counted from the bitmap's top, and both pixels,
// after which the second section is copied back. Pixels whose source falls outside the bitmap keep
// what the device had.
void Player::Composite(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Dib& d,
                       const Mix& mix) {
    needRect(sx, sy, sw, sh);
    if (!d.Drawable() || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const int dl = std::min(to.left, to.right), dt = std::min(to.top, to.bottom);
    const int dw = std::abs(to.right - to.left), dh = std::abs(to.bottom - to.top);
    // The box is the destination inside the device, cut further to the clip region's bounds.
    gdi::RECT box{std::max(dl, int(FWhole.left)), std::max(dt, int(FWhole.top)), std::min(dl + dw, int(FWhole.right)),
                  std::min(dt + dh, int(FWhole.bottom))};
    if (FState.clip) {
        const gdi::RECT c = FState.clip->Bounds();
        box.left = std::max(box.left, c.left), box.top = std::max(box.top, c.top);
        box.right = std::min(box.right, c.right), box.bottom = std::min(box.bottom, c.bottom);
    }
    if (box.left >= box.right || box.top >= box.bottom || sw == 0 || sh == 0) return;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    // the source as the destination's pixels, and what is there now
    Pixels src(FDC, bw, bh), dst(FDC, bw, bh);
    if (!src.Ok() || !dst.Ok()) return;
    // run-length encoded bits: only the pixels that land in the box, or where the stretch
    // reaches past the bitmap all its rows
    const Dib sampled = d.runs ? Sampled(d, to, sx, sy, sw, sh, box) : Dib{};
    const Dib plain = d.runs && !sampled.bits ? plainRows(d) : Dib{};
    if (sampled.bits) {
        gdi::StretchDIBits(src.DC(), 0, 0, bw, bh, 0, 0, bw, bh, sampled.bits,
                           reinterpret_cast<const gdi::BITMAPINFO*>(sampled.info.data()), gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    } else {
        const Dib& s = plain.bits ? plain : d;
        // Without sampling, the whole stretch is drawn offset by the box's corner, so the section
        // catches only the part that lands in the box.
        gdi::StretchDIBits(src.DC(), to.left - box.left, to.top - box.top, to.right - to.left, to.bottom - to.top, sx, sy,
                           sw, sh, s.bits, reinterpret_cast<const gdi::BITMAPINFO*>(s.info.data()), gdi::DIB_RGB_COLORS,
                           gdi::SRCCOPY);
    }
    gdi::BitBlt(dst.DC(), 0, 0, bw, bh, FDC, box.left, box.top, gdi::SRCCOPY);
    // the source column and row of each pixel, counted from the bitmap's top
    const int64_t top = d.height < 0 ? sy : int64_t(d.height) - sy - sh;
    for (int v = 0; v < bh; ++v) {
        // Box rows map back in proportion from the destination's top: with dh 200 and sh 100, and
        // the box starting there, box row v takes source row top + v / 2.
        const int64_t row = top + int64_t(box.top + v - dt) * std::abs(sh) / std::max(dh, 1);
        for (int u = 0; u < bw; ++u) {
            const int64_t col = sx + int64_t(box.left + u - dl) * std::abs(sw) / std::max(dw, 1);
            if (col < 0 || col >= d.width || row < 0 || row >= std::abs(d.height)) continue;
            mix(u, v, int(col), int(row), src.At(u, v), dst.At(u, v));
        }
    }
    Paint(&box, [&] { gdi::BitBlt(FDC, box.left, box.top, bw, bh, dst.DC(), 0, 0, gdi::SRCCOPY); });
}

// The size of a header and colour table packed ahead of the bits: the header, four bytes per
// colour, plus three masks after a 40-byte bit-field header. An 8-bit bitmap with ClrUsed 0 and a
// 40-byte header takes 40 + 1024 = 1064 bytes.
size_t Player::PackedInfoSize(const Params& p, size_t at) {
    using H = dib::InfoHeader;
    const uint32_t headerSize = p.U32(at + H::Size);
    const uint16_t bits = p.U16(at + H::BitCount);
    const uint32_t compression = p.U32(at + H::Compression), used = p.U32(at + H::ClrUsed);
    if (headerSize < dib::InfoHeader::MinSize || headerSize > p.Size() - at || bits == 0 || bits > 32) bad("a bitmap header that does not fit the record");
    const size_t colors = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : 0;
    const size_t info = headerSize + colors * 4 + (compression == gdi::BI_BITFIELDS && headerSize == 40 ? 12 : 0);
    if (info > p.Size() - at) bad("a colour table past the record's end");
    return info;
}

void Player::PackedBlit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p,
                        size_t at, uint32_t rop, int scans, int startScan) {
    // The bits fill the rest of the parameters after the packed header.
    const size_t info = PackedInfoSize(p, at);
    Blit(x, y, w, h, sx, sy, sw, sh, p, at, info, at + info, p.Size() - at - info, rop, scans, startScan);
}

void Player::PatBlt(double x, double y, double w, double h, uint32_t rop) {
    Pt a = Map(x, y), b = Map(x + w, y + h);
    Cover(a), Cover(b);
    if (!FDC) return;
    const uint8_t rop3code = uint8_t(rop >> 16);
    // the operation combines brush and destination; with no brush there is nothing to combine
    const bool usesBrush = ((rop3code >> 4) ^ rop3code) & 0x0F;
    if (usesBrush && FState.brush.null) return;
    const int l = int(std::lround(std::min(a.x, b.x))), t = int(std::lround(std::min(a.y, b.y)));
    const int r = int(std::lround(std::max(a.x, b.x))), btm = int(std::lround(std::max(a.y, b.y)));
    if (usesBrush && FState.brush.pattern) {
        // a pattern brush: its pixel at each place under the operation
        Region area = Region::Combine(Region::Box(l, t, r, btm), Region::Box(FWhole), RegionMode::And);
        if (FState.clip) area = Region::Combine(area, *FState.clip, RegionMode::And);
        gdi::Fill fill = FillOf(FState.brush);
        fill.rop2 = gdi::Rop2Of(rop3code);
        gdi::FillRegion(FDC, area, fill);
        return;
    }
    // Other operations go through the GDI's PatBlt with a solid brush of the current colour,
    // selected for this call only.
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    const gdi::RECT extent{l, t, r, btm};
    Paint(&extent, [&] { gdi::PatBlt(FDC, l, t, r - l, btm - t, rop); });
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}


}  // namespace metafile
