// Where an MPEG program stream starts and ends by its own pack and packet headers: a file
// FFmpeg multiplexed, streams built here byte by byte, and damaged ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/mpegps.h"

using namespace media;

namespace {

constexpr uint64_t kFrame = 3600;  // 90 kHz ticks of a picture at 25 a second

// An MPEG-2 pack header with that clock reference.
std::string Pack(uint64_t scr) {
    // Pack start code 00 00 01 BA, then the 33-bit clock reference split into 3, 15 and 15 bits,
    // each group followed by a marker bit; 0x44 puts the '01' MPEG-2 prefix and the first marker
    // into the first byte. With the five fixed bytes after it the header is 14 bytes, which the
    // tests below rely on when they index past it.
    std::string h("\0\0\1\xBA", 4);
    h += char(0x44 | (scr >> 27 & 0x38) | (scr >> 28 & 3));
    h += char(scr >> 20 & 0xFF);
    h += char((scr >> 12 & 0xF8) | 0x04 | (scr >> 13 & 3));
    h += char(scr >> 5 & 0xFF);
    h += char((scr << 3 & 0xF8) | 0x04);
    h += std::string("\x01\x01\x89\xC3\xF8", 5);
    return h;
}

// A packet of the stream with an MPEG-2 header, stamped when pts is given.
std::string Packet(uint8_t id, std::optional<uint64_t> pts, const std::string& payload) {
    // With a stamp the flags ask for a PTS only and give 5 bytes of header data; without one there
    // are no flags and no data.
    std::string header = pts ? std::string("\x80\x80\x05", 3) : std::string("\x80\x00\x00", 3);
    if (pts) {
        // The 33-bit stamp is split into 3, 15 and 15 bits, each ending in a marker bit; 0x21 sets
        // the '0010' prefix and the first marker.
        header += char(0x21 | (*pts >> 29 & 0x0E));
        header += char(*pts >> 22 & 0xFF);
        header += char((*pts >> 14 & 0xFE) | 1);
        header += char(*pts >> 7 & 0xFF);
        header += char((*pts << 1 & 0xFE) | 1);
    }
    // The 16-bit length counts everything after itself: 3 header bytes, 5 more when stamped, then
    // the payload, e.g. 8 + 12 = 20 for a stamped bare Picture.
    const size_t length = header.size() + payload.size();
    return std::string("\0\0\1", 3) + char(id) + char(length >> 8) + char(length & 0xFF) + header + payload;
}

// The start of an MPEG-1 video picture with its temporal reference.
std::string Picture(int ref) { return std::string("\0\0\1\0", 4) + char(ref >> 2) + char((ref & 3) << 6 | 0x08) + "pixels"; }
// A video sequence header of 160 x 120 at 25 pictures a second.
std::string Sequence() { return std::string("\0\0\1\xB3\x0A\x00\x78\x13", 8) + "rest"; }

// The same buffer is passed as both head and tail, as for a short file whose bytes are all of its
// head and all of its tail.
std::optional<TProgramStreamSpan> Span(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    return ProgramStreamSpan(p, bytes.size(), p, bytes.size());
}

}  // namespace

TEST(MpegProgramStream, FFmpegsStreamStartsWithItsSoundAndEndsWithItsLastPicture) {
    auto span = ReadProgramStreamSpan(std::string(QZ_SOURCE_DIR) + "/testdata/media/numbered-25fps-ffmpeg.mpg");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->FirstScr, 0u);
    // The sound is due 524.97 ms after the first clock reference, the last picture ends at 5,380 ms.
    EXPECT_EQ(span->Start, 47247);
    // The end may miss by 20 ms either way, 1,800 ticks.
    EXPECT_NEAR(double(span->End), 5380 * 90, 20 * 90);
    EXPECT_TRUE(span->RepeatsSequenceHeader);
}

