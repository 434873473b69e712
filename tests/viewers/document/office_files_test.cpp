// The pieces of the office converters that are ours: CSV cells and the RTF tables built of them.
#include <gtest/gtest.h>

#include "platform/richedit/rtfreader.h"
#include "viewers/document/converters/office_files.h"

using officeconv::ParseCsv;

TEST(OfficeFiles, CsvCellsAsLibreOfficeQuotesThem) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        std::string csv;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
        {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
        {",,\n", {{"", "", ""}}},
        {"\"unterminated", {{"unterminated"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCsv(c.csv), c.rows) << c.csv;
}

TEST(OfficeFiles, SheetsBecomeRichTextWithTheirTextIntact) {
    std::string rtf = officeconv::SheetsToRtf({{"Sheet {1}", {{"a\\b", "\xC3\xA9t\xC3\xA9"}, {"long cell here", "1", "2"}}},
                                               {"Empty", {}}});
    richedit::TRtfDocument doc = richedit::ReadRtf(rtf);
    EXPECT_EQ(doc.PlainText(), "Sheet {1}\na\\b\t\xC3\xA9t\xC3\xA9\nlong cell here\t1\t2\nEmpty\n");
    ASSERT_EQ(doc.Paragraphs.size(), 4u);
    // Column stops after the widest cell of each column but the last.
    EXPECT_EQ(doc.Paragraphs[1].Format.Tabs, (std::vector<int>{14 * 120 + 240, 14 * 120 + 240 + 3 * 120 + 240}));
    EXPECT_EQ(doc.Paragraphs[2].Format.Tabs, doc.Paragraphs[1].Format.Tabs);
    EXPECT_TRUE(doc.Paragraphs[3].Format.Tabs.empty());
    EXPECT_TRUE(doc.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_FALSE(doc.Paragraphs[1].Runs[0].Format.Bold);
}

TEST(OfficeFiles, WideSheetsTakeSpaceInTheirCells) {
    // One row of 4,000 columns over 4,000 rows: the column stops are written once, not in
    // every row (they were 150 MB of RTF from a CSV of 8 KB).
    std::string csv = std::string(3999, ',') + "x\n" + std::string(3999, '\n') + "y";
    officeconv::TSheet sheet{"Wide", ParseCsv(csv)};
    ASSERT_EQ(sheet.Rows.size(), 4001u);
    std::string rtf = officeconv::SheetsToRtf({sheet});
    EXPECT_LT(rtf.size(), 200000u);
    richedit::TRtfDocument doc = richedit::ReadRtf(rtf);
    ASSERT_EQ(doc.Paragraphs.size(), 4002u);
    EXPECT_EQ(doc.Paragraphs[1].Format.Tabs.size(), 64u);  // as many as a paragraph keeps
    EXPECT_EQ(doc.Paragraphs[4001].Format.Tabs, doc.Paragraphs[1].Format.Tabs);
    EXPECT_EQ(doc.Paragraphs[4001].Runs.back().Text, "y");
}
