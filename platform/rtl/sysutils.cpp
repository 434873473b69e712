/*
 * Runtime helpers: error messages and exceptions, printf formatting, ASCII and Latin-1 case
 * handling, number parsing, calendar dates, DOS file times and paths split on '/'. Each Try
 * function reports failure with false, and its plain counterpart throws EConvertError under the
 * same rules. A TDateTime is a day count with the time as its fraction, day 0 being 1899-12-30;
 * TryEncodeDate and DecodeDate share the 693594 offset, and the Unix, local time and file date
 * conversions build on them.
 */
#include "platform/rtl/sysutils.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace rtl {

// Throws EAbort with an empty message.
void Abort() { throw EAbort(""); }

std::string SysErrorMessage(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf));
}

// err 0 takes errno instead; a context of "open" gives "open: " followed by the system message.
void RaiseLastOSError(int err, std::string_view context) {
    if (err == 0) err = errno;
    std::string msg = SysErrorMessage(err);
    if (!context.empty()) msg = std::string(context) + ": " + msg;
    throw EOSError(msg);
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // The first pass, with a null buffer, only measures; the copy made by va_copy is needed
    // because that pass consumes ap. A negative or zero count returns an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // n + 1 leaves room for the terminator, which std::string keeps after its last character.
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    }
    va_end(ap2);
    return out;
}

// ---- text -------------------------------------------------------------------

static char upAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
// Only A to Z change; bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact.
static char lowAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = upAscii(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowAscii(c);
    return r;
}

// Latin-1 letters in UTF-8 are C3 80..C3 BF; upper case C3 80..9E (except C3 97 ×),
// lower case C3 A0..BE (except C3 B7 ÷).
std::string AnsiUpperCase(std::string_view s) {
    std::string r(s);
    // After a C3 lead byte the second byte is adjusted and skipped: é (C3 A9) becomes É (C3 89); ÿ
    // (C3 BF) is outside the range and stays. Other bytes go through upAscii, which leaves
    // non-ASCII alone.
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c == 0xC3 && i + 1 < r.size()) {
            unsigned char d = static_cast<unsigned char>(r[i + 1]);
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) r[i + 1] = char(d - 0x20);
            ++i;
        } else {
            r[i] = upAscii(r[i]);
        }
    }
    return r;
}

std::string AnsiLowerCase(std::string_view s) {
    std::string r(s);
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c == 0xC3 && i + 1 < r.size()) {
            unsigned char d = static_cast<unsigned char>(r[i + 1]);
            // ß (C3 9F) lies just past the upper range and is left as it is.
            if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = char(d + 0x20);
            ++i;
        } else {
            r[i] = lowAscii(r[i]);
        }
    }
    return r;
}

// Bytes compare after ASCII upper-casing; when one is a prefix of the other the shorter sorts
// first, so "abc" against "ABCD" gives -1. Only -1, 0 or 1 is returned.
int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(upAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(upAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

int AnsiCompareText(std::string_view a, std::string_view b) {
    // Both sides are upper-cased with the Latin-1 rules, then compared byte by byte.
    std::string x = AnsiUpperCase(a), y = AnsiUpperCase(b);
    int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits) {
    // digits is a minimum width that never truncates: IntToHex(0x1234, 2) gives "1234".
    return Format("%0*llX", digits, static_cast<unsigned long long>(v));
}

// Accepts surrounding space, a sign, and a "$" or "0x" hex prefix: "-$FF" gives -255. A prefix
// with no digits, or letters in a decimal number, fails.
bool TryStrToInt64(std::string_view s, int64_t& out) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    const char* p = t.c_str();
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    int base = 10;
    if (*p == '$') { base = 16; ++p; }
    else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) { base = 16; p += 2; }
    if (!*p) return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        // Checked before multiplying, so the magnitude never wraps past 64 bits.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    if (neg) {
        if (v > uint64_t(INT64_MAX) + 1) return false;
        // A magnitude of 2^63 cannot be negated as int64_t, so it maps straight to INT64_MIN.
        out = v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
    } else {
        if (v > uint64_t(INT64_MAX)) return false;
        out = int64_t(v);
    }
    return true;
}

