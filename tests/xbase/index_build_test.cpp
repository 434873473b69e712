// Index builds on worker threads: the same files as a build on the calling thread alone, the
// same error for the first record that has none, and the cases that stay on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support/temp_dir.h"
#include "tests/xbase/xbtest.h"
#include "xbase/cdx.h"
#include "xbase/expression_dbf.h"
#include "xbase/index.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

namespace {

using namespace xbase;

constexpr int kRecords = 3000;

// Names with many repeats (for unique tags), signed numbers, dates with blanks, logicals and
// some deleted records. bad: record numbers whose date is no date, each with its own text.
std::vector<std::string> tableRows(const std::vector<int>& bad = {}) {
    std::mt19937 rng(11);
    static const char* parts[] = {"AL", "BO", "CY", "DA", "ED", "FI", "GU", "HA", "IV", "JO"};
    std::vector<std::string> rows;
    for (int i = 1; i <= kRecords; ++i) {
        std::string name;
        for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) name += parts[rng() % 10];
        char rec[64];
        const double num = double(int(rng() % 200001) - 100000) / 100.0;
        char born[9] = "        ";
        if (rng() % 10) std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + int(rng() % 120), 1 + int(rng() % 12), 1 + int(rng() % 28));
        for (size_t b = 0; b < bad.size(); ++b)
            if (bad[b] == i) std::snprintf(born, sizeof born, "19%02dXX01", int(b));
        std::snprintf(rec, sizeof rec, "%-12s%9.2f%s%c", name.c_str(), num, born, rng() % 2 ? 'T' : 'F');
        rows.push_back(rec);
    }
    return rows;
}

void makeTable(const std::string& path, const std::vector<int>& bad = {}, const std::string& password = "") {
    xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 12, 0}, {"NUM", 'N', 9, 2}, {"BORN", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
                    tableRows(bad), password);
    if (!password.empty()) return;
    // Every seventh record deleted.
    std::string bytes = xbtest::readFile(path);
    const size_t header = 32 + 32 * 4 + 1, length = 1 + 12 + 9 + 8 + 1;
    for (int r = 7; r <= kRecords; r += 7) bytes[header + size_t(r - 1) * length] = '*';
    xbtest::writeFile(path, bytes);
}

struct Tag {
    const char* key;
    const char* forExpr;
    bool unique, ascending;
};

enum class Format { NTX, NDX, MDX, CDX };

// Builds the tags into path with the given threads (1: the calling thread alone); gives the
// threads the last build used.
int build(Format format, XBO_dBaseFld& table, const std::string& path, const std::vector<Tag>& tags, int threads) {
    std::unique_ptr<XBobjIndexFile> file;
    switch (format) {
        case Format::NTX: file = std::make_unique<XBobjNTXFile>(&table, true, true, true, false, path); break;
        case Format::NDX: file = std::make_unique<XBobjNDXFile>(&table, true, true, true, false, path); break;
        case Format::MDX: file = std::make_unique<XBobjMDXFile>(&table, true, true, true, false, path); break;
        case Format::CDX: file = std::make_unique<XBobjCDXFile>(&table, true, true, true, false, path); break;
    }
    file->SetBuildThreads(threads, 0);
    int used = 0;
    char name[] = "T0";
    for (const Tag& t : tags) {
        file->AddTag(name, t.key, t.forExpr, t.unique, t.ascending);
        used = std::max(used, file->BuildThreadsUsed());
        ++name[1];
    }
    return used;
}

const std::vector<Tag> kTags = {
    {"NAME", "", false, true},
    {"NAME", "", true, true},
    {"NAME", "", false, false},
    {"NUM", "", false, true},
    {"NUM", "NUM > 0 .AND. .NOT. DELETED()", true, false},
    {"BORN", "", false, true},
    {"DTOS(BORN)+STR(NUM,9,2)", "", false, true},
    {"UPPER(SUBSTR(NAME,2,6))+IIF(FLAG,\"Y\",\"N\")", "MOD(RECNO(),3) = 1", false, true},
    {"FLAG", "", false, true},
};

