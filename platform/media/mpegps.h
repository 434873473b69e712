// Time stamps of an MPEG-1/2 program stream (MPEG's system layer) read from its pack and
// packet headers: where its first picture or sound is due and where its last one ends, so
// that a player can run its clock from 0 at the stream's start to its real end rather than
// a demuxer's estimate from the bit rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace media {

// One packet of an elementary stream that carries a presentation time stamp (90 kHz).
struct TPesStamp {
    uint8_t StreamId = 0;
    uint64_t Pts = 0;           // 33 bits, as stored
    size_t Offset = 0;  // of the packet's start code in the scanned bytes
    // Payload of this packet and of the packets of its stream without a time stamp that
    // follow it, as far as the scanned bytes hold them: what this time stamp covers.
    uint64_t PayloadBytes = 0;
    // For video: how many frame times from this stamp's picture the pictures that those
    // payloads begin reach (a packet may hold several), by their temporal references.
    int Pictures = 0;
};

struct TPackScan {
    bool HasPack = false;
    uint64_t FirstScr = 0;  // 33 bits: the first pack's system clock reference (90 kHz part)
    std::vector<TPesStamp> Stamps;
    // 90 kHz ticks of one picture, from the first video sequence header met; 0 when none.
    int64_t FrameTicks = 0;
    int SequenceHeaders = 0;  // video sequence headers met
};

// Walks the packs and packets in the bytes, from the first pack header on; where the walk
// meets something that is not a pack or a packet it goes on at the next pack header. Only
// audio, video and private stream 1 packets count. Never reads outside the bytes.
TPackScan ScanPackets(const uint8_t* data, size_t size);

// Times relative to the first pack's clock reference, in 90 kHz ticks.
struct TProgramStreamSpan {
    uint64_t FirstScr = 0;
    int64_t Start = 0;  // the earliest presentation time stamp near the start
    int64_t End = 0;    // where the last picture or sound near the end is over
    // Whether the video tells its sequence header again after its start (a decoder can
    // start from a later group of pictures); true without video.
    bool RepeatsSequenceHeader = true;
    int64_t StartMs() const { return Start / 90; }
    int64_t LengthMs() const { return (End - Start) / 90; }
};

// How much of each end of a file is looked at.
inline constexpr size_t kProgramStreamScanBytes = 512 * 1024;

// The span of a program stream from its head and tail (the same bytes when the file is
// short); none when the head does not start with a pack header or no time stamps are found.
std::optional<TProgramStreamSpan> ProgramStreamSpan(const uint8_t* head, size_t headSize, const uint8_t* tail,
                                                    size_t tailSize);
// Reads at most kProgramStreamScanBytes from each end of the stream; none for anything
// that is not a program stream with time stamps.
std::optional<TProgramStreamSpan> ReadProgramStreamSpan(rtl::TStream& Stream);
std::optional<TProgramStreamSpan> ReadProgramStreamSpan(const std::string& FileName);

}  // namespace media
