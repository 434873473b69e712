/*
 * Checks the xBase table engine XBO_dBaseFld against fixture tables, against tables built here
 * with makeDbf, and against other readers and writers: dbfread driven through a Python dump
 * script, Python's dbf and Perl's XBase. Tests of the engine's own tables use the Table fixture,
 * which builds a five-field table in a temporary directory and reads the raw file back to check
 * bytes, header fields, lock regions and NULL flags. Other tests cover typed puts and gets,
 * navigation, scrambling with a password, lock nesting, number parsing and read-ahead. The xbdump
 * tool's output is checked last. Tests that need a missing external tool are skipped; a missing
 * required fixture fails the test.
 */
#include "xbase/dbf.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <random>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/win/filelock.h"
#include "test_support/temp_dir.h"
#include "xbase/memo.h"
#include "xbtest.h"

namespace {

using namespace xbase;
using xbtest::ErrorRecorder;
using xbtest::FieldSpec;
using xbtest::makeDbf;
using xbtest::xbMessage;

// Fixture names are appended directly, so the trailing slash is part of the prefix.
const std::string kFixtures = std::string(QZ_FIXTURES_DIR) + "/xbase/";

// Unlike the silent `continue` over optional fixtures, this fails the test, and FAIL() returns
// from the test body, so nothing after it runs.
#define REQUIRE_FIXTURE(name)                                                                     \
    if (!std::filesystem::exists(kFixtures + (name))) FAIL() << "fixture " << (name) << " absent"

// Two lowercase digits per byte, high nibble first: "A\x01" gives "4101". NULs and other control
// bytes compare as printable text against the Python dump, and an empty input gives an empty
// string.
std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Reads memo n with the size MemoSize reports, into a buffer one byte longer, and then trims the
// text to the count MemoRead actually returned.
std::string memoText(XBO_dBaseFld& t, int32_t n) {
    int32_t size = t.MemoSize(n);
    std::string s(size_t(size) + 1, '\0');
    int32_t got = t.MemoRead(n, s.data(), size);
    s.resize(size_t(got));
    return s;
}

// Every live record with every field as dbfread sees it.
TEST(XbDbf, FixturesReadAsAnotherReaderReadsThem) {
    if (!xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread not installed";
    // Fixtures missing from this list are skipped one by one at the `continue` below rather than
    // failing the test.
    const char* tables[] = {"dbase_03.dbf",      "dbase_03_cyrillic.dbf", "cp1251.dbf",
                            "dbase_30.dbf",      "dbase_83.dbf",          "dbase_8b.dbf",         "dbase_f5.dbf",
                            "foxprodb/calls.dbf", "foxprodb/contacts.dbf", "foxprodb/setup.dbf", "foxprodb/types.dbf"};
    const std::string script = std::string(QZ_SOURCE_DIR) + "/tests/xbase/dbf_dump.py";
    for (const char* name : tables) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(kFixtures + name)) continue;
        int rc = 0;
        // The dump's first line describes the table; each later line is one live record of
        // '|'-separated cells, and cell 0 is not compared.
        std::string dump = xbtest::runCommand("/usr/bin/python3 " + script + " " + kFixtures + name, &rc);
        ASSERT_EQ(rc, 0);
        std::istringstream lines(dump);
        std::string line;
        std::getline(lines, line);
        XBO_dBaseFld t(kFixtures + name, "", false, true);
        std::ostringstream head;
        // The header line must match the script's exactly: the version as two hex digits, the
        // record count, then hex name:type:length:decimals for each field.
        head << rtl::Format("%02x %d", t.Version(), t.RecordCount());
        for (int i = 1; i <= t.FieldCount(); ++i)
            head << " " << hex(t.FieldName(i)) << ":" << t.FieldType(i) << ":" << t.FieldLength(i) << ":"
                 << t.FieldDecimals(i);
        EXPECT_EQ(head.str(), line);
        int live = 0;
        for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) {
            // Records whose first byte, the deletion flag, is not a blank are skipped, because the
            // dump lists only the others.
            if (t.RecordBuffer()[0] != ' ') continue;
            ++live;
            std::getline(lines, line);
            std::vector<std::string> theirs = rtl::SplitString(line, '|');
            ASSERT_EQ(int(theirs.size()), t.FieldCount() + 1);
            for (int i = 1; i <= t.FieldCount(); ++i) {
                const char ty = t.FieldType(i);
                // M, G, B and P fields are compared as memo contents, except B in version 0x30
                // tables, which holds a binary number there. Memo cells are "m" followed by the
                // hex of the memo bytes; other cells are the hex of the raw field bytes.
                const bool memo = (ty == 'M' || ty == 'G' || ty == 'B' || ty == 'P') && !(t.Version() == 0x30 && ty == 'B');
                const std::string ours = memo ? std::string("m").append(hex(memoText(t, i))) : hex(t.FieldGet(i));
                if (memo && t.Version() == 0x8B) {
                    // dbfread reads the stored length without taking off the 8-byte block
                    // header and cuts at 0x1F, so it may see a few bytes more.
                    EXPECT_EQ(theirs[size_t(i)].substr(0, ours.size()), ours) << "record " << t.RecNum() << " field " << i;
                } else {
                    EXPECT_EQ(theirs[size_t(i)], ours) << "record " << t.RecNum() << " field " << i;
                }
            }
        }
        // Guards against a vacuous pass where no live record was compared.
        EXPECT_GT(live, 0);
        // The dump must not hold more record lines than the engine visited.
        EXPECT_FALSE(std::getline(lines, line)) << "dbfread saw more records";
    }
}

// StringGet formats a number with the field's decimals and a date as MM/DD/YYYY. On a memo field
// it gives the "---MEMO---" text, while memoText gives the memo's content.
TEST(XbDbf, TypedValuesOfAFixture) {
    REQUIRE_FIXTURE("dbase_8b.dbf");
    XBO_dBaseFld t(kFixtures + "dbase_8b.dbf", "", false, false);
    EXPECT_TRUE(t.HasMemo());
    t.GetRec(1);
    EXPECT_EQ(t.StringGet("character"), "One");
    EXPECT_EQ(t.NumberGet("NUMERICAL"), 1.0);
    EXPECT_EQ(t.StringGet("NUMERICAL"), "1.00");
    // DateGet returns a Julian day number, so it is compared with DBFDate's conversion of the
    // stored YYYYMMDD text.
    EXPECT_EQ(t.DateGet("DATE"), DBFDate().TextToJulian("19700101"));
    EXPECT_EQ(t.StringGet("DATE"), "01/01/1970");
    EXPECT_TRUE(t.LogicGet("LOGICAL"));
    EXPECT_EQ(t.StringGet("MEMO"), "---MEMO---");
    EXPECT_EQ(memoText(t, t.FieldNumber("memo")), "First memo\r\n");
    EXPECT_NEAR(t.NumberGet("FLOAT"), 1.23456789012346, 1e-12);
    EXPECT_EQ(xbMessage([&] { t.DateGet("NUMERICAL"); }), "dBase field is of incorrect type - NUMERICAL");
    // An unknown name throws from FieldGet with the table path in the message, while FieldNumber
    // below simply gives 0.
    EXPECT_EQ(xbMessage([&] { t.FieldGet("NOPE"); }), "dBase field name is invalid - " + t.Path() + "->NOPE");
    EXPECT_EQ(t.FieldNumber("A_NAME_LONGER_THAN_11"), 0);
}