TEST(MpegProgramStream, StampsOfPicturesAndSounds) {
    // Start and End below are in 90 kHz ticks after this clock reference. In the first case the
    // first picture is stamped scr + 9000, so Start is 9000, and End is the last picture's stamp
    // plus one frame, 9000 + 2 * 3600 + 3600. Where one stamp heads several pictures, each
    // following picture adds a frame: stamped scr + kFrame, pictures 1 to 3 end at 4 * kFrame.
    // When pictures arrive out of display order, Start comes from the smallest stamp and End from
    // the largest.
    const uint64_t scr = 100000;
    struct Case {
        const char* name;
        std::string bytes;
        int64_t start, end;
        bool repeats;
    } cases[] = {
        {"a picture a packet",
         Pack(scr) + Packet(0xE0, scr + 9000, Sequence() + Picture(0)) + Packet(0xE0, scr + 9000 + kFrame, Picture(1)) +
             Pack(scr + 4000) + Packet(0xE0, scr + 9000 + 2 * kFrame, Picture(2)),
         9000, 9000 + 3 * int64_t(kFrame), false},
        {"three pictures in the last packet",
         Pack(scr) + Packet(0xE0, scr, Sequence() + Picture(0)) + Packet(0xE0, scr + kFrame, Picture(1) + Picture(2) + Picture(3)),
         0, 4 * int64_t(kFrame), false},
        {"pictures sent before the ones shown before them",
         Pack(scr) + Packet(0xE0, scr + 2 * kFrame, Sequence() + Picture(2)) + Packet(0xE0, scr, Picture(0)) +
             Packet(0xE0, scr + kFrame, Picture(1)),
         0, 3 * int64_t(kFrame), false},
        {"a new group of pictures inside a packet",
         Pack(scr) + Packet(0xE0, scr, Sequence() + Picture(0) + Picture(1)) +
             Packet(0xE0, scr + 2 * kFrame, Picture(2) + std::string("\0\0\1\xB8\0\0\0\0", 8) + Sequence() + Picture(0)),
         0, 4 * int64_t(kFrame), true},
        {"unstamped packets continue the sound's last one",
         Pack(scr) + Packet(0xC0, scr, std::string(100, 'a')) + Packet(0xC0, scr + 900, std::string(100, 'a')) +
             Packet(0xC0, scr + 1800, std::string(50, 'a')) + Packet(0xC0, std::nullopt, std::string(50, 'a')),
         0, 2700, true},
        {"a short last sound packet",
         Pack(scr) + Packet(0xC0, scr, std::string(200, 'a')) + Packet(0xC0, scr + 1800, std::string(200, 'a')) +
             Packet(0xC0, scr + 3600, std::string(20, 'a')),
         0, 3780, true},
        {"the sound before the pictures",
         Pack(scr) + Packet(0xE0, scr + 500, Sequence() + Picture(0)) + Packet(0xC0, scr + 100, std::string(90, 'a')) +
             Packet(0xC0, scr + 1000, std::string(90, 'a')),
         100, 500 + int64_t(kFrame), false},
        {"subpictures do not count",
         Pack(scr) + Packet(0xBD, scr, "\x80" + std::string(9, 'a')) + Packet(0xBD, scr + 900, "\x80" + std::string(9, 'a')) +
             Packet(0xBD, scr + 90000, "\x20" + std::string(9, 's')),
         0, 1800, true},
        {"clock references wrap after 33 bits",
         Pack((uint64_t(1) << 33) - 1000) + Packet(0xE0, (uint64_t(1) << 33) - 500, Sequence() + Picture(0)) +
             Packet(0xE0, kFrame - 500, Picture(1)),
         500, 500 + 2 * int64_t(kFrame), false},
        {"padding and a system header between",
         Pack(scr) + Packet(0xBB, std::nullopt, "sys") + Packet(0xE0, scr, Sequence() + Picture(0)) +
             Packet(0xBE, std::nullopt, std::string(30, '\xFF')) + std::string("\0\0\1\xB9", 4),
         0, int64_t(kFrame), false},
    };
    // Sound packets set their length by bytes per tick: 100 bytes took 900 ticks, so the stamped
    // 50 bytes at 1800 plus 50 unstamped ones end at 2700, and 20 bytes after 200 per 1800 end at
    // 3600 + 180. The sound at 100 gives Start even though the picture comes first in the bytes.
    // In the wrap case the stamp kFrame - 500 is read as 2^33 + kFrame - 500, i.e. 500 + kFrame
    // ticks in. The private packet whose payload starts 0x20 is not counted, so End stays 1800.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto span = Span(c.bytes);
        ASSERT_TRUE(span);
        EXPECT_EQ(span->Start, c.start);
        EXPECT_EQ(span->End, c.end);
        EXPECT_EQ(span->RepeatsSequenceHeader, c.repeats);
    }
}

