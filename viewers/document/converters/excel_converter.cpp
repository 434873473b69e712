// A text converter for Excel workbooks (.XLS): LibreOffice, started headless with an argument
// vector and a profile of its own, writes each sheet as CSV; the sheets become RTF tables.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "viewers/document/converters/office_files.h"

namespace {

constexpr uintmax_t kMaxCsv = uintmax_t(64) << 20;
// UTF-8, comma, double quotes, cells as shown (dates and number formats applied), every
// sheet into a file of its own.
constexpr const char* kCsvFilter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1";

const textconv::TConverterEntry kEntry{"QZExcel", "Excel 97-2003 via LibreOffice", "xls", &officeconv::CalcMissing};

int32_t Convert(const std::string& file, win::HGLOBAL buffer, PFN_RTF out) {
    namespace fs = std::filesystem;
    std::string path = officeconv::AbsolutePath(file);
    if (path.empty()) return -2;
    rtl::TTempDir work("qzexcel");
    std::string outDir = officeconv::RunLibreOffice(path, kCsvFilter, work.path());
    if (outDir.empty()) return -3;
    // Sheets are written in their order, each named after the file and the sheet.
    struct TFile {
        fs::path Path;
        fs::file_time_type Time;
    };
    std::vector<TFile> files;
    uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(outDir)) {
        if (!e.is_regular_file() || e.path().extension() != ".csv") continue;
        total += e.file_size();
        files.push_back({e.path(), e.last_write_time()});
    }
    if (files.empty() || total > kMaxCsv) return -4;
    std::sort(files.begin(), files.end(), [](const TFile& a, const TFile& b) {
        return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
    });
    std::string prefix = fs::path(path).stem().string() + "-";
    std::vector<officeconv::TSheet> sheets;
    for (const TFile& f : files) {
        std::ifstream in(f.Path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string name = f.Path.stem().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
        sheets.push_back({name, officeconv::ParseCsv(text)});
    }
    return textconv::SendRtf(officeconv::SheetsToRtf(sheets), buffer, out);
}

}  // namespace

QZ_OFFICE_CONVERTER(kEntry, officeconv::IsExcelFile, Convert)
