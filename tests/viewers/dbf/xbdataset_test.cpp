// The DBF dataset: field mapping, browsing, editing under record locks, memos as blob
// streams, searching, filters, ranges and master/detail, driven as a grid would drive it.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "test_support/temp_dir.h"
#include "viewers/dbf/xbdataset.h"
#include "xbase/ndx.h"
#include "xbase/xbtest.h"

namespace {

using dbfviewer::TXbDataSet;
using db::TFieldType;

// Gives a left-aligned character column: the text is cut to n and then filled with spaces on the
// right. For example, pad("ALPHA", 10) gives "ALPHA" followed by five spaces.
std::string pad(const std::string& s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}
// Gives a right-aligned numeric column by adding spaces on the left. For example, rpad("12", 4)
// gives "  12". Text longer than n comes back unchanged.
std::string rpad(const std::string& s, size_t n) { return std::string(n > s.size() ? n - s.size() : 0, ' ') + s; }

// NAME C10, QTY N4, AMOUNT N8.2, COUNT N9, BORN D8, OK L1
std::string row(const std::string& name, int qty, const std::string& amount, int count, const std::string& born,
                char ok) {
    // Builds one 40-byte record body, 10+4+8+9+8+1, in the order of kFields. For example,
    // row("ALPHA", 1, "1.50", 1000, "20010101", 'T') lays out "ALPHA" padded to 10, "   1", "
    // 1.50", "     1000", "20010101" and "T".
    return pad(name, 10) + rpad(std::to_string(qty), 4) + rpad(amount, 8) + rpad(std::to_string(count), 9) +
           pad(born, 8) + std::string(1, ok);
}

// The widths here must agree with row(), or every later column shifts. The mapping test expects N4
// to become a small integer, N9 an integer and N8.2 a float.
const std::vector<xbtest::FieldSpec> kFields = {{"NAME", 'C', 10, 0},  {"QTY", 'N', 4, 0}, {"AMOUNT", 'N', 8, 2},
                                                {"COUNT", 'N', 9, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};

// The twelve names are in alphabetical order, so an index on NAME gives the same order as the
// records. The tests rely on record i+1 holding kNames[i].
const char* const kNames[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT",
                              "GOLF",  "HOTEL", "INDIA",   "JULIET", "KILO", "LIMA"};

// Record i+1 gets QTY i+1, AMOUNT "(i+1).50" and COUNT 1000*(i+1). For example, record 5 (ECHO)
// has QTY 5, AMOUNT "5.50" and COUNT 5000.
std::vector<std::string> baseRows() {
    std::vector<std::string> rows;
    // BORN cycles through days 1 to 9 (i%9+1), so records 10 to 12 get days 1 to 3 again. OK is
    // 'T' on even i: ALPHA, CHARLIE, ECHO and so on.
    for (int i = 0; i < 12; ++i)
        rows.push_back(row(kNames[i], i + 1, std::to_string(i + 1) + ".50", 1000 * (i + 1), "2001010" + std::to_string(i % 9 + 1),
                           i % 2 ? 'F' : 'T'));
    // Twelve rows; the browsing and counting tests assume exactly this many.
    return rows;
}

// Each test gets its own temporary folder. Tables written by one test are never seen by another.
class XbDataSetTest : public ::testing::Test {
protected:
    // PEOPLE.DBF is rebuilt before every test, so a test that edits or deletes records leaves the
    // next one untouched.
    void SetUp() override { xbtest::makeDbf(dir.file("PEOPLE.DBF"), 0x03, kFields, baseRows()); }

    // Open needs the folder and the table name first. The tests pass names with and without the
    // extension ("MONEY", "PEOPLE.DBF"). A failed open raises instead of returning an inactive
    // data set.
    std::unique_ptr<TXbDataSet> open(const std::string& table = "PEOPLE.DBF") {
        auto ds = std::make_unique<TXbDataSet>();
        ds->SetDatabaseName(dir.path());
        ds->SetTableName(table);
        ds->Open();
        return ds;
    }
    // Visits only what browsing shows, so it reflects filters, ranges, master links and hidden
    // deleted records. It leaves the data set at Eof, so callers reposition before reading fields.
    std::vector<std::string> names(TXbDataSet& ds) {
        std::vector<std::string> out;
        ds.First();
        while (!ds.Eof()) {
            out.push_back(ds.FieldByName("NAME")->AsString());
            ds.Next();
        }
        return out;
    }

    // Removed with the fixture, taking every table, index and memo file a test wrote.
    qztest::TempDir dir;
};

// The column types follow each descriptor's type, width and decimals: N4 becomes a small integer,
// N9 an integer, and N8.2 a float.
TEST_F(XbDataSetTest, FieldsAreMappedFromTheDescriptors) {
    auto ds = open();
    ASSERT_EQ(ds->FieldCount(), 6);
    const TFieldType want[] = {TFieldType::ftString, TFieldType::ftSmallint, TFieldType::ftFloat,
                               TFieldType::ftInteger, TFieldType::ftDate, TFieldType::ftBoolean};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ds->Fields(i)->DataType(), want[i]) << i;
    // A character column's Size is its width in the descriptor.
    EXPECT_EQ(ds->Fields(0)->Size(), 10);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ALPHA");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
    EXPECT_DOUBLE_EQ(ds->FieldByName("AMOUNT")->AsFloat(), 1.5);
    EXPECT_EQ(ds->FieldByName("COUNT")->AsInteger(), 1000);
    // The stored 20010101 is shown as an ISO date.
    EXPECT_EQ(ds->FieldByName("BORN")->DisplayText(), "2001-01-01");
    EXPECT_TRUE(ds->FieldByName("OK")->AsBoolean());
    EXPECT_EQ(ds->About(), "XB Engine Version 6.53");
}

// Visual FoxPro's binary fields are columns of their values: I an integer, Y a currency
// amount with four decimals, T a date and time, B a double (in other versions B is a memo).
TEST_F(XbDataSetTest, VisualFoxProBinaryFieldsAreColumns) {
    // Each 8-byte buffer is filled with memcpy, so it holds the value's in-memory bytes on the
    // running host.
    std::string price(8, '\0'), when(8, '\0'), x(8, '\0');
    // Y is an integer of ten-thousandths: 2147483648 / 10000 = 214748.3648. The value is one past
    // the largest 32-bit integer.
    const int64_t amount = 2147483648;  // 214748.3648
    std::memcpy(price.data(), &amount, 8);
    // T is a day number in the first four bytes and milliseconds since midnight in the last four.
    // (5*60+6)*60+7 = 18367 seconds, which is 18367000 ms, or 05:06:07.
    const int32_t day = 2459278, ms = ((5 * 60 + 6) * 60 + 7) * 1000;  // 4 March 2021 05:06:07
    std::memcpy(when.data(), &day, 4);
    std::memcpy(when.data() + 4, &ms, 4);
    // This is shown as "-22500000000", with no exponent and no fraction.
    const double d = -2.25e10;
    std::memcpy(x.data(), &d, 8);
    // Record one: ID bytes 07 00 00 00, then the three buffers, 4+8+8+8 = 28 bytes. Record two:
    // twelve zero bytes for ID and PRICE, eight spaces for WHEN, and a zero double for X.
    xbtest::makeDbf(dir.file("MONEY.DBF"), 0x30,
                    {{"ID", 'I', 4, 0}, {"PRICE", 'Y', 8, 4}, {"WHEN", 'T', 8, 0}, {"X", 'B', 8, 0}},
                    {std::string("\x07\0\0\0", 4) + price + when + x,
                     std::string(12, '\0') + std::string(8, ' ') + std::string(8, '\0')});
    // The name without an extension still finds MONEY.DBF.
    auto ds = open("MONEY");
    ASSERT_EQ(ds->FieldCount(), 4);
    const TFieldType want[] = {TFieldType::ftInteger, TFieldType::ftCurrency, TFieldType::ftDateTime,
                               TFieldType::ftFloat};
    const char* shown[] = {"7", "214748.3648", "2021-03-04 05:06:07", "-22500000000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ds->Fields(i)->DataType(), want[i]) << i;
        EXPECT_EQ(ds->Fields(i)->DisplayText(), shown[i]) << i;
    }
    // zeros, and blanks for no date and time
    ds->Next();
    // A date-time of spaces reads as null and shows as an empty string.
    EXPECT_TRUE(ds->FieldByName("WHEN")->IsNull());
    EXPECT_EQ(ds->FieldByName("WHEN")->DisplayText(), "");
    // A zero currency still shows its four decimals.
    EXPECT_EQ(ds->FieldByName("PRICE")->DisplayText(), "0.0000");
}

// The same fields in a table Python's dbf wrote show what dbfread reads, and values typed
// into them are what dbfread reads back.
TEST_F(XbDataSetTest, VisualFoxProValuesAreEditedAsOtherProgramsReadThem) {
    // Needs both Python modules: dbf writes the table and dbfread reads it back. Without them the
    // test is skipped, not failed.
    if (!xbtest::pythonHas("dbf") || !xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    const std::string path = dir.file("vfp.dbf");
    int rc = -1;
    // Python's dbf creates a table with one field of each binary type and appends one record with
    // known values.
    xbtest::runCommand("/usr/bin/python3 -c \"import dbf, datetime\n"
                       "t = dbf.Table('" + path + "', 'N I; PRICE Y; AT T; X B', dbf_type='vfp')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "t.append((-42, 12.34, datetime.datetime(2021, 3, 4, 5, 6, 7), 1.5))\n"
                       "t.close()\"",
                       &rc);
    ASSERT_EQ(rc, 0);
    auto ds = open("vfp.dbf");
    const char* names[] = {"N", "PRICE", "AT", "X"};
    const char* shown[] = {"-42", "12.3400", "2021-03-04 05:06:07", "1.5"};
    // The values typed in are near the edges: 2147483646 sits just below the 32-bit maximum, and
    // "-2.25e10" checks that exponent notation is accepted for a B field.
    const char* typed[] = {"2147483646", "-922337.2036", "1999-12-31 23:59:58", "-2.25e10"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ds->FieldByName(names[i])->DisplayText(), shown[i]) << names[i];
    // Every field is set by text in a single edit and written by one post.
    ds->Edit();
    for (int i = 0; i < 4; ++i) ds->FieldByName(names[i])->SetAsString(typed[i]);
    ds->Post();
    ds->Close();
    // ignore_missing_memofile lets dbfread open the table even if it looks for a memo file that is
    // not there.
    const std::string read = xbtest::runCommand(
        "/usr/bin/python3 -c \"import dbfread\nr = list(dbfread.DBF('" + path +
            "', ignore_missing_memofile=True))[0]\nprint(r['N'], r['PRICE'], r['AT'], r['X'])\"",
        &rc);
    EXPECT_EQ(rc, 0);
    // dbfread prints the currency exactly to four places and the double as a Python float, so
    // "-2.25e10" comes back as -22500000000.0.
    EXPECT_EQ(read, "2147483646 -922337.2036 1999-12-31 23:59:58 -22500000000.0\n");
}

// No date-time, cleared from a field or left out of a new record, is stored as other programs
// store it (zero bytes): dbfread and Python's dbf read every record, those date-times empty.
TEST_F(XbDataSetTest, NoDateTimeIsStoredAsOtherProgramsStoreIt) {
    // Needs both Python readers and Perl's XBase. The helper reports which one is missing, and the
    // test is skipped.
    if (xbtest::dateTimeToolsMissing()) GTEST_SKIP() << "python3-dbf, python3-dbfread or Perl's XBase missing";
    const std::string path = dir.file("dt30.dbf");
    // An empty string from the helper means the table was made.
    ASSERT_EQ(xbtest::makeDateTimeTable(path, 0x30), "");
    auto ds = open("dt30.dbf");
    EXPECT_EQ(ds->FieldByName("DT")->DisplayText(), "2001-02-03 04:05:06");
    ds->Edit();
    // Empty text clears the date-time rather than being refused.
    ds->FieldByName("DT")->SetAsString("");
    ds->Post();
    EXPECT_TRUE(ds->FieldByName("DT")->IsNull());
    // The appended record never has DT set, so it must store the same empty form as a cleared
    // value.
    ds->Append();
    ds->FieldByName("NAME")->SetAsString("bert");
    ds->Post();
    EXPECT_TRUE(ds->FieldByName("DT")->IsNull());
    ds->Close();
    // Both readers must see None for both records: the one cleared by the edit and the one left
    // out of the append.
    const std::string want = "anna|None\nbert|None\n";
    EXPECT_EQ(xbtest::dateTimesRead(path), want);
    EXPECT_EQ(xbtest::dateTimesRead(path, "dbf"), want);
}

// A Visual FoxPro currency amount is a 64-bit integer of ten-thousandths: it shows and is
// stored exactly over its whole range, where a double keeps only 15 to 16 digits.
TEST_F(XbDataSetTest, CurrencyIsExactOverItsWholeRange) {
    // -9223372036854776 has 16 digits, more than a double holds exactly. INT64_MIN and INT64_MAX
    // test both ends of the range, and 1 is the smallest step, 0.0001.
    const int64_t stored[] = {-9223372036854776, INT64_MIN, INT64_MAX, 0, 1};
    std::vector<std::string> rows;
    for (int64_t v : stored) {
        std::string r(8, '\0');
        // Each record is just the 8 raw bytes of the one PRICE field.
        std::memcpy(r.data(), &v, 8);
        rows.push_back(r);
    }
    xbtest::makeDbf(dir.file("CASH.DBF"), 0x30, {{"PRICE", 'Y', 8, 4}}, rows);
    auto ds = open("CASH.DBF");
    db::TField* price = ds->FieldByName("PRICE");
    // Each display is the integer divided by 10^4 with exactly four decimals. For example,
    // INT64_MIN shows as "-922337203685477.5808" and 1 as "0.0001".
    for (const char* shown : {"-922337203685.4776", "-922337203685477.5808", "922337203685477.5807", "0.0000", "0.0001"}) {
        EXPECT_EQ(price->DisplayText(), shown);
        ds->Next();
    }
    ds->First();
    // AsCurrency returns the stored scaled integer itself, not a rounded double.
    EXPECT_EQ(price->AsCurrency(), -9223372036854776);

    // Each entry pairs the text typed with the scaled integer it must store. " 1.5e3 " is trimmed
    // and expanded: 1500 * 10000 = 15000000. "-0.00010" is allowed because the extra digit is a
    // zero, giving -1. "-900719925474.0993" is -(2^53+1), a number no double can hold.
    struct Typed {
        const char* text;
        int64_t scaled;
    } const typed[] = {{"922337203685.4775", 9223372036854775},   {"999999999999.9999", 9999999999999999},
                       {"-900719925474.0993", -9007199254740993}, {"922337203685477.5807", INT64_MAX},
                       {"-922337203685477.5808", INT64_MIN},      {" 1.5e3 ", 15000000},
                       {"-0.00010", -1},                          {"+12.", 120000}};
    // Each entry pairs refused text with the part of the message that must appear. "1e-5" is
    // 0.00001, a fifth decimal. "1e15" scaled by 10^4 exceeds INT64_MAX. The last two are not
    // numbers at all.
    struct Refused {
        const char* text;
        const char* message;
    } const refused[] = {
        {"1.23456", "'1.23456' is not a valid currency value: it has more than four decimals"},
        {"1e-5", "'1e-5' is not a valid currency value: it has more than four decimals"},
        {"922337203685477.5808", "922337203685477.5808 is not a valid value for field 'PRICE'. The allowed range is "
                                 "-922337203685477.5808 to 922337203685477.5807"},
        {"-922337203685477.5809", "The allowed range is -922337203685477.5808 to 922337203685477.5807"},
        {"1e15", "The allowed range is"},
        {"12abc", "'12abc' is not a valid floating point value"},
        {"-", "'-' is not a valid floating point value"},
    };
    ds->Edit();
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        price->SetAsString(t.text);
        EXPECT_EQ(price->AsCurrency(), t.scaled);
    }
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        // Setting a known value first lets the check after each attempt prove that the refusal
        // left the field as it was.
        price->SetAsString("1.2345");
        std::string message = "(accepted)";
        try {
            price->SetAsString(r.text);
        } catch (const rtl::Exception& e) {
            // The conversion and range errors are all caught as rtl::Exception here, and only the
            // message text is checked.
            message = e.Message;
        }
        EXPECT_NE(message.find(r.message), std::string::npos) << message;
        EXPECT_EQ(price->AsString(), "1.2345") << "a refused value changes nothing";
    }
    // Cancel drops the edit buffer, so only the posts in the loop below reach the file.
    ds->Cancel();
    // Each typed value, posted, is what another reader finds.
    if (!xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread missing";
    // The first five typed values go to records one to five, one value per record, each in its own
    // edit and post.
    ds->First();
    for (size_t i = 0; i < 5; ++i) {
        ds->Edit();
        price->SetAsString(typed[i].text);
        ds->Post();
        ds->Next();
    }
    ds->Close();
    int rc = -1;
    const std::string read = xbtest::runCommand(
        "/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + dir.file("CASH.DBF") + "'): print(r['PRICE'])\"", &rc);
    EXPECT_EQ(rc, 0);
    // dbfread reads the currency as an exact decimal, so each line must match the typed text digit
    // for digit.
    EXPECT_EQ(read, "922337203685.4775\n999999999999.9999\n-900719925474.0993\n922337203685477.5807\n"
                    "-922337203685477.5808\n");
}

// Columns are the fields a reader can read: Visual FoxPro's system columns (the null flags
// of its nullable and varying fields) and types neither the version nor the engine gives a
// meaning to (its varying V fields, a Y outside Visual FoxPro) have none.
TEST_F(XbDataSetTest, SystemColumnsAndTypesWithoutMeaningHaveNoColumn) {
    // By hand as Visual FoxPro writes it: NAME C(4) nullable, NOTE V(6) with its length in
    // its last byte, and _NullFlags (flags: system, binary) holding the varying bit.
    std::string rec = "anna" + std::string("hi\0\0\0\x02", 6) + std::string("\x02", 1) + "5";
    // The record is 4+6+1+1 = 12 bytes. The "\x02" and "5" are kept as separate pieces because a
    // hex escape would otherwise swallow the digit that follows.
    xbtest::makeDbf(dir.file("NULLS.DBF"), 0x30,
                    {{"NAME", 'C', 4, 0}, {"NOTE", 'V', 6, 0}, {"_NullFlags", '0', 1, 0}, {"QTY", 'N', 1, 0}}, {rec});
    // The flags are patched into the written file because the descriptor list given to makeDbf
    // does not carry them.
    std::string bytes = xbtest::readFile(dir.file("NULLS.DBF"));
    // The header is 32 bytes and is followed by one 32-byte descriptor per field. The flags byte
    // sits 18 bytes into a descriptor, so field i's flags are at 32 + i*32 + 18.
    bytes[32 + 0 * 32 + 18] = 0x02;  // nullable
    bytes[32 + 1 * 32 + 18] = 0x02;
    // 0x05 on _NullFlags combines the system and binary flags named in the comment above.
    bytes[32 + 2 * 32 + 18] = 0x05;
    xbtest::writeFile(dir.file("NULLS.DBF"), bytes);
    {
        auto ds = open("NULLS.DBF");
        // Of the four descriptors, only NAME and QTY become columns. Field positions therefore no
        // longer match descriptor positions.
        ASSERT_EQ(ds->FieldCount(), 2);
        EXPECT_EQ(ds->Fields(0)->FieldName(), "NAME");
        EXPECT_EQ(ds->Fields(1)->FieldName(), "QTY");
        EXPECT_EQ(ds->FindField("_NullFlags"), nullptr);
        EXPECT_EQ(ds->FindField("NOTE"), nullptr);
        EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 5);
        // the record is still edited whole
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString("bo");
        ds->Post();
    }
    bytes = xbtest::readFile(dir.file("NULLS.DBF"));
    // NAME becomes "bo" padded to four bytes. The NOTE bytes and the flag byte must follow
    // unchanged. The literal is split for the same hex-escape reason as above.
    EXPECT_NE(bytes.find(std::string("bo  hi\0\0\0\x02\x02" "5", 12)), std::string::npos) << "the hidden fields are kept";

    // A nullable table as Python's dbf writes it: its _NullFlags has no column.
    if (!xbtest::pythonHas("dbf") || !xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    int rc = -1;
    // Python's dbf marks NAME and QTY nullable, which adds a _NullFlags field at the end.
    xbtest::runCommand("/usr/bin/python3 -c \"import dbf\n"
                       "t = dbf.Table('" + dir.file("pynull.dbf") + "', 'NAME C(10) null; QTY N(5,0) null; PRICE Y', dbf_type='vfp')\n"
                       "t.open(dbf.READ_WRITE)\nt.append(('anna', 3, 1.5))\nt.close()\"",
                       &rc);
    ASSERT_EQ(rc, 0);
    const std::string theirs = xbtest::runCommand(
        "/usr/bin/python3 -c \"import dbfread\nprint([f.name for f in dbfread.DBF('" + dir.file("pynull.dbf") + "').fields])\"");
    // dbfread lists _NULLFLAGS as an ordinary field, while the data set must not.
    EXPECT_EQ(theirs, "['NAME', 'QTY', 'PRICE', '_NULLFLAGS']\n");
    auto ds = open("pynull.dbf");
    std::vector<std::string> names;
    // Each column is collected as name=shown value, so a hidden field would appear as an extra
    // entry.
    for (int i = 0; i < ds->FieldCount(); ++i) names.push_back(ds->Fields(i)->FieldName() + "=" + ds->Fields(i)->DisplayText());
    EXPECT_EQ(names, (std::vector<std::string>{"NAME=anna", "QTY=3", "PRICE=1.5000"}));
}

// A value that cannot be read shows empty while the rest of the record and the table show;
// reading it through the data set raises the engine's error. A dBase III table holding
// FoxPro's binary forms has its I, B and T values unreadable, and a type the version gives
// no meaning to (Y) has no column.
TEST_F(XbDataSetTest, AValueThatCannotBeReadShowsEmpty) {
    // AMOUNT is 8 wide. Row one has letters, row two "nan", row three a decimal comma, and only
    // the fourth is a valid number.
    std::vector<std::string> rows;
    for (const char* amount : {"     abc", "     nan", "   12,50", "   12.50"})
        rows.push_back(row("X", 1, amount, 1, "20010101", 'T'));
    xbtest::makeDbf(dir.file("BAD.DBF"), 0x03, kFields, rows);
    auto ds = open("BAD.DBF");
    // In each bad row AMOUNT shows empty while NAME and BORN in the same row still show.
    for (const char* stored : {"     abc", "     nan", "   12,50"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(ds->FieldByName("AMOUNT")->DisplayText(), "");
        EXPECT_EQ(ds->FieldByName("NAME")->DisplayText(), "X");
        EXPECT_EQ(ds->FieldByName("BORN")->DisplayText(), "2001-01-01");
        // xbMessage runs the call and returns the text of the error it raised. The message names
        // table->field and repeats the stored bytes.
        const std::string message = xbtest::xbMessage([&] { ds->FieldByName("AMOUNT")->AsFloat(); });
        EXPECT_NE(message.find(std::string("Invalid number in field BAD->AMOUNT (") + stored + ")"), std::string::npos)
            << message;
        ds->Next();
    }
    // After the three bad rows, the data set sits on the valid fourth row.
    EXPECT_EQ(ds->FieldByName("AMOUNT")->DisplayText(), "12.5");

    std::string binary(8, '\0');
    const double d = 1.5;
    std::memcpy(binary.data(), &d, 8);
    xbtest::makeDbf(dir.file("DB3FOX.DBF"), 0x03,
                    {{"NAME", 'C', 4, 0}, {"ID", 'I', 4, 0}, {"PRICE", 'Y', 8, 4}, {"X", 'B', 8, 0}, {"AT", 'T', 8, 0}},
                    {"ok  " + std::string("A\0\0\0", 4) + "12345678" + binary + binary});
    auto db3 = open("DB3FOX.DBF");
    // Five descriptors but four columns: this version gives Y no meaning, so PRICE is dropped.
    ASSERT_EQ(db3->FieldCount(), 4);
    EXPECT_EQ(db3->FieldByName("NAME")->DisplayText(), "ok");
    for (const char* name : {"ID", "X", "AT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(db3->FieldByName(name)->DisplayText(), "");
        // For these fields even IsNull must read the value, so it raises the same engine error.
        EXPECT_NE(xbtest::xbMessage([&] { db3->FieldByName(name)->IsNull(); }).find("Invalid number in field"),
                  std::string::npos);
    }
    EXPECT_EQ(db3->FindField("PRICE"), nullptr);
}

TEST_F(XbDataSetTest, DatesThatShowEmpty) {
    // Blanks, zeros, February 30, a seven-digit date and a real leap day. 2000 is divisible by
    // 400, so 29 February exists.
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"        ", ""}, {"00000000", ""}, {"20000230", ""}, {"2000013 ", ""}, {"20000229", "2000-02-29"}};
    std::vector<std::string> rows;
    for (const auto& c : cases) rows.push_back(row("X", 1, "1.00", 1, c.stored, 'T'));
    xbtest::makeDbf(dir.file("DATES.DBF"), 0x03, kFields, rows);
    auto ds = open("DATES.DBF");
    for (const auto& c : cases) {
        EXPECT_EQ(ds->FieldByName("BORN")->DisplayText(), c.shown) << c.stored;
        // A date is null exactly when it shows empty; *c.shown == 0 tests for the empty expected
        // text.
        EXPECT_EQ(ds->FieldByName("BORN")->IsNull(), *c.shown == 0) << c.stored;
        ds->Next();
    }
}

// Bookmarks are the record number right-aligned in ten characters plus a terminating zero byte, 11
// bytes in all.
TEST_F(XbDataSetTest, BookmarksAreRightAlignedNumbersAndCompareAsNumbers) {
    auto ds = open();
    ds->SetRecNo(7);
    const db::TBookmark b7 = ds->GetBookmark();
    ASSERT_EQ(b7.size(), 11u);
    // Record 7 gives nine spaces, "7" and a NUL.
    EXPECT_EQ(std::string(b7.begin(), b7.end()), std::string("         7") + '\0');
    ds->SetRecNo(10);
    const db::TBookmark b10 = ds->GetBookmark();
    EXPECT_EQ(ds->CompareBookmarks(b7, b10), -1);
    EXPECT_EQ(ds->CompareBookmarks(b10, b7), 1);
    EXPECT_EQ(ds->CompareBookmarks(b7, b7), 0);
    // An empty bookmark sorts before any real one, and two empty ones are equal.
    EXPECT_EQ(ds->CompareBookmarks({}, b7), -1);
    EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
    ds->GotoBookmark(b7);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "GOLF");
    EXPECT_EQ(ds->RecNo(), 7);
    // Ten 'x' characters and a NUL: the right length but not a number, so GotoBookmark must raise
    // an error naming the table.
    db::TBookmark bad(11, 'x');
    bad[10] = 0;
    try {
        ds->GotoBookmark(bad);
        FAIL() << "no error";
    } catch (const db::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Bookmark is invalid for table PEOPLE.DBF"), std::string::npos);
    }
}

TEST_F(XbDataSetTest, BrowsesForwardBackwardAndByDistanceWithAWindowOfBuffers) {
    auto ds = open();
    // The source and link are wired as a grid wires them. The buffer count of 5 makes the data set
    // keep a window of five records.
    db::TDataSource src;
    src.SetDataSet(ds.get());
    db::TDataLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&src);
    // With 12 records the window fills all 5 buffers.
    EXPECT_EQ(link.RecordCount(), 5);
    EXPECT_EQ(names(*ds), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
    EXPECT_TRUE(ds->Eof());
    ds->Last();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "LIMA");
    // After Last, the current record is in the last slot of the window, index 4.
    EXPECT_EQ(link.ActiveRecord(), 4);
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "KILO");
    // MoveBy returns the distance actually moved. From KILO (11), -8 lands on CHARLIE (3). From
    // there -5 can move only 2, reaching record 1 and setting Bof. +20 then moves 11, to record
    // 12, and sets Eof.
    EXPECT_EQ(ds->MoveBy(-8), -8);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "CHARLIE");
    EXPECT_EQ(ds->MoveBy(-5), -2);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_EQ(ds->MoveBy(20), 11);
    EXPECT_TRUE(ds->Eof());
    // RecordCount is the table's count, not the window size.
    EXPECT_EQ(ds->RecordCount(), 12);
}

