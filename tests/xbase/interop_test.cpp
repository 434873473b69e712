// Tables and memo files exchanged with Perl's XBase module and read by pgdbf.
#include <filesystem>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "xbase/dbf.h"
#include "xbase/memo.h"
#include "xbtest.h"

namespace {

using namespace xbase;
using xbtest::FieldSpec;

// Only an exit status of 0 from loading the XBase module with an empty program counts as
// installed; rc starts at -1 rather than 0.
bool perlXBaseInstalled() {
    int rc = -1;
    xbtest::runCommand("/usr/bin/perl -MXBase -e 1 2>/dev/null", &rc);
    return rc == 0;
}

// Each macro skips the test instead of failing it when the tool is absent, and expands to a bare
// if statement, so it belongs as its own statement at the top of a test body.
#define REQUIRE_PERL_XBASE() \
    if (!perlXBaseInstalled()) GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) not installed"
#define REQUIRE_PGDBF() \
    if (!std::filesystem::exists("/usr/bin/pgdbf")) GTEST_SKIP() << "pgdbf not installed"

// Prints every record, deleted ones too, as "deleted|field|field|..." ("<undef>" for a null).
const char* kPerlDump =
    "use XBase;\n"
    "my $t = XBase->new($ARGV[0]) or die XBase->errstr;\n"
    "for my $i (0 .. $t->last_record) {\n"
    "    my @r = $t->get_record($i) or die $t->errstr;\n"
    "    print join('|', map { defined $_ ? $_ : '<undef>' } @r), \"\\n\";\n"
    "}\n";

// The dump script is written into the test's own temp dir on every call, and stderr is merged so
// that a Perl error message shows up in the returned text.
std::string perlDump(const qztest::TempDir& dir, const std::string& table, int* rc) {
    const std::string script = dir.file("dump.pl");
    xbtest::writeFile(script, kPerlDump);
    return xbtest::runCommand("/usr/bin/perl " + script + " " + table + " 2>&1", rc);
}

// The data rows of pgdbf's COPY block, one per line.
std::string pgdbfRows(const std::string& table, const std::string& memo, int* rc) {
    std::string cmd = "/usr/bin/pgdbf -P -D -C -T ";
    // The memo file is named with -m only when a path is given, so tables without memos run pgdbf
    // on the table alone.
    if (!memo.empty()) cmd += "-m " + memo + " ";
    std::string out = xbtest::runCommand(cmd + table + " 2>&1", rc);
    // The rows lie between the end of the "FROM STDIN\n" line, which is 11 characters long, and
    // the "\.\n" terminator; "...FROM STDIN\nalpha\t2.50\n\\.\n" yields "alpha\t2.50\n".
    const size_t start = out.find("FROM STDIN\n");
    const size_t end = out.find("\\.\n");
    // When no block is found, the whole pgdbf output comes back in place of the rows, so the
    // comparison fails and shows it.
    if (start == std::string::npos || end == std::string::npos || end < start) return "no COPY block in: " + out;
    return out.substr(start + 11, end - start - 11);
}

// Long runs of one character written as "<c*n>", so that failures print readably.
std::string squeeze(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        while (j < s.size() && s[j] == s[i]) ++j;
        // Only runs longer than 8 are folded, so 1003 x's followed by END become "<x*1003>END",
        // while "-1.00" or eight spaces stay as they are.
        if (j - i > 8) out += std::string("<") + s[i] + "*" + std::to_string(j - i) + ">";
        else out.append(s, i, j - i);
        i = j;
    }
    return out;
}

// n is a field number (2 is NOTES in these tables). The buffer gets one spare byte beyond MemoSize
// and is then cut to the length that MemoRead returns.
std::string memoOf(XBO_dBaseFld& t, int32_t n) {
    int32_t size = t.MemoSize(n);
    std::string s(size_t(size) + 1, '\0');
    s.resize(size_t(t.MemoRead(n, s.data(), size)));
    return s;
}

// ---- Perl XBase writes, the engine reads and writes back --------------------------------

