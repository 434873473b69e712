/*
 * TS_BufferStream puts one buffer of BufferStreamSize bytes over another stream and uses it for
 * either read-ahead or write-behind, as FState records. FCur and FEnd index the buffer, and
 * FUnderPos caches the underlying stream's position, fetched on first need while it is negative.
 * The logical position is derived from these three values. Going from writing to reading flushes
 * first, and going from reading to writing seeks the underlying stream back over the unread bytes.
 * TLFNFileStream owns a file stream, attaches it as the underlying stream, and adds positional
 * reads that leave the buffer alone. Module counters total every underlying read.
 */
#include "zip/buffer_stream.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zip {

namespace {

// Relaxed atomics: these are plain running totals with no ordering against other data.
std::atomic<int64_t> gReadCalls{0};
std::atomic<int64_t> gReadBytes{0};

void CountRead(int64_t n) {
    gReadCalls.fetch_add(1, std::memory_order_relaxed);
    if (n > 0) gReadBytes.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

TReadCount UnderlyingReads() {
    return {gReadCalls.load(std::memory_order_relaxed), gReadBytes.load(std::memory_order_relaxed)};
}

// The class library's string table stores these texts behind a length character
// that became part of the message; callers match on it.
static std::string Counted(const char* text) {
    // The length goes in as one character, so "Seek error" gets a leading char 10.
    return std::string(1, char(std::strlen(text))) + text;
}

TS_BufferStream::TS_BufferStream(rtl::TStream* stream)
    : FStream(stream), FBuffer(new uint8_t[size_t(BufferStreamSize)]) {}

TS_BufferStream::~TS_BufferStream() {
    try {
        // Only buffered writes are pending; read-ahead data is simply dropped.
        if (FState == sWriting) FlushBuffer();
    } catch (...) {
        // A destructor cannot report a failed flush.
    }
}

int64_t TS_BufferStream::UnderPos() {
    if (FUnderPos < 0) FUnderPos = FStream->Seek(0, rtl::TSeekOrigin::soCurrent);
    return FUnderPos;
}

bool TS_BufferStream::FillBuffer() {
    UnderPos();
    int64_t n = FStream->Read(FBuffer.get(), FBufSize);
    CountRead(n);
    if (n > 0) FUnderPos += n;
    FCur = 0;
    FEnd = n > 0 ? n : 0;
    FState = FEnd > 0 ? sReading : sNone;
    // AfterFill runs only when bytes arrived. A zero or failed read leaves the state sNone and
    // returns false.
    if (FEnd > 0) AfterFill();
    return FEnd > 0;
}

bool TS_BufferStream::FlushBuffer() {
    if (FState != sWriting) return true;
    int64_t pending = FCur;
    UnderPos();
    int64_t written = pending > 0 ? FStream->Write(FBuffer.get(), pending) : 0;
    if (written > 0) FUnderPos += written;
    bool ok = written == pending;
    if (ok) {
        FCur = FEnd = 0;
        FState = sNone;
        AfterFlush();
    } else if (written > 0) {
        // After a short write the unwritten tail moves to the front and the state stays sWriting.
        // For example, 100 pending and 60 written leaves 40 bytes and FCur 40.
        std::memmove(FBuffer.get(), FBuffer.get() + written, size_t(pending - written));
        FCur = pending - written;
    }
    return ok;
}

int64_t TS_BufferStream::LogicalPosition() {
    int64_t under = UnderPos();
    if (FState == sWriting) return under + FCur;
    // The underlying stream is ahead by the unread bytes: under 4096, FEnd 4096 and FCur 100 give
    // position 100.
    if (FState == sReading) return under - (FEnd - FCur);
    return under;
}

int64_t TS_BufferStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (FState == sWriting && !FlushBuffer()) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // A short read returns what was copied so far, once a fill or a direct read yields less
        // than was asked for.
        if (FState != sReading || FCur >= FEnd) {
            // Large reads bypass the buffer once it is drained.
            if (count - done >= FBufSize) {
                FState = sNone;
                FCur = FEnd = 0;
                UnderPos();
                int64_t n = FStream->Read(out + done, count - done);
                CountRead(n);
                if (n > 0) {
                    done += n;
                    FUnderPos += n;
                }
                break;
            }
            if (!FillBuffer()) break;
        }
        int64_t n = std::min(FEnd - FCur, count - done);
        std::memcpy(out + done, FBuffer.get() + FCur, size_t(n));
        FCur += n;
        done += n;
    }
    return done;
}

