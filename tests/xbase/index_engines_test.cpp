// Index files that other xBase engines share: the stored forms they write and read, seeks that
// answer as theirs do, and rebuilds that never lose the file they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "tests/test_support/temp_dir.h"
#include "tests/xbase/xbtest.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

namespace {

using namespace xbase;

const std::string kFixtures = std::string(QZ_FIXTURES_DIR) + "/xbase/";

std::vector<int32_t> walk(XBobjIndexTag& tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext)) out.push_back(r);
    return out;
}

std::vector<std::pair<std::string, int32_t>> keys(XBobjIndexTag& tag) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext))
        out.emplace_back(std::string(tag.CurrentKey().Bytes()), r);
    return out;
}

// ---- CDX tag directory -----------------------------------------------------------------------

struct LeafLayout {
    uint32_t recMask;
    int recBits, dupBits, trailBits, bytes, count;
};

LeafLayout leafLayout(const std::string& file, uint32_t node) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + node;
    return {rtl::LoadLE32(p + 14), p[20], p[21], p[22], p[23], rtl::LoadLE16(p + 2)};
}

// The directory's entries as an engine reads them that takes the record number to be every
// bit the counts leave: tag names and header offsets.
std::vector<std::pair<std::string, uint32_t>> directoryEntries(const std::string& file) {
    const uint32_t root = xbtest::le32At(file, 0);
    const LeafLayout l = leafLayout(file, root);
    const int recBits = 8 * l.bytes - l.dupBits - l.trailBits;
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + root;
    std::vector<std::pair<std::string, uint32_t>> out;
    std::string prev(10, ' ');
    size_t keyEnd = 512;
    for (int i = 0; i < l.count; ++i) {
        uint64_t v = 0;
        for (int k = l.bytes - 1; k >= 0; --k) v = (v << 8) | p[24 + i * l.bytes + k];
        const uint32_t rec = uint32_t(v & ((uint64_t(1) << recBits) - 1));
        const int dup = int((v >> recBits) & ((1u << l.dupBits) - 1));
        const int trail = int((v >> (recBits + l.dupBits)) & ((1u << l.trailBits) - 1));
        const int stored = 10 - dup - trail;
        if (stored < 0 || size_t(stored) > keyEnd) return {};
        keyEnd -= size_t(stored);
        std::string key = prev.substr(0, size_t(dup)) + std::string(reinterpret_cast<const char*>(p) + keyEnd, size_t(stored)) +
                          std::string(size_t(trail), ' ');
        prev = key;
        while (!key.empty() && key.back() == ' ') key.pop_back();
        out.emplace_back(key, rec);
    }
    return out;
}

