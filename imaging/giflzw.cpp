// GIF pixel data: LZW decoding, and encoding with a real LZW dictionary or with runs only.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/gif.h"
#include "imaging/imagelib.h"

namespace imaging {

namespace {

// Stream row of each stored row for interlaced frames (passes of 8, 8, 4 and 2 rows).
std::vector<int> interlaceOrder(int height) {
    // Maps each stored row to the frame row it fills: pass 1 takes every 8th row from 0, pass 2
    // every 8th from 4, pass 3 every 4th from 2, pass 4 every 2nd from 1. For a height of 5 this
    // gives 0, 4, 2, 1, 3, so each row appears exactly once.
    std::vector<int> rows;
    rows.reserve(size_t(height));
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < height; y += step[p]) rows.push_back(y);
    return rows;
}

// Largest frame allocated without looking at the data: beyond it a frame must be backed by
// enough compressed data to fill it.
constexpr int64_t kFreePixels = int64_t(1) << 24;
// An LZW code of at most 12 bits yields at most 4096 pixels.
constexpr int64_t kPixelsPerByte = 4096 * 8 / 12 + 1;

}  // namespace

// Reads the minimum code size, then decodes codes until every pixel is written, an end code
// appears, the data runs out or a code cannot be decoded. Whatever stops it, the remaining
// sub-blocks up to the terminator are always consumed.
bool GIFDecompress(rtl::TStream& Stream, uint8_t* Data, int Width, int Height, bool Interlaced, uint8_t Fill,
                   const TGIFWarning& OnWarning, rtl::TObject* Sender) {
    auto warning = [&](const char* m) {
        if (OnWarning) OnWarning(Sender, 1, m);
    };
    // The minimum code size byte; a stream that ends here counts as success only for a frame with
    // no pixels.
    int m = ReadByte(Stream);
    if (m < 0) return Width <= 0 || Height <= 0;
    // The sub-blocks are read into a small buffer as the codes use them, so that a frame
    // costs no more memory than its pixels; the unread rest of the buffer moves to its
    // front each time.
    constexpr size_t kBufferBytes = size_t(1) << 16;
    // The 256 spare bytes keep room for a final sub-block, and the 8 more are the zeroed tail that
    // the 8-byte code reads run into.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kBufferBytes + 256 + 8]);
    size_t used = 0;
    bool blocksDone = false, blockEnd = false;
    uint64_t bp = 0, totalBits = 0;
    // Whole sub-blocks are appended while a full 255-byte block still fits below upTo. blockEnd is
    // set only by the zero terminator, which tells a proper end apart from a stream that stops
    // short.
    auto readBlocks = [&](size_t upTo) {
        while (!blocksDone && used + 255 <= upTo) {
            int n = ReadByte(Stream);
            if (n < 0) {
                blocksDone = true;
                break;
            }
            if (n == 0) {
                blockEnd = blocksDone = true;
                break;
            }
            int64_t got = Stream.Read(buf.get() + used, n);
            used += size_t(std::max<int64_t>(got, 0));
            if (got < n) {
                warning(sGIFPrematureEnd);
                blocksDone = true;
            }
        }
    };
    // Keeps the partial byte at the read position: its bit offset survives as bp & 7 after the
    // earlier bytes are dropped. The buffer is then topped up with more sub-blocks.
    auto refill = [&]() {
        const size_t from = size_t(bp >> 3);
        std::memmove(buf.get(), buf.get() + from, used - from);
        used -= from;
        bp &= 7;
        readBlocks(kBufferBytes);
        std::memset(buf.get() + used, 0, 8);  // room for whole-word reads at the end
        totalBits = uint64_t(used) * 8;
    };
    // what the codes did not take is passed over up to the terminator
    auto skipRest = [&]() {
        while (!blocksDone) {
            used = 0;
            readBlocks(kBufferBytes);
        }
    };
    // a two-colour stream may start at one bit (codes of two bits)
    if (m < 1 || m > 11) {
        // The frame's data is passed over before raising, so the stream already stands past this
        // frame when the error arrives.
        skipRest();
        RaiseGIFError(sGIFInvalidData);
    }
    // The product is taken in 64 bits, and a frame with no width or height yields no pixels.
    const size_t npix = size_t(Width > 0 && Height > 0 ? int64_t(Width) * Height : 0);
    if (npix == 0 || !Data) {
        skipRest();
        return true;
    }
    // Fills the buffer before the first code is read.
    refill();

    std::vector<uint8_t> tmp;
    uint8_t* out = Data;
    // Interlaced codes fill rows in stream order, so they are decoded into a copy prefilled with
    // Fill and scattered into place at the end.
    if (Interlaced) {
        tmp.assign(npix, Fill);
        out = tmp.data();
    }

    // Every dictionary string has been output before: an entry is where that happened and
    // how long it is, so a code is copied from earlier output instead of walked back.
    const int clear = 1 << m, eoi = clear + 1;
    // Entry k's string is the length[k] bytes at out + offset[k], all written earlier. Codes below
    // clear need no entry, as they are single pixels.
    uint32_t offset[4096];
    uint16_t length[4096];
    // For m = 2: clear is 4, end is 5, the first free code is 6, and codes are 3 bits wide until
    // next reaches 8.
    int width = m + 1, limit = 2 * clear, next = clear + 2, prev = -1;
    size_t prevStart = 0;
    size_t pos = 0;
    const uint8_t* bytes = buf.get();
    const uint32_t mask0 = (1u << width) - 1;
    uint32_t mask = mask0;
    while (pos < npix) {
        // Not enough unread bits are left for a whole code, so more sub-blocks are fetched; if the
        // data is exhausted, decoding stops short.
        if (bp + uint64_t(width) > totalBits) {
            if (!blocksDone) refill();
            if (bp + uint64_t(width) > totalBits) {
                // The underrun warning is given only when the terminator was reached and every bit
                // was used.
                if (blockEnd && bp >= totalBits) warning(sGIFDecodeUnderrun);
                break;
            }
        }
        uint64_t word;
        // One unaligned 8-byte read covers any code: the bit offset is at most 7 and a code is at
        // most 12 bits.
        std::memcpy(&word, bytes + (bp >> 3), 8);
        int code = int((word >> (bp & 7)) & mask);
        bp += uint64_t(width);
        if (code < clear) {
            // a single pixel
            if (prev >= 0 && next <= 4095) {
                // The new entry is the previous string plus this pixel, so it starts where the
                // previous string started and is one longer (2 after a single pixel).
                offset[next] = uint32_t(prevStart);
                length[next] = uint16_t(prev < clear ? 2 : length[prev] + 1);
                ++next;
            }
            // with one-bit codes the first free code already needs a wider code
            if (next == limit && limit <= 4095) {
                limit *= 2;
                ++width;
                mask = (1u << width) - 1;
            }
            prevStart = pos;
            out[pos++] = uint8_t(code);
            prev = code;
            continue;
        }
        // Restores the initial width and the empty dictionary; the next code must be a single
        // pixel.
        if (code == clear) {
            width = m + 1;
            mask = mask0;
            limit = 2 * clear;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == eoi) break;
        // codes beyond the next free one cannot be decoded: stop here
        if (prev < 0 || code > next) {
            warning(sGIFInvalidData);
            break;
        }
        // A pixel code's string is 1 long, and any other code's string comes from its entry.
        size_t prevLen = prev < clear ? 1 : length[prev];
        size_t len;
        size_t room = npix - pos;
        // This is the code being defined right now. With prev a single pixel 1 at position 0, code
        // 6 writes 1 and then 1, and entry 6 becomes out[0..1].
        if (code == next) {
            // the previous string and its own first pixel
            len = prevLen + 1;
            size_t n = std::min(prevLen, room);
            const uint8_t* src = out + prevStart;
            uint8_t* dst = out + pos;
            for (size_t k = 0; k < n; ++k) dst[k] = src[k];
            // The trailing pixel is dropped when the string overruns the frame.
            if (len <= room) dst[prevLen] = src[0];
        } else {
            // The entry's string ends at or before the first pixel written after it was made, so
            // it lies wholly before pos and the copy cannot overlap.
            len = length[code];
            size_t n = std::min(len, room);
            const uint8_t* src = out + offset[code];
            uint8_t* dst = out + pos;
            if (n <= 16) {
                for (size_t k = 0; k < n; ++k) dst[k] = src[k];
            } else {
                std::memcpy(dst, src, n);
            }
        }
        // Every decoded code after the first adds the previous string plus this string's first
        // pixel, which is already at out[pos]. The width grows when next reaches a power of two,
        // up to 12 bits.
        if (next <= 4095) {
            offset[next] = uint32_t(prevStart);
            length[next] = uint16_t(prevLen + 1);
            if (++next == limit && limit <= 4095) {
                limit *= 2;
                ++width;
                mask = (1u << width) - 1;
            }
        }
        prevStart = pos;
        // Clipped by room, so pos never passes npix.
        pos += std::min(len, room);
        prev = code;
    }
    skipRest();
    // Stored row i goes to frame row rows[i]; rows never decoded keep Fill from the copy.
    if (Interlaced) {
        std::vector<int> rows = interlaceOrder(Height);
        for (int i = 0; i < Height; ++i)
            std::memcpy(Data + size_t(rows[size_t(i)]) * size_t(Width), out + size_t(i) * size_t(Width), size_t(Width));
    }
    // True only when every pixel was decoded.
    return pos == npix;
}

