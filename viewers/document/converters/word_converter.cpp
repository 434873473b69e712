// A text converter for Word documents (.DOC): LibreOffice, started headless with an argument
// vector and a profile of its own, writes the RTF.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "viewers/document/converters/office_files.h"

namespace {

// The largest RTF read back is 128 << 20 bytes (128 MiB). A bigger output ends the conversion with
// -4, as an empty or missing one does.
constexpr uintmax_t kMaxRtf = uintmax_t(128) << 20;

const textconv::TConverterEntry kEntry{"QZWord", "Word 97-2003 via LibreOffice", "doc", &officeconv::WriterMissing};

// Returns -2 when the file is missing, -3 when LibreOffice did not succeed and -4 for unusable
// output. Otherwise it returns whatever SendRtf returns while handing the RTF to OUT.
int32_t Convert(const std::string& file, win::HGLOBAL buffer, PFN_RTF out) {
    namespace fs = std::filesystem;
    std::string path = officeconv::AbsolutePath(file);
    if (path.empty()) return -2;
    rtl::TTempDir work("qzword");
    std::string outDir = officeconv::RunLibreOffice(path, "rtf:Rich Text Format", work.path());
    if (outDir.empty()) return -3;
    // LibreOffice names its output after the input's stem, so /docs/report.doc becomes
    // out/report.rtf.
    fs::path rtfFile = fs::path(outDir) / (fs::path(path).stem().string() + ".rtf");
    std::error_code ec;
    uintmax_t size = fs::file_size(rtfFile, ec);
    if (ec || size == 0 || size > kMaxRtf) return -4;
    std::ifstream in(rtfFile, std::ios::binary);
    std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return textconv::SendRtf(rtf, buffer, out);
}

}  // namespace

QZ_OFFICE_CONVERTER(kEntry, officeconv::IsCompoundFile, Convert)
