// ZIP engine benchmarks beside their peers, named for bench/ratios.py (subject/operation/
// peer, "ours" being this engine):
//   Inflate/<Text|Binary><level>/ours|zlib     our inflate beside zlib's, in this process
//   Extract/Large48MB/ours|unzip               qzzip extract -q beside Info-ZIP unzip -qq, as processes
//   Extract/Small50000[Overwrite]/ours|unzip   50,000 small files, both taking turns in one run
//   Directory/Read60000|SortByName|SortByDate/ours
//   Process/<List|Test|Extract>Many60000, Process/ListStored8000/ours|unzip|previous
//                                              qzzip list, test and extract as processes beside
//                                              unzip -l, -t and -qq, and beside the qzzip named by
//                                              QZZIP_PREVIOUS (an earlier build; rows skipped
//                                              without it), all taking turns in one run
//   Process/AddDeflated60000/ours|zip|previous qzzip add of one file to a copy of an archive of
//                                              60,000 deflated entries (about 47 MB), beside
//                                              Info-ZIP zip -q and the previous qzzip
// Extractions are whole processes: compare their wall clock. Every run carries the same
// counters (those it does not measure are nan), as the CSV output requires.
//   bench_zip --benchmark_repetitions=3 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
// Corpora come from the machine: text from /usr/share (licences, documentation),
// binary from the programs in /usr/bin.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/temp_dir.h"
#include "zip/decoders.h"
#include "zip/records.h"
#include "zip/unzip.h"

namespace {

namespace fs = std::filesystem;

// Every run gets every counter of this file; a run sets the ones it measures.
void NoCounters(benchmark::State& st) {
    for (const char* name : {"x_zlib", "x_unzip", "unzip_ms", "x_fresh", "files"})
        st.counters[name] = std::numeric_limits<double>::quiet_NaN();
}

const std::string kQzzip = QZZIP_EXE;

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
    NoCounters(st);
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
    NoCounters(st);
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
    NoCounters(st);
    const std::string& archive = LargeArchive();
    if (archive.empty()) {
        st.SkipWithError("zip not installed");
        return;
    }
    std::string dest = Work().dir + "/out-engine";
    std::string ourCmd = "'" + kQzzip + "' extract -q -o '" + archive + "' '" + dest + "'";
    auto extract = [&] { return std::system(ourCmd.c_str()) == 0; };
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
    NoCounters(st);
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
    std::string cmd = "'" + kQzzip + "' extract -q -o '" + SmallFilesArchive() + "' '" + dest + "'";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::abort();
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
double gSmallUnzip[2] = {0, 0};  // unzip's best of the last run, overwriting and fresh

// Engine and unzip take turns, three runs each, so both meet the same machine load; the
// time is the engine's best, the counters unzip's best over ours (above 1: we are faster)
// and, for overwriting, the fresh time over the overwrite time (1 or more: no slower).
void BM_Small(benchmark::State& st, bool fresh) {
    NoCounters(st);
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
        gSmallUnzip[fresh] = unzip;
        if (!fresh && gFreshEngine > 0) st.counters["x_fresh"] = gFreshEngine / best;
    }
    st.counters["files"] = kSmallFiles;
    fs::remove_all(ours);
    fs::remove_all(theirs);
}

// ---- a 60,000-entry archive, written directly ----------------------------------------------

// An archive written directly: make gives entry i its name, date and data, which is stored,
// or deflated by zlib.
std::string WriteDirect(const std::string& name, int count, bool deflate,
                        const std::function<void(int, zip::TZipHeaderInfo&, std::string&)>& make) {
    std::string n = Work().dir + "/" + name;
    rtl::TFileStream f(n, rtl::fmCreate);
    zip::TS_BufferStream out(&f);
    std::vector<std::unique_ptr<zip::TZipHeaderInfo>> entries;
    std::string data;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<zip::TZipHeaderInfo>();
        make(i, *e, data);
        e->UncompressedSize = uint32_t(data.size());
        e->CRC32 = ~zip::CRCBuffer(0xFFFFFFFF, data.data(), data.size());
        if (deflate) data = RawDeflate(data, 6);
        e->CompressionMethod = deflate ? 8 : 0;
        e->CompressedSize = uint32_t(data.size());
        e->WriteLocalHeader(out);
        out.Write(data.data(), int64_t(data.size()));
        entries.push_back(std::move(e));
    }
    zip::TEndCentral end;
    end.CentralOffset = uint32_t(out.Position());
    for (auto& e : entries) e->WriteCentralHeader(out);
    end.CentralSize = uint32_t(out.Position() - end.CentralOffset);
    end.TotalEntries = end.EntriesOnDisk = uint16_t(count);
    end.WriteEndCentral(out);
    return n;
}

