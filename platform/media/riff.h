// Readers for the RIFF files the media viewer looks into: the format and length of a wave
// file, and the track number of a CD-track (.cda) file; and the check of a MIDI file's chunks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"

namespace media {

RTL_EXCEPTION(ERiffError, rtl::Exception);

inline constexpr const char* SInvalidRiff = "The file is not a valid RIFF file";
inline constexpr const char* SChunkNotFound = "The chunk was not found in the RIFF file";
inline constexpr const char* SInvalidMidi = "The file is not a valid MIDI file";

struct TWaveInfo {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint64_t DataBytes = 0;
    // Playing time in milliseconds, rounded down.
    uint64_t LengthMs = 0;
};

// Reads the "fmt " and "data" chunks of a RIFF "WAVE" file.
TWaveInfo ReadWaveInfo(rtl::TStream& Stream);
TWaveInfo ReadWaveInfo(const std::string& FileName);

// The data of the chunk `ckid` inside the RIFF form `formType`; a chunk larger than the file
// or a form of another type raises ERiffError.
std::string ReadRiffChunk(rtl::TStream& Stream, const char formType[4], const char ckid[4]);

// Checks that a standard MIDI file (or one in a RIFF "RMID" form) starts with its header
// chunk and that every chunk lies within the file; ERiffError SInvalidMidi when not.
void CheckMidiChunks(rtl::TStream& Stream);

}  // namespace media
