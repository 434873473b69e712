// The production index: the index file of the table's name that its header marks opens with
// the table and follows every write; one that is there but cannot be kept up to date is
// refused with its reason, and a missing one changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/test_support/temp_dir.h"
#include "tests/xbase/xbtest.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"

namespace {

using namespace xbase;

const std::string kIdx = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/";

std::string xbdump() { return std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump"; }

int32_t fileSize(const std::string& path) { return int32_t(std::filesystem::file_size(path)); }

struct SmallSet {
    const char* folder;
    const char* index;
};
const SmallSet kSmallSets[] = {{"cdx", "SMALL.CDX"}, {"mdx", "SMALL.MDX"}};

void copySmall(const SmallSet& set, const qztest::TempDir& dir) {
    xbtest::writeFile(dir.file("SMALL.DBF"), xbtest::readFile(kIdx + set.folder + "/SMALL.DBF"));
    xbtest::writeFile(dir.file(set.index), xbtest::readFile(kIdx + set.folder + "/" + set.index));
}

}  // namespace

// The tables and indexes Harbour (CDX) and xBaseJ (MDX) wrote: an edit, an append and a delete
// through the handler leave an index that xbdump and Perl's XBase::Index both read right: the
// new key finds the edited record, the old one no longer does, and every key is in order and
// agrees with its record.
TEST(ProductionIndex, WritesKeepTheOtherEnginesIndexRight) {
    if (!std::filesystem::exists(xbdump())) GTEST_SKIP() << "xbdump not built";
    for (const SmallSet& set : kSmallSets) {
        SCOPED_TRACE(set.index);
        qztest::TempDir dir;
        copySmall(set, dir);
        const std::string table = dir.file("SMALL.DBF"), index = dir.file(set.index);
        {
            XBO_dBHandler t(table, true, true);
            ASSERT_EQ(t.ProductionIndexFiles(), std::vector<std::string>{index});
            t.OpenProductionIndex();
            ASSERT_NE(t.TagByNumber(1), nullptr);
            EXPECT_EQ(t.Order(), nullptr);  // physical order stays
            t.GetRec(xbgFirst);
            EXPECT_EQ(t.RecNum(), 1);
            t.StringPut(1, "ZZZZ");
            t.PutRec(1);
            t.BlankRecord();
            t.StringPut(1, "Able");
            t.StringPut(2, "5");
            t.Append();
            EXPECT_EQ(t.RecNum(), 11);
            t.GetRec(3);
            t.DeleteRec();
            // a change that leaves the key as it was
            t.GetRec(5);
            t.StringPut(2, "62");
            t.PutRec(5);
        }
        int rc = -1;
        std::string out = xbtest::runCommand(xbdump() + " " + table + " --index " + index + " --tag NAME --seek ZZZZ", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("\n1 |ZZZZ|"), std::string::npos) << out;
        out = xbtest::runCommand(xbdump() + " " + table + " --index " + index + " --tag NAME --seek Mary", &rc);
        EXPECT_NE(out.find("\n9 |Mary|"), std::string::npos) << out;
        out = xbtest::runCommand(xbdump() + " " + table + " --index " + index + " --tag NAME --seek Able", &rc);
        EXPECT_NE(out.find("\n11 |Able|"), std::string::npos) << out;

        if (!xbtest::perlHasXBaseIndex()) continue;
        EXPECT_EQ(xbtest::perlWalkProblems(index, "NAME", table, 1), "");
    }
}

// The file: the table's name with .CDX beside a FoxPro table, .MDX beside a dBase one, either
// beside a version-0x03 table (both programs write those); found without regard to case,
// a name in the table's own case first.
TEST(ProductionIndex, IsFoundByTheTablesVersionAndName) {
    struct Case {
        const char* table;
        uint8_t version, flags;
        std::vector<const char*> present;
        std::vector<const char*> found;
    } cases[] = {
        {"T.DBF", 0x30, 1, {"T.CDX", "T.MDX"}, {"T.CDX"}},
        {"T.DBF", 0xF5, 1, {"T.CDX", "T.MDX"}, {"T.CDX"}},
        {"T.DBF", 0x8B, 1, {"T.CDX", "T.MDX"}, {"T.MDX"}},
        {"T.DBF", 0x83, 1, {"T.CDX", "T.MDX"}, {"T.MDX"}},
        {"T.DBF", 0x03, 1, {"T.CDX", "T.MDX"}, {"T.CDX", "T.MDX"}},
        {"T.DBF", 0x03, 1, {"T.MDX"}, {"T.MDX"}},
        {"T.DBF", 0x03, 0, {"T.CDX", "T.MDX"}, {}},  // not marked
        {"T.DBF", 0x30, 1, {"T.NTX", "T.IDX"}, {}},
        {"T.DBF", 0x30, 1, {"t.cdx"}, {"t.cdx"}},
        {"t.dbf", 0x30, 1, {"T.CDX", "t.cdx", "t.CDX"}, {"t.cdx"}},
        {"t.dbf", 0x30, 1, {"T.CDX", "t.CDX"}, {"t.CDX"}},
        {"t.dbf", 0x30, 1, {"T.CDX", "T.cdx"}, {"T.cdx"}},
        {"Calls.DBF", 0x30, 1, {"CALLS.CDX", "Calls.CDX", "calls.cdx"}, {"Calls.CDX"}},
        {"T.DBF", 0x30, 1, {"TT.CDX", "T.CDX.BAK"}, {}},
    };
    for (const Case& c : cases) {
        qztest::TempDir dir;
        std::string what = c.table + std::string(" ") + std::to_string(int(c.version));
        xbtest::makeDbf(dir.file(c.table), c.version, {{"NAME", 'C', 10, 0}}, {"ANNA"}, "", c.flags);
        for (const char* p : c.present) {
            xbtest::writeFile(dir.file(p), "x");
            what += std::string(" ") + p;
        }
        SCOPED_TRACE(what);
        XBO_dBHandler t(dir.file(c.table), false, true);
        std::vector<std::string> want;
        for (const char* f : c.found) want.push_back(dir.file(f));
        EXPECT_EQ(t.ProductionIndexFiles(), want);
    }
}

// Opened with the table, the index stays open when the other index files close, and naming it
// again opens no second copy.
TEST(ProductionIndex, StaysOpenWhenTheOtherIndexesClose) {
    qztest::TempDir dir;
    copySmall(kSmallSets[0], dir);
    XBO_dBHandler t(dir.file("SMALL.DBF"), true, true);
    t.OpenProductionIndex();
    EXPECT_TRUE(t.HoldsProductionIndex("SMALL.CDX"));
    EXPECT_TRUE(t.HoldsProductionIndex("small.cdx"));
    EXPECT_FALSE(t.HoldsProductionIndex("OTHER.CDX"));
    EXPECT_EQ(t.OpenIndex("SMALL.CDX"), -1);
    EXPECT_EQ(t.SetOrder("NAME"), 1);
    t.CloseIndexes();
    EXPECT_EQ(t.Order(), nullptr);
    ASSERT_NE(t.TagByNumber(1), nullptr);
    EXPECT_EQ(t.OpenIndexList("", ""), 1);
    ASSERT_NE(t.TagByNumber(1), nullptr);
    t.GetRec(2);
    t.StringPut(1, "Yvonne");
    t.PutRec(2);
    EXPECT_EQ(t.FindInTag("NAME", "Yvonne"), 2);
    EXPECT_EQ(t.FindInTag("NAME", "alice"), 0);
}

// A marked index that is there but cannot be kept up to date (damaged, a key the engine
// cannot make, too short to hold an index) is refused with its name and reason; nothing is
// opened and the file stays as it was.
TEST(ProductionIndex, OneThatCannotBeKeptUpToDateIsRefusedWithItsReason) {
    const std::string cdx = xbtest::readFile(kIdx + "cdx/SMALL.CDX");
    const std::string mdx = xbtest::readFile(kIdx + "mdx/SMALL.MDX");
    ASSERT_GT(cdx.size(), 2048u);
    ASSERT_GT(mdx.size(), 2048u);
    std::string badRoot = cdx;  // the directory's root is not on a node boundary
    badRoot[0] = 0x01;
    badRoot[1] = 0x01;
    std::string badKey = cdx;  // the tag's key names no field of the table
    // The tag's header follows the directory's header and root node; its key 512 bytes in.
    const size_t expr = badKey.find(std::string("NAME\0", 5), 1024 + 512 + 512);
    ASSERT_NE(expr, std::string::npos);
    badKey[expr + 3] = 'X';
    std::string badPages = mdx;  // no page size
    badPages[20] = badPages[21] = badPages[22] = badPages[23] = 0;
    // Harbour's index, whose tag ACTNAME holds the rows FOR ACTIVE: the condition names no field
    std::string badFor = xbtest::readFile(kIdx + "cdx/PEOPLE.CDX");
    const size_t cond = badFor.find(std::string("UPPER(NAME)\0ACTIVE\0", 19));
    ASSERT_NE(cond, std::string::npos);
    badFor[cond + 17] = 'X';
    struct Case {
        const char* table;
        const char* index;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"cdx/SMALL.DBF", "SMALL.CDX", badRoot, ""},
        {"cdx/SMALL.DBF", "SMALL.CDX", badKey, "the key of its tag NAME is one this program cannot compute"},
        {"cdx/SMALL.DBF", "SMALL.CDX", "", ""},
        {"cdx/SMALL.DBF", "SMALL.CDX", cdx.substr(0, 512), ""},
        {"cdx/PEOPLE.DBF", "PEOPLE.CDX", badFor, "the FOR condition of its tag ACTNAME is one this program cannot compute"},
        {"mdx/SMALL.DBF", "SMALL.MDX", badPages, ""},
        {"mdx/SMALL.DBF", "SMALL.MDX", "", ""},
        {"mdx/SMALL.DBF", "SMALL.MDX", mdx.substr(0, 300), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " of " + std::to_string(c.bytes.size()) + " bytes");
        qztest::TempDir dir;
        const std::string table = dir.file(std::filesystem::path(c.table).filename());
        xbtest::writeFile(table, xbtest::readFile(kIdx + c.table));
        const std::string memo = std::filesystem::path(kIdx + c.table).replace_extension(".FPT");
        if (std::filesystem::exists(memo)) std::filesystem::copy_file(memo, std::filesystem::path(table).replace_extension(".FPT"));
        xbtest::writeFile(dir.file(c.index), c.bytes);
        XBO_dBHandler t(table, true, true);
        const std::string message = xbtest::xbMessage([&] { t.OpenProductionIndex(); });
        EXPECT_NE(message.find("The production index " + dir.file(c.index) + " cannot be kept up to date: " + c.reason),
                  std::string::npos)
            << message;
        EXPECT_EQ(t.TagByNumber(1), nullptr);
        EXPECT_FALSE(t.HasIndex());
        EXPECT_EQ(xbtest::readFile(dir.file(c.index)), c.bytes);
    }
}