bool DecompressSubImage(TGIFSubImage& Frame, rtl::TStream& Stream) {
    // Frames over 2^24 pixels must have at least pixels / 2731 bytes left before memory is taken.
    // For 8192 x 4096 = 33554432 pixels, that means at least 12286 bytes; fewer raises an error.
    int64_t pixels = int64_t(Frame.Width()) * Frame.Height();
    int64_t left = Stream.Size() - Stream.Position();
    if (pixels > kFreePixels && pixels / kPixelsPerByte > left) RaiseGIFError(sGIFPrematureEnd);
    if (!gdi::PictureSizeAllowed(Frame.Width(), Frame.Height())) RaiseGIFError(sGIFImageTooLarge);
    Frame.AllocateData();
    // Pixels the data never reaches take the transparent index when the frame has one, and 0
    // otherwise.
    uint8_t fill = 0;
    if (Frame.Transparent() && Frame.GraphicControlExtension())
        fill = uint8_t(Frame.GraphicControlExtension()->TransparentColorIndex());
    // The memset runs only for a nonzero fill.
    if (Frame.Data() && fill) std::memset(Frame.Data(), fill, size_t(Frame.DataSize()));
    TGIFImage* img = Frame.Image();
    return GIFDecompress(Stream, Frame.Data(), Frame.Width(), Frame.Height(), Frame.Interlaced(), fill,
                  [img](rtl::TObject* s, int sev, const std::string& msg) {
                      if (img) img->Warning(s, sev, msg);
                  },
                  &Frame);
}