int64_t StrToInt64(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

int StrToInt(std::string_view s) {
    int64_t v;
    // Values beyond 32 bits fail like text that is not a number.
    if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return int(v);
}

int StrToIntDef(std::string_view s, int def) {
    int64_t v;
    if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return def;
    return int(v);
}

bool TryStrToFloat(std::string_view s, double& out) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be consumed; ERANGE rejects overflow and underflow, and isfinite
    // rejects the infinity and NaN spellings strtod accepts.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

double StrToFloat(std::string_view s) {
    double v;
    if (!TryStrToFloat(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
    return v;
}

std::string FloatToStr(double v) {
    // Fifteen significant digits with a lower-case exponent: 1e20 gives "1e+20".
    std::string r = Format("%.15g", v);
    return r;
}

std::string StringReplaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so replacing "a" with "aa" in "aa" gives
        // "aaaa" instead of looping.
        pos += to.size();
    }
    return s;
}

// Always yields at least one element: "a,,b" gives "a", "", "b"; an empty string gives one empty
// element; a trailing separator adds a trailing empty one.
std::vector<std::string> SplitString(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && CompareText(s.substr(0, prefix.size()), prefix) == 0;
}

bool EndsText(std::string_view suffix, std::string_view s) {
    return s.size() >= suffix.size() && CompareText(s.substr(s.size() - suffix.size()), suffix) == 0;
}

// ---- dates and times ----------------------------------------------------------

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 to 12 has 0 days, which makes TryEncodeDate fail.
    if (m < 1 || m > 12) return 0;
    return days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Day of the year from the cumulative table, plus a leap day after February; whole earlier
    // years then add 365 each and the Gregorian leap days. 1899-12-30 sums to 693594, hence day 0;
    // 1900-01-01 sums to 693596, day 2.
    int64_t days = d + cum[m - 1] + (m > 2 && IsLeapYear(y) ? 1 : 0);
    int64_t yy = y - 1;
    days += yy * 365 + yy / 4 - yy / 100 + yy / 400;
    out = double(days - 693594);
    return true;
}

TDateTime EncodeDate(int y, int m, int d) {
    TDateTime r;
    if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int h, int mi, int s, int ms, TDateTime& out) {
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
    // Milliseconds over a day's 86400000: noon gives 0.5.
    out = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / 86400000.0;
    return true;
}

