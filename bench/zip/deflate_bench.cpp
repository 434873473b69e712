// The deflate compressor and the archive writer beside their peers, named for
// bench/ratios.py (subject/operation/peer, "ours" being this engine):
//   Deflate/<Text|Binary><level>/ours|zlib|libdeflate   raw deflate at the same level
//   Archive/Create6/ours|zip     qzzip add -recurse -level 6 beside Info-ZIP zip -r -6 -q, both
//                                whole processes storing the same files (links followed);
//                                wall clock, as the writer packs files on worker threads
// Each reports its output size ("out"). Corpora come from this machine: text is /usr/include
// concatenated, binary the shared objects in /usr/lib; QZ_BENCH_MB sets their size (default
// 16). The archive tree is /usr/include and /usr/share/doc.
//   bench_zip_write --benchmark_repetitions=3 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "zip/deflate.h"
#include "zip/zip_writer.h"

namespace {

namespace fs = std::filesystem;

// Reads QZ_BENCH_MB as whole megabytes and shifts by 20 to get bytes, so an unset or empty
// variable gives 16 << 20 = 16,777,216 bytes. A value atoi cannot read gives 0, which makes an
// empty corpus.
size_t CorpusSize() {
    const char* mb = std::getenv("QZ_BENCH_MB");
    return size_t(mb && *mb ? std::atoi(mb) : 16) << 20;
}

// Walks the tree without following symlinked files, and stops at the first error, keeping what was
// found so far. In shared-object mode, any path containing ".so" is kept, so "libz.so.1" counts.
// Paths are sorted so the same machine yields the same corpus on every run. The last file is cut
// to fill the target exactly: with 15.5 MB gathered of 16, a 2 MB file adds only 0.5 MB.
std::string Gather(const std::string& root, bool sharedObjects) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (sharedObjects && it->path().string().find(".so") == std::string::npos) continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::string out;
    size_t want = CorpusSize();
    for (auto& f : files) {
        if (out.size() >= want) break;
        std::ifstream in(f, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out += s.substr(0, std::min(s.size(), want - out.size()));
    }
    return out;
}

// Each corpus is built once, on first use, which happens before any timing loop starts. Zero
// selects text; any other value selects the shared objects.
const std::string& Corpus(int which) {
    static const std::string text = Gather("/usr/include", false);
    static const std::string binary = Gather("/usr/lib/x86_64-linux-gnu", true);
    return which == 0 ? text : binary;
}

// The input callback copies at most max bytes from pos and returns 0 once the corpus is used up.
// pos and out restart on every iteration so each run compresses the whole corpus. The out counter
// therefore reports the last run's compressed size.
void Ours(benchmark::State& state, int corpus, int level) {
    const std::string& in = Corpus(corpus);
    zip::TDeflater d;
    size_t out = 0;
    for (auto _ : state) {
        size_t pos = 0;
        out = 0;
        d.Deflate(
            level,
            [&](uint8_t* b, size_t max) {
                size_t n = std::min(max, in.size() - pos);
                std::memcpy(b, in.data() + pos, n);
                pos += n;
                return n;
            },
            [&](const uint8_t*, size_t n) { out += n; });
    }
    state.counters["out"] = double(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// A windowBits of -15 asks zlib for raw deflate with no header, matching the other peers. The
// output is sized by deflateBound, so one Z_FINISH call compresses everything. Init and end sit
// inside the loop, so zlib's setup is timed on every run.
void Zlib(benchmark::State& state, int corpus, int level) {
    const std::string& in = Corpus(corpus);
    std::string out;
    size_t size = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        out.resize(deflateBound(&z, uLong(in.size())));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        size = z.total_out;
        deflateEnd(&z);
    }
    state.counters["out"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The compressor is allocated once, outside the loop, so only compression is timed here. The
// buffer sized by the compress bound lets every call produce the whole stream.
void Libdeflate(benchmark::State& state, int corpus, int level) {
    const std::string& in = Corpus(corpus);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
    size_t size = 0;
    for (auto _ : state) size = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    state.counters["out"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}


// The archive is deleted before each run so every add builds it from nothing rather than updating
// an existing one. The out counter is the size of the archive left by the last run.
void CreateArchiveEngine(benchmark::State& state) {
    rtl::TTempDir dir;
    std::string archive = dir.file("a.zip");
    std::string cmd = std::string("cd /usr && '") + QZZIP_EXE + "' add '" + archive + "' -recurse -level 6 include share/doc >/dev/null";
    for (auto _ : state) {
        std::filesystem::remove(archive);
        if (std::system(cmd.c_str()) < 0) state.SkipWithError("qzzip failed");
    }
    state.counters["out"] = double(fs::file_size(archive));
}

// Same procedure as the engine row, with Info-ZIP storing the same two trees at level 6, so the
// out counters can be compared directly.
void CreateArchiveZipR(benchmark::State& state) {
    rtl::TTempDir dir;
    std::string archive = dir.file("a.zip");
    std::string cmd = "cd /usr && zip -r -6 -q '" + archive + "' include share/doc";
    for (auto _ : state) {
        std::filesystem::remove(archive);
        if (std::system(cmd.c_str()) < 0) state.SkipWithError("zip failed");
    }
    state.counters["out"] = double(fs::file_size(archive));
}

// Registers two corpora times nine levels times three peers, 54 rows named like
// "Deflate/Binary6/zlib". It then adds the two archive rows, each limited to two iterations
// because every iteration is a whole process over large trees.
void Register() {
    for (int corpus : {0, 1})
        for (int level = 1; level <= 9; ++level) {
            std::string op = std::string("Deflate/") + (corpus ? "Binary" : "Text") + std::to_string(level) + "/";
            auto add = [&](const char* peer, void (*f)(benchmark::State&, int, int)) {
                benchmark::RegisterBenchmark((op + peer).c_str(), f, corpus, level)->Unit(benchmark::kMillisecond);
            };
            add("ours", Ours);
            add("zlib", Zlib);
            add("libdeflate", Libdeflate);
        }
    benchmark::RegisterBenchmark("Archive/Create6/ours", CreateArchiveEngine)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
    benchmark::RegisterBenchmark("Archive/Create6/zip", CreateArchiveZipR)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
}

// The comma expression runs Register during static initialization, before the benchmark library
// reads its command line.
const int kRegistered = (Register(), 0);

}  // namespace
