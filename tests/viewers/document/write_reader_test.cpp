// Write documents whose character runs are many or out of order, read straight to RTF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "viewers/document/converters/write_reader.h"

namespace {

struct CharRun {
    uint32_t Limit;
    bool Bold;
};
// Pages of runs: where each page's first run starts, then the runs.
using Pages = std::vector<std::pair<uint32_t, std::vector<CharRun>>>;

// A Write file of the text and pages of character runs (at most 20 a page); no paragraph
// pages. A page's runs start where the page says and follow each other.
std::vector<uint8_t> WriteFile(const std::string& text, const Pages& pages) {
    const uint32_t fcMac = 128 + uint32_t(text.size());
    const size_t pnChar = (fcMac + 127) / 128;
    std::vector<uint8_t> d((pnChar + pages.size()) * 128, 0);
    rtl::StoreLE16(d.data(), 0xBE31);
    rtl::StoreLE16(d.data() + 4, 0xAB00);
    rtl::StoreLE32(d.data() + 14, fcMac);
    rtl::StoreLE16(d.data() + 18, uint16_t(pnChar + pages.size()));
    rtl::StoreLE16(d.data() + 20, uint16_t(pnChar + pages.size()));
    std::copy(text.begin(), text.end(), d.begin() + 128);
    for (size_t p = 0; p < pages.size(); ++p) {
        uint8_t* pg = d.data() + (pnChar + p) * 128;
        rtl::StoreLE32(pg, pages[p].first);
        const auto& runs = pages[p].second;
        for (size_t i = 0; i < runs.size(); ++i) {
            rtl::StoreLE32(pg + 4 + i * 6, runs[i].Limit);
            rtl::StoreLE16(pg + 8 + i * 6, runs[i].Bold ? 120 : 0xFFFF);
        }
        pg[124] = 2;  // the bold run's property bytes: cch, then flags in the second
        pg[126] = 1;
        pg[127] = uint8_t(runs.size());
    }
    return d;
}

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(WriteReader, RunsApplyWhereverTheirPagesLie) {
    const std::string text = "Title rest";
    const std::string expected = "\\plain\\fs24\\b Title\\plain\\fs24  rest}";
    struct Case {
        const char* name;
        Pages pages;
    } cases[] = {
        {"one page in order", {{128, {{133, true}, {138, false}}}}},
        {"a page each", {{128, {{133, true}}}, {133, {{138, false}}}}},
        {"pages in reverse order", {{133, {{138, false}}}, {128, {{133, true}}}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> d = WriteFile(text, c.pages);
        ASSERT_TRUE(writeconv::IsWrite(d)) << c.name;
        std::string rtf = writeconv::ToRtf(d);
        EXPECT_NE(rtf.find(expected), std::string::npos) << c.name << ": " << rtf;
    }
}

TEST(WriteReader, ThousandsOfRunsInALongText) {
    // 2 MB of text in runs of 16 bytes, bold and plain by turns. Looking each byte up in
    // every run made this take minutes.
    const std::string text(2 << 20, 'x');
    Pages pages;
    uint32_t fc = 128;
    bool bold = true;
    while (fc < 128 + text.size()) {
        auto& page = pages.emplace_back(fc, std::vector<CharRun>{}).second;
        for (int i = 0; i < 20 && fc < 128 + text.size(); ++i, bold = !bold) page.push_back({fc += 16, bold});
    }
    std::string rtf = writeconv::ToRtf(WriteFile(text, pages));
    EXPECT_EQ(Count(rtf, "\\plain"), text.size() / 16);
    EXPECT_EQ(Count(rtf, "\\b "), text.size() / 32);
    EXPECT_EQ(Count(rtf, "x"), text.size());
}
