#include "platform/metafile/bitmaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/rle.h"
#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {

void needRect(int64_t x, int64_t y, int64_t w, int64_t h) {
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(x) || !fits(y) || !fits(w) || !fits(h) || w == INT32_MIN || h == INT32_MIN || !fits(x + w) || !fits(y + h))
        bad("a rectangle whose edges pass what an int holds");
}

size_t bitmapInRecord(uint32_t offset) {
    if (offset < emr::kRecordHead) bad("a bitmap offset inside the record's type and size");
    return offset - emr::kRecordHead;
}

int toInt(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) bad("a coordinate past what an int holds");
    return int(v);
}

Dib readDib(const Params& p, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, int scans) {
    using H = dib::InfoHeader;
    if (cbBmi < H::MinSize || offBmi > p.Size() || cbBmi > p.Size() - offBmi || offBits > p.Size() ||
        cbBits > p.Size() - offBits)
        bad("the bitmap lies past the record's end");
    const uint8_t* bmi = p.Ptr(offBmi, cbBmi);
    const uint32_t headerSize = rtl::LoadLE32(bmi + H::Size);
    const int32_t bw = int32_t(rtl::LoadLE32(bmi + H::Width)), bh = int32_t(rtl::LoadLE32(bmi + H::Height));
    const uint16_t bits = rtl::LoadLE16(bmi + H::BitCount);
    const uint32_t compression = rtl::LoadLE32(bmi + H::Compression), used = rtl::LoadLE32(bmi + H::ClrUsed);
    if (headerSize < H::MinSize || headerSize > cbBmi) bad("a bitmap header of no known size");
    if (bw <= 0 || bh == 0 || bh == INT32_MIN || bw > kMaxDibSide || std::abs(bh) > kMaxDibSide) bad("a bitmap of no size, or too large");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) bad("a bitmap of no known depth");
    Dib d;
    const bool rle = (compression == gdi::BI_RLE8 && bits == 8) || (compression == gdi::BI_RLE4 && bits == 4);
    if (compression != gdi::BI_RGB && compression != gdi::BI_BITFIELDS && !rle) return d;
    const bool fields = compression == gdi::BI_BITFIELDS;
    if (fields && ((bits != 16 && bits != 32) || cbBmi < H::Masks + H::MasksSize)) bad("bit fields without their masks");
    // the masks follow a plain header and are the last fields of a longer one
    const size_t tableAt = headerSize + (fields && headerSize == 40 ? 12 : 0);
    const size_t colors = bits <= 8 ? (used && used <= (1u << bits) ? used : (1u << bits)) : 0;
    // a table shorter than the depth implies: the entries there are, the rest black, as the GDI does
    const size_t present = std::min(colors, cbBmi > tableAt ? (cbBmi - tableAt) / 4 : 0);
    const int rows = scans < 0 ? std::abs(bh) : std::min(scans, std::abs(bh));
    if (rows <= 0) return d;
    d.rowBytes = ((uint64_t(bw) * bits + 31) / 32) * 4;
    if (rle) {
        if (bh < 0) bad("a run-length encoded bitmap from its top down");
        if (!gdi::PictureSizeAllowed(bw, rows) || d.rowBytes * uint64_t(rows) > gdi::MaxBitmapBytes()) bad("a bitmap too large to decode");
    } else if (d.rowBytes * uint64_t(rows) > cbBits) {
        bad("fewer bits than the bitmap's rows");
    }
    // a copy with a plain header: the GDI reads the header and its table as one block
    d.info.assign(40 + (fields ? 12 : 0) + colors * 4, 0);
    std::memcpy(d.info.data(), bmi, 40);
    rtl::StoreLE32(d.info.data(), 40);
    rtl::StoreLE32(d.info.data() + 8, uint32_t(bh < 0 ? -rows : rows));
    rtl::StoreLE32(d.info.data() + 16, fields ? gdi::BI_BITFIELDS : gdi::BI_RGB);
    rtl::StoreLE32(d.info.data() + 20, 0);
    rtl::StoreLE32(d.info.data() + 32, uint32_t(colors));
    if (fields) std::memcpy(d.info.data() + 40, bmi + 40, 12);
    std::memcpy(d.info.data() + 40 + (fields ? 12 : 0), bmi + tableAt, present * 4);
    if (rle) {
        d.decoded.assign(size_t(d.rowBytes) * size_t(rows), 0);
        gdi::DecodeRle(p.Ptr(offBits, cbBits), cbBits, bits, bw, rows, d.decoded.data(), std::ptrdiff_t(d.rowBytes));
        d.bits = d.decoded.data();
    } else {
        d.bits = p.Ptr(offBits, size_t(d.rowBytes) * size_t(rows));
    }
    d.width = bw, d.height = bh < 0 ? -rows : rows, d.bitCount = bits;
    return d;
}

