// Expression language: tokenizer quirks, precedence, every operator and function, errors,
// static key widths, and the table link with its formula hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "xbase/dbf.h"
#include "xbase/expression.h"
#include "xbase/expression_dbf.h"
#include "xbase/expression_table.h"

using namespace xbase;

namespace xbtest {

// A table of fixed-width text records in memory, as the expression link sees a DBF table.
class MemTable : public TxbExpTableAccess {
public:
    // One column's declared shape; Length is the width that AddRecord pads each value to and that
    // FieldLength reports, and Type is the dBase type letter the link sees.
    struct Field {
        std::string Name;
        char Type;
        int32_t Length, Decimals;
    };
    // Fields are numbered by insertion order starting at 1, so the first AddField call becomes
    // field 1 for every accessor below.
    void AddField(std::string name, char type, int32_t length, int32_t decimals) {
        Fields.push_back({std::move(name), type, length, decimals});
    }
    // Each value is blank-padded or cut to its field's declared length, so FieldText always has
    // exactly the field width. For example, "t" in the 1-byte field T stays "t", and "Robert    "
    // stays 10 bytes. The number of values must not exceed the number of fields added so far.
    void AddRecord(std::vector<std::string> values) {
        for (size_t i = 0; i < values.size(); ++i) values[i].resize(size_t(Fields[i].Length), ' ');
        Records.push_back(std::move(values));
        // The record just added becomes the current one, because Current is the 1-based count of
        // records.
        Current = int32_t(Records.size());
    }
    // All accessors take 1-based field numbers, matching FieldNumberChecked, and subtract 1 to
    // index the vectors.
    int32_t FieldCount() override { return int32_t(Fields.size()); }
    std::string FieldName(int32_t n) override { return Fields[size_t(n - 1)].Name; }
    char FieldType(int32_t n) override { return Fields[size_t(n - 1)].Type; }
    int32_t FieldLength(int32_t n) override { return Fields[size_t(n - 1)].Length; }
    int32_t FieldDecimals(int32_t n) override { return Fields[size_t(n - 1)].Decimals; }
    // Reads from the current record only; RecNo reports the same 1-based Current.
    std::string_view FieldText(int32_t n) override { return Records[size_t(Current - 1)][size_t(n - 1)]; }
    // Date fields are stored as text and converted to a Julian day number through DBFDate on every
    // read.
    int32_t DateGet(int32_t n) override { return DBFDate().TextToJulian(FieldText(n)); }
    // Blank numeric text reads as 0 instead of being passed to StrToFloat.
    double NumberGet(int32_t n) override {
        std::string t = rtl::Trim(FieldText(n));
        return t.empty() ? 0 : rtl::StrToFloat(t);
    }
    // Only the first byte decides; IsTrueChar judges it, so "T" in ACTIVE reads as true.
    bool LogicGet(int32_t n) override { return IsTrueChar(FieldText(n)[0]); }
    int32_t RecNo() override { return Current; }
    bool RecordDeleted() override { return Deleted; }
    // The in-memory table is never positioned before its first or after its last record, so Bof
    // and Eof are constant false.
    bool Bof() override { return false; }
    bool Eof() override { return false; }
    // Lookup compares names with SameText and ignores trailing blanks in the asked name, so "name"
    // finds NAME. An unknown name goes to ReportEngineError; the test expecting "dBase field name
    // is invalid - NOPE" shows that message reaching EvalText as an exception.
    int32_t FieldNumberChecked(std::string_view name) override {
        for (size_t i = 0; i < Fields.size(); ++i)
            if (rtl::SameText(Fields[i].Name, rtl::TrimRight(name))) return int32_t(i + 1);
        ReportEngineError(xbeBadFieldName, xbsFieldNotFound, std::string(name));
        return 0;
    }

    // Records holds one vector of fixed-width texts per record, in the order of Fields.
    std::vector<Field> Fields;
    std::vector<std::vector<std::string>> Records;
    // Current is 0 until the first AddRecord.
    int32_t Current = 0;
    // Deleted is one flag for the whole table that RecordDeleted returns, whatever record is
    // current.
    bool Deleted = false;
};

}  // namespace xbtest

