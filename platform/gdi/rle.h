// Run-length encoded device-independent bitmaps (BI_RLE8, BI_RLE4) into their plain rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace gdi {

// Decodes the runs into rows of 4- or 8-bit indices: bottom is the bitmap's bottom row,
// up the step from a row to the one above it. Runs and deltas that leave the bitmap are cut
// off at its edges; pixels no run reaches keep what the rows held. Returns false when the
// data ends before its end-of-bitmap mark (what came before is decoded).
bool DecodeRle(const uint8_t* data, size_t size, int bitCount, int width, int height, uint8_t* bottom, ptrdiff_t up);

// The same a row at a time, holding one row: each row that wanted (y from the bottom) asks
// for is handed to row, bottom row first, as its indices padded to 32 bits with zero where
// no run reached; touched is false for a row no run wrote into, all of whose pixels are zero. Rows not wanted are walked over without being written.
bool DecodeRleRows(const uint8_t* data, size_t size, int bitCount, int width, int height,
                   const std::function<bool(int y)>& wanted,
                   const std::function<void(int y, const uint8_t* row, bool touched)>& row);

}  // namespace gdi
