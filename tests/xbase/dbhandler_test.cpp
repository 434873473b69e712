// The table handler: index order, key search, ranges, filters and indexes kept up to date.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_support/temp_dir.h"
#include "tests/xbase/xbtest.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

namespace {

using namespace xbase;

// Root of the fixture sets: each subfolder (ntx, cdx, ndx, mdx) holds tables and indexes, plus an
// expected/ folder of record-number lists that the tests read from here rather than from the
// temporary copy.
const std::string kIdx = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/";

// Reads one integer per line and skips blank lines. A missing file gives an empty list because the
// first getline fails. A line that is not a number makes std::stoi throw.
std::vector<int32_t> readList(const std::string& path) {
    std::vector<int32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::stoi(line));
    return out;
}

// Walks the table through the handler from first to end of file, so the current order, scope and
// filter all apply. It leaves the record pointer at end of file, so callers that go on reading
// must position it again.
std::vector<int32_t> tableOrder(XBO_dBHandler& t) {
    std::vector<int32_t> out;
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) out.push_back(t.RecNum());
    return out;
}

// Walks the tag itself rather than the table, so no scope or filter applies and every key the tag
// holds is listed. Each key is paired with the record number that Navigate returned, in the tag's
// navigation order; a return of zero or less ends the walk.
std::vector<std::pair<std::string, int32_t>> tagKeys(XBobjIndexTag& tag) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext))
        out.emplace_back(std::string(tag.CurrentKey().Bytes()), r);
    return out;
}

// Copies only the regular files of one set into the temporary folder, flat by file name; the
// expected/ subfolder is left behind. copy_file throws if a file of that name is already there, so
// each set goes into a fresh folder.
void copyFixtures(const std::string& set, const qztest::TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(kIdx + set))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
}

// Reads a whole file in binary so that snapshots compare exact bytes, headers included.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record whose key cannot be made (a zero divisor in MOD, a number too wide for its slot) is
// refused before anything is written: the table and every index stay as they were.
TEST(TableHandler, KeyThatCannotBeMadeLeavesTableAndIndexesUnchanged) {
    qztest::TempDir dir;
    // NAME is 8 wide and A and B are 5 wide each, so "ONE         7    2" is ONE, A=7, B=2.
    // MOD(A,B) gives 1, 1 and 2 for the three rows.
    xbtest::makeDbf(dir.file("K.DBF"), 0x03, {{"NAME", 'C', 8, 0}, {"A", 'N', 5, 0}, {"B", 'N', 5, 0}},
                    {"ONE         7    2", "TWO         9    4", "THREE      11    3"});
    // The table and these five index files make up the snapshot that every refused write must
    // leave byte for byte.
    const std::vector<std::string> files = {"MODN.NTX", "MODD.NDX", "K.MDX", "K.CDX", "WIDE.NTX"};
    {
        // The indexes are built through a plain field-level table inside their own block, so every
        // builder is gone before the handler opens the same files.
        XBO_dBaseFld plain(dir.file("K.DBF"), "", true, false);
        XBobjNTXFile a(&plain, true, true, true, false, dir.file("MODN.NTX"));
        // AddTag takes name, key expression, FOR text, unique and ascending, as
        // TagsCountersAndRenames reads back. Two tags key on MOD(A,B) alone and two on
        // STR(MOD(A,B),3)+NAME, so both numeric and character keys meet a zero divisor.
        a.AddTag("MODN", "MOD(A,B)", "", false, true);
        XBobjNDXFile b(&plain, true, true, true, false, dir.file("MODD.NDX"));
        b.AddTag("MODD", "STR(MOD(A,B),3)+NAME", "", false, true);
        XBobjMDXFile c(&plain, true, true, true, false, dir.file("K.MDX"));
        c.AddTag("MODM", "MOD(A,B)", "", false, true);
        XBobjCDXFile d(&plain, true, true, true, false, dir.file("K.CDX"));
        d.AddTag("MODC", "STR(MOD(A,B),3)+NAME", "", false, true);
        XBobjNTXFile e(&plain, true, true, true, false, dir.file("WIDE.NTX"));
        // A*B with both fields at 99999 gives 9999800001, ten digits, which the cases below use as
        // the key too wide for its slot.
        e.AddTag("WIDE", "A*B", "", false, true);
    }
    XBO_dBHandler t(dir.file("K.DBF"), true, false);
    // All five files are opened on one handler, so each write must make a key for all five tags
    // before anything is written.
    ASSERT_EQ(t.OpenIndexList("MODN.NTX MODD.NDX K.MDX K.CDX WIDE.NTX", "MODN"), 0);
    auto snapshot = [&] {
        std::vector<std::string> out = {fileBytes(dir.file("K.DBF"))};
        for (const std::string& f : files) out.push_back(fileBytes(dir.file(f)));
        return out;
    };
    // Flushing before the first snapshot keeps anything left buffered from opening out of the
    // comparison. Only the failed writes can then change the bytes.
    t.Flush();
    const auto before = snapshot();
    struct Case {
        const char* what;
        int32_t record;  // 0: appended
        double a, b;
    };
    // Record 0 means blank the buffer and append; any other number means load that record and
    // rewrite it in place. b=0 hits the zero divisor in the MOD tags, and 99999*99999 overflows
    // the WIDE key.
    const Case cases[] = {{"append, zero divisor", 0, 5, 0},
                          {"edit, zero divisor", 2, 9, 0},
                          {"append, key wider than its slot", 0, 99999, 99999},
                          {"edit, key wider than its slot", 3, 99999, 99999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record) t.GetRec(c.record);
        else t.BlankRecord();
        t.StringPut(1, "BAD");
        t.NumberPut(2, c.a);
        t.NumberPut(3, c.b);
        // Only one of PutRec or Append runs, and it must throw rtl::Exception before any file is
        // touched.
        EXPECT_THROW(c.record ? t.PutRec(c.record) : t.Append(), rtl::Exception);
        // Flushing after the throw pushes out anything a partial write left in a buffer, so the
        // snapshot would catch it.
        t.Flush();
        // A refused append must not raise the record count either.
        EXPECT_EQ(t.RecordCount(), 3);
        EXPECT_TRUE(snapshot() == before) << "a file changed";
    }
    // The indexes are still whole and kept up to date by a record that can be keyed.
    t.BlankRecord();
    t.StringPut(1, "FOUR");
    // 8 mod 5 = 3 and 8*5 = 40, so this record can be keyed in every tag.
    t.NumberPut(2, 8);
    t.NumberPut(3, 5);
    t.Append();
    EXPECT_EQ(t.RecordCount(), 4);
    // Tags are numbered from 1 across the opened files in list order, five here. Each must hold
    // exactly one key per record, and none for the refused writes.
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(tagKeys(*t.TagByNumber(k)).size(), 4u) << k;
}

