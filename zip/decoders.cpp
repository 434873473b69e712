#include "zip/decoders.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/rtl/endian.h"

namespace zip {

size_t TMemorySource::Fill(uint8_t* buffer, size_t max) {
    size_t n = std::min(max, FSize - FPos);
    if (n) std::memcpy(buffer, FData + FPos, n);
    FPos += n;
    return n;
}

namespace {

// ---- bit reader: low-order bits first ----------------------------------------------------

class BitReader {
public:
    BitReader(TByteSource& src, uint8_t* buf, size_t cap) : FSrc(src), FBuf(buf), FCap(cap), FNext(buf), FEnd(buf) {}

    // Tops the bit buffer up to at least 56 bits; past the end of the data it adds zero bytes.
    inline void Refill() {
        if (FEnd - FNext >= 8) {
            Bits |= rtl::LoadLE64(FNext) << Count;
            FNext += (63 - Count) >> 3;
            Count |= 56;
        } else {
            RefillSlow();
        }
    }
    inline uint32_t Peek(unsigned n) const { return uint32_t(Bits & ((uint64_t(1) << n) - 1)); }
    inline void Drop(unsigned n) { Bits >>= n; Count -= n; }
    inline uint32_t Take(unsigned n) {
        uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    // Whether bits past the end of the data were consumed.
    inline bool Overrun() const { return FPad != 0 && uint64_t(FPad) * 8 > Count; }
    bool AtEnd() const { return FPad != 0; }
    // Bits of real data held (valid while there is no overrun).
    unsigned RealBits() const { return Count > FPad * 8 ? Count - FPad * 8 : 0; }
    // Source bytes used up to the current bit, counting a partly used byte as used.
    uint64_t Consumed() const { return FTotal - uint64_t(FEnd - FNext) - RealBits() / 8; }

    // Discards bits up to the next byte boundary.
    void AlignToByte() { Drop(Count & 7); }
    // Copies up to n whole bytes of aligned data; answers how many were available.
    size_t TakeBytes(uint8_t* out, size_t n) {
        size_t done = 0;
        while (done < n && Count >= 8 && RealBits() >= 8) {
            out[done++] = uint8_t(Bits);
            Drop(8);
        }
        if (done < n) {
            // Bits above Count are input bytes still at FNext: drop them from the buffer.
            Bits = 0;
            Count = 0;
            FPad = 0;
            while (done < n) {
                if (FNext == FEnd && !FillInput()) break;
                size_t k = std::min(size_t(FEnd - FNext), n - done);
                std::memcpy(out + done, FNext, k);
                FNext += k;
                done += k;
            }
            if (done < n) Short = true;
        }
        return done;
    }

    uint64_t Bits = 0;
    unsigned Count = 0;
    // Aligned bytes were wanted after the end of the data.
    bool Short = false;

private:
    bool FillInput() {
        if (FEof) return false;
        size_t keep = size_t(FEnd - FNext);
        if (keep) std::memmove(FBuf, FNext, keep);
        FNext = FBuf;
        FEnd = FBuf + keep;
        while (size_t(FEnd - FBuf) < FCap) {
            size_t n = FSrc.Fill(FEnd, FCap - size_t(FEnd - FBuf));
            if (n == 0) {
                FEof = true;
                break;
            }
            FEnd += n;
            FTotal += n;
            if (size_t(FEnd - FBuf) >= 8) break;
        }
        return FEnd > FNext;
    }

    void RefillSlow() {
        if (FEnd - FNext < 8 && !FEof) FillInput();
        if (FEnd - FNext >= 8) {
            Refill();
            return;
        }
        while (Count < 56) {
            if (FNext < FEnd)
                Bits |= uint64_t(*FNext++) << Count;
            else {
                // Clear whatever a wide load left above Count.
                Bits &= (uint64_t(1) << Count) - 1;
                ++FPad;
            }
            Count += 8;
        }
    }

    TByteSource& FSrc;
    uint8_t* FBuf;
    size_t FCap;
    uint8_t* FNext;
    uint8_t* FEnd;
    bool FEof = false;
    unsigned FPad = 0;
    uint64_t FTotal = 0;
};

// A decoder that stopped early: bits or bytes past the end of the data were needed, or
// the data itself was invalid.
TDecodeResult Failure(const BitReader& br) {
    return br.Overrun() || br.Short ? TDecodeResult::Truncated : TDecodeResult::BadData;
}

// ---- output window ----------------------------------------------------------------------

// Output goes to a linear buffer that keeps 32 KB of history in front of the write
// position; every 64 KB the new bytes go to the sink and the history moves down.
class OutWindow {
public:
    static constexpr size_t H = TDecodeBuffers::History;
    static constexpr size_t Limit = TDecodeBuffers::History + TDecodeBuffers::Span;

