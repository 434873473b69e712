/*
 * Gives the ZIP tests file and process helpers, repeatable sample data, a hand-built archive
 * writer and two deflate routes to compare. BuildZip lays out local headers with their data, then
 * the central directory, then the end record, all little-endian through Put16 and Put32. Deflate
 * uses zlib's raw mode, while OurDeflate drives the engine's TDeflater through read and write
 * callbacks. EntryNames reads an archive back through the engine's reader. CentralRecordOf walks
 * central records by hand, starting from the offset held in the end record.
 */
#include "zip/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sstream>
#include <stdexcept>

#include "platform/rtl/endian.h"
#include "zip/unzip.h"

namespace ziptest {

std::string ReadFile(const std::string& path) {
    // A path that cannot be opened leaves the stream failed, so the iterators meet at once and the
    // result is an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
    // Parent folders are created first so tests can write straight into nested destinations; an
    // existing file is truncated, never appended to.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

bool Exists(const std::string& path) {
    struct stat sb;
    // lstat rather than stat, so a symlink counts as existing even when its target is gone.
    return ::lstat(path.c_str(), &sb) == 0;
}

int RunCmd(const std::string& cmd, const std::string& cwd, std::string* output) {
    // The command runs in a subshell so the cd stays local; cwd is wrapped in single quotes and so
    // must not contain one. Example: cmd ls with cwd /tmp/x gives (cd '/tmp/x' && ls).
    std::string full = "(" + (cwd.empty() ? cmd : "cd '" + cwd + "' && " + cmd) + ")";
    // Without an output string both streams are discarded; with one, stderr joins stdout so both
    // are captured together.
    full += output ? " 2>&1" : " >/dev/null 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    // The pipe is drained even when nothing is kept, so the child cannot block on a full pipe
    // while pclose waits for it.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int st = ::pclose(p);
    // A failed popen and a command ended by a signal both give -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const std::string& name) { return RunCmd("command -v " + name) == 0; }

std::string FixturesDir() {
    const char* env = std::getenv("QZ_FIXTURES_DIR");
    // A non-empty environment variable overrides the path compiled in; an empty one is ignored.
    return env && *env ? env : QZ_FIXTURES_DIR;
}

std::string SampleText(size_t size, uint32_t seed) {
    static const char* words[] = {"archive ", "entry ", "the ", "central ", "directory ", "local ", "header ",
                                  "inflate ", "window ", "of ", "data ", "record\n", "and ", "a ", "zip ", "file\n"};
    std::string s;
    // The seed is mixed once, so the same seed and size always give the same text.
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 19 of the state pick one of the 16 words, so the text reuses a small
        // vocabulary and compresses well.
        s += words[(x >> 16) & 15];
    }
    // The last word is cut to reach size exactly; size 0 gives an empty string.
    s.resize(size);
    return s;
}

std::string SampleBinary(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed;
    // Each third 64-byte block is a single repeated byte equal to its block number: bytes 0 to 63
    // are 0, bytes 192 to 255 are 3, bytes 384 to 447 are 6. Every other byte is the low 8 bits of
    // a 13/17/5 xorshift state.
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly random with runs, so that compressors find something.
        s[i] = (i / 64) % 3 == 0 ? char(i / 64) : char(x);
    }
    return s;
}

std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form makes a missing root give an empty list instead of throwing; symlinks
    // are listed along with regular files.
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() || e.is_symlink()) out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ziptest

#include <zlib.h>

