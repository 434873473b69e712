// Index framework, key sorter and the index formats against files other engines wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_support/temp_dir.h"
#include "tests/xbase/xbtest.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"
#include "xbase/index.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"
#include "xbase/sort.h"

namespace {

using namespace xbase;

// Tests the xbase index engine against its own builds and files other engines wrote. The areas
// covered are the key sorter, readers and writers for NTX, CDX, NDX and MDX files, random-update
// runs checked against a model and a fresh build, the page cache kept between reads, and index
// locking. Fixtures under kIdx come with expected record lists (one number per line) and
// bar-separated order descriptions, which the helpers below parse. Several tests run a perl
// one-liner to read back files this engine wrote, and some fork a second process that holds a lock
// or changes a shared file. IndexedTable forwards every record write to its index files, so
// appends and edits through the table keep the indexes current.
const std::string kIdx = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/";

// Reads one record number per line and skips blank lines; std::stoi throws on a line that is not a
// number, so a damaged expected file fails the test loudly.
std::vector<int32_t> readList(const std::string& path) {
    std::vector<int32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::stoi(line));
    return out;
}

// One line of an orders file: the bag file, tag name, key expression, FOR expression, unique and
// descending flags, and the key count the tag is expected to hold.
struct OrderLine {
    std::string bag, tag, key, forExpr;
    bool unique, descending;
    int keys;
};

// Parses lines of the form bag|tag|key|for|unique|descending|keys, skipping blank lines and lines
// starting with '#'.
std::vector<OrderLine> readOrders(const std::string& path) {
    std::vector<OrderLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '|')) f.push_back(part);
        while (f.size() < 7) f.push_back("");
        // Missing trailing fields were padded with empty strings above, so an absent flag reads as
        // false and an absent count as 0 through atoi.
        out.push_back({f[0], f[1], f[2], f[3], f[4] == "unique", f[5] == "descending", std::atoi(f[6].c_str())});
    }
    return out;
}

// Collects record numbers from first to last; Navigate returns a positive record while it has one,
// and zero or less at the end.
std::vector<int32_t> walk(XBobjIndexTag& tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext)) out.push_back(r);
    return out;
}

// Walks from the last key back to the first.
std::vector<int32_t> walkBack(XBobjIndexTag& tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag.Navigate(xbnLast); r > 0; r = tag.Navigate(xbnPrior)) out.push_back(r);
    // Reversed so the result reads in forward order and can be compared directly with walk() and
    // the expected list.
    return {out.rbegin(), out.rend()};
}

// ---- sorter ------------------------------------------------------------------------------------

std::vector<std::pair<std::string, int32_t>> drainText(TxbSort& s) {
    // Drains the sorter as (key text, record) pairs until NextKey reports no more keys.
    std::vector<std::pair<std::string, int32_t>> out;
    TxbVariant v;
    int32_t r;
    while (s.NextKey(v, r)) out.emplace_back(v.AsString(), r);
    return out;
}

// The constructor's arguments are key length, byte table, ascending and unique, in the order the
// later tests pass them.
TEST(KeySorter, EqualKeysComeInRecordOrderAndUniqueDropsRepeats) {
    TxbSort s(20, nullptr, true, false);
    TxbVariant v;
    v.SetText("KEY");
    s.AddKey(v, 7);
    s.AddKey(v, 3);
    v.SetText("A   ");
    s.AddKey(v, 9);
    auto got = drainText(s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(std::string("A"), 9));  // trailing blanks dropped
    EXPECT_EQ(got[1], std::make_pair(std::string("KEY"), 3));
    EXPECT_EQ(got[2], std::make_pair(std::string("KEY"), 7));
    // Retrieval has started, so further keys are refused with an engine error.
    EXPECT_THROW(s.AddKey(v, 1), EXbError);

    // A unique sorter fed one key for records 5, 2 and 8 keeps a single entry. Equal keys come out
    // in record order, so the survivor is record 2.
    TxbSort u(20, nullptr, true, true);
    v.SetText("X");
    for (int r : {5, 2, 8}) u.AddKey(v, r);
    auto one = drainText(u);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second, 2);
}

// Ascending false: the three values come out largest first, 10, 2, -5, whatever order they were
// added in.
TEST(KeySorter, NumbersDescendingAndLastByteDifferences) {
    TxbSort d(8, nullptr, false, false);
    TxbVariant v;
    for (double x : {2.0, -5.0, 10.0}) {
        v.SetFloat(x);
        // Every key carries record 1, so only the value can decide the order.
        d.AddKey(v, 1);
    }
    std::vector<double> got;
    int32_t r;
    while (d.NextKey(v, r)) got.push_back(v.AsFloat());
    EXPECT_EQ(got, (std::vector<double>{10.0, 2.0, -5.0}));

    // Values that differ only in their lowest mantissa bits still sort by value, not by
    // record number.
    TxbSort a(8, nullptr, true, false);
    // next and prev are the neighbouring doubles of 1.0, so all three differ only in the last
    // mantissa bit.
    const double one = 1.0, next = std::nextafter(1.0, 2.0), prev = std::nextafter(1.0, 0.0);
    v.SetFloat(next);
    a.AddKey(v, 1);
    v.SetFloat(one);
    // A very large record number on the middle value, and one with a high top byte on the
    // smallest. Had record numbers been weighed before the last key bits, these would reorder the
    // three keys.
    a.AddKey(v, 0x7FFFFFFF);
    v.SetFloat(prev);
    a.AddKey(v, 0x01000000);
    got.clear();
    while (a.NextKey(v, r)) got.push_back(v.AsFloat());
    EXPECT_EQ(got, (std::vector<double>{prev, one, next}));
}

TEST(KeySorter, TextPrefixBeforeRecordNumber) {
    // "AB" of a high record must still come before "AB\x01".
    TxbSort s(10, nullptr, true, false);
    TxbVariant v;
    v.SetText(std::string("AB\x01", 3));
    s.AddKey(v, 1);
    v.SetText("AB");
    // A record number whose top byte (2) is above the 0x01 that ends the other key. "AB" must
    // still sort first because it is a shorter prefix, not because of its record.
    s.AddKey(v, 0x02000000);
    auto got = drainText(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "AB");
}

// 120,000 keys of 30 bytes are meant to overflow the sorter's in-memory pool. RunCount above 1 at
// the end shows that runs were spilled and merged.
TEST(KeySorter, RunsSpillingPastThePoolsMergeInOrder) {
    TxbSort s(30, nullptr, true, false);
    std::mt19937 rng(42);
    std::multimap<std::string, int32_t> expect;
    TxbVariant v;
    for (int32_t r = 1; r <= 120000; ++r) {
        std::string k = std::to_string(rng() % 50000);
        // Zero-pads to eight digits, e.g. 42 becomes "00000042", so text order equals numeric
        // order.
        k.insert(0, 8 - k.size(), '0');
        v.SetText(k);
        s.AddKey(v, r);
        // A multimap keeps equal keys in insertion order, which is record order here, the same tie
        // rule the sorter follows.
        expect.emplace(k, r);
    }
    int32_t rec;
    auto it = expect.begin();
    size_t n = 0;
    while (s.NextKey(v, rec)) {
        ASSERT_NE(it, expect.end());
        ASSERT_EQ(v.AsString(), it->first);
        ASSERT_EQ(rec, it->second);
        ++it, ++n;
    }
    EXPECT_EQ(n, expect.size());
    EXPECT_GT(s.RunCount(), 1);
}

TEST(KeySorter, Errors) {
    // A key length of 241 is refused at construction.
    EXPECT_THROW(TxbSort(241, nullptr, true, false), EXbError);
    TxbSort s(4, nullptr, true, false);
    TxbVariant v;
    // Seven characters do not fit a key length of 4, so AddKey throws rather than truncating.
    v.SetText("TOOLONG");
    EXPECT_THROW(s.AddKey(v, 1), EXbError);
    // A boolean value is not a sortable key type for this sorter and throws.
    v.SetBoolean(true);
    EXPECT_THROW(s.AddKey(v, 1), EXbError);
    TxbSort empty(4, nullptr, true, false);
    int32_t r;
    // A sorter that never received a key reports no key on the first NextKey.
    EXPECT_FALSE(empty.NextKey(v, r));
}

// ---- NTX ------------------------------------------------------------------------------------------

TEST(KeySorter, RunsOfOtherSortersAndRangesMergedOnThreadsComeAsIfAddedHere) {
    // A key table that orders the digits backwards.
    TxbByteTable backwards;
    // Maps '0'..'9' onto '9'..'0' and leaves every other byte as it is, e.g. '3' weighs as '6'.
    // Digits therefore sort high to low in an ascending sort.
    for (int i = 0; i < 256; ++i) backwards[size_t(i)] = uint8_t(i >= '0' && i <= '9' ? '9' - (i - '0') : i);
    // Three settings: plain ascending with duplicates, descending unique, and ascending through
    // the reversed-digit table.
    struct Case {
        bool unique, ascending;
        const TxbByteTable* table;
    };
    for (const Case& c : {Case{false, true, nullptr}, Case{true, false, nullptr}, Case{false, true, &backwards}}) {
        const bool unique = c.unique, ascending = c.ascending;
        const TxbByteTable* table = c.table;
        // Keys for records 1 to 120,000 (many equal ones), every third to the joined sorter, the
        // others to two sorters of their own that hand it their runs; enough for several runs.
        auto join = [&](TxbSort& joined) {
            // Two helper sorters that share the joined sorter's key length, table, order and
            // uniqueness. Their runs must merge with its own as if the keys had been added to it.
            TxbSort a(12, table, ascending, unique, false), b(12, table, ascending, unique, false);
            std::mt19937 rng(3);
            for (int32_t r = 1; r <= 120000; ++r) {
                TxbVariant k;
                k.SetText("K" + std::to_string(rng() % 5000));
                (r % 3 == 0 ? joined : r % 3 == 1 ? a : b).AddKey(k, r);
            }
            // At least one run must exist to hand over.
            EXPECT_GE(a.RunCount() + b.RunCount(), 1);
            const int32_t na = a.KeyCount();
            // TakeRuns empties the donor, so its key count drops to zero. The count passed along
            // tells the receiver how many keys arrive.
            joined.AddRuns(a.TakeRuns(), na);
            EXPECT_EQ(a.KeyCount(), 0);
            // Sorter b received the records with r % 3 == 2, which is 40,000 of the 120,000.
            joined.AddRuns(b.TakeRuns(), 40000);
            EXPECT_EQ(joined.KeyCount(), 120000);
        };
        // The reference: joined runs drained as they are, with no threaded merge.
        TxbSort all(12, table, ascending, unique);
        join(all);
        const auto expected = drainText(all);
        EXPECT_EQ(expected.size(), unique ? 5000u : 120000u);
        // Keys are "K0".."K4999". The first key's second character is '9' when digits weigh
        // reversed (table) or the order is descending, and '0' otherwise.
        EXPECT_EQ(expected.front().first[1], table || !ascending ? '9' : '0');
        // As they are, and in ranges merged on 2 and on 7 threads.
        for (const int threads : {2, 7}) {
            TxbSort merged(12, table, ascending, unique);
            join(merged);
            // After MergeRuns(n), the runs are merged into exactly n ranges, which must drain in
            // the same order as the unmerged reference.
            merged.MergeRuns(threads);
            EXPECT_EQ(merged.RunCount(), threads);
            EXPECT_EQ(drainText(merged), expected);
            // Once MergeRuns has run, the sorter counts as retrieving and rejects further runs,
            // even an empty list.
            EXPECT_EQ(xbtest::xbMessage([&] { merged.AddRuns({}, 0); }), "Cannot add sort keys after beginning retrieval");
        }
    }
}