const std::string& ManyEntries() {
    static const std::string name = [] {
        uint32_t seed = 1;
        return WriteDirect("many.zip", 60000, false, [&](int i, zip::TZipHeaderInfo& e, std::string& data) {
            seed = seed * 1103515245 + 12345;
            e.SetDirectory("folder" + std::to_string(seed % 97) + "/sub" + std::to_string(i % 13));
            e.SetFileName("File" + std::to_string(seed >> 8 & 0xFFFF) + "_" + std::to_string(i) + ".txt");
            e.LastModFileDateTime = zip::ValidateDosDate(0x50000000u + (seed & 0x0FFFFFFF));
            data = "x";
        });
    }();
    return name;
}

// unzip's time from the run just before, as a row of its own for the ratios.
void BM_SmallUnzip(benchmark::State& st, bool fresh) {
    NoCounters(st);
    if (gSmallUnzip[fresh] <= 0) {
        st.SkipWithError("the engine's run did not take place");
        return;
    }
    for (auto _ : st) st.SetIterationTime(gSmallUnzip[fresh]);
    st.counters["files"] = kSmallFiles;
}

void BM_Read60000(benchmark::State& st) {
    NoCounters(st);
    const std::string& n = ManyEntries();
    for (auto _ : st) {
        zip::TQZUnZip z;
        z.SetZipName(n);
        z.ReadDirectory();
        if (z.EntryCount() != 60000) st.SkipWithError("wrong count");
    }
}

// ---- whole processes beside unzip and an earlier build ---------------------------------------

// 8,000 stored entries of 16 KB (128 MB): listing it should read the directory alone.
const std::string& LargeStored() {
    static const std::string name = WriteDirect("stored.zip", 8000, false, [](int i, zip::TZipHeaderInfo& e, std::string& data) {
        e.SetDirectory("data" + std::to_string(i % 20));
        e.SetFileName("block" + std::to_string(i) + ".bin");
        e.LastModFileDateTime = 0x5A8C6000;
        data.resize(16384);
        for (size_t k = 0; k < data.size(); ++k) data[k] = char((k * 31 + size_t(i)) & 0xFF);
    });
    return name;
}

// 60,000 deflated entries of 1,200 to 2,400 bytes of text (about 47 MB): an update copies them all.
const std::string& ManyDeflated() {
    static const std::string name = [] {
        const std::string& text = TextCorpus();
        uint32_t seed = 3;
        return WriteDirect("deflated.zip", 60000, true, [&](int i, zip::TZipHeaderInfo& e, std::string& data) {
            seed = seed * 1103515245 + 12345;
            size_t size = 1200 + (seed >> 8) % 1200;
            e.SetDirectory("dir" + std::to_string(i % 50));
            e.SetFileName("file" + std::to_string(i) + ".txt");
            e.LastModFileDateTime = 0x5A8C6000;
            data.assign(text, (seed >> 4) % (text.size() - size), size);
        });
    }();
    return name;
}

// Info-ZIP's programs are the peer: unzip for reading, zip for adding.
enum class Peer { Ours, Unzip, Previous };

// The command of a peer for an operation on an archive; empty when the peer is not there.
std::string ProcessCommand(Peer peer, const std::string& op, const std::string& archive) {
    const char* previous = std::getenv("QZZIP_PREVIOUS");
    std::string dest = Work().dir + "/out-" + op;
    // An addition works on a copy of the archive that the caller makes before each run.
    const std::string added = "cd '" + Work().dir + "' && ";
    if (op == "add" && peer == Peer::Unzip)
        return std::system("command -v zip >/dev/null") == 0 ? added + "zip -q add.zip new.txt" : std::string();
    if (peer == Peer::Unzip) {
        if (!HaveUnzip()) return {};
        if (op == "list") return "unzip -l '" + archive + "' > /dev/null";
        if (op == "test") return "unzip -tqq '" + archive + "' > /dev/null";
        return "unzip -qq -o '" + archive + "' -d '" + dest + "'";
    }
    if (peer == Peer::Previous && (!previous || !*previous)) return {};
    std::string exe = "'" + (peer == Peer::Ours ? kQzzip : std::string(previous)) + "' ";
    if (op == "list") return exe + "list '" + archive + "' > /dev/null";
    if (op == "test") return exe + "test '" + archive + "' > /dev/null";
    if (op == "add") return added + exe + "add add.zip new.txt > /dev/null";
    return exe + "extract -q -o '" + archive + "' '" + dest + "'";
}