TEST_F(XbDataSetTest, EditAndPostWritesTheRecordCancelLeavesIt) {
    {
        // The block destroys the data set, which closes the table. The reopen below then shows
        // what reached the file.
        auto ds = open();
        ds->SetRecNo(3);
        ds->Edit();
        EXPECT_EQ(ds->State(), db::TDataSetState::dsEdit);
        ds->FieldByName("NAME")->SetAsString("CHUCK");
        ds->FieldByName("QTY")->SetAsInteger(77);
        ds->FieldByName("AMOUNT")->SetAsString("12.25");
        ds->FieldByName("BORN")->SetAsString("1999-12-31");
        ds->FieldByName("OK")->SetAsBoolean(false);
        ds->Post();
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(ds->RecNo(), 3);
        ds->SetRecNo(4);
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString("DROPPED");
        // Cancel restores the buffered record, so the unposted name never shows.
        ds->Cancel();
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "DELTA");
    }
    auto ds = open();
    ds->SetRecNo(3);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "CHUCK");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 77);
    EXPECT_DOUBLE_EQ(ds->FieldByName("AMOUNT")->AsFloat(), 12.25);
    EXPECT_EQ(ds->FieldByName("BORN")->AsString(), "1999-12-31");
    EXPECT_FALSE(ds->FieldByName("OK")->AsBoolean());
    ds->SetRecNo(4);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "DELTA");
    const std::string raw = xbtest::readFile(dir.file("PEOPLE.DBF"));
    // The raw bytes show "CHUCK" padded to 10, QTY right-aligned in 4 ("  77") and AMOUNT in 8 ("
    // 12.25").
    EXPECT_NE(raw.find("CHUCK       77   12.25"), std::string::npos);
    // BORN is stored as YYYYMMDD and is immediately followed by the logical F.
    EXPECT_NE(raw.find("19991231F"), std::string::npos);
}

