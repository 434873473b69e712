// The decoders of the classic ZIP methods: inflate (8), explode (6), unreduce (2-5) and
// unshrink (1). Each pulls compressed bytes from a source and pushes decoded blocks to a
// sink; none raises for bad data: it stops and answers why, and the caller's CRC check
// rejects the entry. A sink may raise (for instance when output exceeds the stated size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zip {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to max bytes; 0 at the end of the compressed data.
    virtual size_t Fill(uint8_t* buffer, size_t max) = 0;
};

class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void Write(const uint8_t* data, size_t n) = 0;
};

// A source over memory.
class TMemorySource : public TByteSource {
public:
    TMemorySource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    size_t Fill(uint8_t* buffer, size_t max) override;

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Window, input buffer and tables of one extraction run, shared by the decoders so that
// no entry allocates them again.
class TDecodeBuffers {
public:
    // History kept behind the write position, and the span written between flushes.
    static constexpr size_t History = 32768;
    static constexpr size_t Span = 65536;
    static constexpr size_t Slack = 512;
    static constexpr size_t InputSize = 16000;

    TDecodeBuffers();
    ~TDecodeBuffers();
    TDecodeBuffers(const TDecodeBuffers&) = delete;
    TDecodeBuffers& operator=(const TDecodeBuffers&) = delete;

    struct Impl;
    std::unique_ptr<Impl> P;
};

// How a decoder ended: at the end the format gives, or early because the compressed data
// ran out or was invalid.
enum class TDecodeResult { Complete, Truncated, BadData };

// consumed: where a complete stream ended, in bytes of the source (for finding what
// follows data whose size was not recorded before it).
TDecodeResult Inflate(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, uint64_t* consumed = nullptr);
// flags: the entry's general-purpose bits (bit 1: 8 KB dictionary, bit 2: literal tree).
TDecodeResult Explode(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, uint16_t flags,
                      uint64_t compressedSize, uint64_t uncompressedSize);
// factor 1 to 4 (method - 1).
TDecodeResult Unreduce(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers, int factor,
                       uint64_t uncompressedSize);
TDecodeResult Unshrink(TByteSource& src, TByteSink& sink, TDecodeBuffers& buffers);

}  // namespace zip
