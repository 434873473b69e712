// The deflate compressor: zlib and our inflate restore what it writes at every level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "zip/decoders.h"
#include "zip/deflate.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

// Pairs the bytes the compressor wrote with the result it reported, so ExpectRestores can check
// the reported sizes against the real output.
struct Packed {
    std::string data;
    zip::TDeflater::TResult result;
};

// Compresses s, handing it to the compressor in pieces of step bytes at most.
Packed Compress(zip::TDeflater& d, const std::string& s, int level, size_t step = 1 << 20) {
    Packed p;
    size_t pos = 0;
    // The read lambda hands over at most step bytes per call and returns 0 once all of s has gone,
    // so step 777 makes many short reads while the default of 1 MiB passes most inputs in one or a
    // few reads; the write lambda appends everything to p.data.
    p.result = d.Deflate(
        level,
        [&](uint8_t* b, size_t max) {
            // The smallest of the buffer room, the step and what is left: with max 4096, step 777
            // and 1000 bytes left, 777 bytes are copied.
            size_t n = std::min({max, step, s.size() - pos});
            std::memcpy(b, s.data() + pos, n);
            pos += n;
            return n;
        },
        [&](const uint8_t* b, size_t n) { p.data.append(reinterpret_cast<const char*>(b), n); });
    return p;
}

