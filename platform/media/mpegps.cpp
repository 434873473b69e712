#include "platform/media/mpegps.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "platform/rtl/sysutils.h"

namespace media {

namespace {

constexpr uint64_t kTimeMask = (uint64_t(1) << 33) - 1;
// A picture or a piece of sound is never longer than this, whatever the stamps suggest.
constexpr int64_t kMaxUnitTicks = 10 * 90000;

size_t FindPack(const uint8_t* data, size_t size, size_t from) {
    static const uint8_t pack[4] = {0, 0, 1, 0xBA};
    if (from >= size) return size;
    const uint8_t* end = data + size;
    const uint8_t* hit = std::search(data + from, end, pack, pack + 4);
    return size_t(hit - data);
}

// A 33-bit time stamp in the five bytes of a PES header; false when its marker bits are wrong.
bool ReadStamp(const uint8_t* b, uint64_t& value) {
    if (!(b[0] & 1) || !(b[2] & 1) || !(b[4] & 1)) return false;
    value = uint64_t(b[0] >> 1 & 7) << 30 | uint64_t(b[1]) << 22 | uint64_t(b[2] >> 1) << 15 | uint64_t(b[3]) << 7 |
            uint64_t(b[4] >> 1);
    return true;
}

// The clock reference of a pack header at b (after its start code) and the header's length;
// false when what is there is not a pack header.
bool ReadPack(const uint8_t* b, size_t avail, uint64_t& scr, size_t& length) {
    if (avail < 8) return false;
    if ((b[0] >> 6) == 1) {  // MPEG-2
        if (avail < 10 || !(b[0] & 4) || !(b[2] & 4) || !(b[4] & 4) || !(b[5] & 1)) return false;
        scr = uint64_t(b[0] >> 3 & 7) << 30 | uint64_t(b[0] & 3) << 28 | uint64_t(b[1]) << 20 | uint64_t(b[2] >> 3) << 15 |
              uint64_t(b[2] & 3) << 13 | uint64_t(b[3]) << 5 | uint64_t(b[4] >> 3);
        length = 4 + 10 + (b[9] & 7);
        return true;
    }
    if ((b[0] >> 4) == 2) {  // MPEG-1
        if (!ReadStamp(b, scr)) return false;
        length = 4 + 8;
        return true;
    }
    return false;
}

// 90 kHz ticks of a picture by the frame rate code of a video sequence header.
constexpr int64_t kFrameTicks[16] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};

// Where the pictures begun in a stamp's payloads stand in display order: the first at 0, the
// others by their temporal references, which start again after a group of pictures header.
struct TPictureRun {
    int Ref0 = -1, Base = 0, MaxShown = -1;
    bool NewGroup = false;
};

// Looks at the start codes of a piece of video payload.
void ReadVideoPayload(const uint8_t* d, size_t size, TPictureRun& run, TPesStamp* stamp, TPackScan& scan) {
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t code = d[i + 3];
        if (code == 0xB3) {
            ++scan.SequenceHeaders;
            if (i + 8 <= size && scan.FrameTicks == 0) scan.FrameTicks = kFrameTicks[d[i + 7] & 0x0F];
        } else if (code == 0xB8) {
            run.NewGroup = run.Ref0 >= 0;
        } else if (code == 0x00 && i + 6 <= size && stamp) {
            const int ref = d[i + 4] << 2 | d[i + 5] >> 6;
            int shown = 0;
            if (run.Ref0 < 0) {
                run.Ref0 = ref;
            } else if (run.NewGroup) {
                run.Base = run.MaxShown + 1;
                run.Ref0 = 0;
                run.NewGroup = false;
                shown = run.Base + ref;
            } else {
                shown = run.Base + ref - run.Ref0;
            }
            run.MaxShown = std::max(run.MaxShown, shown);
            stamp->Pictures = run.MaxShown + 1;
        }
    }
}

bool CountedStream(uint8_t id) { return id == 0xBD || (id >= 0xC0 && id <= 0xEF); }
bool VideoStream(uint8_t id) { return id >= 0xE0 && id <= 0xEF; }

