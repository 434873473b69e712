// Helpers shared by the ZIP engine tests: scratch folders, files, running tools.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"
#include "zip/deflate.h"

namespace ziptest {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir : public qztest::TempDir {
public:
    const std::string& Path() const { return path(); }
    std::string operator/(const std::string& name) const { return file(name); }
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Runs a command line through the shell in folder cwd; answers the exit status.
int RunCmd(const std::string& cmd, const std::string& cwd = {}, std::string* output = nullptr);
bool HaveTool(const std::string& name);
std::string FixturesDir();
// Deterministic text and binary data.
std::string SampleText(size_t size, uint32_t seed = 1);
std::string SampleBinary(size_t size, uint32_t seed = 1);
// Names of all regular files below root, relative, sorted.
std::vector<std::string> ListFiles(const std::string& root);
// The non-empty lines of a text, sorted.
std::vector<std::string> SortedLines(const std::string& text);
// The stored names of an archive's entries as our reader lists them, in archive order.
std::vector<std::string> EntryNames(const std::string& archive);
// Where the central record of the entry stored as name starts in an archive without a
// comment; npos when none.
size_t CentralRecordOf(const std::string& zip, const std::string& name);

// Python's zipfile on a pipe, every entry stored or deflated as the first argument says
// ("stored", "deflated"): no sizes before the data, a descriptor behind it.
inline constexpr const char* kStreamWriter = R"PY(
import sys, zipfile
method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:
    for n in sys.argv[2:]:
        zi = zipfile.ZipInfo(n)
        zi.compress_type = method
        with open(n, 'rb') as f, z.open(zi, 'w') as w:
            w.write(f.read())
)PY";

}  // namespace ziptest

namespace ziptest {

// One entry of a hand-built archive. data is stored as given (already compressed for
// other methods); unset fields are derived from it.
struct RawEntry {
    RawEntry(std::string n, std::string d, uint16_t m = 0) : name(std::move(n)), data(std::move(d)), method(m) {}
    std::string name;
    std::string data;
    uint16_t method = 0;
    uint16_t flags = 0;
    int64_t crc = -1;    // CRC-32 of data when -1
    int64_t csize = -1;  // data size when -1
    int64_t usize = -1;  // data size when -1
    uint32_t dosTime = 0x5A8C6000;  // 2025-04-12 12:00:00
    uint16_t madeBy = 20;
    uint32_t external = 0;
    std::string comment;
    std::string extra;  // the extra field of both headers
    int64_t localOffset = -1;  // the real offset when -1
};

// An archive of the entries with an end record; prefix goes in front of everything
// (offsets then stay relative to the archive start, as a plain concatenation leaves them).
std::string BuildZip(const std::vector<RawEntry>& entries, const std::string& comment = {},
                     const std::string& prefix = {});

// Raw deflate of data at level (zlib).
std::string Deflate(const std::string& data, int level = 6);

// Our deflater's output for data handed over in full, as the writer packs a file.
std::string OurDeflate(const std::string& data, int level, zip::TDeflater::TResult* result = nullptr);

}  // namespace ziptest