namespace {

// Renders a result as "<type letter>:<value>" or "E:<message>" for the tables below.
std::string Eval(TxbExpHandler& h) {
    // The caller's buffer receives the result; Evaluate returns a pointer to the value it filled,
    // or null when there is no compiled tree.
    TxbExpValue v;
    TxbExpValue* r = h.Evaluate(v);
    // A null result happens for the empty expression and after a failed Compile, and is shown as
    // "none".
    if (!r) return "none";
    char buf[64];
    switch (r->Type) {
        case xbtText: return "C:" + r->Text;
        case xbtDate:
            // Julian values at or above xbBlankDate all render as "blank". Otherwise the date
            // shows in storage form, so {01/15/1980} + 1 shows as D:19800116.
            return "D:" + (r->Number >= xbBlankDate ? std::string("blank") : DBFDate().JulianToStorage(r->Julian()));
        case xbtBoolean: return r->Boolean ? "L:T" : "L:F";
        // A memo field is not read as text; its reference shows the field number, so NOTES, the
        // seventh field added, gives "M:7".
        case xbtFieldRef: return "M:" + std::to_string(r->FieldNo);
        case xbtMissing: return "missing";
        default:
            // Every numeric type shares the "N:" form with %.10g. So 42 * 123.45 shows as 5184.9
            // and 1e10 shows as 1e+10.
            if (IsNumericType(r->Type)) {
                std::snprintf(buf, sizeof buf, "N:%.10g", r->Number);
                return buf;
            }
            return "type " + std::to_string(r->Type);
    }
}

// Each call builds a fresh handler on the given link, so no compiled tree or option carries over
// between cases. Only state kept in the link itself persists.
std::string EvalText(TxbExpUserLink* link, const std::string& text, bool caseInsensitive = false) {
    try {
        // The second argument false selects the default wildcard style; WildcardOffAndSqlStyle
        // shows that true switches to '%' and '_'.
        TxbExpHandler h(link, false);
        // The option is set before Compile, so the compiled expression runs under it.
        h.CaseInsensitive = caseInsensitive;
        h.Compile(text);
        return Eval(h);
    } catch (const rtl::Exception& e) {
        return "E:" + e.Message;
    }
}

// The fixture has one record whose fields cover each dBase type plus short names such as ND, UE
// and T. kFieldCases uses those short names to check that field names are not taken for keywords.
class ExpressionTest : public ::testing::Test {
protected:
    // Table is declared before Link, so it is fully built when Link is constructed from it;
    // reordering the two members would hand Link an unbuilt table.
    ExpressionTest() : Link(Table) {}
    static xbtest::MemTable MakeTable() {
        xbtest::MemTable t;
        t.AddField("NAME", 'C', 10, 0);
        t.AddField("AGE", 'N', 3, 0);
        t.AddField("AMOUNT", 'N', 8, 2);
        t.AddField("BORN", 'D', 8, 0);
        t.AddField("NODATE", 'D', 8, 0);
        t.AddField("ACTIVE", 'L', 1, 0);
        t.AddField("NOTES", 'M', 10, 0);
        t.AddField("ND", 'C', 2, 0);
        t.AddField("UE", 'C', 2, 0);
        t.AddField("T", 'C', 1, 0);
        // AGE and AMOUNT are right-aligned numeric texts, NODATE is all blanks so it reads as a
        // blank date, and NOTES holds a 10-byte memo field text.
        t.AddRecord({"Robert    ", " 42", "  123.45", "19800115", "        ", "T", "         5", "nd", "ue", "t"});
        return t;
    }
    xbtest::MemTable Table = MakeTable();
    TxbDBFExpUserLink Link;
};

// Expr is the source text; Want is the exact string Eval or EvalText gives, with a type letter or
// "E:" and the error message.
struct Case {
    const char* Expr;
    const char* Want;
};

// Every operator, precedence rule, literal form and tokenizer quirk.
const Case kOperatorCases[] = {
    // texts
    {"'A' + 'B'", "C:AB"},
    {"'AB  ' - 'CD'", "C:ABCD  "},
    {"[x]+\"y\"", "C:xy"},
    {"'ABC' = 'AB*'", "L:T"},
    {"'XABC' = '*ABC'", "L:T"},
    {"'XABCABC' = '*ABC'", "L:F"},
    {"'XABCY' = '*ABC*'", "L:T"},
    {"'ANY' = '*'", "L:T"},
    {"'AB  ' = 'AB'", "L:T"},
    {"'AB' = 'ABC'", "L:F"},
    {"'ABC' = 'AB'", "L:F"},
    {"'AB' < 'AC'", "L:T"},
    {"'AB' > 'AC'", "L:F"},
    {"'AB' <= 'AB'", "L:T"},
    {"'AB' =< 'AB'", "L:T"},
    {"'AB' >= 'AC'", "L:F"},
    {"'AB' => 'AA'", "L:T"},
    {"'AB' # 'AC'", "L:T"},
    {"'AB' <> 'AB'", "L:F"},
    {"'AB' != 'AB'", "L:F"},
    {"'ab' = 'AB'", "L:F"},
    {"'AB' * 'C'", "E:A assigned value is required but invalid"},
    {"'AB' == 'AB'", "E:A assigned value is required but invalid"},
    // numbers
    {"1 + 2 * 3", "N:7"},
    {"10 - 4 - 3", "N:3"},
    {"2 ^ 3", "N:8"},
    {"2 ** 3", "N:8"},
    {"2 ^ 0", "N:1"},
    {"2 ^ -1", "N:0.5"},
    {"2 * 3 ^ 2", "N:18"},
    {"(1 + 2) * 3", "N:9"},
    {"7 / 2", "N:3.5"},
    {"1 / 0", "E:A number value is required but invalid"},
    {"-5 + 2", "N:-3"},
    {"2 * -3", "N:-6"},
    {"5 - -3", "N:8"},
    {"- - 3", "N:3"},
    {"-(1 + 2)", "N:-3"},
    {"1.50", "N:1.5"},
    {"1 < 2", "L:T"},
    {"2 <= 2", "L:T"},
    {"3 > 2", "L:T"},
    {"2 >= 3", "L:F"},
    {"2 = 2.0", "L:T"},
    {"2 # 3", "L:T"},
    {"2 == 2", "E:A assigned value is required but invalid"},
    {"1 .AND. 2", "E:A assigned value is required but invalid"},
    // booleans
    {".T. .AND. .F.", "L:F"},
    {".T. .OR. .F.", "L:T"},
    {"TRUE AND FALSE", "L:F"},
    {"TRUE OR FALSE", "L:T"},
    {".NOT. 1 = 2", "L:T"},
    {"!.F.", "L:T"},
    {"NOT .T.", "L:F"},
    {".NOT. .NOT. .T.", "L:T"},
    {".NOT.(1 = 2)", "L:T"},
    {".T. = .T.", "L:T"},
    {".T. # .F.", "L:T"},
    {".T. < .F.", "E:A assigned value is required but invalid"},
    {".T. + .F.", "E:A number value is required but invalid"},
    {".NOT. 1", "E:A boolean value is required but invalid"},
    {".T. .AND. .F. .OR. .T.", "L:T"},
    {".F. .OR. .T. .AND. .F.", "L:F"},
    // mixed and missing
    {"1 + 'A'", "E:The two sides of an operation do not match"},
    {"'A' = .T.", "E:The two sides of an operation do not match"},
    {"1 +", "E:Target value missing for + operation"},
    {"() + 1", "E:Target value missing for + operation"},
    {"* 2", "E:Target value missing for * operation"},
    {"()", "missing"},
    {"", "none"},
    // dates
    {"{01/15/1980} = CTOD('19800115')", "L:T"},
    {"{01/15/1980} + 1", "N:2444255"},
    {"DTOS({01/15/1980} + 1)", "C:19800116"},
    {"1 + {01/15/1980}", "D:19800116"},
    // every blank date is one value, below every real date
    {"CTOD('') = {}", "L:T"},
    {"CTOD('') # {}", "L:F"},
    {"CTOD('') < CTOD('01/01/1980')", "L:T"},
    {"CTOD('') >= CTOD('01/01/1980')", "L:F"},
    {"{} < {01/01/1900}", "L:T"},
    {"CTOD('') <= {}", "L:T"},
    {"EMPTY(CTOD('')) .AND. EMPTY({})", "L:T"},
    // a number ends before a logical operator written without blanks
    {"1=1.AND.2=2", "L:T"},
    {"1=1.and.2=3", "L:F"},
    {"1=2.OR.2=2", "L:T"},
    {"2>1.AND..NOT.3<2", "L:T"},
    {"1.5>1.And.2.25<3", "L:T"},
    {"40.5", "N:40.5"},
    {"1.", "N:1"},
    {"1e10", "N:1e+10"},
    {"-1.AND.", "E:Target value missing for .AND. operation"},
    // syntax errors
    {"(1 + 2", "E:Missing closing parentheses"},
    {"1 + 2)", "E:Unexpected closing parentheses found"},
    {"UPPER('a'", "E:Missing closing parentheses"},
    {"1 2", "E:Expression cannot be evaluated"},
    {"1, 2", "E:Expression cannot be evaluated"},
    {"NOSUCH", "E:Field/variable NOSUCH is unknown"},
    {"NOSUCH(1)", "E:There is no function for NOSUCH"},
    {"5 * -", "E:Expression cannot be evaluated"},
    {"'unterminated", "C:unterminated"},
    {"$ 1", "N:1"},
};

// Streaming the expression labels each failed expectation with the case that caused it.
TEST_F(ExpressionTest, OperatorsLiteralsAndErrors) {
    for (const Case& c : kOperatorCases) EXPECT_EQ(EvalText(&Link, c.Expr), c.Want) << c.Expr;
}

// Every built-in function with its argument forms and errors.
const Case kFunctionCases[] = {
    {"ALLTRIM('  ab  ')", "C:ab"},
    {"LTRIM('  ab  ')", "C:ab  "},
    {"RTRIM('  ab  ')", "C:  ab"},
    {"TRIM('  ab  ')", "C:  ab"},
    {"ASC('A')", "N:65"},
    {"ASC('')", "N:0"},
    {"ASC(CHR(200))", "N:200"},
    {"AT('A', 'BANANA')", "N:2"},
    {"AT('A', 'BANANA', 2)", "N:4"},
    {"AT('A', 'BANANA', 5)", "N:6"},
    {"AT('A', 'BANANA', 0)", "N:0"},
    {"AT('X', 'BANANA')", "N:0"},
    {"AT('', 'BANANA')", "N:0"},
    {"AT('ANA', 'BANANA', 2)", "N:4"},
    {"ATC('a', 'BANANA')", "N:2"},
    {"CEILING(1.2)", "N:2"},
    {"CEILING(-1.2)", "N:-1"},
    {"FLOOR(1.8)", "N:1"},
    {"FLOOR(-1.2)", "N:-2"},
    {"CHR(65)", "C:A"},
    {"CHR(256)", "E:A Byte value is required but invalid"},
    {"CHR(-1)", "E:A Byte value is required but invalid"},
    {"CTOD('20000229')", "D:20000229"},
    {"CTOD('02/29/2000')", "D:20000229"},
    {"CTOD('')", "D:blank"},
    {"CTOD('19991340')", "D:18991230"},
    {"CTOD('abc')", "E:'abc' is not a valid date"},
    {"{abc} = DATE()", "E:'abc' is not a valid date"},
    {"DESCEND(5)", "N:-5"},
    {"DESCEND(.T.)", "L:F"},
    {"DESCEND(CTOD('20000229')) + 0", "N:2780204"},
    {"DESCEND(CTOD(''))", "D:blank"},
    {"ASC(DESCEND('A'))", "N:191"},
    {"DESCEND('')", "C:"},
    {"DOW(CTOD('20000101'))", "N:7"},
    {"DOW(CTOD(''))", "N:0"},
    {"DTOC(CTOD('20000229'))", "C:02/29/2000"},
    {"DTOC(CTOD('20000229'), 1)", "C:20000229"},
    {"DTOC(CTOD(''))", "C:          "},
    {"DTOS(CTOD('20000229'))", "C:20000229"},
    {"DTOS(CTOD(''))", "C:        "},
    {"DTOS('x')", "E:Date needed for Argument 1 of DTOS"},
    {"EMPTY('')", "L:T"},
    {"EMPTY('  ')", "L:T"},
    {"EMPTY('a')", "L:F"},
    {"EMPTY(0)", "L:T"},
    {"EMPTY(1)", "L:F"},
    {"EMPTY(.F.)", "L:T"},
    {"EMPTY(CTOD(''))", "L:T"},
    {"EMPTY(DATE())", "L:F"},
    {"IIF(.T., 'a', 1)", "C:a"},
    {"IIF(.F., 'a', 1)", "N:1"},
    {"IIF(1, 'a', 'b')", "E:Boolean needed for Argument 1 of IIF"},
    {"INT(-3.7)", "N:-3"},
    {"INT(3.7)", "N:3"},
    {"LEFT('ABCDE', 2)", "C:AB"},
    {"LEFT('ABCDE', 0.01)", "C:"},
    {"LEFT('ABCDE', 9)", "C:ABCDE"},
    {"LEFT(5, 2)", "E:Text needed for Argument 1 of LEFT"},
    {"LEFT('AB')", "E:Number needed for Argument 2 of LEFT"},
    {"LEN('AB  ')", "N:4"},
    {"LOWER('AbC')", "C:abc"},
    {"UPPER('aBc')", "C:ABC"},
    {"UPPER('\xc3\xa9t\xc3\xa9')", "C:\xc3\x89T\xc3\x89"},
    {"MOD(7, 3)", "N:1"},
    {"MOD(-7, 3)", "N:-1"},
    {"MOD(7.9, 3.9)", "N:1"},
    {"MOD(7, 0.5)", "E:A number value is required but invalid"},
    {"PADC('AB', 5, '*')", "C:*AB**"},
    {"PADL('AB', 5)", "C:   AB"},
    {"PADR('AB', 5, '-')", "C:AB---"},
    {"PADR('ABCDEF', 3)", "C:ABC"},
    {"PADR('AB', -3)", "C:"},
    {"PADC('AB', 5, '**')", "E:A Char value is required but invalid"},
    {"PADC('AB', 1000000000)", "E:A number value is required but invalid"},
    {"PROPER(\"hello wORLD o'neil x-ray 3d\")", "C:Hello World O'neil X-Ray 3d"},
    {"RIGHT('ABCDE', 2)", "C:DE"},
    {"RIGHT('ABCDE', 9)", "C:ABCDE"},
    {"RIGHT('ABCDE', 0)", "C:"},
    {"SOUNDEX('Robert')", "C:R163"},
    {"SOUNDEX('Rupert')", "C:R163"},
    {"SOUNDEX('Ashcraft')", "C:A261"},
    {"SOUNDEX('Lee')", "C:L000"},
    {"SOUNDEX('')", "C:0000"},
    {"SPACE(3)", "C:   "},
    {"SPACE(-3)", "C:"},
    {"SPACE(1E9)", "E:A number value is required but invalid"},
    {"STR(3.14159, 6, 2)", "C:  3.14"},
    {"STR(123456, 3)", "C:***"},
    {"STR(42)", "C:        42"},
    {"STR(-1.5, 5)", "C:   -2"},
    {"STR(2.5, 3)", "C:  3"},
    {"STR(2.675, 6, 2)", "C:  2.68"},
    {"STR(-0.001, 6, 2)", "C:  0.00"},
    {"STR(1, 0)", "C:"},
    {"STRZERO(42, 5)", "C:00042"},
    {"STRZERO(-4, 3)", "C:0-4"},
    {"STRZERO(1.5, 6, 2)", "C:001.50"},
    {"SUBSTR('ABCDE', 2, 3)", "C:BCD"},
    {"SUBSTR('ABCDE', 4)", "C:DE"},
    {"SUBSTR('ABCDE', 4, 9)", "C:DE"},
    {"SUBSTR('ABCDE', 0)", "C:"},
    {"SUBSTR('ABCDE', 6)", "C:"},
    {"SUBSTR('ABCDE', -1)", "E:A number value is required but invalid"},
    {"VAL('12.5')", "N:12.5"},
    {"VAL('  -3  ')", "N:-3"},
    {"VAL('')", "N:0"},
    {"VAL('12abc')", "N:0"},
    {"LEN(SPACE(65535) + SPACE(65535))", "N:131070"},
};

// The function cases run on the same linked fixture, although none of them reads a field.
TEST_F(ExpressionTest, BuiltinFunctions) {
    for (const Case& c : kFunctionCases) EXPECT_EQ(EvalText(&Link, c.Expr), c.Want) << c.Expr;
}

// Today's date cannot be a fixed expectation, so the DTOS result is compared against DBFDate's own
// Today. The other two checks hold on any day.
TEST_F(ExpressionTest, DateFunctionsOfToday) {
    int32_t today = DBFDate().Today();
    EXPECT_EQ(EvalText(&Link, "DTOS(DATE())"), "C:" + DBFDate().JulianToStorage(today));
    EXPECT_EQ(EvalText(&Link, "DATE() - DATE() = 0"), "L:T");
    EXPECT_EQ(EvalText(&Link, "DOW(DATE()) > 0"), "L:T");
}

// Field variables of every type, table functions, and names that look like keywords.
const Case kFieldCases[] = {
    {"NAME", "C:Robert    "},
    {"name", "C:Robert    "},
    {"TRIM(NAME) + '!'", "C:Robert!"},
    {"UPPER(NAME)", "C:ROBERT    "},
    {"AGE + 1", "N:43"},
    {"AGE * AMOUNT", "N:5184.9"},
    {"-AGE", "N:-42"},
    {"2 - -AGE", "N:44"},
    {"-AMOUNT + 1", "N:-122.45"},
    {"AGE > 40 .AND. ACTIVE", "L:T"},
    {"AGE > 40 .AND. .NOT. DELETED()", "L:T"},
    {"STR(AGE, 3) + NAME", "C: 42Robert    "},
    {"STR(AGE)", "C:        42"},
    {"STR(AMOUNT, 10, 1)", "C:     123.5"},
    {"DTOS(BORN)", "C:19800115"},
    {"BORN + 1", "N:2444255"},
    {"DTOS(NODATE)", "C:        "},
    {"EMPTY(NODATE)", "L:T"},
    {"EMPTY(BORN)", "L:F"},
    {"ACTIVE", "L:T"},
    {"NOTES", "M:7"},
    {"NOTES + 'x'", "E:The two sides of an operation do not match"},
    {"UPPER(NOTES)", "E:Text needed for Argument 1 of UPPER"},
    {"ND + UE", "C:ndue"},
    {"T", "C:t"},
    {"T AND F", "E:Field/variable F is unknown"},  // one letter: a name, not a keyword
    {".T.", "L:T"},
    {"RECNO()", "N:1"},
    {"DELETED()", "L:F"},
    {"BOF()", "L:F"},
    {"EOF()", "L:F"},
    {"TYPE('AMOUNT')", "C:N"},
    {"TYPE('born')", "C:D"},
    {"TYPE('NOPE')", "E:dBase field name is invalid - NOPE"},
    {"A->NAME", "E:Field/variable A.NAME is unknown"},
    {"AGE = 42 .AND. NAME = 'Rob*'", "L:T"},
    {"AGE.AND.ACTIVE", "E:Field/variable AGE.AND.ACTIVE is unknown"},
    {"UPPER (NAME)", "E:Field/variable UPPER is unknown"},
};

// Field cases depend on the single fixture record; for example, AGE * AMOUNT is 42 * 123.45 =
// 5184.9.
TEST_F(ExpressionTest, FieldVariablesAndTableFunctions) {
    for (const Case& c : kFieldCases) EXPECT_EQ(EvalText(&Link, c.Expr), c.Want) << c.Expr;
}

// A field literally named "A.NAME" is found both through A->NAME and through a.name, so the arrow
// is read as a dot inside one name and the lookup ignores case.
TEST_F(ExpressionTest, AliasArrowIsOneDottedName) {
    xbtest::MemTable t;
    t.AddField("A.NAME", 'C', 3, 0);
    t.AddRecord({"abc"});
    TxbDBFExpUserLink link(t);
    EXPECT_EQ(EvalText(&link, "A->NAME"), "C:abc");
    EXPECT_EQ(EvalText(&link, "a.name"), "C:abc");
}

// With CaseInsensitive set, equality and wildcard matching ignore case. NAME = 'rob*' matches
// "Robert    " only when the option is on.
TEST_F(ExpressionTest, CaseInsensitiveOption) {
    EXPECT_EQ(EvalText(&Link, "'ab' = 'AB'", true), "L:T");
    EXPECT_EQ(EvalText(&Link, "'xabc' = '*ABC'", true), "L:T");
    EXPECT_EQ(EvalText(&Link, "NAME = 'rob*'", true), "L:T");
    EXPECT_EQ(EvalText(&Link, "NAME = 'rob*'", false), "L:F");
}

// With Wildcard off, '*' is an ordinary character, so 'ABC' = 'AB*' is false.
TEST_F(ExpressionTest, WildcardOffAndSqlStyle) {
    TxbExpHandler h(&Link, false);
    h.Wildcard = false;
    h.Compile("'ABC' = 'AB*'");
    EXPECT_EQ(Eval(h), "L:F");
    // The constructor with true and a text compiles at once and uses '%' and '_' as wildcards.
    // Under it, '*' loses its meaning, as sql2 shows.
    TxbExpHandler sql(&Link, true, "'ABC' = 'AB%'");
    EXPECT_EQ(sql.MultiWildcard, '%');
    EXPECT_EQ(sql.SingleWildcard, '_');
    EXPECT_EQ(Eval(sql), "L:T");
    TxbExpHandler sql2(&Link, true, "'ABC' = 'AB*'");
    EXPECT_EQ(Eval(sql2), "L:F");
}

// Without a link, built-ins still work (STR(5) pads to 10, giving "A" plus nine blanks and "5"),
// while any field name or unknown function is an error.
TEST_F(ExpressionTest, WithoutLink) {
    EXPECT_EQ(EvalText(nullptr, "UPPER('a') + STR(5)"), "C:A         5");
    EXPECT_EQ(EvalText(nullptr, "NAME"), "E:Field/variable NAME is unknown");
    EXPECT_EQ(EvalText(nullptr, "FOO()"), "E:There is no function for FOO");
}

TEST_F(ExpressionTest, TextOfTreeAndListByKind) {
    // Text() rebuilds a canonical form: names are upper-cased, blanks between tokens are dropped,
    // text literals use double quotes, and number literals keep their written spelling such as
    // 1.50.
    TxbExpHandler h(&Link, false, "upper(name) + dtos(born) + str( age , 3)");
    EXPECT_EQ(h.Text(), "UPPER(NAME)+DTOS(BORN)+STR(AGE,3)");
    // ListByKind lists names of one kind in order of appearance, each followed by ';'.
    EXPECT_EQ(h.ListByKind(xbkTableField), "NAME;BORN;AGE;");
    EXPECT_EQ(h.ListByKind(xbkFunction), "UPPER;DTOS;STR;");
    TxbExpHandler g(&Link, false, ".not. (1.50 = 2) .and. 'x' # [y] .or. {01/15/1980} = BORN");
    EXPECT_EQ(g.Text(), ".NOT.(1.50=2).AND.\"x\"#\"y\".OR.{01/15/1980}=BORN");
    EXPECT_EQ(g.ListByKind(xbkNumLit), "1.50;2;");
    EXPECT_EQ(g.ListByKind(xbkTextLit), "x;y;");
    // The six leaves are 1.50, 2, "x", "y", the date literal and BORN.
    EXPECT_EQ(g.LeafCount(), 6);
}

// A Compile that throws also discards the tree compiled before it, so Evaluate returns null until
// a later Compile succeeds.
TEST_F(ExpressionTest, FailedCompileLeavesNoTree) {
    TxbExpHandler h(&Link, false, "NAME");
    ASSERT_NE(h.Tree(), nullptr);
    EXPECT_THROW(h.Compile("UPPER(NAME) + (1"), EXbExpression);
    EXPECT_EQ(h.Tree(), nullptr);
    TxbExpValue v;
    EXPECT_EQ(h.Evaluate(v), nullptr);
    h.Compile("AGE");
    EXPECT_EQ(Eval(h), "N:42");
}

// Widths an index key takes, from the expression alone.
TEST_F(ExpressionTest, KeyWidthsComeFromTheExpression) {
    // Type and Length are what ExpressionType and ExpressionLength report from the compiled
    // expression alone, without evaluating it.
    struct W {
        const char* Expr;
        uint8_t Type;
        int32_t Length;
    } const cases[] = {
        {"UPPER(NAME)", xbtText, 10},
        {"DTOS(BORN)", xbtText, 8},
        {"STR(AGE,3)+NAME", xbtText, 13},
        {"TRIM(NAME)", xbtText, 10},
        {"NAME", xbtText, 10},
        {"BORN", xbtDate, 8},
        {"ACTIVE", xbtBoolean, 1},
        {"SUBSTR(NAME,3,4)", xbtText, 4},
        {"SUBSTR(NAME,3)", xbtText, 8},
        {"LEFT(NAME,4)", xbtText, 4},
        {"PADR(NAME,15)", xbtText, 15},
        {"DTOC(BORN)", xbtText, 10},
        {"DTOC(BORN,1)", xbtText, 8},
        {"STR(AMOUNT)", xbtText, 10},
        {"STR(AMOUNT,12,2)", xbtText, 12},
        {"IIF(ACTIVE,NAME,SPACE(10))", xbtText, 10},
        {"SOUNDEX(NAME)", xbtText, 4},
        {"NAME+ND", xbtText, 12},
        {"NAME-ND", xbtText, 12},
        {"AGE>3", xbtBoolean, 1},
    };
    // Worked widths from the table: STR(AGE,3)+NAME is 3 + 10 = 13, and SUBSTR(NAME,3) is 10 - 3 +
    // 1 = 8. STR(AMOUNT) with no length takes 10, DTOC takes 10 and DTOC(BORN,1) takes 8. NAME-ND
    // is 12 like NAME+ND, because the minus operator keeps the total length and moves the blanks
    // to the end.
    for (const W& w : cases) {
        TxbExpHandler h(&Link, false, w.Expr);
        EXPECT_EQ(h.ExpressionType(), w.Type) << w.Expr;
        EXPECT_EQ(h.ExpressionLength(), w.Length) << w.Expr;
    }
    // A trimmed key keeps its width whatever the current record holds.
    TxbExpHandler trim(&Link, false, "TRIM(NAME)");
    // The value is trimmed to "Robert", yet the static width below stays at the field's 10.
    EXPECT_EQ(Eval(trim), "C:Robert");
    EXPECT_EQ(trim.ExpressionLength(), 10);
    // Numeric keys: the widest field or literal.
    TxbExpHandler num(&Link, false, "AGE + AMOUNT * 2");
    // 8 comes from AMOUNT's width, which is wider than AGE's 3 and the literal 2; the 2 decimals
    // also come from AMOUNT.
    EXPECT_EQ(num.MaxLength(), 8);
    EXPECT_EQ(num.MaxDecimals(), 2);
    // STR without a length under the field's own width (NTX keys).
    Link.DefaultStrWidth = -1;
    TxbExpHandler strw(&Link, false, "STR(AGE)+NAME");
    EXPECT_EQ(strw.ExpressionLength(), 13);
    EXPECT_EQ(Eval(strw), "C: 42Robert    ");
    // The rule covers only a bare field: STR(AGE + 1) is not a field and keeps the usual 10-wide
    // result.
    EXPECT_EQ(EvalText(&Link, "STR(AGE + 1)"), "C:        43");
}

// The variant takes Text for text, Float for numbers, Julian for dates and Boolean for logicals.
// 2444254 is the Julian day that the fixture's "19800115" reads as, one less than BORN + 1 in
// kFieldCases.
TEST_F(ExpressionTest, EvaluateVariantStoresEachType) {
    TxbVariant v;
    TxbExpHandler h(&Link, false, "NAME");
    ASSERT_TRUE(h.EvaluateVariant(v));
    EXPECT_EQ(v.Type(), TxbVarType::Text);
    EXPECT_EQ(v.AsString(), "Robert    ");
    h.Compile("AMOUNT");
    ASSERT_TRUE(h.EvaluateVariant(v));
    EXPECT_EQ(v.Type(), TxbVarType::Float);
    EXPECT_DOUBLE_EQ(v.AsFloat(), 123.45);
    h.Compile("BORN");
    ASSERT_TRUE(h.EvaluateVariant(v));
    EXPECT_EQ(v.Type(), TxbVarType::Julian);
    EXPECT_EQ(v.AsJulian(), 2444254);
    h.Compile("ACTIVE");
    ASSERT_TRUE(h.EvaluateVariant(v));
    EXPECT_EQ(v.Type(), TxbVarType::Boolean);
    EXPECT_TRUE(v.AsBoolean());
    // A memo reference has no variant form, so EvaluateVariant returns false and ResultType
    // reports xbtNone.
    h.Compile("NOTES");
    EXPECT_FALSE(h.EvaluateVariant(v));
    EXPECT_EQ(h.ResultType(), xbtNone);
    // Long texts are kept whole.
    h.Compile("SPACE(300) + 'x'");
    ASSERT_TRUE(h.EvaluateVariant(v));
    EXPECT_EQ(v.Length(), 301);
}

// Field values up to the longest field length.
TEST(ExpressionLongText, LongestFieldWorks) {
    // 65535 is the widest field length tested; the last byte is 'y' so the end of the result shows
    // that nothing was cut.
    xbtest::MemTable t;
    t.AddField("BIG", 'C', 65535, 0);
    std::string big(65535, 'x');
    big[65534] = 'y';
    t.AddRecord({big});
    TxbDBFExpUserLink link(t);
    TxbExpHandler h(&link, false, "UPPER(BIG)");
    EXPECT_EQ(h.ExpressionLength(), 65535);
    TxbExpValue v;
    ASSERT_NE(h.Evaluate(v), nullptr);
    ASSERT_EQ(v.Text.size(), 65535u);
    // UPPER keeps all 65535 bytes, so the last two are "XY".
    EXPECT_EQ(v.Text.substr(65533), "XY");
    // RIGHT gives "xy"; TRIM removes nothing since the text has no trailing blanks, so LEN is
    // 65535 and STR(..., 6) is " 65535". PADL to 65535 leaves BIG as it is, which makes 2 + 6 +
    // 65535 bytes in total.
    h.Compile("RIGHT(BIG, 2) + STR(LEN(TRIM(BIG)), 6) + PADL(BIG, 65535)");
    ASSERT_NE(h.Evaluate(v), nullptr);
    EXPECT_EQ(v.Text.substr(0, 8), "xy 65535");
    EXPECT_EQ(v.Text.size(), 8u + 65535u);
}

TEST(ExpressionLimits, NestingAndLengthAreBounded) {
    // 200 nested parentheses are rejected when the handler is constructed, while 50 are accepted
    // and evaluate to 1.
    std::string deep(200, '(');
    deep += "1";
    deep += std::string(200, ')');
    EXPECT_THROW(TxbExpHandler(nullptr, false, deep), EXbExpression);
    std::string ok(50, '(');
    ok += "1";
    ok += std::string(50, ')');
    TxbExpHandler h(nullptr, false, ok);
    EXPECT_EQ(Eval(h), "N:1");
    // A text of 5001 characters is rejected even though it is only blanks and one number.
    std::string longText(5000, ' ');
    longText += "1";
    EXPECT_THROW(TxbExpHandler(nullptr, false, longText), EXbExpression);
    // A long chain of operators evaluates without exhausting the stack.
    std::string chain = "1";
    // "1" followed by 1000 "+1" terms must give 1001.
    for (int i = 0; i < 1000; ++i) chain += "+1";
    TxbExpHandler c(nullptr, false, chain);
    EXPECT_EQ(Eval(c), "N:1001");
}

// The application's functions through the formula hook, with a context object.
class HookTable : public xbtest::MemTable {
public:
    // The link calls this with "FIND" to ask whether a name is handled (0 means yes, -1 means no)
    // and with "PARSE" to compute it. The result comes back through TypeLetter and the matching
    // member of r. Every call is recorded in Calls so the test can count the FIND calls.
    int FormulaHook(std::string_view caller, std::string_view name, TxbFormulaRequest& r) override {
        Calls.push_back(std::string(caller) + ":" + std::string(name));
        if (name == "TWICE" && caller == "FIND") return 0;
        if (name == "TWICE" && caller == "PARSE") {
            // GetArgument checks argument 0 against the wanted type; TWICE('x') shows the "Number
            // needed for Argument 1 of TWICE" error it raises.
            TxbExpValue& a = GetArgument(*r.Call, 0, xbtNumber);
            r.TypeLetter = 'N';
            r.Number = a.Number * 2;
            return 0;
        }
        if (name == "GREET" && caller == "FIND") return 0;
        if (name == "GREET" && caller == "PARSE") {
            r.TypeLetter = 'C';
            r.Text = "hi " + GetArgument(*r.Call, 0, xbtText).Text;
            return 0;
        }
        // REFUSE is accepted at FIND but refused at PARSE, which yields the "missing" result in
        // ApplicationFunctions.
        if (name == "REFUSE") return caller == "FIND" ? 0 : -1;
        if (name == "ODD") {
            if (caller == "FIND") return 0;
            // An unrecognised type letter gives "missing" rather than an error.
            r.TypeLetter = 'X';
            return 0;
        }
        if (name == "YES") {
            if (caller == "FIND") return 0;
            r.TypeLetter = 'L';
            // A logical result is given as a character; 'j' is read as true, as YES() shows.
            r.Logic = 'j';
            return 0;
        }
        if (name == "DAY") {
            if (caller == "FIND") return 0;
            r.TypeLetter = 'D';
            // The Julian number is returned as a date; DTOS(DAY()) shows it as 20000229.
            r.Julian = 2451604;
            return 0;
        }
        return -1;
    }
    std::vector<std::string> Calls;
};

TEST(ExpressionHook, ApplicationFunctions) {
    HookTable t;
    t.AddField("AGE", 'N', 3, 0);
    t.AddRecord({" 21"});
    TxbDBFExpUserLink link(t);
    // AGE is 21, so TWICE(AGE) + 1 is 21 * 2 + 1 = 43.
    EXPECT_EQ(EvalText(&link, "TWICE(AGE) + 1"), "N:43");
    EXPECT_EQ(EvalText(&link, "greet('you')"), "C:hi you");
    EXPECT_EQ(EvalText(&link, "TWICE('x')"), "E:Number needed for Argument 1 of TWICE");
    EXPECT_EQ(EvalText(&link, "REFUSE()"), "missing");
    EXPECT_EQ(EvalText(&link, "ODD()"), "missing");
    EXPECT_EQ(EvalText(&link, "YES()"), "L:T");
    EXPECT_EQ(EvalText(&link, "DTOS(DAY())"), "C:20000229");
    EXPECT_EQ(EvalText(&link, "NOPE(1)"), "E:There is no function for NOPE");
    // Built-ins take precedence; a handled name is asked once and then kept in the link.
    EXPECT_EQ(EvalText(&link, "UPPER('a')"), "C:A");
    // TWICE was compiled by two separate handlers, yet FIND was asked only once, so the link keeps
    // the names it has found. FindFunction confirms TWICE is now held there.
    size_t finds = 0;
    for (auto& c : t.Calls)
        if (c == "FIND:TWICE") ++finds;
    EXPECT_EQ(finds, 1u);
    EXPECT_NE(link.FindFunction("TWICE"), nullptr);
}

// Functions and variables an application registers in a link of its own.
class CountVar : public TxbUserDefFieldVar {
public:
    // The 5 passed with the name is what ExpressionLength reports for COUNTER + 1 in
    // UserFunctionsAndVariables.
    CountVar() : TxbUserDefFieldVar("counter", 5) {}
    // Each read returns the next count, so Calls shows how many times the variable was evaluated.
    bool Value(TxbExpValue& buf) override {
        buf.SetNumber(++Calls);
        return true;
    }
    uint8_t ValueType() const override { return xbtNumber; }
    int Calls = 0;
};

// Execute answers "mine" for any name it is registered under after checking argument 0 against
// FWanted. SILENT() shows that xbtAny accepts a call with no argument.
class NamedFunction : public TxbUserDefFunction {
public:
    NamedFunction(std::string name, uint8_t wanted) : FName(std::move(name)), FWanted(wanted) {}
    std::string Name() const override { return FName; }
    bool Execute(TxbExpFunction& call, TxbExpValue& buf) override {
        GetArgument(call, 0, FWanted);
        buf.SetText("mine");
        return true;
    }

private:
    std::string FName;
    uint8_t FWanted;
};

TEST(ExpressionLink, UserFunctionsAndVariables) {
    TxbExpUserLink link;
    // The link takes ownership through unique_ptr; the raw pointer is kept only to read Calls
    // afterwards.
    auto* counter = new CountVar;
    link.FieldVars.Add(std::unique_ptr<TxbUserDefFieldVar>(counter));
    link.Functions.Add(std::make_unique<NamedFunction>("UPPER", xbtAny));
    link.Functions.Add(std::make_unique<NamedFunction>("NEEDREF", xbtFieldRef));
    link.Functions.Add(std::make_unique<NamedFunction>("SILENT", xbtAny));
    // Built-ins come first; both operands are evaluated (no short-circuit).
    EXPECT_EQ(EvalText(&link, "UPPER('a')"), "C:A");
    EXPECT_EQ(EvalText(&link, ".F. .AND. COUNTER > 0"), "L:F");
    // COUNTER was read even though .F. already decides .AND., so both operands are evaluated.
    EXPECT_EQ(counter->Calls, 1);
    EXPECT_EQ(EvalText(&link, "NEEDREF(1)"), "E:Unknown Value needed for Argument 1 of NEEDREF");
    EXPECT_EQ(EvalText(&link, "SILENT()"), "C:mine");
    // The name matches without regard to case, and this is the second read, hence 2.
    EXPECT_EQ(EvalText(&link, "counter"), "N:2");
    TxbExpHandler h(&link, false, "COUNTER + 1");
    EXPECT_EQ(h.ListByKind(xbkUserVar), "COUNTER;");
    // The width registered with the variable becomes the expression width.
    EXPECT_EQ(h.ExpressionLength(), 5);
    EXPECT_EQ(EvalText(&link, "NOFUNC()"), "E:There is no function for NOFUNC");
}

TEST(ExpressionText, CompareTextRules) {
    // Going by these results, trailing blanks are ignored ("AB" equals "AB  "), "**" matches any
    // text, and a third argument of true ignores case. A non-matching '*ABC' pattern still orders
    // the texts: "ZZZ" sorts after it and "AAA" before it.
    EXPECT_EQ(CompareExpressionText("AB", "AB  ", false, true, '*'), 0);
    EXPECT_LT(CompareExpressionText("AB", "AC", false, true, '*'), 0);
    EXPECT_EQ(CompareExpressionText("ABC", "**", false, true, '*'), 0);
    EXPECT_GT(CompareExpressionText("ZZZ", "*ABC", false, true, '*'), 0);
    EXPECT_LT(CompareExpressionText("AAA", "*ABC", false, true, '*'), 0);
    EXPECT_EQ(CompareExpressionText("abc", "AB*", true, true, '*'), 0);
    EXPECT_GT(CompareExpressionText("\xe0", "a", false, false, '*'), 0);  // bytes compare unsigned
}

TEST(ExpressionText, FormatNumberFixed) {
    std::string s;
    // Values too wide for the width give asterisks filling the whole width, as with 1e300 at width
    // 10 and NaN at width 3.
    FormatNumberFixed(1e300, 10, 0, s);
    EXPECT_EQ(s, "**********");
    // Halves round away from zero: -12.345 gives -12.35 at two decimals and 0.5 gives 1. 99.95
    // carries into a new digit, giving "100.0".
    FormatNumberFixed(-12.345, 8, 2, s);
    EXPECT_EQ(s, "  -12.35");
    FormatNumberFixed(0.5, 1, 0, s);
    EXPECT_EQ(s, "1");
    FormatNumberFixed(99.95, 5, 1, s);
    EXPECT_EQ(s, "100.0");
    FormatNumberFixed(5e-324, 6, 2, s);
    EXPECT_EQ(s, "  0.00");
    // Tiny values that round to zero show no minus sign: -1e-300 gives "   0".
    FormatNumberFixed(-1e-300, 4, 0, s);
    EXPECT_EQ(s, "   0");
    FormatNumberFixed(123456789012.5, 13, 0, s);
    EXPECT_EQ(s, " 123456789013");
    FormatNumberFixed(NAN, 3, 0, s);
    EXPECT_EQ(s, "***");
    // A width of 70000 is rejected with EXbExpression instead of producing text.
    EXPECT_THROW(FormatNumberFixed(1, 70000, 0, s), EXbExpression);
}

// The short way and the digit-by-digit way give the same bytes: values near half units,
// money amounts, wide ranges of magnitude and sign, widths that overflow.
TEST(ExpressionText, FormatNumberFixedMatchesDigitForm) {
    // Fixed edge values come first: signed zeros, halves, ties that binary fractions cannot hold
    // exactly, subnormals, huge values, infinities and NaN.
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 2.675, -2.675, 1.005, 0.125, 0.045,
                                  99.995, 1e-70, -1e-71, 5e-324, 7999999999999.5, 8e12, 1e15, 123.456,
                                  -0.004999, 0.0049999999, 1e300, -1e300, INFINITY, -INFINITY, NAN};
    // A fixed seed and a linear congruential step make every run test the same 40000 values; h >>
    // 11 keeps the top 53 bits.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto next = [&h] {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        return h >> 11;
    };
    for (int i = 0; i < 40000; ++i) {
        const uint64_t r = next();
        switch (i % 5) {
            // The five generators cycle through money amounts in cents, halves scaled by
            // 10^0..10^6, thousandths shifted by 0.0005, and values scaled by 2^-80..2^19 with a
            // random sign. The last generator uses raw 64-bit patterns, which can be NaN, infinite
            // or subnormal.
            case 0: values.push_back(double(int64_t(r % 20000000) - 10000000) / 100.0); break;  // money
            case 1: values.push_back((double(r % 2000000) + 0.5) / std::pow(10.0, double(r % 7)));  // half units
                break;
            case 2: values.push_back(double(int64_t(r % 2000001) - 1000000) / 1000.0 + 0.0005); break;
            case 3: values.push_back(std::ldexp(double(r), int(r % 100) - 80) * ((r & 1) ? -1 : 1)); break;
            default: {
                double d;
                // next() gives 53 bits; shifting by 11 and adding the low 11 bits of r fills all
                // 64 bits of the double.
                uint64_t bits = next() << 11 | (r & 0x7FF);
                std::memcpy(&d, &bits, sizeof d);
                values.push_back(d);
            }
        }
    }
    std::string fast, digits;
    size_t compared = 0;
    for (double v : values)
        for (int32_t decimals : {0, 1, 2, 3, 4, 6, 9, 12, 13})
            for (int32_t width : {1, 10, 40}) {
                FormatNumberFixed(v, width, decimals, fast);
                FormatNumberFixedDigits(v, width, decimals, digits);
                // ASSERT stops at the first difference, and hexfloat prints the exact double that
                // caused it.
                ASSERT_EQ(fast, digits) << std::hexfloat << v << " width " << width << " decimals " << decimals;
                ++compared;
            }
    // 26 fixed values plus 40000 generated, times 9 decimal counts and 3 widths, give 1,080,702
    // comparisons.
    EXPECT_GT(compared, size_t(1000000));
}

