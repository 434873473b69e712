// The table viewer library as the host drives it: registration, loading fixture tables of
// several xBase programs, tables that cannot be opened, and edits scripted through keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/comobj.h"
#include "platform/axctrls/axctrls.h"
#include "platform/win/registry.h"
#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/record_locker.h"
#include "test_support/temp_dir.h"
#include "test_support/viewer_com.h"
#include "viewer_framework/viewer_info.h"
#include "xbase/xbtest.h"

using namespace com;
using qztest::q;
using qztest::run;
using Output = qztest::ProcessResult;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::DBF); }

std::string fixture(const std::string& rel) { return std::string(QZ_FIXTURES_DIR) + "/xbase/" + rel; }

void copyFile(const std::string& from, const std::string& to) { xbtest::writeFile(to, xbtest::readFile(from)); }

// The grid's rows in a form dump: the lines after "columns:" up to the end of the grid.
std::vector<std::string> gridRows(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    bool inGrid = false;
    while (std::getline(in, line)) {
        if (line.find("columns: ") != std::string::npos) {
            inGrid = true;
            continue;
        }
        if (inGrid && line.size() > 5 && line.rfind("    ", 0) == 0 && std::string(" >I*").find(line[4]) != std::string::npos)
            rows.push_back(line.substr(4));
        else
            inGrid = false;
    }
    return rows;
}

// Field n's memo of every record, as the engine reads it.
std::vector<std::string> memos(xbase::XBO_dBaseFld& t, int32_t n) {
    std::vector<std::string> out;
    for (int32_t r = 1; r <= t.RecordCount(); ++r) {
        t.GetRec(r);
        std::string memo(size_t(t.MemoSize(n)), '\0');
        memo.resize(size_t(t.MemoRead(n, memo.data(), int32_t(memo.size()))));
        out.push_back(memo);
    }
    return out;
}

class DBFViewerHost : public ::testing::Test {
protected:
    void SetUp() override {
        Output r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_DBF_VIEWER));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    Output view(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra);
    }
    std::string keys(const std::string& chars) {
        std::string out;
        for (char c : chars) out += " --key " + q(std::string(1, c));
        return out;
    }
    qztest::TempDir reg, files;
    qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()};
};