// The PES header after a packet's length field (h, avail bytes of the len it claims): its
// time stamp if any, and where its payload starts; false when it is not a PES header.
bool ReadPesHeader(const uint8_t* h, size_t avail, bool& hasPts, uint64_t& pts, size_t& payload) {
    hasPts = false;
    if (avail >= 3 && (h[0] >> 6) == 2) {  // MPEG-2
        const size_t headerLength = h[2];
        payload = 3 + headerLength;
        if ((h[1] & 0x80) && headerLength >= 5 && avail >= 8) hasPts = ReadStamp(h + 3, pts);
        return true;
    }
    size_t j = 0;  // MPEG-1: stuffing, buffer size, then the stamps
    while (j < avail && j < 16 && h[j] == 0xFF) ++j;
    if (j < avail && (h[j] >> 6) == 1) j += 2;
    if (j >= avail) return false;
    if ((h[j] >> 4) == 2 || (h[j] >> 4) == 3) {
        const size_t n = (h[j] >> 4) == 2 ? 5 : 10;
        if (j + n > avail) return false;
        hasPts = ReadStamp(h + j, pts);
        payload = j + n;
        return true;
    }
    if (h[j] != 0x0F) return false;
    payload = j + 1;
    return true;
}

// A time stamp relative to the first clock reference, across the 33-bit wrap.
int64_t Relative(uint64_t stamp, uint64_t base) {
    int64_t d = int64_t((stamp - base) & kTimeMask);
    return d >= (int64_t(1) << 32) ? d - (int64_t(1) << 33) : d;
}

// The smallest step between a stream's distinct time stamps; 0 with fewer than two.
int64_t SmallestStep(const std::vector<const TPesStamp*>& list, uint64_t base) {
    std::vector<int64_t> times;
    for (const TPesStamp* s : list) times.push_back(Relative(s->Pts, base));
    std::sort(times.begin(), times.end());
    int64_t step = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t gap = times[i] - times[i - 1];
        if (gap > 0 && (step == 0 || gap < step)) step = gap;
    }
    return step;
}

// Where a stream's last picture is over: the latest of its stamps' times plus the frames
// their pictures reach (pictures are not stamped in the order they are shown).
int64_t VideoEnd(const std::vector<const TPesStamp*>& list, int64_t frameTicks, uint64_t base) {
    const int64_t frame = std::min(frameTicks > 0 ? frameTicks : SmallestStep(list, base), kMaxUnitTicks);
    int64_t end = INT64_MIN;
    for (const TPesStamp* s : list) end = std::max(end, Relative(s->Pts, base) + frame * std::clamp(s->Pictures, 1, 1 << 10));
    return end;
}

// Where a stream's last sound is over: its latest stamp plus its bytes at the stream's rate
// (sound packets hold as many frames as fit, and the last one may be short).
int64_t SoundEnd(const std::vector<const TPesStamp*>& list, uint64_t base) {
    const TPesStamp* last = list.front();
    for (const TPesStamp* s : list)
        if (Relative(s->Pts, base) > Relative(last->Pts, base)) last = s;
    int64_t covers = SmallestStep(list, base), ticks = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        const int64_t gap = Relative(list[i + 1]->Pts, base) - Relative(list[i]->Pts, base);
        if (gap <= 0 || gap > kMaxUnitTicks || list[i]->PayloadBytes == 0) continue;
        ticks += gap;
        bytes += list[i]->PayloadBytes;
    }
    if (ticks > 0 && bytes > 0) covers = int64_t(std::min<long double>(kMaxUnitTicks, (long double)last->PayloadBytes * ticks / bytes));
    return Relative(last->Pts, base) + std::min(covers, kMaxUnitTicks);
}

// Where the last picture or sound of any stream is over.
std::optional<int64_t> EndOf(const std::vector<TPesStamp>& stamps, int64_t frameTicks, uint64_t base) {
    std::map<uint8_t, std::vector<const TPesStamp*>> byStream;
    for (const TPesStamp& s : stamps) byStream[s.StreamId].push_back(&s);
    std::optional<int64_t> end;
    for (const auto& [id, list] : byStream) {
        const int64_t e = VideoStream(id) ? VideoEnd(list, frameTicks, base) : SoundEnd(list, base);
        if (!end || e > *end) end = e;
    }
    return end;
}

}  // namespace