TEST(XbDbf, RefusedAndDamagedFixtures) {
    REQUIRE_FIXTURE("dbase_02.dbf");
    for (const char* name : {"dbase_02.dbf", "dbase_31.dbf", "dbase_32.dbf", "dbase_8c.dbf"}) {
        if (!std::filesystem::exists(kFixtures + name)) continue;
        // Each refused version fails in the constructor itself, with the same header-invalid
        // message.
        std::string msg = xbMessage([&] { XBO_dBaseFld t(kFixtures + name, "", false, true); });
        EXPECT_EQ(msg, "dBase DBF file header invalid - " + kFixtures + name) << name;
    }
    // Truncated: a header and one byte.
    XBO_dBaseFld p(kFixtures + "polygon.dbf", "", false, true);
    // A header followed by a single stray byte opens without throwing and reports no fields.
    EXPECT_EQ(p.FieldCount(), 0);
    // The memo file is missing: the table opens, its memo does not.
    XBO_dBaseFld m(kFixtures + "dbase_83_missing_memo.dbf", "", false, true);
    m.GetRec(1);
    int32_t memoField = 0;
    for (int i = 1; i <= m.FieldCount(); ++i)
        if (m.FieldType(i) == 'M') memoField = i;
    ASSERT_GT(memoField, 0);
    // The missing memo file is named after the table with a .DBT extension, and the error comes
    // only on the first memo access, not on opening.
    EXPECT_EQ(xbMessage([&] { m.MemoSize(memoField); }),
              "File not found - " + kFixtures + "dbase_83_missing_memo.DBT");
}

// ---- tables of our own ------------------------------------------------------------------

struct Table : ::testing::Test {
    qztest::TempDir dir;
    // Relies on dir being declared above path: members initialise in declaration order, so
    // swapping the two would call dir.file on an unconstructed TempDir.
    std::string path = dir.file("t.dbf");
    // Fields NAME C10, AMOUNT N6.2, WHEN D8, OK L1 and RATE F5.1 give records of 1 + 10 + 6 + 8 +
    // 1 + 5 = 31 bytes and a header of 32 + 5 × 32 + 1 = 193 bytes. headerCount is passed on to
    // makeDbf; -1 is the default.
    void make(const std::vector<std::string>& records = {}, uint8_t version = 0x03, const std::string& password = "",
              int headerCount = -1) {
        makeDbf(path, version,
                {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 6, 2}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"RATE", 'F', 5, 1}},
                records, password, 0, headerCount);
    }
    // Rereads the whole file on every call, so each check sees only what is on disk at that
    // moment.
    std::string bytes() { return xbtest::readFile(path); }
};

TEST_F(Table, HeaderCountIsRecomputedFromTheSize) {
    // The header is made to claim 99 records while the file holds 3, yet RecordCount reports 3.
    make({"a", "b", "c"}, 0x03, "", 99);
    XBO_dBaseFld t(path, "", false, false);
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.FieldCount(), 5);
    // Offset 0 is the deletion flag, so NAME starts at 1, AMOUNT at 1 + 10 = 11, and RATE at 1 +
    // 10 + 6 + 8 + 1 = 26.
    EXPECT_EQ(t.FieldOffset(1), 1);
    EXPECT_EQ(t.FieldOffset(2), 11);
    EXPECT_EQ(t.FieldOffset(5), 26);
}

TEST_F(Table, Navigation) {
    make({"first", "second", "third"});
    XBO_dBaseFld t(path, "", false, true);
    t.GetRec(xbgLast);
    EXPECT_EQ(t.StringGet(1), "third");
    t.GetRec(xbgNext);
    // Stepping past the last record sets EOF but leaves RecNum on 3; stepping before the first
    // sets BOF with RecNum 1.
    EXPECT_TRUE(t.IsEOF());
    EXPECT_EQ(t.RecNum(), 3);
    t.GetRec(xbgFirst);
    EXPECT_EQ(t.StringGet("name"), "first");
    t.GetRec(xbgPrevious);
    EXPECT_TRUE(t.IsBOF());
    EXPECT_EQ(t.RecNum(), 1);
    t.GetRec(2);
    t.GetRec(xbgPrevious);
    EXPECT_EQ(t.RecNum(), 1);
    t.GetRec(xbgReread);
    EXPECT_EQ(t.StringGet(1), "first");
    // Record count + 1 is accepted as the end position; 5 and negative numbers throw instead.
    t.GetRec(4);  // count + 1: end of file, no error
    EXPECT_TRUE(t.IsEOF());
    EXPECT_EQ(xbMessage([&] { t.GetRec(5); }), "dBase record request beyond EOF - " + t.Path());
    EXPECT_EQ(xbMessage([&] { t.GetRec(-9); }), "dBase record request beyond EOF - " + t.Path());
    // A record cut short by the end of the file.
    std::string b = bytes();
    // Dropping 10 bytes removes the end mark and 9 bytes of record 3, so only the two whole
    // records are counted.
    b.resize(b.size() - 10);
    xbtest::writeFile(path, b);
    XBO_dBaseFld cut(path, "", false, true);
    EXPECT_EQ(cut.RecordCount(), 2);
    makeDbf(dir.file("empty.dbf"), 0x03, {{"A", 'C', 1, 0}});
    XBO_dBaseFld empty(dir.file("empty.dbf"), "", false, true);
    empty.GetRec(xbgFirst);
    EXPECT_TRUE(empty.IsEOF());
    // With no records, moving to the first sets EOF and BOF together.
    EXPECT_TRUE(empty.IsBOF());
}

TEST_F(Table, AppendWritesRecordMarkAndCount) {
    make();
    {
        XBO_dBaseFld t(path, "", true, true);
        t.BlankRecord();
        // A blank record holds number fields as a right-aligned zero with the field's decimals:
        // width 6 gives "  0.00", and width 5 with 1 decimal gives "  0.0".
        EXPECT_EQ(t.FieldGet("AMOUNT"), "  0.00");
        EXPECT_EQ(t.FieldGet("RATE"), "  0.0");
        t.StringPut("NAME", "Ann");
        t.Append();
        EXPECT_EQ(t.RecordCount(), 1);
        EXPECT_EQ(t.RecNum(), 1);
    }
    std::string b = bytes();
    const size_t hl = 32 + 5 * 32 + 1, rl = 31;
    // Header 193 + one record 31 + the 0x1A end mark.
    ASSERT_EQ(b.size(), hl + rl + 1);
    EXPECT_EQ(b.substr(hl, 4), " Ann");
    EXPECT_EQ(b.back(), '\x1a');
    // The record count is the little-endian 32-bit value at byte 4.
    EXPECT_EQ(xbtest::le32At(b, 4), 1u);
}

