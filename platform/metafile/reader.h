// Bounds-checked reads of one record's parameters, and the one way a record is given up: a
// bad record, with the reason the trace shows.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/rtl/endian.h"

namespace metafile {

// A record that cannot be met: it is skipped, the rest of the picture drawn.
struct BadRecord {
    const char* why;
};
[[noreturn]] inline void bad(const char* why) { throw BadRecord{why}; }
// A record of a type that draws nothing (a palette, a comment...): passed over, and traced
// with its reason apart from the records skipped.
struct PassedOver {
    const char* why;
};

class Params {
public:
    Params(const uint8_t* p, size_t n) : FP(p), FN(n) {}
    size_t Size() const { return FN; }
    void Need(size_t bytes) const {
        if (bytes > FN) bad("a field lies past the record's end");
    }
    uint16_t U16(size_t at) const { return Need(at + 2), rtl::LoadLE16(FP + at); }
    int16_t I16(size_t at) const { return int16_t(U16(at)); }
    uint32_t U32(size_t at) const { return Need(at + 4), rtl::LoadLE32(FP + at); }
    int32_t I32(size_t at) const { return int32_t(U32(at)); }
    // a float, or 0 for what is not a finite number
    float F32(size_t at) const {
        const uint32_t v = U32(at);
        float f;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    const uint8_t* Ptr(size_t at, size_t bytes) const {
        if (at > FN || bytes > FN - at) bad("a field lies past the record's end");
        return FP + at;
    }

private:
    const uint8_t* FP;
    size_t FN;
};

}  // namespace metafile
