// Decoders on streams made by zlib and by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "zip/decoders.h"
#include "zip/records.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

struct StringSink : zip::TByteSink {
    std::string out;
    void Write(const uint8_t* d, size_t n) override { out.append(reinterpret_cast<const char*>(d), n); }
};

// Feeds the decoder a few bytes at a time, so block edges fall everywhere.
struct DribbleSource : zip::TByteSource {
    DribbleSource(const std::string& s, size_t step) : S(s), Step(step) {}
    size_t Fill(uint8_t* b, size_t max) override {
        size_t n = std::min({max, Step, S.size() - Pos});
        std::memcpy(b, S.data() + Pos, n);
        Pos += n;
        return n;
    }
    const std::string& S;
    size_t Step, Pos = 0;
};

zip::TDecodeResult InflateResult(const std::string& packed, std::string& out, size_t step = 1 << 20) {
    zip::TDecodeBuffers b;
    DribbleSource src(packed, step);
    StringSink sink;
    zip::TDecodeResult r = zip::Inflate(src, sink, b);
    out = sink.out;
    return r;
}

bool InflateString(const std::string& packed, std::string& out, size_t step = 1 << 20) {
    return InflateResult(packed, out, step) == zip::TDecodeResult::Complete;
}

TEST(Inflate, ZlibStreamsAtEveryLevel) {
    const std::string inputs[] = {SampleText(300000, 3), SampleBinary(200000, 5), std::string(100000, 'a'), "x"};
    for (const auto& in : inputs)
        for (int level : {0, 1, 6, 9}) {
            std::string out;
            EXPECT_TRUE(InflateString(Deflate(in, level), out)) << level;
            EXPECT_EQ(out, in) << "level " << level << " size " << in.size();
        }
    std::string out;
    std::string text = SampleText(70000, 8);
    EXPECT_TRUE(InflateString(Deflate(text, 9), out, 7));
    EXPECT_EQ(out, text);
}

TEST(Inflate, EmptyFixedBlockGivesEmptyOutput) {
    std::string out = "junk";
    // Last block, fixed codes, end-of-block code 0000000.
    EXPECT_TRUE(InflateString(std::string("\x03\x00", 2), out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(~zip::CRCBuffer(0xFFFFFFFF, out.data(), 0), 0u);
}

TEST(Inflate, StoredBlockOf65535BytesCrossesTheWindow) {
    std::string data = SampleBinary(65535, 11);
    std::string packed = std::string("\x01\xFF\xFF\x00\x00", 5) + data;
    std::string out;
    EXPECT_TRUE(InflateString(packed, out, 1000));
    EXPECT_EQ(out, data);
    // Length and its complement disagree.
    packed[3] = 1;
    EXPECT_FALSE(InflateString(packed, out));
}

TEST(Inflate, BadStreamsStopWithoutRaising) {
    std::string out;
    // Block type 3.
    EXPECT_FALSE(InflateString("\x07", out));
    // A fixed block whose first code is a match reaching before the output start:
    // length code 257 (0000001), distance code 0 (00000).
    EXPECT_FALSE(InflateString(std::string("\x03\x02\x00", 3), out));
    // Cut in the middle: what was decoded goes out, the call answers false.
    std::string text = SampleText(50000);
    std::string packed = Deflate(text, 6);
    EXPECT_FALSE(InflateString(packed.substr(0, packed.size() / 2), out));
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(out, text.substr(0, out.size()));
    // Dynamic header with too many literal codes (HLIT 30 -> 287).
    EXPECT_FALSE(InflateString(std::string("\xF5\x01", 2), out));
}

// A stream that stops early says whether its data ran out or was invalid.
TEST(Inflate, ReportsTruncatedApartFromBadData) {
    std::string packed = Deflate(SampleText(100000, 7), 6);
    std::string stored = Deflate(SampleBinary(3000, 2), 0);
    std::string badLength = stored;
    badLength[3] ^= 0x01;  // the stored length no longer matches its complement
    struct Case {
        const char* what;
        std::string data;
        zip::TDecodeResult want;
    } cases[] = {
        {"whole", packed, zip::TDecodeResult::Complete},
        {"cut in the middle", packed.substr(0, packed.size() / 2), zip::TDecodeResult::Truncated},
        {"last byte missing", packed.substr(0, packed.size() - 1), zip::TDecodeResult::Truncated},
        {"empty", std::string(), zip::TDecodeResult::Truncated},
        {"stored block cut", stored.substr(0, 1000), zip::TDecodeResult::Truncated},
        {"stored length mismatch", badLength, zip::TDecodeResult::BadData},
        {"block type 3", std::string("\x07\x00\x00\x00", 4), zip::TDecodeResult::BadData},
        {"too many length codes", std::string("\xFD\xFF\xFF\xFF", 4), zip::TDecodeResult::BadData},
    };
    for (auto& c : cases) {
        std::string out;
        EXPECT_EQ(InflateResult(c.data, out, 7), c.want) << c.what;
    }
}

// The sink raises when the output grows beyond what the caller allows; the decoder lets it.
TEST(Inflate, SinkExceptionsPropagate) {
    struct Limited : zip::TByteSink {
        void Write(const uint8_t*, size_t) override { throw std::runtime_error("too big"); }
    } sink;
    std::string packed = Deflate(SampleText(200000), 1);
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    EXPECT_THROW(zip::Inflate(src, sink, b), std::runtime_error);
}

// Writes bits low-order first, as the implode and reduce formats read them.
struct BitWriter {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t v, int bits) {
        for (int i = 0; i < bits; ++i) {
            acc |= ((v >> i) & 1) << n;
            if (++n == 8) {
                out += char(acc);
                acc = 0;
                n = 0;
            }
        }
    }
    // A Shannon-Fano code as implode stores it: canonical code, most significant bit first, inverted.
    void PutCode(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) Put(((code >> i) & 1) ^ 1, 1);
    }
    std::string Done() {
        if (n) out += char(acc);
        return out;
    }
};

