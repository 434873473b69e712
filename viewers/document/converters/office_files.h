// Helpers of the converters that hand office files to LibreOffice.
#pragma once

#include <string>
#include <vector>

#include "platform/textconv/converter_support.h"

namespace officeconv {

// True when the file starts with the compound-file signature (Word 97-2003, Excel 97-2003).
bool IsCompoundFile(const std::string& path);
// True for a compound file or an older Excel file's BOF record (BIFF2 to BIFF5).
bool IsExcelFile(const std::string& path);
// The file's full path, so that no name is ever taken for an option; empty when it is missing.
std::string AbsolutePath(const std::string& path);
// Why LibreOffice cannot convert here (not installed); empty when it can.
std::string LibreOfficeMissing();
// The same for its word processor and its spreadsheet, each in a package of its own; also
// why not when LibreOffice cannot be started without a network here.
std::string WriterMissing();
std::string CalcMissing();
// A setting of LibreOffice's configuration: the node's path, the property and its value.
struct TOfficeSetting {
    const char* Path;
    const char* Name;
    const char* Value;
};
// What a fresh profile is given so that a document converted acts on nothing outside itself:
// no macros, no links followed or updated, no formulas recalculated on load.
const std::vector<TOfficeSetting>& SafeOfficeSettings();
// The installed LibreOffice's version ("7.4"), as the bootstrap file in its program folder
// names the product; empty when it names none.
std::string OfficeVersion();
// Writes the settings of a fresh profile into the folder PROFILE before its first start: the
// safe settings, and the installed version as the one the profile last ran, so that the start
// is not taken for the first after an upgrade (which runs LibreOffice's drawing self-tests,
// most of the time a conversion takes). False when they cannot be written.
bool SeedProfile(const std::string& profile);
// True when LibreOffice is started without any network (a network namespace of its own).
bool OfficeWithoutNetwork();
// Converts the file at the full path with LibreOffice started headless (an argument vector,
// a profile of its own in workDir given the safe settings, without any network, a time
// limit), the output written into workDir/out; that folder's path when the program
// succeeded, empty otherwise (and at once where no network namespace can be made).
std::string RunLibreOffice(const std::string& path, const std::string& convertTo, const std::string& workDir);
// Splits CSV text (comma, double quotes, quotes doubled inside) into rows of cells.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);
// One RTF document of tables: each sheet a bold heading and one paragraph per row, the cells
// separated by tabs set after the widest cell of each column.
struct TSheet {
    std::string Name;
    std::vector<std::vector<std::string>> Rows;
};
std::string SheetsToRtf(const std::vector<TSheet>& sheets);
// Text (UTF-8) as RTF: specials escaped, everything beyond ASCII as \uN.
std::string RtfEscape(const std::string& text);

}  // namespace officeconv

// The exports of a converter over LibreOffice: ready when it is installed, ACCEPTS (path) says
// whether a file is the converter's, CONVERT (path, buffer, callback) hands its RTF back.
#define QZ_OFFICE_CONVERTER(ENTRY, ACCEPTS, CONVERT)                                                      \
    QZ_CONVERTER_REGISTRATION(ENTRY)                                                                      \
    QZ_CONVERTER_EXPORT int32_t InitConverter32(void*, const char*) {                                     \
        return ENTRY.Missing().empty() ? 1 : 0;                                                           \
    }                                                                                                     \
    QZ_CONVERTER_EXPORT int32_t IsFormatCorrect32(win::HGLOBAL file, win::HGLOBAL) {                      \
        try {                                                                                             \
            return ACCEPTS(textconv::GlobalText(file)) ? 1 : 0;                                           \
        } catch (...) {                                                                                   \
            return 0;                                                                                     \
        }                                                                                                 \
    }                                                                                                     \
    QZ_CONVERTER_EXPORT int32_t ForeignToRtf32(win::HGLOBAL file, void*, win::HGLOBAL buffer, win::HGLOBAL, \
                                               win::HGLOBAL, PFN_RTF out) {                               \
        try {                                                                                             \
            return CONVERT(textconv::GlobalText(file), buffer, out);                                      \
        } catch (...) {                                                                                   \
            return -1; /* no exception crosses into the bridge */                                         \
        }                                                                                                 \
    }