// Head and tail apart, as in a long file: the end comes from the tail, which starts anywhere.
TEST(MpegProgramStream, TheEndComesFromTheTail) {
    // A clock of 0 and a first stamp of 9000 give Start 9000.
    const std::string head = Pack(0) + Packet(0xE0, 9000, Sequence() + Picture(0));
    // The tail opens mid-packet with "ragged" and a stamped packet before any pack; End is still
    // the last picture's 950000 plus one frame, and with no sequence header in the tail
    // RepeatsSequenceHeader stays false.
    const std::string tail = "ragged" + Packet(0xE0, 1, "cut off") + Pack(900000) + Packet(0xE0, 950000, Picture(5));
    auto span = ProgramStreamSpan(reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                                  reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
    ASSERT_TRUE(span);
    EXPECT_EQ(span->Start, 9000);
    EXPECT_EQ(span->End, 950000 + int64_t(kFrame));
    EXPECT_FALSE(span->RepeatsSequenceHeader);
}

TEST(MpegProgramStream, WhatIsNoProgramStreamHasNoSpan) {
    // A valid stream that the broken cases reuse; its 14-byte pack header is why the marker-bit
    // case splices good.substr(14) after a replaced one.
    const std::string good = Pack(0) + Packet(0xE0, 0, Sequence() + Picture(0)) + Packet(0xE0, kFrame, Picture(1));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"a RIFF file", "RIFF\x10\0\0\0AVI LIST"},
        {"a video stream alone", Sequence() + Picture(0)},
        {"packs without stamps", Pack(0) + Packet(0xE0, std::nullopt, Picture(0)) + Pack(10)},
        {"a cut pack header", Pack(0).substr(0, 9)},
        {"a pack header with wrong marker bits", std::string("\0\0\1\xBA\x40", 5) + std::string(9, '\0') + good.substr(14)},
        {"leading garbage", "x" + good},
    };
    // Each must give no span at all: bytes without a leading pack header, a pack header cut short
    // or with cleared marker bits, or packs whose only packet carries no stamp.
    for (const Case& c : cases) EXPECT_FALSE(Span(c.bytes)) << c.name;
}

// Cut anywhere or with a packet claiming more than there is, the scan stays inside the bytes.
TEST(MpegProgramStream, DamagedStreamsAreReadWithinTheirBytes) {
    const std::string good = Pack(0) + Packet(0xE0, 0, Sequence() + Picture(0)) + Packet(0xC0, 100, std::string(40, 'a')) +
                             Pack(3600) + Packet(0xE0, kFrame, Picture(1) + Picture(2)) + Packet(0xC0, 1000, std::string(40, 'a'));
    // Every prefix, from empty to whole, is scanned; a prefix may have no span, but one that has a
    // span must end after it starts.
    for (size_t n = 0; n <= good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        auto span = Span(cut);
        if (span) {
            EXPECT_GT(span->End, span->Start) << n;
        }
    }
    std::string lying = good;
    // Bytes 18 and 19 are the first packet's length, after the 14-byte pack and the 4 bytes of
    // start code and stream id; 0xFFFF claims far more than the stream holds, yet the span must
    // still come out with Start 0.
    lying[14 + 4] = '\xFF';  // the first packet's length
    lying[14 + 5] = '\xFF';
    auto span = Span(lying);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->Start, 0);
    // An empty memory stream and a path that does not exist both return no span instead of
    // throwing.
    rtl::TMemoryStream none;
    EXPECT_FALSE(ReadProgramStreamSpan(none));
    EXPECT_FALSE(ReadProgramStreamSpan(std::string(QZ_SOURCE_DIR) + "/testdata/media/no-such-file.mpg"));
}