    OutWindow(uint8_t* buf, TByteSink& sink, bool zeroHistory) : Buf(buf), FSink(sink) {
        Pos = buf + H;
        FFlushed = Pos;
        HistStart = zeroHistory ? buf : Pos;
        if (zeroHistory) std::memset(buf, 0, H);
    }
    inline bool Full() const { return Pos >= Buf + Limit; }
    void Flush() {
        if (Pos > FFlushed) FSink.Write(FFlushed, size_t(Pos - FFlushed));
        Total += uint64_t(Pos - FFlushed);
        size_t keep = std::min<size_t>(H, size_t(Pos - Buf));
        std::memmove(Buf + H - keep, Pos - keep, keep);
        if (HistStart < Pos - keep)
            HistStart = Buf;
        else
            HistStart = Buf + H - size_t(Pos - HistStart);
        Pos = FFlushed = Buf + H;
    }
    void Finish() {
        if (Pos > FFlushed) FSink.Write(FFlushed, size_t(Pos - FFlushed));
        Total += uint64_t(Pos - FFlushed);
        FFlushed = Pos;
    }
    uint64_t Produced() const { return Total + uint64_t(Pos - FFlushed); }
    size_t HistoryAvailable() const { return size_t(Pos - HistStart); }

    // Copies len bytes from dist back; the caller has checked the distance and the room.
    inline void Copy(size_t dist, size_t len) {
        uint8_t* dst = Pos;
        const uint8_t* src = Pos - dist;
        uint8_t* end = Pos + len;
        if (dist >= 8) {
            do {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            } while (dst < end);
        } else if (dist == 1) {
            std::memset(dst, *src, len);
        } else {
            while (dst < end) *dst++ = *src++;
        }
        Pos = end;
    }

    uint8_t* Buf;
    uint8_t* Pos;
    uint8_t* HistStart;
    uint64_t Total = 0;

private:
    TByteSink& FSink;
    uint8_t* FFlushed;
};

// ---- decoding tables ------------------------------------------------------------------------
// Entry: value (16 bits) << 16 | op (8) << 8 | bits (8).
// op 0x00 literal; 0x10|e base with e extra bits; 0x20 end of block; 0x40|n link to a
// sub-table of n bits at index value; 0x80 invalid code.

constexpr uint8_t OpLiteral = 0x00, OpBase = 0x10, OpEnd = 0x20, OpLink = 0x40, OpInvalid = 0x80;

inline uint32_t MakeEntry(uint16_t value, uint8_t op, uint8_t bits) {
    return uint32_t(value) << 16 | uint32_t(op) << 8 | bits;
}
inline uint8_t EBits(uint32_t e) { return uint8_t(e); }
inline uint8_t EOp(uint32_t e) { return uint8_t(e >> 8); }
inline uint16_t EVal(uint32_t e) { return uint16_t(e >> 16); }

enum BuildResult { Complete = 0, Incomplete = 1, BadLengths = 2 };

constexpr unsigned MaxCodeLen = 16;

// Builds a two-level lookup table for codes of the given lengths (canonical Huffman,
// read low bit first). symbolEntry(sym) gives the value and op of each symbol.
// rootBits shrinks to the longest code. Incomplete codes are refused except a single
// code of length 1 (its other half decodes as invalid).
template <class F>
BuildResult BuildTable(const uint8_t* lens, unsigned n, unsigned& rootBits, std::vector<uint32_t>& table, F symbolEntry) {
    unsigned count[MaxCodeLen + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lens[i] > MaxCodeLen) return BadLengths;
        ++count[lens[i]];
    }
    unsigned maxLen = MaxCodeLen;
    while (maxLen > 0 && count[maxLen] == 0) --maxLen;
    if (rootBits > maxLen) rootBits = std::max(maxLen, 1u);
    unsigned root = rootBits;
    table.assign(size_t(1) << root, MakeEntry(0, OpInvalid, uint8_t(root)));
    if (maxLen == 0) return Complete;  // no codes: every lookup is invalid