TEST_F(DBFViewerHost, RegistersTheViewerForDbf) {
    Output r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_NE(r.out.find("DBase Viewer {E50A993F-169B-11D3-914A-00207814F6ED} \"Viewer for DBase files\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(".DBF {E50A993F-169B-11D3-914A-00207814F6ED} DBase Viewer"), std::string::npos) << r.out;
    r = run(q(QZ_REGSVR_BIN) + " /u " + q(QZ_DBF_VIEWER));
    EXPECT_EQ(r.code, 0);
    r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_EQ(r.out.find("DBase Viewer"), std::string::npos) << r.out;
}

// Tables written by dBase III, dBase IV and FoxPro, with and without memos: the grid shows
// their columns and first rows, and the snapshot has the form's size. Visual FoxPro's
// production index keys its tags by the database's long field names, which this program
// cannot compute: that table is shown read-only.
TEST_F(DBFViewerHost, ShowsFixtureTablesOfSeveralPrograms) {
    struct Case {
        const char* file;
        std::vector<const char*> companions;
        const char* columnsStart;
        const char* firstRowHas;
        bool readOnly = false;
    } cases[] = {
        {"dbase_03.dbf", {}, "columns: Point_ID | Type | Shape", "0507121"},
        {"dbase_83.dbf", {"dbase_83.dbt"}, "columns: ID | CATCOUNT", "Assorted Petits Fours | graphics"},
        {"dbase_8b.dbf", {"dbase_8b.dbt"}, "columns: CHARACTER | NUMERICAL | DATE", "One"},
        {"dbase_f5.dbf", {"dbase_f5.fpt"}, "columns: NF | SEXE | NOM", "joan-ramon | ivern"},
        {"foxprodb/contacts.dbf", {"foxprodb/contacts.FPT", "foxprodb/contacts.CDX"}, "columns: ", "", true},
    };
    for (const auto& c : cases) {
        const std::string name = rtl::ExtractFileName(c.file);
        copyFile(fixture(c.file), files.file(name));
        for (const char* m : c.companions) copyFile(fixture(m), files.file(rtl::ExtractFileName(m)));
        const std::string png = files.file(name + ".png");
        Output r = view(files.file(name), "--snapshot " + q(png));
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find(c.columnsStart), std::string::npos) << c.file << "\n" << r.out;
        const auto rows = gridRows(r.out);
        ASSERT_FALSE(rows.empty()) << c.file << "\n" << r.out;
        EXPECT_EQ(rows[0].rfind("> ", 0), 0u) << rows[0];
        EXPECT_NE(rows[0].find(c.firstRowHas), std::string::npos) << c.file << ": " << rows[0];
        EXPECT_NE(r.out.find("snapshot: " + png + " 696x480"), std::string::npos) << r.out;
        const std::string editing = c.readOnly ? "Insert(disabled) Delete(disabled) Edit(disabled)" : "Insert Delete Edit";
        EXPECT_NE(r.out.find("buttons: First(disabled) Prior(disabled) Next Last " + editing +
                             " Post(disabled) Cancel(disabled) Refresh"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("MessageDlg Warning [OK]: The production index ") != std::string::npos, c.readOnly)
            << r.out;
    }
}

TEST_F(DBFViewerHost, ATableThatCannotBeOpenedAnswersUnexpectedWithAnEmptyGrid) {
    xbtest::writeFile(files.file("BROKEN.DBF"), "this is not a table at all, only some text");
    xbtest::makeDbf(files.file("SECRET.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"HIDDEN"}, "pass");
    for (const char* name : {"BROKEN.DBF", "SECRET.DBF"}) {
        Output r = view(files.file(name));
        EXPECT_NE(r.out.find("Load: E_UNEXPECTED"), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("(no data)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("buttons: First(disabled) Prior(disabled) Next(disabled) Last(disabled) Insert(disabled)"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(DBFViewerHost, AnEditScriptedThroughKeysIsPosted) {
    xbtest::makeDbf(files.file("T.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}},
                    {"ANNA         1", "BERT         2", "CARL         3"});
    // down one row, into the second column, type 42, Enter posts
    Output r = view(files.file("T.DBF"), keys(std::string("\x0e\t42\r")));
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    auto rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[1], "> BERT | [42]");
    r = view(files.file("T.DBF"));
    rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], "  BERT | 42");
    // typing into a name and escaping leaves the table alone
    r = view(files.file("T.DBF"), keys(std::string("ZED\x1b")));
    EXPECT_EQ(gridRows(r.out)[0], "> [ANNA] | 1");
    // insert a record, type its name, post
    r = view(files.file("T.DBF"), keys(std::string("\x0f") + "DORA\r"));
    rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[3], "> [DORA] | 0");
    // delete the first record after confirming; the grid hides it
    r = view(files.file("T.DBF"), keys(std::string("\x04")) + " --answer ok");
    EXPECT_NE(r.out.find("dialog: MessageDlg Confirm [OK,Cancel]: Delete record?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Delete record?"), std::string::npos) << r.out;
    rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[0], "> [BERT] | 42");
    // a delete that is not confirmed keeps the record
    r = view(files.file("T.DBF"), keys(std::string("\x04")) + " --answer cancel");
    EXPECT_EQ(gridRows(r.out).size(), 3u) << r.out;
}

TEST_F(DBFViewerHost, AMemoEditedThroughKeysIsWrittenWithTheRecord) {
    xbtest::makeDbf(files.file("M.DBF"), 0x83, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}}, {"ANNA"});
    xbtest::makeMemoFile(files.file("M.DBF"), 0x83);
    Output r = view(files.file("M.DBF"), keys("\tfirst note\r"));
    EXPECT_EQ(gridRows(r.out).at(0), "> ANNA | [(MEMO)]") << r.out;
    EXPECT_NE(xbtest::readFile(files.file("M.dbt")).find("first note"), std::string::npos);
}

// A Visual FoxPro record whose memo pointer lies inside the memo file's header (block 1 of
// 2-byte blocks) reads; its edit is saved to new blocks, and the header keeps its block size.
TEST_F(DBFViewerHost, AMemoEditNeverWritesIntoTheMemoHeader) {
    const std::string path = files.file("T.DBF");
    xbtest::makeDbf(path, 0x30, {{"NOTES", 'M', 4, 0}, {"NAME", 'C', 4, 0}},
                    {std::string("\x01\0\0\0", 4) + "anna", std::string("\0\x01\0\0", 4) + "bert"}, "", 0x02);
    // Header: next free block 0x10000 (so block 1's type reads 0, text), block size 2; the
    // second record's memo at block 256, just after the 512-byte header.
    std::string fpt(512, '\0');
    fpt[1] = 1;
    fpt[7] = 2;
    fpt += std::string("\0\0\0\x01\0\0\0\x05", 8) + "other";
    xbtest::writeFile(files.file("T.FPT"), fpt);
    Output r = view(path, "--key F2 --type NEW --key Enter");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    const std::string after = xbtest::readFile(files.file("T.FPT"));
    ASSERT_GE(after.size(), 512u);
    const auto changed = std::mismatch(fpt.begin() + 4, fpt.begin() + 512, after.begin() + 4).first - fpt.begin();
    EXPECT_EQ(changed, 512) << "header byte " << changed << " written: only its next free block may be";
    xbase::XBO_dBaseFld t(path, "", false, true);
    EXPECT_EQ(memos(t, 1), (std::vector<std::string>{"NEW", "other"}));
    t.GetRec(1);
    EXPECT_GE(t.NumberGet(1), 256.0);
    if (xbtest::pythonHas("dbfread")) {
        const std::string theirs =
            xbtest::runCommand("/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + path + "'): print(r['NOTES'])\"");
        EXPECT_EQ(theirs, "NEW\nother\n");
    }
}

// Two records of a damaged dBase III table share one memo: the memo edited through keys goes
// to new blocks, and the other record's memo reads as before.
TEST_F(DBFViewerHost, AMemoEditNeverWritesOverAnotherRecordsMemo) {
    const std::string path = files.file("S.DBF");
    xbtest::makeDbf(path, 0x83, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}},
                    {"ANNA               1", "BERT               1"});
    std::string dbt(512, '\0');
    dbt[0] = 2;
    dbt += "shared\x1a\x1a";
    dbt.resize(1024, '\0');
    xbtest::writeFile(files.file("S.DBT"), dbt);
    Output r = view(path, keys("\tchanged\r"));
    EXPECT_EQ(gridRows(r.out).at(0), "> ANNA | [(MEMO)]") << r.out;
    xbase::XBO_dBaseFld t(path, "", false, true);
    EXPECT_EQ(memos(t, 2), (std::vector<std::string>{"changed", "shared"}));
    EXPECT_EQ(xbtest::readFile(files.file("S.DBT")).size(), 1536u) << "one block more";
}

