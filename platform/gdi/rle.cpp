#include "platform/gdi/rle.h"

namespace gdi {

bool DecodeRle(const uint8_t* d, size_t size, int bitCount, int width, int height, uint8_t* bottom, ptrdiff_t up) {
    const bool rle4 = bitCount == 4;
    auto put = [&](int64_t x, int64_t y, int v) {
        if (x < 0 || x >= width || y < 0 || y >= height) return;
        uint8_t* r = bottom + ptrdiff_t(y) * up;
        if (rle4) {
            uint8_t& b = r[x >> 1];
            b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
        } else {
            r[x] = uint8_t(v);
        }
    };
    int64_t x = 0, y = 0;  // y counts rows from the bottom
    size_t i = 0;
    while (i + 1 < size && y < height) {
        const uint8_t c = d[i], v = d[i + 1];
        i += 2;
        if (c > 0) {
            // a run of one index, or of two alternating ones
            for (int k = 0; k < c && x < width; ++k, ++x) put(x, y, rle4 ? ((k & 1) ? (v & 0x0F) : (v >> 4)) : v);
        } else if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            return true;
        } else if (v == 2) {
            if (i + 1 >= size) return false;
            x += d[i];
            y += d[i + 1];
            i += 2;
        } else {
            // v literal indices, padded to a whole word
            const size_t bytes = rle4 ? (size_t(v) + 1) / 2 : v;
            for (int k = 0; k < v && i + size_t(rle4 ? k / 2 : k) < size; ++k, ++x) {
                const uint8_t b = d[i + size_t(rle4 ? k / 2 : k)];
                put(x, y, rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            i += bytes + (bytes & 1);
        }
    }
    return y >= height;
}

}  // namespace gdi