// ---- encoding --------------------------------------------------------------------------

namespace {

// Codes packed from the least significant bit into 255-byte data sub-blocks.
class TGIFWriter {
public:
    explicit TGIFWriter(rtl::TStream& s) : FStream(s) {}
    // Codes enter above the bits still pending. Put(4,3) then Put(1,3) leaves 12 in 6 bits with no
    // byte written; Put(6,3) makes 396 in 9 bits, writes the byte 140 and keeps 1 bit.
    void Put(int code, int width) {
        FBucket |= uint64_t(code) << FBits;
        FBits += width;
        while (FBits >= 8) {
            FBlock[FCount++] = uint8_t(FBucket);
            FBucket >>= 8;
            FBits -= 8;
            if (FCount == 255) FlushBlock();
        }
    }
    // Pads the last partial byte with zero bits and writes any unfinished sub-block; the caller
    // writes the terminator.
    void Finish() {
        if (FBits > 0) {
            FBlock[FCount++] = uint8_t(FBucket);
            FBucket = 0;
            FBits = 0;
            if (FCount == 255) FlushBlock();
        }
        if (FCount > 0) FlushBlock();
    }

private:
    // Each sub-block is its length byte followed by that many bytes.
    void FlushBlock() {
        uint8_t len = uint8_t(FCount);
        FStream.WriteBuffer(&len, 1);
        FStream.WriteBuffer(FBlock, FCount);
        FCount = 0;
    }
    rtl::TStream& FStream;
    uint64_t FBucket = 0;
    int FBits = 0;
    uint8_t FBlock[256];
    int FCount = 0;
};

// Pixels in the order they are stored: rows top to bottom, or the interlace passes.
class PixelSource {
public:
    // Without interlacing, the row order is the identity.
    PixelSource(const uint8_t* data, int width, int height, bool interlaced, int colors)
        : FData(data), FWidth(width), FColors(colors), FRows(interlaced ? interlaceOrder(height) : std::vector<int>()) {
        if (!interlaced) {
            FRows.resize(size_t(height));
            for (int i = 0; i < height; ++i) FRows[size_t(i)] = i;
        }
    }
    // the row at stream position i
    const uint8_t* Row(size_t i) const { return FData + size_t(FRows[i]) * size_t(FWidth); }
    size_t Rows() const { return FRows.size(); }
    int Width() const { return FWidth; }
    // Raises for an index at or beyond the colour count, so no index outside the table is ever
    // encoded.
    void Check(uint8_t p) const {
        if (p >= FColors) RaiseGIFError(sGIFColorNotInTable);
    }

private:
    const uint8_t* FData;
    int FWidth;
    int FColors;
    std::vector<int> FRows;
};

class TLZWEncoder {
public:
    // The clear code is 1 << BitsPerPixel, since initBits is BitsPerPixel + 1.
    TLZWEncoder(TGIFWriter& w, int initBits)
        : FOut(w), FInitBits(initBits), FClear(1 << (initBits - 1)), FWidth(initBits), FMaxCode((1 << initBits) - 1) {}