int64_t TS_BufferStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (FState == sReading) {
        // Without this seek, written bytes would land after the read-ahead data instead of at the
        // logical position.
        FUnderPos = FStream->Seek(LogicalPosition(), rtl::TSeekOrigin::soBeginning);
        FCur = FEnd = 0;
        FState = sNone;
    }
    auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        FState = sWriting;
        int64_t n = std::min(FBufSize - FCur, count - done);
        std::memcpy(FBuffer.get() + FCur, in + done, size_t(n));
        FCur += n;
        done += n;
        if (FCur == FBufSize && !FlushBuffer()) {
            // What stays in the buffer did not reach the stream.
            return done - FCur;
        }
    }
    return done;
}

int64_t TS_BufferStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    int64_t logical = LogicalPosition();
    int64_t target;
    switch (origin) {
        case rtl::TSeekOrigin::soBeginning: target = offset; break;
        case rtl::TSeekOrigin::soCurrent: target = logical + offset; break;
        case rtl::TSeekOrigin::soEnd: {
            int64_t end = std::max(FStream->GetSize(), logical);
            // For soEnd, the sign of offset is ignored: 10 and -10 both mean 10 bytes before the
            // end. The end includes unflushed writes.
            target = end - (offset < 0 ? -offset : offset);
            break;
        }
        default:
            throw rtl::Exception(rtl::Format(Counted("Invalid seek origin (%d)").c_str(), int(origin)));
    }
    // Seeking to the current position neither flushes nor discards anything.
    if (target == logical) return logical;
    if (FState == sWriting && !FlushBuffer()) throw rtl::Exception(Counted("Seek error"));
    // Short moves inside the read-ahead data keep the buffer.
    if (FState == sReading) {
        int64_t bufStart = logical - FCur;
        if (target >= bufStart && target <= bufStart + FEnd) {
            FCur = target - bufStart;
            return target;
        }
    }
    FCur = FEnd = 0;
    FState = sNone;
    FUnderPos = FStream->Seek(target, rtl::TSeekOrigin::soBeginning);
    return FUnderPos;
}

int64_t TS_BufferStream::GetSize() {
    // The size includes buffered bytes not yet written.
    return std::max(FStream->GetSize(), LogicalPosition());
}

void TS_BufferStream::SetSize(int64_t newSize) {
    int64_t pos = LogicalPosition();
    if (FState == sWriting && !FlushBuffer()) throw rtl::Exception(Counted("Seek error"));
    FCur = FEnd = 0;
    FState = sNone;
    FStream->SetSize(newSize);
    // The position is kept, but clamped to the new size when the stream shrinks.
    FUnderPos = FStream->Seek(std::min(pos, newSize), rtl::TSeekOrigin::soBeginning);
}

void TS_BufferStream::PutBack(uint8_t b) {
    // PutBack can only step back within the bytes read from the current buffer, and it overwrites
    // the byte there.
    if (FState != sReading || FCur == 0) throw rtl::EStreamError(Counted("Putback overflow"));
    FBuffer[size_t(--FCur)] = b;
}

TLFNFileStream::TLFNFileStream(const std::string& fileName, uint32_t mode)
    : TS_BufferStream(nullptr), FFile(std::make_unique<rtl::TFileStream>(fileName, mode)) {
    // The base is built without a stream and gets the owned file here, so FFile must exist before
    // Attach.
    Attach(FFile.get());
}

int64_t TLFNFileStream::ReadAt(int64_t position, void* buffer, int64_t count) {
    if (count <= 0 || position < 0) return 0;
    ssize_t n;
    // pread leaves the file offset alone, so the buffer state and FUnderPos stay valid. It is
    // retried when interrupted, and errors count as 0 bytes.
    do n = ::pread(FFile->Handle(), buffer, size_t(count), off_t(position));
    while (n < 0 && errno == EINTR);
    CountRead(n);
    return n > 0 ? int64_t(n) : 0;
}

TLFNFileStream::~TLFNFileStream() {
    try {
        if (FState == sWriting) FlushBuffer();
    } catch (...) {
    }
    // FFile is destroyed before the base destructor runs, so the flush happens here. Setting sNone
    // keeps the base destructor from writing to the freed stream.
    FState = sNone;
}

}  // namespace zip