// A marked index that is not there: the table opens and takes edits as without one.
TEST(ProductionIndex, AMissingOneChangesNothing) {
    qztest::TempDir dir;
    xbtest::writeFile(dir.file("SMALL.DBF"), xbtest::readFile(kIdx + "cdx/SMALL.DBF"));
    XBO_dBHandler t(dir.file("SMALL.DBF"), true, true);
    EXPECT_TRUE(t.ProductionIndexFiles().empty());
    t.OpenProductionIndex();
    EXPECT_FALSE(t.HasIndex());
    t.GetRec(1);
    t.StringPut(1, "ZZZZ");
    t.PutRec(1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("SMALL.CDX")));
    EXPECT_EQ(xbtest::fieldTexts(dir.file("SMALL.DBF"), 1).at(1), "ZZZZ");
}

// An index the user may not write, beside a table the user may: refused with the reason. File
// modes do not bind the superuser, so the check runs as an unprivileged user (nobody).
TEST(ProductionIndex, OneThatCannotBeWrittenIsRefused) {
    qztest::TempDir dir;
    copySmall(kSmallSets[0], dir);
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(dir.file("SMALL.DBF").c_str(), 0666);
    ::chmod(dir.file("SMALL.CDX").c_str(), 0444);
    const std::string before = xbtest::readFile(dir.file("SMALL.CDX"));
    const int failed = xbtest::runAsNobody([&] {
        int failed = 0;
        XBO_dBHandler t(dir.file("SMALL.DBF"), true, true);
        try {
            t.OpenProductionIndex();
            failed |= 1;
        } catch (const EXbError& e) {
            if (std::string(e.what()).find("The production index " + dir.file("SMALL.CDX")) != 0) failed |= 2;
        }
        if (t.HasIndex()) failed |= 4;
        return failed;
    });
    // 1 opened, 2 another message, 4 an index open, 64 could not become nobody, 65 the table did not open.
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(xbtest::readFile(dir.file("SMALL.CDX")), before);
}