TEST(TableHandler, ListsInIndexOrderAndFinds) {
    qztest::TempDir dir;
    copyFixtures("ntx", dir);
    XBO_dBHandler t(dir.file("PEOPLE.DBF"), true, false);
    // With no order set, Find has no tag to search, so it fails and leaves the table at end of
    // file.
    EXPECT_FALSE(t.Find("X"));  // no order
    EXPECT_TRUE(t.IsEOF());
    // The list may mix commas, spaces, semicolons and quoted names. The second argument selects
    // the controlling tag by name.
    EXPECT_EQ(t.OpenIndexList("NAME.NTX, AGE.NTX ;\"BORN.NTX\"", "AGE"), 0);
    // Opening a file already in the list is refused with -1.
    EXPECT_EQ(t.OpenIndex("NAME.NTX"), -1);
    EXPECT_EQ(t.Order()->Name(), "AGE");
    EXPECT_EQ(tableOrder(t), readList(kIdx + "ntx/expected/PEOPLE.AGE.txt"));
    // Tag names match without regard to case, and the result is the tag's 1-based number, NAME
    // being the first opened.
    EXPECT_EQ(t.SetOrder("name"), 1);
    EXPECT_EQ(tableOrder(t), readList(kIdx + "ntx/expected/PEOPLE.NAME.txt"));
    EXPECT_THROW(t.SetOrder("NOSUCH"), EXbError);
    EXPECT_EQ(t.TagByNumber(3)->Name(), "BORN");
    // Past the last of the three tags TagByNumber gives nullptr rather than throwing.
    EXPECT_EQ(t.TagByNumber(4), nullptr);

    // A prefix finds its first key unless the exact flag is on.
    std::string name;
    // Scans forward from record 7 until NAME has no leading blank and its last non-blank character
    // sits at index 4 or later, so the name has at least five characters. An all-blank name gives
    // npos from find_first_not_of and is skipped by the first clause.
    for (int32_t r = 7; name.find_first_not_of(' ') == std::string::npos || name.find_first_not_of(' ') > 0 ||
                        name.find_last_not_of(' ') < 4;
         ++r) {
        t.GetRec(r);
        name = t.StringGet("NAME");
    }
    std::string upper = name;
    // Both sides are compared in upper case, so the check holds however the stored name is cased.
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    ASSERT_GT(upper.size(), 3u);
    t.SetExactKeyMatch(false);
    // With exact matching off, a three-character prefix of a name of at least five characters
    // finds a key that starts with it.
    EXPECT_TRUE(t.Find(upper.substr(0, 3)));
    std::string got = t.StringGet("NAME");
    for (char& c : got) c = char(std::toupper(uint8_t(c)));
    EXPECT_EQ(got.substr(0, 3), upper.substr(0, 3));
    t.SetExactKeyMatch(true);
    // With exact matching on, the prefix plus a byte that no name contains finds nothing and
    // leaves end of file set.
    EXPECT_FALSE(t.Find(upper.substr(0, 3) + "\x01"));
    EXPECT_TRUE(t.IsEOF());
    // Trailing blanks are trimmed before the whole name is searched with exact matching on.
    upper.erase(upper.find_last_not_of(' ') + 1);
    EXPECT_TRUE(t.Find(upper));
    // An unknown tag name gives -1. For a known tag the test only needs a result above -2.
    EXPECT_GT(t.FindInTag("AGE", "  5"), -2);
    EXPECT_EQ(t.FindInTag("NOSUCH", "A"), -1);

    // Skip through the order.
    t.GetRec(xbgFirst);
    const auto order = readList(kIdx + "ntx/expected/PEOPLE.NAME.txt");
    t.Skip(5);
    EXPECT_EQ(t.RecNum(), order[5]);
    t.Skip(-2);
    EXPECT_EQ(t.RecNum(), order[3]);
    t.Skip(0);
    EXPECT_EQ(t.RecNum(), order[3]);
    t.GetRec(xbgLast);
    // Skipping past the last key sets end of file but leaves RecNum on the last record in order
    // rather than moving it.
    t.Skip(5);
    EXPECT_TRUE(t.IsEOF());
    EXPECT_EQ(t.RecNum(), order.back());
}

