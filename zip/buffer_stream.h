// A buffered stream over another stream, so that byte-wise scans and small header
// reads do not reach the file system one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace zip {

// Buffer size of every buffered stream.
constexpr int64_t BufferStreamSize = 8192;

// What the buffered streams of this process have read from the streams below them (for an
// archive, its file): calls and bytes. Tests bound the work of reading with it.
struct TReadCount {
    int64_t Calls = 0;
    int64_t Bytes = 0;
};
TReadCount UnderlyingReads();

class TS_BufferStream : public rtl::TStream {
public:
    explicit TS_BufferStream(rtl::TStream* stream);
    ~TS_BufferStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    // Steps the read pointer back one byte and stores b there.
    void PutBack(uint8_t b);

    std::function<void(TS_BufferStream*)> OnFillBuffer;
    std::function<void(TS_BufferStream*)> OnFlushBuffer;

protected:
    enum State { sNone = 0, sReading = 1, sWriting = 2 };

    virtual bool FillBuffer();
    virtual bool FlushBuffer();
    virtual void AfterFill() { if (OnFillBuffer) OnFillBuffer(this); }
    virtual void AfterFlush() { if (OnFlushBuffer) OnFlushBuffer(this); }
    int64_t LogicalPosition();
    void Attach(rtl::TStream* stream) { FStream = stream; }

    rtl::TStream* FStream;
    int64_t FBufSize = BufferStreamSize;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FCur = 0;   // next byte to read or write
    int64_t FEnd = 0;   // end of valid read-ahead data
    State FState = sNone;
    // Position of the underlying stream as our own calls left it; -1 when unknown.
    int64_t FUnderPos = -1;
    int64_t UnderPos();
};

// A buffered file stream that owns its file.
class TLFNFileStream : public TS_BufferStream {
public:
    TLFNFileStream(const std::string& fileName, uint32_t mode);
    ~TLFNFileStream() override;
    int Handle() const { return FFile->Handle(); }
    // Reads at a position past the buffer, leaving the stream's position alone; answers the
    // bytes read (fewer at the file's end, 0 on failure). Counted as the stream's reads are.
    int64_t ReadAt(int64_t position, void* buffer, int64_t count);
    const std::string& FileName() const { return FFile->FileName(); }

private:
    std::unique_ptr<rtl::TFileStream> FFile;
};

}  // namespace zip
