/*
 * Checks the engine's error reporting and its dBase date converter. DefaultErrorProc builds a
 * message from the error table or a fallback text and raises it. EngineErrorProc holds the
 * replaceable procedure that ReportEngineError calls, and each test that swaps it puts the old one
 * back. Dates travel between day numbers and the eight-digit storage text through DBFDate(). A
 * brute-force test compares those conversions with reference versions built on the run-time
 * calendar routines.
 */
#include "xbase/xberror.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtl/sysutils.h"

namespace {

using namespace xbase;

// Gives the message of the EXbError that DefaultErrorProc raises. If it returns normally, the
// sentinel text makes the comparison fail visibly rather than matching an empty expected string.
// Other exception types propagate to the test.
std::string raised(int32_t code, int32_t subcode, const char* info) {
    try {
        DefaultErrorProc(code, subcode, info);
    } catch (const EXbError& e) {
        return e.Message;
    }
    return "<nothing raised>";
}

// Codes with a table row give "text - info", and a null info leaves nothing after the dash. Codes
// without a row (2002, 221) give the fallback "XB Error code, SubCode n.\r info>subcode". A
// negative subcode drops the SubCode part, and a null or empty info drops the info line.
TEST(XbErrorProc, TableAndFallbackTexts) {
    struct Case {
        int32_t code, subcode;
        const char* info;
        std::string expected;
    } cases[] = {
        {33, 1101, "C:\\T.DBF", "Record locked by another user - C:\\T.DBF"},
        {32, 1107, "X", "File access denied - X"},
        {2, 6101, nullptr, "File not found - "},
        {1001, 1204, "N", "dBase DBF file header invalid - N"},
        {1270, -7, "F", std::string(rsNoPassword) + " - F"},
        {2002, 1101, "X", "XB Error 2002, SubCode 1101.\r X>1101"},
        {2002, -7, nullptr, "XB Error 2002.\r"},
        {2002, -7, "", "XB Error 2002.\r"},
        {221, 1207, "T.DBF", "XB Error 221, SubCode 1207.\r T.DBF>1207"},
    };
    for (const auto& c : cases) EXPECT_EQ(raised(c.code, c.subcode, c.info), c.expected) << c.code;
}

TEST(XbErrorProc, FirstRowWinsAndNegativeSubcodesRaiseRunErrors) {
    // Code 5 yields the same text as code 32 in the table cases.
    EXPECT_STREQ(ErrorTableMessage(5), "File access denied");
    EXPECT_STREQ(ErrorTableMessage(1011), "Number too large to fit in field");
    EXPECT_EQ(ErrorTableMessage(999), nullptr);
    // Negative subcodes raise run-time error types rather than EXbError: -1 gives ERunError, -2
    // gives ERangeError.
    EXPECT_THROW(DefaultErrorProc(100, -1, nullptr), ERunError);
    EXPECT_THROW(DefaultErrorProc(300, -2, nullptr), ERangeError);
}

std::vector<std::string> g_seen;
void recordingProc(int32_t code, int32_t subcode, const char* info) {
    // A null info is recorded as "(none)", so a missing argument is told apart from an empty
    // string.
    g_seen.push_back(std::to_string(code) + "/" + std::to_string(subcode) + "/" + (info ? info : "(none)"));
}

TEST(XbErrorProc, ReplaceableProcedureReceivesReports) {
    g_seen.clear();
    // exchange returns the procedure in place so it can be restored.
    TxbErrorProc old = EngineErrorProc.exchange(&recordingProc);
    ReportEngineError(1003, 1298, std::string("T.DBF->X"));
    ReportEngineError(5, 1109);
    // Restored before any ASSERT, because a failing ASSERT leaves the test early and would
    // otherwise leave recordingProc installed for later tests.
    EngineErrorProc.store(old);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], "1003/1298/T.DBF->X");
    EXPECT_EQ(g_seen[1], "5/1109/(none)");
    // With the default procedure back, the same report raises again.
    EXPECT_THROW(ReportEngineError(5, 1109), EXbError);
}