// After a write in index order without a filter, the end flags tell where the record was:
// an append or a rewrite of the last record sets end of file, a rewrite of record 1
// beginning of file.
TEST(TableHandler, WritesSetTheEndFlagsOfTheirRecord) {
    qztest::TempDir dir;
    // NAME order before the writes is ALPHA(2), KILO(4), MIKE(1), ZULU(3).
    xbtest::makeDbf(dir.file("E.DBF"), 0x03, {{"NAME", 'C', 6, 0}}, {"MIKE", "ALPHA", "ZULU", "KILO"});
    {
        XBO_dBaseFld plain(dir.file("E.DBF"), "", true, false);
        XBobjNTXFile(&plain, true, true, true, false, dir.file("E.NTX")).AddTag("E", "NAME", "", false, true);
    }
    XBO_dBHandler t(dir.file("E.DBF"), true, false);
    ASSERT_EQ(t.OpenIndexList("E.NTX", "E"), 0);
    t.BlankRecord();
    t.StringPut(1, "BRAVO");
    // BRAVO becomes record 5. End of file is set even though BRAVO sorts second, because the flag
    // follows the write and not the key position.
    t.Append();
    EXPECT_TRUE(t.IsEOF()) << "after an append";
    EXPECT_EQ(t.RecNum(), 5);
    t.GetRec(5);
    t.StringPut(1, "CHARLY");
    // Record 5 is the last record by number, so end of file is set though CHARLY is not the last
    // key.
    t.PutRec(5);
    EXPECT_TRUE(t.IsEOF()) << "after a rewrite of the last record";
    t.GetRec(1);
    t.StringPut(1, "MIKES");
    t.PutRec(1);
    EXPECT_TRUE(t.IsBOF()) << "after a rewrite of record 1";
    t.GetRec(4);
    t.StringPut(1, "LIMA");
    t.PutRec(4);
    // Record 4 is neither record 1 nor the last record, so neither flag is set after KILO becomes
    // LIMA.
    EXPECT_FALSE(t.IsEOF()) << "a record in the middle";
    EXPECT_FALSE(t.IsBOF());
    // Navigation goes on from the written record.
    EXPECT_EQ(tableOrder(t), (std::vector<int32_t>{2, 5, 4, 1, 3}));
}

TEST(TableHandler, ScopeAndFilter) {
    qztest::TempDir dir;
    copyFixtures("ntx", dir);
    XBO_dBHandler t(dir.file("PEOPLE.DBF"), true, false);
    ASSERT_EQ(t.OpenIndexList("AGE.NTX", "AGE"), 0);
    // Scope bounds are key texts in the AGE tag's three-character, right-aligned form.
    t.SetScope(" 20", " 22", false, true, true);
    std::vector<int32_t> scoped = tableOrder(t);
    ASSERT_FALSE(scoped.empty());
    for (int32_t r : scoped) {
        t.GetRec(r);
        EXPECT_GE(t.NumberGet("AGE"), 20);
        EXPECT_LE(t.NumberGet("AGE"), 22);
    }
    size_t want = 0;
    t.ClearScope();
    // An empty name drops the index order, so this walk is in physical order and counts by field
    // value. The equal count shows that the scope includes both bounds and misses no record.
    t.SetOrder("");
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext))
        if (t.NumberGet("AGE") >= 20 && t.NumberGet("AGE") <= 22) ++want;
    EXPECT_EQ(scoped.size(), want);

    // A filter must be a logical expression; an arithmetic one throws EXbError.
    EXPECT_THROW(t.SetFilter("AGE + 1", false, false), EXbError);
    // Filtering is switched on before the filter is set, and the filter then applies to both walks
    // below.
    t.SetFiltered(true);
    t.SetFilter("AGE > 100", false, false);
    size_t n = 0;
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) {
        EXPECT_GT(t.NumberGet("AGE"), 100);
        ++n;
    }
    EXPECT_GT(n, 0u);
    // The same filter in AGE order must let through exactly the records that passed in physical
    // order.
    t.SetOrder("AGE");
    size_t m = 0;
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) ++m;
    EXPECT_EQ(m, n);
}