TEST_F(XbDataSetTest, FieldEditsOutsideEditStateAreRefused) {
    auto ds = open();
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {{"NAME", "X", "Dataset not in edit or insert mode"}};
    for (const auto& c : cases) {
        try {
            ds->FieldByName(c.field)->SetAsString(c.text);
            FAIL() << c.field;
        } catch (const db::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    ds->Edit();
    // Once in edit state, bad text reaches conversion and raises a conversion error instead; 30
    // February is not a date.
    EXPECT_THROW(ds->FieldByName("QTY")->SetAsString("abc"), rtl::EConvertError);
    EXPECT_THROW(ds->FieldByName("BORN")->SetAsString("2001-02-30"), rtl::EConvertError);
    ds->Cancel();
}

// A table whose language byte names a code page is shown and written in it, as other
// programs read it; a character that code page cannot hold is refused, not stored as "?".
// The table and the reading back are Python's dbf and dbfread; without a language byte the
// OEM code page stays. Thai (0x50, and 0x7C put in by hand) and the Macintosh pages the C
// library has are read in their own code pages too.
TEST_F(XbDataSetTest, TextIsInTheTablesCodePage) {
    if (!xbtest::pythonHas("dbf") || !xbtest::pythonHas("dbfread")) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    struct Case {
        const char* codec;
        const char* stored;
        const char* typed;
        const char* refused;
        // When nonzero, this value is written into header byte 29 over the byte Python's dbf
        // chose.
        int languageByte;  // put over the one dbf wrote; 0: as written
    } const cases[] = {
        {"cp1252", "Bjørn", "Zoë Ærø", "Ωmega", 0},
        {"cp1251", "Жив", "Ёлка", "Zoë", 0},
        {"cp852", "Čech", "Łódź", "Ærø", 0},
        {"cp874", "สวัสดี", "ภาษาไทย", "Жив", 0},
        {"cp874", "ขอบคุณ", "ภาษาไทย", "Zoë", 0x7C},
        {"mac_roman", "Café", "Zoë Ærø", "Жив", 0},
        {"mac_cyrillic", "Жив", "Ёлка", "ภา", 0},
        {"mac_latin2", "Čech", "Łódź", "Жив", 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own file name, so the two cp874 cases do not collide. 0x7C gives
        // "CP_cp874_124.DBF".
        const std::string path =
            dir.file(std::string("CP_") + c.codec + (c.languageByte ? "_" + std::to_string(c.languageByte) : "") + ".DBF");
        int rc = -1;
        // Python's dbf writes a table in the case's code page and stores one record with the
        // stored text.
        xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + path + "', 'NAME C(20)', codepage='" +
                               c.codec + "')\nt.open(dbf.READ_WRITE)\nt.append((u'" + c.stored + "',))\nt.close()\"",
                           &rc);
        ASSERT_EQ(rc, 0) << c.codec;
        if (c.languageByte) {
            std::string bytes = xbtest::readFile(path);
            // Changing only the header byte checks that the code page is chosen from this byte.
            bytes[29] = char(c.languageByte);
            xbtest::writeFile(path, bytes);
        }
        auto ds = open(rtl::ExtractFileName(path));
        // The stored text comes back as UTF-8.
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.stored) << c.codec;
        ds->Edit();
        try {
            // A character the code page lacks must raise a conversion error instead of being
            // stored as a replacement character.
            ds->FieldByName("NAME")->SetAsString(c.refused);
            ADD_FAILURE() << c.codec << ": stored " << c.refused;
        } catch (const rtl::EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot be stored in this table"), std::string::npos) << e.what();
        }
        // The same field still takes text the code page can hold after the refusal.
        ds->FieldByName("NAME")->SetAsString(c.typed);
        ds->Post();
        ds->Close();
        const std::string read = xbtest::runCommand(
            "/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + path + "'): print(r['NAME'])\"", &rc);
        // dbfread decodes the table with its own code-page table, so a match shows the bytes were
        // written in the table's code page.
        EXPECT_EQ(read, std::string(c.typed) + "\n") << c.codec;
    }
}

TEST_F(XbDataSetTest, InsertAndAppendAddRecords) {
    {
        auto ds = open();
        // Append enters insert state with an empty record.
        ds->Append();
        EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
        ds->FieldByName("NAME")->SetAsString("MIKE");
        ds->FieldByName("QTY")->SetAsInteger(13);
        ds->Post();
        // The new record is the 13th.
        EXPECT_EQ(ds->RecNo(), 13);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "MIKE");
        ds->SetRecNo(2);
        ds->Insert();
        ds->FieldByName("NAME")->SetAsString("NOVEMBER");
        ds->Post();
        // Insert on record 2 still adds the record at the end, so it becomes record 14.
        EXPECT_EQ(ds->RecNo(), 14);  // a DBF has no place between records: it is appended
        EXPECT_EQ(ds->RecordCount(), 14);
        ds->Append();
        // A cancelled append adds nothing, so the count stays at 14.
        ds->Cancel();
        EXPECT_EQ(ds->RecordCount(), 14);
    }
    auto ds = open();
    ds->Last();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "NOVEMBER");
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "MIKE");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 13);
    // A field never set in the new record is blank and reads as null.
    EXPECT_TRUE(ds->FieldByName("BORN")->IsNull());
}

