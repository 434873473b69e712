// The deflate compressor (RFC 1951, method 8): greedy matching for levels 1 to 3, lazy
// matching for 4 to 9, and per block the cheapest of stored, fixed and dynamic codes.
// A file that would not shrink is handed back as stored (method 0) while its bytes are
// still in the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zip {

// General-purpose flag bits 1-2 for a deflate level: bit 2 for levels 1 and 2, bit 1 for
// 8 and 9, none otherwise.
uint16_t DeflateLevelFlags(int level);

class TDeflater {
public:
    // Reads up to max bytes of the source; 0 at its end.
    using TReadFunc = std::function<size_t(uint8_t* buffer, size_t max)>;
    // Receives compressed (or, for a stored file, raw) bytes.
    using TWriteFunc = std::function<void(const uint8_t* data, size_t n)>;

    struct TResult {
        uint64_t CompressedSize = 0;
        uint64_t InputSize = 0;
        uint16_t Method = 8;  // 0 when the whole file was stored
        bool Text = false;    // the first block looked like text
    };

    TDeflater();
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Compresses everything read at level 1 to 9 (other values are clamped).
    TResult Deflate(int level, const TReadFunc& read, const TWriteFunc& write);

    struct Impl;

private:
    std::unique_ptr<Impl> P;
};

}  // namespace zip