// Every index of the four formats equals a fresh rebuild after random changes.
TEST(TableHandler, IndexesOfEveryFormatFollowRandomChanges) {
    qztest::TempDir dir;
    // A fixed seed makes the names, values and sequence of 10000 changes the same on every run.
    std::mt19937 rng(11);
    auto name = [&] {
        // One to four two-letter parts give names of 2 to 8 characters, short enough for the
        // 10-wide NAME field.
        static const char* parts[] = {"AL", "BO", "CY", "DA", "ED", "FI"};
        std::string s;
        for (int i = 0, k = int(rng() % 4); i <= k; ++i) s += parts[rng() % 6];
        return s;
    };
    std::vector<std::string> rows;
    for (int i = 0; i < 100; ++i) {
        std::string n = name();
        n.resize(10, ' ');
        // The name is padded to its 10-character field and followed by a number from 100 to 899.
        rows.push_back(n + std::to_string(100 + rng() % 800));
    }
    xbtest::makeDbf(dir.file("R.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 4, 0}}, rows);
    {
        XBO_dBaseFld plain(dir.file("R.DBF"), "", true, false);
        XBobjNTXFile a(&plain, true, true, true, false, dir.file("RN.NTX"));
        a.AddTag("RN", "NAME", "", false, true);
        XBobjNDXFile b(&plain, true, true, true, false, dir.file("RD.NDX"));
        b.AddTag("RD", "NUM", "", false, true);
        XBobjMDXFile c(&plain, true, true, true, false, dir.file("R.MDX"));
        c.AddTag("MNAME", "NAME", "", false, true);
        // The last argument of AddTag is the ascending flag, so MNUM and CNUM are descending and
        // the walk order is tested in both directions.
        c.AddTag("MNUM", "NUM", "", false, false);
        XBobjCDXFile d(&plain, true, true, true, false, dir.file("R.CDX"));
        d.AddTag("CNAME", "NAME", "", false, true);
        d.AddTag("CNUM", "NUM", "", false, false);
    }
    XBO_dBHandler t(dir.file("R.DBF"), true, false);
    // All four formats are open at once, so every write below must update six tags.
    ASSERT_EQ(t.OpenIndexList("RN.NTX RD.NDX R.MDX R.CDX", "CNAME"), 0);
    for (int op = 0; op < 10000; ++op) {
        // Kinds 0 to 2 (30%) append, 3 to 7 rewrite NAME on odd kinds or NUM on even kinds, and 8
        // to 9 flip the deleted mark.
        const int kind = int(rng() % 10);
        if (kind < 3) {
            t.BlankRecord();
            t.StringPut(1, name());
            t.StringPut(2, std::to_string(rng() % 1000));
            t.Append();
        } else {
            t.GetRec(1 + int32_t(rng() % uint32_t(t.RecordCount())));
            if (kind < 8) t.StringPut(kind % 2 ? 1 : 2, kind % 2 ? name() : std::to_string(rng() % 1000));
            else if (t.RecordDeleted()) t.UndeleteRec();
            else t.DeleteRec();
            // Each change is written back through PutRec so all open tags see it.
            t.PutRec(t.RecNum());
        }
    }
    const int32_t count = t.RecordCount();
    // The key count must equal the record count: deleted records keep their keys.
    for (int i = 1; t.TagByNumber(i); ++i) {
        XBobjIndexTag& tag = *t.TagByNumber(i);
        SCOPED_TRACE(tag.Name());
        auto kept = tagKeys(tag);
        EXPECT_EQ(kept.size(), size_t(count));
        XBobjIndexFile* file = tag.File();
        std::unique_ptr<XBobjIndexFile> fresh;
        const std::string ext = file->Extension();
        const std::string path = dir.file("FRESH" + ext);
        // A fresh file of the same format is built over the live handler from the tag's own
        // definition, so it gives the keys the changed table should have.
        if (ext == ".NTX") fresh = std::make_unique<XBobjNTXFile>(&t, true, true, true, false, path);
        if (ext == ".NDX") fresh = std::make_unique<XBobjNDXFile>(&t, true, true, true, false, path);
        if (ext == ".MDX") fresh = std::make_unique<XBobjMDXFile>(&t, true, true, true, false, path);
        if (ext == ".CDX") fresh = std::make_unique<XBobjCDXFile>(&t, true, true, true, false, path);
        fresh->AddTag(tag.Name(), tag.KeyText(), tag.ForText(), tag.Unique(), tag.Ascending());
        auto rebuilt = tagKeys(*fresh->TagByName(tag.Name()));
        ASSERT_EQ(kept.size(), rebuilt.size());
        // Key texts must match in order for every format.
        for (size_t j = 0; j < kept.size(); ++j) ASSERT_EQ(kept[j].first, rebuilt[j].first) << j;
        // Record numbers are compared only for files that keep equal keys in record order. In
        // other files records with equal keys may come in another order.
        if (file->RecordOrdered()) {
            EXPECT_EQ(kept, rebuilt);
        }
        // The fresh file is closed before it is removed, so the same path can hold the next
        // format's rebuild.
        fresh.reset();
        std::filesystem::remove(path);
    }
}

// Two processes append to one shared table with NTX and CDX indexes open.
TEST(TableHandler, TwoProcessesAppendWithoutLosingKeys) {
    qztest::TempDir dir;
    // The table starts with one record, so the final count is 1 + 2 × 1000.
    xbtest::makeDbf(dir.file("S.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"PID", 'N', 2, 0}}, {"START     0"});
    {
        XBO_dBaseFld plain(dir.file("S.DBF"), "", true, false);
        XBobjNTXFile a(&plain, true, true, true, false, dir.file("S.NTX"));
        a.AddTag("S", "NAME", "", false, true);
        XBobjCDXFile b(&plain, true, true, true, false, dir.file("S.CDX"));
        b.AddTag("NAME", "NAME", "", false, true);
    }
    constexpr int perProcess = 1000;
    std::vector<pid_t> kids;
    for (int p = 1; p <= 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child opens the table shared (last constructor argument true). _exit skips the test
        // framework's teardown in the child. Exit code 3 means the indexes would not open, and 4
        // means an exception.
        if (pid == 0) {
            int rc = 0;
            try {
                XBO_dBHandler t(dir.file("S.DBF"), true, true);
                if (t.OpenIndexList("S.NTX S.CDX", "NAME") != 0) _exit(3);
                // Seeding by process number gives the two writers different key sequences, drawn
                // from K0 to K4999, with many duplicates.
                std::mt19937 rng(static_cast<uint32_t>(p));
                for (int i = 0; i < perProcess; ++i) {
                    t.BlankRecord();
                    t.StringPut(1, "K" + std::to_string(rng() % 5000));
                    t.NumberPut(2, p);
                    t.Append();
                }
            } catch (...) {
                rc = 4;
            }
            // The handler's scope has already ended here, so it is destroyed before the process
            // exits.
            _exit(rc);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        // Both writers must end normally with code 0, or their appends cannot be trusted.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    XBO_dBHandler t(dir.file("S.DBF"), true, false);
    EXPECT_EQ(t.RecordCount(), 1 + 2 * perProcess);
    ASSERT_EQ(t.OpenIndexList("S.NTX S.CDX", "NAME"), 0);
    for (const char* tagName : {"S", "NAME"}) {
        SCOPED_TRACE(tagName);
        // Tag 1 is S in the NTX file and tag 2 is NAME in the CDX file, as opened in list order.
        XBobjIndexTag& tag = *t.TagByNumber(std::string(tagName) == "S" ? 1 : 2);
        auto kept = tagKeys(tag);
        ASSERT_EQ(kept.size(), size_t(t.RecordCount()));
        std::vector<int32_t> recs;
        for (auto& k : kept) recs.push_back(k.second);
        std::sort(recs.begin(), recs.end());
        // Sorted record numbers must run exactly 1 to N: no append lost its key or got two.
        for (size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i], int32_t(i + 1));
        // Keys are checked non-decreasing as byte strings.
        for (size_t i = 1; i < kept.size(); ++i) ASSERT_LE(kept[i - 1].first, kept[i].first);
    }
}

// A process killed in the middle of appends leaves files that open without a crash and that
// a reindex repairs.
TEST(TableHandler, KilledWriterLeavesRepairableIndexes) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("K.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"START"});
    {
        XBO_dBaseFld plain(dir.file("K.DBF"), "", true, false);
        XBobjNTXFile a(&plain, true, true, true, false, dir.file("K.NTX"));
        a.AddTag("K", "NAME", "", false, true);
        XBobjCDXFile b(&plain, true, true, true, false, dir.file("K.CDX"));
        b.AddTag("NAME", "NAME", "", false, true);
    }
    // The writer says when it has appended 200 records, and goes on until it is killed.
    int ready[2];
    // The pipe tells the parent when 200 records are in. If the child dies earlier, its write end
    // closes and read returns 0.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        XBO_dBHandler t(dir.file("K.DBF"), true, true);
        t.OpenIndexList("K.NTX K.CDX", "NAME");
        for (int i = 0;; ++i) {
            t.BlankRecord();
            // 7919 × i mod 10007 spreads the keys, so appends land all over the tree rather than
            // only at its end.
            t.StringPut(1, std::string("K").append(std::to_string((i * 7919) % 10007)));
            t.Append();
            if (i == 199 && write(ready[1], "!", 1) != 1) _exit(1);
        }
    }
    // The parent closes its own write end; otherwise read could never see end of file if the child
    // died.
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    // The child is killed before the assert, so a failed assert never leaves it running.
    kill(pid, SIGKILL);
    ASSERT_EQ(got, 1) << "the writer ended before 200 appends";
    int status = 0;
    waitpid(pid, &status, 0);
    XBO_dBHandler t(dir.file("K.DBF"), true, false);
    // At least one append must have reached the table beyond the starting record.
    ASSERT_GT(t.RecordCount(), 1);
    // The damaged indexes may open and walk, or may throw EXbError; either passes, and only a
    // crash fails the test.
    try {
        if (t.OpenIndexList("K.NTX K.CDX", "NAME") == 0) tableOrder(t);
    } catch (const EXbError&) {
        // Damage found is reported as an error, never a crash.
    }
    // The indexes are closed here so that the second handler can rebuild the same files.
    t.CloseIndexes();
    {
        XBO_dBHandler w(dir.file("K.DBF"), true, false);
        // An empty order name opens the files without setting a controlling tag before Reindex.
        ASSERT_EQ(w.OpenIndexList("K.NTX K.CDX", ""), 0);
        w.Reindex();
    }
    ASSERT_EQ(t.OpenIndexList("K.NTX K.CDX", "NAME"), 0);
    // After the rebuild, both tags list every record, including the ones written before the kill.
    EXPECT_EQ(tableOrder(t).size(), size_t(t.RecordCount()));
    t.SetOrder("K");
    EXPECT_EQ(tableOrder(t).size(), size_t(t.RecordCount()));
}


// Keeps only lines where the text before the first '|' is digits followed by a single space or
// '*'. "12 |" and "12*|" both give 12; header and separator lines are skipped.
std::vector<int32_t> dumpOrder(const std::string& out) {
    std::vector<int32_t> recs;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos || bar < 2) continue;
        if (line[bar - 1] != ' ' && line[bar - 1] != '*') continue;
        bool digits = true;
        for (size_t i = 0; i + 1 < bar; ++i) digits = digits && std::isdigit(uint8_t(line[i]));
        if (digits) recs.push_back(std::stoi(line.substr(0, bar - 1)));
    }
    return recs;
}

TEST(TableHandler, DumpToolListsSeeksAndReindexes) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    // The tool is optional in the build, so its absence skips the test rather than failing it.
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    qztest::TempDir dir;
    copyFixtures("ntx", dir);
    int rc = -1;
    // The CDX set is read in place from the fixture folder; only the NTX set was copied.
    std::string out = xbtest::runCommand(tool + " " + kIdx + "cdx/PEOPLE.DBF --index " + kIdx + "cdx/PEOPLE.CDX --tag AGED",
                                         &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dumpOrder(out), readList(kIdx + "cdx/expected/PEOPLE.AGED.txt"));
    // Seeking a name lists only its matching record, 7 here.
    out = xbtest::runCommand(tool + " " + dir.file("SMALL.DBF") + " --index " + dir.file("SMALL.NTX") + " --seek Charlie",
                             &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dumpOrder(out), std::vector<int32_t>{7});
    // A failed seek writes to stderr, which is discarded. rc holds a raw wait status, so
    // WEXITSTATUS extracts the exit code 3.
    xbtest::runCommand(tool + " " + dir.file("SMALL.DBF") + " --index " + dir.file("SMALL.NTX") + " --seek Nobody 2>/dev/null",
                       &rc);
    EXPECT_EQ(WEXITSTATUS(rc), 3);
    // The other engine's NTX, rebuilt: equal keys now in record order, as in its CDX of the
    // same rows.
    out = xbtest::runCommand(tool + " reindex " + dir.file("PEOPLE.DBF") + " " + dir.file("NAME.NTX"), &rc);
    EXPECT_EQ(rc, 0) << out;
    out = xbtest::runCommand(tool + " " + dir.file("PEOPLE.DBF") + " --index " + dir.file("NAME.NTX"), &rc);
    EXPECT_EQ(dumpOrder(out), readList(kIdx + "cdx/expected/PEOPLE.NAME.txt"));
}


TEST(TableHandler, SearchTableWithWildcards) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("W.DBF"), 0x03, {{"NAME", 'C', 12, 0}, {"AGE", 'N', 3, 0}},
                    {"Johnson      40", "Jones        41", "Bo Jones     42", "Jonas        43"});
    XBO_dBHandler t(dir.file("W.DBF"), true, false);
    struct Case {
        const char* text;
        uint16_t options;
        int32_t field;
        std::vector<int32_t> hits;
    };
    // The options are bit sets, and the comment on each case gives the behaviour that combination
    // must show. Field 0 searches every field.
    const std::vector<Case> cases = {
        {"*ones", 4, 1, {2, 3}},        // anywhere, reaching the end of the field
        {"Jo?es", 4, 1, {2}},           // anchored, any character at the question mark
        {"Jon*", 4, 1, {2, 4}},         // the fields that begin with the text
        {"jones", 1 | 2, 1, {2}},       // whole field, any case
        {"ones", 0, 1, {2, 3}},         // without wildcards: anywhere, to the end
        {"42", 1, 0, {3}},              // a number in any field
        {"Jon", 32 | 2, 1, {}},         // whole field at the start only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        t.SetSearchOptions(c.options);
        std::vector<int32_t> hits;
        // start is in and out: 0 begins at the top, and each hit stores its record number, from
        // which the next call goes on.
        int32_t start = 0;
        // The guard of 10 stops a search that keeps finding, so a wrong result cannot hang the
        // test.
        for (int guard = 0; guard < 10; ++guard) {
            // field is reset on every call because SearchTable takes it by reference.
            int32_t field = c.field;
            if (!t.SearchTable(c.text, field, 0, start)) break;
            hits.push_back(start);
        }
        EXPECT_EQ(hits, c.hits);
    }
    int32_t field = 9, start = 0;
    // Field 9 does not exist in a two-field table, so the search fails.
    EXPECT_FALSE(t.SearchTable("x", field, 0, start));
}