// A Visual FoxPro table whose nullable fields Python's dbf left NULL: the NULL cells show
// empty; values typed into them are values for every reader that honours NULLs, and a new
// record has no field NULL that nobody set so (a blank _NullFlags byte marks the sixth).
TEST_F(DBFViewerHost, AValueTypedIntoANullCellIsNoLongerNull) {
    if (!xbtest::pythonHas("dbf")) GTEST_SKIP() << "python3-dbf missing";
    const std::string path = files.file("nulls.dbf");
    const std::string readBack = "/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + path +
                                 "')\nt.open()\nfor r in t: print([r[i] for i in range(6)])\"";
    int rc = -1;
    xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + path +
                           "', 'NAME C(6) null; QTY N(5,0) null; OK L null; NOTE M null; B C(2) null; F C(3) null', "
                           "dbf_type='vfp')\nt.open(dbf.READ_WRITE)\nt.append((dbf.Null,) * 6)\n"
                           "t.append(('anna', 3, True, 'hello', 'b', 'f'))\nt.close()\"",
                       &rc);
    ASSERT_EQ(rc, 0);
    Output r = view(path);
    auto rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0], "> [] |  |  | (memo) |  | ");
    EXPECT_EQ(rows[1], "  anna | 3 | True | (MEMO) | b | f");

    r = view(path, "--key F2 --type edited --key Tab --type 42 --key Tab --key Tab --type note --key Enter");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_EQ(xbtest::runCommand(readBack),
              "['edited', 42, <null>, 'note', <null>, <null>]\n['anna  ', 3, True, 'hello', 'b ', 'f  ']\n");

    r = view(path, keys(std::string("\x0f") + "DORA\r"));
    rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(xbtest::runCommand(readBack), "['edited', 42, <null>, 'note', <null>, <null>]\n"
                                             "['anna  ', 3, True, 'hello', 'b ', 'f  ']\n"
                                             "['DORA  ', 0, None, '', '  ', '   ']\n");
}