// Writing a table with no rows gives a header and descriptors only.
TEST_F(XbDataSetTest, AnEmptyTableTakesItsFirstRecords) {
    xbtest::makeDbf(dir.file("EMPTY.DBF"), 0x03, kFields, {});
    {
        auto ds = open("EMPTY.DBF");
        EXPECT_TRUE(ds->IsEmpty());
        // With no records the data set is at Bof and Eof together, with record number 0 and an
        // empty bookmark.
        EXPECT_TRUE(ds->Bof() && ds->Eof());
        EXPECT_EQ(ds->RecNo(), 0);
        EXPECT_TRUE(ds->GetBookmark().empty());
        // Delete has no record to act on and raises.
        EXPECT_THROW(ds->Delete(), db::EDatabaseError);
        EXPECT_FALSE(ds->Locate("NAME", std::string("X"), 0));
        EXPECT_EQ(ds->Lookup("NAME", std::string("X"), "QTY"), std::nullopt);
        // Edit on an empty table starts an insert instead of failing.
        ds->Edit();  // nothing to edit: a new record instead
        EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
        ds->FieldByName("NAME")->SetAsString("FIRST");
        ds->Post();
        ds->Insert();
        ds->FieldByName("NAME")->SetAsString("SECOND");
        ds->Post();
        // The second record also goes to the end of the table, as Insert always appends.
        EXPECT_EQ(ds->RecordCount(), 2);
    }
    auto ds = open("EMPTY.DBF");
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"FIRST", "SECOND"}));
}

