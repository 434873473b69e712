#include "platform/media/riff.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/endian.h"

namespace media {

namespace {

// Format chunks beyond this are not wave headers, whatever they claim.
constexpr uint32_t kMaxFormatChunk = 1 << 16;

}  // namespace

std::string ReadRiffChunk(rtl::TStream& Stream, const char formType[4], const char ckid[4]) {
    Stream.SetPosition(0);
    uint8_t head[12];
    if (Stream.Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0) throw ERiffError(SInvalidRiff);
    if (std::memcmp(head + 8, formType, 4) != 0) throw ERiffError(SChunkNotFound);
    int64_t fileSize = Stream.Size();
    // The form ends where it says or where the file does, whichever comes first.
    int64_t end = std::min<int64_t>(fileSize, int64_t(rtl::LoadLE32(head + 4)) + 8);
    int64_t pos = 12;
    while (pos + 8 <= end) {
        uint8_t ck[8];
        Stream.SetPosition(pos);
        if (Stream.Read(ck, 8) != 8) break;
        uint32_t size = rtl::LoadLE32(ck + 4);
        if (int64_t(size) > end - pos - 8) throw ERiffError(SInvalidRiff);
        if (std::memcmp(ck, ckid, 4) == 0) {
            if (size > kMaxFormatChunk) throw ERiffError(SInvalidRiff);
            std::string data(size, '\0');
            if (size) Stream.ReadBuffer(data.data(), size);
            return data;
        }
        pos += 8 + int64_t(size) + (size & 1);
    }
    throw ERiffError(SChunkNotFound);
}

namespace {

// The size of the "data" chunk without reading it.
uint64_t DataChunkSize(rtl::TStream& Stream) {
    uint8_t head[12];
    Stream.SetPosition(0);
    if (Stream.Read(head, 12) != 12) throw ERiffError(SInvalidRiff);
    int64_t end = std::min<int64_t>(Stream.Size(), int64_t(rtl::LoadLE32(head + 4)) + 8);
    int64_t pos = 12;
    while (pos + 8 <= end) {
        uint8_t ck[8];
        Stream.SetPosition(pos);
        if (Stream.Read(ck, 8) != 8) break;
        uint32_t size = rtl::LoadLE32(ck + 4);
        // A data chunk cut short by the end of the file counts as far as it goes.
        if (std::memcmp(ck, "data", 4) == 0) return uint64_t(std::min<int64_t>(size, end - pos - 8));
        pos += 8 + int64_t(size) + (size & 1);
    }
    throw ERiffError(SChunkNotFound);
}

}  // namespace

TWaveInfo ReadWaveInfo(rtl::TStream& Stream) {
    std::string fmt = ReadRiffChunk(Stream, "WAVE", "fmt ");
    if (fmt.size() < 14) throw ERiffError(SInvalidRiff);
    auto p = reinterpret_cast<const uint8_t*>(fmt.data());
    TWaveInfo w;
    w.FormatTag = rtl::LoadLE16(p);
    w.Channels = rtl::LoadLE16(p + 2);
    w.SamplesPerSec = rtl::LoadLE32(p + 4);
    w.AvgBytesPerSec = rtl::LoadLE32(p + 8);
    w.BlockAlign = rtl::LoadLE16(p + 12);
    w.BitsPerSample = fmt.size() >= 16 ? rtl::LoadLE16(p + 14) : 0;
    w.DataBytes = DataChunkSize(Stream);
    uint64_t rate = w.AvgBytesPerSec ? w.AvgBytesPerSec : uint64_t(w.BlockAlign) * w.SamplesPerSec;
    if (rate == 0) throw ERiffError(SInvalidRiff);
    w.LengthMs = w.DataBytes * 1000 / rate;
    return w;
}

void CheckMidiChunks(rtl::TStream& Stream) {
    int64_t start = 0, end = Stream.Size();
    uint8_t head[14];
    Stream.SetPosition(0);
    if (Stream.Read(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0) {
        // The song is the data chunk of an "RMID" form, and ends where that chunk does.
        if (std::memcmp(head + 8, "RMID", 4) != 0) throw ERiffError(SInvalidMidi);
        end = std::min<int64_t>(end, int64_t(rtl::LoadLE32(head + 4)) + 8);
        for (int64_t pos = 12;;) {
            uint8_t ck[8];
            Stream.SetPosition(pos);
            if (pos + 8 > end || Stream.Read(ck, 8) != 8) throw ERiffError(SInvalidMidi);
            const uint32_t size = rtl::LoadLE32(ck + 4);
            if (int64_t(size) > end - pos - 8) throw ERiffError(SInvalidMidi);
            if (std::memcmp(ck, "data", 4) == 0) {
                start = pos + 8;
                end = start + size;
                break;
            }
            pos += 8 + int64_t(size) + (size & 1);
        }
    }
    Stream.SetPosition(start);
    if (end - start < 14 || Stream.Read(head, 14) != 14 || std::memcmp(head, "MThd", 4) != 0 ||
        rtl::LoadBE32(head + 4) < 6)
        throw ERiffError(SInvalidMidi);
    // Each chunk's length is checked against what is left; a tail too short for a chunk's
    // header is padding.
    int tracks = 0;
    for (int64_t pos = start; pos + 8 <= end;) {
        uint8_t ck[8];
        Stream.SetPosition(pos);
        if (Stream.Read(ck, 8) != 8) throw ERiffError(SInvalidMidi);
        const uint32_t size = rtl::LoadBE32(ck + 4);
        if (int64_t(size) > end - pos - 8) throw ERiffError(SInvalidMidi);
        if (std::memcmp(ck, "MTrk", 4) == 0) ++tracks;
        pos += 8 + int64_t(size);
    }
    if (tracks == 0) throw ERiffError(SInvalidMidi);
}

TWaveInfo ReadWaveInfo(const std::string& FileName) {
    rtl::TFileStream f(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return ReadWaveInfo(f);
}

}  // namespace media