    // prefix holds the code of the longest string seen so far that is in the dictionary.
    void Compress(const PixelSource& src) {
        Clear();
        bool have = false;
        int prefix = 0;
        for (size_t r = 0; r < src.Rows(); ++r) {
            const uint8_t* row = src.Row(r);
            for (int x = 0; x < src.Width(); ++x) {
                uint8_t px = row[x];
                src.Check(px);
                if (!have) {
                    prefix = px;
                    have = true;
                    continue;
                }
                // The key is the prefix code (12 bits at most) and the pixel. A slot stores key <<
                // 12 | code; 0xFFFFFFFF marks an empty slot.
                uint32_t key = (uint32_t(prefix) << 8) | px;
                int h = int(((key >> 4) ^ key) % kSlots);
                int found = -1;
                // Prefixes never exceed 4094, so a stored entry always lies below 0xFFFFF000 and
                // the test separates used slots from empty ones.
                while (FTable[h] < 0xFFFFF000u) {
                    if ((FTable[h] >> 12) == key) {
                        found = int(FTable[h] & 0xFFF);
                        break;
                    }
                    h = h == 0 ? kSlots - 1 : h - (kSlots - h);
                    if (h < 0) h += kSlots;
                }
                if (found >= 0) {
                    prefix = found;
                    continue;
                }
                // The string cannot grow: its code is written and the pixel starts a new string.
                Output(prefix);
                prefix = px;
                // Once code 4094 has been handed out, a clear is sent and the dictionary starts
                // over instead of adding entries.
                if (FNext > 4094) {
                    Clear();
                } else {
                    FTable[h] = (key << 12) | uint32_t(FNext);
                    ++FNext;
                }
            }
        }
        // Writes the last pending string, then the end code.
        if (have) Output(prefix);
        Output(FClear + 1);
    }

private:
    static constexpr int kSlots = 8009;
    // Empties the table; Output(FClear) goes out at the current width and only then resets it.
    void Clear() {
        FClearSent = true;
        Output(FClear);
        std::fill(std::begin(FTable), std::end(FTable), 0xFFFFFFFFu);
        FNext = FClear + 2;
    }
    // Each code is written at the width in force, then the width is adjusted for the next code.
    void Output(int code) {
        FOut.Put(code, FWidth);
        if (FClearSent) {
            FWidth = FInitBits;
            FMaxCode = (1 << FWidth) - 1;
            FClearSent = false;
        } else if (FNext > FMaxCode) {
            ++FWidth;
            // At 12 bits the limit 4096 stays above any code handed out, so the width never passes
            // 12.
            FMaxCode = FWidth == 12 ? 4096 : (1 << FWidth) - 1;
        }
    }
    TGIFWriter& FOut;
    int FInitBits;
    int FClear;
    int FWidth = 0;
    int FMaxCode = 0;
    int FNext = 0;
    bool FClearSent = false;
    uint32_t FTable[kSlots];
};

// Runs of one pixel as codes the decoder builds for itself; no dictionary needed.
class TRLEEncoder {
public:
    // FBase is the first code the decoder defines. Its width grows after FClear - 1 codes, as the
    // decoder's table reaches 2 * FClear. FClearInit forces a clear early: FClear - 2 codes for
    // more than 3 bits, otherwise 9. FMaxCodes is how many codes fit after a clear before the
    // codes run out.
    TRLEEncoder(TGIFWriter& w, int initBits, int bitsPerPixel)
        : FOut(w), FInitBits(initBits), FClear(1 << (initBits - 1)), FBase(FClear + 2) {
        FBumpInit = FClear - 1;
        FClearInit = bitsPerPixel > 3 ? FClear - 2 : 9;
        FMaxCodes = 4095 - FBase;
    }

