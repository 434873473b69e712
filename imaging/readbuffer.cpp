/*
 * Serves reads of a source stream from a block held in memory, refilling the block at the reader's
 * own position whenever a read falls outside it. Reads of a whole block or more skip the block.
 * Seeking only moves the private position, which TFileReadBuffer puts in front of file-handle
 * streams only.
 */
#include "imaging/readbuffer.h"

#include <algorithm>
#include <cstring>

namespace imaging {

TReadBufferStream::TReadBufferStream(rtl::TStream& Source, int64_t BufferSize)
    : FSource(Source), FBuffer(new uint8_t[size_t(BufferSize)]), FBufferSize(BufferSize), FSize(Source.Size()),
      FPosition(Source.Position()) {}

TReadBufferStream::~TReadBufferStream() {
    try {
        FSource.SetPosition(FPosition);
    } catch (...) {
        // the source's position is only a courtesy to its owner
    }
}

int64_t TReadBufferStream::Read(void* Buffer, int64_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (Count > 0 && FPosition < FSize) {
        if (FPosition >= FStart && FPosition < FStart + FLength) {
            const int64_t n = std::min(Count, FStart + FLength - FPosition);
            std::memcpy(out + done, FBuffer.get() + (FPosition - FStart), size_t(n));
            FPosition += n, done += n, Count -= n;
            continue;
        }
        // The source's position is not tracked between calls, so each fill or direct read first
        // seeks it to the reader's position.
        FSource.SetPosition(FPosition);
        if (Count >= FBufferSize) {
            // a large read goes straight to the caller
            const int64_t got = FSource.Read(out + done, Count);
            if (got <= 0) break;
            FPosition += got, done += got, Count -= got;
            continue;
        }
        FStart = FPosition;
        // A failed source read counts as zero bytes, which ends the loop with what was copied so
        // far.
        FLength = std::max<int64_t>(FSource.Read(FBuffer.get(), FBufferSize), 0);
        if (FLength == 0) break;
    }
    return done;
}

int64_t TReadBufferStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
    const int64_t base = Origin == rtl::TSeekOrigin::soBeginning ? 0
                         : Origin == rtl::TSeekOrigin::soCurrent ? FPosition
                                                                 : FSize;
    FPosition = std::max<int64_t>(base + Offset, 0);
    return FPosition;
}

TFileReadBuffer::TFileReadBuffer(rtl::TStream& Stream) : FStream(Stream) {
    if (dynamic_cast<rtl::THandleStream*>(&Stream)) FBuffer = std::make_unique<TReadBufferStream>(Stream);
}

}  // namespace imaging