    int left = 1;
    for (unsigned len = 1; len <= MaxCodeLen; ++len) {
        left <<= 1;
        left -= int(count[len]);
        if (left < 0) return BadLengths;
    }
    bool single = maxLen == 1 && count[1] == 1;
    if (left > 0 && !single) return Incomplete;

    unsigned offs[MaxCodeLen + 2] = {};
    for (unsigned len = 1; len <= MaxCodeLen; ++len) offs[len + 1] = offs[len] + count[len];
    uint16_t sorted[320];
    if (n > 320) return BadLengths;
    for (unsigned s = 0; s < n; ++s)
        if (lens[s]) sorted[offs[lens[s]]++] = uint16_t(s);
    unsigned total = 0;
    for (unsigned len = 1; len <= MaxCodeLen; ++len) total += count[len];

    // Walk the codes in canonical order with the code held bit-reversed.
    uint32_t code = 0;
    unsigned remaining[MaxCodeLen + 1];
    std::copy(count, count + MaxCodeLen + 1, remaining);
    uint32_t subPrefix = ~0u;
    size_t subStart = 0;
    unsigned subBits = 0;
    for (unsigned k = 0; k < total; ++k) {
        unsigned sym = sorted[k];
        unsigned len = lens[sym];
        uint32_t se = symbolEntry(sym);
        if (len <= root) {
            uint32_t e = (se & 0xFFFFFF00u) | len;
            for (uint32_t i = code; i < (1u << root); i += 1u << len) table[i] = e;
        } else {
            uint32_t prefix = code & ((1u << root) - 1);
            if (prefix != subPrefix) {
                subPrefix = prefix;
                subBits = len - root;
                unsigned need = 1u << subBits;
                while (need > remaining[root + subBits]) {
                    need -= remaining[root + subBits];
                    ++subBits;
                    if (root + subBits > MaxCodeLen) return BadLengths;
                    need <<= 1;
                }
                subStart = table.size();
                table.resize(subStart + (size_t(1) << subBits), MakeEntry(0, OpInvalid, uint8_t(subBits)));
                table[prefix] = MakeEntry(uint16_t(subStart), uint8_t(OpLink | subBits), uint8_t(root));
            }
            uint32_t e = (se & 0xFFFFFF00u) | (len - root);
            for (uint32_t i = code >> root; i < (1u << subBits); i += 1u << (len - root)) table[subStart + i] = e;
        }
        --remaining[len];
        // Next code in canonical order, bit-reversed: increment from the top bit down.
        if (k + 1 < total) {
            uint32_t mask = (1u << len) - 1;
            if (code == mask) break;  // all codes of this length used
            uint32_t bit = 1u << (31 - __builtin_clz(code ^ mask));
            code &= bit - 1;
            code |= bit;
        }
    }
    return Complete;
}

// Looks an entry up: the root part, then a sub-table when linked. x holds the bits.
inline uint32_t Lookup(const uint32_t* table, unsigned root, uint64_t x) {
    uint32_t e = table[x & ((uint64_t(1) << root) - 1)];
    if (EOp(e) & OpLink) {
        unsigned sub = EOp(e) & 0x0F;
        e = table[EVal(e) + ((x >> root) & ((uint64_t(1) << sub) - 1))];
        // Sub-table entries hold only the bits past the root.
        e += root;
    }
    return e;
}

// ---- inflate tables ---------------------------------------------------------------------------

constexpr uint16_t LenBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t ClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t LitLenEntry(unsigned sym) {
    if (sym < 256) return MakeEntry(uint16_t(sym), OpLiteral, 0);
    if (sym == 256) return MakeEntry(0, OpEnd, 0);
    if (sym < 286) return MakeEntry(LenBase[sym - 257], uint8_t(OpBase | LenExtra[sym - 257]), 0);
    return MakeEntry(0, OpInvalid, 0);
}
uint32_t DistEntry(unsigned sym) {
    if (sym < 30) return MakeEntry(DistBase[sym], uint8_t(OpBase | DistExtra[sym]), 0);
    return MakeEntry(0, OpInvalid, 0);
}
uint32_t PlainEntry(unsigned sym) { return MakeEntry(uint16_t(sym), OpLiteral, 0); }

}  // namespace

struct TDecodeBuffers::Impl {
    std::vector<uint8_t> window = std::vector<uint8_t>(History + Span + Slack);
    std::vector<uint8_t> input = std::vector<uint8_t>(InputSize + 8);
    std::vector<uint32_t> lit, dist, aux;
    std::vector<uint32_t> fixedLit, fixedDist;
    unsigned fixedLitBits = 0, fixedDistBits = 0;
    // Unshrink's tables.
    std::vector<uint16_t> parent = std::vector<uint16_t>(8193);
    std::vector<uint8_t> value = std::vector<uint8_t>(8193);
    std::vector<uint8_t> stack = std::vector<uint8_t>(8192);
};

TDecodeBuffers::TDecodeBuffers() : P(std::make_unique<Impl>()) {}
TDecodeBuffers::~TDecodeBuffers() = default;

namespace {

// Decodes one block's symbols; false on an invalid code, a distance before the output
// start or data that ran out.
bool InflateCodes(BitReader& br, OutWindow& out, const uint32_t* lit, unsigned litBits, const uint32_t* dist,
                  unsigned distBits) {
    for (;;) {
        if (out.Full()) out.Flush();
        br.Refill();
        uint32_t e = Lookup(lit, litBits, br.Bits);
        br.Drop(EBits(e));
        uint8_t op = EOp(e);
        if (op == OpLiteral) {
            // A symbol made of bits past the end of the data is not output.
            if (br.AtEnd() && br.Overrun()) return false;
            *out.Pos++ = uint8_t(EVal(e));
        } else if (op & OpBase) {
            size_t len = EVal(e) + br.Take(op & 0x0F);
            uint32_t d = Lookup(dist, distBits, br.Bits);
            br.Drop(EBits(d));
            if (!(EOp(d) & OpBase)) return false;
            size_t distance = EVal(d) + br.Take(EOp(d) & 0x0F);
            if (distance > out.HistoryAvailable()) return false;
            if (br.AtEnd() && br.Overrun()) return false;
            out.Copy(distance, len);
        } else if (op == OpEnd) {
            return !br.Overrun();
        } else {
            return false;
        }
    }
}

bool InflateStored(BitReader& br, OutWindow& out) {
    br.AlignToByte();
    br.Refill();
    uint32_t len = br.Take(16);
    uint32_t nlen = br.Take(16);
    if (br.Overrun() || len != (~nlen & 0xFFFF)) return false;
    while (len > 0) {
        if (out.Full()) out.Flush();
        size_t room = size_t(out.Buf + OutWindow::Limit - out.Pos);
        size_t k = std::min<size_t>(room, len);
        size_t got = br.TakeBytes(out.Pos, k);
        out.Pos += got;
        len -= uint32_t(got);
        if (got < k) return false;
    }
    return true;
}

bool InflateDynamic(BitReader& br, OutWindow& out, TDecodeBuffers::Impl& w) {
    br.Refill();
    unsigned nlit = br.Take(5) + 257;
    unsigned ndist = br.Take(5) + 1;
    unsigned nclen = br.Take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    uint8_t clen[19] = {};
    for (unsigned i = 0; i < nclen; ++i) {
        br.Refill();
        clen[ClenOrder[i]] = uint8_t(br.Take(3));
    }
    unsigned clBits = 7;
    if (BuildTable(clen, 19, clBits, w.aux, PlainEntry) != Complete) return false;
    uint8_t lens[320] = {};
    unsigned total = nlit + ndist;
    for (unsigned i = 0; i < total;) {
        br.Refill();
        if (br.Overrun()) return false;
        uint32_t e = Lookup(w.aux.data(), clBits, br.Bits);
        br.Drop(EBits(e));
        if (EOp(e) != OpLiteral) return false;
        unsigned sym = EVal(e);
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        unsigned rep;
        uint8_t v = 0;
        if (sym == 16) {
            if (i == 0) return false;
            v = lens[i - 1];
            rep = 3 + br.Take(2);
        } else if (sym == 17) {
            rep = 3 + br.Take(3);
        } else {
            rep = 11 + br.Take(7);
        }
        if (i + rep > total) return false;
        while (rep--) lens[i++] = v;
    }
    if (br.Overrun() || lens[256] == 0) return false;
    unsigned litBits = 10, distBits = 8;
    if (BuildTable(lens, nlit, litBits, w.lit, LitLenEntry) != Complete) return false;
    if (BuildTable(lens + nlit, ndist, distBits, w.dist, DistEntry) != Complete) return false;
    return InflateCodes(br, out, w.lit.data(), litBits, w.dist.data(), distBits);
}

}  // namespace

TDecodeResult Inflate(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, uint64_t* consumed) {
    auto& w = *buffers.P;
    BitReader br(src, w.input.data(), TDecodeBuffers::InputSize);
    OutWindow out(w.window.data(), sink, false);
    if (w.fixedLit.empty()) {
        uint8_t lens[288];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        w.fixedLitBits = 9;
        BuildTable(lens, 288, w.fixedLitBits, w.fixedLit, LitLenEntry);
        // Codes 30 and 31 exist in the fixed code but are invalid.
        uint8_t dl[32];
        std::fill(dl, dl + 32, 5);
        w.fixedDistBits = 5;
        BuildTable(dl, 32, w.fixedDistBits, w.fixedDist, DistEntry);
    }
    for (;;) {
        br.Refill();
        unsigned last = br.Take(1);
        unsigned type = br.Take(2);
        if (br.Overrun()) break;
        bool ok;
        if (type == 0)
            ok = InflateStored(br, out);
        else if (type == 1)
            ok = InflateCodes(br, out, w.fixedLit.data(), w.fixedLitBits, w.fixedDist.data(), w.fixedDistBits);
        else if (type == 2)
            ok = InflateDynamic(br, out, w);
        else
            ok = false;
        if (!ok) break;
        if (last) {
            out.Finish();
            if (consumed) *consumed = br.Consumed();
            return TDecodeResult::Complete;
        }
    }
    // What was decoded before the fault still goes out; the CRC decides.
    out.Finish();
    return Failure(br);
}

// ---- explode ------------------------------------------------------------------------------------

namespace {

// Reads one transmitted tree: runs of (count, length) bytes that must add up to n codes.
bool ReadExplodeTree(BitReader& br, uint8_t* lens, unsigned n) {
    br.Refill();
    unsigned bytes = br.Take(8) + 1;
    unsigned k = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        br.Refill();
        unsigned b = br.Take(8);
        unsigned run = (b >> 4) + 1, len = (b & 15) + 1;
        if (k + run > n) return false;
        while (run--) lens[k++] = uint8_t(len);
    }
    return k == n && !br.Overrun();
}

// Implode's Shannon-Fano codes are the canonical codes with every bit inverted.
inline uint32_t LookupInverted(const uint32_t* table, unsigned root, uint64_t bits) {
    return Lookup(table, root, ~bits);
}

}  // namespace