TEST(ParallelIndexBuild, FilesEqualTheOneThreadBuildInEveryFormat) {
    qztest::TempDir dir;
    makeTable(dir.file("T.DBF"));
    std::filesystem::create_directory(dir.file("one"));
    std::filesystem::create_directory(dir.file("many"));
    XBO_dBaseFld table(dir.file("T.DBF"), "", false, false);
    table.GetRec(5);
    const std::string before = table.FieldGet(1);
    struct Case {
        Format format;
        const char* ext;
        bool manyTags;
    };
    for (const Case& c : {Case{Format::NTX, ".NTX", false}, Case{Format::NDX, ".NDX", false},
                          Case{Format::MDX, ".MDX", true}, Case{Format::CDX, ".CDX", true}}) {
        // One tag per file for the single-order formats, all tags in one file for the others.
        std::vector<std::vector<Tag>> sets;
        if (c.manyTags) sets.push_back(kTags);
        else
            for (const Tag& t : kTags)
                if (c.format != Format::NDX || (t.ascending && !*t.forExpr)) sets.push_back({t});
        for (size_t i = 0; i < sets.size(); ++i) {
            SCOPED_TRACE(std::string(c.ext) + " " + sets[i][0].key);
            // Of one name: the compound formats keep their name inside.
            const std::string name = "/I" + std::to_string(i) + c.ext;
            const std::string one = dir.file("one") + name, many = dir.file("many") + name;
            EXPECT_EQ(build(c.format, table, one, sets[i], 1), 1);
            EXPECT_EQ(build(c.format, table, many, sets[i], 4), 4);
            const std::string a = xbtest::readFile(one), b = xbtest::readFile(many);
            EXPECT_GT(a.size(), 1024u);
            EXPECT_TRUE(a == b);
        }
    }
    // The table stands where it stood.
    EXPECT_EQ(table.RecNum(), 5);
    EXPECT_EQ(table.FieldGet(1), before);
}

TEST(ParallelIndexBuild, ScrambledTablesAndIndexesToo) {
    qztest::TempDir dir;
    makeTable(dir.file("T.DBF"), {}, "SECRET");
    std::filesystem::create_directory(dir.file("one"));
    std::filesystem::create_directory(dir.file("many"));
    XBO_dBaseFld table(dir.file("T.DBF"), "SECRET", false, false);
    ASSERT_TRUE(table.Encrypted());
    const std::vector<Tag> tags = {kTags[1], kTags[6], kTags[7]};
    EXPECT_EQ(build(Format::CDX, table, dir.file("one/I.CDX"), tags, 1), 1);
    EXPECT_EQ(build(Format::CDX, table, dir.file("many/I.CDX"), tags, 4), 4);
    EXPECT_TRUE(xbtest::readFile(dir.file("one/I.CDX")) == xbtest::readFile(dir.file("many/I.CDX")));
    // The keys are those of the table's clear records.
    XBobjCDXFile f(&table, false, false, false, false, dir.file("many/I.CDX"));
    XBobjIndexTag& tag = *f.TagByNumber(0);
    const std::vector<std::string> rows = tableRows();
    std::string last;
    int keys = 0;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext), ++keys) {
        const std::string name = rows[size_t(r - 1)].substr(0, 12);
        EXPECT_LT(last, name);
        last = name;
    }
    EXPECT_GT(keys, 100);
}