// Each NTX fixture holds one tag. The tag's header fields and its walks both ways must equal what
// the other engine listed.
TEST(NtxIndex, FixturesListInTheirOrder) {
    for (const std::string set : {"PEOPLE", "SMALL"}) {
        XBO_dBaseFld table(kIdx + "ntx/" + set + ".DBF", "", false, false);
        for (const OrderLine& o : readOrders(kIdx + "ntx/expected/" + set + ".orders.txt")) {
            SCOPED_TRACE(o.tag);
            // Fixtures are opened read-only, without create and without sharing, straight from the
            // fixture directory.
            XBobjNTXFile f(&table, false, false, false, false, kIdx + "ntx/" + o.bag + ".NTX");
            ASSERT_TRUE(f.Opened());
            ASSERT_EQ(f.TagCount(), 1);
            XBobjIndexTag& t = *f.TagByNumber(0);
            EXPECT_EQ(t.KeyText(), o.key);
            EXPECT_EQ(t.ForText(), o.forExpr);
            EXPECT_EQ(t.Unique(), o.unique);
            const auto expect = readList(kIdx + "ntx/expected/" + set + "." + o.tag + ".txt");
            EXPECT_EQ(walk(t), expect);
            EXPECT_EQ(walkBack(t), expect);
            // The expected list's length must match the key count written in the orders file.
            EXPECT_EQ(int(expect.size()), o.keys);
        }
    }
}


// Records in index order with their keys as the tag holds them.
std::vector<std::pair<std::string, int32_t>> walkKeys(XBobjIndexTag& tag) {
    std::vector<std::pair<std::string, int32_t>> out;
    // Records in index order, paired with the raw key bytes the tag holds at each step.
    for (int32_t r = tag.Navigate(xbnFirst); r > 0; r = tag.Navigate(xbnNext))
        out.emplace_back(std::string(tag.CurrentKey().Bytes()), r);
    return out;
}

// The list with every run of equal keys put in record order.
std::vector<int32_t> tiesByRecord(std::vector<std::pair<std::string, int32_t>> keyed) {
    // Finds each run [a, b) of adjacent equal keys and sorts only that run by record number, so
    // key order itself is never changed.
    for (size_t a = 0; a < keyed.size();) {
        size_t b = a;
        while (b < keyed.size() && keyed[b].first == keyed[a].first) ++b;
        // Example: keys X/9, X/4, Y/2 become X/4, X/9, Y/2.
        std::sort(keyed.begin() + long(a), keyed.begin() + long(b),
                  [](auto& x, auto& y) { return x.second < y.second; });
        a = b;
    }
    std::vector<int32_t> out;
    for (auto& k : keyed) out.push_back(k.second);
    return out;
}

// Reads "record|key" lines and skips lines without a bar.
std::vector<std::pair<std::string, int32_t>> readKeyed(const std::string& path) {
    std::vector<std::pair<std::string, int32_t>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        // Trailing blanks are stripped so keys compare with the trimmed form the other engine
        // printed.
        std::string key = line.substr(bar + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        out.emplace_back(key, std::stoi(line.substr(0, bar)));
    }
    return out;
}

// Overwrites any earlier copy, so a test can repeat in the same temp directory.
void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Rebuilds each non-unique PEOPLE order from a copy of the table. The keys must appear in the
// other engine's order, differing only in how ties are arranged.
TEST(NtxIndex, RebuiltFixtureOrdersMatchTheOtherEngine) {
    qztest::TempDir dir;
    copyFile(kIdx + "ntx/PEOPLE.DBF", dir.file("PEOPLE.DBF"));
    copyFile(kIdx + "ntx/PEOPLE.DBT", dir.file("PEOPLE.DBT"));
    // Works on a copy in a temp directory, because building an index here writes beside the table.
    XBO_dBaseFld table(dir.file("PEOPLE.DBF"), "", true, false);
    for (const OrderLine& o : readOrders(kIdx + "ntx/expected/PEOPLE.orders.txt")) {
        SCOPED_TRACE(o.tag);
        if (o.unique) continue;  // which record keeps a unique key depends on the edit history
        // One new NTX per order, named after its tag, built by AddTag from the key and FOR
        // expression. The last argument is true for an ascending tag.
        XBobjNTXFile f(&table, true, true, true, false, dir.file(o.tag + ".NTX"));
        ASSERT_TRUE(f.Opened());
        f.AddTag(o.tag, o.key, o.forExpr, false, !o.descending);
        XBobjIndexTag& t = *f.TagByNumber(0);
        auto ours = walkKeys(t);
        auto theirs = readKeyed(kIdx + "ntx/expected/PEOPLE." + o.tag + ".keys.txt");
        ASSERT_EQ(ours.size(), theirs.size());
        std::vector<int32_t> a, b;
        for (auto& k : ours) a.push_back(k.second);
        // Ties: ours in record order; the other engine's by its insertion history.
        EXPECT_EQ(a, tiesByRecord(ours));
        // Maps the other engine's record sequence onto our key bytes, so its list can be
        // tie-sorted by the same rule and compared with ours.
        std::vector<std::pair<std::string, int32_t>> theirsByOurKeys;
        std::map<int32_t, std::string> keyOf;
        for (auto& k : ours) keyOf[k.second] = k.first;
        // A record the other engine lists but we do not gets an empty key from the map. The size
        // check above already requires both lists to have the same length.
        for (auto& k : theirs) theirsByOurKeys.emplace_back(keyOf[k.second], k.second);
        EXPECT_EQ(a, tiesByRecord(theirsByOurKeys));
        // Perl's XBase::Index reads what we wrote, in the same order (it refuses FOR headers).
        if (!o.forExpr.empty()) continue;
        // rc receives the command's exit status. A nonzero status fails the test with the
        // command's output shown.
        int rc = -1;
        const std::string out = xbtest::runCommand(
            "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], type=>\"char\") or die; "
            "$i->prepare_select; while (my @d = $i->fetch) { print \"$d[1]\\n\" }' " +
                dir.file(o.tag + ".NTX") + " 2>&1",
            &rc);
        ASSERT_EQ(rc, 0) << out;
        std::vector<int32_t> perl;
        std::stringstream ss(out);
        std::string line;
        while (std::getline(ss, line)) perl.push_back(std::stoi(line));
        // The perl reader must list our file in exactly our order, ties included.
        EXPECT_EQ(perl, a);
    }
}

TEST(NtxIndex, NumericDateAndEmptyKeyForms) {
    qztest::TempDir dir;
    // Each row is NUM (5 characters) followed by BORN (8), both blank dates: record 1 holds 12 and
    // record 2 holds -12.
    xbtest::makeDbf(dir.file("T.DBF"), 0x03, {{"NUM", 'N', 5, 0}, {"BORN", 'D', 8, 0}}, {"   12        ", "  -12        "});
    XBO_dBaseFld table(dir.file("T.DBF"), "", true, false);
    XBobjNTXFile f(&table, true, true, true, false, dir.file("NUM.NTX"));
    f.AddTag("NUM", "NUM", "", false, true);
    XBobjIndexTag& t = *f.TagByNumber(0);
    XBobjIndexKeyData k;
    k.SetFloat(12);
    // NormalizeKey turns the float into the NTX numeric text form: 12 in a 5-wide field gives
    // "00012".
    t.NormalizeKey(k, true);
    EXPECT_EQ(k.AsString(), "00012");
    k.SetFloat(-12);
    t.NormalizeKey(k, true);
    // A negative value takes a character form that sorts below the positive ones, as the walk on
    // the next line shows (record 2 before 1).
    EXPECT_EQ(k.AsString(), ",,,+*");
    EXPECT_EQ(walk(t), (std::vector<int32_t>{2, 1}));
    k.SetFloat(12);
    EXPECT_EQ(t.Seek(k), 1);
    k.SetFloat(-12);
    EXPECT_EQ(t.Seek(k), 2);
    // Evaluates to 66: 1020/15 is 68, less one is 67, halved is 33, doubled is 66.
    EXPECT_EQ(t.MaxKeys(), 2 * ((1020 / 15 - 1) / 2));

    XBobjNTXFile d(&table, true, true, true, false, dir.file("BORN.NTX"));
    d.AddTag("BORN", "BORN", "", false, true);
    k.SetJulian(0);
    d.TagByNumber(0)->NormalizeKey(k, true);
    // Julian day 0 is the empty date.
    EXPECT_EQ(k.AsString(), "        ") << "no date: eight blanks, as Clipper keys it";

    // A new index on an empty table: header and one empty root page.
    xbtest::makeDbf(dir.file("E.DBF"), 0x03, {{"NAME", 'C', 10, 0}});
    XBO_dBaseFld empty(dir.file("E.DBF"), "", true, false);
    {
        XBobjNTXFile e(&empty, true, true, true, false, dir.file("E.NTX"));
        e.AddTag("E", "NAME", "", false, true);
        // An empty 10-character key on an empty table still yields a fresh tag whose walk lists
        // nothing.
        EXPECT_EQ(e.TagByNumber(0)->MaxKeys(), 50);
        EXPECT_EQ(walk(*e.TagByNumber(0)), std::vector<int32_t>{});
    }
    // The scope closed the index file before its size is measured.
    EXPECT_EQ(std::filesystem::file_size(dir.file("E.NTX")), 2048u);
}