TEST(XbInterop, PerlDBaseIVTableWithMemoReadsAndTakesOurWrites) {
    REQUIRE_PERL_XBASE();
    qztest::TempDir dir;
    const std::string path = dir.file("p4.dbf");
    // version 0x8B: a dBase IV table with its block-header DBT.
    const std::string create =
        "use XBase;\n"
        "my $t = XBase->create(name => $ARGV[0], version => 0x8B,\n"
        "    field_names => ['NAME', 'NOTES', 'QTY', 'WHEN', 'OK', 'RATE'],\n"
        "    field_types => ['C', 'M', 'N', 'D', 'L', 'F'],\n"
        "    field_lengths => [12, 10, 8, 8, 1, 10], field_decimals => [0, 0, 2, 0, 0, 3]) or die XBase->errstr;\n"
        "$t->set_record(0, 'alpha', ('x' x 1500) . 'END', 2.5, '20000229', 1, 1.125) or die $t->errstr;\n"
        "$t->set_record(1, 'beta', 'short memo', -1, '19991231', 0, -7) or die $t->errstr;\n"
        "$t->set_record(2, 'gone', 'deleted memo', 3, undef, undef, undef) or die $t->errstr;\n"
        "$t->delete_record(2) or die $t->errstr;\n"
        "$t->set_record(3, 'no memo', undef, 12345.67, undef, 1, 0) or die $t->errstr;\n"
        "$t->close;\n";
    xbtest::writeFile(dir.file("create.pl"), create);
    int rc = 0;
    std::string out = xbtest::runCommand("/usr/bin/perl " + dir.file("create.pl") + " " + path + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    // Perl's create with a memo field must leave a .dbt next to the table.
    ASSERT_TRUE(std::filesystem::exists(dir.file("p4.dbt")));
    {
        // The engine's table object lives only in this block, so it is gone before Perl reads the
        // files again.
        XBO_dBaseFld t(path, "", true, true);
        EXPECT_EQ(t.Version(), 0x8B);
        EXPECT_TRUE(t.HasMemo());
        ASSERT_EQ(t.RecordCount(), 4);
        ASSERT_EQ(t.FieldCount(), 6);
        struct Expected {
            const char* name;
            std::string notes;
            double qty;
            const char* when;
            const char* ok;
            const char* rate;
            bool deleted;
        } rows[] = {
            {"alpha", std::string(1500, 'x') + "END", 2.5, "02/29/2000", "T", "1.125", false},
            {"beta", "short memo", -1, "12/31/1999", "F", "-7.000", false},
            {"gone", "deleted memo", 3, "          ", "F", "", true},
            {"no memo", "", 12345.67, "          ", "T", "0.000", false},
        };
        // The engine numbers records from 1, while Perl's last_record loop starts at 0.
        for (int r = 1; r <= 4; ++r) {
            SCOPED_TRACE(r);
            const Expected& e = rows[r - 1];
            t.GetRec(r);
            EXPECT_EQ(t.RecordDeleted(), e.deleted);
            EXPECT_EQ(t.StringGet("NAME"), e.name);
            EXPECT_EQ(memoOf(t, 2), e.notes);
            // A non-empty memo reads as "---MEMO---" through StringGet and an empty one as
            // "---memo---", as the expected rows require.
            EXPECT_EQ(t.StringGet("NOTES"), e.notes.empty() ? "---memo---" : "---MEMO---");
            EXPECT_DOUBLE_EQ(t.NumberGet("QTY"), e.qty);
            EXPECT_EQ(t.StringGet("WHEN"), e.when);
            EXPECT_EQ(t.StringGet("OK"), e.ok);
            // The deleted row's RATE was undef in Perl and has no expected text, so the check is
            // skipped for it.
            if (*e.rate) {
                EXPECT_EQ(t.StringGet("RATE"), e.rate);
            }
        }
        // Our writes into Perl's files: a longer memo, a shorter one, a new record with a memo.
        t.GetRec(1);
        // 2500 bytes is longer than the 1503-byte memo Perl stored, while "cut" below is shorter,
        // so both growing and shrinking of a memo in Perl's file get exercised.
        const std::string longer(2500, 'y');
        t.MemoWrite(2, longer.data(), int32_t(longer.size()));
        t.PutRec(1);
        t.GetRec(2);
        t.MemoWrite(2, "cut", 3);
        t.StringPut("NAME", "beta2");
        t.PutRec(2);
        // BlankRecord followed by Append adds a fifth record. RATE is never set on it, so Perl
        // reads it back as 0.
        t.BlankRecord();
        t.StringPut("NAME", "ours");
        t.MemoWrite(2, "appended memo", 13);
        // Perl reads this day number back as 20000229, as the dump below expects.
        t.DatePut("WHEN", 2451604);
        t.LogicPut("OK", true);
        t.NumberPut("QTY", 0.5);
        t.Append();
    }
    out = perlDump(dir, path, &rc);
    ASSERT_EQ(rc, 0) << out;
    // The deleted record is still dumped with flag 1 and keeps its memo, and the record that had
    // no memo still has none.
    EXPECT_EQ(squeeze(out), squeeze("0|alpha|" + std::string(2500, 'y') + "|2.5|20000229|1|1.125\n" +
                       "0|beta2|cut|-1|19991231|0|-7\n"
                       "1|gone|deleted memo|3|<undef>|<undef>|<undef>\n"
                       "0|no memo|<undef>|12345.67|<undef>|1|0\n"
                       "0|ours|appended memo|0.5|20000229|1|0\n"));
}

// ---- the engine writes, Perl XBase and pgdbf read ---------------------------------------

struct OurTable {
    uint8_t version;
    bool memo;
    // Only the 0x30 entry of kOurTables sets this flag.
    bool foxBinary;  // version 0x30 with its binary field types
};

// Writes the same four records into a new table of the version; record 3 ends up deleted
// and record 2's memo is rewritten longer, so that it moves.
void writeOurTable(const std::string& path, const OurTable& c) {
    std::vector<FieldSpec> fields = {{"NAME", 'C', 10, 0}};
    // A 0x30 memo field is 4 bytes wide, and every other version uses 10.
    if (c.memo) fields.push_back({"NOTES", 'M', c.version == 0x30 ? 4 : 10, 0});
    fields.insert(fields.end(), {{"QTY", 'N', 9, 2}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}});
    if (c.foxBinary) fields.insert(fields.end(), {{"CNT", 'I', 4, 0}, {"PRICE", 'Y', 8, 4}, {"RATIO", 'B', 8, 3}});
    xbtest::makeDbf(path, c.version, fields, {}, "", c.version == 0x30 && c.memo ? 2 : 0);
    if (c.memo) xbtest::makeMemoFile(path, c.version);
    XBO_dBaseFld t(path, "", true, true);
    struct Row {
        const char* name;
        std::string notes;
        double qty;
        int32_t when;
        bool ok;
    } rows[] = {
        {"alpha", std::string(1000, 'x') + "END", 2.5, 2451604, true},
        {"beta", "short memo", -1, 0, false},
        {"gamma", "", 12345.67, 2451544, true},
        {"delta", "d", 0, 0, false},
    };
    int i = 0;
    for (const Row& r : rows) {
        t.BlankRecord();
        t.StringPut("NAME", r.name);
        t.NumberPut("QTY", r.qty);
        if (r.when) t.DatePut("WHEN", r.when);
        t.LogicPut("OK", r.ok);
        // An empty notes string writes no memo, so gamma reads back as <undef> in Perl.
        if (c.memo && !r.notes.empty()) t.MemoWrite(2, r.notes.data(), int32_t(r.notes.size()));
        if (c.foxBinary) {
            // By number: the by-name number operations do not take Y fields.
            t.NumberPut(t.FieldNumber("CNT"), -40000 + i);
            t.NumberPut(t.FieldNumber("PRICE"), 214748.3648 + i);
            t.NumberPut(t.FieldNumber("RATIO"), 0.125 * i);
        }
        t.Append();
        ++i;
    }
    // Record 3 (gamma) ends up deleted; Perl still lists it, while pgdbf drops it.
    t.GetRec(3);
    t.DeleteRec();
    if (c.memo) {
        t.GetRec(2);
        // 701 bytes replace beta's 10-byte "short memo".
        const std::string longer = std::string(700, 'L') + "!";
        t.MemoWrite(2, longer.data(), int32_t(longer.size()));
        t.PutRec(2);
    }
}

