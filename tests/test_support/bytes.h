// Little-endian numbers as the bytes a file holds them in, for files tests build by hand.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/endian.h"

namespace qztest {

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    rtl::StoreLE32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

inline std::string Le16(uint16_t v) { return Le32(v).substr(0, 2); }

}  // namespace qztest