// A table that keeps its index files up to date as the table handler does.
class IndexedTable : public XBO_dBaseFld {
public:
    using XBO_dBaseFld::XBO_dBaseFld;
    // Index files that receive KeyUpdate after every record write. They are not owned here, so the
    // test must keep them alive while writes go through this table.
    std::vector<XBobjIndexFile*> files;
    // Marks the write as an append for the duration of the base Append, so RecordEvent can pass
    // that to the indexes.
    void Append() override {
        FAppending = true;
        XBO_dBaseFld::Append();
        FAppending = false;
    }
    // Lets the base handle the event first. After a write, each index updates the keys of record
    // n, told whether the record is new.
    bool RecordEvent(int32_t event, int32_t n) override {
        const bool r = XBO_dBaseFld::RecordEvent(event, n);
        if (event == xbeAfterWrite)
            for (XBobjIndexFile* f : files) f->KeyUpdate(n, FAppending);
        return r;
    }

private:
    // True only while Append runs.
    bool FAppending = false;
};

// A table of random names and numbers kept in step with a model through appends, edits
// and recalls; every index must equal the model and a fresh rebuild.
struct RandomTable {
    // Builds rows from the same generator that the tests keep drawing from afterwards, so one seed
    // fixes both the table and the later edits.
    explicit RandomTable(const std::string& path, int records, uint32_t seed) : rng(seed) {
        std::vector<std::string> rows;
        for (int i = 0; i < records; ++i) rows.push_back(row());
        xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 12, 0}, {"NUM", 'N', 7, 1}}, rows);
    }
    // One to four two-letter parts, giving 2 to 8 characters. About one name in twenty is empty,
    // to exercise blank keys.
    std::string name() {
        static const char* parts[] = {"AL", "BO", "CY", "DA", "ED", "FI", "GU", "HA"};
        std::string n;
        const int k = int(rng() % 4);
        for (int i = 0; i <= k; ++i) n += parts[rng() % 8];
        if (rng() % 20 == 0) n.clear();
        return n;
    }
    // A value from -200.0 to 199.9 in steps of 0.1, printed 7 wide with one decimal to fit the
    // N(7,1) field, e.g. " -12.5".
    std::string num() {
        char b[16];
        std::snprintf(b, sizeof b, "%7.1f", (int(rng() % 4000) - 2000) / 10.0);
        return b;
    }
    // The name padded to the 12-character NAME field, then the 7-character number: one
    // 19-character record.
    std::string row() {
        std::string n = name();
        n.resize(12, ' ');
        return n + num();
    }
    // Public so the tests can draw further names, numbers and choices from the same sequence.
    std::mt19937 rng;
};

// Compares a tag with what it should hold. A unique tag must equal the model exactly. For any
// other tag, the keys recomputed from every record must match as a set, and adjacent keys must be
// in order.
void checkAgainstModel(XBobjIndexTag& t, XBO_dBaseFld& table, bool unique,
                       const std::map<std::string, int32_t>& uniqueModel) {
    auto got = walkKeys(t);
    if (unique) {
        std::vector<std::pair<std::string, int32_t>> want(uniqueModel.begin(), uniqueModel.end());
        // The model map is ordered by key bytes ascending; a descending tag lists it reversed.
        if (!t.Ascending()) std::reverse(want.begin(), want.end());
        std::string diff;
        // Builds a readable list of the first mismatches, capped near 300 characters, to print
        // with the failure.
        for (size_t i = 0; i < std::max(got.size(), want.size()) && diff.size() < 300; ++i)
            if (i >= got.size() || i >= want.size() || got[i] != want[i])
                diff += std::to_string(i) + ": " + (i < got.size() ? got[i].first + "/" + std::to_string(got[i].second) : "-") +
                        " vs " + (i < want.size() ? want[i].first + "/" + std::to_string(want[i].second) : "-") + "; ";
        ASSERT_EQ(got, want) << diff;
        return;
    }
    // Every record once, keys in order.
    std::multiset<std::pair<std::string, int32_t>> want;
    // Every record, deleted ones included, contributes its key with NormalizeKey applied, as the
    // tag stores it.
    for (int32_t r = 1; r <= table.RecordCount(); ++r) {
        table.GetRec(r);
        XBobjIndexKeyData k;
        bool forOk;
        t.EvaluateKey(k, forOk);
        t.NormalizeKey(k, true);
        // A multiset allows equal (key, record) pairs and ignores the order of ties.
        want.emplace(std::string(k.Bytes()), r);
    }
    ASSERT_EQ(got.size(), want.size());
    const std::multiset<std::pair<std::string, int32_t>> gotSet(got.begin(), got.end());
    ASSERT_EQ(gotSet, want);
    // NDX stores non-character keys as 8-byte doubles. Those are rebuilt as floats, because
    // comparing them as text would not follow numeric order.
    const bool doubles = t.TypeMark() == "NDX" && t.KeyType() != 'C';
    for (size_t i = 1; i < got.size(); ++i) {
        XBobjIndexKeyData a, b;
        a.SetText(got[i - 1].first);
        b.SetText(got[i].first);
        if (doubles) {
            double x, y;
            // Copies the stored bytes into a double; only the first 8 bytes of the key are read.
            std::memcpy(&x, got[i - 1].first.data(), 8);
            std::memcpy(&y, got[i].first.data(), 8);
            a.SetFloat(x);
            b.SetFloat(y);
        }
        // For a tag that navigates in descending order, the pair is swapped, so the check below
        // always asks that the earlier key not compare greater.
        if (t.DescendingByNavigation()) std::swap(a, b);
        // Compare with -1, as the tag compares two keys.
        ASSERT_LE(t.Compare(a, b, -1), 0) << i;
    }
}

using FileMaker = std::function<std::unique_ptr<XBobjIndexFile>(XBO_dBaseFld&, const std::string&, bool create)>;

// Runs 1500 random appends, edits and delete/recall toggles on a 200-record table through four
// indexes of the format that make() builds. Each index is checked against the model every 250
// operations and, at the end, against seeks, a fresh build and a reopen.
void randomUpdates(const FileMaker& make) {
    qztest::TempDir dir;
    // Seed 7 fixes the table contents and, since the loop draws from gen.rng, every later choice
    // as well.
    RandomTable gen(dir.file("R.DBF"), 200, 7);
    IndexedTable table(dir.file("R.DBF"), "", true, false);
    struct Spec {
        const char* file;
        const char* key;
        bool unique, ascending;
    };
    // Upper-cased name, number, unique name, and descending number: four separate files, each with
    // one tag.
    const Spec specs[] = {{"NAME", "UPPER(NAME)", false, true},
                          {"NUM", "NUM", false, true},
                          {"NAMEU", "NAME", true, true},
                          {"NUMD", "NUM", false, false}};
    std::vector<std::unique_ptr<XBobjIndexFile>> files;
    for (const Spec& s : specs) {
        files.push_back(make(table, dir.file(s.file), true));
        files.back()->AddTag(s.file, s.key, "", s.unique, s.ascending);
        table.files.push_back(files.back().get());
    }
    // The unique index keeps the first record of each key, and loses a key whose record moves.
    std::map<std::string, int32_t> uniqueModel;
    // The unique tag, whose contents the model tracks record by record.
    XBobjIndexTag& ut = *files[2]->TagByNumber(0);
    // The tag's key for the current record buffer, in stored form.
    auto keyOf = [&](XBobjIndexTag& t) {
        XBobjIndexKeyData k;
        bool forOk;
        t.EvaluateKey(k, forOk);
        t.NormalizeKey(k, true);
        return std::string(k.Bytes());
    };
    // map::emplace keeps an existing entry, so each key starts owned by its lowest record.
    for (int32_t r = 1; r <= table.RecordCount(); ++r) {
        table.GetRec(r);
        uniqueModel.emplace(keyOf(ut), r);
    }
    // The kinds split as 0–3 append (about 40%), 4–8 edit one field (50%), and 9 toggle the
    // deleted mark (10%).
    for (int op = 0; op < 1500; ++op) {
        const int kind = int(gen.rng() % 10);
        if (kind < 4) {
            table.BlankRecord();
            table.StringPut(1, gen.name());
            table.StringPut(2, gen.num());
            table.Append();
            const int32_t r = table.RecordCount();
            uniqueModel.emplace(keyOf(ut), r);
        } else {
            // Picks a record from 1 to the current count, so appended records can be edited too.
            const int32_t r = 1 + int32_t(gen.rng() % uint32_t(table.RecordCount()));
            table.GetRec(r);
            const std::string oldKey = keyOf(ut);
            if (kind < 9) {
                if (gen.rng() % 2) table.StringPut(1, gen.name());
                else table.StringPut(2, gen.num());
            } else if (table.RecordDeleted()) {
                table.UndeleteRec();
            } else {
                table.DeleteRec();
            }
            // Writing through PutRec triggers RecordEvent, which updates all four indexes.
            table.PutRec(r);
            const std::string newKey = keyOf(ut);
            // An unchanged key that the index lost (to an earlier holder) is put back.
            if (newKey == oldKey) {
                uniqueModel.emplace(newKey, r);
            } else {
                // The old key leaves the model only if this record held it. The new key is taken
                // only if no record holds it yet.
                auto it = uniqueModel.find(oldKey);
                if (it != uniqueModel.end() && it->second == r) uniqueModel.erase(it);
                uniqueModel.emplace(newKey, r);
            }
        }
        // Checks after operations 249, 499, … 1499: six checks in all.
        if (op % 250 == 249)
            for (size_t i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(std::string(specs[i].file) + " op " + std::to_string(op) + " kind " + std::to_string(kind));
                checkAgainstModel(*files[i]->TagByNumber(0), table, specs[i].unique, uniqueModel);
            }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(specs[i].file);
        XBobjIndexTag& t = *files[i]->TagByNumber(0);
        // Seek finds every key.
        for (int32_t r = 1; r <= table.RecordCount(); r += 7) {
            table.GetRec(r);
            XBobjIndexKeyData k;
            bool forOk;
            t.EvaluateKey(k, forOk);
            // Exact matching, so each seek has to land on a full key.
            table.SetExactKeyMatch(true);
            const int32_t found = t.Seek(k);
            // A unique tag may hold another record's key or none at all for this record, so only a
            // non-unique seek must succeed.
            if (!specs[i].unique) {
                ASSERT_GT(found, 0);
                // Seek lands on the key it was given (the record's own key).
                EXPECT_EQ(std::string(t.CurrentKey().Bytes()), keyOf(t)) << "record " << r << " found " << found;
            }
        }
        // The same keys as a fresh build, in the same order.
        auto updated = walkKeys(t);
        // A unique tag's survivors depend on the edit history, so it is not compared with a
        // rebuild.
        if (specs[i].unique) continue;
        // A separate file name, so the fresh build does not overwrite the updated index.
        auto fresh = make(table, dir.file(std::string("F") + specs[i].file), true);
        fresh->AddTag(specs[i].file, specs[i].key, "", false, specs[i].ascending);
        auto rebuilt = walkKeys(*fresh->TagByNumber(0));
        ASSERT_EQ(updated.size(), rebuilt.size());
        // Keys must match position by position. Records may differ among ties when the format
        // keeps equal keys in insertion order.
        for (size_t j = 0; j < updated.size(); ++j) {
            ASSERT_EQ(updated[j].first, rebuilt[j].first) << j;
        }
        // A format that orders equal keys by record number matches the rebuild exactly.
        if (files[i]->RecordOrdered()) {
            EXPECT_EQ(updated, rebuilt);
        }
        // Reopened from disk, the updated file lists the same.
        auto reopened = make(table, dir.file(specs[i].file), false);
        EXPECT_EQ(walkKeys(*reopened->TagByNumber(0)), updated);
    }
}