namespace ziptest {

namespace {
// Only the low 16 bits of v are written, least significant byte first.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
}  // namespace

std::string BuildZip(const std::vector<RawEntry>& entries, const std::string& comment, const std::string& prefix) {
    std::string body, central;
    for (const RawEntry& e : entries) {
        // A negative field means derive it: the CRC from data through zlib, the sizes from the
        // length of data. Setting crc, csize or usize lets a test build headers that disagree with
        // the bytes.
        uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        uint32_t csize = e.csize >= 0 ? uint32_t(e.csize) : uint32_t(e.data.size());
        uint32_t usize = e.usize >= 0 ? uint32_t(e.usize) : uint32_t(e.data.size());
        // The derived offset is where this local header starts within body, so prefix is never
        // counted.
        uint32_t offset = e.localOffset >= 0 ? uint32_t(e.localOffset) : uint32_t(body.size());
        Put32(body, 0x04034b50);
        Put16(body, 20);
        Put16(body, e.flags);
        Put16(body, e.method);
        Put32(body, e.dosTime);
        Put32(body, crc);
        Put32(body, csize);
        Put32(body, usize);
        Put16(body, uint32_t(e.name.size()));
        Put16(body, uint32_t(e.extra.size()));
        body += e.name;
        body += e.extra;
        body += e.data;
        Put32(central, 0x02014b50);
        Put16(central, e.madeBy);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, e.method);
        Put32(central, e.dosTime);
        Put32(central, crc);
        Put32(central, csize);
        Put32(central, usize);
        Put16(central, uint32_t(e.name.size()));
        Put16(central, uint32_t(e.extra.size()));
        Put16(central, uint32_t(e.comment.size()));
        // Disk number start and internal attributes are always written as 0.
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.external);
        Put32(central, offset);
        central += e.name;
        central += e.extra;
        central += e.comment;
    }
    std::string end;
    // The entry counts keep only 16 bits, so more than 65535 entries wrap around. The central
    // directory offset is body.size(), because central follows body directly.
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, uint32_t(entries.size()));
    Put16(end, uint32_t(entries.size()));
    Put32(end, uint32_t(central.size()));
    Put32(end, uint32_t(body.size()));
    Put16(end, uint32_t(comment.size()));
    // The archive comment goes last, after its length in the end record. prefix moves every real
    // position but no stored offset.
    return prefix + body + central + end + comment;
}

std::string Deflate(const std::string& data, int level) {
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or trailer, which is the form
    // ZIP entries hold.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack holds the whole output, so one Z_FINISH call ends the stream and
    // total_out is its length.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string OurDeflate(const std::string& data, int level, zip::TDeflater::TResult* result) {
    zip::TDeflater d;
    std::string out;
    size_t pos = 0;
    auto r = d.Deflate(
        level,
        [&](uint8_t* b, size_t max) {
            // The read callback hands out up to max bytes of what is left of data and answers 0
            // once pos reaches the end.
            size_t n = std::min(max, data.size() - pos);
            std::copy_n(data.data() + pos, n, b);
            pos += n;
            return n;
        },
        [&](const uint8_t* b, size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    if (result) *result = r;
    return out;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> EntryNames(const std::string& archive) {
    zip::TQZUnZip u;
    u.SetZipName(archive);
    // The directory must be read after SetZipName before entries can be counted.
    u.ReadDirectory();
    std::vector<std::string> v;
    for (int i = 0; i < u.EntryCount(); ++i) v.push_back(u.Entry(i)->FullName());
    return v;
}

size_t CentralRecordOf(const std::string& zip, const std::string& name) {
    // In an archive without a comment, the last 6 bytes are the central directory offset followed
    // by the comment length, so this reads where the first central record starts.
    size_t at = rtl::LoadLE32(reinterpret_cast<const uint8_t*>(zip.data() + zip.size() - 6));
    // Each step needs room for the 46-byte fixed part and the central signature; anything else
    // ends the walk with npos.
    while (at + 46 <= zip.size() && zip.compare(at, 4, "PK\x01\x02") == 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(zip.data() + at);
        size_t n = rtl::LoadLE16(p + 28);
        if (zip.compare(at + 46, n, name) == 0) return at;
        // The name length is at offset 28; the extra and comment lengths at 30 and 32 complete the
        // stride to the next record.
        at += 46 + n + rtl::LoadLE16(p + 30) + rtl::LoadLE16(p + 32);
    }
    return std::string::npos;
}

}  // namespace ziptest