TDecodeResult Explode(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, uint16_t flags, uint64_t compressedSize,
             uint64_t uncompressedSize) {
    auto& w = *buffers.P;
    BitReader br(src, w.input.data(), TDecodeBuffers::InputSize);
    OutWindow out(w.window.data(), sink, true);
    bool bigWindow = flags & 2;
    bool litTree = flags & 4;
    unsigned lowBits = bigWindow ? 7 : 6;
    unsigned minMatch = litTree ? 3 : 2;

    uint8_t lens[256];
    unsigned litBits = 9, lenBits = 7, distBits = compressedSize > 200000 ? 8 : 7;
    if (litTree) {
        if (!ReadExplodeTree(br, lens, 256)) return Failure(br);
        if (BuildTable(lens, 256, litBits, w.aux, PlainEntry) != Complete) return TDecodeResult::BadData;
    }
    if (!ReadExplodeTree(br, lens, 64)) return Failure(br);
    if (BuildTable(lens, 64, lenBits, w.lit, PlainEntry) != Complete) return TDecodeResult::BadData;
    if (!ReadExplodeTree(br, lens, 64)) return Failure(br);
    if (BuildTable(lens, 64, distBits, w.dist, PlainEntry) != Complete) return TDecodeResult::BadData;

    uint64_t left = uncompressedSize;
    bool ok = true;
    while (left > 0) {
        if (out.Full()) out.Flush();
        br.Refill();
        if (br.Take(1)) {
            uint8_t c;
            if (litTree) {
                uint32_t e = LookupInverted(w.aux.data(), litBits, br.Bits);
                br.Drop(EBits(e));
                if (EOp(e) != OpLiteral) { ok = false; break; }
                c = uint8_t(EVal(e));
            } else {
                c = uint8_t(br.Take(8));
            }
            if (br.AtEnd() && br.Overrun()) { ok = false; break; }
            *out.Pos++ = c;
            --left;
        } else {
            unsigned dlow = br.Take(lowBits);
            uint32_t e = LookupInverted(w.dist.data(), distBits, br.Bits);
            br.Drop(EBits(e));
            if (EOp(e) != OpLiteral) { ok = false; break; }
            size_t distance = ((size_t(EVal(e)) << lowBits) | dlow) + 1;
            e = LookupInverted(w.lit.data(), lenBits, br.Bits);
            br.Drop(EBits(e));
            if (EOp(e) != OpLiteral) { ok = false; break; }
            size_t len = EVal(e);
            if (len == 63) len += br.Take(8);
            len += minMatch;
            if (len > left) len = size_t(left);
            if (br.AtEnd() && br.Overrun()) { ok = false; break; }
            // History before the output start reads as zeros (the window starts zeroed).
            out.Copy(distance, len);
            left -= len;
        }
    }
    out.Finish();
    return ok ? TDecodeResult::Complete : Failure(br);
}