TEST(ParallelIndexBuild, FirstRecordWithoutAKeyGivesTheOneThreadError) {
    qztest::TempDir dir;
    makeTable(dir.file("T.DBF"), {2900, 1700, 2200});
    XBO_dBaseFld table(dir.file("T.DBF"), "", false, false);
    const std::vector<Tag> tags = {{"DTOS(BORN)+NAME", "", false, true}};
    const std::string one = xbtest::xbMessage([&] { build(Format::NTX, table, dir.file("A.NTX"), tags, 1); });
    const std::string many = xbtest::xbMessage([&] { build(Format::NTX, table, dir.file("B.NTX"), tags, 4); });
    EXPECT_NE(one.find("1901XX01"), std::string::npos) << one;
    EXPECT_EQ(many, one);
    EXPECT_EQ(table.RecNum(), 1700);

    // An error procedure that returns: the build goes on, reporting each record in order.
    xbtest::ErrorRecorder errors;
    build(Format::CDX, table, dir.file("A.CDX"), tags, 1);
    const std::vector<xbtest::ErrorRecorder::Report> reported = errors.reports();
    errors.clear();
    EXPECT_EQ(build(Format::CDX, table, dir.file("B.CDX"), tags, 4), 4);
    // The first from the record the table stands on (1700), as the tag learns its key type.
    ASSERT_EQ(reported.size(), 4u);
    ASSERT_EQ(errors.count(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(errors.reports()[i].info, reported[i].info);
    EXPECT_NE(reported[1].info.find("1901XX01"), std::string::npos);
    EXPECT_NE(reported[2].info.find("1902XX01"), std::string::npos);
    EXPECT_NE(reported[3].info.find("1900XX01"), std::string::npos);
    EXPECT_TRUE(xbtest::readFile(dir.file("A.CDX")) == xbtest::readFile(dir.file("B.CDX")));
}

// DTOS and STR over a record source take stored days and numbers as they stand where that
// gives what evaluating their values gives; every other stored text goes the long way.
TEST(RecordSource, StoredDatesAndNumbersGiveWhatTheirValuesGive) {
    qztest::TempDir dir;
    std::vector<std::string> numbers = {"      0.00", "     -0.00", "       .50", "      -.50", "   0001.50", "      12.5",
                                        "     12.5 ", "   1.5E+02", "     +1.00", "  99999.99", " -99999.99",
                                        "1234567.89", "-123456.78", "     1.234", "         7", "          ",
                                        "      12.3.", "     1-2.0", "     0.005", "  -0000.01", "9999999.99"};
    std::vector<std::string> dates = {"20240229", "20230229", "00000000", "        ", "0000 101", "19991231",
                                      "00010101", "99991231", "2024 2 1", "20241301", "20240100", "2024022 "};
    std::mt19937 rng(17);
    for (int i = 0; i < 400; ++i) {
        char n[32];
        const int places = int(rng() % 4);
        std::snprintf(n, sizeof n, "%10.*f", places, double(int64_t(rng() % 2000001) - 1000000) / std::pow(10.0, rng() % 6));
        numbers.push_back(std::string(n).substr(0, 10));
    }
    std::vector<std::string> rows;
    for (size_t i = 0; i < numbers.size(); ++i) rows.push_back(numbers[i] + dates[i % dates.size()]);
    xbtest::makeDbf(dir.file("S.DBF"), 0x03, {{"N", 'N', 10, 2}, {"D", 'D', 8, 0}}, rows);
    XBO_dBaseFld table(dir.file("S.DBF"), "", false, false);
    xbtest::ErrorRecorder errors;  // bad values give their usual value and a report
    TxbDBFTableLink viaTable(table);
    TxbDBFRecordAccess record(table);
    TxbDBFExpUserLink viaRecord(record);
    int fast = 0;
    for (const char* text : {"STR(N,10,2)", "STR(N,12,4)", "STR(N,6,2)", "STR(N,10,0)", "STR(N,10,1)",
                             "STRZERO(N,10,2)", "STR(N)", "STR(N,3)", "DTOS(D)", "DTOS(D)+STR(N,11,3)"}) {
        TxbExpHandler slow(&viaTable.Link, false, text), quick(&viaRecord, false, text);
        for (int32_t r = 1; r <= table.RecordCount(); ++r) {
            table.GetRec(r);
            record.SetRecord(table.RecordBuffer(), r);
            std::string a, b;
            try {
                a = slow.Evaluate()->Text;
            } catch (const rtl::Exception&) {
                a = "error";
            }
            try {
                b = quick.Evaluate()->Text;
            } catch (const rtl::Exception&) {
                b = "error";
            }
            // The record source raises where the table reports: such a record is read again
            // through the table.
            if (b != "error") {
                EXPECT_EQ(b, a) << text << " of record " << r;
            }
            fast += b != "error";
        }
    }
    EXPECT_GT(fast, 3000);
}

// A table that hears every status report.
class ReportingTable : public XBO_dBaseFld {
public:
    using XBO_dBaseFld::XBO_dBaseFld;
    void ReportStatus(int32_t a, int32_t b, int32_t c) override { reports.push_back({a, b, c}); }
    std::vector<std::vector<int32_t>> reports;
};

TEST(ParallelIndexBuild, StaysOnOneThreadWhereThreadsCouldDiffer) {
    qztest::TempDir dir;
    makeTable(dir.file("T.DBF"));
    const std::vector<Tag> plain = {{"NAME", "", false, true}};
    const std::string expected = dir.file("E.NTX");
    // A table other programs may write meanwhile.
    {
        XBO_dBaseFld shared(dir.file("T.DBF"), "", false, true);
        ASSERT_EQ(build(Format::NTX, shared, expected, plain, 1), 1);
        EXPECT_EQ(build(Format::NTX, shared, dir.file("H.NTX"), plain, 4), 1);
        EXPECT_TRUE(xbtest::readFile(dir.file("H.NTX")) == xbtest::readFile(expected));
    }
    XBO_dBaseFld table(dir.file("T.DBF"), "", true, false);

    // A table of the application's own class: it may hook reads and reports.
    {
        ReportingTable reporting(dir.file("T.DBF"), "", false, false);
        EXPECT_EQ(build(Format::NTX, reporting, dir.file("R.NTX"), plain, 4), 1);
        EXPECT_TRUE(xbtest::readFile(dir.file("R.NTX")) == xbtest::readFile(expected));
        ASSERT_EQ(reporting.reports.size(), size_t(kRecords) + 2 + size_t(kRecords) + 2);
        EXPECT_EQ(reporting.reports[0], (std::vector<int32_t>{-1, 1, kRecords}));
        for (int r = 1; r <= kRecords; ++r) EXPECT_EQ(reporting.reports[size_t(r)], (std::vector<int32_t>{1, r, 0}));
        EXPECT_EQ(reporting.reports[size_t(kRecords) + 1], (std::vector<int32_t>{0, 0, 0}));
    }
    // A key that depends on the clock.
    EXPECT_EQ(build(Format::NTX, table, dir.file("D.NTX"), {{"DTOS(DATE())+NAME", "", false, true}}, 4), 1);
    // A condition over a memo field.
    {
        xbtest::makeDbf(dir.file("M.DBF"), 0x83, {{"NAME", 'C', 12, 0}, {"NOTES", 'M', 10, 0}},
                        std::vector<std::string>(1100, "SAME"));
        xbtest::makeMemoFile(dir.file("M.DBF"), 0x83);
        XBO_dBaseFld memo(dir.file("M.DBF"), "", false, false);
        EXPECT_EQ(build(Format::NTX, memo, dir.file("M.NTX"), {{"NAME", ".NOT. EMPTY(NOTES)", false, true}}, 4), 1);
        EXPECT_EQ(build(Format::NTX, memo, dir.file("N.NTX"), {{"NAME", "", false, true}}, 4), 4);
    }
    // A small table under the default threshold, and one thread asked for.
    {
        XBobjNTXFile f(&table, true, true, true, false, dir.file("S.NTX"));
        f.SetBuildThreads(4);
        f.AddTag("S", "NAME", "", false, true);
        EXPECT_EQ(f.BuildThreadsUsed(), 1);
    }
    EXPECT_EQ(build(Format::NTX, table, dir.file("O.NTX"), plain, 1), 1);
    // A record changed in the buffer and not written.
    table.GetRec(3);
    table.FieldPut(1, "ZZZ");
    EXPECT_EQ(build(Format::NTX, table, dir.file("C.NTX"), plain, 4), 1);
    EXPECT_TRUE(xbtest::readFile(dir.file("C.NTX")) == xbtest::readFile(expected));
    // Read again, the record is as on disk: the threads take the build again.
    table.GetRec(3);
    EXPECT_EQ(build(Format::NTX, table, dir.file("W.NTX"), plain, 4), 4);
    EXPECT_TRUE(xbtest::readFile(dir.file("W.NTX")) == xbtest::readFile(expected));
}

}  // namespace

namespace {

// Threads follow the work: a table of 100,000 records is built on the calling thread alone
// (starting workers and merging their runs would cost more than they save), larger ones on
// one worker for each 300,000 records up to the processors' number; threads given are taken.
TEST(ParallelIndexBuild, WorkersScaleWithTheRecords) {
    qztest::TempDir dir;
    constexpr int kSmall = 100000;
    std::vector<std::string> rows;
    rows.reserve(kSmall);
    for (int i = 0; i < kSmall; ++i) rows.push_back(std::to_string((i * 7919) % 100003));
    xbtest::makeDbf(dir.file("H.DBF"), 0x03, {{"NAME", 'C', 6, 0}}, rows);
    XBO_dBaseFld table(dir.file("H.DBF"), "", false, false);
    XBobjNTXFile f(&table, true, true, true, false, dir.file("H.NTX"));
    f.AddTag("H", "NAME", "", false, true);
    EXPECT_EQ(f.BuildThreadsUsed(), 1);
    EXPECT_EQ(f.BuildThreadsFor(kSmall), 1);
    EXPECT_EQ(f.BuildThreadsFor(600000), std::min(2, f.BuildThreads()));
    EXPECT_EQ(f.BuildThreadsFor(10000000), f.BuildThreads());
    f.SetBuildThreads(3, 1000);
    EXPECT_EQ(f.BuildThreadsFor(kSmall), 3);
    EXPECT_EQ(f.BuildThreadsFor(999), 1);
}

}  // namespace

namespace {

// A larger table whose keys spill past the sorter's pools: names from a small alphabet with
// many repeats, some of them prefixes of others, numbers of both signs, dates with blanks.
void makeLargeTable(const std::string& path, int records) {
    std::mt19937 rng(23);
    std::vector<std::string> rows;
    rows.reserve(size_t(records));
    for (int i = 0; i < records; ++i) {
        std::string name;
        for (int k = 0, n = 1 + int(rng() % 14); k < n; ++k) name += char('A' + rng() % (k < 2 ? 3 : 26));
        char born[9] = "        ";
        if (rng() % 20) std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + int(rng() % 60), 1 + int(rng() % 12), 1 + int(rng() % 28));
        char rec[64];
        std::snprintf(rec, sizeof rec, "%-16s%10.2f%s", name.c_str(), double(int(rng() % 400001) - 200000) / 100.0, born);
        rows.push_back(rec);
    }
    xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 16, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}}, rows);
}

