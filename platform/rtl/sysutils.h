// The class library's basic services: exceptions, text, numbers, dates, files and paths.
// Text is 8-bit: UTF-8 on this platform stands for the user's ANSI code page.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// ---- exceptions -------------------------------------------------------------

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// Declares an exception class that takes a message; Base may be namespace-qualified.
#define RTL_EXCEPTION(Name, Base)                     \
    class Name : public Base {                        \
        using BaseType = Base;                        \
                                                      \
    public:                                           \
        using BaseType::BaseType;                     \
    }

RTL_EXCEPTION(EAbort, Exception);
RTL_EXCEPTION(EConvertError, Exception);
RTL_EXCEPTION(EOutOfMemory, Exception);
RTL_EXCEPTION(EInOutError, Exception);
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(EStringListError, Exception);
RTL_EXCEPTION(EInvalidOperation, Exception);
RTL_EXCEPTION(EInvalidPointer, Exception);
RTL_EXCEPTION(EIntfCastError, Exception);
RTL_EXCEPTION(EStreamError, Exception);
RTL_EXCEPTION(EFCreateError, EStreamError);
RTL_EXCEPTION(EFOpenError, EStreamError);
RTL_EXCEPTION(EReadError, EStreamError);
RTL_EXCEPTION(EWriteError, EStreamError);
RTL_EXCEPTION(EOSError, Exception);

// Raises EAbort with an empty message: the class library's silent exception.
[[noreturn]] void Abort();
// Raises EOSError for errno `err` (the last error when 0), prefixed by `context` when given.
[[noreturn]] void RaiseLastOSError(int err = 0, std::string_view context = {});
std::string SysErrorMessage(int err);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- text -------------------------------------------------------------------

std::string UpperCase(std::string_view s);   // ASCII letters only
std::string LowerCase(std::string_view s);
std::string AnsiUpperCase(std::string_view s);  // UTF-8 aware for Latin-1 letters
std::string AnsiLowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);  // ASCII case-insensitive, <0 =0 >0
bool SameText(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);       // removes characters <= ' ' at both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);
int64_t StrToInt64(std::string_view s);           // raises EConvertError
int StrToInt(std::string_view s);                  // raises EConvertError
int StrToIntDef(std::string_view s, int def);
bool TryStrToInt64(std::string_view s, int64_t& out);
double StrToFloat(std::string_view s);             // '.' as decimal separator; EConvertError
bool TryStrToFloat(std::string_view s, double& out);
std::string FloatToStr(double v);
std::string StringReplaceAll(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> SplitString(std::string_view s, char sep);
bool StartsText(std::string_view prefix, std::string_view s);  // case-insensitive
bool EndsText(std::string_view suffix, std::string_view s);

// ---- dates and times ----------------------------------------------------------
// TDateTime: days since 30 December 1899, fraction = time of day.

using TDateTime = double;
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError on an invalid date
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime d, int& year, int& month, int& day);
void DecodeTime(TDateTime d, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime d);  // 1 = Sunday
TDateTime Now();             // local time
TDateTime Date();
TDateTime UnixToDateTime(int64_t seconds);      // no time-zone shift
int64_t DateTimeToUnix(TDateTime d);
TDateTime TimeTToLocalDateTime(std::time_t t);
std::time_t LocalDateTimeToTimeT(TDateTime d);

// DOS date/time: high word date (year-1980 <<9 | month <<5 | day), low word time
// (hour <<11 | minute <<5 | second/2).
uint32_t DateTimeToFileDate(TDateTime d);
bool TryFileDateToDateTime(uint32_t dos, TDateTime& out);  // false for invalid fields
TDateTime FileDateToDateTime(uint32_t dos);                // EConvertError when invalid

// ---- files and paths (`/` separates folders) ----------------------------------

constexpr char PathDelim = '/';
std::string ExtractFilePath(std::string_view path);  // with trailing '/'
std::string ExtractFileDir(std::string_view path);   // without trailing '/'
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);   // with the dot, "" when none
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
std::string ExpandFileName(std::string_view path);   // absolute, "." and ".." folded
bool FileExists(const std::string& path);            // a regular file
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool RemoveDir(const std::string& path);
int64_t FileSizeOf(const std::string& path);  // -1 when absent
std::string GetTempDir();                      // with trailing '/'

}  // namespace rtl