// The other engines' own files pack the record number, duplicate and trailing counts into the
// whole entry; so must ours, also when tag headers lie beyond 16 MiB (32-bit offsets).
TEST(CdxDirectory, RecordNumbersTakeEveryBitTheCountsLeave) {
    for (const char* f : {"indexes/cdx/SMALL.CDX", "indexes/cdx/PEOPLE.CDX", "foxprodb/calls.CDX",
                          "foxprodb/types.CDX"}) {
        SCOPED_TRACE(f);
        const std::string file = xbtest::readFile(kFixtures + f);
        const LeafLayout l = leafLayout(file, xbtest::le32At(file, 0));
        EXPECT_EQ(l.recBits + l.dupBits + l.trailBits, 8 * l.bytes);
        EXPECT_EQ(uint64_t(l.recMask), (uint64_t(1) << l.recBits) - 1);
    }

    qztest::TempDir dir;
    // Keys of 240 random letters: two to a leaf and two to a branch, 40,000 of them fill 20 MiB.
    constexpr int kRecords = 40000;
    std::vector<std::string> rows;
    rows.reserve(kRecords);
    // What each tag must give back, key by key, in key order (record order among equal keys).
    std::vector<std::pair<std::string, int32_t>> wantText, wantDigit;
    uint64_t s = 88172645463325252ull;
    for (int i = 0; i < kRecords; ++i) {
        std::string r(241, ' ');
        for (int k = 0; k < 240; ++k) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            r[size_t(k)] = char('A' + s % 26);
        }
        r[240] = char('0' + i % 10);
        wantText.emplace_back(r.substr(0, 240), i + 1);
        wantDigit.emplace_back(r.substr(240), i + 1);
        rows.push_back(std::move(r));
    }
    std::sort(wantText.begin(), wantText.end());
    std::sort(wantDigit.begin(), wantDigit.end());
    xbtest::makeDbf(dir.file("BIG.DBF"), 0x03, {{"TEXT", 'C', 240, 0}, {"DIGIT", 'C', 1, 0}}, rows);
    rows.clear();
    XBO_dBaseFld table(dir.file("BIG.DBF"), "", true, false);
    {
        XBobjCDXFile f(&table, true, true, true, false, dir.file("BIG.CDX"));
        f.AddTag("TEXT", "TEXT", "", false, true);
        f.AddTag("DIGIT", "DIGIT", "", false, true);
        ASSERT_GT(f.TagByName("DIGIT")->HeaderOffset(), 16 << 20) << "the second tag's header lies beyond 16 MiB";
    }
    const std::string file = xbtest::readFile(dir.file("BIG.CDX"));
    const LeafLayout l = leafLayout(file, xbtest::le32At(file, 0));
    EXPECT_EQ(l.bytes, 5);
    EXPECT_EQ(l.recBits, 32);
    EXPECT_EQ(l.recBits + l.dupBits + l.trailBits, 8 * l.bytes);
    EXPECT_EQ(l.recMask, 0xFFFFFFFFu);
    const auto entries = directoryEntries(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "DIGIT");
    EXPECT_EQ(entries[1].first, "TEXT");
    EXPECT_GT(entries[0].second, uint32_t(16 << 20));
    EXPECT_EQ(entries[1].second, 1536u);
    // Our reader finds both tags again with every key of every record in order: a writer
    // whose gathered writes land on pages already on disk loses keys of one tag or the other.
    XBobjCDXFile again(&table, false, false, false, false, dir.file("BIG.CDX"));
    ASSERT_TRUE(again.Opened());
    for (const auto& [name, want] : {std::pair{"TEXT", &wantText}, std::pair{"DIGIT", &wantDigit}}) {
        SCOPED_TRACE(name);
        XBobjIndexTag* tag = again.TagByName(name);
        ASSERT_NE(tag, nullptr);
        const auto got = keys(*tag);
        ASSERT_EQ(got.size(), want->size());
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != (*want)[i] && wrong++ == 0)
                ADD_FAILURE() << "first wrong key at position " << i << ": record " << got[i].second << ", want record "
                              << (*want)[i].second;
        EXPECT_EQ(wrong, 0u) << "keys out of place";
    }
}

// ---- NTX dates -------------------------------------------------------------------------------