// Stored values a field type cannot hold show as empty instead of wrapping round.
TEST_F(XbDataSetTest, NumbersOutsideTheFieldTypesRange) {
    // "9999 99999999999" is SMALL "9999" followed by BIG " 99999999999" in 12 characters.
    // 99999999999 is beyond the 32-bit integer range, while 2147483647 is exactly its maximum.
    xbtest::makeDbf(dir.file("BIG.DBF"), 0x03, {{"SMALL", 'N', 4, 0}, {"BIG", 'N', 12, 0}},
                    {"9999 99999999999", "-999-99999999999", "  12  2147483647"});
    auto ds = open("BIG.DBF");
    struct Case {
        const char* small;
        const char* big;
    } cases[] = {{"9999", ""}, {"-999", ""}, {"12", "2147483647"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ds->FieldByName("SMALL")->AsString(), c.small);
        EXPECT_EQ(ds->FieldByName("BIG")->AsString(), c.big);
        ds->Next();
    }
}

TEST_F(XbDataSetTest, DeleteHidesRecallShowsCountsFollowExactCount) {
    auto ds = open();
    ds->SetRecNo(5);
    // Deleting ECHO (record 5) moves the data set to the record after it.
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "FOXTROT");  // the next one
    auto all = names(*ds);
    EXPECT_EQ(all.size(), 11u);
    EXPECT_EQ(std::find(all.begin(), all.end(), "ECHO"), all.end());
    // Without ExactCount the count is the header's, which still includes the deleted record.
    EXPECT_EQ(ds->RecordCount(), 12);  // the table's count
    ds->ExactCount = true;
    // ExactCount makes RecordCount count only the records browsing shows.
    EXPECT_EQ(ds->RecordCount(), 11);
    ds->ExactCount = false;
    // With deleted records shown, record 5 is visible again and can be recalled.
    ds->SetUseDeleted(true);
    ds->First();
    ds->SetRecNo(5);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ECHO");
    EXPECT_TRUE(ds->Table()->RecordDeleted());
    // Recall clears the deleted mark, so after hiding deleted records again all 12 show.
    ds->Recall();
    EXPECT_FALSE(ds->Table()->RecordDeleted());
    ds->SetUseDeleted(false);
    EXPECT_EQ(names(*ds).size(), 12u);
    // Deleting the last record moves to the one before.
    ds->Last();
    // The last record has no record after it, so the data set steps back to the one before.
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "KILO");
}

TEST_F(XbDataSetTest, LocateAndLookupWithAndWithoutAnIndex) {
    auto ds = open();
    // Without an index, Locate scans the records for an exact, whole-value match.
    EXPECT_TRUE(ds->Locate("NAME", std::string("HOTEL"), 0));
    EXPECT_EQ(ds->RecNo(), 8);
    // "HOT" is not a whole name, so the search fails and the position stays on HOTEL.
    EXPECT_FALSE(ds->Locate("NAME", std::string("HOT"), 0));
    EXPECT_EQ(ds->RecNo(), 8);
    // Partial and case-insensitive together let "jul" match JULIET.
    EXPECT_TRUE(ds->Locate("NAME", std::string("jul"), db::loPartialKey | db::loCaseInsensitive));
    EXPECT_EQ(ds->RecNo(), 10);
    // Lookup returns the value as text and leaves the current record where it was.
    EXPECT_EQ(ds->Lookup("NAME", std::string("KILO"), "QTY"), db::TFieldValue("11"));
    EXPECT_EQ(ds->RecNo(), 10);  // lookup does not move
    EXPECT_EQ(ds->Lookup("NAME", std::string("ZULU"), "QTY"), std::nullopt);
    // The table is closed so the index can be built on the file by itself.
    ds->Close();
    {
        // The scope closes both engine objects, and with them NAME.NDX, before the data set
        // reopens.
        xbase::XBO_dBaseFld plain(dir.file("PEOPLE.DBF"), "", true, false);
        xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file("NAME.NDX"));
        n.AddTag("NAME", "NAME", "", false, true);
    }
    // "NAME" gets its extension added, as table names do.
    ds->SetIndexFiles({"NAME"});
    ds->Open();
    ASSERT_EQ(ds->IndexDefs().Count(), 1);
    EXPECT_EQ(ds->IndexDefs().Items(0).Fields, "NAME");
    EXPECT_TRUE(ds->Locate("NAME", std::string("INDIA"), 0));
    EXPECT_EQ(ds->RecNo(), 9);
    // Through the index, "LI" matches only LIMA, record 12.
    EXPECT_TRUE(ds->Locate("NAME", std::string("LI"), db::loPartialKey));
    EXPECT_EQ(ds->RecNo(), 12);
    EXPECT_EQ(ds->Lookup("NAME", std::string("ECHO"), "COUNT"), db::TFieldValue("5000"));
}

TEST_F(XbDataSetTest, IndexOrderAndRanges) {
    // Written out of order, so the index order can be told apart from the physical order.
    std::vector<std::string> rows = {row("PEAR", 3, "1", 1, "", 'T'), row("APPLE", 1, "1", 1, "", 'T'),
                                     row("PLUM", 4, "1", 1, "", 'T'), row("FIG", 2, "1", 1, "", 'T')};
    xbtest::makeDbf(dir.file("FRUIT.DBF"), 0x03, kFields, rows);
    {
        xbase::XBO_dBaseFld plain(dir.file("FRUIT.DBF"), "", true, false);
        xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file("FRUIT.NDX"));
        n.AddTag("FRUIT", "NAME", "", false, true);
    }
    auto ds = std::make_unique<TXbDataSet>();
    ds->SetDatabaseName(dir.path());
    ds->SetTableName("FRUIT");
    // Both the file and the tag must be given before Open for the rows to come in index order.
    ds->SetIndexFiles({"FRUIT.NDX"});
    ds->SetIndexName("FRUIT");
    ds->Open();
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"APPLE", "FIG", "PEAR", "PLUM"}));
    // With an index active, record order is not the physical sequence.
    EXPECT_FALSE(ds->IsSequenced());
    // The range is inclusive at both ends.
    ds->SetRange("FIG", "PEAR");
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"FIG", "PEAR"}));
    // "P" sorts below "PEAR", so with the high key compared whole no key lies in the range.
    ds->SetRange("P", "P");  // the high key compares whole
    EXPECT_TRUE(names(*ds).empty());
    // The extra flags make both keys match by prefix, so the range takes every name starting with
    // "P".
    ds->SetRangeEx("P", "P", true, true, true);
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"PEAR", "PLUM"}));
    // Dropping the index name goes back to physical order.
    ds->SetIndexName("");
    EXPECT_TRUE(ds->IsSequenced());
    // A second data set checks that a missing index file stops Open.
    auto missing = std::make_unique<TXbDataSet>();
    missing->SetDatabaseName(dir.path());
    missing->SetTableName("FRUIT");
    missing->SetIndexFiles({"NOPE"});
    try {
        missing->Open();
        FAIL();
    } catch (const db::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot find file"), std::string::npos) << e.what();
    }
    // A failed Open leaves the data set inactive.
    EXPECT_FALSE(missing->Active());
}