TDateTime EncodeTime(int h, int mi, int s, int ms) {
    TDateTime r;
    if (!TryEncodeTime(h, mi, s, ms, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    // floor sends 12:00 on 1899-12-29 (-0.5) to day -1, not day 0.
    int64_t days = int64_t(std::floor(dt)) + 693594;  // days since 0001-01-01, day 1 = Jan 1
    if (days <= 0) { year = month = day = 0; return; }
    int64_t t = days - 1;
    int64_t y = 1;
    int64_t n400 = t / 146097; t %= 146097; y += n400 * 400;
    // The last day of a 400-year cycle would give n100 = 4; capping at 3 keeps it in the cycle's
    // last century. The cap on n1 does the same for the leap day ending a four-year cycle. Day 0
    // traces to 1899, a remainder of 363 days, then December 30.
    int64_t n100 = t / 36524; if (n100 == 4) n100 = 3; t -= n100 * 36524; y += n100 * 100;
    int64_t n4 = t / 1461; t %= 1461; y += n4 * 4;
    int64_t n1 = t / 365; if (n1 == 4) n1 = 3; t -= n1 * 365; y += n1;
    int m = 1;
    while (t >= DaysInMonth(int(y), m)) { t -= DaysInMonth(int(y), m); ++m; }
    year = int(y);
    month = m;
    day = int(t) + 1;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    double frac = dt - std::floor(dt);
    int64_t ms = int64_t(std::llround(frac * 86400000.0));
    // A fraction that rounds up to a whole day is held at 23:59:59.999 instead of becoming hour
    // 24.
    if (ms >= 86400000) ms = 86399999;
    hour = int(ms / 3600000);
    min = int(ms / 60000 % 60);
    sec = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

int DayOfWeek(TDateTime d) {
    int64_t days = int64_t(std::floor(d));
    // 1 is Sunday and 7 Saturday; the double modulo keeps negative days in range, so day 0 gives
    // ((-1 % 7) + 7) % 7 + 1 = 7.
    int r = int(((days - 1) % 7 + 7) % 7) + 1;  // 1899-12-30 was a Saturday (7)
    return r;
}

TDateTime TimeTToLocalDateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    TDateTime d = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // A leap second (tm_sec 60) is held at 59, since EncodeTime rejects 60.
    return d + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, 0);
}

std::time_t LocalDateTimeToTimeT(TDateTime d) {
    int y, m, dd, h, mi, s, ms;
    DecodeDate(d, y, m, dd);
    DecodeTime(d, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = dd;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime decide whether daylight saving applies; milliseconds are dropped.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TDateTime Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Only whole milliseconds of the microseconds are added.
    return TimeTToLocalDateTime(tv.tv_sec) + (tv.tv_usec / 1000) / 86400000.0;
}

TDateTime Date() { return std::floor(Now()); }

// Seconds become a fraction of days added to UnixDateDelta; DateTimeToUnix rounds back to the
// nearest second.
TDateTime UnixToDateTime(int64_t seconds) { return UnixDateDelta + double(seconds) / 86400.0; }

int64_t DateTimeToUnix(TDateTime d) { return int64_t(std::llround((d - UnixDateDelta) * 86400.0)); }

uint32_t DateTimeToFileDate(TDateTime d) {
    int y, m, dd, h, mi, s, ms;
    DecodeDate(d, y, m, dd);
    DecodeTime(d, h, mi, s, ms);
    if (y < 1980 || y > 2107) return 0;
    // High word: year - 1980 in seven bits, month in four, day in five. Low word: hour in five,
    // minute in six, seconds halved in five, so 59 seconds stores 29 and reads back as 58. Years
    // outside 1980 to 2107 give 0.
    uint32_t date = uint32_t((y - 1980) << 9 | m << 5 | dd);
    uint32_t time = uint32_t(h << 11 | mi << 5 | s / 2);
    return date << 16 | time;
}

bool TryFileDateToDateTime(uint32_t dos, TDateTime& out) {
    unsigned date = dos >> 16, time = dos & 0xFFFF;
    TDateTime d, t;
    // Fields out of range fail: the value 0 has month 0, and a seconds field of 30 reads as 60.
    if (!TryEncodeDate(int(date >> 9) + 1980, int(date >> 5 & 15), int(date & 31), d)) return false;
    if (!TryEncodeTime(int(time >> 11), int(time >> 5 & 63), int(time & 31) * 2, 0, t)) return false;
    out = d + t;
    return true;
}

TDateTime FileDateToDateTime(uint32_t dos) {
    TDateTime r;
    if (!TryFileDateToDateTime(dos, r)) throw EConvertError("Invalid DOS date/time");
    return r;
}

// ---- files and paths ----------------------------------------------------------

std::string ExtractFilePath(std::string_view path) {
    // Keeps the trailing slash: "/a/b.txt" gives "/a/", where ExtractFileDir gives "/a" but keeps
    // "/" for a file at the root.
    size_t p = path.rfind('/');
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view path) {
    size_t p = path.rfind('/');
    if (p == std::string_view::npos) return {};
    if (p == 0) return "/";
    return std::string(path.substr(0, p));
}

std::string ExtractFileName(std::string_view path) {
    size_t p = path.rfind('/');
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.d/b" has no extension, while
    // ".bashrc" is taken whole as one.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // ext carries its own dot; a path without an extension just gets ext appended.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(path) + std::string(ext);
    return std::string(path.substr(0, dot)) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string ExpandFileName(std::string_view path) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::current_path() / p;
    // Resolves "." and ".." textually, without touching the file system or following links.
    return p.lexically_normal().string();
}

bool FileExists(const std::string& path) {
    struct stat st;
    // stat follows symbolic links; only a regular file counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // Errors are ignored; the result is whether the directory exists afterwards, so an existing
    // one gives true.
    std::filesystem::create_directories(path, ec);
    return DirectoryExists(path);
}

// Each is true on success; on failure the system call leaves errno set.
bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
bool RemoveDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

int64_t FileSizeOf(const std::string& path) {
    struct stat st;
    // -1 when stat fails.
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

std::string GetTempDir() {
    const char* t = std::getenv("TMPDIR");
    // TMPDIR when set and not empty, else /tmp, with a trailing slash added.
    return IncludeTrailingPathDelimiter(t && *t ? t : "/tmp");
}

}  // namespace rtl