// A record's value of a key, ordered as the index orders its type: texts byte by byte,
// numbers and dates by value (no date as the value given), logicals false first.
struct KeyValue {
    uint8_t type = xbtNone;
    std::string text;
    double number = 0;
    bool operator==(const KeyValue& o) const { return type == o.type && text == o.text && number == o.number; }
    bool operator<(const KeyValue& o) const { return type == xbtText ? text < o.text : number < o.number; }
};

KeyValue keyValue(const TxbExpValue& v, double noDate) {
    KeyValue k;
    k.type = v.Type;
    if (v.Type == xbtText) k.text = v.Text;
    else if (v.Type == xbtBoolean) k.number = v.Boolean;
    else if (v.Type == xbtDate && (v.Number == xbBlankDate || v.Julian() == 0)) k.number = noDate;
    else k.number = v.Number;
    return k;
}

// Reads a built index back and checks it against the table: each tag's header fields, and
// its keys in order with their record numbers, as the records' own values of the key and
// the condition (evaluated by the expression engine, apart from the index) give them.
void expectIndexReadsBack(Format format, XBO_dBaseFld& table, const std::string& path, const std::vector<Tag>& tags) {
    std::unique_ptr<XBobjIndexFile> file;
    switch (format) {
        case Format::NTX: file = std::make_unique<XBobjNTXFile>(&table, false, false, false, false, path); break;
        case Format::NDX: file = std::make_unique<XBobjNDXFile>(&table, false, false, false, false, path); break;
        case Format::MDX: file = std::make_unique<XBobjMDXFile>(&table, false, false, false, false, path); break;
        case Format::CDX: file = std::make_unique<XBobjCDXFile>(&table, false, false, false, false, path); break;
    }
    ASSERT_TRUE(file->Opened());
    ASSERT_EQ(file->TagCount(), int(tags.size()));
    // No date stands apart: each format puts it at one end or the other.
    const double noDate = -1e300;
    TxbDBFTableLink link(table);
    for (size_t i = 0; i < tags.size(); ++i) {
        const Tag& t = tags[i];
        SCOPED_TRACE(std::string(t.key) + (*t.forExpr ? std::string(" FOR ") + t.forExpr : ""));
        XBobjIndexTag& tag = *file->TagByNumber(int(i));
        if (format == Format::MDX || format == Format::CDX) {
            EXPECT_EQ(tag.Name(), "T" + std::to_string(i));
        }
        EXPECT_EQ(tag.KeyText(), t.key);
        EXPECT_EQ(tag.ForText(), t.forExpr);
        EXPECT_EQ(tag.HasFor(), *t.forExpr != 0);
        EXPECT_EQ(tag.Unique(), t.unique);
        EXPECT_EQ(tag.Ascending(), t.ascending);
        // what the records say
        TxbExpHandler key(&link.Link, false, t.key);
        std::unique_ptr<TxbExpHandler> cond;
        if (*t.forExpr) cond = std::make_unique<TxbExpHandler>(&link.Link, false, t.forExpr);
        std::vector<std::pair<KeyValue, int32_t>> rows;
        for (int32_t r = 1; r <= table.RecordCount(); ++r) {
            table.GetRec(r);
            if (cond && !cond->Evaluate()->Boolean) continue;
            rows.emplace_back(keyValue(*key.Evaluate(), noDate), r);
        }
        // what the index holds: the records in its order, each with its key as the tag
        // stores it (a text key without the blanks it ends in; numbers and dates are stored
        // in each format's own coding)
        std::vector<int32_t> records;
        std::vector<std::string> stored;
        for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext)) {
            records.push_back(r);
            stored.push_back(tag.CurrentKey().AsString());
        }
        // every record with a key, once; a unique tag one record of each key
        std::map<int32_t, KeyValue> valueOf;
        std::set<std::string> distinct;
        for (const auto& [v, r] : rows) valueOf[r] = v, distinct.insert(v.text + "|" + std::to_string(v.number));
        if (t.unique) {
            EXPECT_EQ(records.size(), distinct.size());
        } else {
            EXPECT_EQ(records.size(), rows.size());
        }
        std::set<int32_t> seen;
        size_t outOfOrder = 0, wrongKeys = 0, strangers = 0;
        for (size_t k = 0; k < records.size(); ++k) {
            const auto v = valueOf.find(records[k]);
            if (v == valueOf.end() || !seen.insert(records[k]).second) {
                ++strangers;
                continue;
            }
            // in the tag's order (a tag without a date puts it at either end, as its format does)
            if (k > 0 && valueOf.count(records[k - 1])) {
                const KeyValue& a = valueOf[records[k - 1]];
                const bool blank = v->second.number == noDate || a.number == noDate;
                // equal keys of an ascending tag in record order
                const bool before = t.ascending ? v->second < a || (a == v->second && records[k] < records[k - 1])
                                                : a < v->second;
                if (!blank && (before || (t.unique && a == v->second)) && ++outOfOrder == 1)
                    ADD_FAILURE() << "record " << records[k] << " (" << v->second.text << v->second.number << ") after record "
                                  << records[k - 1] << " (" << a.text << a.number << ")";
            }
            if (v->second.type == xbtText || v->second.type == xbtBoolean) {
                std::string want = v->second.type == xbtBoolean ? (v->second.number ? "T" : "F") : v->second.text;
                want.erase(want.find_last_not_of(' ') + 1);
                wrongKeys += stored[k] != want;
            }
        }
        // the records without a date together, at one end
        std::vector<size_t> blanks;
        for (size_t k = 0; k < records.size(); ++k)
            if (valueOf.count(records[k]) && valueOf[records[k]].number == noDate) blanks.push_back(k);
        if (!blanks.empty()) {
            EXPECT_EQ(blanks.back() - blanks.front() + 1, blanks.size());
            EXPECT_TRUE(blanks.front() == 0 || blanks.back() + 1 == records.size());
        }
        EXPECT_EQ(strangers, 0u) << "records without a key, or twice";
        EXPECT_EQ(outOfOrder, 0u);
        EXPECT_EQ(wrongKeys, 0u);
    }
}