// A record added through keys to a Visual FoxPro table of Python's dbf and to a dBase III
// table with a date-time field of Perl's XBase (as Harbour writes them): its date-time is
// eight zero bytes, shown empty, and dbfread and Python's dbf (which knows no date-time in
// dBase III tables) read every record, the new one's date-time empty.
TEST_F(DBFViewerHost, ANewRecordsDateTimeReadsEmptyElsewhere) {
    if (xbtest::dateTimeToolsMissing()) GTEST_SKIP() << "python3-dbf, python3-dbfread or Perl's XBase missing";
    for (const uint8_t version : {uint8_t(0x30), uint8_t(0x03)}) {
        SCOPED_TRACE(rtl::Format("version %02X", version));
        const std::string path = files.file(rtl::Format("dt%02x.dbf", version));
        ASSERT_EQ(xbtest::makeDateTimeTable(path, version), "");
        Output r = view(path, "--key Ins --type bert --key Enter");
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        const std::vector<std::string> rows = gridRows(r.out);
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_EQ(rows[1], "> [bert] | ");
        const std::string b = xbtest::readFile(path);
        ASSERT_GE(b.size(), 12u);
        const size_t recordLength = size_t(xbtest::le32At(b, 8) >> 16), second = size_t(xbtest::le32At(b, 8) & 0xFFFF) + recordLength;
        ASSERT_GE(b.size(), second + 17);
        EXPECT_EQ(b.substr(second, 9), " bert    ");
        EXPECT_EQ(b.substr(second + 9, 8), std::string(8, '\0'));
        const std::string want = "anna|2001-02-03 04:05:06\nbert|None\n";
        EXPECT_EQ(xbtest::dateTimesRead(path), want);
        if (version == 0x30) {
            EXPECT_EQ(xbtest::dateTimesRead(path, "dbf"), want);
        }
    }
}

// Clicks at points of the form press the navigator's buttons (ten of 24 pixels from x=2,
// y=2 up): the current row and the enabled buttons follow; elsewhere nothing moves.
TEST_F(DBFViewerHost, ClicksOnTheNavigatorMoveTheCurrentRow) {
    copyFile(fixture("dbase_03.dbf"), files.file("dbase_03.dbf"));
    const std::string first = "buttons: First(disabled) Prior(disabled) Next Last ";
    const std::string last = "buttons: First Prior Next(disabled) Last(disabled) ";
    const std::string middle = "buttons: First Prior Next Last ";
    struct Case {
        std::string clicks;
        std::string buttons;
        std::string printed;
    } cases[] = {
        {"--click 86,14", last, "click 86,14: done"},                          // Last
        {"--click 86,14 --click 38,14", middle, "click 38,14: done"},          // Last, Prior
        {"--click 62,14 --click 14,14", first, "click 14,14: done"},           // Next, First
        {"--click 62,14", middle, "click 62,14: done"},                        // Next
        {"--click 600,14 --click 86,40", first, "click 86,40: done"},          // the panel, the grid's titles
        {"--click 86,29", first, "click 86,29: done"},                         // below the buttons
        {"--click 5000,14 --click 86,-1", first, "click 86,-1: outside the form"},
        {"--click 86,x", first, "click 86,x: not a point"},
    };
    for (const auto& c : cases) {
        Output r = view(files.file("dbase_03.dbf"), c.clicks);
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << c.clicks << "\n" << r.out;
        EXPECT_NE(r.out.find(c.printed + "\n"), std::string::npos) << c.clicks << "\n" << r.out;
        EXPECT_NE(r.out.find(c.buttons), std::string::npos) << c.clicks << "\n" << r.out;
    }
    Output r = view(files.file("dbase_03.dbf"), "--click 5000,14");
    EXPECT_NE(r.out.find("click 5000,14: outside the form\n"), std::string::npos) << r.out;
}