    // Gathers runs of one index across row ends and emits each run through Flush. Clear and end
    // codes frame the output.
    void Compress(const PixelSource& src) {
        DidClear();
        FOut.Put(FClear, FWidth);
        int count = 0, pixel = -1;
        for (size_t r = 0; r < src.Rows(); ++r) {
            const uint8_t* row = src.Row(r);
            for (int x = 0; x < src.Width(); ++x) {
                int c = row[x];
                src.Check(uint8_t(c));
                if (count > 0 && c != pixel) {
                    FPixel = pixel;
                    Flush(count);
                    count = 0;
                }
                if (c == pixel && count > 0) {
                    ++count;
                } else {
                    pixel = c;
                    count = 1;
                }
            }
        }
        if (count > 0) {
            FPixel = pixel;
            Flush(count);
        }
        FOut.Put(FClear + 1, FWidth);
    }

private:
    // Mirrors the decoder's reset: FCount counts codes since the clear and decides width growth.
    void DidClear() {
        FWidth = FInitBits;
        FBump = FBumpInit;
        FClearAt = FClearInit;
        FCount = 0;
        FTableMax = 0;
        FJustCleared = true;
    }
    void OutputClear() {
        FOut.Put(FClear, FWidth);
        DidClear();
    }
    // Writes a code and advances the width exactly when the decoder does; FBump then grows by 1 <<
    // width.
    void Plain(int code) {
        FJustCleared = false;
        FOut.Put(code, FWidth);
        ++FCount;
        if (FCount >= FBump) {
            FBump += 1 << FWidth;
            ++FWidth;
        }
        if (FCount >= FClearAt) OutputClear();
    }
    // Codes needed to send n pixels as runs of 1, 2, 3 and so on, restarting after runs of up to
    // r. Cost(10, 4) is 4, and Cost(7, 3837) is 4 because 4 * 5 / 2 = 10 covers 7.
    static int Cost(int n, int r) {
        int cost = 0;
        int per = r * (r + 1) / 2;
        if (per > 0) {
            cost += (n / per) * r;
            n %= per;
        }
        if (n > 0) {
            int j = 1;
            while (j * (j + 1) / 2 < n) ++j;
            cost += j;
        }
        return cost;
    }
    void ResetClear() {
        FClearAt = FClearInit;
        if (FCount >= FClearAt) OutputClear();
    }
    // After a clear, each code repeats the previous string plus one pixel, so the runs grow 1, 2,
    // 3. Seven pixels go out as p, FBase, FBase+1, then p: 4 codes, leaving FTableMax at 4.
    void FromClear(int count) {
        FClearAt = FMaxCodes;
        FTablePixel = FPixel;
        int n = 1;
        while (count > 0) {
            if (n == 1) {
                FTableMax = 1;
                Plain(FPixel);
                --count;
            } else if (count >= n) {
                FTableMax = n;
                Plain(FBase + n - 2);
                count -= n;
            } else if (count == 1) {
                ++FTableMax;
                Plain(FPixel);
                count = 0;
            } else {
                ++FTableMax;
                Plain(FBase + count - 2);
                count = 0;
            }
            // A forced clear inside Plain resets FCount, so the runs restart at a single pixel.
            n = FCount == 0 ? 1 : n + 1;
        }
        ResetClear();
    }
    // Compares a clear plus rebuilding runs with plain literals: 5 pixels cost 4 codes rebuilt
    // against 5 literals, so it clears; 3 pixels cost 3 either way and go out as literals.
    void ClearOrRepeat(int count) {
        if (1 + Cost(count, FMaxCodes) < count) {
            OutputClear();
            FromClear(count);
        } else {
            for (; count > 0; --count) Plain(FPixel);
        }
    }
    // Reuses the longest run code. With FTableMax 3 and 10 pixels: 3 codes FBase+1 and one literal
    // make 4 codes, while a clear would cost 5, so the table is kept.
    void WithTable(int count) {
        int rep = count / FTableMax;
        int left = count % FTableMax;
        int repLeft = left ? 1 : 0;
        // Not enough codes remain for every repeat, so the rest is priced as a clear plus
        // rebuilding.
        if (FCount + rep + repLeft > FMaxCodes) {
            rep = FMaxCodes - FCount;
            left = count - rep * FTableMax;
            repLeft = 1 + Cost(left, FMaxCodes);
        }
        if (1 + Cost(count, FMaxCodes) < rep + repLeft) {
            OutputClear();
            FromClear(count);
            return;
        }
        FClearAt = FMaxCodes;
        for (; rep > 0; --rep) Plain(FBase + FTableMax - 2);
        if (left) {
            if (FJustCleared) FromClear(left);
            else if (left == 1) Plain(FPixel);
            else Plain(FBase + left - 2);
        }
        ResetClear();
    }
    // Chooses how to emit a finished run of FPixel from the decoder's current table.
    void Flush(int count) {
        if (count == 1) Plain(FPixel);
        else if (FJustCleared) FromClear(count);
        else if (FTableMax < 2 || FTablePixel != FPixel) ClearOrRepeat(count);
        else WithTable(count);
    }