const std::vector<Tag> kLargeTags = {{"NAME", "", false, true},
                                    {"NAME", "", true, false},
                                    {"DTOS(BORN)+STR(AMOUNT,10,2)", "", false, true},
                                    {"AMOUNT", "AMOUNT < 1000", false, false},
                                    {"BORN", "", true, true},
                                    {"UPPER(SUBSTR(NAME,3,5))", "", false, true}};

// The files the builds write read back as the table says, for every format and tag of the
// small table, and NTX tags (and all of them in one CDX) of a table large enough for several
// sorted runs; a build on four threads writes the very bytes of the build on one.
TEST(IndexBuildOutput, FilesHoldTheTablesKeysInOrder) {
    qztest::TempDir dir;
    makeTable(dir.file("T.DBF"));
    makeLargeTable(dir.file("L.DBF"), 90000);
    XBO_dBaseFld small(dir.file("T.DBF"), "", false, false);
    XBO_dBaseFld large(dir.file("L.DBF"), "", false, false);
    struct Case {
        const char* name;
        Format format;
        XBO_dBaseFld* table;
        std::vector<Tag> tags;
    };
    std::vector<Case> cases;
    const std::vector<std::pair<Format, const char*>> formats = {
        {Format::NTX, "NTX"}, {Format::NDX, "NDX"}, {Format::MDX, "MDX"}, {Format::CDX, "CDX"}};
    for (const auto& [format, ext] : formats) {
        if (format == Format::MDX || format == Format::CDX) {
            cases.push_back({ext, format, &small, kTags});
            continue;
        }
        for (size_t i = 0; i < kTags.size(); ++i)
            if (format != Format::NDX || (kTags[i].ascending && !*kTags[i].forExpr))
                cases.push_back({ext, format, &small, {kTags[i]}});
    }
    for (const Tag& t : kLargeTags)
        cases.push_back({"large NTX", Format::NTX, &large, {t}});
    // A compound file of several megabytes: its build's writes gather past many pages at once.
    cases.push_back({"large CDX", Format::CDX, &large, kLargeTags});
    ASSERT_EQ(cases.size(), 24u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.tags[0].key);
        std::string first;
        for (const int threads : {1, 4}) {
            // Of one name: the compound formats keep their name inside.
            const std::string folder = dir.file("on" + std::to_string(threads));
            std::filesystem::create_directories(folder);
            const std::string path = folder + "/B." + std::string(c.name).substr(c.name[0] == 'l' ? 6 : 0);
            std::filesystem::remove(path);
            build(c.format, *c.table, path, c.tags, threads);
            std::string bytes = xbtest::readFile(path);
            ASSERT_GT(bytes.size(), 2048u);
            if (threads == 1) {
                ASSERT_NO_FATAL_FAILURE(expectIndexReadsBack(c.format, *c.table, path, c.tags));
            }
            // the compound formats' header dates left out
            if (c.format == Format::MDX)
                for (const size_t at : {1, 2, 3, 44, 45, 46}) bytes[at] = 0;
            if (threads == 1) first = bytes;
            EXPECT_TRUE(bytes == first) << "threads " << threads;
        }
    }
}