// ---- against real tables written by other xBase engines --------------------------------------

const std::string kIndexFixtures = std::string(QZ_FIXTURES_DIR) + "/xbase/indexes/";

// A missing fixture fails the test instead of skipping it. FAIL() returns from the enclosing test
// body, so the macro works only directly inside a TEST.
#define REQUIRE_PEOPLE(set)                                                              \
    if (!std::filesystem::exists(kIndexFixtures + set + "/PEOPLE.DBF"))                   \
    FAIL() << "fixture xbase/indexes/" << set << "/PEOPLE.DBF absent"

// recno -> key as the writing engine listed it (quotes around text keys removed).
std::map<int32_t, std::string> ReadKeys(const std::string& set, const std::string& order) {
    // Each line is "recno|key". Lines without '|' are skipped, a key wrapped in double quotes
    // loses them, and a repeated record number keeps its last key. A missing file gives an empty
    // map.
    std::map<int32_t, std::string> keys;
    std::ifstream in(kIndexFixtures + set + "/expected/PEOPLE." + order + ".keys.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::string key = line.substr(bar + 1);
        if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
        keys[std::stoi(line.substr(0, bar))] = key;
    }
    return keys;
}

// Any non-text or absent result becomes a marker that never equals a listed key.
std::string KeyText(TxbExpHandler& h) {
    TxbExpValue v;
    TxbExpValue* r = h.Evaluate(v);
    return r && r->Type == xbtText ? r->Text : "<not text>";
}