TEST(TableHandler, PasswordChangeRewritesTableMemoAndIndexes) {
    qztest::TempDir dir;
    // 0x83 is the dBase III version byte for a table with a memo file.
    xbtest::makeDbf(dir.file("P.DBF"), 0x83, {{"NAME", 'C', 10, 0}, {"NOTES", 'M', 10, 0}}, {"Carol", "Alice", "Bob"});
    xbtest::makeMemoFile(dir.file("P.DBF"), 0x83);
    // The middle note is 1500 characters, so the memo text is much longer than the other two.
    std::vector<std::string> notes = {"first note", std::string(1500, 'x'), "third"};
    {
        XBO_dBaseFld plain(dir.file("P.DBF"), "", true, false);
        for (int32_t r = 1; r <= 3; ++r) {
            plain.GetRec(r);
            plain.MemoWrite(2, notes[size_t(r - 1)].data(), int32_t(notes[size_t(r - 1)].size()));
            plain.PutRec(r);
        }
        XBobjNTXFile a(&plain, true, true, true, false, dir.file("P.NTX"));
        a.AddTag("P", "NAME", "", false, true);
    }
    // Opens the table with a given password, then checks the encrypted flag, the NAME order
    // Alice(2), Bob(3), Carol(1), and every memo read back in full. MemoRead's return value sets
    // the final length.
    auto check = [&](const std::string& password) {
        XBO_dBHandler t(dir.file("P.DBF"), false, false, password);
        EXPECT_EQ(t.Encrypted(), !password.empty());
        EXPECT_EQ(t.OpenIndexList("P.NTX", "P"), 0);
        EXPECT_EQ(tableOrder(t), (std::vector<int32_t>{2, 3, 1}));
        for (int32_t r = 1; r <= 3; ++r) {
            t.GetRec(r);
            std::string text(size_t(t.MemoSize(2)), '\0');
            text.resize(size_t(t.MemoRead(2, text.data(), int32_t(text.size()))));
            EXPECT_EQ(text, notes[size_t(r - 1)]) << password << " " << r;
        }
    };
    {
        XBO_dBHandler t(dir.file("P.DBF"), true, false);
        ASSERT_EQ(t.OpenIndexList("P.NTX", "P"), 0);
        const std::string before = xbtest::readFile(dir.file("P.DBF"));
        // An empty password on a table that is not encrypted must leave the file byte for byte.
        t.SetPassword("");  // nothing to do
        EXPECT_EQ(xbtest::readFile(dir.file("P.DBF")), before);
        t.SetPassword("secret");
        EXPECT_TRUE(t.Encrypted());
        // The index order is unchanged after the table is rewritten under the password.
        EXPECT_EQ(tableOrder(t), (std::vector<int32_t>{2, 3, 1}));
        t.GetRec(3);
        EXPECT_EQ(t.StringGet("NAME").substr(0, 3), "Bob");
    }
    // No P$.DBF work file is left beside the table once the rewrite is done.
    EXPECT_FALSE(std::filesystem::exists(dir.file("P$.DBF")));
    // The stored table must no longer contain the plain name.
    EXPECT_EQ(xbtest::readFile(dir.file("P.DBF")).find("Alice"), std::string::npos);
    check("secret");
    {
        XBO_dBHandler t(dir.file("P.DBF"), true, false, "secret");
        ASSERT_EQ(t.OpenIndexList("P.NTX", "P"), 0);
        // Setting an empty password on an encrypted table turns it back into a plain one, which
        // check("") then verifies.
        t.SetPassword("");
    }
    check("");
    // A shared table refuses.
    xbtest::ErrorRecorder errors;
    XBO_dBHandler shared(dir.file("P.DBF"), true, true);
    shared.SetPassword("x");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.last().code, 5);
    EXPECT_EQ(errors.last().subcode, 2105);
}