// The grid's keys and clicks through the host: named keys move the current cell as the
// class library's grid does, a click on a cell makes it current (a second one edits it), and
// a letter typed into a number leaves the number as it was.
TEST_F(DBFViewerHost, KeysAndClicksMoveTheCurrentCell) {
    std::vector<std::string> records;
    for (int i = 1; i <= 40; ++i) {
        std::string name = "R" + std::to_string(i), qty = std::to_string(i * 10);
        records.push_back(name + std::string(10 - name.size(), ' ') + std::string(4 - qty.size(), ' ') + qty);
    }
    xbtest::makeDbf(files.file("K.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}}, records);
    struct Case {
        std::string steps;
        std::string current;  // the current row as the dump shows it
        std::string printed;
    } cases[] = {
        {"--key Down*2 --key Tab", "> R3 | [30]", "key Tab: handled"},
        {"--key Right --key Home", "> [R1] | 10", "key Home: handled"},
        {"--key Ctrl+End --key Up", "> [R39] | 390", "key Up: handled"},
        {"--key PgDn --key End", "> R25 | [250]", "key End: handled"},
        {"--key Tab*3 --key Shift+Tab", "> [R2] | 20", "key Shift+Tab: handled"},
        {"--key Ctrl+End --key Ctrl+Home", "> [R1] | 10", "key Ctrl+Home: handled"},
        // the third record's number (the grid's rows are 18 pixels from y=48 of the form, NAME is
        // 74 pixels wide after the 12 of the indicator)
        {"--click 100,85", "> R3 | [30]", "click 100,85: done"},
        {"--click 100,85 --key F2 --key 1 --key Esc", "> R3 | [30]", "key Esc: handled"},
        // the indicator column moves to the record only
        {"--key Tab --click 5,103", "> R4 | [40]", "click 5,103: done"},
        // a letter into a number: no edit, the value stays
        {"--key Tab --key x --key Enter --key Down", "> R2 | [20]", "key Down: handled"},
        // a second click on the current cell edits it; Enter posts
        {"--click 100,85 --click 100,85 --key Backspace --key 5 --key Enter", "> R3 | [35]", "key Enter: handled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        Output r = view(files.file("K.DBF"), c.steps);
        EXPECT_NE(r.out.find(c.printed + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("not bound"), std::string::npos) << r.out;
        bool found = false;
        for (const auto& row : gridRows(r.out)) found = found || row == c.current;
        EXPECT_TRUE(found) << r.out;
    }
    // only the last edit was posted
    auto rows = gridRows(view(files.file("K.DBF")).out);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "> [R1] | 10");
    EXPECT_EQ(rows[1], "  R2 | 20");
    EXPECT_EQ(rows[2], "  R3 | 35");
    EXPECT_EQ(rows[3], "  R4 | 40");
}

// A double click in the cell being edited selects the word under the pointer, as the host
// passes a window's double click on: typing then replaces the word.
TEST_F(DBFViewerHost, ADoubleClickInTheEditedCellSelectsAWord) {
    xbtest::makeDbf(files.file("W.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}}, {"R1          10"});
    // the first record's name: its row from y=48 of the form, its text from x=14
    Output r = view(files.file("W.DBF"), "--key F2" + keys("AB CD") + " --dblclick 18,57" + keys("X") + " --key Enter");
    EXPECT_NE(r.out.find("dblclick 18,57: done\n"), std::string::npos) << r.out;
    const auto rows = gridRows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_EQ(rows[0], "> [X CD] | 10") << r.out;
}

TEST_F(DBFViewerHost, AReadOnlyTableOpensForReading) {
    xbtest::makeDbf(files.file("RO.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"ANNA", "BERT"});
    ::chmod(files.file("RO.DBF").c_str(), 0444);
    const std::string before = xbtest::readFile(files.file("RO.DBF"));
    Output r = view(files.file("RO.DBF"), keys("X\r"));
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_EQ(gridRows(r.out).size(), 2u) << r.out;
    if (geteuid() != 0) {  // file modes do not bind the superuser
        EXPECT_EQ(gridRows(r.out).at(0), "> [ANNA]") << r.out;
        EXPECT_EQ(xbtest::readFile(files.file("RO.DBF")), before);
    }
}

// In-process: a second Load replaces the first table.
class DBFViewerCom : public qztest::ViewerComTest {
protected:
    DBFViewerCom() : qztest::ViewerComTest(QZ_DBF_VIEWER, info()) {}
    qztest::TempDir files;
};

TEST_F(DBFViewerCom, LoadingASecondTableReplacesTheFirst) {
    xbtest::makeDbf(files.file("ONE.DBF"), 0x03, {{"FIRST", 'C', 5, 0}}, {"A"});
    xbtest::makeDbf(files.file("TWO.DBF"), 0x03, {{"SECOND", 'C', 5, 0}}, {"B", "C"});
    EXPECT_EQ(load(files.file("ONE.DBF")), S_OK);
    EXPECT_NE(describe().find("columns: FIRST"), std::string::npos);
    EXPECT_EQ(load(files.file("TWO.DBF")), S_OK);
    const std::string d = describe();
    EXPECT_EQ(d.find("columns: FIRST"), std::string::npos) << d;
    EXPECT_NE(d.find("columns: SECOND"), std::string::npos) << d;
    EXPECT_EQ(gridRows(d).size(), 2u) << d;
    EXPECT_EQ(load(files.file("MISSING.DBF")), E_UNEXPECTED);
    EXPECT_NE(describe().find("(no data)"), std::string::npos);
    LPOLESTR cur = nullptr;
    ASSERT_EQ(persist->GetCurFile(&cur), S_OK);
    EXPECT_EQ(rtl::WideToUtf8(std::u16string_view(cur, std::char_traits<char16_t>::length(cur))), files.file("MISSING.DBF"));
    CoTaskMemFree(cur);
}

}  // namespace

// The in-place editor through the host: F2 selects the cell's text and F2 again puts the caret
// at its end, Left and Home move the caret within the text, typing inserts there and Del
// deletes there; a press in the current cell edits with the caret at the press (the grid's
// first row is at y=48 of the form, its text 14 pixels in). The form's dump shows the editor.
TEST_F(DBFViewerHost, TheCellEditorTypesAtItsCaret) {
    struct Case {
        std::string steps;
        std::string current;  // the current row after the steps
        std::string editor;   // the editor's line in the dump, "" when it is closed
    } cases[] = {
        {"--key F2", "I [R1] | 10", "editor: \"R1\" caret 2, selected 0-2"},
        {"--key F2 --key Shift+Left", "I [R1] | 10", "editor: \"R1\" caret 1, selected 0-1"},
        {"--key F2 --key F2 --key Left --type 9", "I [R91] | 10", "editor: \"R91\" caret 2"},
        {"--key F2 --key F2 --key Left --type 9 --key Enter", "> [R91] | 10", ""},
        {"--key F2 --key Home --key Del --type X --key Enter", "> [X1] | 10", ""},
        {"--key F2 --key End --key Right --key Right --type 5 --key Enter", "> [R15] | 10", ""},
        {"--click 14,52 --type 7 --key Enter", "> [7R1] | 10", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::string file = files.file("E" + std::to_string(++n) + ".DBF");
        xbtest::makeDbf(file, 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}}, {"R1          10", "R2          20"});
        Output r = view(file, c.steps);
        EXPECT_EQ(r.out.find("not bound"), std::string::npos) << r.out;
        const auto rows = gridRows(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_EQ(rows[0], c.current) << r.out;
        if (c.editor.empty()) EXPECT_EQ(r.out.find("editor: "), std::string::npos) << r.out;
        else EXPECT_NE(r.out.find("    " + c.editor + "\n"), std::string::npos) << r.out;
    }
}

namespace {

// How often a text stands in the host's dialog lines.
int dialogsWith(const std::string& out, const std::string& text) {
    int n = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        n += line.rfind("dialog: ", 0) == 0 && line.find(text) != std::string::npos;
    return n;
}

}  // namespace

// Closing the form with an edit typed but not posted asks whether to save it: Yes posts it,
// No drops it, Cancel keeps the form open and the edit in it; the table on disk says which.
// An edit with nothing typed, or none at all, closes without a question.
TEST_F(DBFViewerHost, ClosingWithAnEditNotPostedAsksToSaveIt) {
    const std::string question = "MessageDlg Confirm [Yes,No,Cancel]: Save changes to the current record?";
    const struct {
        std::string steps, answer, closing, firstRow;
        int asked;
    } cases[] = {
        {"--type ZED --close", "yes", "close: closed", "> [ZED] | 1", 1},
        {"--type ZED --close", "no", "close: closed", "> [ANNA] | 1", 1},
        {"--key Tab --type 7 --close", "cancel", "close: kept open", "I ANNA | [7]", 1},
        {"--key F2 --close", "", "close: closed", "> [ANNA] | 1", 0},
        {"--close", "", "close: closed", "> [ANNA] | 1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps + " / " + c.answer);
        xbtest::makeDbf(files.file("T.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}},
                        {"ANNA         1", "BERT         2"});
        Output r = view(files.file("T.DBF"), c.steps + (c.answer.empty() ? "" : " --answer " + c.answer));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(c.closing + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(dialogsWith(r.out, question), c.asked) << r.out;
        if (c.closing == "close: kept open") {
            EXPECT_EQ(gridRows(r.out).at(0), c.firstRow) << r.out;
        }
        // what the table holds afterwards
        r = view(files.file("T.DBF"));
        ASSERT_EQ(gridRows(r.out).size(), 2u) << r.out;
        EXPECT_EQ(gridRows(r.out)[0], c.answer == "yes" ? c.firstRow : "> [ANNA] | 1") << r.out;
    }
}

// A record another program holds (a POSIX lock on its byte, taken by Python) cannot be
// edited: each attempt (F2, each key typed, Enter) says so once and starts no edit; End
// only moves. The table stays as it was.
TEST_F(DBFViewerHost, ARecordAnotherProgramHoldsIsRefusedOnceAnAttempt) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 not installed";
    xbtest::makeDbf(files.file("T.DBF"), 0x03, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 4, 0}},
                    {"ANNA         1", "BERT         2"});
    const std::string locker = files.file("locker.py");
    xbtest::writeFile(locker, qztest::kRecordLocker);
    const std::string locked = "Record is locked by another user";
    auto underLock = [&](const std::string& steps) {
        return run("/usr/bin/python3 " + q(locker) + " " + q(files.file("T.DBF")) + " " + q(QZ_HOST_BIN) + " view " +
                   q(files.file("T.DBF")) + " " + steps);
    };
    Output r = underLock("--key F2 --type ab --key End --key Enter");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(dialogsWith(r.out, locked), 4) << r.out;
    auto rows = gridRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0], "> ANNA | [1]") << "no edit started";
    r = underLock("--key F2 --type ab --key F2 --type c");
    EXPECT_EQ(dialogsWith(r.out, locked), 5) << r.out;
    // the second record is free
    r = underLock("--key F2 --key Down --type ZED --key Enter");
    EXPECT_EQ(dialogsWith(r.out, locked), 1) << r.out;
    rows = gridRows(view(files.file("T.DBF")).out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "> [ANNA] | 1");
    EXPECT_EQ(rows[1], "  ZED | 2");
}

// The table and production index Harbour (CDX) or xBaseJ (MDX) wrote: an edit, an insert
// and a delete made in the grid keep the index right, as xbdump and Perl's XBase::Index read
// it. The grid keeps the table's physical order.
TEST_F(DBFViewerHost, EditsKeepTheTablesProductionIndexRight) {
    const std::string xbdump = std::string(QZ_BINARY_DIR) + "/tools/xbase/xbdump";
    if (!std::filesystem::exists(xbdump)) GTEST_SKIP() << "xbdump not built";
    for (const std::string set : {"cdx", "mdx"}) {
        SCOPED_TRACE(set);
        const std::string table = files.file("SMALL.DBF"), index = files.file("SMALL." + rtl::UpperCase(set));
        copyFile(fixture("indexes/" + set + "/SMALL.DBF"), table);
        copyFile(fixture("indexes/" + set + "/SMALL." + rtl::UpperCase(set)), index);
        Output r = view(table, "--key F2 --key Ctrl+A --type ZZZZ --key Enter --close --answer yes");
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("production index"), std::string::npos) << r.out;
        auto rows = gridRows(r.out);
        ASSERT_EQ(rows.size(), 10u) << r.out;
        EXPECT_EQ(rows[0], "> [ZZZZ] | 34");
        EXPECT_EQ(rows[1], "  alice | 27");
        // a new record, and the second one deleted
        r = view(table, keys(std::string("\x0f") + "Able\r"));
        ASSERT_EQ(gridRows(r.out).size(), 11u) << r.out;
        r = view(table, keys(std::string("\x0e\x04")) + " --answer ok");
        ASSERT_EQ(gridRows(r.out).size(), 10u) << r.out;

        const std::string dump = q(xbdump) + " " + q(table) + " --index " + q(index) + " --tag NAME --seek ";
        r = run(dump + "ZZZZ");
        EXPECT_NE(r.out.find("\n1 |ZZZZ|"), std::string::npos) << r.out;
        r = run(dump + "Mary");
        EXPECT_NE(r.out.find("\n9 |Mary|"), std::string::npos) << r.out;
        r = run(dump + "Able");
        EXPECT_NE(r.out.find("\n11 |Able|"), std::string::npos) << r.out;
        r = run(dump + "alice");
        EXPECT_NE(r.out.find("\n2*|alice|"), std::string::npos) << r.out;
        if (!xbtest::perlHasXBaseIndex()) continue;
        EXPECT_EQ(xbtest::perlWalkProblems(index, "NAME", table, 1), "");
    }
}

// A production index that is there but cannot be kept up to date: the load says why and the
// table is shown read-only, so that the edit is refused and both files stay as they were. A
// marked index that is not there: the table is edited as without one.
TEST_F(DBFViewerHost, AProductionIndexThatCannotBeKeptMakesTheTableReadOnly) {
    const std::string cdx = xbtest::readFile(fixture("indexes/cdx/SMALL.CDX"));
    std::string damaged = cdx;  // the directory's root is not on a node boundary
    damaged[0] = damaged[1] = 0x01;
    const std::string table = files.file("SMALL.DBF"), index = files.file("SMALL.CDX");
    const std::string edit = "--key F2 --key Ctrl+A --type ZZZZ --key Enter --close --answer yes";
    for (const std::string& bytes : {damaged, std::string()}) {
        SCOPED_TRACE(bytes.size());
        copyFile(fixture("indexes/cdx/SMALL.DBF"), table);
        xbtest::writeFile(index, bytes);
        const std::string before = xbtest::readFile(table);
        Output r = view(table, edit);
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("dialog: MessageDlg Warning [OK]: The production index " + index +
                             " cannot be kept up to date: it is damaged or of a kind this program cannot write.\n"
                             "The table is shown read-only, so that no edit leaves the index behind."),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Cannot modify a read-only dataset"), std::string::npos) << r.out;
        EXPECT_EQ(gridRows(r.out).at(0), "> [Mary] | 34") << r.out;
        EXPECT_EQ(xbtest::readFile(table), before);
        EXPECT_EQ(xbtest::readFile(index), bytes);
    }
    std::filesystem::remove(index);
    Output r = view(table, edit);
    EXPECT_EQ(r.out.find("production index"), std::string::npos) << r.out;
    EXPECT_EQ(gridRows(r.out).at(0), "> [ZZZZ] | 34") << r.out;
    EXPECT_EQ(xbtest::fieldTexts(table, 1).at(1), "ZZZZ");
    EXPECT_FALSE(std::filesystem::exists(index));
}