// Opening reads the index's headers, not its pages: a 40,000-record index opens on a few
// kilobytes.
TEST(ProductionIndex, OpeningReadsOnlyTheHeaders) {
    qztest::TempDir dir;
    std::vector<std::string> rows;
    for (int i = 0; i < 40000; ++i) rows.push_back(rtl::Format("N%08d", (i * 7919) % 40000));
    xbtest::makeDbf(dir.file("BIG.DBF"), 0x30, {{"NAME", 'C', 10, 0}}, rows, "", 1);
    {
        XBO_dBHandler t(dir.file("BIG.DBF"), true, false);
        XBobjCDXFile f(&t, true, true, true, false, dir.file("BIG.CDX"));
        f.AddTag("NAME", "NAME", "", false, true);
        f.AddTag("REV", "NAME", "", false, false);
    }
    ASSERT_GT(fileSize(dir.file("BIG.CDX")), 200000);
    auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return -1LL;
    };
    XBO_dBHandler t(dir.file("BIG.DBF"), true, true);
    const long long before = bytesRead();
    if (before < 0) GTEST_SKIP() << "/proc/self/io not readable";
    t.OpenProductionIndex();
    const long long read = bytesRead() - before;
    ASSERT_EQ(t.TagByNumber(2) != nullptr, true);
    EXPECT_LT(read, 16 * 1024) << read;
}