// The last-update year is years since 1900, as dBase and FoxPro store it; years modulo 100
// from old writers read as this century below 80.
TEST_F(Table, LastUpdateYearIsYearsSince1900) {
    make({"a"});
    {
        XBO_dBaseFld t(path, "", true, false);
        t.GetRec(1);
        t.StringPut("NAME", "b");
        // PutRec stamps header bytes 1 to 3 with today as year − 1900, month and day.
        t.PutRec(1);
        int y, m, d;
        rtl::DecodeDate(rtl::Now(), y, m, d);
        const std::string b = bytes();
        EXPECT_EQ(uint8_t(b[1]), y - 1900);
        EXPECT_EQ(uint8_t(b[2]), m);
        EXPECT_EQ(uint8_t(b[3]), d);
        EXPECT_EQ(t.LastUpdate(), DBFDate().Today());
        if (xbtest::pythonHas("dbfread")) {
            std::string out = xbtest::runCommand("/usr/bin/python3 -c \"import dbfread\nprint(dbfread.DBF('" + path +
                                                 "').date.year)\"");
            EXPECT_EQ(out, std::to_string(y) + "\n");
        }
    }
    // How the year byte is read: 100 or more is 1900 + y (126 → 2026), 80 to 99 is 1900 + y, and
    // below 80 is 2000 + y (26 → 2026, 79 → 2079). A date that does not exist gives blank storage
    // text: 2001 has no 29 February, and month 0 is invalid. Year byte 0 reads as 2000, a leap
    // year, so 0/2/29 is valid.
    struct Stored {
        uint8_t Year, Month, Day;
        const char* Want;
    } const cases[] = {
        {126, 12, 14, "20261214"}, {26, 12, 14, "20261214"}, {95, 7, 1, "19950701"}, {80, 1, 1, "19800101"},
        {79, 1, 1, "20790101"},    {0, 2, 29, "20000229"},   {1, 2, 29, "        "}, {120, 0, 0, "        "},
    };
    // Each case patches the header bytes of the file as PutRec left it and reopens the table.
    for (const Stored& c : cases) {
        std::string b = bytes();
        b[1] = char(c.Year);
        b[2] = char(c.Month);
        b[3] = char(c.Day);
        xbtest::writeFile(path, b);
        XBO_dBaseFld t(path, "", false, false);
        EXPECT_EQ(DBFDate().JulianToStorage(t.LastUpdate()), c.Want) << int(c.Year);
    }
}

TEST_F(Table, ScrambledTables) {
    make({"secret", "plain"}, 0x03, "pw");
    // Scrambling hides the record text in the file.
    EXPECT_EQ(bytes().find("secret"), std::string::npos);
    // EXPECT_THROW checks only the exception type; the try blocks below check the messages.
    EXPECT_THROW(XBO_dBaseFld(path, "", false, true), EXbEncryption);
    try {
        XBO_dBaseFld t(path, "", false, true);
    } catch (const EXbEncryption& e) {
        EXPECT_EQ(e.Message, "No Password for encrypted file " + path);
    }
    try {
        XBO_dBaseFld t(path, "wrong-password", false, true);
        // Reached only if the constructor accepted the wrong password.
        ADD_FAILURE() << "a wrong password opened the table";
    } catch (const EXbEncryption& e) {
        EXPECT_EQ(e.Message, "Invalid Password for encrypted file " + path);
    }
    {
        XBO_dBaseFld t(path, "pw", true, false);
        EXPECT_TRUE(t.Encrypted());
        t.GetRec(1);
        EXPECT_EQ(t.StringGet("NAME"), "secret");
        t.StringPut("NAME", "third");
        t.Append();
    }
    std::string b = bytes();
    // The end mark is not scrambled, while the appended record text is.
    EXPECT_EQ(b.back(), '\x1a') << "the end mark stays plain";
    EXPECT_EQ(b.find("third"), std::string::npos);
    XBO_dBaseFld t(path, "pw", false, false);
    t.GetRec(3);
    EXPECT_EQ(t.StringGet(1), "third");

    // Remakes the table unscrambled; a password given for it is refused as well.
    make({"x"});
    try {
        XBO_dBaseFld plain(path, "pw", false, true);
        ADD_FAILURE();
    } catch (const EXbEncryption& e) {
        EXPECT_EQ(e.Message, "A Password is included for unencrypted file " + path);
    }
}

TEST(XbScramble, RoundTripAndFormula) {
    std::vector<uint8_t> src(600);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    std::vector<uint8_t> a(600), b(600);
    // Scrambling is its own inverse: applying it twice with the same key restores the source.
    ScrambleBuffer("key", src.data(), a.data(), 600);
    EXPECT_NE(a, src);
    ScrambleBuffer("key", a.data(), b.data(), 600);
    EXPECT_EQ(b, src);
    ScrambleBuffer("K", src.data(), a.data(), 600);
    // For a one-character key each byte is XORed with (i & 0xFF) | key. For 'K' (0x4B), byte 1
    // uses 0x01 | 0x4B = 0x4B and byte 4 uses 0x4F. At 600 bytes the index wraps past 255.
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(a[i], uint8_t(src[i] ^ (uint8_t(i & 0xFF) | 'K'))) << i;
    ScrambleBuffer("", src.data(), a.data(), 600);
    // An empty key leaves the bytes unchanged.
    EXPECT_EQ(a, src);
}

TEST_F(Table, HeaderWaitsForTheTableLock) {
    make({"a"});
    XBO_dBaseFld t(path, "", true, true);
    ASSERT_TRUE(t.LockTable());
    EXPECT_TRUE(t.TableLocked());
    // LockTable nests: a second call succeeds and needs a second Unlock.
    EXPECT_TRUE(t.LockTable());  // nests
    t.BlankRecord();
    t.Append();
    t.Append();
    // While the table lock is held, both appends leave the count on disk at 1.
    EXPECT_EQ(xbtest::le32At(bytes(), 4), 1u);
    EXPECT_TRUE(t.Unlock());
    // After the inner Unlock the table is still locked and the count is still unwritten.
    EXPECT_TRUE(t.TableLocked());
    EXPECT_EQ(xbtest::le32At(bytes(), 4), 1u);
    EXPECT_TRUE(t.Unlock());
    EXPECT_FALSE(t.TableLocked());
    // Only the outermost Unlock brings the count on disk to 3.
    EXPECT_EQ(xbtest::le32At(bytes(), 4), 3u);
}