// An implode stream with uniform trees: all 64 length and distance codes 6 bits long,
// literals either raw or through a uniform tree of 8-bit codes.
std::string Implode(const std::string& data, bool bigWindow, bool litTree, bool matches = true) {
    BitWriter w;
    if (litTree) {
        // 256 codes of length 8: 16 runs of 16.
        w.Put(15, 8);
        for (int i = 0; i < 16; ++i) w.Put(0xF7, 8);
    }
    for (int t = 0; t < 2; ++t) {
        w.Put(3, 8);
        for (int i = 0; i < 4; ++i) w.Put(0xF5, 8);
    }
    int lowBits = bigWindow ? 7 : 6;
    int minMatch = litTree ? 3 : 2;
    size_t window = bigWindow ? 8192 : 4096;
    for (size_t i = 0; i < data.size();) {
        // Longest earlier match within the window (simple search).
        size_t bestLen = 0, bestDist = 0;
        for (size_t dist = 1; matches && dist <= std::min(i, window); ++dist) {
            size_t len = 0;
            while (i + len < data.size() && len < size_t(minMatch + 62) && data[i + len] == data[i + len - dist]) ++len;
            if (len > bestLen) bestLen = len, bestDist = dist;
        }
        if (bestLen >= size_t(minMatch)) {
            w.Put(0, 1);
            size_t d = bestDist - 1;
            w.Put(uint32_t(d & ((1u << lowBits) - 1)), lowBits);
            w.PutCode(uint32_t(d >> lowBits), 6);
            w.PutCode(uint32_t(bestLen - size_t(minMatch)), 6);
            i += bestLen;
        } else {
            w.Put(1, 1);
            if (litTree)
                w.PutCode(uint8_t(data[i]), 8);
            else
                w.Put(uint8_t(data[i]), 8);
            ++i;
        }
    }
    return w.Done();
}

TEST(Explode, BothDictionarySizesAndTreeCounts) {
    std::string data = SampleText(12000, 4) + std::string(300, 'z') + SampleText(3000, 6);
    for (bool big : {false, true})
        for (bool lit : {false, true}) {
            std::string packed = Implode(data, big, lit);
            zip::TDecodeBuffers b;
            zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
            StringSink sink;
            uint16_t flags = uint16_t((big ? 2 : 0) | (lit ? 4 : 0));
            EXPECT_EQ(zip::Explode(src, sink, b, flags, packed.size(), data.size()), zip::TDecodeResult::Complete) << big << lit;
            EXPECT_EQ(sink.out, data) << "8K " << big << " literal tree " << lit;
        }
}