gdi::RECT Player::DeviceBox(double x, double y, double w, double h) const {
    const Pt a = Map(x, y), b = Map(x + w, y + h);
    auto round = [](double v) { return int(std::clamp(std::lround(v), -1000000L, 1000000L)); };
    return gdi::RECT{round(a.x), round(a.y), round(b.x), round(b.y)};
}

void Player::Blit(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Params& p, size_t offBmi,
                  size_t cbBmi, size_t offBits, size_t cbBits, uint32_t rop, int scans, int startScan) {
    needRect(sx, sy, sw, sh);
    // with scans, the source's rows count from the first one the record holds
    if (scans >= 0) sy = toInt(int64_t(sy) - startScan);
    needRect(sx, sy, sw, sh);
    const Dib d = readDib(p, offBmi, cbBmi, offBits, cbBits, scans);
    // a bottom-up bitmap's source rows count from its bottom
    if (d.height > 0) needRect(sx, int64_t(d.height) - sy - sh, sw, sh);
    Cover(Map(x, y)), Cover(Map(x + w, y + h));
    if (!d.bits || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const gdi::RECT extent{std::min(to.left, to.right), std::min(to.top, to.bottom), std::max(to.left, to.right),
                           std::max(to.top, to.bottom)};
    // operations with a pattern take the player's brush
    const int mode = FState.stretchMode;
    const int dw = extent.right - extent.left, dh = extent.bottom - extent.top;
    const bool combines = mode == gdi::BLACKONWHITE || mode == gdi::WHITEONBLACK || mode == gdi::HALFTONE;
    // the dropped pixels combined first, the rest stretched as before
    const bool shrinks = combines && sw > 0 && sh > 0 && dw > 0 && dh > 0 && (sw > dw || sh > dh);
    const Dib shrunk = shrinks ? Shrunk(d, sx, sy, sw, sh, std::min(sw, dw), std::min(sh, dh)) : Dib{};
    const Dib* src = &d;
    if (shrunk.bits) src = &shrunk, sx = 0, sy = 0, sw = shrunk.width, sh = -shrunk.height;
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.null ? 0xFFFFFF : FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    const int oldMode = gdi::SetStretchBltMode(FDC, mode);
    Paint(&extent, [&] {
        gdi::StretchDIBits(FDC, to.left, to.top, to.right - to.left, to.bottom - to.top, sx, sy, sw, sh, src->bits,
                           reinterpret_cast<const gdi::BITMAPINFO*>(src->info.data()), gdi::DIB_RGB_COLORS, rop);
    });
    gdi::SetStretchBltMode(FDC, oldMode);
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}

namespace {

// A memory device over a 24-bit top-down bitmap whose pixels the player reads and writes.
class Pixels {
public:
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

Dib Player::Shrunk(const Dib& d, int sx, int sy, int sw, int sh, int rw, int rh) const {
    Dib out;
    const int w = d.width, h = std::abs(d.height);
    // the source rows from the top: a bottom-up bitmap counts them from its bottom
    const int64_t top = d.height < 0 ? sy : int64_t(h) - sy - sh;
    if (sx < 0 || top < 0 || int64_t(sx) + sw > w || top + sh > h) return out;
    Pixels px(FDC, w, h);
    if (!px.Ok()) return out;
    gdi::StretchDIBits(px.DC(), 0, 0, w, h, 0, 0, w, h, d.bits, reinterpret_cast<const gdi::BITMAPINFO*>(d.info.data()),
                       gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    const size_t row = (size_t(rw) * 3 + 3) / 4 * 4;
    out.decoded.assign(row * size_t(rh), 0);
    const int mode = FState.stretchMode;
    for (int v = 0; v < rh; ++v) {
        const int y0 = int(top + int64_t(v) * sh / rh), y1 = int(top + int64_t(v + 1) * sh / rh);
        for (int u = 0; u < rw; ++u) {
            const int x0 = int(sx + int64_t(u) * sw / rw), x1 = int(sx + int64_t(u + 1) * sw / rw);
            uint64_t sum[3] = {}, n = 0;
            uint8_t acc[3] = {uint8_t(mode == gdi::BLACKONWHITE ? 0xFF : 0), 0, 0};
            acc[1] = acc[2] = acc[0];
            for (int y = y0; y < std::max(y1, y0 + 1); ++y)
                for (int x = x0; x < std::max(x1, x0 + 1); ++x) {
                    const uint8_t* q = px.At(x, y);
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += q[k];
                        acc[k] = mode == gdi::BLACKONWHITE ? uint8_t(acc[k] & q[k]) : uint8_t(acc[k] | q[k]);
                    }
                    ++n;
                }
            uint8_t* o = out.decoded.data() + size_t(v) * row + 3 * size_t(u);
            for (int k = 0; k < 3; ++k) o[k] = mode == gdi::HALFTONE ? uint8_t((sum[k] + n / 2) / n) : acc[k];
        }
    }
    out.info.assign(40, 0);
    const gdi::BITMAPINFOHEADER header{40, rw, -rh, 1, 24, gdi::BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(out.info.data(), &header, 40);
    out.bits = out.decoded.data();
    out.width = rw, out.height = -rh, out.bitCount = 24, out.rowBytes = row;
    return out;
}

BrushState Player::PatternBrush(const Dib& d, bool mono) const {
    if (!d.bits) bad("a pattern of no known bitmap");
    const int w = d.width, h = std::abs(d.height);
    if (int64_t(w) * h > kMaxPatternPixels) bad("a pattern too large");
    BrushState b;
    if (!FDC) return b;  // a check draws nothing
    auto pattern = std::make_shared<gdi::Pattern>();
    pattern->width = w, pattern->height = h;
    pattern->pixels.resize(size_t(w) * size_t(h));
    if (mono && d.bitCount == 1) {
        // the bits themselves, which the text and background colours paint
        pattern->mono = true;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = d.bits + size_t(d.height > 0 ? h - 1 - y : y) * size_t(d.rowBytes);
            for (int x = 0; x < w; ++x) pattern->pixels[size_t(y) * size_t(w) + size_t(x)] = row[x / 8] >> (7 - x % 8) & 1;
        }
    } else {
        // the bitmap's colours, through the GDI's own reading of it
        Pixels px(FDC, w, h);
        if (!px.Ok()) bad("a pattern too large");
        gdi::StretchDIBits(px.DC(), 0, 0, w, h, 0, 0, w, h, d.bits, reinterpret_cast<const gdi::BITMAPINFO*>(d.info.data()),
                           gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = px.At(x, y);
                pattern->pixels[size_t(y) * size_t(w) + size_t(x)] = gdi::RGB(q[2], q[1], q[0]);
            }
    }
    b.pattern = std::move(pattern);
    return b;
}

uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (code >> k & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

void Player::Composite(double x, double y, double w, double h, int sx, int sy, int sw, int sh, const Dib& d,
                       const Mix& mix) {
    needRect(sx, sy, sw, sh);
    if (!d.bits || !FDC) return;
    const gdi::RECT to = DeviceBox(x, y, w, h);
    const int dl = std::min(to.left, to.right), dt = std::min(to.top, to.bottom);
    const int dw = std::abs(to.right - to.left), dh = std::abs(to.bottom - to.top);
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
    gdi::StretchDIBits(src.DC(), to.left - box.left, to.top - box.top, to.right - to.left, to.bottom - to.top, sx, sy, sw,
                       sh, d.bits, reinterpret_cast<const gdi::BITMAPINFO*>(d.info.data()), gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
    gdi::BitBlt(dst.DC(), 0, 0, bw, bh, FDC, box.left, box.top, gdi::SRCCOPY);
    // the source column and row of each pixel, counted from the bitmap's top
    const int64_t top = d.height < 0 ? sy : int64_t(d.height) - sy - sh;
    for (int v = 0; v < bh; ++v) {
        const int64_t row = top + int64_t(box.top + v - dt) * std::abs(sh) / std::max(dh, 1);
        for (int u = 0; u < bw; ++u) {
            const int64_t col = sx + int64_t(box.left + u - dl) * std::abs(sw) / std::max(dw, 1);
            if (col < 0 || col >= d.width || row < 0 || row >= std::abs(d.height)) continue;
            mix(u, v, int(col), int(row), src.At(u, v), dst.At(u, v));
        }
    }
    Paint(&box, [&] { gdi::BitBlt(FDC, box.left, box.top, bw, bh, dst.DC(), 0, 0, gdi::SRCCOPY); });
}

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
        const gdi::Fill fill = FillOf(FState.brush);
        gdi::ShadeRegion(FDC, area, [&](int x, int y, COLORREF dst) { return rop3(rop3code, fill.At(x, y), 0, dst); });
        return;
    }
    gdi::HBRUSH brush = gdi::CreateSolidBrush(FState.brush.color);
    gdi::HGDIOBJ old = gdi::SelectObject(FDC, brush);
    const gdi::RECT extent{l, t, r, btm};
    Paint(&extent, [&] { gdi::PatBlt(FDC, l, t, r - l, btm - t, rop); });
    gdi::SelectObject(FDC, old);
    gdi::DeleteObject(brush);
}


}  // namespace metafile