TEST_F(Table, SecondOpenerSeesChanges) {
    make({"a"});
    XBO_dBaseFld writer(path, "", true, true);
    // Another process with its own handle; two pipes order its steps against ours.
    int opened[2], written[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(written), 0);
    // The child opens its own reader. Its exit code (1 to 5) tells which of its checks failed,
    // because gtest assertions cannot report from a forked child.
    pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        char c = 0;
        try {
            XBO_dBaseFld reader(path, "", false, true);
            if (reader.RecordCount() != 1) code = 1;
            // Tells the parent it has seen one record, then blocks until the parent has appended;
            // otherwise the append could land before the first count is taken.
            if (write(opened[1], "o", 1) != 1 || read(written[0], &c, 1) != 1) code = 5;
            reader.ReadHeader();
            if (!reader.ChangedByOthers() || reader.RecordCount() != 2) code = 2;
            reader.GetRec(2);
            if (reader.StringGet(1) != "b") code = 3;
        } catch (...) {
            code = 4;
        }
        // _exit leaves the child without running the parent's gtest and atexit teardown; the
        // reader has already been destroyed at the end of the try block.
        _exit(code);
    }
    char c;
    // Waits for the child's first count before appending.
    ASSERT_EQ(read(opened[0], &c, 1), 1);
    writer.BlankRecord();
    writer.StringPut(1, "b");
    writer.Append();
    ASSERT_EQ(write(written[1], "w", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // All four pipe ends are closed once the child has been reaped.
    for (int fd : {opened[0], opened[1], written[0], written[1]}) close(fd);
    writer.ReadHeader();
    // A writer that reads back its own header does not see its own append as a change by others.
    EXPECT_FALSE(writer.ChangedByOthers()) << "its own writes are no change by others";
}

TEST_F(Table, FieldPutsAndGets) {
    make({"x"});
    XBO_dBaseFld t(path, "", true, false);
    t.GetRec(1);
    struct LogicCase {
        const char* text;
        const char* stored;
    } logic[] = {{"y", "T"}, {"J", "T"}, {"0", "F"}, {"n", "F"}, {"", "F"}, {"2.5", "T"}, {"0.9", "F"}};
    for (auto& c : logic) {
        EXPECT_TRUE(t.StringPut("OK", c.text));
        EXPECT_EQ(t.FieldGet("OK"), c.stored) << c.text;
    }
    {
        // While rec is alive, failed puts return false and are recorded with a code and subcode.
        // Outside its scope the same NumberPut throws, as the next statement shows.
        ErrorRecorder rec;
        EXPECT_FALSE(t.StringPut("OK", "abc"));
        EXPECT_EQ(rec.last().code, 1004);
        EXPECT_EQ(rec.last().subcode, 1262);
        EXPECT_FALSE(t.NumberPut("AMOUNT", 123456.789));
        EXPECT_EQ(rec.last().code, 1011);
        EXPECT_EQ(rec.last().subcode, 1261);
        // The info text shows the rejected value rounded to the field's two decimals.
        EXPECT_EQ(rec.last().info, "AMOUNT - 123456.79");
        EXPECT_FALSE(t.StringPut("AMOUNT", "12x"));
        EXPECT_EQ(rec.last().subcode, 1261);
        EXPECT_FALSE(t.NumberPut("WHEN", 3));
        EXPECT_EQ(rec.last().subcode, 1299);
        t.DatePut("WHEN", -1);
        EXPECT_EQ(rec.last().subcode, 1251);
    }
    EXPECT_EQ(xbMessage([&] { t.NumberPut("AMOUNT", 123456.789); }),
              "Number too large to fit in field - AMOUNT - 123456.79");
    EXPECT_TRUE(t.NumberPut("AMOUNT", 12.5));
    EXPECT_EQ(t.FieldGet("AMOUNT"), " 12.50");
    EXPECT_TRUE(t.NumberPut("AMOUNT", -0.001));
    // -0.001 rounds to zero and is stored without a minus sign.
    EXPECT_EQ(t.FieldGet("AMOUNT"), "  0.00");
    // Blanks around the number are accepted.
    EXPECT_TRUE(t.StringPut("AMOUNT", " -3.25 "));
    EXPECT_EQ(t.NumberGet("AMOUNT"), -3.25);
    t.FieldPut("AMOUNT", "");
    // A blank number field reads as 0 and formats as "0.00".
    EXPECT_EQ(t.StringGet("AMOUNT"), "0.00");
    EXPECT_EQ(t.NumberGet("AMOUNT"), 0);
    // FieldPut stores the text without checking it, right-aligned as "   1,5"; the error comes
    // only when NumberGet parses it, with the stored text in the message.
    t.FieldPut("AMOUNT", "1,5");
    EXPECT_EQ(xbMessage([&] { t.NumberGet("AMOUNT"); }),
              "dBase field is of incorrect type - Invalid number in field t->AMOUNT (   1,5)");
    EXPECT_TRUE(t.StringPut("RATE", "abc"));  // F stores the text as given
    EXPECT_EQ(t.FieldGet("RATE"), "  abc");
    EXPECT_TRUE(t.StringPut("WHEN", "20000229"));
    EXPECT_EQ(t.FieldGet("WHEN"), "20000229");
    // 20000229 is Julian day 2451604; DateGet gives the day number and StringGet gives MM/DD/YYYY.
    EXPECT_EQ(t.DateGet("WHEN"), 2451604);
    EXPECT_EQ(t.StringGet("WHEN"), "02/29/2000");
    // Day 0 stores eight blanks, which read back as 0.
    t.DatePut("WHEN", 0);
    EXPECT_EQ(t.FieldGet("WHEN"), "        ");
    EXPECT_EQ(t.DateGet("WHEN"), 0);
    t.FieldPut("WHEN", "2000-2-X");
    EXPECT_EQ(xbMessage([&] { t.DateGet("WHEN"); }),
              "dBase field is of incorrect type - Invalid date in field t->WHEN (2000-2-X)");
    // Text longer than the field is cut to its 10 characters, and the field and the record are
    // marked changed.
    t.FieldPut("NAME", "a much longer text");
    EXPECT_EQ(t.FieldGet("NAME"), "a much lon");
    EXPECT_TRUE(t.FieldChanged(1));
    EXPECT_TRUE(t.RecordChanged());
    // Out-of-range numbers change nothing.
    t.FieldPut(0, "x");
    t.FieldPut(99, "x");
    // An out-of-range field reads as an empty string, and its type as 0.
    EXPECT_EQ(t.FieldGet(99), "");
    EXPECT_EQ(t.FieldType(0), 0);
}

TEST_F(Table, WideTextAndVisualFoxProBinaryFields) {
    makeDbf(path, 0x30,
            {{"WIDE", 'C', 300, 0}, {"PRICE", 'Y', 8, 4}, {"STAMP", 'T', 8, 0}, {"COUNT", 'I', 4, 0}, {"REAL", 'B', 8, 2}},
            {std::string(300, 'w')});
    {
        XBO_dBaseFld t(path, "", true, false);
        EXPECT_EQ(t.FieldLength(1), 300);
        EXPECT_EQ(t.FieldDecimals(1), 0);
        t.GetRec(1);
        EXPECT_EQ(t.StringGet(1), std::string(300, 'w'));
        // Blanks in a T field read as 30 December 1899, midnight.
        EXPECT_EQ(t.NumberGet(3), (2415019.0 - 1721425.0) * 86400000.0);
        EXPECT_TRUE(t.NumberPut(2, 214748.3648));
        // 29 February 2000 (day 2451604) plus 3 723 004 ms, which is 01:02:03.004.
        EXPECT_TRUE(t.NumberPut(3, (2451604.0 - 1721425.0) * 86400000.0 + 3723004));
        EXPECT_TRUE(t.NumberPut(4, -7.9));
        EXPECT_TRUE(t.NumberPut(5, 2.75));
        t.PutRec(1);
    }
    XBO_dBaseFld t(path, "", false, false);
    t.GetRec(1);
    EXPECT_EQ(t.NumberGet(2), 214748.3648);
    EXPECT_EQ(t.NumberGet(3), (2451604.0 - 1721425.0) * 86400000.0 + 3723004);
    EXPECT_EQ(t.NumberGet(4), -7);
    EXPECT_EQ(t.NumberGet(5), 2.75);
    std::string rec = t.FieldGet(2);
    // The Y field holds the value × 10000 as an integer. 214748.3648 gives 2 147 483 648 (2^31),
    // just past the signed 32-bit range, read from the field's first four little-endian bytes.
    EXPECT_EQ(xbtest::le32At(rec, 0), 2147483648u);  // 214748.3648 × 10000
    // A C field whose descriptor says length 44, decimals 1 is 300 characters long.
    makeDbf(dir.file("w.dbf"), 0x03, {{"X", 'C', 44 + 256, 0}});
    XBO_dBaseFld w(dir.file("w.dbf"), "", false, false);
    // 300 = 44 + 1 × 256: for a C field the decimals byte counts whole 256s of length.
    EXPECT_EQ(w.FieldLength(1), 300);
}

// A blank record holds no value as other programs write it: blanks in text, date, logic and
// (outside Visual FoxPro) memo fields, the number 0 in number fields (binary zeros in Visual
// FoxPro's binary ones), and eight zero bytes in a date-time (T) or timestamp (@) field in
// every version (Harbour writes both into dBase III tables too).
TEST_F(Table, ABlankRecordHoldsNoValueAsOtherProgramsWriteIt) {
    struct Case {
        uint8_t Version;
        std::vector<FieldSpec> Fields;
        std::vector<std::string> Blank;  // each field's stored bytes
    };
    const std::string zeros4(4, '\0'), zeros8(8, '\0');
    const Case cases[] = {
        {0x30,
         {{"NAME", 'C', 3, 0}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"QTY", 'N', 5, 2}, {"RATE", 'F', 4, 1},
          {"DT", 'T', 8, 0}, {"STAMP", '@', 8, 0}, {"REAL", 'B', 8, 2}, {"COUNT", 'I', 4, 0}, {"PRICE", 'Y', 8, 4},
          {"NOTES", 'M', 4, 0}},
         {"   ", "        ", " ", " 0.00", " 0.0", zeros8, zeros8, zeros8, zeros4, zeros8, zeros4}},
        {0x03, {{"NAME", 'C', 3, 0}, {"QTY", 'N', 3, 0}, {"DT", 'T', 8, 0}, {"STAMP", '@', 8, 0}}, {"   ", "  0", zeros8, zeros8}},
        {0x83, {{"DT", 'T', 8, 0}, {"NOTES", 'M', 10, 0}, {"WHEN", 'D', 8, 0}}, {zeros8, std::string(10, ' '), "        "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Format("version %02X", c.Version));
        // One record of 'x' bytes, so that every blank byte is one the blank record wrote.
        size_t length = 0;
        for (const FieldSpec& f : c.Fields) length += size_t(f.length);
        makeDbf(path, c.Version, c.Fields, {std::string(length, 'x')});
        {
            XBO_dBaseFld t(path, "", true, true);
            t.GetRec(1);
            t.BlankRecord();
            t.Append();
        }
        const std::string b = bytes();
        // The header length sits in bytes 8 to 9. The first record (length + 1 bytes with its
        // flag) and the new record's flag byte are skipped. The 0x03 case has 22 bytes of fields,
        // so 23 + 1 bytes follow the header.
        size_t at = size_t(xbtest::le32At(b, 8) & 0xFFFF) + (length + 1) + 1;
        // The new record is followed only by the end-mark byte.
        ASSERT_EQ(b.size(), at + length + 1);
        for (size_t i = 0; i < c.Fields.size(); ++i) {
            // Compared as hex so that NUL bytes show in a failure.
            EXPECT_EQ(hex(b.substr(at, c.Blank[i].size())), hex(c.Blank[i])) << c.Fields[i].name;
            at += c.Blank[i].size();
        }
    }
}

// A record this engine adds to a Visual FoxPro table of Python's dbf and to a dBase III table
// with a date-time field of Perl's XBase: dbfread and Python's dbf (which knows no date-time
// in dBase III tables) read every record, the new record's date-time empty.
TEST(XbDbfInterop, ANewRecordsDateTimeReadsEmptyElsewhere) {
    if (xbtest::dateTimeToolsMissing()) GTEST_SKIP() << "python3-dbf, python3-dbfread or Perl's XBase missing";
    qztest::TempDir dir;
    for (const uint8_t version : {uint8_t(0x30), uint8_t(0x03)}) {
        SCOPED_TRACE(rtl::Format("version %02X", version));
        const std::string path = dir.file(rtl::Format("dt%02x.dbf", version));
        // An empty string is the result expected of makeDateTimeTable.
        ASSERT_EQ(xbtest::makeDateTimeTable(path, version), "");
        {
            XBO_dBaseFld t(path, "", true, false);
            ASSERT_EQ(t.Version(), version);
            t.BlankRecord();
            t.StringPut("NAME", "bert");
            t.Append();
        }
        // The tool-written record keeps its date-time, and the engine's new record reads with no
        // date-time (None).
        const std::string want = "anna|2001-02-03 04:05:06\nbert|None\n";
        EXPECT_EQ(xbtest::dateTimesRead(path), want);
        // Python's dbf is run only on the Visual FoxPro table, since it knows no date-time in
        // dBase III tables.
        if (version == 0x30) {
            EXPECT_EQ(xbtest::dateTimesRead(path, "dbf"), want);
        }
    }
}

// Visual FoxPro's _NullFlags: one bit per varying field (its length) and per nullable field,
// in field order, a varying field's length bit first. A value put into a NULL field clears
// its bit and no other; a blank record has no field NULL.
TEST_F(Table, NullFlagsOfVisualFoxProTables) {
    // FIX C(2) not nullable, NOTE V(4) nullable (bits 0 length, 1 null), QTY N(3) nullable
    // (bit 2), _NullFlags (system, binary); NOTE and QTY are NULL.
    makeDbf(path, 0x30, {{"FIX", 'C', 2, 0}, {"NOTE", 'V', 4, 0}, {"QTY", 'N', 3, 0}, {"_NullFlags", '0', 1, 0}},
            {std::string("ab") + "    " + "  7" + char(0x06)});
    std::string b = bytes();
    // Patches the flags byte at offset 18 of the descriptors of NOTE, QTY and _NullFlags: 32
    // header bytes, then 32 bytes per descriptor.
    b[32 + 1 * 32 + 18] = 0x02;
    b[32 + 2 * 32 + 18] = 0x02;
    b[32 + 3 * 32 + 18] = 0x05;
    xbtest::writeFile(path, b);
    {
        XBO_dBaseFld t(path, "", true, false);
        t.GetRec(1);
        // The record's _NullFlags byte is 0x06, which sets bit 1 (NOTE NULL) and bit 2 (QTY NULL)
        // but not bit 0 (NOTE length).
        EXPECT_FALSE(t.FieldIsNull(1));
        EXPECT_TRUE(t.FieldIsNull(2));
        EXPECT_TRUE(t.FieldIsNull(3));
        EXPECT_FALSE(t.FieldIsNull(4));
        // Putting a value into QTY clears bit 2 only, taking the byte from 0x06 to 0x02.
        EXPECT_TRUE(t.NumberPut(3, 5));
        EXPECT_FALSE(t.FieldIsNull(3));
        EXPECT_TRUE(t.FieldIsNull(2));
        t.PutRec(1);
        t.BlankRecord();
        for (int32_t n = 1; n <= 4; ++n) EXPECT_FALSE(t.FieldIsNull(n)) << n;
        t.Append();
    }
    b = bytes();
    // Records are 1 + 2 + 4 + 3 + 1 = 11 bytes, and the flags byte is the last byte of each.
    const size_t first = size_t(xbtest::le32At(b, 8) & 0xFFFF), length = 11;
    EXPECT_EQ(uint8_t(b[first + length - 1]), 0x02) << "only QTY's bit is cleared";
    EXPECT_EQ(uint8_t(b[first + 2 * length - 1]), 0x00) << "a new record has no bit set";
    // Tables of other versions have no NULL fields.
    make({"X"});
    XBO_dBaseFld t(path, "", false, false);
    t.GetRec(1);
    EXPECT_FALSE(t.FieldIsNull(1));
}

TEST_F(Table, DeleteRecallAndFieldLists) {
    make({"one", "two"});
    XBO_dBaseFld t(path, "", true, false);
    t.GetRec(2);
    t.DeleteRec();
    EXPECT_TRUE(t.RecordDeleted());
    // DeleteRec writes '*' to the flag byte of record 2 at once, at 193 + 31 = 224.
    EXPECT_EQ(bytes()[32 + 5 * 32 + 1 + 31], '*');
    t.UndeleteRec();
    EXPECT_EQ(bytes()[32 + 5 * 32 + 1 + 31], ' ');
    std::vector<uint8_t> key;
    // Fields are laid into key at their record offsets. A nullopt value gives the field's blank
    // value, so AMOUNT becomes "  0.00" after NAME's "k" padded to 10.
    t.PutFieldList(key, "NAME; AMOUNT", {std::string("k"), std::nullopt});
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(std::string(key.begin() + 1, key.begin() + 17), "k           0.00");
    EXPECT_EQ(t.StringGet(1), "two") << "the table's own record is untouched";
    // A list naming only AMOUNT writes bytes 11 to 16 and leaves NAME's bytes as they were.
    t.PutFieldList(key, "AMOUNT", {std::string("7")});
    EXPECT_EQ(std::string(key.begin() + 11, key.begin() + 17), "  7.00");
}

TEST_F(Table, RecordLockRegions) {
    make({"a", "b", "c"});
    const uint32_t hl = 32 + 5 * 32 + 1, rl = 31;
    struct Case {
        TxbLokProtocol p;
        uint32_t offset;
        uint32_t appendOffset;
    } cases[] = {
        {TxbLokProtocol::Default, 0x40000000u + hl + 2 * rl, 0x7FFFFFFEu},
        {TxbLokProtocol::DB4Lock, 0x40000000u + hl + 2 * rl, 0xEFFFFFFFu},
        {TxbLokProtocol::ClipLock, 1000000000u + hl + 2 * rl, 1000000000u},
    };
    for (const auto& c : cases) {
        XBO_dBaseFld t(path, "", true, true);
        t.SetLockProtocol(c.p);
        t.GetRec(3);
        ASSERT_TRUE(t.LockRecord());
        EXPECT_EQ(t.LockOffset(), c.offset);
        EXPECT_EQ(t.LockLength(), 1u);
        t.Unlock();
        ASSERT_TRUE(t.LockAppend());
        EXPECT_EQ(t.LockOffset(), c.appendOffset);
        t.Unlock();
        ASSERT_TRUE(t.LockFromStart());
        EXPECT_EQ(t.LockOffset(), 0u);
        EXPECT_EQ(t.LockLength(), LockBasesOf(c.p).FileLength);
        // Under the table lock record locks nest without touching the file.
        EXPECT_TRUE(t.LockRecord());
        EXPECT_EQ(t.LockCount(), 2);
        t.Unlock();
        t.Unlock();
        EXPECT_EQ(t.LockCount(), 0);
    }
    // Another program holding the record keeps us out.
    XBO_dBaseFld t(path, "", true, true);
    t.GetRec(2);
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000 + hl + rl;
    fl.l_len = 1;
    // An open-file-description lock conflicts even with locks taken by this process through
    // another handle, which plain process-owned fcntl locks would not. The locked byte is record
    // 2's: 0x40000000 + 193 + 31.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_FALSE(t.LockRecord());
    // The refused lock leaves 33 as LastError.
    EXPECT_EQ(t.LastError(), 33);
    t.GetRec(1);
    // Record 1's byte is free, so its lock succeeds.
    EXPECT_TRUE(t.LockRecord());
    t.Unlock();
    ::close(fd);
}

// Reports an index as open without opening one, which moves where record locks go.
struct IndexedTable : XBO_dBaseFld {
    using XBO_dBaseFld::XBO_dBaseFld;
    bool HasIndex() override { return true; }
};

TEST_F(Table, RecordLockRegionsWithAnIndexOpen) {
    make({"a", "b", "c"});
    struct Case {
        TxbLokProtocol p;
        // With an index open, record 3 locks a byte counted down from a high offset for Default,
        // FoxLock and DB4Lock, and up from 1000000000 for ClipLock.
        uint32_t offset;
    } cases[] = {
        {TxbLokProtocol::Default, 0x7FFFFFFEu - 3},
        {TxbLokProtocol::FoxLock, 0x7FFFFFFEu - 3},
        {TxbLokProtocol::DB4Lock, 0xEFFFFFFFu - 3 - 1},
        {TxbLokProtocol::ClipLock, 1000000000u + 3},
    };
    for (const auto& c : cases) {
        IndexedTable t(path, "", true, true);
        t.SetLockProtocol(c.p);
        t.GetRec(3);
        ASSERT_TRUE(t.LockRecord());
        EXPECT_EQ(t.LockOffset(), c.offset) << int(c.p);
        EXPECT_EQ(t.LockLength(), 1u);
        EXPECT_TRUE(t.Unlock());
    }
    IndexedTable t(path, "", true, true);
    // A protocol value outside the enumeration makes LockRecord fail rather than throw.
    t.SetLockProtocol(static_cast<TxbLokProtocol>(9));
    t.GetRec(1);
    EXPECT_FALSE(t.LockRecord());
}

// Another xBase library reads what this engine wrote.
TEST_F(Table, DbfreadReadsOurWrites) {
    if (!xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread not installed";
    make({"old"});
    {
        XBO_dBaseFld t(path, "", true, true);
        t.GetRec(1);
        t.StringPut("NAME", "changed");
        t.NumberPut("AMOUNT", -12.34);
        t.PutRec(1);
        t.BlankRecord();
        t.StringPut("NAME", "added");
        t.DatePut("WHEN", 2451604);
        t.LogicPut("OK", true);
        t.StringPut("RATE", "1.5");
        t.Append();
    }
    std::string out = xbtest::runCommand(
        "/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + path +
        "'): print(r['NAME'], r['AMOUNT'], r['WHEN'], r['OK'], r['RATE'])\"");
    // In the changed record WHEN, OK and RATE were never given a value, so dbfread reads them as
    // None. The appended record's AMOUNT came from BlankRecord and reads as 0.0.
    EXPECT_EQ(out, "changed -12.34 None None None\nadded 0.0 2000-02-29 True 1.5\n");
}

}  // namespace

namespace {

// Numbers are read in place and converted without the C library; every text converts to the
// double the C library's strtod gives.
TEST(XbDbfNumbers, ReadInPlaceAsTheCLibraryConvertsThem) {
    qztest::TempDir dir;
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    // Edge texts include -0, bare leading and trailing points, exponents, the subnormal 1e-320,
    // 9007199254740993 (2^53 + 1, which needs correct rounding) and long mantissas.
    const char* edges[] = {"0", "-0", "+5", ".5", "-.5", "5.", "1e5", "-2.5E-3", "1e-320", "  7", "9007199254740993",
                           "0.1000000000000000055511151231257827", "123456789012.123456", "1e308"};
    for (const char* e : edges) texts.push_back(e);
    for (int i = 0; i < 20000; ++i) {
        char b[64];
        // Random signed 32-bit values scaled by 2^-30 to 2^29, printed with 0 to 9 decimals; texts
        // longer than the 31-character field are dropped.
        const double v = std::ldexp(double(rng()) - 2147483648.0, int(rng() % 60) - 30);
        std::snprintf(b, sizeof b, "%.*f", int(rng() % 10), v);
        if (std::strlen(b) <= 31) texts.push_back(b);
    }
    std::vector<std::string> rows;
    for (std::string t : texts) {
        // Right-aligns each text in the 31-character N field.
        t.insert(0, 31 - std::min<size_t>(31, t.size()), ' ');
        rows.push_back(t);
    }
    xbtest::makeDbf(dir.file("N.DBF"), 0x03, {{"V", 'N', 31, 0}}, rows);
    xbase::XBO_dBaseFld table(dir.file("N.DBF"), "", false, false);
    ASSERT_EQ(table.RecordCount(), int32_t(texts.size()));
    int bad = 0;
    for (int32_t r = 1; r <= table.RecordCount(); ++r) {
        table.GetRec(r);
        const double want = std::strtod(texts[size_t(r - 1)].c_str(), nullptr);
        const double got = table.NumberGet(1);
        // memcmp compares the bit patterns, so -0 and +0 differ; every mismatch is counted, but
        // only the first nine are reported.
        if (std::memcmp(&want, &got, 8) != 0 && ++bad < 10) ADD_FAILURE() << texts[size_t(r - 1)] << " gave " << got;
    }
    EXPECT_EQ(bad, 0);
}

TEST(XbDumpTool, PrintsFieldsRecordsAndMemos) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    if (!std::filesystem::exists(kFixtures + "dbase_8b.dbf")) FAIL() << "fixture dbase_8b.dbf absent";
    int rc = 0;
    std::string out = xbtest::runCommand(tool + " " + kFixtures + "dbase_8b.dbf", &rc);
    EXPECT_EQ(rc, 0);
    // The first line of the tool's output is a summary; each record line is its number, a space
    // and '|', then the fields, with CR and LF in memos escaped.
    EXPECT_EQ(out.substr(0, out.find('\n')), "version 0x8B, 10 records, 6 fields");
    EXPECT_NE(out.find("\n1 |One|1.00|01/01/1970|T|1.234567890123460000|First memo\\r\\n\n"), std::string::npos);
    // 2>&1 captures the error message the tool writes for a refused table, together with its
    // nonzero exit code.
    out = xbtest::runCommand(tool + " " + kFixtures + "dbase_02.dbf 2>&1", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("dBase DBF file header invalid"), std::string::npos);
}

// NUL bytes inside fields and memos do not cut the line: they show as \0, and the NUL
// padding at the end of a text field is dropped as other readers drop it.
TEST(XbDumpTool, PrintsFieldsWithNulBytesWhole) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    qztest::TempDir dir;
    const std::string path = dir.file("nul.dbf");
    makeDbf(path, 0x83, {{"NAME", 'C', 8, 0}, {"NOTES", 'M', 10, 0}, {"CITY", 'C', 5, 0}, {"QTY", 'N', 4, 0}},
            {std::string("ab\0cd\0\0\0", 8) + std::string(10, ' ') + "Rome " + "  12",
             std::string(8, '\0') + std::string(10, ' ') + std::string("\0x \0 ", 5) + "   3"});
    // Gives the table its memo file, which MemoWrite below fills.
    xbtest::makeMemoFile(path, 0x83);
    {
        XBO_dBaseFld t(path, "", true, false);
        t.GetRec(1);
        const std::string memo("m\0emo\0", 6);
        t.MemoWrite(2, memo.data(), int32_t(memo.size()));
        t.PutRec(1);
    }
    int rc = 0;
    const std::string out = xbtest::runCommand(tool + " " + path, &rc);
    EXPECT_EQ(rc, 0);
    const std::string records = out.substr(out.find("\n1 ") + 1);
    // NUL shows as \0, and trailing NULs and blanks of text fields are dropped: "ab\0cd\0\0\0"
    // prints as ab\0cd, and "\0x \0 " as \0x. The memo keeps its trailing NUL, and an all-NUL name
    // prints empty.
    EXPECT_EQ(records, "1 |ab\\0cd|m\\0emo\\0|Rome|12\n"
                       "2 |||\\0x|3\n");
}