// No date is keyed as eight blanks, as Clipper keys it; a file whose blank dates another
// version keyed as "00000000" stays usable: its records change and leave no stale key.
TEST(NtxDates, NoDateIsEightBlanksAndZerosReadTheSame) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("D.DBF"), 0x03, {{"BORN", 'D', 8, 0}}, {"19480430", "        ", "20010101", "        "});
    XBO_dBHandler t(dir.file("D.DBF"), true, false);
    {
        XBobjNTXFile f(&t, true, true, true, false, dir.file("BORN.NTX"));
        f.AddTag("BORN", "BORN", "", false, true);
    }
    std::string file = xbtest::readFile(dir.file("BORN.NTX"));
    EXPECT_NE(file.find(std::string(8, ' ')), std::string::npos);
    EXPECT_EQ(file.find("00000000"), std::string::npos);
    XBobjIndexKeyData k;
    k.SetJulian(0);
    {
        XBobjNTXFile f(&t, false, false, true, false, dir.file("BORN.NTX"));
        f.TagByNumber(0)->NormalizeKey(k, true);
        EXPECT_EQ(k.AsString(), std::string(8, ' '));
    }
    // The blank key of record 4 (a leaf item: no child, the record number, the key) as the
    // other form.
    const size_t at = file.find(std::string("\0\0\0\0\x04\0\0\0", 8) + std::string(8, ' '));
    ASSERT_NE(at, std::string::npos);
    file.replace(at + 8, 8, "00000000");
    xbtest::writeFile(dir.file("BORN.NTX"), file);
    ASSERT_EQ(t.OpenIndex("BORN.NTX"), 0);
    t.SetOrder("BORN");
    EXPECT_EQ(walk(*t.Order()), (std::vector<int32_t>{2, 4, 1, 3}));
    t.SetExactKeyMatch(true);
    EXPECT_TRUE(t.Find(""));
    EXPECT_EQ(t.RecNum(), 2);
    // Both blank-date records get dates: no key is left behind.
    for (int32_t r : {4, 2}) {
        t.GetRec(r);
        t.FieldPut(1, r == 4 ? "19990101" : "19000101");
        t.PutRec(r);
    }
    const auto after = keys(*t.Order());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], (std::pair<std::string, int32_t>{"19000101", 2}));
    EXPECT_EQ(after[1], (std::pair<std::string, int32_t>{"19480430", 1}));
    EXPECT_EQ(after[2], (std::pair<std::string, int32_t>{"19990101", 4}));
}

// ---- seeks ---------------------------------------------------------------------------------

