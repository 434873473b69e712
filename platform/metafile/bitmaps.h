// Bitmaps of records: device-independent bitmaps checked before the GDI sees them (their
// headers, colour tables and bits inside the record; run-length encoded bits decoded), the
// arithmetic of their rectangles, and the raster operations the player composes itself.
#pragma once

#include <cstddef>
#include <cstdint>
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

    Dib() = default;
    Dib(Dib&&) = default;
    Dib(const Dib&) = delete;  // bits may point into decoded
};

// A device-independent bitmap inside the record, checked. With scans given (not negative),
// the bits hold only that many rows, from the first the record names on.
Dib readDib(const Params& p, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, int scans);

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