// A record without a memo prints an empty memo, as dbfread reads it, not a placeholder:
// over the fixtures with memo fields, every memo cell of every live record is empty for
// one reader exactly when it is for the other.
TEST(XbDumpTool, PrintsAnAbsentMemoAsEmptyText) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    if (!xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread not installed";
    const std::string script = std::string(QZ_SOURCE_DIR) + "/tests/xbase/dbf_dump.py";
    int emptyCells = 0;
    for (const char* name : {"dbase_30.dbf", "dbase_83.dbf", "dbase_8b.dbf", "dbase_f5.dbf", "foxprodb/contacts.dbf",
                             "foxprodb/calls.dbf"}) {
        SCOPED_TRACE(name);
        REQUIRE_FIXTURE(name);
        int rc = 0;
        const std::string ours = xbtest::runCommand(tool + " " + kFixtures + name, &rc);
        ASSERT_EQ(rc, 0) << ours;
        // No memo placeholder text may appear in the tool's output.
        EXPECT_EQ(ours.find("---memo---"), std::string::npos);
        const std::string theirs = xbtest::runCommand("/usr/bin/python3 " + script + " " + kFixtures + name, &rc);
        ASSERT_EQ(rc, 0);
        XBO_dBaseFld t(kFixtures + name, "", false, true);
        std::istringstream ourLines(ours), theirLines(theirs);
        std::string line, their;
        std::getline(theirLines, their);
        // Skips the table's summary line and one line per field.
        for (int i = 0; i <= t.FieldCount(); ++i) std::getline(ourLines, line);  // the table's and fields' lines
        int live = 0;
        while (std::getline(ourLines, line)) {
            const size_t bar = line.find('|');
            ASSERT_NE(bar, std::string::npos) << line;
            // The tool marks a deleted record with '*' just before the first bar.
            if (line[bar - 1] == '*') continue;  // dbfread leaves deleted records out
            ++live;
            ASSERT_TRUE(std::getline(theirLines, their));
            // our cells, split at the bars that are not escaped
            std::vector<std::string> cells(1);
            for (size_t i = bar + 1; i < line.size(); ++i) {
                // A backslash and the character after it stay together, so an escaped bar does not
                // split a cell.
                if (line[i] == '\\' && i + 1 < line.size()) cells.back() += line.substr(i++, 2);
                else if (line[i] == '|') cells.emplace_back();
                else cells.back() += line[i];
            }
            const std::vector<std::string> theirCells = rtl::SplitString(their, '|');
            ASSERT_EQ(int(cells.size()), t.FieldCount()) << line;
            ASSERT_EQ(int(theirCells.size()), t.FieldCount() + 1) << their;
            for (int f = 1; f <= t.FieldCount(); ++f) {
                const std::string& theirCell = theirCells[size_t(f)];
                // Only cells the script marks as memos, prefixed 'm', are compared.
                if (theirCell.empty() || theirCell[0] != 'm') continue;
                // The script's cell is exactly "m" when the memo is empty, and ours must then be
                // empty, and only then.
                EXPECT_EQ(cells[size_t(f - 1)].empty(), theirCell == "m") << line << " field " << f;
                emptyCells += theirCell == "m";
            }
        }
        EXPECT_GT(live, 0);
    }
    EXPECT_GT(emptyCells, 0) << "the fixtures hold records without a memo";
}