// Version 0x03 is the one table without a memo, and 0x30 is the one that also has the binary
// FoxPro fields.
const OurTable kOurTables[] = {
    {0x03, false, false}, {0x83, true, false}, {0x8B, true, false}, {0xF5, true, false}, {0x30, true, true},
};

TEST(XbInterop, PerlXBaseReadsOurTablesAndMemos) {
    REQUIRE_PERL_XBASE();
    for (const OurTable& c : kOurTables) {
        if (c.foxBinary) continue;  // Perl XBase reads the binary FoxPro types only partly
        SCOPED_TRACE(rtl::Format("version %02x", c.version));
        qztest::TempDir dir;
        const std::string path = dir.file("ours.dbf");
        writeOurTable(path, c);
        int rc = 0;
        std::string out = perlDump(dir, path, &rc);
        ASSERT_EQ(rc, 0) << out;
        // The memo column and its separator appear only in tables that have a memo field.
        auto memo = [&](const std::string& m) { return c.memo ? m + "|" : std::string(); };
        // Beta's day 0 was never written and dumps as <undef>, while gamma's 2451544 dumps as
        // 19991231.
        EXPECT_EQ(squeeze(out), squeeze("0|alpha|" + memo(std::string(1000, 'x') + "END") + "2.5|20000229|1\n" +
                           "0|beta|" + memo(std::string(700, 'L') + "!") + "-1|<undef>|0\n" +
                           "1|gamma|" + memo("<undef>") + "12345.67|19991231|1\n" +
                           "0|delta|" + memo("d") + "0|<undef>|0\n"));
    }
}