TEST(XbDate, OffsetAndStorage) {
    const TxbDBFDate& d = DBFDate();
    EXPECT_EQ(d.Offset, 2415019);
    EXPECT_EQ(d.JulianToStorage(0), "        ");
    EXPECT_EQ(d.JulianToStorage(-5), "        ");
    EXPECT_EQ(d.JulianToStorage(2451604), "20000229");
    EXPECT_EQ(d.DayOfWeekOf(2451545), 7);
    EXPECT_EQ(d.DayOfWeekOf(2451546), 1);
    EXPECT_EQ(d.DayOfWeekOf(0), 0);
    int y, m, dd;
    d.JulianToYMD(2444240, y, m, dd);
    // Packs the date into one comparable number, e.g. 1980, 1, 1 becomes 19800101.
    EXPECT_EQ(y * 10000 + m * 100 + dd, 19800101);
    // A day number far beyond year 9999 stores no date rather than a ninth digit.
    EXPECT_EQ(d.JulianToStorage(2147483647), "        ");
}

TEST(XbDate, TextToJulianCases) {
    const TxbDBFDate& d = DBFDate();
    EXPECT_EQ(d.TextToJulian("20000229"), 2451604);
    EXPECT_EQ(d.TextToJulian("20000229   "), 2451604);
    // An eight-digit text that is not a real date yields Offset, just as referenceJulian does when
    // TryEncodeDate fails and the value stays 0.
    EXPECT_EQ(d.TextToJulian("19991340"), 2415019);
    EXPECT_EQ(d.TextToJulian("19990229"), 2415019);
    EXPECT_EQ(d.TextToJulian("        "), 0);
    EXPECT_EQ(d.TextToJulian(""), 0);
    // All zeros means no date (0), unlike the impossible dates above.
    EXPECT_EQ(d.TextToJulian("00000000"), 0);
    // Not eight digits: the short-date parser under mm/dd/yyyy.
    EXPECT_EQ(d.TextToJulian("02/29/2000"), 2451604);
    EXPECT_THROW(d.TextToJulian("2000022"), rtl::EConvertError);
    EXPECT_THROW(d.TextToJulian("13/45/2000"), rtl::EConvertError);
    EXPECT_THROW(d.TextToJulian("abc"), rtl::EConvertError);
    EXPECT_EQ(d.TextToJulian("01/01/1800"), 2378497);
}

// The date conversions in closed form give what the calendar routines give, byte for byte:
// the old forms, through the run-time library, are kept here as the reference.
std::string referenceStorage(int32_t day) {
    if (day <= 0) return std::string(8, ' ');
    int y, m, d;
    DBFDate().JulianToYMD(day, y, m, d);
    if (y < 1 || y > 9999) return std::string(8, ' ');
    return rtl::Format("%04d%02d%02d", y, m, d);
}

int32_t referenceJulian(const std::string& digits) {
    // Expects exactly eight digits: year, month and day are taken by position.
    const int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    rtl::TDateTime dt;
    // A failed encode leaves value 0, so every impossible date maps to Offset.
    double value = rtl::TryEncodeDate(y, m, d, dt) ? dt : 0;
    return int32_t(std::trunc(double(DBFDate().Offset) + value));
}