// Seeks through the table handler that land as the engines whose files these are land.
TEST(IndexSeek, AnswersAsTheOtherEnginesDo) {
    qztest::TempDir dir;
    std::vector<std::string> rows;
    // NUM N3, NAME C8, BORN D8: sixteen records of each of the names A and B.
    const char* nums[] = {"-50", " 12", "-51", "  0"};
    for (int i = 0; i < 32; ++i)
        rows.push_back(std::string(nums[i % 4]) + (i < 16 ? "AAA     " : "BBB     ") + (i % 3 ? "19480430" : "        "));
    xbtest::makeDbf(dir.file("S.DBF"), 0x03, {{"NUM", 'N', 3, 0}, {"NAME", 'C', 8, 0}, {"BORN", 'D', 8, 0}}, rows);
    {
        XBO_dBaseFld plain(dir.file("S.DBF"), "", true, false);
        XBobjNTXFile num(&plain, true, true, true, false, dir.file("NUM.NTX"));
        num.AddTag("NUM", "NUM", "", false, true);
        XBobjNTXFile namd(&plain, true, true, true, false, dir.file("NAMD.NTX"));
        namd.AddTag("NAMD", "NAME", "", false, false);
        XBobjCDXFile cdx(&plain, true, true, true, false, dir.file("S.CDX"));
        cdx.AddTag("NAMC", "NAME", "", false, false);
        cdx.AddTag("BORN", "BORN", "", false, true);
        cdx.AddTag("NAME", "NAME", "", false, true);
    }
    XBO_dBHandler t(dir.file("S.DBF"), true, false);
    ASSERT_EQ(t.OpenIndexList("NUM.NTX NAMD.NTX S.CDX", "NUM"), 0);
    t.SetExactKeyMatch(false);
    // A negative number as wide as the key.
    for (const char* key : {"-50", " -50", "-50.0"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(t.Find(key));
        EXPECT_EQ(t.RecNum(), 1);
    }
    // In a descending CDX tag the seek lands on the first of the equal keys in the tag's
    // order, so that seek-then-skip visits all sixteen.
    for (const char* tag : {"NAMC", "NAMD"}) {
        SCOPED_TRACE(tag);
        t.SetOrder(tag);
        ASSERT_TRUE(t.Find("AAA"));
        const int32_t first = t.RecNum();
        int visited = 0;
        for (; !t.IsEOF() && t.FieldGet(2).substr(0, 3) == "AAA"; t.Skip(1)) ++visited;
        EXPECT_EQ(visited, 16);
        t.GetRec(xbgFirst);
        t.Skip(16);
        EXPECT_EQ(t.FieldGet(2).substr(0, 3), "AAA");
        EXPECT_EQ(t.RecNum(), first) << "the first AAA in this order";
        // The empty key begins every key: the first record in order.
        ASSERT_TRUE(t.Find(""));
        t.GetRec(xbgFirst);
        const int32_t top = t.RecNum();
        t.Find("");
        EXPECT_EQ(t.RecNum(), top);
    }
    // A seek longer than the key is cut to the key's width.
    t.SetOrder("NAME");
    t.SetExactKeyMatch(true);
    EXPECT_TRUE(t.Find("BBB       and more"));
    EXPECT_EQ(t.FieldGet(2).substr(0, 3), "BBB");
    t.SetOrder("NAMC");
    EXPECT_TRUE(t.Find("AAA       and more"));
    // A date tag sought with text that is no yyyymmdd date finds nothing, not the blank dates.
    t.SetOrder("BORN");
    t.SetExactKeyMatch(false);
    for (const char* key : {"04/30/1948", "hello", "1948"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(t.Find(key));
    }
    EXPECT_TRUE(t.Find("19480430"));
    EXPECT_TRUE(t.Find(""));
    EXPECT_EQ(t.FieldGet(3), "        ");
}

// ---- rebuilds ------------------------------------------------------------------------------

// A rebuild that meets a key it cannot make leaves every index file as it was, and no file
// of its own behind.
TEST(IndexRebuild, AFailedRebuildKeepsTheOldFile) {
    struct Format {
        const char* file;
        std::function<void(XBO_dBaseFld&, const std::string&)> make;
    };
    const std::vector<Format> formats = {
        {"X.NTX", [](XBO_dBaseFld& t, const std::string& p) { XBobjNTXFile(&t, true, true, true, false, p).AddTag("N", "NUM", "", false, true); }},
        {"X.NDX", [](XBO_dBaseFld& t, const std::string& p) { XBobjNDXFile(&t, true, true, true, false, p).AddTag("N", "NUM", "", false, true); }},
        {"X.CDX", [](XBO_dBaseFld& t, const std::string& p) {
             XBobjCDXFile f(&t, true, true, true, false, p);
             f.AddTag("NAME", "NAME", "", false, true);
             f.AddTag("N", "NUM", "", false, true);
         }},
        {"X.MDX", [](XBO_dBaseFld& t, const std::string& p) {
             XBobjMDXFile f(&t, true, true, true, false, p);
             f.AddTag("NAME", "NAME", "", false, true);
             f.AddTag("N", "STR(NUM,5)", "", false, true);
         }},
    };
    for (const Format& fmt : formats) {
        SCOPED_TRACE(fmt.file);
        qztest::TempDir dir;
        xbtest::makeDbf(dir.file("N.DBF"), 0x03, {{"NAME", 'C', 6, 0}, {"NUM", 'N', 5, 0}},
                        {"ONE       1", "TWO       2", "THREE     3"});
        {
            XBO_dBaseFld plain(dir.file("N.DBF"), "", true, false);
            fmt.make(plain, dir.file(fmt.file));
        }
        const std::string before = xbtest::readFile(dir.file(fmt.file));
        // Letters in the number field of record 2.
        std::string table = xbtest::readFile(dir.file("N.DBF"));
        const size_t at = table.find("TWO");
        ASSERT_NE(at, std::string::npos);
        table.replace(at + 6, 5, "  abc");
        xbtest::writeFile(dir.file("N.DBF"), table);
        {
            XBO_dBHandler t(dir.file("N.DBF"), true, false);
            ASSERT_EQ(t.OpenIndex(fmt.file), 0);
            EXPECT_THROW(t.Reindex(), rtl::Exception);
            // Still open, still the old index.
            ASSERT_NE(t.IndexFile(1), nullptr);
            XBobjIndexFile* f = t.IndexFile(1);
            EXPECT_EQ(walk(*(f->TagCount() == 1 ? f->TagByNumber(0) : f->TagByName("N"))).size(), 3u);
        }
        EXPECT_TRUE(xbtest::readFile(dir.file(fmt.file)) == before) << "the failed rebuild changed the file";
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 2u) << "the table and its index, nothing more";
    }
}

// A rebuild killed halfway leaves its half-written copy (the name with "$"); the table and
// its index still open as before, and the next rebuild writes over the copy and leaves none.
TEST(IndexRebuild, ACopyLeftByAKilledRebuildIsNoHindrance) {
    struct Format {
        const char* file;
        const char* copy;
        std::function<void(XBO_dBaseFld&, const std::string&)> make;
    } formats[] = {
        {"X.NTX", "X$.NTX", [](XBO_dBaseFld& t, const std::string& p) {
             XBobjNTXFile(&t, true, true, true, false, p).AddTag("X", "NUM", "", false, true);
         }},
        {"X.MDX", "X$.MDX", [](XBO_dBaseFld& t, const std::string& p) {
             XBobjMDXFile(&t, true, true, true, false, p).AddTag("N", "STR(NUM,5)", "", false, true);
         }},
    };
    for (const Format& fmt : formats) {
        SCOPED_TRACE(fmt.file);
        qztest::TempDir dir;
        xbtest::makeDbf(dir.file("N.DBF"), 0x03, {{"NUM", 'N', 5, 0}}, {"    3", "    1", "    2"});
        {
            XBO_dBaseFld plain(dir.file("N.DBF"), "", true, false);
            fmt.make(plain, dir.file(fmt.file));
        }
        const std::string index = xbtest::readFile(dir.file(fmt.file));
        xbtest::writeFile(dir.file(fmt.copy), index.substr(0, 700) + std::string(3000, '\x5A'));
        auto order = [&](XBO_dBHandler& t) {
            XBobjIndexFile* f = t.IndexFile(1);
            return f ? walk(*f->TagByNumber(0)) : std::vector<int32_t>{};
        };
        {
            XBO_dBHandler t(dir.file("N.DBF"), true, false);
            ASSERT_EQ(t.OpenIndex(fmt.file), 0);
            EXPECT_EQ(order(t), (std::vector<int32_t>{2, 3, 1}));
            t.Reindex();
            EXPECT_EQ(order(t), (std::vector<int32_t>{2, 3, 1}));
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file(fmt.copy)));
        XBO_dBHandler again(dir.file("N.DBF"), false, false);
        ASSERT_EQ(again.OpenIndex(fmt.file), 0);
        EXPECT_EQ(order(again), (std::vector<int32_t>{2, 3, 1}));
    }
}