// Visual FoxPro's binary fields print as the values dbfread reads from them, and a record
// stays on one line whatever its text holds. The table is written by Python's dbf module.
TEST(XbDumpTool, PrintsVisualFoxProNumbersAsValues) {
    const std::string tool = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "xbdump not built";
    if (!xbtest::pythonHas("dbf")) GTEST_SKIP() << "python3-dbf not installed";
    qztest::TempDir dir;
    const std::string path = dir.file("vfp.dbf");
    int rc = 0;
    xbtest::runCommand("/usr/bin/python3 -c \"import dbf, datetime\n"
                       "t = dbf.Table('" + path + "', 'NAME C(12); N I; PRICE Y; AT T; X B', dbf_type='vfp')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "t.append(('a|b\\\\n\\\\x5c', -42, 12.34, datetime.datetime(2021, 3, 4, 5, 6, 7), 1.5))\n"
                       "t.append(('x', 2147483646, -0.5, None, -2.25e10))\n"
                       "t.close()\"",
                       &rc);
    ASSERT_EQ(rc, 0);
    const std::string out = xbtest::runCommand(tool + " " + path, &rc);
    EXPECT_EQ(rc, 0) << out;
    // A bar, a newline and a backslash in text print as \|, \n and \\. Y prints with four
    // decimals, T as MM/DD/YYYY hh:mm:ss, and a None T as empty. B -2.25e10 prints in plain
    // digits.
    EXPECT_EQ(out.substr(out.find("\n1 ") + 1), "1 |a\\|b\\n\\\\|-42|12.3400|03/04/2021 05:06:07|1.5\n"
                                                "2 |x|2147483646|-0.5000||-22500000000\n");
}

}  // namespace