// Index keys of Harbour's NTX and CDX drivers, evaluated on every record of their tables.
TEST(ExpressionFixture, KeysEqualThoseOtherEnginesStored) {
    // The same checks run on both fixture sets, each with its own PEOPLE.DBF and key listings.
    for (const char* set : {"ntx", "cdx"}) {
        REQUIRE_PEOPLE(set);
        XBO_dBaseFld table(kIndexFixtures + set + "/PEOPLE.DBF", "", false, false);
        TxbDBFTableLink link(table);
        struct Order {
            const char* Name;
            const char* Key;
            int32_t Width;
        } const textOrders[] = {
            {"NAME", "UPPER(NAME)", 20}, {"BORN", "DTOS(BORN)", 8}, {"AGEBORN", "STR(AGE,3)+DTOS(BORN)", 11}};
        for (const Order& o : textOrders) {
            auto keys = ReadKeys(set, o.Name);
            // Every one of the 2215 records must be listed, so a short listing cannot pass by
            // testing fewer records.
            ASSERT_EQ(keys.size(), 2215u) << set << " " << o.Name;
            TxbExpHandler h(&link.Link, false, o.Key);
            EXPECT_EQ(h.ExpressionLength(), o.Width) << o.Key;
            int mismatches = 0;
            for (auto& [rec, key] : keys) {
                table.GetRec(rec);
                std::string got = KeyText(h);
                // Only the first five mismatches of each order are reported, to keep the output
                // short; the width check still runs on every record.
                if (got != key && ++mismatches <= 5) ADD_FAILURE() << set << " " << o.Key << " record " << rec << ": " << got << " != " << key;
                EXPECT_EQ(got.size(), size_t(o.Width));
            }
        }
        // Numeric and date keys by value.
        TxbExpHandler age(&link.Link, false, "AGE"), salary(&link.Link, false, "SALARY"), born(&link.Link, false, "BORN");
        EXPECT_EQ(age.MaxLength(), 3);
        EXPECT_EQ(salary.MaxLength(), 10);
        EXPECT_EQ(salary.MaxDecimals(), 2);
        auto ageKeys = ReadKeys(set, "AGE"), salaryKeys = ReadKeys(set, "SALARY"), bornKeys = ReadKeys(set, "BORNDT");
        int bad = 0;
        for (int32_t rec = 1; rec <= 2215; ++rec) {
            table.GetRec(rec);
            TxbExpValue v;
            age.Evaluate(v);
            if (v.Number != std::stod(ageKeys.at(rec))) ++bad;
            salary.Evaluate(v);
            // Salaries are compared within 0.001 to allow for decimal text turned into a double.
            if (std::fabs(v.Number - std::stod(salaryKeys.at(rec))) > 0.001) ++bad;
            born.Evaluate(v);
            // A blank date is listed as "(blank date)" and must come out as eight blanks in
            // storage form.
            std::string want = bornKeys.at(rec) == "(blank date)" ? "        " : bornKeys.at(rec);
            if (DBFDate().JulianToStorage(v.Julian()) != want) ++bad;
        }
        EXPECT_EQ(bad, 0) << set;
        // The FOR condition ACTIVE selects exactly the records of the ACTNAME order.
        auto active = ReadKeys(set, "ACTNAME");
        // 1360 of the 2215 records are listed under ACTNAME, and the ACTIVE condition must select
        // exactly those.
        EXPECT_EQ(active.size(), 1360u);
        TxbExpHandler cond(&link.Link, false, "ACTIVE");
        std::set<int32_t> selected;
        for (int32_t rec = 1; rec <= 2215; ++rec) {
            table.GetRec(rec);
            TxbExpValue v;
            cond.Evaluate(v);
            // A non-boolean result counts as not selected, so it shows up as a set difference.
            if (v.Type == xbtBoolean && v.Boolean) selected.insert(rec);
        }
        std::set<int32_t> listed;
        for (auto& [rec, key] : active) listed.insert(rec);
        EXPECT_EQ(selected, listed) << set;
    }
}