// Past 200000 compressed bytes the distance table gets more lookup bits; decoding is the same.
TEST(Explode, LargeEntryWithLiteralTree) {
    std::string data = SampleBinary(190000, 12) + SampleText(20000, 3);
    std::string packed = Implode(data, true, true, false);
    ASSERT_GT(packed.size(), 200000u);
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    EXPECT_EQ(zip::Explode(src, sink, b, 6, packed.size(), data.size()), zip::TDecodeResult::Complete);
    EXPECT_EQ(sink.out, data);
}

TEST(Explode, TreeRunsMustAddUp) {
    BitWriter w;
    w.Put(0, 8);
    w.Put(0xF5, 8);  // 16 codes where 64 are needed
    std::string packed = w.Done() + std::string(100, '\0');
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    EXPECT_EQ(zip::Explode(src, sink, b, 0, packed.size(), 10), zip::TDecodeResult::BadData);
    EXPECT_EQ(sink.out, "");
}

TEST(Explode, CutDataIsTruncated) {
    std::string data = SampleText(12000, 4);
    std::string packed = Implode(data, true, true);
    for (size_t keep : {size_t(1), size_t(200), packed.size() / 2}) {
        std::string cut = packed.substr(0, keep);
        zip::TDecodeBuffers b;
        zip::TMemorySource src(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
        StringSink sink;
        EXPECT_EQ(zip::Explode(src, sink, b, 6, cut.size(), data.size()), zip::TDecodeResult::Truncated) << keep;
        EXPECT_EQ(sink.out, data.substr(0, sink.out.size()));
    }
}

// Reduce with no follower sets: every byte is 8 raw bits, 144 escapes a match.
TEST(Unreduce, LengthFieldAtTheMaskReadsAnExtraByte) {
    BitWriter w;
    for (int c = 0; c < 256; ++c) w.Put(0, 6);
    auto byte = [&](int v) { w.Put(uint32_t(v), 8); };
    byte('a');
    byte('b');
    byte('c');
    // Factor 4: V = 0x0F (length at the mask 15, distance high nibble 0), extra 5, low distance 2.
    byte(144);
    byte(0x0F);
    byte(5);
    byte(2);
    byte(144);
    byte(0);  // a literal 144
    std::string packed = w.Done();
    std::string want = "abc";
    for (int i = 0; i < 15 + 5 + 3; ++i) want += want[want.size() - 3];
    want += char(144);
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    EXPECT_EQ(zip::Unreduce(src, sink, b, 4, want.size()), zip::TDecodeResult::Complete);
    EXPECT_EQ(sink.out, want);
}

// Shrink codes written by hand: 9-bit codes, then control 256,2 (partial clear).
TEST(Unshrink, PartialClearReusesTheLowestFreeCodes) {
    BitWriter w;
    int size = 9;
    auto code = [&](int c) { w.Put(uint32_t(c), size); };
    // "abab": a, b, 257(ab) -> defines 257=ab, 258=ba.
    code('a');
    code('b');
    code(257);
    // Partial clear: 257 (ab) and 258 (ba) are leaves and become free.
    code(256);
    code(2);
    code('c');
    code('d');
    // The lowest free code after the clear is 257 again: 257 = "ab"+"c"? No: the first new
    // code after the clear joins the previous string ("ab") with "c"; then "cd" gets 258.
    code(258);  // "cd"
    std::string packed = w.Done();
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    EXPECT_EQ(zip::Unshrink(src, sink, b), zip::TDecodeResult::Complete);
    EXPECT_EQ(sink.out, "ababcdcd");
}

TEST(Unshrink, KwKwKAndBadCodeSize) {
    BitWriter w;
    auto code = [&](int c) { w.Put(uint32_t(c), 9); };
    code('x');
    code(257);  // not yet defined: "x" + "x"
    std::string packed = w.Done();
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    EXPECT_EQ(zip::Unshrink(src, sink, b), zip::TDecodeResult::Complete);
    EXPECT_EQ(sink.out, "xxx");

    // Raising the code size past 13 bits stops the decoder.
    BitWriter bad;
    int size = 9;
    bad.Put('a', 9);
    for (int i = 0; i < 6; ++i) {
        bad.Put(256, unsigned(size));
        bad.Put(1, unsigned(size));
        ++size;
    }
    std::string p2 = bad.Done();
    zip::TMemorySource s2(reinterpret_cast<const uint8_t*>(p2.data()), p2.size());
    StringSink k2;
    EXPECT_EQ(zip::Unshrink(s2, k2, b), zip::TDecodeResult::BadData);
}

}  // namespace