namespace {

// A shared table is read record by record, so that other programs' writes show at once;
// under the table lock, which keeps every cooperating writer out, it is read in blocks.
TEST(XbDbfScan, TableLockServesTheReadAhead) {
    qztest::TempDir dir;
    const std::string path = dir.file("locked.dbf");
    std::vector<std::string> records;
    for (int i = 1; i <= 40; ++i) records.push_back(rtl::Format("r%d", i));
    makeDbf(path, 0x03, {{"NAME", 'C', 10, 0}, {"PAD", 'C', 990, 0}}, records);
    // Two fields give a header of 32 + 2 × 32 + 1 = 97 and records of 1 + 10 + 990 = 1001 bytes.
    const size_t hl = 32 + 64 + 1, rl = 1001;
    // Another program: its own handle, writing without asking for locks.
    const int raw = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(raw, 0);
    auto overwrite = [&](int rec, const char* name) {
        std::string field(name);
        field.resize(10, ' ');
        // Writes NAME through a raw descriptor, past the record's flag byte, with no lock and not
        // through the engine.
        ASSERT_EQ(::pwrite(raw, field.data(), 10, off_t(hl + size_t(rec - 1) * rl + 1)), 10);
    };
    XBO_dBaseFld t(path, "", false, true);
    t.GetRec(1);
    overwrite(2, "seen");
    t.GetRec(xbgNext);
    EXPECT_EQ(t.StringGet("NAME"), "seen") << "unlocked, every record comes from the file";

    ASSERT_TRUE(t.LockTable());
    // A cooperating writer's record lock fails while the table lock is held.
    uint32_t err = 0;
    const int other = win::OpenSharedFile(path, true, win::TShareMode::DenyNone, err);
    ASSERT_GE(other, 0);
    // The default protocol's lock byte for record 5 (index 4). A cooperating writer is refused it
    // while the table lock is held and granted it afterwards.
    const uint32_t recordLock = 0x40000000u + uint32_t(hl) + 4 * uint32_t(rl);
    EXPECT_FALSE(win::LockFile(other, recordLock, 1, err));
    t.GetRec(3);
    t.GetRec(xbgNext);
    EXPECT_EQ(t.StringGet("NAME"), "r4");
    overwrite(5, "hidden");
    t.GetRec(xbgNext);
    // Under the table lock record 5 came from the read-ahead block, so the raw overwrite is not
    // seen.
    EXPECT_EQ(t.StringGet("NAME"), "r5") << "records read ahead under the lock";
    ASSERT_TRUE(t.Unlock());
    EXPECT_TRUE(win::LockFile(other, recordLock, 1, err));
    EXPECT_TRUE(win::UnlockFile(other, recordLock, 1, err));
    win::CloseSharedFile(other);
    t.GetRec(5);
    // After Unlock the read-ahead is not used, so the raw write shows.
    EXPECT_EQ(t.StringGet("NAME"), "hidden") << "after the lock, nothing read ahead is trusted";
    overwrite(6, "fresh");
    t.GetRec(xbgNext);
    EXPECT_EQ(t.StringGet("NAME"), "fresh");
    ::close(raw);
}

// A table scanned forward on its own is read in blocks; what any object of the process
// writes meanwhile must show in the records read after it.
TEST(XbDbfScan, ReadAheadFollowsEveryWrite) {
    qztest::TempDir dir;
    const std::string path = dir.file("scan.dbf");
    std::vector<std::string> records;
    for (int i = 1; i <= 300; ++i) records.push_back(rtl::Format("r%d", i));
    // Records of 1001 bytes: several read-ahead blocks.
    makeDbf(path, 0x03, {{"NAME", 'C', 10, 0}, {"PAD", 'C', 990, 0}}, records);
    XBO_dBaseFld t(path, "", true, false);
    // Opening the same path twice gives one shared handle, so both objects' writes go through one
    // file.
    XBO_dBaseFld other(path, "", true, false);  // same name: shares the handle
    ASSERT_EQ(t.Handle(), other.Handle());
    int seen = 0;
    for (t.GetRec(xbgFirst); !t.IsEOF(); t.GetRec(xbgNext)) {
        const int n = t.RecNum();
        ASSERT_EQ(n, ++seen);
        std::string expected = rtl::Format("r%d", n);
        // Records n%10 == 3 were rewritten by t and n%10 == 6 by other; record 301 is the one
        // appended at 150.
        if (n % 10 == 3) expected = "ours";
        if (n % 10 == 6) expected = "theirs";
        if (n == 301) expected = "appended";
        ASSERT_EQ(t.StringGet("NAME"), expected) << n;
        if (n % 10 == 2 && n < 300) {
            // This object writes the next record, then comes back.
            t.GetRec(n + 1);
            t.StringPut("NAME", "ours");
            t.PutRec(n + 1);
            // Returns to record n so that xbgNext continues at n + 1 and reads the rewritten
            // record.
            t.GetRec(n);
        }
        if (n % 10 == 5 && n < 300) {
            // Another object on the same handle writes the next record.
            other.GetRec(n + 1);
            other.StringPut("NAME", "theirs");
            other.PutRec(n + 1);
            // Skips the PAD rewrite for these records so that other's write is the last one before
            // the scan reads n + 1.
            continue;
        }
        if (n == 150) {
            t.BlankRecord();
            t.StringPut("NAME", "appended");
            t.Append();
            // Append leaves the table on record 301, so the scan is put back on 150 before it
            // continues.
            t.GetRec(150);
        }
        // Rewriting the current record and reading it again.
        t.StringPut("PAD", "x");
        t.PutRec(n);
        t.GetRec(xbgReread);
        ASSERT_EQ(t.StringGet("PAD"), "x") << n;
    }
    // The record appended mid-scan is visited as the 301st.
    EXPECT_EQ(seen, 301);
    // And from the file, record by record.
    XBO_dBaseFld check(dir.file("SCAN.DBF"), "", false, true);
    check.GetRec(13);
    EXPECT_EQ(check.StringGet("NAME"), "ours");
    check.GetRec(16);
    EXPECT_EQ(check.StringGet("NAME"), "theirs");
    check.GetRec(300);
    EXPECT_EQ(check.StringGet("PAD"), "x");
}

}  // namespace