// xBaseJ's AGE+NAME concatenates the raw field texts: STR(AGE,3)+NAME in our language.
TEST(ExpressionFixture, NdxCompoundKeys) {
    REQUIRE_PEOPLE("ndx");
    XBO_dBaseFld table(kIndexFixtures + "ndx/PEOPLE.DBF", "", false, false);
    TxbDBFTableLink link(table);
    // NAME is 20 wide here, so STR(AGE)+NAME is 3 + 20 = 23.
    link.Link.DefaultStrWidth = -1;  // STR of a field takes the field's width
    TxbExpHandler h(&link.Link, false, "STR(AGE)+NAME");
    EXPECT_EQ(h.ExpressionLength(), 23);
    auto keys = ReadKeys("ndx", "AGENAME");
    ASSERT_FALSE(keys.empty());
    int bad = 0;
    for (auto& [rec, key] : keys) {
        table.GetRec(rec);
        // Mismatches are only counted; the final expectation fails if any occurred.
        if (KeyText(h) != key) ++bad;
    }
    EXPECT_EQ(bad, 0);
}

// The operator and function tables again, now with a real table's link, and the field
// cases against records of the NTX set's table.
TEST(ExpressionFixture, CaseTablesAgainstRealTable) {
    // The operator and function cases read no fields, so they must give the same answers under a
    // real table's link as under the in-memory one.
    REQUIRE_PEOPLE("ntx");
    XBO_dBaseFld table(kIndexFixtures + "ntx/PEOPLE.DBF", "", false, false);
    TxbDBFTableLink link(table);
    table.GetRec(4);  // Oscar Silva, 37, 12187.39, 1970-09-24, active, a 61-byte note
    for (const Case& c : kOperatorCases) EXPECT_EQ(EvalText(&link.Link, c.Expr), c.Want) << c.Expr;
    for (const Case& c : kFunctionCases) EXPECT_EQ(EvalText(&link.Link, c.Expr), c.Want) << c.Expr;
    // Expected values follow from record 4: AT('S', NAME) is 7, MOD(37, 10) is 7, AGE * 2 + 1 is
    // 75, and number + date gives a date (37 days after 1970-09-24 is 1970-10-31). NOTES is field
    // 6 in this table.
    const Case fieldCases[] = {
        {"NAME", "C:Oscar Silva         "},
        {"UPPER(NAME)", "C:OSCAR SILVA         "},
        {"TRIM(NAME) + '!'", "C:Oscar Silva!"},
        {"NAME - '!'", "C:Oscar Silva!         "},
        {"PROPER(LOWER(NAME))", "C:Oscar Silva         "},
        {"SOUNDEX(NAME)", "C:O262"},
        {"AT('S', NAME)", "N:7"},
        {"SUBSTR(NAME, 7, 5)", "C:Silva"},
        {"AGE", "N:37"},
        {"-AGE", "N:-37"},
        {"AGE * 2 + 1", "N:75"},
        {"MOD(AGE, 10)", "N:7"},
        {"STR(AGE)", "C:        37"},
        {"STR(AGE, 3) + DTOS(BORN)", "C: 3719700924"},
        {"STRZERO(AGE, 5)", "C:00037"},
        {"SALARY", "N:12187.39"},
        {"STR(SALARY, 10, 2)", "C:  12187.39"},
        {"INT(SALARY / 1000)", "N:12"},
        {"SALARY > 10000 .AND. AGE < 40", "L:T"},
        {"AGE>40.AND.ACTIVE", "L:F"},
        {"AGE<40.AND.ACTIVE", "L:T"},
        {"AGE>40.OR..NOT.ACTIVE", "L:F"},
        {"SALARY>12187.38.and.AGE<37.5", "L:T"},
        {"BORN = CTOD('')", "L:F"},
        {"BORN > CTOD('')", "L:T"},
        {"BORN", "D:19700924"},
        {"DTOS(BORN)", "C:19700924"},
        {"DTOC(BORN)", "C:09/24/1970"},
        {"DOW(BORN)", "N:5"},
        {"BORN = CTOD('19700924')", "L:T"},
        {"BORN < {01/01/1971}", "L:T"},
        {"DESCEND(BORN) + 0", "N:2790954"},
        {"EMPTY(BORN)", "L:F"},
        {"ACTIVE", "L:T"},
        {".NOT. ACTIVE .OR. AGE = 37", "L:T"},
        {"IIF(ACTIVE, NAME, SPACE(20))", "C:Oscar Silva         "},
        {"NOTES", "M:6"},
        {"NOTES = 'x'", "E:The two sides of an operation do not match"},
        {"LEN(NOTES)", "E:Text needed for Argument 1 of LEN"},
        {"TYPE('NOTES') + TYPE('born')", "C:MD"},
        {"RECNO()", "N:4"},
        {"DELETED()", "L:F"},
        {"BOF() .OR. EOF()", "L:F"},
        {"NAME + AGE", "E:The two sides of an operation do not match"},
        {"AGE + BORN", "D:19701031"},
        {"NAME = 'Osc*' .AND. NAME = '*Silva' .AND. NAME = '*car S*'", "L:T"},
        {"NAME = '*Osc'", "L:F"},
        {"NAME > 'Oscar'", "L:T"},
    };
    for (const Case& c : fieldCases) EXPECT_EQ(EvalText(&link.Link, c.Expr), c.Want) << c.Expr;
    // Under the real link the error names the table path before "->NOPE", unlike the in-memory
    // table.
    EXPECT_EQ(EvalText(&link.Link, "TYPE('NOPE')"), "E:dBase field name is invalid - " + table.Path() + "->NOPE");
    // Record 2 is deleted, so DELETED() follows the record now loaded.
    table.GetRec(2);  // deleted
    EXPECT_EQ(EvalText(&link.Link, "DELETED() .AND. RECNO() = 2"), "L:T");
    table.GetRec(7);  // blank name, deleted
    // A blank name still has the field's full 20 characters.
    EXPECT_EQ(EvalText(&link.Link, "EMPTY(NAME) .AND. LEN(NAME) = 20"), "L:T");
    // Field names of the key, in order, for master/detail keys.
    TxbExpHandler h(&link.Link, false, "STR(AGE,3)+UPPER(NAME)+DTOS(BORN)");
    // Fields are listed in the order they appear in the key, each once, followed by ';'.
    EXPECT_EQ(h.ListByKind(xbkTableField), "AGE;NAME;BORN;");
}