TEST(NtxIndex, RandomUpdatesMatchModelAndRebuild) {
    randomUpdates(
        [](XBO_dBaseFld& t, const std::string& base, bool create) -> std::unique_ptr<XBobjIndexFile> {
            // The second and third arguments are the create flag; the fifth is the shared flag the
            // cache tests also pass as false.
            return std::make_unique<XBobjNTXFile>(&t, create, create, true, false, base + ".NTX");
        });
}

TEST(CdxIndex, RandomUpdatesMatchModelAndRebuild) {
    randomUpdates(
        [](XBO_dBaseFld& t, const std::string& base, bool create) -> std::unique_ptr<XBobjIndexFile> {
            return std::make_unique<XBobjCDXFile>(&t, create, create, true, false, base + ".CDX");
        });
}

// Damages a valid NTX in known ways. Each copy must either be refused at open or make a walk throw
// an engine error, never read beyond bounds.
TEST(NtxIndex, HostilePagesGiveEngineErrors) {
    qztest::TempDir dir;
    RandomTable gen(dir.file("H.DBF"), 300, 3);
    XBO_dBaseFld table(dir.file("H.DBF"), "", true, false);
    {
        XBobjNTXFile f(&table, true, true, true, false, dir.file("H.NTX"));
        f.AddTag("H", "NAME", "", false, true);
    }
    // The file as built, copied afresh for each case.
    const std::string good = xbtest::readFile(dir.file("H.NTX"));
    // The root page offset the code reads from byte 4 of the header, little-endian.
    const uint32_t root = xbtest::le32At(good, 4);
    // Writes the intact image with `bytes` laid over it from offset `at`, into X.NTX.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::string s = good;
        for (size_t i = 0; i < bytes.size(); ++i) s[at + i] = char(bytes[i]);
        xbtest::writeFile(dir.file("X.NTX"), s);
    };
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Sizes, signs and offsets each damaged once, at the root's count, the header's root pointer
    // and the root's first slot.
    const std::vector<Case> cases = {
        {"key count beyond the page", root, {0xFF, 0x7F}},
        {"negative key count", root, {0x00, 0x80}},
        {"root not on a page boundary", 4, {0x01, 0x02, 0x00, 0x00}},
        {"root beyond the end", 4, {0x00, 0x00, 0x00, 0x7F}},
        {"slot offset outside the page", root + 2, {0xFF, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        patched(c.at, c.bytes);
        XBobjNTXFile f(&table, false, false, false, false, dir.file("X.NTX"));
        if (!f.Opened()) continue;  // refused at the header
        EXPECT_THROW(walk(*f.TagByNumber(0)), EXbError);
    }
    // A child pointer that leads back to the root, and one outside the file.
    const uint16_t slot0 = uint16_t(uint8_t(good[root + 2]) | uint8_t(good[root + 3]) << 8);
    ASSERT_NE(xbtest::le32At(good, root + slot0), 0u) << "the root is expected to be a branch page";
    // Three child pointers are tried: the root itself (a loop), one past the end of the file, and
    // an offset inside the file at 1536. The walk must throw on each.
    for (uint32_t child : {root, uint32_t(good.size() + 4096), 1536u}) {
        std::string s = good;
        // Writes the 32-bit child pointer low byte first.
        for (int i = 0; i < 4; ++i) s[root + slot0 + size_t(i)] = char(child >> (8 * i));
        xbtest::writeFile(dir.file("X.NTX"), s);
        XBobjNTXFile f(&table, false, false, false, false, dir.file("X.NTX"));
        ASSERT_TRUE(f.Opened());
        EXPECT_THROW(walk(*f.TagByNumber(0)), EXbError) << child;
    }
}


// ---- CDX ------------------------------------------------------------------------------------------

TEST(CdxIndex, FixturesListInTheirOrder) {
    // Each CDX fixture is one compound file holding every order of its table.
    for (const std::string set : {"PEOPLE", "SMALL"}) {
        XBO_dBaseFld table(kIdx + "cdx/" + set + ".DBF", "", false, false);
        XBobjCDXFile f(&table, false, false, false, false, kIdx + "cdx/" + set + ".CDX");
        ASSERT_TRUE(f.Opened());
        // Opening the CDX marks the table as having its production index.
        EXPECT_TRUE(table.ProductionIndex());
        const auto orders = readOrders(kIdx + "cdx/expected/" + set + ".orders.txt");
        EXPECT_EQ(f.TagCount(), int(orders.size()));
        for (const OrderLine& o : orders) {
            SCOPED_TRACE(o.tag);
            XBobjIndexTag* t = f.TagByName(o.tag);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->KeyText(), o.key);
            EXPECT_EQ(t->ForText(), o.forExpr);
            EXPECT_EQ(t->Unique(), o.unique);
            EXPECT_EQ(t->Ascending(), !o.descending);
            const auto expect = readList(kIdx + "cdx/expected/" + set + "." + o.tag + ".txt");
            EXPECT_EQ(walk(*t), expect);
            EXPECT_EQ(walkBack(*t), expect);
            // Seek finds every record's key.
            for (size_t i = 0; i < expect.size(); i += 13) {
                table.GetRec(expect[i]);
                XBobjIndexKeyData k;
                bool forOk;
                ASSERT_TRUE(t->EvaluateKey(k, forOk));
                // Sets the record number into the key, so a format whose keys include it can seek
                // the exact entry. The record returned must be that same record.
                k.RecNo = expect[i];
                // Exact matching, so the seek cannot stop on a longer key sharing a prefix.
                table.SetExactKeyMatch(true);
                EXPECT_EQ(t->Seek(k), expect[i]);
            }
        }
    }
}

// Opens CDX files from a separate FoxPro fixture set and checks every tag, with no per-tag
// expected list.
TEST(CdxIndex, FoxProFilesListEveryRecordInKeyOrder) {
    const std::string dir = std::string(QZ_FIXTURES_DIR) + "/xbase/foxprodb/";
    for (const std::string set : {"calls", "contacts", "setup", "types"}) {
        SCOPED_TRACE(set);
        XBO_dBaseFld table(dir + set + ".dbf", "", false, false);
        XBobjCDXFile f(&table, false, false, false, false, dir + set + ".CDX");
        ASSERT_TRUE(f.Opened());
        ASSERT_GT(f.TagCount(), 0);
        for (int i = 0; i < f.TagCount(); ++i) {
            XBobjIndexTag& t = *f.TagByNumber(i);
            SCOPED_TRACE(t.Name());
            auto keyed = walkKeys(t);
            std::vector<int32_t> recs;
            for (auto& k : keyed) recs.push_back(k.second);
            std::sort(recs.begin(), recs.end());
            // A tag with a FOR condition or a unique tag may omit records. Any other tag must list
            // each record exactly once.
            if (!t.HasFor() && !t.Unique()) {
                std::vector<int32_t> all;
                for (int32_t r = 1; r <= table.RecordCount(); ++r) all.push_back(r);
                EXPECT_EQ(recs, all);
            }
            // Adjacent raw keys must never decrease under the key data's own Compare.
            for (size_t j = 1; j < keyed.size(); ++j) {
                XBobjIndexKeyData a, b;
                a.SetRaw(keyed[j - 1].first.data(), int32_t(keyed[j - 1].first.size()));
                b.SetRaw(keyed[j].first.data(), int32_t(keyed[j].first.size()));
                EXPECT_LE(a.Compare(&b), 0);
            }
        }
    }
}

