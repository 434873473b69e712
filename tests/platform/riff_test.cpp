/*
 * Tests the RIFF readers: ReadWaveInfo for WAVE format and length, ReadRiffChunk for pulling one
 * chunk out of a named form, and CheckMidiChunks for bounds-checking standard MIDI file chunks,
 * bare or inside an RMID form. Inputs are mostly built in memory from byte-string helpers and
 * wrapped in streams rewound to the start. One test instead reads WAVE files written by Python's
 * wave module. Malformed or truncated input is expected to raise ERiffError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media/riff.h"
#include "test_support/riff_files.h"
#include "test_support/temp_dir.h"

using namespace media;

namespace {

// An empty string skips the write, which gives an empty stream. The rewind lets readers start at
// the first byte.
rtl::TMemoryStream StreamOf(const std::string& bytes) {
    rtl::TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    return s;
}

using qztest::Le32;

std::string Chunk(const std::string& id, const std::string& data) { return qztest::RiffChunk(id, data); }
std::string Riff(const std::string& form, const std::string& body) { return qztest::RiffForm(form, body); }

// A CD-track file as the system writes it: the track number at offset 2 of the format chunk.
std::string Cda(uint8_t track) {
    // Format tag 1 as two little-endian bytes, then the track byte at offset 2, zero-padded to 24
    // bytes.
    std::string fmt = std::string("\x01\x00", 2) + char(track) + std::string(21, '\0');
    return Riff("CDDA", Chunk("fmt ", fmt));
}

}  // namespace

// Files written by Python's wave module, an independent writer.
TEST(RiffWave, LengthAndFormatOfFilesAnotherToolWrote) {
    qztest::TempDir dir;
    struct Case {
        int rate, channels, width, frames;
        uint64_t ms;
    };
    // Expected length is frames / rate in milliseconds, e.g. 522000 / 8000 = 65.25 s, which is
    // 65250 ms.
    const Case cases[] = {
        {8000, 1, 1, 522000, 65250},   // 01:05.250
        {8000, 1, 1, 488040, 61005},   // 01:01.5
        {11025, 2, 1, 11025, 1000},
        {22050, 1, 2, 2205, 100},
        {44100, 2, 2, 44100 * 3 / 2, 1500},
        {48000, 2, 2, 4800, 100},
    };
    for (const Case& c : cases) {
        std::string file = dir.file("t.wav");
        auto r = qztest::WritePythonWave(file, c.rate, c.channels, c.width, c.frames);
        ASSERT_EQ(r.code, 0) << r.out;
        TWaveInfo w = ReadWaveInfo(file);
        EXPECT_EQ(w.FormatTag, 1);
        EXPECT_EQ(w.Channels, c.channels);
        EXPECT_EQ(w.SamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(w.BitsPerSample, c.width * 8);
        // Rate and frame count are streamed out so a failure names its case.
        EXPECT_EQ(w.LengthMs, c.ms) << c.rate << " " << c.frames;
    }
}

TEST(RiffWave, ChunksAreFoundPastOthersAndOddSizesArePadded) {
    // Tag 3, 2 channels, 8000 Hz, 64000 bytes/s, block align 8, 32 bits. The 32000 data bytes are
    // 4000 frames, or half a second either way.
    std::string fmt = std::string("\x03\x00\x02\x00", 4) + Le32(8000) + Le32(64000) + std::string("\x08\x00\x20\x00", 4);
    // LIST holds three bytes, so the reader must step over a pad byte to land on the fmt chunk.
    auto s = StreamOf(Riff("WAVE", Chunk("LIST", "odd") + Chunk("fmt ", fmt) + Chunk("data", std::string(32000, '\0'))));
    TWaveInfo w = ReadWaveInfo(s);
    EXPECT_EQ(w.FormatTag, 3);
    EXPECT_EQ(w.BitsPerSample, 32);
    EXPECT_EQ(w.LengthMs, 500u);
}

TEST(RiffCda, TrackNumberIsTheThirdByteOfTheFormatChunk) {
    auto s = StreamOf(Cda(3));
    std::string fmt = ReadRiffChunk(s, "CDDA", "fmt ");
    ASSERT_GE(fmt.size(), 3u);
    EXPECT_EQ(uint8_t(fmt[2]), 3);
}

TEST(RiffReaders, TruncatedOrLyingFilesRaise) {
    // Mono, 8000 Hz, 8000 bytes/s, block align 1, 8 bits: one byte per frame.
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + Le32(8000) + Le32(8000) + std::string("\x01\x00\x08\x00", 4);
    const std::string cases[] = {
        "",
        "RIFF",
        "RIFX" + Le32(4) + "WAVE",
        Riff("AVI ", Chunk("fmt ", fmt)),
        Riff("WAVE", Chunk("data", "xx")),                                   // no format
        Riff("WAVE", Chunk("fmt ", fmt.substr(0, 10)) + Chunk("data", "x")),  // short format
        Riff("WAVE", Chunk("fmt ", fmt)),                                    // no data
        Riff("WAVE", "fmt " + Le32(0xFFFFFFF0) + fmt),                        // chunk larger than the file
        Riff("WAVE", Chunk("fmt ", std::string(16, '\0')) + Chunk("data", "x")),  // no rate
    };
    for (const std::string& c : cases) {
        auto s = StreamOf(c);
        EXPECT_THROW(ReadWaveInfo(s), ERiffError) << c.size();
    }
    // A data chunk cut short counts as far as the file goes.
    std::string cut = Riff("WAVE", Chunk("fmt ", fmt) + "data" + Le32(100000) + std::string(4000, '\0'));
    auto s = StreamOf(cut);
    EXPECT_EQ(ReadWaveInfo(s).LengthMs, 500u);
    // ReadRiffChunk returns a one-byte fmt chunk as is, with no minimum size like the one
    // ReadWaveInfo needs.
    auto cda = StreamOf(Riff("CDDA", Chunk("fmt ", "\x01")));
    EXPECT_EQ(ReadRiffChunk(cda, "CDDA", "fmt ").size(), 1u);
}

namespace {

// Big-endian, as standard MIDI files store their lengths.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A standard MIDI file of the given tracks (their events as they are), format 1.
std::string Smf(const std::vector<std::string>& tracks, uint32_t headerLength = 6) {
    // Format 1, then the track count in a single byte, then the division.
    std::string head = std::string("\0\1", 2) + char(0) + char(tracks.size()) + std::string("\x01\xE0", 2);
    // A declared length over 6 pads the header with zeros; a length under 6 truncates it, so both
    // odd header sizes can be built.
    head.resize(std::max<size_t>(headerLength, 6), '\0');
    std::string s = "MThd" + Be32(headerLength) + head.substr(0, headerLength);
    for (const std::string& t : tracks) s += "MTrk" + Be32(uint32_t(t.size())) + t;
    return s;
}

}  // namespace

// The chunks of a MIDI file, in a RIFF "RMID" form or not, must lie within it before the
// parser sees it.
TEST(RiffMidi, ChunksMustLieWithinTheFile) {
    // Each track is delta-time events: a note on, a note off after a two-byte delta, and the
    // end-of-track meta event.
    const std::string end("\0\xFF\x2F\0", 4), note("\0\x90\x3C\x64\x83\x60\x80\x3C\0", 9);
    const std::string song = Smf({note + end});
    std::string lying = song;
    // Offset 18 is the first track's length field: the 14-byte MThd chunk, then the 4-byte "MTrk"
    // id.
    lying.replace(18, 4, Be32(0xFFFFFFFF));
    std::string oneOver = song;
    // The declared track length is one byte past what the file holds.
    oneOver.replace(18, 4, Be32(uint32_t(note.size() + end.size() + 1)));
    struct Case {
        const char* what;
        std::string bytes;
        bool good;
    } const cases[] = {
        {"one track", song, true},
        {"two tracks and a padding byte", Smf({end, note + end}) + std::string(1, '\0'), true},
        {"a longer header and a chunk of another kind", Smf({end}, 8) + "XFIH" + Be32(2) + "ab", true},
        {"in an RMID form", Riff("RMID", Chunk("data", song)), true},
        {"a track claiming 0xFFFFFFFF bytes", lying, false},
        {"a track one byte longer than the file", oneOver, false},
        {"a header cut", song.substr(0, 12), false},
        {"a header shorter than six bytes", Smf({end}, 4), false},
        {"a header alone", Smf({}), false},
        {"another kind of file", Riff("WAVE", Chunk("data", song)), false},
        {"an RMID form without data", Riff("RMID", Chunk("INFO", "ab")), false},
        {"an RMID data chunk past the end", Riff("RMID", "data" + Le32(4000) + song), false},
        {"a track past the end of its RMID data chunk",
         Riff("RMID", Chunk("data", song.substr(0, song.size() - 2)) + Chunk("LIST", std::string(8, 'x'))), false},
    };
    // A good case must pass without throwing; every other case must throw ERiffError, not some
    // other exception.
    for (const Case& c : cases) {
        auto s = StreamOf(c.bytes);
        if (c.good) EXPECT_NO_THROW(CheckMidiChunks(s)) << c.what;
        else EXPECT_THROW(CheckMidiChunks(s), ERiffError) << c.what;
    }
}