// A blank date field reads as day 0 (the field layer's no date).
TEST(ExpressionFixture, BlankDateField) {
    // Record 55 has a blank BORN, so DTOS, DTOC and DOW give blanks and 0 instead of failing.
    REQUIRE_PEOPLE("ntx");
    XBO_dBaseFld table(kIndexFixtures + "ntx/PEOPLE.DBF", "", false, false);
    TxbDBFTableLink link(table);
    table.GetRec(55);  // listed with a blank date in BORNDT
    EXPECT_EQ(EvalText(&link.Link, "DTOS(BORN)"), "C:        ");
    EXPECT_EQ(EvalText(&link.Link, "EMPTY(BORN)"), "L:T");
    EXPECT_EQ(EvalText(&link.Link, "DOW(BORN)"), "N:0");
    EXPECT_EQ(EvalText(&link.Link, "DTOC(BORN)"), "C:          ");
    // The blank field, the blank literal and CTOD('') are one value, below every date.
    const Case cases[] = {
        {"BORN = CTOD('')", "L:T"},
        {"BORN # CTOD('')", "L:F"},
        {"BORN = {}", "L:T"},
        {"CTOD('') = BORN", "L:T"},
        {"BORN < CTOD('01/01/1980')", "L:T"},
        {"CTOD('') < CTOD('01/01/1980')", "L:T"},
        {"BORN >= CTOD('')", "L:T"},
        {"BORN > CTOD('')", "L:F"},
        {"DESCEND(BORN) = DESCEND(CTOD(''))", "L:T"},
        {"EMPTY(DESCEND(BORN))", "L:T"},
        {"DTOS(DESCEND(BORN))", "C:        "},
    };
    // Each case compares the blank field against the blank literal or CTOD(''); DESCEND keeps a
    // blank date blank.
    for (const Case& c : cases) EXPECT_EQ(EvalText(&link.Link, c.Expr), c.Want) << c.Expr;
}

