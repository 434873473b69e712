/*
 * Reads and writes Targa and PCX pictures between a stream and a buffer of bottom-up rows padded
 * to four bytes, with a 256-entry palette of red, green, blue triples. A caller reads the header
 * first. That call fills the description's size and depth and keeps per-format details in its
 * reserved bytes. The palette and data readers take those details back and seek the stream
 * themselves, so they need a description filled by the same format's header reader but may run in
 * either order. Each public entry dispatches on the file type and turns a std::exception from the
 * stream into an error code. Decoded pixels are 1, 4, 8 or 24 bits, with 24-bit pixels stored as
 * blue, green, red.
 */
#include "platform/bmk/bmk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/sysutils.h"

namespace bmk {

namespace {

// Incremented by bmk_startup and decremented by bmk_shutdown, never below zero.
std::atomic<int> g_starts{0};

// What a handler keeps in the description's private area between the calls.
struct Private {
    // The map and data offsets are absolute stream positions built on this, so a header may start
    // anywhere in the stream.
    int64_t start;  // stream position of the header
    // Targa
    uint8_t tgaType, tgaDepth, tgaDescriptor, tgaMapBits;
    uint16_t tgaMapFirst, tgaMapLength;
    int64_t tgaMapOffset, tgaDataOffset;
    // PCX
    uint8_t pcxBits, pcxPlanes, pcxVersion, pcxEncoding;
    uint16_t pcxBytesPerLine;
    uint8_t pcxHeaderPalette[48];
};
// The description carries Private only as raw bytes, so the struct must fit the reserved area; the
// assert refuses a larger struct at compile time.
static_assert(sizeof(Private) <= sizeof(BMK_BITMAP_DESC::reserved));

// Returns a copy: changes to it never reach the description, which only setPriv writes.
Private priv(const BMK_BITMAP_DESC& d) {
    Private p;
    std::memcpy(&p, d.reserved, sizeof p);
    return p;
}

void setPriv(BMK_BITMAP_DESC& d, const Private& p) { std::memcpy(d.reserved, &p, sizeof p); }

// A short read counts as failure, so a truncated file gives an error code rather than partial
// data.
bool readAll(rtl::TStream& s, void* buf, int64_t n) { return s.Read(buf, n) == n; }

// Pixel bytes allocated on a header's word alone; beyond them the header must be backed by
// enough data.
constexpr int64_t kFreeBytes = int64_t(1) << 24;

// The rest of the stream from a position, whole.
bool readRest(rtl::TStream& s, int64_t from, std::vector<uint8_t>& out) {
    // The whole remainder of the stream is held in memory; Targa decoding works on all of it at
    // once.
    const int64_t size = s.Size();
    // A start past the end fails; a start exactly at the end gives an empty buffer and success.
    if (from > size) return false;
    out.resize(size_t(size - from));
    s.SetPosition(from);
    return readAll(s, out.data(), int64_t(out.size()));
}

// Only a dot after the last slash counts: "a.b/c" has no extension, "x/Pic.TGA" gives "tga", and a
// null name gives an empty string.
std::string extension(const char* name) {
    std::string n = name ? name : "";
    size_t dot = n.find_last_of('.');
    size_t slash = n.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return rtl::LowerCase(n.substr(dot + 1));
}

// Scales a 5-bit channel to 8 bits by repeating its top bits in the low three: 31 becomes 248|7 =
// 255, 16 becomes 128|4 = 132, and 0 stays 0.
uint8_t widen5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }

// ---- Targa --------------------------------------------------------------------------

int tgaReadHeader(rtl::TStream& in, BMK_BITMAP_DESC& d) {
    // Zeroed so the PCX fields of the shared struct are defined too when it is stored.
    Private p{};
    p.start = in.Position();
    uint8_t h[18];
    // The fixed header is 18 bytes: map description at 3 to 7, width and height at 12 and 14,
    // depth at 16, descriptor at 17.
    if (!readAll(in, h, 18)) return BMK_ERR_HEADER;
    const uint8_t idLength = h[0], mapType = h[1], type = h[2];
    p.tgaMapFirst = rtl::LoadLE16(h + 3);
    p.tgaMapLength = rtl::LoadLE16(h + 5);
    p.tgaMapBits = h[7];
    const int width = rtl::LoadLE16(h + 12), height = rtl::LoadLE16(h + 14);
    p.tgaDepth = h[16];
    p.tgaDescriptor = h[17];
    p.tgaType = type;
    if (width == 0 || height == 0 || mapType > 1) return BMK_ERR_HEADER;
    const int kind = type & 7;
    // Accepts types 1 to 3 and their run-length forms 9 to 11 (bit 8); kind drops that bit, so
    // types 10 and 2 are both true colour.
    if ((type & ~8) < 1 || (type & ~8) > 3) return BMK_ERR_UNSUPPORTED;
    // The map entry size is checked whenever a map is present, even for a true-colour image that
    // does not use it.
    if (mapType == 1 && p.tgaMapBits != 15 && p.tgaMapBits != 16 && p.tgaMapBits != 24 && p.tgaMapBits != 32)
        return BMK_ERR_HEADER;
    int bpp;
    // Mapped images need a map and 8-bit indices, true colour of any accepted depth becomes 24
    // bits, and grayscale of 8 or 16 bits becomes 8 bits.
    if (kind == 1) {
        if (mapType != 1 || p.tgaDepth != 8) return BMK_ERR_UNSUPPORTED;
        bpp = 8;
    } else if (kind == 2) {
        if (p.tgaDepth != 15 && p.tgaDepth != 16 && p.tgaDepth != 24 && p.tgaDepth != 32) return BMK_ERR_UNSUPPORTED;
        bpp = 24;
    } else {
        if (p.tgaDepth != 8 && p.tgaDepth != 16) return BMK_ERR_UNSUPPORTED;
        bpp = 8;
    }
    // The image ID field follows the header and the map follows the ID; pixel data starts after
    // map length times whole bytes per entry, e.g. 256 entries of 15 bits take 512 bytes.
    p.tgaMapOffset = p.start + 18 + idLength;
    p.tgaDataOffset = p.tgaMapOffset + (mapType == 1 ? int64_t(p.tgaMapLength) * ((p.tgaMapBits + 7) / 8) : 0);
    if (p.tgaDataOffset > in.Size()) return BMK_ERR_HEADER;
    // a large picture must fit the data there: a run packet is a byte and one pixel for up
    // to 128
    const int64_t avail = in.Size() - p.tgaDataOffset, pixels = int64_t(width) * height;
    const int pixelBytes = (p.tgaDepth + 7) / 8;
    // Example: 4096 by 4096 at 24 bits needs 50331648 bytes, above the free 16777216, so an
    // uncompressed file must hold that much after the data offset; a compressed one with 1000
    // bytes there allows at most 250*128+128 pixels and is refused.
    if (pixels * pixelBytes > kFreeBytes &&
        (type & 8 ? pixels > avail / (1 + pixelBytes) * 128 + 128 : pixels * pixelBytes > avail))
        return BMK_ERR_DATA;
    d.width = width;
    d.height = height;
    d.bits_per_pixel = bpp;
    // Keeps the Targa details for tgaReadPalette and tgaReadData.
    setPriv(d, p);
    return BMK_OK;
}

// Colour of one pixel or map entry of the given bits, as blue, green, red.
inline void tgaColor(const uint8_t* s, int bits, uint8_t* bgr) {
    // Depths 15 and 16 are read as 5-5-5 little-endian words with the top bit ignored; depths 24
    // and 32 take the first three bytes, so a 32-bit pixel's fourth byte is dropped.
    if (bits <= 16) {
        unsigned w = s[0] | unsigned(s[1]) << 8;
        bgr[0] = widen5(w & 0x1F);
        bgr[1] = widen5((w >> 5) & 0x1F);
        bgr[2] = widen5((w >> 10) & 0x1F);
    } else {
        bgr[0] = s[0];
        bgr[1] = s[1];
        bgr[2] = s[2];
    }
}

int tgaReadPalette(rtl::TStream& in, const BMK_BITMAP_DESC& d, BMK_PALETTE& pal) {
    const Private p = priv(d);
    // Entries the file does not set stay black.
    std::memset(pal, 0, sizeof(BMK_PALETTE));
    const int kind = p.tgaType & 7;
    // Grayscale images get a ramp in which index i is gray level i.
    if (kind == 3) {
        for (int i = 0; i < 256; ++i) pal[i][0] = pal[i][1] = pal[i][2] = uint8_t(i);
        return BMK_OK;
    }
    // True colour has no palette to read; the zeroed one is returned.
    if (kind != 1) return BMK_OK;
    const int entryBytes = (p.tgaMapBits + 7) / 8;
    std::vector<uint8_t> map(size_t(p.tgaMapLength) * size_t(entryBytes));
    in.SetPosition(p.tgaMapOffset);
    if (!readAll(in, map.data(), int64_t(map.size()))) return BMK_ERR_DATA;
    // Entries are placed from the map's first index on, and those that would land past 255 are
    // dropped; the map stores blue, green, red and the palette red, green, blue, hence the swap
    // below.
    for (int i = 0; i < p.tgaMapLength; ++i) {
        const int index = p.tgaMapFirst + i;
        if (index > 255) break;
        uint8_t bgr[3];
        tgaColor(&map[size_t(i) * size_t(entryBytes)], p.tgaMapBits, bgr);
        pal[index][0] = bgr[2];
        pal[index][1] = bgr[1];
        pal[index][2] = bgr[0];
    }
    return BMK_OK;
}

int tgaReadData(rtl::TStream& in, const BMK_BITMAP_DESC& d, uint8_t* bits) {
    const Private p = priv(d);
    const int w = d.width, h = d.height;
    const int pixelBytes = (p.tgaDepth + 7) / 8;
    const int64_t rowBytes = bmk_row_bytes(d);
    const int64_t total = int64_t(w) * h;
    // Descriptor bit 0x20 puts the first row at the top, and bit 0x10 puts the first pixel of a
    // row at the right.
    const bool topDown = p.tgaDescriptor & 0x20, rightToLeft = p.tgaDescriptor & 0x10;
    std::vector<uint8_t> data;
    if (!readRest(in, p.tgaDataOffset, data)) return BMK_ERR_DATA;

    // pixels in file order, expanded from the run-length packets when compressed
    std::vector<uint8_t> expanded;
    const uint8_t* pixels = data.data();
    const size_t needed = size_t(total) * size_t(pixelBytes);
    // Run-length packets: a header's low seven bits plus one give 1 to 128 pixels; with bit 0x80
    // set one pixel is repeated, otherwise that many literal pixels follow.
    if (p.tgaType & 8) {
        expanded.resize(needed);
        size_t out = 0, pos = 0;
        while (out < needed) {
            // Running out of input before every pixel is produced is a data error.
            if (pos >= data.size()) return BMK_ERR_DATA;
            const uint8_t head = data[pos++];
            // a run never goes past the last pixel of the image
            const size_t count = std::min<size_t>((head & 0x7F) + 1, (needed - out) / size_t(pixelBytes));
            // Example: header 0x85 repeats the next pixel six times and consumes pixelBytes input
            // bytes; header 0x05 copies six pixels, 6*pixelBytes bytes.
            if (head & 0x80) {
                if (pos + size_t(pixelBytes) > data.size()) return BMK_ERR_DATA;
                for (size_t k = 0; k < count; ++k, out += size_t(pixelBytes))
                    std::memcpy(&expanded[out], &data[pos], size_t(pixelBytes));
                pos += size_t(pixelBytes);
            } else {
                const size_t n = count * size_t(pixelBytes);
                if (pos + n > data.size()) return BMK_ERR_DATA;
                std::memcpy(&expanded[out], &data[pos], n);
                pos += n;
                out += n;
            }
        }
        pixels = expanded.data();
    } else if (data.size() < needed) {
        return BMK_ERR_DATA;
    }

    for (int r = 0; r < h; ++r) {
        // Source rows are packed without padding, while destination rows are rowBytes apart.
        const uint8_t* src = pixels + size_t(r) * size_t(w) * size_t(pixelBytes);
        // bottom-up rows like the DIB unless the descriptor puts the origin at the top
        uint8_t* dst = bits + (topDown ? int64_t(h - 1 - r) : int64_t(r)) * rowBytes;
        // For 8-bit output from 16-bit grayscale pixels, only the first byte of each pixel is
        // kept.
        if (d.bits_per_pixel == 8) {
            // Fast path: pixels already one byte each, in left-to-right order.
            if (!rightToLeft && pixelBytes == 1) {
                std::memcpy(dst, src, size_t(w));
            } else {
                for (int x = 0; x < w; ++x) dst[rightToLeft ? w - 1 - x : x] = src[size_t(x) * size_t(pixelBytes)];
            }
        } else if (!rightToLeft && pixelBytes == 3) {
            std::memcpy(dst, src, size_t(w) * 3);
        } else {
            for (int x = 0; x < w; ++x)
                tgaColor(src + size_t(x) * size_t(pixelBytes), p.tgaDepth, dst + 3 * size_t(rightToLeft ? w - 1 - x : x));
        }
    }
    return BMK_OK;
}

int tgaWrite(rtl::TStream& out, const BMK_BITMAP_DESC& d, const BMK_PALETTE& pal, const uint8_t* bits) {
    if (d.bits_per_pixel != 8 && d.bits_per_pixel != 24) return BMK_ERR_UNSUPPORTED;
    // The header holds 16-bit sizes, so 65535 is the largest side.
    if (d.width <= 0 || d.height <= 0 || d.width > 65535 || d.height > 65535) return BMK_ERR_WRITE;
    const bool mapped = d.bits_per_pixel == 8;
    uint8_t h[18] = {};
    // Mapped output is type 1 with a 256-entry map of 24-bit entries; true colour is type 2 with
    // no map.
    h[1] = mapped ? 1 : 0;
    h[2] = mapped ? 1 : 2;
    rtl::StoreLE16(h + 5, mapped ? 256 : 0);
    h[7] = mapped ? 24 : 0;
    rtl::StoreLE16(h + 12, uint16_t(d.width));
    rtl::StoreLE16(h + 14, uint16_t(d.height));
    h[16] = uint8_t(d.bits_per_pixel);
    // Origin at the top left: readers that ignore the origin bits show it the right way up too.
    h[17] = 0x20;
    out.WriteBuffer(h, 18);
    if (mapped) {
        uint8_t map[256 * 3];
        // The palette's red, green, blue goes into the file as blue, green, red.
        for (int i = 0; i < 256; ++i) map[3 * i] = pal[i][2], map[3 * i + 1] = pal[i][1], map[3 * i + 2] = pal[i][0];
        out.WriteBuffer(map, sizeof map);
    }
    const int64_t rowBytes = bmk_row_bytes(d), used = int64_t(d.width) * (d.bits_per_pixel / 8);
    // The buffer's last row is the picture's top, and the header sets a top-left origin, so rows
    // go out from the last one; only used bytes are written, e.g. 30 of 32 per row for width 10 at
    // 24 bits.
    for (int r = d.height - 1; r >= 0; --r) out.WriteBuffer(bits + r * rowBytes, used);
    return BMK_OK;
}

// ---- PCX ----------------------------------------------------------------------------

const uint8_t kEgaPalette[16][3] = {{0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
                                    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
                                    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
                                    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

int pcxReadHeader(rtl::TStream& in, BMK_BITMAP_DESC& d) {
    Private p{};
    p.start = in.Position();
    uint8_t h[128];
    if (!readAll(in, h, 128)) return BMK_ERR_HEADER;
    // Byte 0 must be 10, and the encoding byte must be 0 (raw) or 1 (run-length).
    if (h[0] != 10 || h[2] > 1) return BMK_ERR_HEADER;
    p.pcxVersion = h[1];
    p.pcxEncoding = h[2];
    p.pcxBits = h[3];
    const int xmin = rtl::LoadLE16(h + 4), ymin = rtl::LoadLE16(h + 6), xmax = rtl::LoadLE16(h + 8),
              ymax = rtl::LoadLE16(h + 10);
    std::memcpy(p.pcxHeaderPalette, h + 16, 48);
    p.pcxPlanes = h[65];
    p.pcxBytesPerLine = rtl::LoadLE16(h + 66);
    // Bounds are inclusive: xmin 0 and xmax 639 give width 640.
    if (xmax < xmin || ymax < ymin) return BMK_ERR_HEADER;
    const int width = xmax - xmin + 1, height = ymax - ymin + 1;
    int bpp;
    const int b = p.pcxBits, n = p.pcxPlanes;
    // Bits per plane and plane count map to the buffer depth: 1 bit in one plane is mono; 1 bit in
    // 2 to 4 planes, or one plane of 2 or 4 bits, is 4 bits; one 8-bit plane is 8 bits; 8 bits in
    // 3 or 4 planes is 24 bits.
    if (b == 1 && n == 1) bpp = 1;
    else if ((b == 1 && n >= 2 && n <= 4) || (b == 2 && n == 1) || (b == 4 && n == 1)) bpp = 4;
    else if (b == 8 && n == 1) bpp = 8;
    else if (b == 8 && (n == 3 || n == 4)) bpp = 24;
    else return BMK_ERR_UNSUPPORTED;
    // each plane's line must hold the row's pixels
    if (int64_t(p.pcxBytesPerLine) * 8 < int64_t(width) * b) return BMK_ERR_HEADER;
    // a large picture's lines must fit the data there: a run of two bytes makes at most 63
    const int64_t avail = in.Size() - p.start - 128, bytes = int64_t(p.pcxBytesPerLine) * n * height;
    // Example: 1000 lines of 3 planes of 8000 bytes make 24000000 bytes, above the free amount; a
    // raw file then needs all of them after the header, and a compressed one roughly 762000.
    if (bytes > kFreeBytes && (p.pcxEncoding ? bytes > avail / 2 * 63 + 63 : bytes > avail)) return BMK_ERR_DATA;
    d.width = width;
    d.height = height;
    d.bits_per_pixel = bpp;
    // Keeps the PCX details for pcxReadPalette and pcxReadData.
    setPriv(d, p);
    return BMK_OK;
}

int pcxReadPalette(rtl::TStream& in, const BMK_BITMAP_DESC& d, BMK_PALETTE& pal) {
    const Private p = priv(d);
    std::memset(pal, 0, sizeof(BMK_PALETTE));
    if (d.bits_per_pixel == 8) {
        // the 256-colour palette follows the image data: a 12 and 768 bytes at the end
        const int64_t size = in.Size();
        uint8_t tail[769];
        // The tail is sought only when the file can hold the header plus 769 bytes; without it, or
        // without the 12 marker, a gray ramp stands in.
        if (size - p.start >= 128 + 769) {
            in.SetPosition(size - 769);
            if (readAll(in, tail, 769) && tail[0] == 12) {
                // The tail holds red, green, blue triples, the palette's own order, so it is
                // copied as is.
                std::memcpy(pal, tail + 1, 768);
                return BMK_OK;
            }
        }
        for (int i = 0; i < 256; ++i) pal[i][0] = pal[i][1] = pal[i][2] = uint8_t(i);
        return BMK_OK;
    }
    if (d.bits_per_pixel == 24) return BMK_OK;
    // Version 3 files use a fixed 16-colour table instead of the header palette.
    if (p.pcxVersion == 3) {
        std::memcpy(pal, kEgaPalette, sizeof kEgaPalette);
        return BMK_OK;
    }
    // Otherwise the header's 48 bytes give 16 red, green, blue entries.
    std::memcpy(pal, p.pcxHeaderPalette, 48);
    if (d.bits_per_pixel == 1) {
        // a monochrome file with no colours in its header is black on white
        bool empty = true;
        // Checks entries 0 and 1; when both are black, entry 1 becomes white.
        for (int i = 0; i < 6; ++i) empty = empty && p.pcxHeaderPalette[i] == 0;
        if (empty) pal[1][0] = pal[1][1] = pal[1][2] = 255;
    }
    return BMK_OK;
}

// The stream's bytes through a window that is refilled as decoding moves on, so that a
// large file is not held twice.
class Window {
public:
    // One byte beyond capacity holds a zero after the last valid byte, so reading pos+1 just past
    // the data stays inside the vector.
    Window(rtl::TStream& s, size_t capacity) : FStream(s), FData(capacity + 1, 0) {}
    const uint8_t* Data() const { return FData.data(); }
    // At least two bytes from pos on unless the stream has ended; pos moves to the start.
    void Refill(size_t& pos) {
        // Once a read comes up short, the stream counts as ended and later calls leave the window
        // unchanged.
        if (FEnded) return;
        // Unread bytes from pos on move to the front and new ones are read behind them; e.g. with
        // FAvail 100 and pos 98, two bytes are kept and capacity minus 2 are read.
        const size_t keep = FAvail - pos;
        std::memmove(FData.data(), FData.data() + pos, keep);
        pos = 0;
        const int64_t want = int64_t(FData.size() - 1 - keep);
        const int64_t got = FStream.Read(FData.data() + keep, want);
        FAvail = keep + size_t(std::max<int64_t>(got, 0));
        FEnded = got < want;
        FData[FAvail] = 0;  // a run's value byte can be loaded before its presence is checked
    }
    size_t Avail() const { return FAvail; }

private:
    rtl::TStream& FStream;
    std::vector<uint8_t> FData;
    size_t FAvail = 0;
    bool FEnded = false;
};

int pcxReadData(rtl::TStream& in, const BMK_BITMAP_DESC& d, uint8_t* bits) {
    const Private p = priv(d);
    const int w = d.width, h = d.height, planes = p.pcxPlanes, bpl = p.pcxBytesPerLine;
    const int64_t rowBytes = bmk_row_bytes(d);
    // a line and room for the 16 bytes every short run stores at once
    constexpr size_t kSlack = 16;
    const size_t lineSize = size_t(planes) * size_t(bpl);
    // The line has kSlack spare bytes, so a short run can write 16 bytes from any out below
    // lineSize.
    std::vector<uint8_t> line(lineSize + kSlack);
    uint8_t* const lineData = line.data();
    // Image data starts right after the 128-byte header.
    in.SetPosition(p.start + 128);
    // The window holds at least two worst-case encoded lines, so one refill per line normally
    // suffices.
    Window window(in, std::max<size_t>(size_t(1) << 16, 2 * lineSize + 2));
    size_t pos = 0;
    window.Refill(pos);
    size_t pending = 0;  // a run that did not fit its line goes on in the next
    uint8_t pendingValue = 0;
    for (int y = 0; y < h; ++y) {
        size_t out = 0;
        if (p.pcxEncoding == 0) {
            // Raw lines are copied straight from the window, which is refilled when less than a
            // line remains.
            if (window.Avail() - pos < lineSize) window.Refill(pos);
            if (window.Avail() - pos < lineSize) return BMK_ERR_DATA;
            std::memcpy(lineData, window.Data() + pos, lineSize);
            pos += lineSize;
        } else {
            // A run left over from the previous line fills the start of this one; if it is longer
            // than a line, it fills the whole line and keeps the rest pending.
            if (pending > 0) {
                out = std::min(pending, lineSize);
                std::memset(lineData, pendingValue, out);
                pending -= out;
            }
            // a line takes at most two bytes for each of its own
            if (window.Avail() - pos < 2 * lineSize + 2) window.Refill(pos);
            const uint8_t* input = window.Data();
            size_t inSize = window.Avail();
            while (out < lineSize) {
                // With fewer than two bytes left the window is refilled, and the call fails only
                // if nothing at all remains; a lone run header then reads the zero sentinel and
                // fails at the check below.
                if (inSize - pos < 2) {
                    window.Refill(pos);
                    input = window.Data();
                    inSize = window.Avail();
                    if (pos >= inSize) return BMK_ERR_DATA;
                }
                // without branches on the data: a literal is a run of one
                const uint8_t b = input[pos];
                // Bytes from 0xC0 up are run headers whose low six bits give the count: 0xC5 0x22
                // gives five bytes of 0x22, while 0x22 alone is one byte; header 0xC0 advances out
                // by nothing.
                const bool run = b >= 0xC0;
                const uint8_t value = run ? input[pos + 1] : b;
                const size_t count = run ? size_t(b & 0x3F) : 1;
                pos += run ? 2 : 1;
                if (pos > inSize) return BMK_ERR_DATA;
                // every run is bounded to the line it writes; the rest goes on in the next
                const size_t k = std::min(count, lineSize - out);
                // Short runs store 16 copies of the value without a length loop, but only k of
                // them count; bytes beyond out+k are overwritten later or lie in the slack.
                if (count <= kSlack) {
                    // Multiplying by this constant repeats the byte in all eight bytes of a 64-bit
                    // word.
                    const uint64_t eight = value * 0x0101010101010101ull;
                    std::memcpy(lineData + out, &eight, 8);
                    std::memcpy(lineData + out + 8, &eight, 8);
                } else {
                    std::memset(lineData + out, value, k);
                }
                out += k;
                pending = count - k;
                pendingValue = value;
            }
        }
        // The file's first line is the top of the picture, which is the buffer's last row.
        uint8_t* dst = bits + int64_t(h - 1 - y) * rowBytes;
        const uint8_t* src = lineData;
        // The key packs bits per plane and plane count, e.g. 8 bits in 3 planes gives 0x83.
        switch (p.pcxBits * 16 + planes) {
            // Mono, 4-bit and 8-bit single-plane lines already match the buffer's packing, so only
            // the used bytes are copied.
            case 0x11: std::memcpy(dst, src, size_t((w + 7) / 8)); break;
            case 0x41: std::memcpy(dst, src, size_t((w + 1) / 2)); break;
            case 0x81: std::memcpy(dst, src, size_t(w)); break;
            // Four 2-bit pixels per byte, first in the top bits, each widened to a nibble with
            // even x in the high nibble; e.g. x=5 is bits 5-4 of source byte 1 and goes to the low
            // nibble of byte 2.
            case 0x21:
                std::memset(dst, 0, size_t(rowBytes));
                for (int x = 0; x < w; ++x) {
                    int v = (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
                    dst[x / 2] |= uint8_t(x % 2 ? v : v << 4);
                }
                break;
            // Planes are red, green, blue while the buffer stores blue first; a fourth plane is
            // skipped.
            case 0x83:
            case 0x84:
                for (int x = 0; x < w; ++x) {
                    dst[3 * x] = src[2 * bpl + x];
                    dst[3 * x + 1] = src[bpl + x];
                    dst[3 * x + 2] = src[x];
                }
                break;
            default:  // 1 bit in 2 to 4 planes
                std::memset(dst, 0, size_t(rowBytes));
                for (int x = 0; x < w; ++x) {
                    int v = 0;
                    // Plane k gives bit k of the index; e.g. x=10 takes bit 5 of byte 1 in each
                    // plane.
                    for (int k = 0; k < planes; ++k) v |= ((src[k * bpl + x / 8] >> (7 - x % 8)) & 1) << k;
                    dst[x / 2] |= uint8_t(x % 2 ? v : v << 4);
                }
                break;
        }
    }
    return BMK_OK;
}

// Runs stop at 63, the most six bits hold, and at the end of the given bytes, so no run crosses
// planes; a single byte of 0xC0 or more is written as a run of one (0xC5 becomes 0xC1 0xC5) so
// that it is not read as a header.
void pcxEncodeLine(const uint8_t* src, int n, std::vector<uint8_t>& out) {
    for (int i = 0; i < n;) {
        int run = 1;
        while (i + run < n && run < 63 && src[i + run] == src[i]) ++run;
        if (run > 1 || (src[i] & 0xC0) == 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(src[i]);
        i += run;
    }
}

int pcxWrite(rtl::TStream& out, const BMK_BITMAP_DESC& d, const BMK_PALETTE& pal, const uint8_t* bits) {
    const int w = d.width, h = d.height, bpp = d.bits_per_pixel;
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return BMK_ERR_WRITE;
    int pcxBits, planes, bpl;
    // 4-bit output is written as four 1-bit planes and 24-bit output as three 8-bit planes.
    switch (bpp) {
        case 1: pcxBits = 1, planes = 1, bpl = (w + 7) / 8; break;
        case 4: pcxBits = 1, planes = 4, bpl = (w + 7) / 8; break;
        case 8: pcxBits = 8, planes = 1, bpl = w; break;
        case 24: pcxBits = 8, planes = 3, bpl = w; break;
        default: return BMK_ERR_UNSUPPORTED;
    }
    // E.g. width 13 at 8 bits gives 14 bytes per plane line.
    bpl += bpl & 1;  // lines are an even number of bytes
    uint8_t hdr[128] = {};
    hdr[0] = 10;
    // Version 5, run-length encoding.
    hdr[1] = 5;
    hdr[2] = 1;
    hdr[3] = uint8_t(pcxBits);
    // The picture window runs from (0,0) to (w-1,h-1), at 72 dots per inch.
    rtl::StoreLE16(hdr + 8, uint16_t(w - 1));
    rtl::StoreLE16(hdr + 10, uint16_t(h - 1));
    rtl::StoreLE16(hdr + 12, 72);
    rtl::StoreLE16(hdr + 14, 72);
    // Mono keeps 2 colours (6 bytes) in the header palette and 4-bit keeps 16 (48 bytes); 8-bit
    // uses the tail instead.
    if (bpp <= 4) std::memcpy(hdr + 16, pal, bpp == 1 ? 6 : 48);
    hdr[65] = uint8_t(planes);
    rtl::StoreLE16(hdr + 66, uint16_t(bpl));
    hdr[68] = 1;
    out.WriteBuffer(hdr, 128);

    const int64_t rowBytes = bmk_row_bytes(d);
    std::vector<uint8_t> line(size_t(planes) * size_t(bpl)), encoded;
    encoded.reserve(line.size() * 2);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = bits + int64_t(h - 1 - y) * rowBytes;
        // Cleared so that padding bytes and unset plane bits are zero.
        std::fill(line.begin(), line.end(), 0);
        if (bpp == 1) {
            std::memcpy(line.data(), src, size_t((w + 7) / 8));
        } else if (bpp == 8) {
            std::memcpy(line.data(), src, size_t(w));
        } else if (bpp == 24) {
            for (int x = 0; x < w; ++x) {
                // The buffer's blue, green, red becomes red, green and blue planes.
                line[size_t(x)] = src[3 * x + 2];
                line[size_t(bpl + x)] = src[3 * x + 1];
                line[size_t(2 * bpl + x)] = src[3 * x];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                // Even x is the high nibble; each set index bit k sets pixel x's bit in plane k.
                const int v = x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4;
                for (int k = 0; k < 4; ++k)
                    if (v >> k & 1) line[size_t(k * bpl + x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
        }
        encoded.clear();
        // Each plane is encoded on its own.
        for (int k = 0; k < planes; ++k) pcxEncodeLine(&line[size_t(k) * size_t(bpl)], bpl, encoded);
        out.WriteBuffer(encoded.data(), int64_t(encoded.size()));
    }
    // 256-colour files end with the 12 marker and the palette that pcxReadPalette looks for.
    if (bpp == 8) {
        uint8_t tail[769];
        tail[0] = 12;
        std::memcpy(tail + 1, pal, 768);
        out.WriteBuffer(tail, sizeof tail);
    }
    return BMK_OK;
}

// Stream failures are the call's failure, never an exception through the kit's interface.
template <class F> int guarded(F&& f, int failure) {
    // Exceptions not derived from std::exception still propagate.
    try {
        return f();
    } catch (const std::exception&) {
        return failure;
    }
}

}  // namespace

int bmk_startup() {
    ++g_starts;
    return BMK_OK;
}

void bmk_shutdown() {
    // Calls beyond the number of startups do nothing.
    if (g_starts > 0) --g_starts;
}

int64_t bmk_row_bytes(const BMK_BITMAP_DESC& desc) {
    // Rows are padded to whole 32-bit words: width 10 at 24 bits is 240 bits, (240+31)/32 = 8
    // words, 32 bytes.
    return ((int64_t(desc.width) * desc.bits_per_pixel + 31) / 32) * 4;
}

int bmk_guess_filetype(const char* file_name, int& file_type) {
    const std::string e = extension(file_name);
    // extension has already folded the case, so "PIC.TGA" is Targa.
    if (e == "tga" || e == "vst" || e == "afi" || e == "icb" || e == "vda") file_type = BMK_FT_TARGA;
    else if (e == "pcx" || e == "pcc") file_type = BMK_FT_PCX;
    else return BMK_ERR_FILETYPE;
    return BMK_OK;
}

// Reads from the stream's current position, which the later calls use as the picture's start.
int bmk_read_header(const char*, rtl::TStream& input, int file_type, BMK_BITMAP_DESC& desc, const char*) {
    // A stream exception gives BMK_ERR_HEADER, and an unknown type gives BMK_ERR_FILETYPE.
    return guarded(
        [&] {
            switch (file_type) {
                case BMK_FT_TARGA: return tgaReadHeader(input, desc);
                case BMK_FT_PCX: return pcxReadHeader(input, desc);
                default: return int(BMK_ERR_FILETYPE);
            }
        },
        BMK_ERR_HEADER);
}

// Needs desc as filled by bmk_read_header for the same file type; the call moves the stream
// position.
int bmk_read_palette(rtl::TStream& input, int file_type, const BMK_BITMAP_DESC& desc, BMK_PALETTE& palette) {
    return guarded(
        [&] {
            switch (file_type) {
                case BMK_FT_TARGA: return tgaReadPalette(input, desc, palette);
                case BMK_FT_PCX: return pcxReadPalette(input, desc, palette);
                default: return int(BMK_ERR_FILETYPE);
            }
        },
        BMK_ERR_DATA);
}

// bits must hold desc.height rows of bmk_row_bytes(desc) bytes, which are filled bottom-up.
int bmk_read_data(rtl::TStream& input, int file_type, const BMK_BITMAP_DESC& desc, uint8_t* bits) {
    return guarded(
        [&] {
            switch (file_type) {
                case BMK_FT_TARGA: return tgaReadData(input, desc, bits);
                case BMK_FT_PCX: return pcxReadData(input, desc, bits);
                default: return int(BMK_ERR_FILETYPE);
            }
        },
        BMK_ERR_DATA);
}

// bits is read in the same layout; the palette is written only for 8-bit Targa and for 1-, 4- and
// 8-bit PCX.
int bmk_write(const char*, rtl::TStream& output, int file_type, const BMK_BITMAP_DESC& desc, const BMK_PALETTE& palette,
              const uint8_t* bits, const char*) {
    return guarded(
        [&] {
            switch (file_type) {
                case BMK_FT_TARGA: return tgaWrite(output, desc, palette, bits);
                case BMK_FT_PCX: return pcxWrite(output, desc, palette, bits);
                default: return int(BMK_ERR_FILETYPE);
            }
        },
        BMK_ERR_WRITE);
}

}  // namespace bmk