// A rebuild into a new file writes it in large pieces, not page by page, and flushes it once
// before it can replace the old one (what it writes is checked above).
TEST(IndexBuildOutput, ARebuildWritesInLargePiecesAndFlushesOnce) {
    qztest::TempDir dir;
    makeLargeTable(dir.file("L.DBF"), 90000);
    XBO_dBaseFld table(dir.file("L.DBF"), "", false, false);
    struct Case {
        Format format;
        const char* ext;
        std::vector<Tag> tags;
    } const cases[] = {
        {Format::NTX, ".NTX", {kLargeTags[0]}},
        {Format::CDX, ".CDX", kLargeTags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string built = dir.file(std::string("L") + c.ext), rebuilt = dir.file(std::string("NEW") + c.ext);
        build(c.format, table, built, c.tags, 1);
        std::unique_ptr<XBobjIndexFile> file;
        if (c.format == Format::NTX) file = std::make_unique<XBobjNTXFile>(&table, false, false, true, false, built);
        else file = std::make_unique<XBobjCDXFile>(&table, false, false, true, false, built);
        ASSERT_TRUE(file->Opened());
        file->SetBuildThreads(1, 0);
        file->ReindexInto(rebuilt);
        const XBO_DiskFile::TSystemCalls calls = file->RebuildCalls();
        file.reset();
        const std::string bytes = xbtest::readFile(rebuilt);
        ASSERT_GT(bytes.size(), size_t(2) << 20);
        // Pieces of a megabyte or more, and for each tag a write or two more (the directory).
        const int64_t pages = int64_t(bytes.size()) / 512;
        EXPECT_LE(calls.Writes, int64_t(bytes.size() >> 20) + 2 + 2 * int64_t(c.tags.size())) << pages << " pages";
        EXPECT_LE(calls.WriteBehinds, calls.Writes);
        EXPECT_EQ(calls.Flushes, 1);
    }
}

}  // namespace