TPackScan ScanPackets(const uint8_t* data, size_t size) {
    TPackScan scan;
    std::map<uint8_t, size_t> lastStamp;  // stream id -> index in Stamps
    std::map<uint8_t, TPictureRun> runs;
    size_t pos = FindPack(data, size, 0);
    while (pos + 4 <= size) {
        const uint8_t* p = data + pos;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xB9) {
            pos = FindPack(data, size, pos + 1);
            continue;
        }
        const uint8_t id = p[3];
        if (id == 0xBA) {
            uint64_t scr = 0;
            size_t length = 0;
            if (!ReadPack(p + 4, size - pos - 4, scr, length)) {
                pos = FindPack(data, size, pos + 1);
                continue;
            }
            if (!scan.HasPack) {
                scan.HasPack = true;
                scan.FirstScr = scr;
            }
            pos += length;
            continue;
        }
        if (id == 0xB9) {  // end of the program stream
            pos += 4;
            continue;
        }
        if (size - pos < 6) break;
        const size_t length = size_t(p[4]) << 8 | p[5];
        const size_t avail = std::min(length, size - pos - 6);
        if (CountedStream(id)) {
            bool hasPts = false;
            uint64_t pts = 0;
            size_t payload = 0;
            if (ReadPesHeader(p + 6, avail, hasPts, pts, payload) && payload <= avail) {
                const uint64_t bytes = avail - payload;
                // Private stream 1 also carries subpictures (0x20 to 0x3F), whose stamps are no end of play.
                const bool subpicture = id == 0xBD && bytes > 0 && p[6 + payload] >= 0x20 && p[6 + payload] <= 0x3F;
                if (hasPts && !subpicture) {
                    lastStamp[id] = scan.Stamps.size();
                    scan.Stamps.push_back({id, pts, pos, bytes, 0});
                    runs[id] = TPictureRun();
                } else if (auto it = lastStamp.find(id); it != lastStamp.end() && !subpicture) {
                    scan.Stamps[it->second].PayloadBytes += bytes;
                }
                if (VideoStream(id)) {
                    auto it = lastStamp.find(id);
                    ReadVideoPayload(p + 6 + payload, size_t(bytes), runs[id],
                                     it != lastStamp.end() ? &scan.Stamps[it->second] : nullptr, scan);
                }
            }
        }
        pos += 6 + length;
    }
    return scan;
}

std::optional<TProgramStreamSpan> ProgramStreamSpan(const uint8_t* head, size_t headSize, const uint8_t* tail,
                                                    size_t tailSize) {
    static const uint8_t pack[4] = {0, 0, 1, 0xBA};
    if (headSize < 4 || std::memcmp(head, pack, 4) != 0) return std::nullopt;
    const TPackScan first = ScanPackets(head, headSize);
    if (!first.HasPack || first.Stamps.empty()) return std::nullopt;
    TProgramStreamSpan span;
    span.FirstScr = first.FirstScr;
    span.Start = Relative(first.Stamps.front().Pts, first.FirstScr);
    for (const TPesStamp& s : first.Stamps) span.Start = std::min(span.Start, Relative(s.Pts, first.FirstScr));
    std::optional<int64_t> end;
    if (tail == head && tailSize == headSize) {
        end = EndOf(first.Stamps, first.FrameTicks, first.FirstScr);
        span.RepeatsSequenceHeader = first.SequenceHeaders != 1;
    } else {
        const TPackScan last = ScanPackets(tail, tailSize);
        span.RepeatsSequenceHeader = first.SequenceHeaders != 1 || last.SequenceHeaders > 0;
        end = last.Stamps.empty() ? EndOf(first.Stamps, first.FrameTicks, first.FirstScr)
                                  : EndOf(last.Stamps, last.FrameTicks ? last.FrameTicks : first.FrameTicks, first.FirstScr);
    }
    if (!end || *end <= span.Start) return std::nullopt;
    span.End = *end;
    return span;
}

std::optional<TProgramStreamSpan> ReadProgramStreamSpan(rtl::TStream& Stream) {
    const int64_t size = Stream.Size();
    if (size < 4) return std::nullopt;
    const size_t n = size_t(std::min<int64_t>(size, int64_t(kProgramStreamScanBytes)));
    std::vector<uint8_t> head(n);
    Stream.SetPosition(0);
    if (Stream.Read(head.data(), int64_t(n)) != int64_t(n)) return std::nullopt;
    if (size <= int64_t(2 * kProgramStreamScanBytes)) {
        if (int64_t(n) < size) {
            head.resize(size_t(size));
            if (Stream.Read(head.data() + n, size - int64_t(n)) != size - int64_t(n)) return std::nullopt;
        }
        return ProgramStreamSpan(head.data(), head.size(), head.data(), head.size());
    }
    std::vector<uint8_t> tail(kProgramStreamScanBytes);
    Stream.SetPosition(size - int64_t(tail.size()));
    if (Stream.Read(tail.data(), int64_t(tail.size())) != int64_t(tail.size())) return std::nullopt;
    return ProgramStreamSpan(head.data(), head.size(), tail.data(), tail.size());
}

std::optional<TProgramStreamSpan> ReadProgramStreamSpan(const std::string& FileName) {
    try {
        rtl::TFileStream f(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        return ReadProgramStreamSpan(f);
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

}  // namespace media