TEST(XbInterop, PgdbfReadsOurTables) {
    REQUIRE_PGDBF();
    for (const OurTable& c : kOurTables) {
        SCOPED_TRACE(rtl::Format("version %02x", c.version));
        qztest::TempDir dir;
        const std::string path = dir.file("ours.dbf");
        writeOurTable(path, c);
        // Versions 0x30 and 0xF5 keep their memos in .fpt files, and the others use .dbt.
        const bool fpt = c.version == 0x30 || c.version == 0xF5;
        int rc = 0;
        std::string rows = pgdbfRows(path, !c.memo ? "" : dir.file(fpt ? "ours.fpt" : "ours.dbt"), &rc);
        // EXPECT instead of ASSERT, so the row comparison still runs and shows what came out.
        EXPECT_EQ(rc, 0) << rows;
        // pgdbf knows no dBase IV block headers: it leaves the memos of 0x8B tables empty.
        auto memo = [&](const std::string& m) {
            return !c.memo ? std::string() : (c.version == 0x8B ? std::string() : m) + "\t";
        };
        // The binary columns are appended tab-first, because in these tables they follow OK.
        auto fox = [&](const char* v) { return c.foxBinary ? std::string("\t") + v : std::string(); };
        // pgdbf prints QTY with two decimals, a null date as \N and logicals as t/f, and it omits
        // the deleted gamma row.
        EXPECT_EQ(squeeze(rows), squeeze("alpha\t" + memo(std::string(1000, 'x') + "END") + "2.50\t2000-02-29\tt" +
                            fox("-40000\t214748.3648\t0.000") + "\n" + "beta\t" + memo(std::string(700, 'L') + "!") +
                            "-1.00\t\\N\tf" + fox("-39999\t214749.3648\t0.125") + "\n" + "delta\t" + memo("d") +
                            "0.00\t\\N\tf" + fox("-39997\t214751.3648\t0.375") + "\n"));
    }
}

}  // namespace
