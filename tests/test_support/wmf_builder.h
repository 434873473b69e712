// Windows metafiles built by hand, record by record, for the tests of the players.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qztest {

// A Windows metafile under construction: the placeable header, the standard header and
// records of 16-bit words.
class WmfBuilder {
public:
    // without the placeable header: the records alone say how large the picture is
    WmfBuilder() { standardHeader(); }
    WmfBuilder(int16_t l, int16_t t, int16_t r, int16_t b, uint16_t inch) {
        put32(0x9AC6CDD7);
        put16(0);
        for (int16_t v : {l, t, r, b}) put16(uint16_t(v));
        put16(inch);
        put32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(FData[i] | FData[i + 1] << 8);
        put16(sum);
        standardHeader();
    }
    WmfBuilder& Record(uint16_t function, std::vector<uint16_t> params) {
        FMaxRecord = std::max<uint32_t>(FMaxRecord, uint32_t(3 + params.size()));
        put32(uint32_t(3 + params.size()));
        put16(function);
        for (uint16_t w : params) put16(w);
        return *this;
    }
    // with the header's size, object count and largest record filled in
    std::vector<uint8_t> Finish() {
        Record(0, {});
        const uint32_t words = uint32_t((FData.size() - FHeader) / 2);
        auto set32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) FData[at + size_t(k)] = uint8_t(v >> (8 * k));
        };
        set32(FHeader + 6, words);
        FData[FHeader + 10] = 4;
        set32(FHeader + 12, FMaxRecord);
        return FData;
    }
    static std::vector<uint16_t> Color(uint8_t r, uint8_t g, uint8_t b) { return {uint16_t(r | g << 8), b}; }

private:
    void standardHeader() {
        FHeader = FData.size();
        for (uint16_t w : {1, 9, 0x300, 0, 0, 3, 0, 0, 0}) put16(w);
    }
    void put16(uint16_t v) { FData.push_back(uint8_t(v)), FData.push_back(uint8_t(v >> 8)); }
    void put32(uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); }
    std::vector<uint8_t> FData;
    size_t FHeader = 0;
    uint32_t FMaxRecord = 3;
};

}  // namespace qztest