double RunProcess(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of the three peers for one operation, measured in turns (so that all meet
// the same machine load), once per operation and archive.
const std::array<double, 3>& ProcessTimes(const std::string& op, const std::string& archive) {
    static std::map<std::string, std::array<double, 3>> known;
    auto [at, fresh] = known.try_emplace(op + "|" + archive, std::array<double, 3>{0, 0, 0});
    if (!fresh) return at->second;
    std::array<std::string, 3> cmds;
    for (int p = 0; p < 3; ++p) cmds[size_t(p)] = ProcessCommand(Peer(p), op, archive);
    std::array<double, 3>& best = at->second;
    if (op == "add") std::ofstream(Work().dir + "/new.txt") << "one more file\n";
    for (int round = 0; round < 5; ++round)
        for (size_t p = 0; p < 3; ++p) {
            if (cmds[p].empty() || best[p] < 0) continue;
            if (op == "add") fs::copy_file(archive, Work().dir + "/add.zip", fs::copy_options::overwrite_existing);
            double t = RunProcess(cmds[p]);
            best[p] = t < 0 ? -1 : best[p] == 0 ? t : std::min(best[p], t);
        }
    return best;
}

void BM_Process(benchmark::State& st, const char* op, const std::string& (*archiveOf)(), Peer peer) {
    NoCounters(st);
    const std::string& archive = archiveOf();
    double t = ProcessTimes(op, archive)[size_t(peer)];
    if (t <= 0) {
        st.SkipWithError(t < 0 ? "the command failed" : "the peer is not there");
        return;
    }
    for (auto _ : st) st.SetIterationTime(t);
}

void BM_Sort60000(benchmark::State& st, zip::TZipSortMode mode) {
    NoCounters(st);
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
            std::string op = "Inflate/" + std::string(text ? "Text" : "Binary") + std::to_string(level) + "/";
            benchmark::RegisterBenchmark((op + "ours").c_str(), BM_Inflate, text, level)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((op + "zlib").c_str(), BM_ZlibInflate, text, level)->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("Extract/Large48MB/ours", BM_ExtractEngine)
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("Extract/Large48MB/unzip", BM_ExtractUnzip)
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    for (bool fresh : {true, false}) {
        std::string op = fresh ? "Extract/Small50000/" : "Extract/Small50000Overwrite/";
        benchmark::RegisterBenchmark((op + "ours").c_str(), BM_Small, fresh)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        benchmark::RegisterBenchmark((op + "unzip").c_str(), BM_SmallUnzip, fresh)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }
    benchmark::RegisterBenchmark("Directory/Read60000/ours", BM_Read60000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Directory/SortByName/ours", BM_Sort60000, zip::TZipSortMode::ByName)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Directory/SortByDate/ours", BM_Sort60000, zip::TZipSortMode::ByDate)->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        const char* op;
        const std::string& (*archive)();
    } processes[] = {{"Process/ListMany60000/", "list", ManyEntries},
                     {"Process/TestMany60000/", "test", ManyEntries},
                     {"Process/ExtractMany60000/", "extract", ManyEntries},
                     {"Process/ListStored8000/", "list", LargeStored},
                     {"Process/AddDeflated60000/", "add", ManyDeflated}};
    for (const auto& p : processes)
        for (auto [peer, suffix] : {std::pair{Peer::Ours, "ours"}, {Peer::Unzip, "unzip"}, {Peer::Previous, "previous"}}) {
            std::string row = p.name + std::string(peer == Peer::Unzip && std::string(p.op) == "add" ? "zip" : suffix);
            benchmark::RegisterBenchmark(row.c_str(), BM_Process, p.op, p.archive, peer)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        }
}

const int kRegistered = (Register(), 0);

}  // namespace