TEST_F(XbDataSetTest, FiltersByEventAndByExpression) {
    auto ds = open();
    // The event keeps QTY values that are multiples of 3: 3, 6, 9 and 12.
    ds->OnFilterRecord = [](db::TDataSet* d, bool& accept) { accept = d->FieldByName("QTY")->AsInteger() % 3 == 0; };
    ds->SetFiltered(true);
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"CHARLIE", "FOXTROT", "INDIA", "LIMA"}));
    ds->SetFiltered(false);
    // With the filter off and the event removed, all records show again.
    ds->OnFilterRecord = nullptr;
    EXPECT_EQ(names(*ds).size(), 12u);
    // An expression filter replaces the event: QTY > 9 keeps 10, 11 and 12.
    ds->SetFilterText("QTY > 9");
    ds->SetFiltered(true);
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"JULIET", "KILO", "LIMA"}));
    EXPECT_FALSE(ds->IsSequenced());
}

TEST_F(XbDataSetTest, MemoIsWrittenWhenTheRecordIsPosted) {
    std::vector<xbtest::FieldSpec> fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
    // Each record is NAME plus ten blank bytes for the memo's block reference, so neither record
    // has a memo yet.
    xbtest::makeDbf(dir.file("NOTES.DBF"), 0x83, fields, {pad("ONE", 10) + pad("", 10), pad("TWO", 10) + pad("", 10)});
    xbtest::makeMemoFile(dir.file("NOTES.DBF"), 0x83);
    // This copy of the memo file is compared later to show that nothing was written before a post.
    const std::string emptyMemo = xbtest::readFile(dir.file("NOTES.dbt"));
    {
        auto ds = open("NOTES.DBF");
        db::TField* note = ds->FieldByName("NOTE");
        EXPECT_EQ(note->DataType(), TFieldType::ftMemo);
        // A memo column shows a marker in place of its text. The lowercase form means it is empty,
        // and the uppercase form means it holds text.
        EXPECT_EQ(note->DisplayText(), "(memo)");
        // A memo change outside edit state is refused like any other field change.
        EXPECT_THROW(note->SetAsString("x"), db::EDatabaseError);
        ds->Edit();
        note->SetAsString("first memo");
        // The new text is readable from the buffer before it is posted.
        EXPECT_EQ(note->AsString(), "first memo");
        EXPECT_EQ(note->DisplayText(), "(MEMO)");
        // The memo file is still unchanged.
        EXPECT_EQ(xbtest::readFile(dir.file("NOTES.dbt")), emptyMemo);  // nothing before the post
        ds->Cancel();
        EXPECT_EQ(xbtest::readFile(dir.file("NOTES.dbt")), emptyMemo);
        // Cancel drops the memo text along with the rest of the record.
        EXPECT_TRUE(note->IsNull());
        ds->Edit();
        note->SetAsString("first memo");
        ds->Post();
        EXPECT_EQ(note->AsString(), "first memo");
        ds->Append();
        ds->FieldByName("NAME")->SetAsString("THREE");
        {
            // A write stream on the memo field of the appended record.
            auto s = ds->CreateBlobStream(note, db::TBlobStreamMode::bmWrite);
            s->Write("third", 5);
        }
        ds->Post();
    }
    auto ds = open("NOTES.DBF");
    EXPECT_EQ(ds->FieldByName("NOTE")->AsString(), "first memo");
    ds->Next();
    // The second record never got a memo and still reads as null.
    EXPECT_TRUE(ds->FieldByName("NOTE")->IsNull());
    ds->Next();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "THREE");
    EXPECT_EQ(ds->FieldByName("NOTE")->AsString(), "third");
}

TEST_F(XbDataSetTest, AFailedMemoWriteFailsThePost) {
    std::vector<xbtest::FieldSpec> fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
    // The table declares a memo field, but no memo file is made beside it.
    xbtest::makeDbf(dir.file("NOMEMO.DBF"), 0x83, fields, {pad("ONE", 10) + pad("", 10)});
    // no memo file beside the table
    auto ds = open("NOMEMO.DBF");
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("CHANGED");
    ds->FieldByName("NOTE")->SetAsString("lost?");
    // The memo cannot be written, so the whole post fails.
    EXPECT_ANY_THROW(ds->Post());
    // After the failure the data set stays in edit state and keeps the changes; Cancel is then
    // needed to leave it.
    EXPECT_EQ(ds->State(), db::TDataSetState::dsEdit);
    ds->Cancel();
    auto again = open("NOMEMO.DBF");
    // A fresh open shows the old name, so the failed post wrote no part of the record.
    EXPECT_EQ(again->FieldByName("NAME")->AsString(), "ONE");
}

TEST_F(XbDataSetTest, MemosOfTheFixtureTables) {
    // The fixture tables are copied into the temporary folder because editing them in place would
    // change the fixtures.
    for (const char* name : {"dbase_83", "dbase_8b", "dbase_f5"}) {
        for (const char* ext : {".dbf", ".dbt", ".fpt"}) {
            const std::string src = std::string(QZ_FIXTURES_DIR) + "/xbase/" + name + ext;
            // Only the memo files that exist are copied, so each table gets the memo file it has.
            if (::access(src.c_str(), R_OK) == 0) xbtest::writeFile(dir.file(std::string(name) + ext), xbtest::readFile(src));
        }
        auto ds = open(std::string(name) + ".dbf");
        int memos = 0;
        // Counts non-null, non-empty memos over every record and column. Each fixture must yield
        // at least one.
        for (ds->First(); !ds->Eof(); ds->Next())
            for (int i = 0; i < ds->FieldCount(); ++i)
                if (ds->Fields(i)->DataType() == TFieldType::ftMemo && !ds->Fields(i)->IsNull() &&
                    !ds->Fields(i)->AsString().empty())
                    ++memos;
        EXPECT_GT(memos, 0) << name;
    }
}

TEST_F(XbDataSetTest, MasterDetailOnTwoTables) {
    // CUST holds C1, C2 and C3. ORDERS holds two orders for C1, three for C2 and none for C3.
    xbtest::makeDbf(dir.file("CUST.DBF"), 0x03, {{"CID", 'C', 4, 0}, {"CNAME", 'C', 10, 0}},
                    {"C1  ANNA", "C2  BERT", "C3  CARL"});
    xbtest::makeDbf(dir.file("ORDERS.DBF"), 0x03, {{"CID", 'C', 4, 0}, {"ITEM", 'C', 10, 0}},
                    {"C2  NAILS", "C1  GLUE", "C2  TAPE", "C1  SAW", "C2  ROPE"});
    {
        // The detail is linked through an index on CID, built before the data set opens it.
        xbase::XBO_dBaseFld plain(dir.file("ORDERS.DBF"), "", true, false);
        xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file("ORDCID.NDX"));
        n.AddTag("ORDCID", "CID", "", false, true);
    }
    auto master = open("CUST.DBF");
    db::TDataSource src;
    src.SetDataSet(master.get());
    auto detail = std::make_unique<TXbDataSet>();
    detail->SetDatabaseName(dir.path());
    detail->SetTableName("ORDERS");
    detail->SetIndexFiles({"ORDCID"});
    detail->SetIndexName("ORDCID");
    // The master source and fields are set before Open, so the detail opens already limited to the
    // master's current record.
    detail->SetMasterSource(&src);
    detail->SetMasterFields("CID");
    detail->Open();
    auto items = [&] {
        std::vector<std::string> out;
        for (detail->First(); !detail->Eof(); detail->Next()) out.push_back(detail->FieldByName("ITEM")->AsString());
        return out;
    };
    // C1's orders come in physical order, since they share one key.
    EXPECT_EQ(items(), (std::vector<std::string>{"GLUE", "SAW"}));
    master->Next();
    EXPECT_EQ(items(), (std::vector<std::string>{"NAILS", "TAPE", "ROPE"}));
    // C3 has no orders, so the detail is empty.
    master->Next();
    EXPECT_TRUE(items().empty());
    db::TDataSource own;
    own.SetDataSet(detail.get());
    // ORDERS already takes its master from CUST, so making CUST a detail of ORDERS would close a
    // loop and is refused.
    EXPECT_THROW(master->SetMasterSource(&own), db::EDatabaseError);
}