    TGIFWriter& FOut;
    int FInitBits, FClear, FBase;
    int FBumpInit = 0, FClearInit = 0, FMaxCodes = 0;
    int FWidth = 0, FBump = 0, FClearAt = 0, FCount = 0;
    int FTableMax = 0, FTablePixel = -1, FPixel = 0;
    bool FJustCleared = true;
};

}  // namespace

// Writes the minimum code size byte, the packed codes, and the zero terminator.
void GIFCompress(rtl::TStream& Stream, int BitsPerPixel, int Colors, const uint8_t* Data, bool Interlaced, int Height,
                 int Width, int Encoding, const TGIFWarning&) {
    // Bits per pixel are held to 2..8, so one-bit frames are written with 2-bit pixels.
    if (BitsPerPixel < 2) BitsPerPixel = 2;
    if (BitsPerPixel > 8) BitsPerPixel = 8;
    const int initBits = BitsPerPixel + 1;
    WriteByte(Stream, uint8_t(BitsPerPixel));
    TGIFWriter w(Stream);
    const int clear = 1 << BitsPerPixel;
    if (Data && Width > 0 && Height > 0) {
        PixelSource src(Data, Width, Height, Interlaced, Colors);
        if (Encoding == 1) {
            TRLEEncoder e(w, initBits, BitsPerPixel);
            e.Compress(src);
        } else {
            // The encoder holds an 8009-slot table of about 32 KB and is kept on the heap.
            auto e = std::make_unique<TLZWEncoder>(w, initBits);
            e->Compress(src);
        }
    } else {
        // Without pixels only the end code is written.
        w.Put(clear + 1, initBits);
    }
    w.Finish();
    WriteByte(Stream, 0);
}

// With a local colour table, its size and count bound the indices. Otherwise the image's bits per
// pixel (8 when none) are used, and all 1 << bpp indices are accepted.
void CompressSubImage(TGIFSubImage& Frame, rtl::TStream& Stream) {
    int bpp, colors;
    if (Frame.ColorMap().Count() > 0) {
        bpp = Frame.ColorMap().BitsPerPixel();
        colors = Frame.ColorMap().Count();
    } else {
        bpp = Frame.Image() ? Frame.Image()->BitsPerPixel() : 8;
        if (bpp <= 0) bpp = 8;
        colors = 1 << bpp;
    }
    GIFCompress(Stream, bpp, colors, Frame.Data(), Frame.Interlaced(), Frame.Height(), Frame.Width(),
                Frame.Image() ? Frame.Image()->Encoding : 0);
}

}  // namespace imaging