// Inflates with zlib as a second, independent check; ok turns true only when the stream reached
// its end and no input was left over.
std::string ZlibInflate(const std::string& packed, bool& ok) {
    z_stream z{};
    ok = false;
    // Window bits of -15 make zlib read a raw deflate stream with no zlib header or trailer, the
    // form a zip entry stores.
    if (inflateInit2(&z, -15) != Z_OK) return {};
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    char buf[65536];
    int rc;
    // Drains the output in 64 KB pieces; the loop ends on Z_STREAM_END, on an error, or on
    // Z_BUF_ERROR when input runs out before the final block.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    // Requiring avail_in to be 0 also rejects bytes left behind the final block.
    ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

struct StringSink : zip::TByteSink {
    std::string out;
    void Write(const uint8_t* d, size_t n) override { out.append(reinterpret_cast<const char*>(d), n); }
};

// The same check with the engine's own decoder over an in-memory source: ok is true only for
// Complete, while a Truncated or BadData run still returns whatever was decoded.
std::string OurInflate(const std::string& packed, bool& ok) {
    zip::TDecodeBuffers b;
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    StringSink sink;
    ok = zip::Inflate(src, sink, b) == zip::TDecodeResult::Complete;
    return sink.out;
}

// Restores a result either way (stored whole, or a deflate stream) and checks both inflaters.
void ExpectRestores(const Packed& p, const std::string& in, const std::string& what) {
    // Sizes come first: a failed ASSERT leaves the helper, so no content comparison runs on a
    // result whose reported sizes are already wrong.
    ASSERT_EQ(p.result.InputSize, in.size()) << what;
    ASSERT_EQ(p.result.CompressedSize, p.data.size()) << what;
    // Method 0 means the input was stored whole, so the output must equal it byte for byte.
    if (p.result.Method == 0) {
        EXPECT_EQ(p.data, in) << what;
        return;
    }
    // Any other method must be 8 (deflate), and then both zlib and the engine must restore the
    // input and end the stream cleanly.
    ASSERT_EQ(p.result.Method, 8) << what;
    bool ok = false;
    EXPECT_EQ(ZlibInflate(p.data, ok), in) << what;
    EXPECT_TRUE(ok) << what;
    EXPECT_EQ(OurInflate(p.data, ok), in) << what;
    EXPECT_TRUE(ok) << what;
}

// Repeats one unit of period bytes and cuts the result to size, so every byte from position period
// on equals the byte period places before it: size 10 and period 4 give the unit twice and then
// its first 2 bytes.
std::string Periodic(size_t size, size_t period, uint32_t seed) {
    std::string unit = SampleBinary(period, seed);
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

// A fixed seed gives the same bytes on every run, which the size and CRC table below depends on.
std::string Random(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

struct Input {
    const char* name;
    std::string data;
};

std::vector<Input> Inputs() {
    // Text, binary, a long run of zeros and text again, so one stream has to switch between kinds
    // of data.
    std::string mixed = SampleText(90000, 4) + SampleBinary(40000, 9) + std::string(70000, '\0') + SampleText(50000, 2);
    std::string skewed;
    std::mt19937 rng(7);
    // Very uneven symbol counts push code lengths past 15 bits before limiting.
    for (int i = 0; i < 30; ++i) skewed += std::string(size_t(1) << std::min(i, 16), char('A' + (i % 26)));
    // Each byte calls rng once, and a second time when it turns out random: about one byte in
    // three is random and the rest are 'a'.
    for (int i = 0; i < 200000; ++i) skewed += char(rng() % 3 == 0 ? rng() % 256 : 'a');
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"two bytes", "ab"},
        {"hundred same", std::string(100, 'z')},
        {"text", SampleText(400000, 3)},
        {"random small", Random(20000, 5)},
        {"random large", Random(300000, 6)},
        {"binary", SampleBinary(300000, 6)},
        {"zeros", std::string(1500000, '\0')},
        // A period right at and beyond the longest distance the matcher may use.
        {"period 32506", Periodic(200000, 32506, 11)},
        {"period 32507", Periodic(200000, 32507, 12)},
        {"period 32768", Periodic(200000, 32768, 13)},
        {"mixed", mixed},
        {"skewed", skewed},
    };
}

// One compressor serves every input at every level, so anything it keeps from one call must not
// change the next stream.
TEST(Deflate, ZlibAndOurInflateRestoreEveryLevel) {
    zip::TDeflater d;
    for (const auto& in : Inputs())
        for (int level = 1; level <= 9; ++level)
            ExpectRestores(Compress(d, in.data, level), in.data, std::string(in.name) + " level " + std::to_string(level));
}

// Streams this compressor made before its match search was reworked for speed: any
// change in the matches it finds shows as another size or CRC here.
TEST(Deflate, StreamsStayAsTheyWere) {
    // Each row pins the exact stream by its length and the zlib crc32 of the compressed bytes, not
    // of the input.
    struct Golden {
        const char* input;
        int level;
        size_t size;
        uint32_t crc;
    };
    const Golden golden[] = {
        {"text", 1, 86866, 0xA219F182},
        {"text", 2, 81569, 0xF2319158},
        {"text", 3, 71732, 0xD505DE88},
        {"text", 4, 72189, 0xC1AABBC8},
        {"text", 6, 61560, 0x5038FCAD},
        {"text", 9, 57623, 0xB1CB7F3C},
        {"binary", 1, 204433, 0x8EAEF349},
        {"binary", 2, 204434, 0x5668B4D1},
        {"binary", 3, 204434, 0x5668B4D1},
        {"binary", 4, 204336, 0x468ACED5},
        {"binary", 6, 204336, 0x468ACED5},
        {"binary", 9, 204336, 0x468ACED5},
        {"mixed", 1, 64091, 0xE1AC3A2C},
        {"mixed", 2, 61708, 0x2B68C056},
        {"mixed", 3, 56647, 0x7850C997},
        {"mixed", 4, 56044, 0xCEA99EA2},
        {"mixed", 6, 53306, 0x0FD6C144},
        {"mixed", 9, 52300, 0xA7C590B7},
        {"period 32506", 1, 40222, 0xB33B765F},
        {"period 32506", 2, 40218, 0x70E37BEC},
        {"period 32506", 3, 40382, 0x0656B32C},
        {"period 32506", 4, 24784, 0xBE7264D5},
        {"period 32506", 6, 24782, 0xBEB1CA1D},
        {"period 32506", 9, 24782, 0xBEB1CA1D},
        {"period 32507", 1, 136525, 0x84D43F5D},
        {"period 32507", 2, 136525, 0x84D43F5D},
        {"period 32507", 3, 136525, 0x84D43F5D},
        {"period 32507", 4, 137893, 0xAE09CCDE},
        {"period 32507", 6, 138337, 0x20C3DBDA},
        {"period 32507", 9, 136016, 0xE450F4B1},
        {"skewed", 1, 121857, 0x7BB2EA53},
        {"skewed", 2, 120835, 0x86A73796},
        {"skewed", 3, 119730, 0x57F103BE},
        {"skewed", 4, 113429, 0x3DC99149},
        {"skewed", 6, 112484, 0x8B575E89},
        {"skewed", 9, 109647, 0xF9A2D33F},
        {"zeros", 1, 6557, 0xE7EE2623},
        {"zeros", 2, 6557, 0xE7EE2623},
        {"zeros", 3, 6557, 0xE7EE2623},
        {"zeros", 4, 1469, 0x71DEE53C},
        {"zeros", 6, 1469, 0x71DEE53C},
        {"zeros", 9, 1469, 0x71DEE53C},
        {"random large", 1, 300050, 0xEF339FFF},
        {"random large", 2, 300050, 0xB49D07C8},
        {"random large", 3, 300050, 0xB49D07C8},
        {"random large", 4, 300050, 0x75596AE8},
        {"random large", 6, 300050, 0x75596AE8},
        {"random large", 9, 300050, 0x75596AE8},
    };
    std::map<std::string, std::string> inputs;
    for (auto& in : Inputs()) inputs[in.name] = in.data;
    // This one compressor is used for every row in turn, so each stream is made after the rows
    // before it.
    zip::TDeflater reused;
    for (const auto& g : golden) {
        SCOPED_TRACE(testing::Message() << g.input << " level " << g.level);
        const std::string& in = inputs.at(g.input);
        // A compressor used before, and a fresh one, make the same stream.
        std::string packed = Compress(reused, in, g.level).data;
        // A difference here means the stream depends on what earlier calls left in the compressor.
        EXPECT_EQ(packed, OurDeflate(in, g.level));
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(packed.data()), uInt(packed.size())));
        EXPECT_EQ(packed.size(), g.size);
        EXPECT_EQ(crc, g.crc);
    }
}

