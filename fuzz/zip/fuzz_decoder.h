// Shared pieces of the decoder fuzz targets: a sink that stops runaway output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/decoders.h"

namespace zipfuzz {

struct Enough {};

class CappedSink : public zip::TByteSink {
public:
    explicit CappedSink(size_t cap) : FCap(cap) {}
    void Write(const uint8_t* data, size_t n) override {
        // Touch every byte so that the sanitizers see reads of the window.
        for (size_t i = 0; i < n; ++i) FSum += data[i];
        FTotal += n;
        if (FTotal > FCap) throw Enough{};
    }
    size_t Total() const { return FTotal; }

private:
    size_t FCap;
    size_t FTotal = 0;
    unsigned FSum = 0;
};

}  // namespace zipfuzz
