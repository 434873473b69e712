// xBase engine: error reporting, message texts, engine constants and the date converter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/sysutils.h"

namespace xbase {

// ---- exceptions ----------------------------------------------------------------

RTL_EXCEPTION(EXbError, rtl::Exception);
RTL_EXCEPTION(EXbEncryption, rtl::Exception);
RTL_EXCEPTION(EXbExpression, rtl::Exception);
// What the class library raises for a run-time error number (DefaultErrorProc, negative subcodes).
RTL_EXCEPTION(ERunError, rtl::Exception);
RTL_EXCEPTION(ERangeError, rtl::Exception);

// ---- message texts ---------------------------------------------------------------
// Error-table codes the engine itself raises.
constexpr int32_t xbeHeaderInvalid = 1001;
constexpr int32_t xbeBeyondEOF = 1002;
constexpr int32_t xbeBadFieldName = 1003;
constexpr int32_t xbeBadFieldType = 1004;
constexpr int32_t xbeMemoFormat = 1005;
constexpr int32_t xbeFormula = 1006;
constexpr int32_t xbeIndexCorrupt = 1007;
constexpr int32_t xbeNumberTooLarge = 1011;
constexpr int32_t xbePasswordForPlain = 1269;
constexpr int32_t xbeNoPassword = 1270;
constexpr int32_t xbeBadPassword = 1271;
// Short read: no table row, so it is shown through the "XB Error" text.
constexpr int32_t xbeShortRead = 221;
// Operating-system error numbers the engine sets itself.
constexpr int32_t xbeFileNotFound = 2;
constexpr int32_t xbeAccessDenied = 5;
constexpr int32_t xbeInvalidAccess = 12;  // the file is open in this process already
constexpr int32_t xbeLockViolation = 33;
constexpr int32_t xbeFileNotOpen = 103;

// Subcodes: the operation that failed.
constexpr int32_t xbsRead = 1101;
constexpr int32_t xbsWrite = 1102;
constexpr int32_t xbsFileSize = 1105;
constexpr int32_t xbsRename = 1106;
constexpr int32_t xbsOpen = 1107;
constexpr int32_t xbsCreate = 1108;
constexpr int32_t xbsTruncate = 1109;
constexpr int32_t xbsFlush = 1111;
constexpr int32_t xbsMemoLock = 1112;
constexpr int32_t xbsHeader = 1204;
constexpr int32_t xbsRecordRange = 1207;
constexpr int32_t xbsDatePut = 1251;
constexpr int32_t xbsNumberPut = 1261;
constexpr int32_t xbsLogicPut = 1262;
constexpr int32_t xbsFieldNotFound = 1298;
constexpr int32_t xbsWrongType = 1299;
constexpr int32_t xbsSharedPassword = 2105;
constexpr int32_t xbsIndex = 2112;
constexpr int32_t xbsMemoHeader = 6101;
constexpr int32_t xbsMemoBlock = 6199;
constexpr int32_t xbsNone = -7;

// Localisable texts; %s and %d are filled by the raiser.
inline constexpr const char* rsPasswordForPlain = "A Password is included for unencrypted file %s";
inline constexpr const char* rsNoPassword = "No Password for encrypted file %s";
inline constexpr const char* rsBadPassword = "Invalid Password for encrypted file %s";
// What is wrong with a damaged index file (after its name).
inline constexpr const char* rsNoRootPage = "the root page at %lld lies outside the file";
inline constexpr const char* rsBadPage = "the page at %lld is damaged";
inline constexpr const char* rsPageLoop = "the pages at %lld lead back to themselves";
inline constexpr const char* rsSortKeysAfterRetrieval = "Cannot add sort keys after beginning retrieval";
inline constexpr const char* rsSortKeyTooLong = "Sort key length greater than 240 bytes";
inline constexpr const char* rsVariantNotSortable = "Variant type cannot be sorted";
inline constexpr const char* rsVariantMismatch = "Variant types mismatch for compare";
inline constexpr const char* rsNoIndexTag = "Cannot find index tag %s";
inline constexpr const char* rsLockError = "Error %s in Lock of %s";
inline constexpr const char* rsFilterNotBoolean = "Filter expression must return boolean result";
inline constexpr const char* rsNoFunction = "There is no function for %s";
inline constexpr const char* rsArgumentNeeded = "%s needed for Argument %d of %s";
inline constexpr const char* rsTargetMissing = "Target value missing for %s operation";
inline constexpr const char* rsSidesMismatch = "The two sides of an operation do not match";
inline constexpr const char* rsValueInvalid = "A %s value is required but invalid";
inline constexpr const char* rsUnknownField = "Field/variable %s is unknown";
inline constexpr const char* rsMissingClose = "Missing closing parentheses";
inline constexpr const char* rsUnexpectedClose = "Unexpected closing parentheses found";
inline constexpr const char* rsCannotEvaluate = "Expression cannot be evaluated";
inline constexpr const char* rsNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* rsMasterNoIndex = "Master/Detail relation failed, no index open for %s";
inline constexpr const char* rsMasterFieldMismatch = "Master/Detail relation failed, field missmatch for %s";
inline constexpr const char* rsTableNameMissing = "Table name missing";
inline constexpr const char* rsCannotFindFile = "Cannot find file %s";
inline constexpr const char* rsErrorGetting = "Error getting %s";
inline constexpr const char* rsIndexAlreadyOpen = "Index file %s already open";
inline constexpr const char* rsProductionIndexUnusable = "The production index %s cannot be kept up to date: %s";
inline constexpr const char* rsIndexDamaged = "it is damaged or of a kind this program cannot write";
inline constexpr const char* rsIndexNotOpened = "it cannot be opened";
inline constexpr const char* rsIndexKeyUnknown = "the key of its tag %s is one this program cannot compute";
inline constexpr const char* rsIndexForUnknown = "the FOR condition of its tag %s is one this program cannot compute";
inline constexpr const char* rsShownReadOnly = "%s.\nThe table is shown read-only, so that no edit leaves the index behind.";
inline constexpr const char* rsBeyondRange = "Record request beyond range of table";
inline constexpr const char* rsCannotDelete = "Cannot delete the record";
inline constexpr const char* rsCannotRecall = "Cannot recall the record";
inline constexpr const char* rsBadBookmark = "Bookmark is invalid for table ";
inline constexpr const char* rsRecordLocked = "Record is locked by another user";
inline constexpr const char* rsBusyIndexing = "Table is busy building an index";
inline constexpr const char* rsBusyCopying = "Table is busy copying";

// The error table's text for code, or nullptr when the table has no row for it.
const char* ErrorTableMessage(int32_t code);

// ---- engine constants ------------------------------------------------------------

constexpr uint8_t xbEOFMark = 0x1A;
constexpr int xbLockWaitMs = 5000;
constexpr int xbLockPauseMs = 50;
constexpr int xbLockAttempts = xbLockWaitMs / xbLockPauseMs;
inline constexpr const char* xbTrueChars = "TtYyJj";
inline constexpr const char* xbFalseChars = "FfNn";
inline constexpr const char* xbDefaultExt = ".DBF";

bool IsTrueChar(char c);
bool IsFalseChar(char c);

// ---- error procedure ---------------------------------------------------------------

// info may be nullptr (none).
using TxbErrorProc = void (*)(int32_t code, int32_t subcode, const char* info);

// Never returns normally: raises EXbError (or the run-time error of a negative subcode).
[[noreturn]] void DefaultErrorProc(int32_t code, int32_t subcode, const char* info);

// The process-wide error procedure; DefaultErrorProc unless replaced.
extern std::atomic<TxbErrorProc> EngineErrorProc;

// Calls the current EngineErrorProc. A replacement procedure may return; callers then
// go on with their failure value.
void ReportEngineError(int32_t code, int32_t subcode, const char* info = nullptr);
void ReportEngineError(int32_t code, int32_t subcode, const std::string& info);

// Builds the text DefaultErrorProc raises (also useful to replacement procedures).
std::string EngineErrorText(int32_t code, int32_t subcode, const char* info);

// ---- dates ---------------------------------------------------------------------------

// Date-only formatting and parsing with the class library's specifiers
// (d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy, "/" for the date separator, quoted literals).
std::string FormatDate(std::string_view format, rtl::TDateTime date, char dateSeparator = '/');
// The short-date parser: numbers in the order of the format's Y, M and D, separated by the
// date separator (or blanks); a missing year is this year; a two-digit year lies within
// 50 years of now. Raises rtl::EConvertError "'<text>' is not a valid date".
rtl::TDateTime StrToDate(std::string_view text, std::string_view format, char dateSeparator = '/');

// Dates are Julian day numbers; 0 (any value not above 0) is no date.
class TxbDBFDate {
public:
    TxbDBFDate();

    int32_t Offset;        // Julian day of the class library's day 0 (2415019)
    bool Century = true;
    // The user's short date format and date separator.
    std::string ShortDateFormat = "mm/dd/yyyy";
    char DateSeparator = '/';

    void JulianToYMD(int32_t day, int& year, int& month, int& dayOfMonth) const;
    int32_t Today() const;
    int DayOfWeekOf(int32_t day) const;                 // 1 = Sunday, 0 for no date
    std::string JulianToStorage(int32_t day) const;     // "yyyymmdd" or eight blanks
    void JulianToStorage(int32_t day, char* out) const;  // the same into out[0..7]
    std::string JulianToDisplay(int32_t day) const;
    int32_t TextToJulian(std::string_view text) const;  // EConvertError from the short-date parser
    // The short date format widened to a four-digit year, upper case.
    std::string DisplayFormat() const;
};

// Year, month and day of eight digits "yyyymmdd" naming a day that exists (year from 1): the
// stored form JulianToStorage writes for that day.
bool StoredDateParts(std::string_view text, int& year, int& month, int& day);

// The process-wide date converter.
TxbDBFDate& DBFDate();

}  // namespace xbase
