// The pieces of the office converters that are ours: CSV cells, the RTF tables built of them
// and the settings LibreOffice is started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/richedit/rtfreader.h"
#include "platform/rtl/temp_dir.h"
#include "platform/win/process.h"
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

namespace {

// The value of attribute NAME in the tag, empty when it has none.
std::string Attribute(const std::string& tag, const std::string& name) {
    size_t p = tag.find(" " + name + "=\"");
    if (p == std::string::npos) return {};
    p += name.size() + 3;
    return tag.substr(p, tag.find('"', p) - p);
}

// The properties the installed LibreOffice's configuration schema declares (outside its
// templates), each "/package.component/group/.../name" with its type.
std::map<std::string, std::string> SchemaProperties(const std::string& xcd) {
    std::map<std::string, std::string> props;
    std::vector<std::string> path;  // one entry per open element: its name in the node path
    int inTemplates = 0;
    for (size_t at = xcd.find('<'); at != std::string::npos; at = xcd.find('<', at + 1)) {
        size_t end = xcd.find('>', at);
        if (end == std::string::npos) break;
        std::string tag = xcd.substr(at, end - at + 1);
        if (tag[1] == '?' || tag[1] == '!') continue;
        if (tag[1] == '/') {
            if (path.empty()) continue;
            if (path.back() == "\x01templates") --inTemplates;
            path.pop_back();
            continue;
        }
        std::string element = tag.substr(1, tag.find_first_of(" />", 1) - 1), name = Attribute(tag, "oor:name");
        if (element == "prop" && !inTemplates) {
            std::string full;
            for (const auto& p : path)
                if (!p.empty() && p[0] != '\x01') full += "/" + p;
            props[full + "/" + name] = Attribute(tag, "oor:type");
        }
        if (tag[tag.size() - 2] == '/') continue;
        if (element == "templates") ++inTemplates, path.push_back("\x01templates");
        else if (element == "oor:component-schema") path.push_back(Attribute(tag, "oor:package") + "." + name);
        else if (element == "group" || element == "set") path.push_back(name);
        else path.push_back("\x01");  // value, component, prop...: no part of the path
    }
    return props;
}

}  // namespace

// Each setting the converters give LibreOffice's fresh profile names a property its schema
// declares, with a value of the property's type: a misspelt one would be ignored silently.
TEST(OfficeFiles, SafeSettingsAreInTheInstalledSchema) {
    std::string office = win::FindProgram("soffice");
    if (office.empty()) GTEST_SKIP() << "LibreOffice is not installed";
    std::error_code ec;
    auto schema = std::filesystem::canonical(office, ec).parent_path().parent_path() / "share/registry/main.xcd";
    std::ifstream in(schema, std::ios::binary);
    if (ec || !in) GTEST_SKIP() << "no configuration schema at " << schema;
    auto props = SchemaProperties(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    ASSERT_EQ(props["/org.openoffice.Office.Common/Security/Scripting/MacroSecurityLevel"], "xs:int");
    // the version a fresh profile is given as the one it last ran
    EXPECT_EQ(props["/org.openoffice.Setup/Product/ooSetupLastVersion"], "xs:string");
    ASSERT_FALSE(officeconv::SafeOfficeSettings().empty());
    for (const auto& s : officeconv::SafeOfficeSettings()) {
        std::string key = std::string(s.Path) + "/" + s.Name, value = s.Value;
        ASSERT_TRUE(props.count(key)) << key;
        if (props[key] == "xs:boolean") EXPECT_TRUE(value == "true" || value == "false") << key;
        else if (props[key] == "xs:int") EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << key;
        else ADD_FAILURE() << key << " is " << props[key];
    }
}

// A conversion with the profile the converters give LibreOffice: it names the installed
// version (the one LibreOffice reports) as the one it last ran, so the start is not taken for
// the first after an upgrade, which runs LibreOffice's drawing self-tests (they leave their
// log in the profile) and took most of every conversion's time.
TEST(OfficeFiles, AFreshProfileIsNotTakenForTheFirstStartAfterAnUpgrade) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    auto reported = win::RunProgram({"soffice", "--version"}, 60000, 1 << 16);
    ASSERT_EQ(reported.ExitCode, 0) << reported.Output;
    const std::string version = officeconv::OfficeVersion();
    ASSERT_FALSE(version.empty());
    EXPECT_NE(reported.Output.find(" " + version + "."), std::string::npos) << version << " / " << reported.Output;
    rtl::TTempDir work("qztest");
    std::ofstream(work.file("words.rtf"), std::ios::binary) << "{\\rtf1 Converted words\\par}";
    const std::string out = officeconv::RunLibreOffice(work.file("words.rtf"), "rtf:Rich Text Format", work.path());
    ASSERT_FALSE(out.empty());
    std::ifstream rtf(out + "/words.rtf", std::ios::binary);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(rtf), std::istreambuf_iterator<char>()).find("Converted words"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(work.file("profile/user/registrymodifications.xcu")));
    EXPECT_FALSE(std::filesystem::exists(work.file("profile/user/GraphicsRenderTests.log")));
}
