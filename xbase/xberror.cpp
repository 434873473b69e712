/*
 * Maps engine error codes to messages and hands each error to a replaceable procedure that by
 * default throws, formats and parses dates by pattern, and converts the day numbers of TxbDBFDate
 * to and from the eight-digit text that DBF files store. Day numbers are Julian days: a TDateTime
 * plus Offset. Stored text goes through the closed forms daysFromCivil and civilFromDays, counted
 * from kJulian1970. Display text goes through FormatDate and StrToDate, using DBFDate's
 * ShortDateFormat and DateSeparator. DBFDate hands out one shared instance.
 */
#include "xbase/xberror.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace xbase {

namespace {

struct ErrorRow {
    int32_t code;
    const char* message;
};

// Searched first row first.
constexpr ErrorRow kErrorTable[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {32, "File access denied"},
    {33, "Record locked by another user"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {152, "Drive not ready"},
    {162, "Hardware failure"},
    {183, "File already exists"},
    {1001, "dBase DBF file header invalid"},
    {1002, "dBase record request beyond EOF"},
    {1003, "dBase field name is invalid"},
    {1004, "dBase field is of incorrect type"},
    {1005, "dBase memo record has format error"},
    {1006, "Formula expression cannot be translated"},
    {1007, "Index file corrupted"},
    {1011, "Number too large to fit in field"},
    {1269, rsPasswordForPlain},
    {1270, rsNoPassword},
    {1271, rsBadPassword},
};

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// ASCII only, so format letters match in either case without depending on the locale that tolower
// would consult.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// A linear scan that stops at the first match. Codes not listed give null, which EngineErrorText
// takes as the cue for its generic "XB Error" text.
const char* ErrorTableMessage(int32_t code) {
    for (const auto& row : kErrorTable)
        if (row.code == code) return row.message;
    return nullptr;
}

// The zero test is needed because strchr also finds the terminating null, so a zero char would
// otherwise count as a member of either set.
bool IsTrueChar(char c) { return c != 0 && std::strchr(xbTrueChars, c) != nullptr; }
bool IsFalseChar(char c) { return c != 0 && std::strchr(xbFalseChars, c) != nullptr; }

// ---- error procedure ---------------------------------------------------------------

std::atomic<TxbErrorProc> EngineErrorProc{&DefaultErrorProc};

// Example: code 2 with info "a.dbf" gives "File not found - a.dbf". An unlisted code 7 with a
// subcode other than xbsNone, say 3, and info "abc" gives "XB Error 7, SubCode 3.\r abc>3".
std::string EngineErrorText(int32_t code, int32_t subcode, const char* info) {
    std::string infoText = info ? info : "";
    if (const char* msg = ErrorTableMessage(code)) return std::string(msg) + " - " + infoText;
    std::string s = "XB Error " + std::to_string(code);
    if (subcode != xbsNone) s += ", SubCode " + std::to_string(subcode);
    s += ".";
    s += '\r';
    if (!infoText.empty()) s += " " + infoText + ">" + std::to_string(subcode);
    return s;
}

// Never returns normally. A negative subcode other than xbsNone marks a runtime error: codes above
// 255 throw ERangeError, the rest throw ERunError. Every other error throws EXbError with
// EngineErrorText's message.
void DefaultErrorProc(int32_t code, int32_t subcode, const char* info) {
    if (subcode < 0 && subcode != xbsNone) {
        if (code > 255) throw ERangeError("Range check error");
        throw ERunError(rtl::Format("Runtime error %d", int(code)));
    }
    throw EXbError(EngineErrorText(code, subcode, info));
}

// The procedure is loaded atomically so another thread may swap it meanwhile; null falls back to
// the default. If an installed procedure returns, this call returns too and the caller carries on.
void ReportEngineError(int32_t code, int32_t subcode, const char* info) {
    TxbErrorProc proc = EngineErrorProc.load();
    if (!proc) proc = &DefaultErrorProc;
    proc(code, subcode, info);
}

void ReportEngineError(int32_t code, int32_t subcode, const std::string& info) {
    ReportEngineError(code, subcode, info.c_str());
}

// ---- date formatting -------------------------------------------------------------------

namespace {
// value with leading zeros to width digits; dates are formatted for every record shown, so
// this stays off the printf path.
void appendPadded(std::string& out, int value, int width) {
    // The digit buffer holds four digits, so values outside 0..9999 take the slower Format path.
    // Width is a minimum, not a cut: (7, 2) gives "07", but (2024, 2) gives "2024".
    if (value < 0 || value > 9999) {
        out += rtl::Format("%0*d", width, value);
        return;
    }
    char digits[4];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}
}  // namespace

// Scans the format left to right. Quoted text is copied without its quotes, and an unclosed quote
// runs to the end. '/' becomes dateSeparator, and any other character is copied. A run of d, m or
// y letters, in either case, is read as one token. Example: "dd/mm/yyyy" with '.' on 5 March 2024
// gives "05.03.2024".
std::string FormatDate(std::string_view format, rtl::TDateTime date, char dateSeparator) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    const int dow = rtl::DayOfWeek(date);
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lc = lowerAscii(c);
        if (c == '"' || c == '\'') {
            size_t j = format.find(c, i + 1);
            if (j == std::string_view::npos) j = format.size();
            out.append(format.substr(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        if (c == '/') {
            out += dateSeparator;
            ++i;
            continue;
        }
        if (lc == 'd' || lc == 'm' || lc == 'y') {
            size_t n = 1;
            while (i + n < format.size() && lowerAscii(format[i + n]) == lc) ++n;
            i += n;
            if (lc == 'y') {
                // A single y also gives two digits; three or more give the full year padded to
                // four.
                if (n <= 2) appendPadded(out, y % 100, 2);
                else appendPadded(out, y, 4);
            } else if (lc == 'm') {
                if (n == 1) out += std::to_string(m);
                else if (n == 2) appendPadded(out, m, 2);
                else if (m >= 1 && m <= 12) out += (n == 3 ? kShortMonths : kLongMonths)[m - 1];
            } else {
                if (n == 1) out += std::to_string(d);
                else if (n == 2) appendPadded(out, d, 2);
                else if (dow >= 1 && dow <= 7) out += (n == 3 ? kShortDays : kLongDays)[dow - 1];
            }
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Reads two or three digit groups of at most four digits each, in the order the format names y, m
// and d. Leading spaces are skipped. Groups must be split by at least one dateSeparator, and
// spaces may surround it. A missing year means the current year. Any failure throws EConvertError
// quoting the text.
rtl::TDateTime StrToDate(std::string_view text, std::string_view format, char dateSeparator) {
    auto fail = [&]() -> rtl::EConvertError {
        return rtl::EConvertError("'" + std::string(text) + "' is not a valid date");
    };
    // Order of the parts as the format names them.
    std::string order;
    for (char c : format) {
        char lc = lowerAscii(c);
        if ((lc == 'y' || lc == 'm' || lc == 'd') && order.find(lc) == std::string::npos) order += lc;
    }
    // Formats that lack one of the three letters fall back to month, day, year.
    if (order.size() != 3) order = "mdy";

    std::vector<int> values;
    std::vector<int> digits;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') throw fail();
        int v = 0, n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (n >= 4) throw fail();
            v = v * 10 + (text[i] - '0');
            ++n;
            ++i;
        }
        values.push_back(v);
        digits.push_back(n);
        size_t seps = 0;
        while (i < text.size() && (text[i] == dateSeparator || text[i] == ' ')) {
            if (text[i] == dateSeparator) ++seps;
            ++i;
        }
        // Spaces alone do not split groups: "12 25" fails, while "12/25 " passes because nothing
        // follows the trailing space.
        if (i < text.size() && seps == 0) throw fail();
    }
    if (values.size() < 2 || values.size() > 3) throw fail();

    int curY = 0, curM = 0, curD = 0;
    rtl::DecodeDate(rtl::Date(), curY, curM, curD);
    int y = curY, m = 0, d = 0;
    int yDigits = 4;
    if (values.size() == 3) {
        for (size_t k = 0; k < 3; ++k) {
            if (order[k] == 'y') { y = values[k]; yDigits = digits[k]; }
            else if (order[k] == 'm') m = values[k];
            else d = values[k];
        }
    } else {
        // Without a year the remaining two keep the format's order.
        size_t k = 0;
        for (char part : order) {
            if (part == 'y') continue;
            if (part == 'm') m = values[k];
            else d = values[k];
            ++k;
        }
    }
    // yDigits stays 4 when no year was given, so the current year is never shifted. Example in
    // 2024: base 1974 and century 1900, so "75" becomes 1975 while "74" becomes 1974, which is not
    // past base, and then 2074. A written "0005" keeps year 5.
    if (yDigits <= 2) {
        // Two-digit year: the century that puts it within 50 years of this year.
        int base = curY - 50;
        int century = base - base % 100;
        y += century;
        if (y <= base) y += 100;
    }
    rtl::TDateTime out;
    // Rejects impossible dates such as month 13 or 30 February.
    if (!rtl::TryEncodeDate(y, m, d, out)) throw fail();
    return out;
}

// ---- TxbDBFDate ---------------------------------------------------------------------------

namespace {

// The Julian day of 1 January 1970.
constexpr int64_t kJulian1970 = 2440588;

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar, and back: closed
// forms, for the conversions that run once per record in index builds.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March so the leap day falls last, and groups days into 400-year eras of
    // 146097 days. Trace for 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil. The era expression floors for negative z, so dates before
// 0000-03-01 come out right.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool leapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

// Chosen so that a TDateTime day plus Offset is the Julian day; the methods below subtract it to
// go back.
TxbDBFDate::TxbDBFDate() {
    // 2444240 is the Julian day of 1 January 1980.
    Offset = 2444240 - int32_t(rtl::EncodeDate(1980, 1, 1));
}

void TxbDBFDate::JulianToYMD(int32_t day, int& year, int& month, int& dayOfMonth) const {
    rtl::DecodeDate(double(int64_t(day) - Offset), year, month, dayOfMonth);
}

int32_t TxbDBFDate::Today() const { return int32_t(rtl::Date()) + Offset; }

// Day 0 or below is the empty date, which has no weekday, so 0 is returned.
int TxbDBFDate::DayOfWeekOf(int32_t day) const {
    if (day <= 0) return 0;
    return rtl::DayOfWeek(double(int64_t(day) - Offset));
}

std::string TxbDBFDate::JulianToStorage(int32_t day) const {
    std::string out(8, ' ');
    JulianToStorage(day, out.data());
    return out;
}

// Writes YYYYMMDD into eight chars, leaving all blanks for the empty date or a year that does not
// fit. Example: day 2440588 gives "19700101".
void TxbDBFDate::JulianToStorage(int32_t day, char* out) const {
    std::memset(out, ' ', 8);
    if (day <= 0) return;
    int64_t y;
    int m, d;
    civilFromDays(int64_t(day) - kJulian1970, y, m, d);
    // Years outside four digits cannot be stored in eight characters.
    if (y < 1 || y > 9999) return;
    // Digits written directly: this runs once per record when an index key holds a date.
    for (int i = 3; i >= 0; --i, y /= 10) out[i] = char('0' + y % 10);
    out[4] = char('0' + m / 10);
    out[5] = char('0' + m % 10);
    out[6] = char('0' + d / 10);
    out[7] = char('0' + d % 10);
}

// Upper-cases ShortDateFormat, then inserts Y at the first Y until "YYYY" appears, so stored years
// always show in full. "M/D/YY" becomes "M/D/YYYY"; with no Y at all, "DD.MM" becomes "YYYYDD.MM".
std::string TxbDBFDate::DisplayFormat() const {
    std::string fmt = rtl::UpperCase(ShortDateFormat);
    size_t pos = fmt.find('Y');
    if (pos == std::string::npos) pos = 0;
    while (fmt.find("YYYY") == std::string::npos) fmt.insert(pos, 1, 'Y');
    return fmt;
}

std::string TxbDBFDate::JulianToDisplay(int32_t day) const {
    std::string fmt = DisplayFormat();
    // Blanks as wide as the format keep empty dates aligned with filled ones.
    if (day <= 0) return std::string(fmt.size(), ' ');
    return FormatDate(fmt, double(int64_t(day) - Offset), DateSeparator);
}

// Accepts exactly eight digits as YYYYMMDD that name a real date, with February 29 only in leap
// years: "20240229" passes and "20230229" fails.
bool StoredDateParts(std::string_view text, int& year, int& month, int& day) {
    if (text.size() != 8) return false;
    int v[8];
    for (size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v[i] = text[i] - '0';
    }
    year = ((v[0] * 10 + v[1]) * 10 + v[2]) * 10 + v[3];
    month = v[4] * 10 + v[5];
    day = v[6] * 10 + v[7];
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
           day <= kMonthDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

// Trailing blanks are trimmed first, and empty or all-zero text is the empty date, 0. Eight digits
// are read as the stored form. Anything else is parsed by ShortDateFormat, which throws
// EConvertError on bad text.
int32_t TxbDBFDate::TextToJulian(std::string_view text) const {
    std::string_view t = text;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.empty() || t == "00000000") return 0;
    double value = 0;
    bool allDigits = t.size() == 8;
    for (char c : t)
        if (c < '0' || c > '9') allDigits = false;
    if (allDigits) {
        int y, m, d;
        // A date that does not exist counts as day 0 of the calendar.
        if (StoredDateParts(t, y, m, d)) return int32_t(daysFromCivil(y, m, d) + kJulian1970);
    } else {
        value = StrToDate(t, ShortDateFormat, DateSeparator);
    }
    // Offset turns the parsed TDateTime into a Julian day, and trunc drops any time of day.
    return int32_t(std::trunc(double(Offset) + value));
}

// A function-local static: built on the first call, with initialisation that C++11 makes
// thread-safe.
TxbDBFDate& DBFDate() {
    static TxbDBFDate instance;
    return instance;
}

}  // namespace xbase