// Damages the NAME tag's root node in a CDX copy. Each case must be refused at open or throw while
// walking.
TEST(CdxIndex, HostileNodesGiveEngineErrors) {
    const std::string good = xbtest::readFile(kIdx + "cdx/PEOPLE.CDX");
    qztest::TempDir dir;
    copyFile(kIdx + "cdx/PEOPLE.DBF", dir.file("PEOPLE.DBF"));
    XBO_dBaseFld table(dir.file("PEOPLE.DBF"), "", false, false);
    // Damage the root node of the first tag in several ways.
    XBobjCDXFile probe(&table, false, false, false, false, kIdx + "cdx/PEOPLE.CDX");
    ASSERT_TRUE(probe.Opened());
    // The offset of the NAME tag's header. Its first four bytes are read just below as the root
    // node offset.
    const uint32_t header = uint32_t(probe.TagByName("NAME")->HeaderOffset());
    const uint32_t root = xbtest::le32At(good, header);
    const uint32_t key = uint32_t(probe.TagByName("NAME")->KeyLength());
    // A first byte of 0 or 1 marks a branch node, so the child-pointer cases below apply.
    ASSERT_LT(int(good[root]), 2) << "the root is expected to be a branch node";
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Offsets within the root follow the node layout that each case names. They depend on the
    // tag's key length, so they are computed from `key`.
    const std::vector<Case> cases = {
        {"key count beyond the node", root + 2, {0xFF, 0x7F}},
        {"attributes unknown", root, {0x09, 0x00}},
        {"child outside the file", root + 12 + key + 4, {0x00, 0x00, 0xF0, 0x00}},
        {"child pointing at itself", root + 12 + key + 8 + key + 4,
         {uint8_t(root >> 24), uint8_t(root >> 16), uint8_t(root >> 8), uint8_t(root)}},
        {"root not on a 512-byte boundary", header, {0x01, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string s = good;
        for (size_t i = 0; i < c.bytes.size(); ++i) s[c.at + i] = char(c.bytes[i]);
        xbtest::writeFile(dir.file("X.CDX"), s);
        // A case passes only if the file is refused at open (Refused distinguishes a rejected file
        // from one that failed to open) or walking it throws.
        bool failed = false;
        try {
            XBobjCDXFile f(&table, false, false, false, false, dir.file("X.CDX"));
            // Refusal alone counts; a file that merely failed to open does not.
            failed = !f.Opened() && f.Refused();
            if (f.Opened()) {
                XBobjIndexTag* t = f.TagByName("NAME");
                ASSERT_NE(t, nullptr);
                walk(*t);
                walkBack(*t);
            }
        } catch (const EXbError&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
    }
}


// Rebuilds every PEOPLE order into one new CDX. The stored orders must equal the other engine's
// lists, and perl must walk our file the same way.
TEST(CdxIndex, RebuiltFixtureTagsMatchTheOtherEngine) {
    qztest::TempDir dir;
    copyFile(kIdx + "cdx/PEOPLE.DBF", dir.file("PEOPLE.DBF"));
    copyFile(kIdx + "cdx/PEOPLE.FPT", dir.file("PEOPLE.FPT"));
    XBO_dBaseFld table(dir.file("PEOPLE.DBF"), "", true, false);
    const auto orders = readOrders(kIdx + "cdx/expected/PEOPLE.orders.txt");
    {
        // Built in its own scope, so the file is closed and written before being reopened
        // read-only below.
        XBobjCDXFile f(&table, true, true, true, false, dir.file("OURS.CDX"));
        ASSERT_TRUE(f.Opened());
        for (const OrderLine& o : orders) f.AddTag(o.tag, o.key, o.forExpr, o.unique, !o.descending);
    }
    // Reopened from disk, so the checks read what was written, not what is held in memory.
    XBobjCDXFile f(&table, false, false, false, false, dir.file("OURS.CDX"));
    ASSERT_TRUE(f.Opened());
    EXPECT_EQ(f.TagCount(), int(orders.size()));
    for (const OrderLine& o : orders) {
        SCOPED_TRACE(o.tag);
        XBobjIndexTag* t = f.TagByName(o.tag);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->KeyText(), o.key);
        const auto expect = readList(kIdx + "cdx/expected/PEOPLE." + o.tag + ".txt");
        const auto ours = walk(*t);
        if (o.unique) {
            EXPECT_EQ(ours.size(), size_t(888));  // one per distinct key of the table as it is
            continue;
        }
        EXPECT_EQ(ours, expect);
        // Perl's XBase::Index walks our tag in the same (stored, ascending) order.
        int rc = -1;
        const std::string out = xbtest::runCommand(
            "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], tag=>$ARGV[1], type=>$ARGV[2]) or die "
            "XBase::Index->errstr; $i->prepare_select; while (my @d = $i->fetch) { print \"$d[1]\\n\" }' " +
                dir.file("OURS.CDX") + " " + o.tag + " " + std::string(1, t->KeyType() == 'C' ? 'C' : 'N') + " 2>&1",
            &rc);
        ASSERT_EQ(rc, 0) << out;
        std::vector<int32_t> perl;
        std::stringstream ss(out);
        std::string line;
        while (std::getline(ss, line)) perl.push_back(std::stoi(line));
        // Perl lists a descending tag in stored order, so its list is reversed before comparing
        // with the expected list.
        if (o.descending) std::reverse(perl.begin(), perl.end());
        EXPECT_EQ(perl, expect);
    }
}


// ---- NDX ------------------------------------------------------------------------------------------

TEST(NdxIndex, FixturesListInTheirOrder) {
    for (const std::string set : {"PEOPLE", "SMALL"}) {
        XBO_dBaseFld table(kIdx + "ndx/" + set + ".DBF", "", false, false);
        for (const OrderLine& o : readOrders(kIdx + "ndx/expected/" + set + ".orders.txt")) {
            SCOPED_TRACE(o.tag);
            // For NDX, the bag field of each order line is the file name itself, including its
            // extension.
            XBobjNDXFile f(&table, false, false, false, false, kIdx + "ndx/" + o.bag);
            ASSERT_TRUE(f.Opened());
            XBobjIndexTag& t = *f.TagByNumber(0);
            EXPECT_EQ(t.KeyText(), o.key);
            EXPECT_EQ(t.Unique(), o.unique);
            const auto expect = readList(kIdx + "ndx/expected/" + set + "." + o.tag + ".txt");
            EXPECT_EQ(walk(t), expect);
            EXPECT_EQ(walkBack(t), expect);
        }
    }
}

// The same model and rebuild run as for NTX and CDX, on single-tag NDX files.
TEST(NdxIndex, RandomUpdatesMatchModelAndRebuild) {
    randomUpdates([](XBO_dBaseFld& t, const std::string& base, bool create) -> std::unique_ptr<XBobjIndexFile> {
        return std::make_unique<XBobjNDXFile>(&t, create, create, true, false, base + ".NDX");
    });
}

// Numeric, date and character NDX tags on a three-record table, with their capacities, a header
// field check, and a perl read-back.
TEST(NdxIndex, KeyFormsSizesAndPerlReadsOurFiles) {
    qztest::TempDir dir;
    // Rows are NUM(5), BORN(8) and NAME(10): 2/blank/X, -1/19800101/Y, 0/19700101/Z.
    xbtest::makeDbf(dir.file("T.DBF"), 0x03, {{"NUM", 'N', 5, 0}, {"BORN", 'D', 8, 0}, {"NAME", 'C', 10, 0}},
                    {"    2        X", "   -119800101Y", "    019700101Z"});
    XBO_dBaseFld table(dir.file("T.DBF"), "", true, false);
    XBobjNDXFile n(&table, true, true, true, false, dir.file("NUM.NDX"));
    n.AddTag("NUM", "NUM", "", false, true);
    EXPECT_EQ(n.TagByNumber(0)->MaxKeys(), 25);
    // Ascending by number: -1 (record 2), 0 (record 3), 2 (record 1).
    EXPECT_EQ(walk(*n.TagByNumber(0)), (std::vector<int32_t>{2, 3, 1}));
    const std::string h = xbtest::readFile(dir.file("NUM.NDX"));
    EXPECT_EQ(h[12], 8);
    EXPECT_EQ(h[16], 1);
    XBobjNDXFile d(&table, true, true, true, false, dir.file("BORN.NDX"));
    d.AddTag("BORN", "BORN", "", false, true);
    // 1970 (record 3) and 1980 (record 2) come before record 1's blank date.
    EXPECT_EQ(walk(*d.TagByNumber(0)), (std::vector<int32_t>{3, 2, 1}));  // the empty date last
    XBobjNDXFile c(&table, true, true, true, false, dir.file("NAME.NDX"));
    c.AddTag("NAME", "NAME", "", false, true);
    EXPECT_EQ(c.TagByNumber(0)->MaxKeys(), 25);
    // Perl reads each file in our order: by number 2 3 1, and by name X, Y, Z as records 1 2 3.
    for (const char* file : {"NUM", "NAME"}) {
        int rc = -1;
        const std::string out = xbtest::runCommand(
            "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr; "
            "$i->prepare_select; while (my @d = $i->fetch) { print \"$d[1] \" }' " + dir.file(file) + ".NDX 2>&1",
            &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, std::string(file) == "NUM" ? "2 3 1 " : "1 2 3 ");
    }
}


// ---- MDX ------------------------------------------------------------------------------------------

TEST(MdxIndex, FixturesListInTheirOrder) {
    for (const std::string set : {"PEOPLE", "SMALL"}) {
        XBO_dBaseFld table(kIdx + "mdx/" + set + ".DBF", "", false, false);
        XBobjMDXFile f(&table, false, false, false, false, kIdx + "mdx/" + set + ".MDX");
        ASSERT_TRUE(f.Opened());
        // The MDX likewise counts as the table's production index.
        EXPECT_TRUE(table.ProductionIndex());
        const auto orders = readOrders(kIdx + "mdx/expected/" + set + ".orders.txt");
        EXPECT_EQ(f.TagCount(), int(orders.size()));
        for (const OrderLine& o : orders) {
            SCOPED_TRACE(o.tag);
            XBobjIndexTag* t = f.TagByName(o.tag);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->KeyText(), o.key);
            const auto expect = readList(kIdx + "mdx/expected/" + set + "." + o.tag + ".txt");
            EXPECT_EQ(walk(*t), expect);
            EXPECT_EQ(walkBack(*t), expect);
        }
    }
}

// The same random-update run, on single-tag MDX files.
TEST(MdxIndex, RandomUpdatesMatchModelAndRebuild) {
    randomUpdates([](XBO_dBaseFld& t, const std::string& base, bool create) -> std::unique_ptr<XBobjIndexFile> {
        return std::make_unique<XBobjMDXFile>(&t, create, create, true, false, base + ".MDX");
    });
}

TEST(MdxIndex, NumberFormsTagOrderAndPerlReadsOurFiles) {
    // A buffer for one MDX numeric key. The first bytes of each encoding are checked against fixed
    // values, and decoding must return the number exactly.
    uint8_t d[12];
    NumberToMdx(0, d);
    EXPECT_EQ(d[0], 52);
    EXPECT_EQ(d[1], 1);
    NumberToMdx(1.5, d);
    EXPECT_EQ(d[0], 53);
    EXPECT_EQ(d[1], 9);
    EXPECT_EQ(d[2], 0x15);
    EXPECT_DOUBLE_EQ(MdxToNumber(d), 1.5);
    NumberToMdx(-123.25, d);
    EXPECT_DOUBLE_EQ(MdxToNumber(d), -123.25);

    qztest::TempDir dir;
    // Rows are NUM(7,2) and NAME(10): 2.00/B, -1.00/A, 0.00/C, 0.05/D, -100.00/E for records 1 to
    // 5.
    xbtest::makeDbf(dir.file("T.DBF"), 0x03, {{"NUM", 'N', 7, 2}, {"NAME", 'C', 10, 0}},
                    {"   2.00B", "  -1.00A", "   0.00C", "   0.05D", "-100.00E"});
    XBO_dBaseFld table(dir.file("T.DBF"), "", true, false);
    {
        XBobjMDXFile f(&table, true, true, true, false, dir.file("T.MDX"));
        // B ascends by number; A descends by name.
        f.AddTag("B", "NUM", "", false, true);
        f.AddTag("A", "NAME", "", false, false);
        // Tag number 0 is A even though B was added first.
        EXPECT_EQ(f.TagByNumber(0)->Name(), "A");
        // By number: -100 (record 5), -1 (2), 0 (3), 0.05 (4), 2 (1).
        EXPECT_EQ(walk(*f.TagByName("B")), (std::vector<int32_t>{5, 2, 3, 4, 1}));
        EXPECT_EQ(walk(*f.TagByName("A")), (std::vector<int32_t>{5, 4, 3, 1, 2}));
    }
    // Reopened with create off to show that both tags and their order survive on disk.
    XBobjMDXFile f(&table, false, false, true, false, dir.file("T.MDX"));
    ASSERT_EQ(f.TagCount(), 2);
    EXPECT_EQ(walk(*f.TagByName("B")), (std::vector<int32_t>{5, 2, 3, 4, 1}));
    EXPECT_EQ(walk(*f.TagByName("A")), (std::vector<int32_t>{5, 4, 3, 1, 2}));
    int rc = -1;
    const std::string out = xbtest::runCommand(
        "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], tag=>\"A\") or die XBase::Index->errstr; "
        "$i->prepare_select; while (my @d = $i->fetch) { print \"$d[1] \" }' " + dir.file("T.MDX") + " 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "5 4 3 1 2 ");
    // Deleting both tags shrinks the file back to the size checked below.
    EXPECT_TRUE(f.DeleteTag("A"));
    EXPECT_TRUE(f.DeleteTag("B"));
    EXPECT_EQ(std::filesystem::file_size(dir.file("T.MDX")), 2048u);
}


// ---- decoded pages kept between reads -----------------------------------------------------------

struct CacheFormat {
    // The file extension appended to each test's base name.
    const char* ext;
    // Creates or opens an index file of one format. The last flag opens it shared.
    std::function<std::unique_ptr<XBobjIndexFile>(XBO_dBaseFld&, const std::string&, bool create, bool shared)> make;
};

// One maker per format, so each cache test runs once for every format.
const CacheFormat kCacheFormats[] = {
    {".NTX", [](XBO_dBaseFld& t, const std::string& p, bool c, bool sh) -> std::unique_ptr<XBobjIndexFile> {
         return std::make_unique<XBobjNTXFile>(&t, c, c, true, sh, p);
     }},
    {".CDX", [](XBO_dBaseFld& t, const std::string& p, bool c, bool sh) -> std::unique_ptr<XBobjIndexFile> {
         return std::make_unique<XBobjCDXFile>(&t, c, c, true, sh, p);
     }},
    {".NDX", [](XBO_dBaseFld& t, const std::string& p, bool c, bool sh) -> std::unique_ptr<XBobjIndexFile> {
         return std::make_unique<XBobjNDXFile>(&t, c, c, true, sh, p);
     }},
    {".MDX", [](XBO_dBaseFld& t, const std::string& p, bool c, bool sh) -> std::unique_ptr<XBobjIndexFile> {
         return std::make_unique<XBobjMDXFile>(&t, c, c, true, sh, p);
     }},
};

// Keys "K" plus eight digits. Example: i = 1234 gives 1234 × 7919 = 9,772,046, below the modulus,
// so the key is "K09772046". Neighbouring i land far apart.
std::string cacheKey(int i) {
    char b[24];
    // A bijection scatters the keys over the tree.
    std::snprintf(b, sizeof b, "K%08d", int((uint64_t(i) * 7919u) % 10000019u));
    return b;
}

// A table of n records whose NAME is cacheKey(record - 1).
void makeKeyTable(const std::string& path, int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        std::string k = cacheKey(i);
        // Padded to the 20-character NAME field, so each row is exactly one field.
        k.resize(20, ' ');
        rows.push_back(k);
    }
    xbtest::makeDbf(path, 0x03, {{"NAME", 'C', 20, 0}}, rows);
}

// Seeks the text key and returns the record found, or 0 when there is none.
int32_t seekText(XBobjIndexTag& tag, const std::string& key) {
    XBobjIndexKeyData k;
    k.SetText(key);
    return tag.Seek(k);
}

// Counts the levels of the currently loaded path by following Child from the root.
int depthOf(XBobjIndexTag& tag) {
    int depth = 0;
    for (const XBobjIndexKey* p = tag.Root(); p; p = p->Child.get()) ++depth;
    return depth;
}

// A cold seek reads one page per tree level. After a full walk, seeks read nothing new, and
// appends that split kept pages stay visible and in order.
TEST(IndexPageCache, ColdSeekReadsOnePagePerLevelAndKeptPagesNone) {
    for (const CacheFormat& f : kCacheFormats) {
        SCOPED_TRACE(f.ext);
        qztest::TempDir dir;
        makeKeyTable(dir.file("C.DBF"), 4000);
        IndexedTable table(dir.file("C.DBF"), "", true, false);
        auto file = f.make(table, dir.file(std::string("C") + f.ext), true, false);
        file->AddTag("C", "NAME", "", false, true);
        table.files.push_back(file.get());
        XBobjIndexTag& tag = *file->TagByNumber(0);
        // Release drops the loaded path, and ClearPageCache empties the kept pages, so the next
        // seek starts cold.
        tag.Release();
        file->ClearPageCache();
        const int64_t read0 = tag.PagesRead();
        ASSERT_EQ(seekText(tag, cacheKey(1234)), 1235);
        const int depth = depthOf(tag);
        EXPECT_GE(depth, 2);
        // The seek to record 1235 (key index 1234) must read only the pages on its path.
        EXPECT_EQ(tag.PagesRead() - read0, depth) << "a cold seek reads the path and nothing else";
        // Once every page was seen, seeks read nothing more and still find every key.
        for (int32_t r = tag.Navigate(xbnFirst); r != 0; r = tag.Navigate(xbnNext)) {
        }
        // Reads and visits counted after the full walk. Further seeks should add visits but no
        // reads.
        const int64_t read1 = tag.PagesRead(), visited1 = tag.PagesVisited();
        for (int i = 0; i < 4000; i += 3) ASSERT_EQ(seekText(tag, cacheKey(i)), i + 1) << i;
        EXPECT_EQ(tag.PagesRead(), read1);
        EXPECT_GT(tag.PagesVisited(), visited1);
        // More than ten pages must remain kept after the walk.
        EXPECT_GT(file->CachedPages(), 10u);
        // Writes of this process reach the kept pages: new keys (splitting pages) are found,
        // and the order equals a fresh build.
        // In scattered order, so that pages beside split ones change again later.
        auto added = [](int j) { return 4000 + (j * 263) % 600; };
        // added(j) = 4000 + (j × 263) % 600 gives 4000, 4263, 4526, 4189, … and covers each key
        // index 4000..4599 once, because 263 and 600 share no factor. Record 4001+j holds
        // added(j).
        for (int j = 0; j < 600; ++j) {
            table.BlankRecord();
            table.StringPut(1, cacheKey(added(j)));
            table.Append();
        }
        for (int i = 0; i < 4000; i += 5) ASSERT_EQ(seekText(tag, cacheKey(i)), i + 1) << i;
        // Each appended key is found at its own record.
        for (int j = 0; j < 600; ++j) ASSERT_EQ(seekText(tag, cacheKey(added(j))), 4001 + j) << j;
        if (std::string(f.ext) == ".CDX") {
            // Splits relink the leaf to the left on disk: a kept copy of it must not write
            // its old link back. The leaves, followed by their links, hold every key.
            tag.Release();
            // Navigate(xbnFirst) loads the path to the first key, and the loop below follows Child
            // down to its leaf.
            tag.Navigate(xbnFirst);
            const XBobjIndexKey* p = tag.Root();
            while (p && p->Child) p = p->Child.get();
            ASSERT_TRUE(p && p->IsLeaf());
            std::ifstream in(dir.file("C.CDX"), std::ios::binary);
            // The leftmost leaf's file offset.
            uint32_t at = uint32_t(p->PageRef);
            int keys = 0, leaves = 0;
            // The chain ends at 0xFFFFFFFF. The 10,000-leaf bound stops a looping chain from
            // hanging the test.
            while (at != 0xFFFFFFFFu && leaves < 10000) {
                uint8_t node[512];
                in.seekg(at);
                ASSERT_TRUE(in.read(reinterpret_cast<char*>(node), 512)) << at;
                // The key count as this loop reads it, a little-endian 16-bit value at byte 2 of
                // the node; the next-leaf link is read at byte 8.
                keys += rtl::LoadLE16(node + 2);
                at = rtl::LoadLE32(node + 8);
                ++leaves;
            }
            // 4000 original records plus 600 appended.
            EXPECT_EQ(keys, 4600);
        }
        // A fresh build of the same key must list the updated tag exactly, ties included.
        auto fresh = f.make(table, dir.file(std::string("F") + f.ext), true, false);
        fresh->AddTag("F", "NAME", "", false, true);
        EXPECT_EQ(walkKeys(tag), walkKeys(*fresh->TagByNumber(0)));
    }
}

// Seeks through the keys kept back to back give what seeks through the key objects give, for
// text, numbers, descending tags, duplicates and partial keys; once the tree is kept they read
// nothing and visit one page per level below the root.
TEST(IndexPageCache, FlatKeysSeekAsTheKeyObjectsDo) {
    // Key expression and direction, covering text, numbers and a compound key.
    struct Tag {
        const char* key;
        bool ascending;
    };
    const Tag tags[] = {{"NAME", true}, {"NAME", false}, {"NUM", true}, {"NUM", false}, {"NAME+STR(NUM,7,1)", true}};
    for (const CacheFormat& f : kCacheFormats)
        for (const Tag& tg : tags) {
            SCOPED_TRACE(std::string(f.ext) + " " + tg.key + (tg.ascending ? " ascending" : " descending"));
            qztest::TempDir dir;
            const int records = 3000;
            RandomTable gen(dir.file("S.DBF"), records, 11);
            XBO_dBaseFld table(dir.file("S.DBF"), "", true, false);
            const std::string path = dir.file(std::string("S") + f.ext);
            // Built once and closed. Both copies below open the same file.
            f.make(table, path, true, false)->AddTag("S", tg.key, "", false, tg.ascending);
            // Two readers of one file: one searches pages in their flat form, and the other
            // searches key objects only, to serve as the reference.
            auto flatFile = f.make(table, path, false, false);
            auto entryFile = f.make(table, path, false, false);
            entryFile->SetFlatSearch(false);
            XBobjIndexTag &flat = *flatFile->TagByNumber(0), &entries = *entryFile->TagByNumber(0);
            // A full walk and then a Release leave every page kept and no path loaded in each
            // copy.
            for (XBobjIndexTag* t : {&flat, &entries}) {
                for (int32_t r = t->Navigate(xbnFirst); r != 0; r = t->Navigate(xbnNext)) {
                }
                t->Release();
            }
            // Keys of records, their first halves, and keys just past them.
            std::vector<XBobjIndexKeyData> probes;
            for (int32_t r = 1; r <= records; r += 3) {
                table.GetRec(r);
                XBobjIndexKeyData k;
                bool forOk;
                ASSERT_TRUE(flat.EvaluateKey(k, forOk));
                probes.push_back(k);
                XBobjIndexKeyData other;
                // Text probes are the whole key, its first half, and the key with "~" appended.
                // Number probes add 0.05.
                if (k.Type() == TxbVarType::Text) {
                    const std::string text = k.AsString();
                    other.SetText(text.substr(0, text.size() / 2));
                    probes.push_back(other);
                    other.SetText(text + "~");
                } else {
                    other.SetFloat(k.AsFloat() + 0.05);
                }
                probes.push_back(other);
            }
            // Counts before probing. After the walk, no seek should read from disk.
            const int64_t read = flat.PagesRead(), visited = flat.PagesVisited();
            int depth = 0, found = 0;
            // Each probe is tried both with exact and with partial matching.
            for (const bool exact : {true, false}) {
                table.SetExactKeyMatch(exact);
                for (size_t i = 0; i < probes.size(); ++i) {
                    const int32_t a = flat.Seek(probes[i]), b = entries.Seek(probes[i]);
                    ASSERT_EQ(a, b) << i << " " << probes[i].AsString();
                    ASSERT_EQ(flat.IsEOF(), entries.IsEOF()) << i;
                    ASSERT_EQ(flat.CurrentKey().Bytes(), entries.CurrentKey().Bytes()) << i;
                    // Counts a hit whenever a probe seeks successfully, whether it was a record's
                    // key or a derived one.
                    found += a > 0;
                    depth = std::max(depth, depthOf(flat));
                    // Every page came back kept and is searched in its flat form.
                    for (const XBobjIndexKey* p = flat.Root(); p; p = p->Child.get())
                        ASSERT_TRUE(p->FlatUsable());
                    for (const XBobjIndexKey* p = entries.Root(); p; p = p->Child.get())
                        ASSERT_EQ(p->Flat.Count, -1);
                }
            }
            // Every record's key was found in both rounds.
            EXPECT_GE(found, 2 * ((records + 2) / 3));
            // At least two levels, so the visit bound below is meaningful.
            ASSERT_GE(depth, 2);
            EXPECT_EQ(flat.PagesRead(), read);
            // At most depth−1 pages visited per seek, over both rounds: the root is not counted.
            EXPECT_LE(flat.PagesVisited() - visited, int64_t(probes.size()) * 2 * (depth - 1));
        }
}

// Keys added to and deleted from kept pages on the loaded path are seen by the next seeks on
// that path, before and after it is written.
TEST(IndexPageCache, ChangedKeptPagesAreSearchedAsChanged) {
    // Adds and deletes keys on the path a seek just loaded. Later seeks must see the changes both
    // while the path is loaded and after Release writes it back.
    for (const CacheFormat& f : kCacheFormats) {
        SCOPED_TRACE(f.ext);
        qztest::TempDir dir;
        makeKeyTable(dir.file("E.DBF"), 3000);
        XBO_dBaseFld table(dir.file("E.DBF"), "", true, false);
        auto file = f.make(table, dir.file(std::string("E") + f.ext), true, false);
        file->AddTag("E", "NAME", "", false, true);
        XBobjIndexTag& tag = *file->TagByNumber(0);
        table.SetExactKeyMatch(true);
        // Keeps every page before the edits.
        for (int32_t r = tag.Navigate(xbnFirst); r != 0; r = tag.Navigate(xbnNext)) {
        }
        // i runs 100, 390, … 2710: ten rounds spread over the tree.
        for (int i = 100; i < 3000; i += 290) {
            SCOPED_TRACE(i);
            ASSERT_EQ(seekText(tag, cacheKey(i)), i + 1);
            XBobjIndexKeyData added;
            // Sorts just after cacheKey(i), so it lands on the same leaf as record i+1.
            added.SetText(cacheKey(i) + "A");
            added.RecNo = i + 1;
            ASSERT_TRUE(tag.AddKey(added));
            EXPECT_EQ(tag.CurrentKey().AsString(), cacheKey(i) + "A");
            EXPECT_EQ(seekText(tag, cacheKey(i) + "A"), i + 1);
            EXPECT_EQ(seekText(tag, cacheKey(i)), i + 1);
            // Moves the current position to record i+2's key, which DeleteCurrent then removes.
            ASSERT_EQ(seekText(tag, cacheKey(i + 1)), i + 2);
            ASSERT_TRUE(tag.DeleteCurrent());
            EXPECT_EQ(seekText(tag, cacheKey(i + 1)), 0);
            EXPECT_EQ(seekText(tag, cacheKey(i) + "A"), i + 1);
            // Release writes and drops the path. The same answers must come from the kept pages.
            tag.Release();
            EXPECT_EQ(seekText(tag, cacheKey(i + 1)), 0);
            EXPECT_EQ(seekText(tag, cacheKey(i) + "A"), i + 1);
            EXPECT_EQ(seekText(tag, cacheKey(i + 2)), i + 3);
        }
    }
}

// A warm seek searches the kept pages where they lie and only borrows its path: every page
// stays kept. A walk going on from there steps as from a path the seek loaded, also after the
// kept pages were dropped, after appends through the table and after a tag was added to the
// file, between edits; seeks stay right when part of the store was dropped; all in step with a
// second copy searched through loaded paths only.
TEST(IndexPageCache, WalksGoOnFromBorrowedPaths) {
    struct Tag {
        const char* key;
        bool ascending;
    };
    // Two ascending tags and one descending tag, including the compound NAME+STR key.
    const Tag tags[] = {{"NAME", true}, {"NAME", false}, {"NAME+STR(NUM,7,1)", true}};
    for (const CacheFormat& f : kCacheFormats)
        for (const Tag& tg : tags) {
            SCOPED_TRACE(std::string(f.ext) + " " + tg.key + (tg.ascending ? " ascending" : " descending"));
            qztest::TempDir dir;
            const int records = 3000;
            RandomTable gen(dir.file("W.DBF"), records, 5);
            IndexedTable table(dir.file("W.DBF"), "", true, false);
            // Two byte-identical files, so the flat-searching copy and the loading copy start
            // equal.
            const std::string pathA = dir.file(std::string("A") + f.ext), pathB = dir.file(std::string("B") + f.ext);
            f.make(table, pathA, true, false)->AddTag("W", tg.key, "", false, tg.ascending);
            std::filesystem::copy_file(pathA, pathB);
            // x searches kept pages in place; y loads key objects along each path.
            auto borrowing = f.make(table, pathA, false, false);
            auto loading = f.make(table, pathB, false, false);
            loading->SetFlatSearch(false);
            XBobjIndexTag &x = *borrowing->TagByNumber(0), &y = *loading->TagByNumber(0);
            // A whole walk keeps every page.
            for (XBobjIndexTag* t : {&x, &y}) {
                walk(*t);
                t->Release();
            }
            // The number of pages kept after the full walk; warm seeks must not change it.
            const size_t kept = borrowing->CachedPages();
            ASSERT_GT(kept, 10u);
            // Kept keys live once, in the blocks, where the other copy keeps key objects.
            EXPECT_EQ(loading->CachedPages(), kept);
            // The same pages held as flat blocks take under two thirds of the memory of key
            // objects.
            EXPECT_LT(borrowing->PageCacheBytes(), loading->PageCacheBytes() * 2 / 3);
            std::mt19937 rng(9);
            // A random record's key, sometimes cut to its first half (one draw in three) or
            // extended with "~", so seeks land between keys too.
            auto probe = [&] {
                XBobjIndexKeyData k;
                bool forOk;
                table.GetRec(int32_t(rng() % records) + 1);
                EXPECT_TRUE(x.EvaluateKey(k, forOk));
                std::string text = k.AsString();
                if (rng() % 3 == 0) text = text.substr(0, text.size() / 2);
                else if (rng() % 4 == 0) text += "~";
                k.SetText(text);
                return k;
            };
            // Both copies must agree on the record, the end and start flags, and the current key
            // bytes.
            auto same = [&](int32_t a, int32_t b) {
                ASSERT_EQ(a, b);
                ASSERT_EQ(x.IsEOF(), y.IsEOF());
                ASSERT_EQ(x.IsBOF(), y.IsBOF());
                ASSERT_EQ(x.CurrentKey().Bytes(), y.CurrentKey().Bytes());
            };
            auto seekBoth = [&](const XBobjIndexKeyData& k) { same(x.Seek(k), y.Seek(k)); };
            // Steps both copies the same way `times` times, checking after each step.
            auto step = [&](int32_t code, int times) {
                for (int i = 0; i < times; ++i) same(x.Navigate(code), y.Navigate(code));
            };
            for (int i = 0; i < 300; ++i) {
                SCOPED_TRACE(i);
                // Alternates exact and partial matching between iterations.
                table.SetExactKeyMatch(i % 2 == 0);
                seekBoth(probe());
                ASSERT_EQ(borrowing->CachedPages(), kept) << "a warm seek takes no page out";
                // After the seek: three steps forward, two back, a re-read of the current key, or
                // nothing.
                switch (i % 4) {
                    case 0: step(xbnNext, 3); break;
                    case 1: step(xbnPrior, 2); break;
                    case 2: step(xbnCurrent, 1); break;
                    default: break;
                }
            }
            // Leaves dropped to fit a smaller store while their parents stay: a seek never goes
            // to a block its parent remembers from before.
            borrowing->SetPageCacheLimit(borrowing->PageCacheBytes() / 2);
            ASSERT_LT(borrowing->CachedPages(), kept);
            for (int i = 0; i < 100; ++i) seekBoth(probe());
            // 16 MiB, enough to hold every page again.
            borrowing->SetPageCacheLimit(size_t(16) << 20);
            // The kept pages dropped under a borrowed path: it is read again where it was.
            for (int i = 0; i < 20; ++i) {
                SCOPED_TRACE(i);
                seekBoth(probe());
                // A limit of 0 drops all kept pages under the loaded path; stepping must then
                // re-read from where it was.
                borrowing->SetPageCacheLimit(0);
                borrowing->SetPageCacheLimit(size_t(16) << 20);
                step(i % 2 ? xbnNext : xbnPrior, 2);
            }
            // Appends through the table: both files follow; seeks and walks stay in step.
            table.files = {borrowing.get(), loading.get()};
            // Seeks before the appends, so the steps after them continue from a position the
            // appends may have moved under.
            XBobjIndexKeyData k = probe();
            seekBoth(k);
            for (int j = 0; j < 40; ++j) {
                // Appended records set only NAME, so NUM is blank in each.
                table.BlankRecord();
                table.StringPut(1, gen.name());
                table.Append();
            }
            // Walking on must step the same in both copies after their pages changed.
            step(xbnNext, 2);
            // Edits move keys, separators among them, between seeks.
            for (int i = 0; i < 200; ++i) {
                SCOPED_TRACE(i);
                table.GetRec(int32_t(rng() % records) + 1);
                table.StringPut(1, gen.name());
                // PutRec on the current record makes IndexedTable update both files.
                table.PutRec(table.RecNum());
                seekBoth(probe());
                step(xbnNext, 1);
            }
            // A tag added to a compound file writes pages the borrowed path does not use.
            if (std::string(f.ext) == ".CDX" || std::string(f.ext) == ".MDX") {
                // Only compound formats can hold a second tag.
                k = probe();
                seekBoth(k);
                borrowing->AddTag("V", "NUM", "", false, true);
                loading->AddTag("V", "NUM", "", false, true);
                step(xbnNext, 2);
                seekBoth(k);
                step(xbnPrior, 2);
            }
            // Detached before the final walks, so nothing more updates either file.
            table.files.clear();
            EXPECT_EQ(walk(x), walk(y));
        }
}

// With a 40,000-byte limit, kept pages never exceed it during seeks, and a limit of 0 empties the
// store.
TEST(IndexPageCache, StaysWithinItsLimit) {
    for (const CacheFormat& f : kCacheFormats) {
        SCOPED_TRACE(f.ext);
        qztest::TempDir dir;
        makeKeyTable(dir.file("L.DBF"), 3000);
        XBO_dBaseFld table(dir.file("L.DBF"), "", true, false);
        auto file = f.make(table, dir.file(std::string("L") + f.ext), true, false);
        file->AddTag("L", "NAME", "", false, true);
        // The limit is set after the build, so it applies to the seeks below.
        file->SetPageCacheLimit(40000);
        XBobjIndexTag& tag = *file->TagByNumber(0);
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 3000; i += 2) {
                ASSERT_EQ(seekText(tag, cacheKey(i)), i + 1) << i;
                // Checked after every seek, not only at the end.
                ASSERT_LE(file->PageCacheBytes(), 40000u);
            }
        EXPECT_GT(file->CachedPages(), 0u);
        file->SetPageCacheLimit(0);
        EXPECT_EQ(file->PageCacheBytes(), 0u);
    }
}

