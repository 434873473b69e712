#include "platform/gdi/rle.h"

#include <cstring>
#include <vector>

namespace gdi {

namespace {

// The runs walked once: rowAt(y) is where row y's pixels go (nullptr: nowhere), leave(y, to)
// is told when the walk goes from row y on to row to (height at the end), and whether a
// run wrote into row y.
template <class RowAt, class Leave>
bool walkRuns(const uint8_t* d, size_t size, int bitCount, int width, int height, RowAt&& rowAt, Leave&& leave) {
    const bool rle4 = bitCount == 4;
    int64_t x = 0, y = 0;  // y counts rows from the bottom
    uint8_t* r = height > 0 ? rowAt(0) : nullptr;
    bool wrote = false;
    auto put = [&](int v) {
        if (!r || x < 0 || x >= width) return;
        wrote = true;
        if (rle4) {
            uint8_t& b = r[x >> 1];
            b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
        } else {
            r[x] = uint8_t(v);
        }
    };
    auto moveTo = [&](int64_t to) {
        if (to == y) return;
        leave(int(y), int(std::min<int64_t>(to, height)), wrote);
        y = to, wrote = false;
        r = y < height ? rowAt(int(y)) : nullptr;
    };
    size_t i = 0;
    while (i + 1 < size && y < height) {
        const uint8_t c = d[i], v = d[i + 1];
        i += 2;
        if (c > 0) {
            // a run of one index, or of two alternating ones
            if (!r) x += std::min<int64_t>(c, std::max<int64_t>(width - x, 0));
            for (int k = 0; r && k < c && x < width; ++k, ++x) put(rle4 ? ((k & 1) ? (v & 0x0F) : (v >> 4)) : v);
        } else if (v == 0) {
            x = 0;
            moveTo(y + 1);
        } else if (v == 1) {
            moveTo(height);
            return true;
        } else if (v == 2) {
            if (i + 1 >= size) break;
            x += d[i];
            const int64_t dy = d[i + 1];
            i += 2;
            moveTo(y + dy);
        } else {
            // v literal indices, padded to a whole word
            const size_t bytes = rle4 ? (size_t(v) + 1) / 2 : v;
            if (!r) {
                x += v;
            } else {
                for (int k = 0; k < v && i + size_t(rle4 ? k / 2 : k) < size; ++k, ++x) {
                    const uint8_t b = d[i + size_t(rle4 ? k / 2 : k)];
                    put(rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
                }
            }
            i += bytes + (bytes & 1);
        }
    }
    const bool complete = y >= height;
    moveTo(std::max<int64_t>(y, height));
    return complete;
}

}  // namespace

bool DecodeRle(const uint8_t* d, size_t size, int bitCount, int width, int height, uint8_t* bottom, ptrdiff_t up) {
    return walkRuns(
        d, size, bitCount, width, height, [&](int y) { return bottom + ptrdiff_t(y) * up; }, [](int, int, bool) {});
}

bool DecodeRleRows(const uint8_t* d, size_t size, int bitCount, int width, int height,
                   const std::function<bool(int y)>& wanted,
                   const std::function<void(int y, const uint8_t* row, bool touched)>& row) {
    if (width <= 0 || height <= 0) return false;
    const size_t rowBytes = (size_t(width) * size_t(bitCount) + 31) / 32 * 4;
    std::vector<uint8_t> line(rowBytes, 0), blank(rowBytes, 0);
    int current = -1;  // the row line holds, when wanted
    auto rowAt = [&](int y) -> uint8_t* {
        if (!wanted(y)) return nullptr;
        current = y;
        return line.data();
    };
    auto leave = [&](int from, int to, bool wrote) {
        if (current == from) {
            row(from, wrote ? line.data() : blank.data(), wrote);
            if (wrote) std::memset(line.data(), 0, rowBytes);
        }
        current = -1;
        // the rows a delta or the end of the bitmap passes over hold nothing
        for (int y = from + 1; y < to; ++y)
            if (wanted(y)) row(y, blank.data(), false);
    };
    return walkRuns(d, size, bitCount, width, height, rowAt, leave);
}

}  // namespace gdi