// Reads of 777 bytes end at places unrelated to any block, so an identical stream shows that the
// compressor's choices do not depend on how the input arrives.
TEST(Deflate, ShortReadsGiveTheSameStream) {
    zip::TDeflater d;
    std::string text = SampleText(150000, 21) + SampleBinary(5000, 3);
    for (int level : {1, 6, 9}) {
        Packed whole = Compress(d, text, level);
        Packed dribbled = Compress(d, text, level, 777);
        ExpectRestores(dribbled, text, "dribbled");
        EXPECT_EQ(whole.data, dribbled.data) << level;
    }
}

TEST(Deflate, CompressesAboutAsWellAsZlib) {
    zip::TDeflater d;
    std::string text = SampleText(1000000, 5);
    for (int level = 1; level <= 9; ++level) {
        std::string ours = Compress(d, text, level).data;
        std::string theirs = Deflate(text, level);
        // Ours may be at most 2% larger than zlib's at the same level: a zlib result of 300000
        // bytes allows up to 306000.
        EXPECT_LE(ours.size(), theirs.size() + theirs.size() / 50) << level;
    }
}

TEST(Deflate, EmptyFileIsStored) {
    zip::TDeflater d;
    // An empty input is reported as stored, with nothing written.
    Packed p = Compress(d, "", 6);
    EXPECT_EQ(p.result.Method, 0);
    EXPECT_EQ(p.result.CompressedSize, 0u);
}

TEST(Deflate, HundredSameBytesMakeOneCodedBlock) {
    zip::TDeflater d;
    Packed p = Compress(d, std::string(100, 'q'), 6);
    ASSERT_EQ(p.result.Method, 8);
    ASSERT_FALSE(p.data.empty());
    // In a deflate stream bit 0 of the first byte marks the final block and bits 1 and 2 give its
    // type: 0 stored, 1 fixed codes, 2 dynamic codes.
    int type = (uint8_t(p.data[0]) >> 1) & 3;
    EXPECT_EQ(uint8_t(p.data[0]) & 1, 1) << "single, last block";
    EXPECT_TRUE(type == 1 || type == 2);
    EXPECT_LT(p.data.size(), 20u);
}

TEST(Deflate, IncompressibleData) {
    zip::TDeflater d;
    // Within one block: the file is stored as it is.
    std::string small = Random(20000, 8);
    // 20000 random bytes fit in one block and do not shrink, so the whole file is reported as
    // method 0 and kept as it is.
    Packed s = Compress(d, small, 6);
    EXPECT_EQ(s.result.Method, 0);
    EXPECT_EQ(s.data, small);
    // Larger than a block: stored blocks, only a few bytes above the input.
    std::string large = Random(400000, 9);
    for (int level : {1, 6, 9}) {
        Packed l = Compress(d, large, level);
        EXPECT_EQ(l.result.Method, 8);
        EXPECT_EQ((uint8_t(l.data[0]) >> 1) & 3, 0) << "first block stored";
        // The stream stays method 8 but starts with a stored block, and it must stay below 0.1%
        // over the input: under 400 extra bytes here.
        EXPECT_LT(l.data.size(), large.size() + large.size() / 1000);
        ExpectRestores(l, large, "large random");
    }
}

TEST(Deflate, TextDetection) {
    zip::TDeflater d;
    EXPECT_TRUE(Compress(d, SampleText(50000, 1), 6).result.Text);
    std::string high;
    // Every byte lies between 128 and 255, and such data must not be reported as text.
    for (int i = 0; i < 50000; ++i) high += char(128 + (i * 7) % 128);
    EXPECT_FALSE(Compress(d, high, 6).result.Text);
    EXPECT_FALSE(Compress(d, SampleBinary(50000, 2), 1).result.Text);
}

TEST(Deflate, LevelFlags) {
    // Expected flags for levels 0 to 9: 4 for levels 1 and 2, 2 for levels 8 and 9, and 0 for all
    // the others.
    const uint16_t expected[10] = {0, 4, 4, 0, 0, 0, 0, 0, 2, 2};
    for (int level = 0; level <= 9; ++level) EXPECT_EQ(zip::DeflateLevelFlags(level), expected[level]) << level;
}

}  // namespace