// A detail index over more fields than the link gives: the key of the leading terms alone,
// each at its own width (here STR(CNO,5), five characters however wide CNO is).
TEST_F(XbDataSetTest, MasterDetailKeyOfTheLeadingTermsAtTheirWidth) {
    // CNO is three characters wide, while the detail index pads it to five.
    xbtest::makeDbf(dir.file("CUST.DBF"), 0x03, {{"CNO", 'N', 3, 0}, {"CNAME", 'C', 10, 0}},
                    {"123ANNA", "150BERT", "199CARL"});
    xbtest::makeDbf(dir.file("ITEMS.DBF"), 0x03, {{"CNO", 'N', 3, 0}, {"ITEM", 'C', 10, 0}},
                    {"150NAILS", "123GLUE", "199TAPE", "123SAW", "150ROPE"});
    {
        xbase::XBO_dBaseFld plain(dir.file("ITEMS.DBF"), "", true, false);
        xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file("ITCNO.NDX"));
        // The key has two terms, and the link supplies only the first.
        n.AddTag("ITCNO", "STR(CNO,5)+ITEM", "", false, true);
    }
    auto master = open("CUST.DBF");
    db::TDataSource src;
    src.SetDataSet(master.get());
    auto detail = std::make_unique<TXbDataSet>();
    detail->SetDatabaseName(dir.path());
    detail->SetTableName("ITEMS");
    detail->SetIndexFiles({"ITCNO"});
    detail->SetIndexName("ITCNO");
    detail->SetMasterSource(&src);
    detail->SetMasterFields("CNO");
    detail->Open();
    auto items = [&] {
        std::vector<std::string> out;
        for (detail->First(); !detail->Eof(); detail->Next()) out.push_back(detail->FieldByName("ITEM")->AsString());
        return out;
    };
    // The master's CNO of 123 is formatted by STR(CNO,5) as two spaces and "123". ITEM is left out
    // of the key.
    EXPECT_EQ(detail->BuildDetailKey(), "  123");
    // Within one customer the rows follow the rest of the key, ITEM, so GLUE comes before SAW.
    EXPECT_EQ(items(), (std::vector<std::string>{"GLUE", "SAW"}));
    master->Next();
    EXPECT_EQ(items(), (std::vector<std::string>{"NAILS", "ROPE"}));
    master->Next();
    EXPECT_EQ(items(), (std::vector<std::string>{"TAPE"}));
}

// The index-file list's change: a file named twice is refused, open or closed.
TEST_F(XbDataSetTest, AnIndexFileNamedTwiceIsRefused) {
    {
        xbase::XBO_dBaseFld plain(dir.file("PEOPLE.DBF"), "", true, false);
        xbase::XBobjNDXFile n(&plain, true, true, true, false, dir.file("NAME.NDX"));
        n.AddTag("NAME", "NAME", "", false, true);
    }
    // Passes the same file twice, once without its extension and once with it. Returns the error
    // text, or "" if the list was taken.
    auto message = [&](TXbDataSet& ds) -> std::string {
        try {
            ds.SetIndexFiles({"NAME", "NAME.NDX"});
        } catch (const db::EDatabaseError& e) {
            return e.what();
        }
        return "";
    };
    auto ds = open();
    // The message names the file that was given twice.
    EXPECT_NE(message(*ds).find("Index file "), std::string::npos);
    EXPECT_NE(message(*ds).find("NAME.NDX already open"), std::string::npos);
    EXPECT_TRUE(ds->Active());
    ds->Close();
    // Closed, the data set still checks the list and refuses it.
    EXPECT_NE(message(*ds).find("already open"), std::string::npos);
    // The check opens the table for a moment and must close it again.
    EXPECT_FALSE(ds->Active()) << "opened for the check only";
    // A list naming the file once is taken and gives one index.
    ds->SetIndexFiles({"NAME"});
    ds->Open();
    EXPECT_EQ(ds->IndexDefs().Count(), 1);
}

TEST_F(XbDataSetTest, OpeningFailuresUseTheTableMessages) {
    auto ds = std::make_unique<TXbDataSet>();
    ds->SetDatabaseName(dir.path());
    // With no table name, Open raises with that exact message.
    try {
        ds->Open();
        FAIL();
    } catch (const db::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table name missing");
    }
    ds->SetTableName("ABSENT");
    try {
        ds->Open();
        FAIL();
    } catch (const db::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot find file"), std::string::npos);
        // The message names the file with its extension added and in upper case.
        EXPECT_NE(std::string(e.what()).find("ABSENT.DBF"), std::string::npos);
    }
    EXPECT_FALSE(ds->Active());
    // Asking a closed data set for its count raises.
    EXPECT_THROW(ds->RecordCount(), db::EDatabaseError);
    ds->SetTableName("PEOPLE");
    ds->Open();
    // The table cannot be changed while the data set is open.
    EXPECT_THROW(ds->SetTableName("OTHER"), db::EDatabaseError);
}

TEST_F(XbDataSetTest, DirectoryBecomesAnAliasOfItself) {
    auto ds = open();
    const std::string upper = rtl::UpperCase(dir.path());
    // The folder path becomes the database name in upper case.
    EXPECT_EQ(ds->DatabaseName(), upper);
    const auto& aliases = TXbDataSet::AliasList();
    ASSERT_FALSE(aliases.empty());
    // The first alias is always the default directory.
    EXPECT_EQ(aliases.front().first, "Default Directory");
    // Opening from a folder registers the folder as an alias that points to itself.
    EXPECT_TRUE(std::any_of(aliases.begin(), aliases.end(),
                            [&](const auto& a) { return a.first == upper && a.second == upper; }));
}

TEST_F(XbDataSetTest, AliasesFromTheConfigurationFileNameFolders) {
    // Only keys under [Alias] become aliases. The X key in [Other] must be ignored.
    xbtest::writeFile(dir.file("xbase.cfg"), "[Other]\nX=/nowhere\n[Alias]\nPeopleData=" + dir.path() + "\n");
    TXbDataSet::LoadAliases(dir.file("xbase.cfg"));
    auto ds = std::make_unique<TXbDataSet>();
    // The alias name is matched regardless of case and stored in upper case.
    ds->SetDatabaseName("peopledata");
    EXPECT_EQ(ds->DatabaseName(), "PEOPLEDATA");
    // The path gets a backslash appended as its separator.
    EXPECT_EQ(ds->DatabasePath(), dir.path() + "\\");
    ds->SetTableName("PEOPLE");
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ALPHA");
    const auto& aliases = TXbDataSet::AliasList();
    // A key from another section never becomes an alias.
    EXPECT_TRUE(std::none_of(aliases.begin(), aliases.end(), [](const auto& a) { return a.first == "X"; }));
}

TEST_F(XbDataSetTest, AReadOnlyFileOpensForReading) {
    ::chmod(dir.file("PEOPLE.DBF").c_str(), 0444);
    // File modes do not bind the superuser: the check runs in a child process as an
    // unprivileged user (nobody), which may enter the folder and read the table.
    ::chmod(dir.path().c_str(), 0755);
    // Runs the check in a child process so the parent keeps its own user.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int failed = 0;
        // Supplementary groups go first, then the group, then the user, because once the user id
        // drops the process can no longer change its groups. Exit code 64 means the switch failed.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(64);
        try {
            auto ds = open();
            if (!ds->Active()) failed |= 1;
            // The file cannot be written, so the table must open, read-only, instead of failing.
            if (ds->CanModify()) failed |= 2;
            if (ds->FieldByName("NAME")->AsString() != "ALPHA") failed |= 4;
            bool refused = false;
            try {
                ds->Edit();
            } catch (const db::EDatabaseError&) {
                refused = true;
            }
            if (!refused) failed |= 8;
        } catch (...) {
            failed |= 16;
        }
        // Each failed check sets its own bit in the exit code, so the parent can tell which check
        // failed.
        _exit(failed);
    }
    int status = 0;
    // The parent waits for the child and accepts only a normal exit with code 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 not open, 2 modifiable, 4 wrong value, 8 edit allowed, 16 raised, 64 could not drop to nobody.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XbDataSetTest, ReadOnlyDataSetRefusesEdits) {
    auto ds = std::make_unique<TXbDataSet>();
    ds->SetDatabaseName(dir.path());
    ds->SetTableName("PEOPLE");
    // Read-only is set before Open, so the table opens for reading only.
    ds->SetReadOnly(true);
    ds->Open();
    EXPECT_FALSE(ds->CanModify());
    try {
        ds->Edit();
        FAIL();
    } catch (const db::EDatabaseError& e) {
        // Edit raises with exactly this message.
        EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
    }
}

TEST_F(XbDataSetTest, StatusAndFormulaEventsReachTheApplication) {
    auto ds = open();
    std::vector<std::array<int32_t, 3>> reports;
    // Records every report's three values in the order they arrive.
    ds->OnStatus = [&](TXbDataSet*, int32_t a, int32_t b, int32_t c) { reports.push_back({a, b, c}); };
    EXPECT_TRUE(ds->Locate("NAME", std::string("KILO"), 0));  // a search over the table reports progress
    ASSERT_FALSE(reports.empty());
    // A scan's first report has -1 as its first value and its last report has 0.
    EXPECT_EQ(reports.front()[0], -1);
    EXPECT_EQ(reports.back()[0], 0);
    reports.clear();
    // While Busy is nonzero, no status events are raised.
    ds->Busy = 1;  // while busy the events stay quiet
    EXPECT_TRUE(ds->Locate("NAME", std::string("ALPHA"), 0));
    EXPECT_TRUE(reports.empty());
    ds->Busy = 0;
    std::vector<std::string> asked;
    // Answers every question about the function with the text "HOTEL" of type 'C' and marks it
    // handled.
    ds->OnFormula = [&](TXbDataSet*, const std::string& who, const std::string& st, std::string& rsl, char& typ, bool&,
                        bool& handled) {
        asked.push_back(who + ":" + st);
        rsl = "HOTEL";
        typ = 'C';
        handled = true;
    };
    // The expression calls a function the engine does not know, so the formula event has to supply
    // it.
    ds->SetFilterText("NAME = FAVOURITE()");
    ds->SetFiltered(true);
    // FAVOURITE() gives "HOTEL", so only that record passes the filter.
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"HOTEL"}));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "FIND:FAVOURITE");  // the language asks whether the function exists, then for values
    EXPECT_NE(std::find(asked.begin(), asked.end(), "PARSE:FAVOURITE"), asked.end());
}