// The Java library's keys join field names with '+' and, over mixed types (AGE+NAME), its
// fields' stored texts, which dBase's + refuses: every key of such a tag is that text.
void checkStoredTextKeys(XBO_dBHandler& t, XBobjIndexTag& tag) {
    const std::string expr = tag.KeyText();
    // Only plain field lists joined by '+' are checked; any expression with a call such as STR( is
    // skipped.
    if (expr.find('+') == std::string::npos || expr.find('(') != std::string::npos) return;
    std::vector<std::string> names;
    std::stringstream parts(expr);
    for (std::string part; std::getline(parts, part, '+');) names.push_back(part);
    // The record pointer is saved here and restored at the end, because the walk loads each keyed
    // record.
    const int32_t current = t.RecNum();
    int bad = 0, checked = 0;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext), ++checked) {
        std::string key(tag.CurrentKey().Bytes());
        t.GetRec(r);
        std::string want;
        // The expected key is the fields' stored texts joined as they are, with no type
        // conversion.
        for (const std::string& n : names) want += t.FieldGet(n);
        while (!want.empty() && want.back() == ' ') want.pop_back();
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // At most four mismatches are reported, but bad still counts them all.
        if (key != want && ++bad < 5) ADD_FAILURE() << "record " << r << ": [" << key << "] for [" << want << "]";
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(bad, 0);
    if (current > 0) t.GetRec(current);
}