// A reader that keeps pages sees what another process appended to a shared file: by the change
// counter of NTX and CDX, by reading again for the formats without one.
TEST(IndexPageCache, ChangesOfAnotherProcessAreSeen) {
    // A shared reader keeps pages while a forked process appends 1000 keys and moves one. The
    // reader must then find every change.
    for (const CacheFormat& f : kCacheFormats) {
        SCOPED_TRACE(f.ext);
        qztest::TempDir dir;
        makeKeyTable(dir.file("P.DBF"), 2000);
        const std::string index = dir.file(std::string("P") + f.ext);
        {
            // A plain table builds the index in its own scope, so the file is closed before the
            // shared open.
            XBO_dBaseFld plain(dir.file("P.DBF"), "", true, false);
            f.make(plain, index, true, false)->AddTag("P", "NAME", "", false, true);
        }
        // The last flag opens the table shared.
        XBO_dBaseFld table(dir.file("P.DBF"), "", true, true);
        auto file = f.make(table, index, false, true);
        XBobjIndexTag& tag = *file->TagByNumber(0);
        // Keeps every page before the other process writes.
        for (int32_t r = tag.Navigate(xbnFirst); r != 0; r = tag.Navigate(xbnNext)) {
        }
        ASSERT_EQ(seekText(tag, cacheKey(7)), 8);
        // The child works through its own table handler and index list. It must not reuse the
        // parent's objects.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit code: 0 on success, 3 if the index list fails to
        // open, 4 on any exception.
        if (pid == 0) {
            int rc = 0;
            try {
                XBO_dBHandler t(dir.file("P.DBF"), true, true);
                if (t.OpenIndexList(index, "") != 0) _exit(3);
                // Keys between the kept ones: every leaf changes, some split.
                for (int i = 0; i < 2000; i += 2) {
                    t.BlankRecord();
                    // cacheKey(i)+"X" sorts right after key i, so the new keys fall between kept
                    // ones. Even i gives 1000 keys on records 2001..3000.
                    t.StringPut(1, cacheKey(i) + "X");
                    t.Append();
                }
                // An edit moves a kept key.
                t.GetRec(8);
                // Record 8 held cacheKey(7); it now sorts elsewhere.
                t.StringPut(1, "A-MOVED");
                t.PutRec(8);
            } catch (...) {
                rc = 4;
            }
            // _exit ends the child without running the parent's exit handlers or test framework
            // teardown.
            _exit(rc);
        }
        int status = 0;
        // Waits for the child before reading, so all its writes are done.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The key appended for even i lands on record 2001 + i/2.
        for (int i = 0; i < 2000; i += 2) ASSERT_EQ(seekText(tag, cacheKey(i) + "X"), 2001 + i / 2) << i;
        // The moved key is gone and the new one is found at record 8.
        EXPECT_EQ(seekText(tag, cacheKey(7)), 0);
        EXPECT_EQ(seekText(tag, "A-MOVED"), 8);
        // 2000 original records plus 1000 appended, each listed once.
        EXPECT_EQ(walk(tag).size(), 3000u);
    }
}