// A table opened for reading leaves its indexes as they are: none is replaced behind it.
TEST(IndexRebuild, AReadOnlyTableRebuildsNothing) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("N.DBF"), 0x03, {{"NUM", 'N', 5, 0}}, {"    3", "    1", "    2"});
    {
        XBO_dBaseFld plain(dir.file("N.DBF"), "", true, false);
        XBobjNTXFile(&plain, true, true, true, false, dir.file("X.NTX")).AddTag("X", "NUM", "", false, true);
    }
    const std::string before = xbtest::readFile(dir.file("X.NTX"));
    XBO_dBHandler t(dir.file("N.DBF"), false, false);
    ASSERT_EQ(t.OpenIndex("X.NTX"), 0);
    EXPECT_NE(xbtest::xbMessage([&] { t.Reindex(); }).find("File access denied"), std::string::npos);
    EXPECT_TRUE(xbtest::readFile(dir.file("X.NTX")) == before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("X$.NTX")));
}

// A good rebuild still replaces the file, through the dump tool too.
TEST(IndexRebuild, TheDumpToolRebuildsOrLeavesTheFile) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("N.DBF"), 0x03, {{"NUM", 'N', 5, 0}}, {"    3", "    1", "    2"});
    {
        XBO_dBaseFld plain(dir.file("N.DBF"), "", true, false);
        XBobjNTXFile(&plain, true, true, true, false, dir.file("N.NTX")).AddTag("N", "NUM", "", false, true);
    }
    auto order = [&] {
        XBO_dBaseFld plain(dir.file("N.DBF"), "", false, false);
        XBobjNTXFile f(&plain, false, false, false, false, dir.file("N.NTX"));
        return f.Opened() ? walk(*f.TagByNumber(0)) : std::vector<int32_t>{};
    };
    const std::string ntx = xbtest::readFile(dir.file("N.NTX"));
    // Damage the index: a rebuild makes it whole again.
    xbtest::writeFile(dir.file("N.NTX"), ntx.substr(0, 1024) + std::string(ntx.size() - 1024, '\0'));
    int rc = -1;
    xbtest::runCommand(tool + " reindex " + dir.file("N.DBF") + " " + dir.file("N.NTX") + " 2>&1", &rc);
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    EXPECT_EQ(order(), (std::vector<int32_t>{2, 3, 1}));
    const std::string rebuilt = xbtest::readFile(dir.file("N.NTX"));
    std::string table = xbtest::readFile(dir.file("N.DBF"));
    table.replace(table.find("    1"), 5, "  abc");
    xbtest::writeFile(dir.file("N.DBF"), table);
    const std::string out = xbtest::runCommand(tool + " reindex " + dir.file("N.DBF") + " " + dir.file("N.NTX") + " 2>&1", &rc);
    EXPECT_EQ(WEXITSTATUS(rc), 1) << out;
    EXPECT_TRUE(xbtest::readFile(dir.file("N.NTX")) == rebuilt) << "the failed rebuild changed the file";
    EXPECT_FALSE(std::filesystem::exists(dir.file("N$.NTX")));
}