// ---- unreduce -------------------------------------------------------------------------------------

TDecodeResult Unreduce(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, int factor, uint64_t uncompressedSize) {
    static constexpr uint8_t LMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
    static constexpr uint8_t DShift[5] = {0, 7, 6, 5, 4};
    static constexpr uint8_t DMask[5] = {0, 0x01, 0x03, 0x07, 0x0F};
    if (factor < 1 || factor > 4) return TDecodeResult::BadData;
    auto& w = *buffers.P;
    BitReader br(src, w.input.data(), TDecodeBuffers::InputSize);
    OutWindow out(w.window.data(), sink, true);

    uint8_t slen[256];
    // Followers live in the aux table's memory: 64 per character.
    w.aux.assign(256 * 64 / 4, 0);
    auto* followers = reinterpret_cast<uint8_t*>(w.aux.data());
    for (int x = 255; x >= 0; --x) {
        br.Refill();
        slen[x] = uint8_t(br.Take(6));
        for (unsigned i = 0; i < slen[x]; ++i) {
            br.Refill();
            followers[x * 64 + int(i)] = uint8_t(br.Take(8));
        }
    }
    if (br.Overrun()) return TDecodeResult::Truncated;

    auto bitsFor = [](unsigned n) {
        unsigned b = 1;
        while ((1u << b) < n) ++b;
        return b;
    };
    uint8_t fbits[64];
    for (unsigned n = 0; n < 64; ++n) fbits[n] = uint8_t(n == 0 ? 8 : bitsFor(n));

    uint64_t left = uncompressedSize;
    unsigned lchar = 0, state = 0, v = 0, len = 0;
    bool ok = true;
    while (left > 0) {
        if (out.Full()) out.Flush();
        br.Refill();
        unsigned nchar;
        if (slen[lchar] == 0) {
            nchar = br.Take(8);
        } else if (br.Take(1)) {
            nchar = br.Take(8);
        } else {
            unsigned f = br.Take(fbits[slen[lchar]]);
            nchar = followers[lchar * 64 + (f & 63)];
        }
        if (br.Overrun()) { ok = false; break; }
        switch (state) {
            case 0:
                if (nchar != 144) {
                    *out.Pos++ = uint8_t(nchar);
                    --left;
                } else {
                    state = 1;
                }
                break;
            case 1:
                if (nchar != 0) {
                    v = nchar;
                    len = v & LMask[factor];
                    state = len == LMask[factor] ? 2 : 3;
                } else {
                    *out.Pos++ = 144;
                    --left;
                    state = 0;
                }
                break;
            case 2:
                len += nchar;
                state = 3;
                break;
            case 3: {
                size_t distance = size_t((v >> DShift[factor]) & DMask[factor]) * 256 + nchar + 1;
                size_t n = len + 3;
                if (n > left) n = size_t(left);
                out.Copy(distance, n);
                left -= n;
                state = 0;
                break;
            }
        }
        lchar = nchar;
    }
    out.Finish();
    return ok ? TDecodeResult::Complete : TDecodeResult::Truncated;
}