TEST_F(XbDataSetTest, TextsAreConvertedBetweenTheOemAndTheAnsiCodePage) {
    // 0x81 and 0x82 are u and e with accents in code page 437
    xbtest::makeDbf(dir.file("OEM.DBF"), 0x03, {{"NAME", 'C', 10, 0}}, {"M\x81ller"});
    {
        auto ds = open("OEM.DBF");
        // The OEM byte comes back as the UTF-8 ü.
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "M\u00fcller");
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString("Caf\u00e9");
        ds->Post();
    }
    // The é is written back as the OEM byte 0x82.
    EXPECT_NE(xbtest::readFile(dir.file("OEM.DBF")).find("Caf\x82"), std::string::npos);
    auto ds = std::make_unique<TXbDataSet>();
    ds->SetDatabaseName(dir.path());
    ds->SetTableName("OEM.DBF");
    // With translation off, reads return the stored OEM byte unchanged.
    ds->TranslateASCII = false;
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Caf\x82");
}

// Two processes on one record: the second editor is refused while the first holds the lock,
// and both posts survive.
TEST_F(XbDataSetTest, TwoProcessesEditingTheSameRecord) {
    // Two pipes, one for each direction. The child reports that it holds the lock, and the parent
    // tells it when to post.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        try {
            auto ds = open();
            ds->SetRecNo(2);
            // Edit takes the record lock in the child.
            ds->Edit();
            ds->FieldByName("NAME")->SetAsString("FIRST");
            char c = 'l';
            // The parent is told only after the lock is held, so its own Edit meets the lock.
            if (::write(toParent[1], &c, 1) != 1) code = 3;
            // The child keeps the lock until the parent has tried to edit and delete.
            if (::read(toChild[0], &c, 1) != 1) code = 4;
            ds->Post();
        } catch (...) {
            // Exit codes: 2 for any error raised, 3 and 4 for a failed pipe write or read.
            code = 2;
        }
        ::_exit(code);
    }
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    auto ds = open();
    ds->SetRecNo(2);
    try {
        ds->Edit();
        FAIL() << "edit while the other process holds the record";
    } catch (const db::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Record is locked by another user"), std::string::npos) << e.what();
    }
    // The refused Edit leaves the data set in browse state.
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_THROW(ds->Delete(), db::EDatabaseError);  // deleting takes the lock too
    // Lets the child post and exit, which releases the lock.
    ASSERT_EQ(::write(toChild[1], "p", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Edit now takes the lock and reads the record from the file again, so it sees the child's
    // name instead of the value read before.
    ds->Edit();  // free now, and read again under the lock
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "FIRST");
    ds->FieldByName("QTY")->SetAsInteger(42);
    ds->Post();
    // A third data set reads the file to confirm that both posts were written.
    auto check = open();
    check->SetRecNo(2);
    EXPECT_EQ(check->FieldByName("NAME")->AsString(), "FIRST");
    EXPECT_EQ(check->FieldByName("QTY")->AsInteger(), 42);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

}  // namespace

namespace {

// The folder of fixture tables that come with a CDX index.
const std::string kSmallCdx = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/cdx/";

// Opens SMALL.DBF with no index files named, so only what opens with the table is used.
std::unique_ptr<TXbDataSet> openSmall(const qztest::TempDir& dir) {
    auto ds = std::make_unique<TXbDataSet>();
    ds->SetDatabaseName(dir.path());
    ds->SetTableName("SMALL.DBF");
    ds->Open();
    return ds;
}

}  // namespace

// The production index opens with the table: a post keeps it, the rows stay in physical order,
// and naming it in IndexFiles opens no second copy.
TEST(XbDataSetProductionIndex, OpensWithTheTableAndFollowsPosts) {
    qztest::TempDir dir;
    // The table and its CDX are copied into a temporary folder, so the posts below change only the
    // copies.
    for (const char* f : {"SMALL.DBF", "SMALL.CDX"}) xbtest::writeFile(dir.file(f), xbtest::readFile(kSmallCdx + f));
    auto ds = openSmall(dir);
    EXPECT_TRUE(ds->CanModify());
    // An empty reason means the table opened for writing.
    EXPECT_EQ(ds->ReadOnlyReason(), "");
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Mary");
    // Without an active index the first row is record 1.
    EXPECT_EQ(ds->GetRecNo(), 1);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("ZZZZ");
    ds->Post();
    // Rows stay in physical order after the post: record 2 follows record 1.
    ds->Next();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "alice");
    // FindInTag returns the record number for a key. Record 1 is found under its new name.
    EXPECT_EQ(ds->Table()->FindInTag("NAME", "ZZZZ"), 1);
    // Another record, 9, still holds "Mary", so that key now finds it.
    EXPECT_EQ(ds->Table()->FindInTag("NAME", "Mary"), 9);
    // The CDX is already open with the table, so naming it in the list opens no second copy.
    ds->SetIndexFiles({"SMALL.CDX"});
    EXPECT_EQ(ds->Table()->TagByNumber(2), nullptr);
    EXPECT_EQ(ds->IndexDefs().Count(), 1);
    ds->SetIndexName("NAME");
    ds->First();
    // Ordered by the NAME tag, record 4's blank name comes first.
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "");  // record 4's blank name sorts first
    // The list and the order are cleared, but the index opened with the table stays open and is
    // still kept up to date.
    ds->SetIndexFiles({});
    ds->SetIndexName("");
    ds->Last();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Aaron");
    ds->Post();
    // The last record is 10, and the index finds it under its new name.
    EXPECT_EQ(ds->Table()->FindInTag("NAME", "Aaron"), 10);
}

// One the engine cannot keep up to date: the table opens read-only and says why; one it may
// not write (checked as an unprivileged user, whom file modes bind) likewise.
TEST(XbDataSetProductionIndex, OneThatCannotBeKeptOpensTheTableReadOnly) {
    qztest::TempDir dir;
    xbtest::writeFile(dir.file("SMALL.DBF"), xbtest::readFile(kSmallCdx + "SMALL.DBF"));
    std::string damaged = xbtest::readFile(kSmallCdx + "SMALL.CDX");
    // The first two bytes of the CDX are overwritten, so the engine cannot use it.
    damaged[0] = damaged[1] = 0x01;
    xbtest::writeFile(dir.file("SMALL.CDX"), damaged);
    {
        auto ds = openSmall(dir);
        EXPECT_TRUE(ds->Active());
        EXPECT_FALSE(ds->CanModify());
        // The data set opens read-only but stays active.
        EXPECT_TRUE(ds->OpenedReadOnly());
        // The reason names the index file by its full path.
        EXPECT_NE(ds->ReadOnlyReason().find("The production index " + dir.file("SMALL.CDX")), std::string::npos)
            << ds->ReadOnlyReason();
        EXPECT_THROW(ds->Edit(), db::EDatabaseError);
        ds->Close();
        // Closing clears the reason.
        EXPECT_EQ(ds->ReadOnlyReason(), "");
    }
    // The intact CDX is restored. It is then made unwritable, while the folder and table stay
    // writable.
    xbtest::writeFile(dir.file("SMALL.CDX"), xbtest::readFile(kSmallCdx + "SMALL.CDX"));
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(dir.file("SMALL.DBF").c_str(), 0666);
    ::chmod(dir.file("SMALL.CDX").c_str(), 0444);
    // runAsNobody runs the check as an unprivileged user and returns its result as a number. 64
    // and 65 mean the run itself failed.
    const int failed = xbtest::runAsNobody([&] {
        int failed = 0;
        auto ds = openSmall(dir);
        if (ds->CanModify()) failed |= 1;
        // The reason must begin with this text, not just contain it.
        if (ds->ReadOnlyReason().find("The production index " + dir.file("SMALL.CDX")) != 0) failed |= 2;
        if (ds->FieldByName("NAME")->AsString() != "Mary") failed |= 4;
        return failed;
    });
    // 1 modifiable, 2 no reason, 4 wrong row, 64 could not become nobody, 65 raised.
    EXPECT_EQ(failed, 0);
}