// ---- messages ------------------------------------------------------------------------------

// A damaged index is named as it is on disk, with what is wrong with it.
TEST(IndexMessages, NameTheIndexAndTheFault) {
    qztest::TempDir dir;
    std::vector<std::string> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(std::to_string(100 + i));
    xbtest::makeDbf(dir.file("AGE.DBF"), 0x03, {{"AGE", 'C', 3, 0}}, rows);
    XBO_dBaseFld table(dir.file("AGE.DBF"), "", true, false);
    {
        XBobjNTXFile f(&table, true, true, true, false, dir.file("AGE_ROOTLOOP.NTX"));
        f.AddTag("AGE", "AGE", "", false, true);
    }
    std::filesystem::rename(dir.file("AGE_ROOTLOOP.NTX"), dir.file("Age_rootloop.ntx"));
    std::string s = xbtest::readFile(dir.file("Age_rootloop.ntx"));
    const uint32_t root = xbtest::le32At(s, 4);
    const uint16_t slot0 = uint16_t(uint8_t(s[root + 2]) | uint8_t(s[root + 3]) << 8);
    ASSERT_NE(xbtest::le32At(s, root + slot0), 0u) << "the root is expected to be a branch page";
    for (int i = 0; i < 4; ++i) s[root + slot0 + size_t(i)] = char(root >> (8 * i));
    xbtest::writeFile(dir.file("Age_rootloop.ntx"), s);
    XBobjNTXFile f(&table, false, false, false, false, dir.file("Age_rootloop.ntx"));
    ASSERT_TRUE(f.Opened());
    const std::string message = xbtest::xbMessage([&] { walk(*f.TagByNumber(0)); });
    EXPECT_EQ(message, "Index file corrupted - Age_rootloop.ntx: the pages at " + std::to_string(root) +
                           " lead back to themselves");
}

}  // namespace