// ---- unshrink -----------------------------------------------------------------------------------

TDecodeResult Unshrink(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers) {
    constexpr unsigned HSize = 8192, Bogus = 256, FreeCode = HSize, HasChild = HSize << 1, CodeMask = HSize - 1;
    constexpr unsigned MaxBits = 13;
    auto& w = *buffers.P;
    BitReader br(src, w.input.data(), TDecodeBuffers::InputSize);
    OutWindow out(w.window.data(), sink, false);
    uint16_t* parent = w.parent.data();
    uint8_t* value = w.value.data();
    uint8_t* stack = w.stack.data();

    for (unsigned c = 0; c < Bogus; ++c) {
        value[c] = uint8_t(c);
        parent[c] = Bogus;
    }
    parent[Bogus] = Bogus;
    for (unsigned c = Bogus + 1; c <= HSize; ++c) parent[c] = FreeCode;

    unsigned codeSize = 9;
    auto next = [&](unsigned& code) {
        br.Refill();
        if (br.RealBits() < codeSize) return false;
        code = br.Take(codeSize);
        return true;
    };

    unsigned oldcode;
    if (!next(oldcode)) {
        out.Finish();
        return TDecodeResult::Complete;
    }
    uint8_t finalval = uint8_t(oldcode);
    *out.Pos++ = finalval;
    unsigned lastFree = Bogus;
    bool ok = true;
    unsigned code;
    while (next(code)) {
        if (code == Bogus) {
            if (!next(code)) break;
            if (code == 1) {
                if (++codeSize > MaxBits) { ok = false; break; }
            } else if (code == 2) {
                // Partial clear: free every code that is no other code's prefix.
                for (unsigned c = Bogus + 1; c <= lastFree && c < HSize; ++c) {
                    unsigned p = parent[c] & CodeMask;
                    if (parent[c] != FreeCode && p > Bogus) parent[p] |= HasChild;
                }
                for (unsigned c = Bogus + 1; c <= lastFree && c < HSize; ++c) {
                    if (parent[c] & HasChild)
                        parent[c] &= ~HasChild;
                    else
                        parent[c] = FreeCode;
                }
                lastFree = Bogus;
            }
            continue;
        }
        // Walk from the leaf to the root, filling the stack backwards; the walk is
        // bounded by the stack size so a looping table cannot hang.
        uint8_t* top = stack + HSize - 1;
        uint8_t* p = top;
        unsigned cur = code;
        unsigned walk = code;
        if (parent[walk] == FreeCode) {
            *p-- = finalval;
            walk = oldcode;
        }
        while (walk != Bogus) {
            if (p < stack || walk >= HSize || parent[walk] == FreeCode) { ok = false; break; }
            *p-- = value[walk];
            walk = parent[walk] & CodeMask;
        }
        if (!ok) break;
        ++p;
        size_t len = size_t(top - p) + 1;
        finalval = *p;
        while (len > 0) {
            if (out.Full()) out.Flush();
            size_t room = size_t(out.Buf + OutWindow::Limit - out.Pos);
            size_t k = std::min(room, len);
            std::memcpy(out.Pos, p, k);
            out.Pos += k;
            p += k;
            len -= k;
        }
        // The new code: the previous string plus this one's first byte.
        unsigned fc = lastFree + 1;
        while (fc < HSize && parent[fc] != FreeCode) ++fc;
        lastFree = fc;
        if (fc >= HSize) { ok = false; break; }
        value[fc] = finalval;
        parent[fc] = uint16_t(oldcode);
        oldcode = cur;
    }
    out.Finish();
    // Shrunk data ends with the input: only an invalid code is a fault.
    return ok ? TDecodeResult::Complete : TDecodeResult::BadData;
}

}  // namespace zip