// The other engine's files, updated by this one, still list every record in key order, the
// Java library's keys over mixed types among them.
TEST(TableHandler, OtherEnginesIndexesUpdatedHere) {
    struct Set {
        const char* folder;
        const char* list;
    };
    for (const Set& set : {Set{"ntx", "NAME.NTX AGE.NTX SALARY.NTX BORN.NTX BORNDT.NTX AGED.NTX ACTNAME.NTX AGEBORN.NTX"},
                           Set{"cdx", "PEOPLE.CDX"}, Set{"ndx", "NAME.NDX SALARY.NDX AGENAME.NDX"}, Set{"mdx", "PEOPLE.MDX"}}) {
        SCOPED_TRACE(set.folder);
        qztest::TempDir dir;
        copyFixtures(set.folder, dir);
        // The same seed for every set makes the changes depend only on each set's table.
        std::mt19937 rng(3);
        std::map<std::string, size_t> keysBefore;
        int appended = 0;
        {
            XBO_dBHandler t(dir.file("PEOPLE.DBF"), true, false);
            ASSERT_EQ(t.OpenIndexList(set.list, ""), 0);
            for (int i = 1; t.TagByNumber(i); ++i) {
                SCOPED_TRACE(t.TagByNumber(i)->Name());
                // Before any change, each mixed-type key must already equal its stored-text form.
                checkStoredTextKeys(t, *t.TagByNumber(i));
            }
            for (int i = 1; t.TagByNumber(i); ++i) keysBefore[t.TagByNumber(i)->Name()] = tagKeys(*t.TagByNumber(i)).size();
            for (int op = 0; op < 300; ++op) {
                if (op % 3 == 0) {
                    t.GetRec(1 + int32_t(rng() % uint32_t(t.RecordCount())));
                    // Append writes the loaded buffer as a new record, so every third operation
                    // duplicates an existing row: 100 appends in all.
                    t.Append();  // a copy of an existing record
                    ++appended;
                } else {
                    t.GetRec(1 + int32_t(rng() % uint32_t(t.RecordCount())));
                    t.StringPut("NAME", std::string(1, char('A' + rng() % 26)) + "new" + std::to_string(op));
                    // SALARY is set only where the table has that field; the values run from
                    // -10000 to 9999, so negative numbers are keyed too.
                    if (t.FieldNumber("SALARY") > 0) t.NumberPut("SALARY", double(int(rng() % 20000) - 10000));
                    t.PutRec(t.RecNum());
                }
            }
        }
        XBO_dBHandler t(dir.file("PEOPLE.DBF"), false, false);
        ASSERT_EQ(t.OpenIndexList(set.list, ""), 0);
        for (int i = 1; t.TagByNumber(i); ++i) {
            XBobjIndexTag& tag = *t.TagByNumber(i);
            SCOPED_TRACE(tag.Name());
            checkStoredTextKeys(t, tag);
            // Unique tags are skipped because duplicated rows collapse into one key and counts no
            // longer add up.
            if (tag.Unique()) continue;
            auto keys = tagKeys(tag);
            // Each record whose FOR condition holds, once, in key order.
            std::vector<int32_t> recs;
            for (auto& k : keys) recs.push_back(k.second);
            std::sort(recs.begin(), recs.end());
            EXPECT_TRUE(std::adjacent_find(recs.begin(), recs.end()) == recs.end());
            if (!tag.HasFor()) {
                // Without a FOR clause, every appended copy must add exactly one key.
                EXPECT_EQ(recs.size(), keysBefore[tag.Name()] + size_t(appended));
            }
            for (size_t j = 1; j < keys.size(); ++j) {
                XBobjIndexKeyData a, b;
                a.SetRaw(keys[j - 1].first.data(), int32_t(keys[j - 1].first.size()));
                b.SetRaw(keys[j].first.data(), int32_t(keys[j].first.size()));
                // NDX keys that are not character keys are compared as the native double in their
                // first eight bytes rather than as raw bytes.
                if (tag.TypeMark() == "NDX" && tag.KeyType() != 'C') {
                    double x, y;
                    std::memcpy(&x, keys[j - 1].first.data(), 8);
                    std::memcpy(&y, keys[j].first.data(), 8);
                    a.SetFloat(x);
                    b.SetFloat(y);
                }
                // For tags that navigate in descending order, the pair is swapped so that Compare
                // must still return zero or less.
                if (tag.DescendingByNavigation()) std::swap(a, b);
                ASSERT_LE(tag.Compare(a, b, -1), 0) << j << " of " << keys.size();
            }
        }
    }
}


