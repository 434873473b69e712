// Tables for the xBase benchmarks, written directly as a dBase III program lays them out.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"

namespace xbbench {

struct Field {
    const char* name;
    char type;
    int length, decimals;
};

inline int RecordLength(const std::vector<Field>& fields) {
    int rl = 1;
    for (const auto& f : fields) rl += f.length;
    return rl;
}

// Writes a version-0x03 table of count records; record(i, out) appends record i's bytes (its
// delete flag first, RecordLength bytes in all) to out.
template <class MakeRecord>
void WriteTable(const std::string& path, const std::vector<Field>& fields, int count, MakeRecord record) {
    const int rl = RecordLength(fields);
    const int hl = 32 + 32 * int(fields.size()) + 1;
    std::string head(32, '\0');
    auto* h = reinterpret_cast<uint8_t*>(head.data());
    h[0] = 3;
    h[1] = 126;  // last update 2026-12-14
    h[2] = 12;
    h[3] = 14;
    rtl::StoreLE32(h + 4, uint32_t(count));
    rtl::StoreLE16(h + 8, uint16_t(hl));
    rtl::StoreLE16(h + 10, uint16_t(rl));
    for (const auto& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = char(f.length);
        d[17] = char(f.decimals);
        head += d;
    }
    head += '\r';
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(head.data(), 1, head.size(), out);
    std::string block;
    for (int i = 0; i < count; ++i) {
        record(i, block);
        if (block.size() > (1u << 20)) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    block += '\x1a';
    std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
}

}  // namespace xbbench