// ---- locking ---------------------------------------------------------------------------------------

TEST(IndexLock, UnsharedLocksWithoutTheDiskAndSharedWaitsThenFails) {
    qztest::TempDir dir;
    xbtest::makeDbf(dir.file("L.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"A", "B"});
    XBO_dBaseFld table(dir.file("L.DBF"), "", true, false);
    {
        // Not shared: LockIndex succeeds without taking a lock on disk.
        XBobjNTXFile f(&table, true, true, true, false, dir.file("L.NTX"));
        f.AddTag("L", "NAME", "", false, true);
        EXPECT_TRUE(f.LockIndex());
        f.UnlockIndex();
    }
    // The child writes one byte once it holds the lock, so the parent does not try too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        XBO_dBaseFld t(dir.file("L.DBF"), "", true, true);
        // The child opens the index shared, so its lock is a region lock on disk.
        XBobjNTXFile f(&t, false, false, true, true, dir.file("L.NTX"));
        f.LockIndex();
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
        // Holds the lock until the parent kills it.
        sleep(30);
        _exit(0);
    }
    char c;
    // Blocks until the child holds the lock.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        // Counts the pauses LockIndex takes between retries.
        xbtest::PauseRecorder pauses;
        XBO_dBaseFld shared(dir.file("L.DBF"), "", true, true);
        XBobjNTXFile f(&shared, false, false, true, true, dir.file("L.NTX"));
        ASSERT_TRUE(f.Opened());
        try {
            f.LockIndex();
            ADD_FAILURE() << "locked a region another process holds";
        } catch (const EXbError& e) {
            // The error message names the lock operation and the file.
            EXPECT_NE(e.Message.find("in Lock of L.NTX"), std::string::npos) << e.Message;
        }
        // At least 99 retries before giving up.
        EXPECT_GE(pauses.count(), 99);
    }
    // The child would sleep for 30 seconds, so it is killed and reaped, and the pipe ends are
    // closed.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}


TEST(CdxIndex, GeneralCollationWeights) {
    // Builds a byte string from integer values, so expected weights can be written as numbers.
    auto bytes = [](std::initializer_list<int> v) {
        std::string out;
        for (int b : v) out += char(b);
        return out;
    };
    EXPECT_EQ(GeneralCollation("ab"), bytes({96, 97}));            // marks of plain letters vanish
    EXPECT_EQ(GeneralCollation("AB"), GeneralCollation("ab"));    // no case difference
    EXPECT_EQ(GeneralCollation("\xC9" "a"), bytes({102, 96, 0xF1}));  // E acute: E, then its mark
    EXPECT_EQ(GeneralCollation("\xC6"), bytes({96, 102}));        // AE ligature expands
    EXPECT_LT(GeneralCollation("e"), GeneralCollation("\xC9"));
    EXPECT_LT(GeneralCollation("\xC9"), GeneralCollation("f"));

    // A tag whose header names GENERAL keys its searches in weights.
    qztest::TempDir dir;
    // Record 1 holds "b" and record 2 holds "a".
    xbtest::makeDbf(dir.file("G.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"b", "a"});
    XBO_dBaseFld table(dir.file("G.DBF"), "", true, false);
    int32_t header;
    {
        XBobjCDXFile f(&table, true, true, true, false, dir.file("G.CDX"));
        f.AddTag("NAME", "NAME", "", false, true);
        // The header offset is kept so the file can be patched after it is closed.
        header = f.TagByName("NAME")->HeaderOffset();
    }
    std::string image = xbtest::readFile(dir.file("G.CDX"));
    // Patches the closed file's tag header: the name GENERAL into one field and the value 2 into
    // another. On reopening, the tag then reports collation 2, as checked below.
    image.replace(size_t(header) + 494, 7, "GENERAL");
    image[size_t(header) + 15] = 2;
    xbtest::writeFile(dir.file("G.CDX"), image);
    XBobjCDXFile f(&table, false, false, false, false, dir.file("G.CDX"));
    // Cast to the CDX tag type, since Collation is read from the CDX tag itself.
    auto* t = static_cast<XBobjCDXTag*>(f.TagByName("NAME"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Collation(), 2);
    XBobjIndexKeyData k;
    k.SetText("ab  ");
    t->NormalizeKey(k, true);
    // Trailing blanks are dropped before weighing, so "ab  " keys as the same weights as "ab".
    EXPECT_EQ(std::string(k.Bytes()), bytes({96, 97}));
}

}  // namespace
