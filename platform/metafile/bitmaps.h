// Bitmaps of records: device-independent bitmaps checked before the GDI sees them (their
// headers, colour tables and bits inside the record; run-length encoded bits decoded), the
// arithmetic of their rectangles, and the raster operations the player composes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/metafile/reader.h"

namespace metafile {

// the widest and tallest bitmap a record may hold
constexpr int kMaxDibSide = 65536;
// the most pixels a brush's pattern may have
constexpr int64_t kMaxPatternPixels = int64_t(1) << 22;

// A bitmap of a record, ready for the GDI: a plain header with its colours, and the bits.
struct Dib {
    std::vector<uint8_t> info;
    const uint8_t* bits = nullptr;  // none: nothing to draw
    int width = 0, height = 0, bitCount = 0;  // height negative for a top-down bitmap
    uint64_t rowBytes = 0;
    std::vector<uint8_t> decoded;  // the rows of a run-length encoded bitmap
    // a run-length encoded bitmap kept as its runs (bits none), decoded a row at a time
    const uint8_t* runs = nullptr;
    size_t runsSize = 0;

    bool Drawable() const { return bits || runs; }
    Dib() = default;
    Dib(Dib&&) = default;
    Dib& operator=(Dib&&) = default;
    Dib(const Dib&) = delete;  // bits may point into decoded
};

// A device-independent bitmap inside the record, checked. With scans given (not negative),
// the bits hold only that many rows, from the first the record names on. With keepRuns, a
// run-length encoded bitmap keeps its runs instead of its decoded rows.
Dib readDib(const Params& p, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, int scans,
            bool keepRuns = false);

// A run-length encoded bitmap kept as its runs with all its rows decoded, as readDib decodes them.
Dib plainRows(const Dib& d);

// Hands the bitmap's rows that wanted (counted from the top) asks for to row, each as plain
// bits of the bitmap's depth: a run-length encoded one's as its runs reach them, bottom row
// first, and blank for a row of zero bits that no run reached; any other's from the top.
void forEachRow(const Dib& d, const std::function<bool(int top)>& wanted,
                const std::function<void(int top, const uint8_t* bits, bool blank)>& row);

// counts bytes of rows made plain (BitmapBytesDecoded)
void countDecoded(uint64_t bytes);

// An enhanced metafile bitmap's offset, which counts from the record's start, as an offset
// into its parameters; an offset inside the record's type and size is bad.
size_t bitmapInRecord(uint32_t offset);

// A record's rectangle, origin and size, whose far edges and mirrored origin the GDI can
// reach; else the record cannot be met.
void needRect(int64_t x, int64_t y, int64_t w, int64_t h);
// a value computed in 64 bits that must be an int
int toInt(int64_t v);

// A ternary raster operation on one pixel's pattern, source and destination values.
uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);

}  // namespace metafile