TEST(TableHandler, TagsCountersAndRenames) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("T.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 4, 0}}, {"B      2", "A      1"});
    {
        XBO_dBaseFld plain(dir.file("T.DBF"), "", true, false);
        XBobjCDXFile c(&plain, true, true, true, false, dir.file("T.CDX"));
        c.AddTag("NAME", "NAME", "", false, true);
        c.AddTag("NUM", "NUM", "", false, true);
        // Tag names match without regard to case, so "name" replaces NAME with a unique,
        // descending tag over NUM, and the count stays 2.
        c.AddTag("name", "NUM", "", true, false);  // replaces the tag of that name
        EXPECT_EQ(c.TagCount(), 2);
        EXPECT_TRUE(c.DeleteTag("NUM"));
        EXPECT_EQ(c.TagCount(), 1);
        XBobjNTXFile n(&plain, true, true, true, false, dir.file("T.NTX"));
        n.AddTag("T", "NAME", "", false, true);
        XBobjNTXFile o(&plain, true, true, true, false, dir.file("OTHER.NTX"));
        o.AddTag("OTHER", "NAME", "", false, true);
    }
    {
        XBO_dBaseFld plain(dir.file("T.DBF"), "", false, false);
        XBobjCDXFile c(&plain, false, false, false, false, dir.file("T.CDX"));
        ASSERT_EQ(c.TagCount(), 1);
        // Tags on the file itself are numbered from 0, while the handler's TagByNumber starts at
        // 1. The replacement reads back under the upper-case name with its own flags.
        EXPECT_EQ(c.TagByNumber(0)->Name(), "NAME");
        EXPECT_TRUE(c.TagByNumber(0)->Unique());
        EXPECT_FALSE(c.TagByNumber(0)->Ascending());
    }
    {
        // The change counter runs 0x7FFE, 0x7FFF, 1.
        XBO_dBHandler t(dir.file("T.DBF"), true, false);
        ASSERT_EQ(t.OpenIndexList("T.NTX", "T"), 0);
        auto* f = static_cast<XBobjNTXFile*>(t.IndexFile(1));
        // Each PutRec raises the counter by one, and after 0x7FFF it goes to 1, not to 0 or
        // 0x8000.
        f->SetCounter(0x7FFD);
        for (uint16_t want : {0x7FFE, 0x7FFF, 1}) {
            t.GetRec(1);
            t.PutRec(1);
            EXPECT_EQ(f->Counter(), want);
        }
        const std::string h = xbtest::readFile(dir.file("T.NTX"));
        // Header bytes 2 and 3, little-endian, already hold 1 on disk while the handler is still
        // open.
        EXPECT_EQ(uint8_t(h[2]) | uint8_t(h[3]) << 8, 1);
    }
    {
        // Renaming the table renames its index files of the same base name only.
        XBO_dBHandler t(dir.file("T.DBF"), true, false);
        ASSERT_EQ(t.OpenIndexList("T.NTX T.CDX OTHER.NTX", "T"), 0);
        // U.NTX and U.CDX share the table's base name and are renamed with it; OTHER.NTX is not.
        t.Rename(dir.file("U.DBF"));
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("U.DBF")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("U.NTX")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("U.CDX")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("OTHER.NTX")));
    {
        XBO_dBHandler t(dir.file("U.DBF"), true, false);
        ASSERT_EQ(t.OpenIndexList("U.NTX", "U"), 0);
        // NAME order puts A (record 2) before B (record 1).
        EXPECT_EQ(tableOrder(t), (std::vector<int32_t>{2, 1}));
        // Deleting the last tag of a compound file cuts it back to its directory.
        ASSERT_EQ(t.OpenIndex("U.CDX"), 0);
        // The handler numbers files from 1, so file 2 is U.CDX, whose only remaining tag is NAME.
        EXPECT_TRUE(t.IndexFile(2)->DeleteTag("NAME"));
        EXPECT_EQ(t.IndexFile(2)->TagCount(), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(dir.file("U.CDX")), 1536u);
}

}  // namespace