TEST(XbDate, StorageTextsMatchTheCalendarRoutinesOverEveryYear) {
    const TxbDBFDate& dates = DBFDate();
    const int32_t first = 1721426, last = 5373484;  // 1 January 1, 31 December 9999
    int bad = 0;
    auto check = [&](int32_t day) {
        const std::string text = dates.JulianToStorage(day);
        // Every mismatch is counted, but only the first nine are reported, to keep a systematic
        // fault from flooding the output.
        if (text != referenceStorage(day) && ++bad < 10) ADD_FAILURE() << day << ": " << text;
        // The round trip is checked only for non-blank text, since blank text maps back to 0.
        if (text[0] != ' ' && dates.TextToJulian(text) != day && ++bad < 10) ADD_FAILURE() << text;
    };
    // Covers both sides of the edges: around day 0, past the first and last storable days (where
    // blanks are expected), and every seventh day between them.
    for (int32_t day = -3; day <= 3; ++day) check(day);
    for (int32_t day = first - 400; day < first + 800; ++day) check(day);
    for (int32_t day = first; day <= last; day += 7) check(day);
    for (int32_t day = last - 800; day <= last + 400; ++day) check(day);
    // Leap days and the days around them, century years included.
    for (int y : {4, 100, 200, 400, 1600, 1700, 1900, 2000, 2100, 2400, 9996})
        for (int32_t day = referenceJulian(rtl::Format("%04d0225", y)); day < referenceJulian(rtl::Format("%04d0305", y)); ++day)
            check(day);
    // Every digit text, dates that do not exist among them.
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Months 0..13 and days 0..32 are drawn, so invalid months and days are exercised. The
        // fixed seed makes each run test the same texts.
        const std::string t = rtl::Format("%04u%02u%02u", unsigned(rng() % 10000), unsigned(rng() % 14), unsigned(rng() % 33));
        // Skipped because TextToJulian gives 0 for it, while the reference gives Offset.
        if (t == "00000000") continue;
        if (dates.TextToJulian(t) != referenceJulian(t) && ++bad < 10) ADD_FAILURE() << t;
    }
    EXPECT_EQ(bad, 0);
}

TEST(XbDate, DisplayWidensYearAndBlanksNoDate) {
    TxbDBFDate d;  // a private converter, so the shared one keeps its settings
    d.ShortDateFormat = "d.m.yy";
    d.DateSeparator = '.';
    // The display format widens a two-digit year to four and uses the separator, so "d.m.yy" with
    // '.' becomes "D.M.YYYY".
    EXPECT_EQ(d.DisplayFormat(), "D.M.YYYY");
    EXPECT_EQ(d.JulianToDisplay(2451604), "29.2.2000");
    EXPECT_EQ(d.JulianToDisplay(0), std::string(8, ' '));
    EXPECT_EQ(d.TextToJulian("29.2.2000"), 2451604);
    d.ShortDateFormat = "yyyy/mm/dd";
    d.DateSeparator = '-';
    // The '/' in the format is written as DateSeparator, giving "2000-02-29" here.
    EXPECT_EQ(d.JulianToDisplay(2451604), "2000-02-29");
    EXPECT_EQ(d.TextToJulian("2000-02-29"), 2451604);
    EXPECT_EQ(DBFDate().JulianToDisplay(2451604), "02/29/2000");
}

TEST(XbDate, TodayRoundTrips) {
    int32_t t = DBFDate().Today();
    // Only a lower bound is checked, since the current date varies.
    EXPECT_GT(t, 2460000);
    EXPECT_EQ(DBFDate().TextToJulian(DBFDate().JulianToStorage(t)), t);
}

TEST(XbDate, FormatAndParseHelpers) {
    rtl::TDateTime dt = rtl::EncodeDate(2024, 3, 5);
    EXPECT_EQ(FormatDate("dddd d mmmm yyyy 'at' mmm/dd", dt), "Tuesday 5 March 2024 at Mar/05");
    // The two-digit year 24 reads as 2024. Too many fields or an over-long number raise
    // EConvertError.
    EXPECT_EQ(StrToDate("3/5/24", "m/d/yy"), dt);
    EXPECT_THROW(StrToDate("3/5/24/1", "m/d/yy"), rtl::EConvertError);
    EXPECT_THROW(StrToDate("12345/1/1", "m/d/yy"), rtl::EConvertError);
}

}  // namespace
