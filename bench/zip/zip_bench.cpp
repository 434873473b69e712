// ZIP engine benchmarks beside their peers:
//   Inflate/<corpus>/<level>      our inflate        vs ZlibInflate/<corpus>/<level>
//   Extract/Engine                TQZUnZip           vs Extract/UnzipQQ (Info-ZIP unzip -qq)
//   Small/<Fresh|Overwrite>       50,000 small files, TQZUnZip beside unzip -qq in the same run
//   Directory/Read60000, Directory/SortByName, Directory/SortByDate
// Corpora come from the machine: text from /usr/share (licences, documentation),
// binary from the programs in /usr/bin.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "zip/decoders.h"
#include "zip/records.h"
#include "zip/unzip.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p, size_t max) {
    std::ifstream in(p, std::ios::binary);
    std::string s(max, '\0');
    in.read(s.data(), std::streamsize(max));
    s.resize(size_t(in.gcount()));
    return s;
}

// Up to size bytes from the regular files below the folders, in a stable order.
std::string Gather(const std::vector<std::string>& roots, size_t size, size_t perFile) {
    std::vector<fs::path> files;
    for (auto& r : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(r, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (auto& f : files) {
        if (out.size() >= size) break;
        out += Slurp(f, std::min(perFile, size - out.size()));
    }
    return out;
}

const std::string& TextCorpus() {
    static const std::string s = Gather({"/usr/share/common-licenses", "/usr/share/doc", "/usr/share/perl"}, 8 << 20, 1 << 20);
    return s;
}

const std::string& BinaryCorpus() {
    static const std::string s = Gather({"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, 8 << 20, 2 << 20);
    return s;
}

std::string RawDeflate(const std::string& in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const std::string& Packed(bool text, int level) {
    static std::string cache[2][10];
    std::string& c = cache[text][level];
    if (c.empty()) c = RawDeflate(text ? TextCorpus() : BinaryCorpus(), level);
    return c;
}

// Best of n wall-clock runs, in seconds.
template <class F>
double BestOf(int n, F f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

struct NullSink : zip::TByteSink {
    uint64_t n = 0;
    void Write(const uint8_t* d, size_t len) override {
        n += len;
        benchmark::DoNotOptimize(d);
    }
};

bool OurInflate(const std::string& packed, size_t expected, zip::TDecodeBuffers& buffers) {
    zip::TMemorySource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    NullSink sink;
    return zip::Inflate(src, sink, buffers) == zip::TDecodeResult::Complete && sink.n == expected;
}

// zlib's raw inflate into a 64 KB buffer that is reused, as a streaming reader would.
bool ZlibInflate(const std::string& packed, size_t expected, std::vector<unsigned char>& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    uint64_t total = 0;
    int rc;
    do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
        benchmark::DoNotOptimize(out.data());
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END && total == expected;
}

void BM_Inflate(benchmark::State& st, bool text, int level) {
    const std::string& packed = Packed(text, level);
    const std::string& plain = text ? TextCorpus() : BinaryCorpus();
    zip::TDecodeBuffers buffers;
    for (auto _ : st)
        if (!OurInflate(packed, plain.size(), buffers)) st.SkipWithError("inflate failed");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(plain.size()));
    // The peer on the same stream, right here: speed ratio > 1 means faster than zlib.
    std::vector<unsigned char> out(65536);
    double zlib = BestOf(5, [&] { ZlibInflate(packed, plain.size(), out); });
    double ours = BestOf(5, [&] { OurInflate(packed, plain.size(), buffers); });
    st.counters["x_zlib"] = zlib / ours;
}

void BM_ZlibInflate(benchmark::State& st, bool text, int level) {
    const std::string& packed = Packed(text, level);
    const std::string& plain = text ? TextCorpus() : BinaryCorpus();
    std::vector<unsigned char> out(65536);
    for (auto _ : st)
        if (!ZlibInflate(packed, plain.size(), out)) st.SkipWithError("zlib inflate failed");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(plain.size()));
}

// ---- a large archive made once by Info-ZIP zip -----------------------------------------------

struct Scratch {
    rtl::TTempDir tmp{"qzzipbench"};
    const std::string& dir = tmp.path();
};

Scratch& Work() {
    static Scratch s;
    return s;
}

const std::string& LargeArchive() {
    static const std::string name = [] {
        std::string src = Work().dir + "/src";
        const std::string& text = TextCorpus();
        const std::string& bin = BinaryCorpus();
        // 48 files of 1 MB, half text, half binary, in a few folders.
        for (int i = 0; i < 48; ++i) {
            std::string folder = src + "/d" + std::to_string(i % 4);
            fs::create_directories(folder);
            const std::string& from = i % 2 ? bin : text;
            size_t off = size_t(i / 2) * 300000 % (from.size() - (1 << 20));
            std::ofstream(folder + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"), std::ios::binary)
                .write(from.data() + off, 1 << 20);
        }
        std::string zipName = Work().dir + "/large.zip";
        std::string cmd = "cd '" + Work().dir + "' && zip -q -r -6 large.zip src";
        if (std::system(cmd.c_str()) != 0) return std::string();
        return zipName;
    }();
    return name;
}

void BM_ExtractEngine(benchmark::State& st) {
    const std::string& archive = LargeArchive();
    if (archive.empty()) {
        st.SkipWithError("zip not installed");
        return;
    }
    std::string dest = Work().dir + "/out-engine";
    auto extract = [&] {
        zip::TQZUnZip z;
        z.SetZipName(archive);
        z.SetDestDir(dest);
        z.DoAll = true;
        z.RecreateDirs = true;
        z.OverwriteMode = zip::TUZOverwriteMode::Always;
        return z.UnZipFiles() == 48;
    };
    for (auto _ : st)
        if (!extract()) st.SkipWithError("extraction failed");
    st.SetBytesProcessed(int64_t(st.iterations()) * (48 << 20));
    if (std::system("command -v unzip >/dev/null") == 0) {
        std::string cmd = "unzip -qq -o '" + archive + "' -d '" + Work().dir + "/out-unzip'";
        double unzip = BestOf(3, [&] { return std::system(cmd.c_str()); });
        double ours = BestOf(3, extract);
        st.counters["x_unzip"] = unzip / ours;
    }
}

void BM_ExtractUnzip(benchmark::State& st) {
    const std::string& archive = LargeArchive();
    if (archive.empty() || std::system("command -v unzip >/dev/null") != 0) {
        st.SkipWithError("zip or unzip not installed");
        return;
    }
    std::string cmd = "unzip -qq -o '" + archive + "' -d '" + Work().dir + "/out-unzip'";
    for (auto _ : st)
        if (std::system(cmd.c_str()) != 0) st.SkipWithError("unzip failed");
    st.SetBytesProcessed(int64_t(st.iterations()) * (48 << 20));
}

// ---- 50,000 small files made by Info-ZIP zip -------------------------------------------------

constexpr int kSmallFiles = 50000;

const std::string& SmallFilesArchive() {
    static const std::string name = [] {
        std::string src = Work().dir + "/small";
        const std::string& text = TextCorpus();
        // 50 folders of 1,000 files of 100 to 2,000 bytes.
        uint32_t seed = 7;
        for (int f = 0; f < 50; ++f) {
            std::string folder = src + "/d" + std::to_string(f);
            fs::create_directories(folder);
            for (int i = 0; i < kSmallFiles / 50; ++i) {
                seed = seed * 1103515245u + 12345u;
                size_t size = 100 + (seed >> 8) % 1900;
                size_t off = (seed >> 4) % (text.size() - size);
                std::ofstream(folder + "/f" + std::to_string(i) + ".txt", std::ios::binary).write(text.data() + off, std::streamsize(size));
            }
        }
        std::string cmd = "cd '" + Work().dir + "' && zip -q -r -6 small.zip small";
        if (std::system(cmd.c_str()) != 0) return std::string();
        fs::remove_all(src);
        return Work().dir + "/small.zip";
    }();
    return name;
}

bool HaveUnzip() { return std::system("command -v unzip >/dev/null") == 0; }

// One extraction of the small-file archive; fresh ones start from an empty destination
// (emptied outside the timing by the caller).
double SmallEngine(const std::string& dest) {
    auto t0 = std::chrono::steady_clock::now();
    zip::TQZUnZip z;
    z.SetZipName(SmallFilesArchive());
    z.SetDestDir(dest);
    z.DoAll = true;
    z.RecreateDirs = true;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    if (z.UnZipFiles() != kSmallFiles) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double SmallUnzip(const std::string& dest) {
    std::string cmd = "unzip -qq -o '" + SmallFilesArchive() + "' -d '" + dest + "'";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One run of f into dest, emptied first (outside the timing) when fresh.
double RunSmall(double (*f)(const std::string&), const std::string& dest, bool fresh) {
    if (fresh) fs::remove_all(dest);
    return f(dest);
}

double gFreshEngine = 0;

// Engine and unzip take turns, three runs each, so both meet the same machine load; the
// time is the engine's best, the counters unzip's best over ours (above 1: we are faster)
// and, for overwriting, the fresh time over the overwrite time (1 or more: no slower).
void BM_Small(benchmark::State& st, bool fresh) {
    if (SmallFilesArchive().empty() || !HaveUnzip()) {
        st.SkipWithError("zip or unzip not installed");
        return;
    }
    std::string ours = Work().dir + "/small-engine", theirs = Work().dir + "/small-unzip";
    if (!fresh) {
        SmallEngine(ours);
        SmallUnzip(theirs);
    }
    for (auto _ : st) {
        double best = 1e30, unzip = 1e30;
        for (int i = 0; i < 3; ++i) {
            best = std::min(best, RunSmall(SmallEngine, ours, fresh));
            unzip = std::min(unzip, RunSmall(SmallUnzip, theirs, fresh));
        }
        st.SetIterationTime(best);
        st.counters["unzip_ms"] = unzip * 1000;
        st.counters["x_unzip"] = unzip / best;
        if (fresh) gFreshEngine = best;
        if (!fresh && gFreshEngine > 0) st.counters["x_fresh"] = gFreshEngine / best;
    }
    st.counters["files"] = kSmallFiles;
    fs::remove_all(ours);
    fs::remove_all(theirs);
}

// ---- a 60,000-entry archive, written directly ----------------------------------------------

const std::string& ManyEntries() {
    static const std::string name = [] {
        std::string n = Work().dir + "/many.zip";
        rtl::TFileStream f(n, rtl::fmCreate);
        zip::TS_BufferStream out(&f);
        std::vector<std::unique_ptr<zip::TZipHeaderInfo>> entries;
        uint32_t seed = 1;
        for (int i = 0; i < 60000; ++i) {
            auto e = std::make_unique<zip::TZipHeaderInfo>();
            seed = seed * 1103515245 + 12345;
            e->SetDirectory("folder" + std::to_string(seed % 97) + "/sub" + std::to_string(i % 13));
            e->SetFileName("File" + std::to_string(seed >> 8 & 0xFFFF) + "_" + std::to_string(i) + ".txt");
            e->CompressionMethod = 0;
            e->LastModFileDateTime = zip::ValidateDosDate(0x50000000u + (seed & 0x0FFFFFFF));
            e->UncompressedSize = e->CompressedSize = 1;
            e->CRC32 = ~zip::UpdateCRC32('x', 0xFFFFFFFF);
            e->WriteLocalHeader(out);
            out.Write("x", 1);
            entries.push_back(std::move(e));
        }
        zip::TEndCentral end;
        end.CentralOffset = uint32_t(out.Position());
        for (auto& e : entries) e->WriteCentralHeader(out);
        end.CentralSize = uint32_t(out.Position() - end.CentralOffset);
        end.TotalEntries = end.EntriesOnDisk = 60000;
        end.WriteEndCentral(out);
        return n;
    }();
    return name;
}

void BM_Read60000(benchmark::State& st) {
    const std::string& n = ManyEntries();
    for (auto _ : st) {
        zip::TQZUnZip z;
        z.SetZipName(n);
        z.ReadDirectory();
        if (z.EntryCount() != 60000) st.SkipWithError("wrong count");
    }
}

void BM_Sort60000(benchmark::State& st, zip::TZipSortMode mode) {
    zip::TQZUnZip z;
    z.SetZipName(ManyEntries());
    z.ReadDirectory();
    for (auto _ : st) {
        // Alternate so that each measured sort starts from archive order.
        st.PauseTiming();
        z.SortEntriesBy(zip::TZipSortMode::ByNone);
        st.ResumeTiming();
        z.SortEntriesBy(mode);
    }
}

void Register() {
    for (bool text : {true, false})
        for (int level : {1, 6, 9}) {
            std::string suffix = std::string(text ? "Text" : "Binary") + "/" + std::to_string(level);
            benchmark::RegisterBenchmark(("Inflate/" + suffix).c_str(), BM_Inflate, text, level)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("ZlibInflate/" + suffix).c_str(), BM_ZlibInflate, text, level)->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("Extract/Engine", BM_ExtractEngine)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Extract/UnzipQQ", BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->Iterations(5);
    for (bool fresh : {true, false})
        benchmark::RegisterBenchmark(fresh ? "Small/Fresh" : "Small/Overwrite", BM_Small, fresh)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    benchmark::RegisterBenchmark("Directory/Read60000", BM_Read60000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Directory/SortByName", BM_Sort60000, zip::TZipSortMode::ByName)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Directory/SortByDate", BM_Sort60000, zip::TZipSortMode::ByDate)->Unit(benchmark::kMillisecond);
}

const int kRegistered = (Register(), 0);

}  // namespace
