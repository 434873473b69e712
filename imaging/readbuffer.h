// Reading another stream through a buffer, for readers that take a few bytes at a time from
// a file: one system call a buffer instead of one a read.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/classes.h"

namespace imaging {

class TReadBufferStream : public rtl::TStream {
public:
    // Reads from the stream's current position; the stream is left where reading ended.
    explicit TReadBufferStream(rtl::TStream& Source, int64_t BufferSize = 1 << 16);
    ~TReadBufferStream() override;
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }

private:
    rtl::TStream& FSource;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FBufferSize, FSize;
    int64_t FStart = 0, FLength = 0;  // the source's bytes the buffer holds
    int64_t FPosition;
};

// A buffered reader over Stream when it is a file, else Stream itself.
class TFileReadBuffer {
public:
    explicit TFileReadBuffer(rtl::TStream& Stream);
    rtl::TStream& Stream() { return FBuffer ? *FBuffer : FStream; }

private:
    rtl::TStream& FStream;
    std::unique_ptr<TReadBufferStream> FBuffer;
};

}  // namespace imaging
