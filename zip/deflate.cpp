/*
 * Compresses a stream into raw deflate data. Deflate resets the shared state, fills a two-half
 * sliding window from the read callback and runs one of two matchers: greedy for levels 1–3, lazy
 * for 4–9. The matchers find repeats through hash chains over three-byte prefixes and record
 * literals and length/distance pairs through Tally; they call FlushBlock whenever Tally asks for a
 * block end and once more at the end of input. FlushBlock builds the Huffman trees, weighs stored,
 * fixed-code and dynamic-code blocks, and emits the cheapest through a 64-bit bit buffer into an
 * output buffer that goes to the write callback in chunks. When the whole input fits one block
 * that would not shrink, the raw bytes are written instead and the result reports method 0.
 */
#include "zip/deflate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#include "platform/rtl/endian.h"

namespace zip {

namespace {

// Half of the sliding window; positions are masked with WMask to index the chain arrays, which
// hold one entry per position of a half.
constexpr int WSize = 32768;
constexpr int WMask = WSize - 1;
constexpr int MinMatch = 3;
constexpr int MaxMatch = 258;
// Lookahead the matchers keep before searching: a longest match of 258 plus MinMatch + 1, 262
// bytes in all, so a search at StrStart does not run short of read data except at end of input.
constexpr int MinLookahead = MaxMatch + MinMatch + 1;
// Farthest a match may reach back; it keeps candidates inside the window once FillWindow slides at
// WSize + MaxDist.
constexpr int MaxDist = WSize - MinLookahead;  // 32506
// With a shift of 5 inside 15 bits, three updates push the oldest byte out of the mask, so a hash
// depends on exactly the last three bytes.
constexpr int HashSize = 32768;
constexpr int HashMask = HashSize - 1;
constexpr int HashShift = 5;
// Lazy matching turns a three-byte match farther back than this into literals, as its distance's
// extra bits leave it no cheaper than three literals.
constexpr int TooFar = 4096;
// Chains at least this long are searched two candidates at a time; shorter ones gain less
// than the second link costs at every insertion.
constexpr unsigned TwoLinkChain = 16;
// Capacity of LitBuf and DistBuf; Tally ends a block one entry before they are full.
constexpr int LitBufSize = 32768;
// Bytes past the window end that match comparison may touch; kept zero.
constexpr int WindowSlack = MaxMatch + 16;

// Code lengths reach 15 bits in the literal/length and distance trees and 7 in the bit-length
// tree; 286 literal/length symbols are used, of the 288 the fixed code defines.
constexpr int MaxBits = 15;
constexpr int MaxBlBits = 7;
constexpr int LengthCodes = 29;
constexpr int Literals = 256;
constexpr int EndBlock = 256;
constexpr int LCodes = Literals + 1 + LengthCodes;  // 286
constexpr int DCodes = 30;
constexpr int BlCodes = 19;
// Room for every leaf and internal node of the largest tree (2 × 286 − 1) plus the unused heap
// slot 0.
constexpr int HeapSize = 2 * LCodes + 1;
// Bit-length tree symbols: 16 repeats the previous length 3–6 times, 17 and 18 give runs of zeros
// of 3–10 and 11–138.
constexpr int Rep3To6 = 16;
constexpr int RepZ3To10 = 17;
constexpr int RepZ11To138 = 18;
// Block types, sent after the final-block bit as (type << 1) + final in a 3-bit header.
constexpr int StoredBlock = 0;
constexpr int StaticTrees = 1;
constexpr int DynTrees = 2;

// Extra bits per length code; the last (length 258) has none.
constexpr uint8_t ExtraLBits[LengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t ExtraDBits[DCodes] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t ExtraBlBits[BlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Order in which bit-length code lengths are sent, chosen so that trailing unused ones can be
// dropped.
constexpr uint8_t BlOrder[BlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Per-level matcher limits: the chain budget is quartered once the previous match reaches good;
// lazy bounds lazy search (DeflateLazy) or hash insertion inside a match (DeflateFast); a search
// stops at a match of nice; chain caps the candidates visited.
struct LevelConfig {
    uint16_t good, lazy, nice, chain;
};
// Indexed by level; Reset clamps levels to 1–9, so entry 0 is never read.
constexpr LevelConfig Config[10] = {
    {0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},       {4, 6, 32, 32},      {4, 4, 16, 16},
    {8, 16, 32, 32},    {8, 16, 128, 128},  {8, 32, 128, 256},   {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

// Reverses the low len bits: deflate sends Huffman codes most significant bit first, while
// SendBits packs bits low-order first. E.g. 110 with len 3 becomes 011.
uint32_t BitReverse(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Code tables shared by every compressor: built once.
struct StaticTables {
    // LengthCode maps match length − 3 (0–255) to its length code 0–28; e.g. length 10 gives index
    // 7, code 7, symbol 264.
    uint8_t LengthCode[256];
    // DistCode maps distance − 1 directly below 256 and through 256 + (d >> 7) above; see
    // DistCodeOf.
    uint8_t DistCode[512];
    int BaseLength[LengthCodes];
    int BaseDist[DCodes];
    // Fixed literal/length code over all 288 symbols of the fixed code.
    uint16_t LCode[LCodes + 2];
    uint8_t LLen[LCodes + 2];
    uint16_t DCode[DCodes];
    uint8_t DLen[DCodes];

    // Bases use the same offset forms: BaseLength is length − 3, BaseDist is distance − 1.
    StaticTables() {
        int length = 0, code = 0;
        for (code = 0; code < LengthCodes - 1; ++code) {
            BaseLength[code] = length;
            for (int n = 0; n < (1 << ExtraLBits[code]); ++n) LengthCode[length++] = uint8_t(code);
        }
        // Length 258 has a code of its own; it overwrites the entry for 255 + 3.
        LengthCode[length - 1] = uint8_t(code);
        BaseLength[code] = MaxMatch - MinMatch;
        int dist = 0;
        for (code = 0; code < 16; ++code) {
            BaseDist[code] = dist;
            for (int n = 0; n < (1 << ExtraDBits[code]); ++n) DistCode[dist++] = uint8_t(code);
        }
        // From code 16 on every base is a multiple of 128 and the table steps in units of 128:
        // code 16 covers 256–383 at index 258, code 19 covers 768–1023 at indices 262–263.
        dist >>= 7;
        for (; code < DCodes; ++code) {
            BaseDist[code] = dist << 7;
            for (int n = 0; n < (1 << (ExtraDBits[code] - 7)); ++n) DistCode[256 + dist++] = uint8_t(code);
        }
        uint16_t blCount[MaxBits + 1] = {};
        // The fixed code's lengths of 8, 9, 7 and 8 bits over its four symbol ranges.
        for (int n = 0; n <= 143; ++n) LLen[n] = 8;
        for (int n = 144; n <= 255; ++n) LLen[n] = 9;
        for (int n = 256; n <= 279; ++n) LLen[n] = 7;
        for (int n = 280; n <= 287; ++n) LLen[n] = 8;
        for (int n = 0; n <= 287; ++n) blCount[LLen[n]]++;
        uint16_t next[MaxBits + 1] = {};
        uint16_t c = 0;
        // Canonical assignment: next[bits] is the first code of each length, derived from the
        // counts of shorter codes.
        for (int bits = 1; bits <= MaxBits; ++bits) next[bits] = c = uint16_t((c + blCount[bits - 1]) << 1);
        for (int n = 0; n <= 287; ++n) LCode[n] = uint16_t(BitReverse(next[LLen[n]]++, LLen[n]));
        // The fixed distance code is the 5-bit index itself.
        for (int n = 0; n < DCodes; ++n) {
            DLen[n] = 5;
            DCode[n] = uint16_t(BitReverse(uint32_t(n), 5));
        }
    }
};

// Function-local static: constructed on the first call, and the language runs that initialization
// once even with concurrent callers.
const StaticTables& Tables() {
    static const StaticTables t;
    return t;
}

// Distance − 1 to distance code. E.g. distance 1001: d = 1000 ≥ 256, index 256 + 7 = 263, code 19,
// base 768, so 232 goes in 8 extra bits.
inline int DistCodeOf(const StaticTables& t, unsigned dist) {
    return dist < 256 ? t.DistCode[dist] : t.DistCode[256 + (dist >> 7)];
}

// One Huffman tree under construction.
struct Tree {
    // Indices below Elems are symbols, indices from Elems up are internal nodes made by BuildTree.
    // Freq of a node is its children's sum, Dad links a node to its parent, Len is first depth
    // then code length, Code the bit-reversed code.
    uint16_t Freq[HeapSize];
    uint16_t Dad[HeapSize];
    uint16_t Len[HeapSize];
    uint16_t Code[HeapSize];
    // Largest symbol with a nonzero or forced frequency; it bounds what is sent for the tree.
    int MaxCode = 0;
};

// Describes a tree for BuildTree: symbols at or above ExtraBase carry ExtraBits[n − ExtraBase]
// extra bits, counted in the size estimates; StaticLen, when given, adds the fixed-code cost to
// the compressor's StaticLen.
struct TreeDesc {
    Tree* Dyn;
    const uint8_t* StaticLen;  // null for the bit-length tree
    const uint8_t* ExtraBits;
    int ExtraBase;
    int Elems;
    int MaxLength;
};

}  // namespace

// Value for the ZIP general-purpose flag bits that record a deflate entry's speed option; middle
// levels give 0.
uint16_t DeflateLevelFlags(int level) {
    if (level == 1 || level == 2) return 4;
    if (level == 8 || level == 9) return 2;
    return 0;
}

// All state of one compressor, reused across Deflate calls; Reset runs at the start of each.
struct TDeflater::Impl {
    const StaticTables& T = Tables();

    // ---- matcher state ----
    std::vector<uint8_t> Window = std::vector<uint8_t>(2 * WSize + WindowSlack);
    // Prev[s & WMask] is the previous position with the same hash as s; position 0 doubles as the
    // end of a chain.
    std::vector<uint16_t> Prev = std::vector<uint16_t>(WSize);
    // Two links down the chain, kept where chains are long: the search then follows two
    // candidates at once.
    std::vector<uint16_t> Prev2 = std::vector<uint16_t>(WSize);
    bool TwoLinks = false;
    // Most recent position per hash value, 0 when none.
    std::vector<uint16_t> Head = std::vector<uint16_t>(HashSize);
    unsigned InsH = 0;
    // StrStart is the current position in Window; Lookahead counts bytes read but not yet consumed
    // from there on.
    unsigned StrStart = 0;
    // Window index where the current block's data begins; it goes negative when a slide moves it
    // below the window, after which the block can no longer be stored.
    long BlockStart = 0;
    unsigned MatchStart = 0;
    unsigned Lookahead = 0;
    // Length of the match found at the previous position; LongestMatch accepts only strictly
    // longer ones.
    unsigned PrevLength = 0;
    bool EndOfInput = false;
    int Level = 6;
    LevelConfig Cfg{};
    const TReadFunc* Read = nullptr;
    // Total bytes read from the input, reported as InputSize.
    uint64_t InputLength = 0;

    // ---- block buffers ----
    std::vector<uint8_t> LitBuf = std::vector<uint8_t>(LitBufSize);
    // Per block entry: LitBuf holds a literal or a match length − 3, DistBuf 0 for a literal or
    // the match distance.
    std::vector<uint16_t> DistBuf = std::vector<uint16_t>(LitBufSize);
    unsigned LastLit = 0;
    unsigned LastDist = 0;

    // ---- trees ----
    Tree DynL{}, DynD{}, BlTree{};
    // Heap[1..HeapLen] is a 1-based min-heap of node indices; Heap[HeapMax..HeapSize − 1] collects
    // the extracted nodes; Depth breaks frequency ties.
    int Heap[HeapSize] = {};
    int HeapLen = 0, HeapMax = 0;
    uint8_t Depth[HeapSize] = {};
    uint16_t BlCount[MaxBits + 1] = {};
    // Estimated block size in bits with the dynamic trees (OptLen, tree header included) and with
    // the fixed code (StaticLen).
    uint64_t OptLen = 0, StaticLen = 0;
    // Text is decided from the first block's literals alone.
    bool FirstFlush = true;
    bool Text = false;

    // ---- output ----
    const TWriteFunc* Write = nullptr;
    // Bits not yet moved to Out; BitCount stays at 7 or below between calls.
    uint64_t BitBuf = 0;
    int BitCount = 0;
    static constexpr size_t OutSize = 16384;
    // The 16 spare bytes let SendBits store a whole eight-byte word at any position below OutSize.
    std::vector<uint8_t> Out = std::vector<uint8_t>(OutSize + 16);
    size_t OutPos = 0;
    // Bytes passed to the write callback so far.
    uint64_t Written = 0;
    // Set when the input was written raw, which makes the entry stored (method 0).
    bool StoredWhole = false;

    // ---- output path ----

    static void Store64(uint8_t* p, uint64_t v) {
        // Either branch stores in little-endian byte order, so the low-order bits come first in
        // the output.
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(p, &v, 8);
        else
            rtl::StoreLE64(p, v);
    }

    void FlushOut() {
        if (OutPos) {
            (*Write)(Out.data(), OutPos);
            Written += OutPos;
            OutPos = 0;
        }
    }
    // OutPos stays below OutSize after each call, which keeps the eight-byte stores of SendBits
    // inside Out.
    void PutByte(uint8_t b) {
        Out[OutPos++] = b;
        if (OutPos >= OutSize) FlushOut();
    }
    // Appends up to 56 bits, low-order first, and moves every whole byte to the output
    // buffer (eight bytes are stored, the position advances by the whole ones); at most
    // seven bits stay behind.
    void SendBits(uint64_t value, int length) {
        assert(length <= 56 && (length == 0 || value < (uint64_t(1) << length)));
        // E.g. with 5 bits pending and 10 sent, 15 bits are stored, OutPos moves by one byte and 7
        // bits remain.
        BitBuf |= value << BitCount;
        BitCount += length;
        Store64(Out.data() + OutPos, BitBuf);
        OutPos += size_t(BitCount >> 3);
        BitBuf >>= (BitCount & ~7);
        BitCount &= 7;
        if (OutPos >= OutSize) FlushOut();
    }
    // Flushes the bit buffer to a byte boundary.
    void BitWindup() {
        // At most a partial byte remains, since SendBits already moved every whole one.
        if (BitCount > 0) PutByte(uint8_t(BitBuf));
        BitBuf = 0;
        BitCount = 0;
    }
    void WriteRaw(const uint8_t* p, size_t n) {
        // Buffered bytes go out first to keep the output in order; the raw data then bypasses the
        // buffer.
        FlushOut();
        if (n) {
            (*Write)(p, n);
            Written += n;
        }
    }

    // ---- window ----

    void FillWindow() {
        // Reads input behind the lookahead, sliding the window down first once StrStart nears its
        // top.
        do {
            // Free room at the end of the window.
            unsigned more = unsigned(2 * WSize) - Lookahead - StrStart;
            // Slide: the upper half moves down and every position drops by WSize; hash heads and
            // links into the discarded half become 0, the end-of-chain value, and MatchStart is
            // clamped the same way.
            if (StrStart >= unsigned(WSize + MaxDist)) {
                std::memcpy(Window.data(), Window.data() + WSize, WSize);
                MatchStart = MatchStart >= unsigned(WSize) ? MatchStart - WSize : 0;
                StrStart -= WSize;
                BlockStart -= WSize;
                for (auto& h : Head) h = uint16_t(h >= WSize ? h - WSize : 0);
                for (auto& p : Prev) p = uint16_t(p >= WSize ? p - WSize : 0);
                if (TwoLinks)
                    for (auto& p : Prev2) p = uint16_t(p >= WSize ? p - WSize : 0);
                more += WSize;
            }
            // A full window that did not slide has no room; the matchers consume lookahead before
            // asking again.
            if (more == 0) return;
            size_t n = (*Read)(Window.data() + StrStart + Lookahead, more);
            // A read of zero, or of more than requested, ends the input.
            if (n == 0 || n > more) {
                EndOfInput = true;
                return;
            }
            InputLength += n;
            Lookahead += unsigned(n);
        } while (Lookahead < unsigned(MinLookahead) && !EndOfInput);
    }

    // InsH must hold the two previous bytes before a third is added; Deflate and DeflateFast seed
    // it with two calls.
    void UpdateHash(uint8_t c) { InsH = ((InsH << HashShift) ^ c) & HashMask; }
    // Hashes the three bytes at s (InsH must already cover s and s + 1), links s in front of that
    // hash's chain and returns the former head, 0 if none.
    unsigned InsertString(unsigned s) {
        UpdateHash(Window[s + MinMatch - 1]);
        unsigned head = Head[InsH];
        Prev[s & WMask] = uint16_t(head);
        // The two-step link is copied from the old head's own link, which was written when that
        // head was inserted.
        if (TwoLinks) Prev2[s & WMask] = Prev[head & WMask];
        Head[InsH] = uint16_t(s);
        return head;
    }

    // Number of equal leading bytes, up to max. Eight bytes are compared at a time; in the first
    // word that differs, the trailing zero count of the XOR over 8 gives the byte: a first
    // difference in byte 2 sets a bit in 16–23, and 16 >> 3 = 2.
    static unsigned CommonLength(const uint8_t* a, const uint8_t* b, unsigned max) {
        unsigned n = 0;
        while (n + 8 <= max) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + unsigned(__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < max && a[n] == b[n]) ++n;
        return n;
    }

    static uint32_t Load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // Kept out of line: inlined into the matchers, its loop state spills to the stack.
    [[gnu::noinline]] unsigned LongestMatch(unsigned curMatch) {
        // Candidate budget for this search; each candidate visited uses one.
        unsigned chain = Cfg.chain;
        const uint8_t* const w = Window.data();
        const uint8_t* const scan = w + StrStart;
        // Only a match longer than the previous position's counts; lazy matching relies on this.
        unsigned bestLen = PrevLength;
        // nice and maxLen are capped by Lookahead so no match runs past read data.
        const unsigned nice = std::min<unsigned>(Cfg.nice, Lookahead);
        // Candidates at or below limit are farther back than MaxDist or are the 0 end marker.
        const unsigned limit = StrStart > unsigned(MaxDist) ? StrStart - MaxDist : 0;
        const unsigned maxLen = std::min<unsigned>(MaxMatch, Lookahead);
        if (PrevLength >= Cfg.good) chain >>= 2;
        if (bestLen >= maxLen) return bestLen;
        unsigned matchStart = MatchStart;
        // A candidate can beat the best length only when the bytes up to and including
        // the one at that length agree: the four bytes ending there (the first three while
        // the best is shorter) are compared before anything else.
        unsigned probe = bestLen < 3 ? 0 : bestLen - 3;
        // E.g. bestLen 10: probe 7 compares bytes 7–10, the last of which must match for a length
        // of 11.
        uint32_t mask = bestLen < 3 ? 0x00FFFFFFu : 0xFFFFFFFFu;
        uint32_t want = Load32(scan + probe) & mask;
        // Takes cand if it beats bestLen and returns true to stop the search at a nice match;
        // after each improvement the probe moves to the new best length.
        auto better = [&](unsigned cand) {
            if (((Load32(w + cand + probe) & mask) != want)) [[likely]]
                return false;
            unsigned len = CommonLength(w + cand, scan, maxLen);
            if (len <= bestLen) return false;
            matchStart = cand;
            bestLen = len;
            if (len >= nice) return true;
            probe = bestLen - 3;
            mask = 0xFFFFFFFFu;
            want = Load32(scan + probe);
            return false;
        };
        // Candidates in chain order, two at a time: the next pair is one two-step link
        // from each, so their loads do not wait for one another.
        const uint16_t* const prev = Prev.data();
        const uint16_t* const prev2 = Prev2.data();
        unsigned a = curMatch;
        // One link at a time: stops at a nice match, when the budget runs out, or at a candidate
        // at or below limit.
        if (!TwoLinks) {
            if (!better(a) && --chain != 0)
                for (unsigned c = prev[a & WMask]; c > limit && !better(c) && --chain != 0;) c = prev[c & WMask];
        } else if (!better(a) && --chain != 0) {
            unsigned b = prev[a & WMask];
            while (b > limit) {
                unsigned nextA = prev2[a & WMask];
                unsigned nextB = prev2[b & WMask];
                if (better(b) || --chain == 0 || nextA <= limit || better(nextA) || --chain == 0) break;
                a = nextA;
                b = nextB;
            }
        }
        // Callers read the match position from MatchStart; it changes only when a longer match was
        // found.
        MatchStart = matchStart;
        return bestLen;
    }

    // ---- block buffers ----

    void InitBlock() {
        // Clears the symbol counts for the next block; EndBlock counts once because every block
        // ends with it.
        for (int n = 0; n < LCodes; ++n) DynL.Freq[n] = 0;
        for (int n = 0; n < DCodes; ++n) DynD.Freq[n] = 0;
        for (int n = 0; n < BlCodes; ++n) BlTree.Freq[n] = 0;
        DynL.Freq[EndBlock] = 1;
        OptLen = StaticLen = 0;
        LastLit = LastDist = 0;
    }

    // Records a literal (dist 0) or a match; true when the block should end.
    bool Tally(unsigned dist, unsigned lc) {
        // Entries are kept for CompressBlock, which replays them once the block's codes are known.
        LitBuf[LastLit] = uint8_t(lc);
        DistBuf[LastLit] = uint16_t(dist);
        ++LastLit;
        if (dist == 0) {
            DynL.Freq[lc]++;
        } else {
            // Counted as distance − 1, the form DistCode and BaseDist use; DistBuf keeps the
            // distance itself.
            --dist;
            assert(dist < unsigned(MaxDist) && lc <= unsigned(MaxMatch - MinMatch));
            DynL.Freq[T.LengthCode[lc] + Literals + 1]++;
            DynD.Freq[DistCodeOf(T, dist)]++;
            ++LastDist;
        }
        // Every 4096 entries the output is estimated at 8 bits per entry plus each distance code's
        // 5 bits and extra bits. E.g. 4096 entries, 1000 of them matches, and an estimate under
        // half the input bytes covered end the block.
        if (Level > 2 && (LastLit & 0xFFF) == 0) {
            // End a block early when it is mostly literals and already compresses well.
            uint64_t outLength = uint64_t(LastLit) * 8;
            uint64_t inLength = uint64_t(long(StrStart) - BlockStart);
            for (int d = 0; d < DCodes; ++d) outLength += uint64_t(DynD.Freq[d]) * (5 + ExtraDBits[d]);
            outLength >>= 3;
            if (LastDist < LastLit / 2 && outLength < inLength / 2) return true;
        }
        // The last slot stays free.
        return LastLit == unsigned(LitBufSize - 1);
    }

    // ---- trees ----

    bool Smaller(const Tree& t, int n, int m) const {
        // Orders by frequency, then by subtree depth, so equal-frequency merges favour shallow
        // subtrees and keep codes short.
        return t.Freq[n] < t.Freq[m] || (t.Freq[n] == t.Freq[m] && Depth[n] <= Depth[m]);
    }

    // Sifts Heap[k] down the min-heap; the children of k are at 2k and 2k + 1.
    void DownHeap(const Tree& t, int k) {
        int v = Heap[k];
        int j = k << 1;
        while (j <= HeapLen) {
            if (j < HeapLen && Smaller(t, Heap[j + 1], Heap[j])) ++j;
            if (Smaller(t, v, Heap[j])) break;
            Heap[k] = Heap[j];
            k = j;
            j <<= 1;
        }
        Heap[k] = v;
    }

    // Turns the tree from BuildTree into code lengths. Heap[HeapMax..] lists the nodes from the
    // root down, so each node's parent has its length first; lengths over MaxLength are clamped
    // and counted, and OptLen and StaticLen gain each symbol's cost.
    void GenBitLen(const TreeDesc& d) {
        Tree& t = *d.Dyn;
        for (auto& c : BlCount) c = 0;
        t.Len[Heap[HeapMax]] = 0;
        int overflow = 0;
        int h;
        for (h = HeapMax + 1; h < HeapSize; ++h) {
            int n = Heap[h];
            int bits = t.Len[t.Dad[n]] + 1;
            if (bits > d.MaxLength) {
                bits = d.MaxLength;
                ++overflow;
            }
            t.Len[n] = uint16_t(bits);
            // Internal nodes get a depth for their children but are not codes.
            if (n > t.MaxCode) continue;
            BlCount[bits]++;
            int xbits = n >= d.ExtraBase ? d.ExtraBits[n - d.ExtraBase] : 0;
            uint64_t f = t.Freq[n];
            OptLen += f * uint64_t(bits + xbits);
            if (d.StaticLen) StaticLen += f * uint64_t(d.StaticLen[n] + xbits);
        }
        if (overflow == 0) return;
        // Each round moves a leaf from the deepest non-full level below the maximum one level down
        // and puts an overflowing leaf beside it; that leaf's former sibling moves up, so the
        // maximum level loses one and the overflow drops by two.
        do {
            int bits = d.MaxLength - 1;
            while (BlCount[bits] == 0) --bits;
            BlCount[bits]--;
            BlCount[bits + 1] += 2;
            BlCount[d.MaxLength]--;
            overflow -= 2;
        } while (overflow > 0);
        // Lengths are then handed out from the counts: walking the heap from its end visits the
        // least frequent symbols first, and they take the longest codes; OptLen follows each
        // change.
        h = HeapSize;
        for (int bits = d.MaxLength; bits != 0; --bits) {
            int n = BlCount[bits];
            while (n != 0) {
                int m = Heap[--h];
                if (m > t.MaxCode) continue;
                if (t.Len[m] != bits) {
                    OptLen += (uint64_t(bits) - t.Len[m]) * t.Freq[m];
                    t.Len[m] = uint16_t(bits);
                }
                --n;
            }
        }
    }

    // Canonical codes from the counts in BlCount. E.g. lengths 1, 2, 3, 3 give next = 0, 2, 6 and
    // codes 0, 10, 110, 111, each then bit-reversed.
    void GenCodes(Tree& t, int maxCode) {
        uint16_t next[MaxBits + 1];
        uint16_t code = 0;
        for (int bits = 1; bits <= MaxBits; ++bits) next[bits] = code = uint16_t((code + BlCount[bits - 1]) << 1);
        for (int n = 0; n <= maxCode; ++n) {
            int len = t.Len[n];
            if (len == 0) continue;
            t.Code[n] = uint16_t(BitReverse(next[len]++, len));
        }
    }

    // Builds a Huffman tree over Freq: present symbols enter the heap, the two least frequent
    // nodes are merged into a new internal node until one remains, then GenBitLen and GenCodes
    // derive lengths and codes.
    void BuildTree(const TreeDesc& d) {
        Tree& t = *d.Dyn;
        int maxCode = -1;
        HeapLen = 0;
        HeapMax = HeapSize;
        for (int n = 0; n < d.Elems; ++n) {
            if (t.Freq[n] != 0) {
                Heap[++HeapLen] = maxCode = n;
                Depth[n] = 0;
            } else {
                t.Len[n] = 0;
            }
        }
        // A tree needs two codes at least, even when fewer symbols occur.
        while (HeapLen < 2) {
            // E.g. a block without matches: the distance tree has no symbols, so codes 0 and 1 get
            // frequency 1; their bits are taken back from OptLen and StaticLen because neither is
            // sent.
            int node = Heap[++HeapLen] = maxCode < 2 ? ++maxCode : 0;
            t.Freq[node] = 1;
            Depth[node] = 0;
            --OptLen;
            if (d.StaticLen) StaticLen -= d.StaticLen[node];
        }
        t.MaxCode = maxCode;
        for (int n = HeapLen / 2; n >= 1; --n) DownHeap(t, n);
        // New internal nodes take indices from Elems upward; the two extracted nodes are stored
        // from the top of Heap downward, the order GenBitLen later walks.
        int node = d.Elems;
        do {
            int n = Heap[1];
            Heap[1] = Heap[HeapLen--];
            DownHeap(t, 1);
            int m = Heap[1];
            Heap[--HeapMax] = n;
            Heap[--HeapMax] = m;
            t.Freq[node] = uint16_t(t.Freq[n] + t.Freq[m]);
            Depth[node] = uint8_t(std::max(Depth[n], Depth[m]) + 1);
            t.Dad[n] = t.Dad[m] = uint16_t(node);
            Heap[1] = node++;
            DownHeap(t, 1);
        } while (HeapLen >= 2);
        // The root goes last, at the lowest index.
        Heap[--HeapMax] = Heap[1];
        GenBitLen(d);
        GenCodes(t, maxCode);
    }

    // Counts (scan) or sends (send) the code lengths of a tree as run lengths.
    template <bool Send>
    void WalkTree(const Tree& t, int maxCode) {
        // Run-length codes lengths 0..maxCode; nextLen 0xFFFF past the end equals no length, so
        // the last run is closed. Both forms walk identically, so the scan's counts are exactly
        // the symbols the send pass emits.
        int prevLen = -1;
        int nextLen = t.Len[0];
        int count = 0;
        // A new nonzero length is sent plainly before 16 can repeat it, so it needs a run of 4;
        // zeros can use 17 from 3.
        int maxCount = 7, minCount = 4;
        if (nextLen == 0) maxCount = 138, minCount = 3;
        for (int n = 0; n <= maxCode; ++n) {
            int curLen = nextLen;
            nextLen = n + 1 <= maxCode ? t.Len[n + 1] : 0xFFFF;
            if (++count < maxCount && curLen == nextLen) continue;
            if (count < minCount) {
                if constexpr (Send) {
                    do SendCode(curLen, BlTree); while (--count != 0);
                } else {
                    BlTree.Freq[curLen] = uint16_t(BlTree.Freq[curLen] + count);
                }
            } else if (curLen != 0) {
                if constexpr (Send) {
                    if (curLen != prevLen) {
                        SendCode(curLen, BlTree);
                        --count;
                    }
                    // Runs stop at 7 for a new length (one plain plus six) and at 6 when
                    // continuing the previous one, so the repeat count always fits 16's range of
                    // 3–6.
                    assert(count >= 3 && count <= 6);
                    SendCode(Rep3To6, BlTree);
                    SendBits(unsigned(count - 3), 2);
                } else {
                    if (curLen != prevLen) BlTree.Freq[curLen]++;
                    BlTree.Freq[Rep3To6]++;
                }
            } else if (count <= 10) {
                if constexpr (Send) {
                    SendCode(RepZ3To10, BlTree);
                    SendBits(unsigned(count - 3), 3);
                } else {
                    BlTree.Freq[RepZ3To10]++;
                }
            } else {
                if constexpr (Send) {
                    SendCode(RepZ11To138, BlTree);
                    SendBits(unsigned(count - 11), 7);
                } else {
                    BlTree.Freq[RepZ11To138]++;
                }
            }
            count = 0;
            prevLen = curLen;
            // Settings for the next run: after zeros, runs up to 138; continuing the same length,
            // up to 6 with no plain copy; otherwise up to 7.
            if (nextLen == 0) maxCount = 138, minCount = 3;
            else if (curLen == nextLen) maxCount = 6, minCount = 3;
            else maxCount = 7, minCount = 4;
        }
    }

    // Sends symbol c with the code and length the tree t assigned.
    void SendCode(int c, const Tree& t) { SendBits(t.Code[c], t.Len[c]); }

    // Counts the run-length symbols of both trees, builds the bit-length tree and returns the
    // BlOrder index of the last code with a nonzero length, at least 3 since four lengths are
    // always sent.
    int BuildBlTree() {
        WalkTree<false>(DynL, DynL.MaxCode);
        WalkTree<false>(DynD, DynD.MaxCode);
        BuildTree({&BlTree, nullptr, ExtraBlBits, 0, BlCodes, MaxBlBits});
        int maxIndex;
        for (maxIndex = BlCodes - 1; maxIndex >= 3; --maxIndex)
            if (BlTree.Len[BlOrder[maxIndex]] != 0) break;
        // Adds the 3-bit lengths to be sent and the 5 + 5 + 4 bits of the three count fields.
        OptLen += 3 * (uint64_t(maxIndex) + 1) + 5 + 5 + 4;
        return maxIndex;
    }

    // Dynamic block header: the three counts less their minimums, the bit-length code lengths in
    // BlOrder order, then both trees' lengths.
    void SendAllTrees(int lcodes, int dcodes, int blcodes) {
        SendBits(unsigned(lcodes - 257), 5);
        SendBits(unsigned(dcodes - 1), 5);
        SendBits(unsigned(blcodes - 4), 4);
        for (int rank = 0; rank < blcodes; ++rank) SendBits(BlTree.Len[BlOrder[rank]], 3);
        WalkTree<true>(DynL, lcodes - 1);
        WalkTree<true>(DynD, dcodes - 1);
    }

    // The bit buffer and output position live in locals here: stores into the output
    // would otherwise force them to be reloaded from the object after every symbol.
    template <typename LCodeAt, typename DCodeAt>
    void CompressBlock(LCodeAt lcode, DCodeAt dcode) {
        uint64_t bitBuf = BitBuf;
        int bitCount = BitCount;
        uint8_t* const out = Out.data();
        size_t outPos = OutPos;
        // Same packing as SendBits; on reaching OutSize the position is written back before
        // FlushOut so it flushes the right span.
        auto put = [&](uint64_t value, int length) {
            assert(length <= 56 && (length == 0 || value < (uint64_t(1) << length)));
            bitBuf |= value << bitCount;
            bitCount += length;
            Store64(out + outPos, bitBuf);
            outPos += size_t(bitCount >> 3);
            bitBuf >>= (bitCount & ~7);
            bitCount &= 7;
            if (outPos >= OutSize) [[unlikely]] {
                OutPos = outPos;
                FlushOut();
                outPos = 0;
            }
        };
        const uint8_t* const lits = LitBuf.data();
        const uint16_t* const dists = DistBuf.data();
        const unsigned last = LastLit;
        for (unsigned i = 0; i < last; ++i) {
            unsigned lc = lits[i];
            unsigned dist = dists[i];
            if (dist == 0) {
                auto [c, l] = lcode(lc);
                put(c, l);
                continue;
            }
            // Length code, its extra bits, distance code and its extra bits: 48 bits at most.
            unsigned code = T.LengthCode[lc];
            // E.g. length 10 at distance 1001: lc 7, length code 7 with no extra bits, then
            // distance code 19 with 232 in 8 extra bits, all joined into one put.
            auto [c, l] = lcode(code + Literals + 1);
            uint64_t bits = c;
            int n = l;
            bits |= uint64_t(lc - unsigned(T.BaseLength[code])) << n;
            n += ExtraLBits[code];
            --dist;
            code = unsigned(DistCodeOf(T, dist));
            auto [dc, dl] = dcode(code);
            bits |= uint64_t(dc) << n;
            n += dl;
            bits |= uint64_t(dist - unsigned(T.BaseDist[code])) << n;
            n += ExtraDBits[code];
            put(bits, n);
        }
        // Every block ends with the end-of-block symbol.
        auto [c, l] = lcode(EndBlock);
        put(c, l);
        BitBuf = bitBuf;
        BitCount = bitCount;
        OutPos = outPos;
    }

    // Text when literals 7–127 number at least four times the others; e.g. 1000 of them against
    // 250 others counts as text.
    void ClassifyFirstBlock() {
        uint64_t bin = 0, ascii = 0;
        for (int n = 0; n < 7; ++n) bin += DynL.Freq[n];
        for (int n = 7; n < 128; ++n) ascii += DynL.Freq[n];
        for (int n = 128; n < Literals; ++n) bin += DynL.Freq[n];
        Text = ascii / 4 >= bin;
    }

    // Stored blocks hold at most 65535 bytes each.
    void SendStoredBlocks(const uint8_t* buf, size_t len, bool eof) {
        // Only the last chunk carries the final-block bit. E.g. 70000 bytes go out as chunks of
        // 65535 and 4465.
        do {
            size_t n = std::min<size_t>(len, 65535);
            len -= n;
            SendBits(unsigned((StoredBlock << 1) + (eof && len == 0 ? 1 : 0)), 3);
            // Stored data starts on a byte boundary, after LEN and its complement NLEN in
            // little-endian order.
            BitWindup();
            PutByte(uint8_t(n));
            PutByte(uint8_t(n >> 8));
            PutByte(uint8_t(~n));
            PutByte(uint8_t(~n >> 8));
            WriteRaw(buf, n);
            buf += n;
        } while (len > 0);
    }

    void FlushBlock(bool eof) {
        // buf is null once the block start has slid out of the window; such a block is not stored.
        const uint8_t* buf = BlockStart >= 0 ? Window.data() + BlockStart : nullptr;
        uint64_t storedLen = uint64_t(long(StrStart) - BlockStart);
        BlockStart = long(StrStart);
        if (FirstFlush) {
            ClassifyFirstBlock();
            FirstFlush = false;
        }
        BuildTree({&DynL, T.LLen, ExtraLBits, Literals + 1, LCodes, MaxBits});
        BuildTree({&DynD, T.DLen, ExtraDBits, 0, DCodes, MaxBits});
        int maxBlIndex = BuildBlTree();
        // Sizes in bytes including the 3-bit block header, rounded up.
        uint64_t optLenb = (OptLen + 3 + 7) >> 3;
        uint64_t staticLenb = (StaticLen + 3 + 7) >> 3;
        if (staticLenb <= optLenb) optLenb = staticLenb;
        // Raw size plus 4 bytes of LEN and NLEN, and 5 more for each further 64 KB chunk.
        uint64_t storedCost = storedLen + 4 + 5 * (storedLen / 65536);
        // Possible only for a first block that is also the last, with nothing written. E.g. empty
        // input: storedLen 0, nothing is written and the result reports method 0 with size 0.
        if (eof && buf && Written == 0 && OutPos == 0 && BitCount == 0 && storedLen <= optLenb) {
            // The whole file fits in this one block and would not shrink: store it as is.
            WriteRaw(buf, storedLen);
            StoredWhole = true;
        } else if (buf && storedCost <= optLenb) {
            SendStoredBlocks(buf, storedLen, eof);
        } else if (staticLenb == optLenb) {
            SendBits(unsigned((StaticTrees << 1) + eof), 3);
            CompressBlock([this](unsigned c) { return std::pair<unsigned, int>(T.LCode[c], T.LLen[c]); },
                          [this](unsigned c) { return std::pair<unsigned, int>(T.DCode[c], T.DLen[c]); });
        } else {
            SendBits(unsigned((DynTrees << 1) + eof), 3);
            SendAllTrees(DynL.MaxCode + 1, DynD.MaxCode + 1, maxBlIndex + 1);
            CompressBlock([this](unsigned c) { return std::pair<unsigned, int>(DynL.Code[c], DynL.Len[c]); },
                          [this](unsigned c) { return std::pair<unsigned, int>(DynD.Code[c], DynD.Len[c]); });
        }
        // The next block starts with cleared counts; after the last block the output is padded to
        // a whole byte.
        InitBlock();
        if (eof) BitWindup();
    }

    // ---- matchers ----

    void DeflateFast() {
        // Greedy matcher: each match found is taken at once.
        unsigned matchLength = 0;
        // PrevLength 2 lets LongestMatch accept any match of three or more.
        PrevLength = MinMatch - 1;
        for (;;) {
            if (Lookahead < unsigned(MinLookahead) && !EndOfInput) FillWindow();
            if (Lookahead == 0) break;
            unsigned hashHead = 0;
            // Positions with fewer than three bytes left are not hashed.
            if (Lookahead >= unsigned(MinMatch)) hashHead = InsertString(StrStart);
            if (hashHead != 0 && StrStart - hashHead <= unsigned(MaxDist) && Lookahead >= unsigned(MinMatch)) {
                matchLength = LongestMatch(hashHead);
                if (matchLength > Lookahead) matchLength = Lookahead;
            }
            bool flush;
            if (matchLength >= unsigned(MinMatch)) {
                flush = Tally(StrStart - MatchStart, matchLength - MinMatch);
                Lookahead -= matchLength;
                // Matches up to Cfg.lazy have each covered position inserted so later searches can
                // find them; longer ones are skipped and the hash restarts from the two bytes at
                // the new position.
                if (matchLength <= Cfg.lazy && Lookahead >= unsigned(MinMatch)) {
                    --matchLength;
                    do {
                        ++StrStart;
                        InsertString(StrStart);
                    } while (--matchLength != 0);
                    ++StrStart;
                } else {
                    StrStart += matchLength;
                    matchLength = 0;
                    InsH = Window[StrStart];
                    UpdateHash(Window[StrStart + 1]);
                }
            } else {
                flush = Tally(0, Window[StrStart]);
                --Lookahead;
                ++StrStart;
            }
            // Cleared so a short result from this position's search does not carry into the next.
            matchLength = 0;
            if (flush) FlushBlock(false);
        }
        FlushBlock(true);
    }

    void DeflateLazy() {
        // Lazy matcher: a match found at one position is held until the next position shows
        // whether a longer one starts there.
        unsigned matchLength = MinMatch - 1;
        unsigned prevMatch = 0;
        bool matchAvailable = false;
        for (;;) {
            if (Lookahead < unsigned(MinLookahead) && !EndOfInput) FillWindow();
            if (Lookahead == 0) break;
            unsigned hashHead = 0;
            if (Lookahead >= unsigned(MinMatch)) hashHead = InsertString(StrStart);
            // The previous position's match becomes the one to emit; the new search must beat it.
            PrevLength = matchLength;
            prevMatch = MatchStart;
            matchLength = MinMatch - 1;
            // A held match of Cfg.lazy or more is taken without searching for a longer one.
            if (hashHead != 0 && PrevLength < Cfg.lazy && StrStart - hashHead <= unsigned(MaxDist) &&
                Lookahead >= unsigned(MinMatch)) {
                matchLength = LongestMatch(hashHead);
                if (matchLength > Lookahead) matchLength = Lookahead;
                if (matchLength == unsigned(MinMatch) && StrStart - MatchStart > unsigned(TooFar))
                    matchLength = MinMatch - 1;
            }
            // Emits the held match, which began at StrStart − 1. E.g. length 5 from 100 with
            // StrStart 101: Lookahead drops by 4, positions 102–104 are inserted (100 and 101 were
            // on arrival), and StrStart ends at 105.
            if (PrevLength >= unsigned(MinMatch) && matchLength <= PrevLength) {
                // Positions past this have fewer than three bytes left and are not hashed.
                unsigned maxInsert = StrStart + Lookahead - MinMatch;
                bool flush = Tally(StrStart - 1 - prevMatch, PrevLength - MinMatch);
                Lookahead -= PrevLength - 1;
                PrevLength -= 2;
                do {
                    if (++StrStart <= maxInsert) InsertString(StrStart);
                } while (--PrevLength != 0);
                matchAvailable = false;
                matchLength = MinMatch - 1;
                ++StrStart;
                if (flush) FlushBlock(false);
            } else if (matchAvailable) {
                bool flush = Tally(0, Window[StrStart - 1]);
                if (flush) FlushBlock(false);
                ++StrStart;
                --Lookahead;
            } else {
                matchAvailable = true;
                ++StrStart;
                --Lookahead;
            }
        }
        // A byte still held at the end goes out as a literal.
        if (matchAvailable) Tally(0, Window[StrStart - 1]);
        FlushBlock(true);
    }

    // Prepares the compressor for a new stream at the given level, clamped to 1–9.
    void Reset(int level) {
        Level = std::clamp(level, 1, 9);
        Cfg = Config[Level];
        // The second links are kept only at levels whose chain budget is at least TwoLinkChain.
        TwoLinks = Cfg.chain >= TwoLinkChain;
        // Chains start at the heads, and every link on them is written when its position
        // is inserted; neither old links nor old window bytes beyond the lookahead can
        // reach a result, so only the heads are cleared.
        std::fill(Head.begin(), Head.end(), 0);
        InsH = StrStart = MatchStart = Lookahead = PrevLength = 0;
        BlockStart = 0;
        EndOfInput = false;
        InputLength = 0;
        BitBuf = 0;
        BitCount = 0;
        OutPos = 0;
        Written = 0;
        StoredWhole = false;
        FirstFlush = true;
        Text = false;
        InitBlock();
    }
};

TDeflater::TDeflater() : P(std::make_unique<Impl>()) {}
TDeflater::~TDeflater() = default;

// Compresses everything read into raw deflate data passed to write, and reports the sizes, the
// method (8, or 0 when the input was written raw) and the text guess.
TDeflater::TResult TDeflater::Deflate(int level, const TReadFunc& read, const TWriteFunc& write) {
    Impl& s = *P;
    s.Reset(level);
    s.Read = &read;
    s.Write = &write;
    // The first read fills the lower half; the rest follows as the window needs it.
    size_t n = read(s.Window.data(), WSize);
    // A first read of zero, or of more than WSize, is end of input; the matcher then finishes with
    // an empty final block.
    if (n == 0 || n > size_t(WSize)) {
        s.EndOfInput = true;
    } else {
        s.Lookahead = unsigned(n);
        s.InputLength = n;
    }
    if (!s.EndOfInput && s.Lookahead < unsigned(MinLookahead)) s.FillWindow();
    // Seeds the hash with the first two bytes so InsertString at position 0 covers bytes 0–2.
    s.InsH = 0;
    s.UpdateHash(s.Window[0]);
    s.UpdateHash(s.Window[1]);
    // Levels 1–3 use the greedy matcher, 4–9 the lazy one.
    if (s.Level <= 3)
        s.DeflateFast();
    else
        s.DeflateLazy();
    // Sends the bytes still buffered, including the last partial byte from BitWindup.
    s.FlushOut();
    TResult r;
    r.CompressedSize = s.Written;
    r.InputSize = s.InputLength;
    r.Method = s.StoredWhole ? 0 : 8;
    r.Text = s.Text;
    return r;
}

}  // namespace zip