// Filters over every record of the fixture table agree with the same test done apart.
TEST(ExpressionFixture, FiltersOverEveryRecord) {
    REQUIRE_PEOPLE("ntx");
    XBO_dBaseFld table(kIndexFixtures + "ntx/PEOPLE.DBF", "", false, false);
    TxbDBFTableLink link(table);
    auto bornKeys = ReadKeys("ntx", "BORNDT");
    ASSERT_EQ(bornKeys.size(), 2215u);
    // tight and spaced differ only in blanks, so any difference points at the tokenizer. The other
    // handlers check one blank-date rule each.
    TxbExpHandler tight(&link.Link, false, "AGE>40.AND.ACTIVE"), spaced(&link.Link, false, "AGE > 40 .AND. ACTIVE"),
        age(&link.Link, false, "AGE"), active(&link.Link, false, "ACTIVE"),
        blankEq(&link.Link, false, "BORN = CTOD('')"), blankNe(&link.Link, false, "BORN # CTOD('')"),
        empty(&link.Link, false, "EMPTY(BORN)"), before(&link.Link, false, "CTOD('') <= BORN"),
        after(&link.Link, false, "BORN > CTOD('')");
    // A non-boolean result fails the expectation inside and counts as false.
    auto boolOf = [](TxbExpHandler& h) {
        TxbExpValue v;
        TxbExpValue* r = h.Evaluate(v);
        EXPECT_TRUE(r && r->Type == xbtBoolean);
        return r && r->Boolean;
    };
    int selected = 0, blanks = 0, bad = 0;
    for (int32_t rec = 1; rec <= 2215; ++rec) {
        table.GetRec(rec);
        TxbExpValue a, b;
        age.Evaluate(a);
        active.Evaluate(b);
        // The expected filter result is computed from AGE and ACTIVE evaluated separately.
        const bool want = a.Number > 40 && b.Boolean;
        if (boolOf(tight) != want || boolOf(spaced) != want) ++bad;
        selected += want;
        const bool blank = bornKeys.at(rec) == "(blank date)";
        blanks += blank;
        // A blank BORN must be equal to CTOD(''), not unequal to it, and EMPTY; a non-blank one
        // must give the opposite of all three.
        if (boolOf(blankEq) != blank || boolOf(blankNe) == blank || boolOf(empty) != blank) ++bad;
        // CTOD('') <= BORN holds for every record, and BORN > CTOD('') fails exactly for the blank
        // ones.
        if (!boolOf(before) || boolOf(after) == blank) ++bad;
    }
    EXPECT_EQ(bad, 0);
    // These bounds ensure the filter selects some records but not all, and that blank dates occur,
    // so the loop's checks are not vacuous.
    EXPECT_GT(selected, 0);
    EXPECT_LT(selected, 2215);
    EXPECT_GT(blanks, 0);
}

}  // namespace
