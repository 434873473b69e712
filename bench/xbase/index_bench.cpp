// Index builds over 100,000, 300,000 and 1,000,000 records beside `LC_ALL=C sort` of the same
// keys written one per line (the sort process timed in the same run); seeks per second in a
// built index with the pages read per seek, and appends with an NTX, NDX, MDX and CDX index open. Names are
// subject/operation/peer: the builds' CSV (`--benchmark_filter=build --benchmark_format=csv`;
// the other benchmarks carry counters CSV cannot mix with them) through `bench/ratios.py OUT.csv
// real_time` give the peers' wall time over ours, through `bench/ratios.py OUT.csv cpu_s` their
// processor time (all threads; sort's as a child process) over ours. The peer "one_thread" is
// our build on the calling thread alone (the other builds evaluate, sort and merge keys on
// worker threads). The seeks' CSV (`--benchmark_filter=seek`) through `bench/ratios.py OUT.csv`
// gives the time of a search through the key objects over ours.
//
// NTX builds before and after the sorter's rework (December 2026) on the shared 8-core
// machine at load 1.3 to 1.7 (uptime), best of 15 runs, the two versions run in turns:
// processor microseconds per key, then wall milliseconds; "sort" is the peer's wall time.
//                       one_thread                    ours                          sort
//   char20     100,000  0.199 -> 0.106  21.7 -> 12.2   0.198 -> 0.103  21.2 -> 10.9   52
//              300,000  0.210 -> 0.105  65.6 -> 33.1   0.212 -> 0.106  65.7 -> 34.1   160
//            1,000,000  0.228 -> 0.109   233 -> 116    0.364 -> 0.136   115 -> 91     510
//   dtos_str   100,000  0.339 -> 0.191  35.7 -> 19.9   0.347 -> 0.189  36.0 -> 20.0   41
//              300,000  0.361 -> 0.180   111 -> 56.0   0.357 -> 0.184   109 -> 57.0   140
//            1,000,000  0.384 -> 0.188   389 -> 193    0.374 -> 0.206   117 -> 110    450
// Below 600,000 records ours is one thread too. The spread between runs is large: the same
// build takes up to half as long again from one minute to the next.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/xbase/bench_table.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/cdx.h"
#include "xbase/dbhandler.h"
#include "xbase/mdx.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

extern char** environ;

namespace {

constexpr int kRecords = 1000000;
constexpr int kSizes[] = {100000, 300000, kRecords};

const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 20, 0}, {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 10, 2}};

struct Row {
    char name[21];
    int y, m, d;
    double amount;
};

Row row(int i) {
    Row r{};
    uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 20; ++k) {
        r.name[k] = char('A' + (h >> 59) % 26);
        h = h * 6364136223846793005ull + 1442695040888963407ull;
    }
    r.y = 1930 + i % 90;
    r.m = 1 + (i / 90) % 12;
    r.d = 1 + (i / 1080) % 28;
    r.amount = double(int64_t(h % 20000000) - 10000000) / 100.0;
    return r;
}

struct Files {
    rtl::TTempDir folder{"qzbench_index"};
    std::string table, charKeys, dateNumKeys;
    explicit Files(int records = kRecords) {
        table = folder.file("big.dbf");
        const size_t rl = size_t(xbbench::RecordLength(kFields));
        FILE* a = std::fopen(folder.file("char.txt").c_str(), "wb");
        FILE* b = std::fopen(folder.file("datenum.txt").c_str(), "wb");
        xbbench::WriteTable(table, kFields, records, [&](int i, std::string& out) {
            const Row r = row(i);
            char rec[64];
            std::snprintf(rec, sizeof rec, " %-20s%04d%02d%02d%10.2f", r.name, r.y, r.m, r.d, r.amount);
            out.append(rec, rl);
            std::fprintf(a, "%s\n", r.name);
            std::fprintf(b, "%04d%02d%02d%10.2f\n", r.y, r.m, r.d, r.amount);
        });
        std::fclose(a);
        std::fclose(b);
        charKeys = folder.file("char.txt");
        dateNumKeys = folder.file("datenum.txt");
    }
};

const Files& files() {
    static Files f;
    return f;
}

// The tables of the other sizes, made when first asked for.
const Files& filesOf(int records) {
    if (records == kRecords) return files();
    static std::map<int, std::unique_ptr<Files>> made;
    auto& f = made[records];
    if (!f) f = std::make_unique<Files>(records);
    return *f;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall seconds; cpu gets the processor seconds of the child.
double runSort(const std::string& input, double& cpu) {
    const std::string out = input + ".sorted";
    std::vector<std::string> args = {"/usr/bin/sort", input, "-o", out};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    cpu = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer: the same keys, one per line, through `LC_ALL=C sort` as a process.
void sortPeer(benchmark::State& state, int records, bool dateNum) {
    const Files& f = filesOf(records);
    double cpu = 0;
    for (auto _ : state) state.SetIterationTime(runSort(dateNum ? f.dateNumKeys : f.charKeys, cpu));
    state.counters["cpu_s"] = cpu;
}

// threads 0: as many as the engine takes; 1: the calling thread alone.
template <class File>
void build(benchmark::State& state, int records, const char* ext, const char* key, int threads) {
    const Files& files = filesOf(records);
    xbase::XBO_dBaseFld table(files.table, "", false, false);
    double cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processSeconds();
        File f(&table, true, true, true, false, files.folder.file(std::string("BUILD") + ext));
        f.SetBuildThreads(threads);
        f.AddTag("BUILD", key, "", false, true);
        cpu = processSeconds() - cpuStart;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["cpu_s"] = cpu;
}


// Named subject/operation/peer for bench/ratios.py (wall clock: the peer runs as a process).
// The peer "one_thread" is our own build on the calling thread alone.
const bool kBuildsRegistered = [] {
    struct Build {
        const char* name;
        const char* key;
        bool dateNum;
        void (*run)(benchmark::State&, int records, const char* key, int threads);
    };
    static const Build builds[] = {
        {"NTX/build_char20", "NAME", false,
         [](benchmark::State& s, int r, const char* k, int n) { build<xbase::XBobjNTXFile>(s, r, ".NTX", k, n); }},
        {"CDX/build_char20", "NAME", false,
         [](benchmark::State& s, int r, const char* k, int n) { build<xbase::XBobjCDXFile>(s, r, ".CDX", k, n); }},
        {"NTX/build_dtos_str", "DTOS(BORN)+STR(AMOUNT,10,2)", true,
         [](benchmark::State& s, int r, const char* k, int n) { build<xbase::XBobjNTXFile>(s, r, ".NTX", k, n); }},
        {"CDX/build_dtos_str", "DTOS(BORN)+STR(AMOUNT,10,2)", true,
         [](benchmark::State& s, int r, const char* k, int n) { build<xbase::XBobjCDXFile>(s, r, ".CDX", k, n); }},
    };
    for (const int records : kSizes)
        for (const Build& b : builds) {
            const bool dateNum = b.dateNum;
            const std::string name = std::string(b.name) + "_" + std::to_string(records / 1000) + "k/";
            auto add = [&](const std::string& peer, std::function<void(benchmark::State&)> run) {
                benchmark::RegisterBenchmark((name + peer).c_str(), std::move(run))
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1);
            };
            add("sort", [records, dateNum](benchmark::State& s) { sortPeer(s, records, dateNum); });
            for (const int threads : {0, 1})
                add(threads ? "one_thread" : "ours",
                    [run = b.run, records, key = b.key, threads](benchmark::State& s) { run(s, records, key, threads); });
        }
    return true;
}();

// Seeks of random keys. Warm: the decoded pages of the whole tree are kept (a full walk fills
// them first); cold: every seek starts with nothing kept and reads one page per level; shared:
// warm, on a file other programs may change (the change counter is read at every seek); hot:
// warm, the keys drawn from 1,000 records, so the pages they use stay in the processor's caches.
// The peer "entries" searches the kept pages through their key objects instead of the keys
// laid out back to back.
enum class SeekMode { Warm, Cold, Shared, Hot };

template <class File>
void seeks(benchmark::State& state, const char* ext, SeekMode mode, bool flat) {
    xbase::XBO_dBaseFld table(files().table, "", false, false);
    const std::string path = files().folder.file(std::string("SEEK") + ext);
    if (!std::ifstream(path)) {
        File f(&table, true, true, true, false, path);
        f.AddTag("SEEK", "NAME", "", false, true);
    }
    File f(&table, false, false, false, mode == SeekMode::Shared, path);
    f.SetPageCacheLimit(size_t(1) << 30);
    f.SetFlatSearch(flat);
    xbase::XBobjIndexTag& tag = *f.TagByNumber(0);
    if (mode != SeekMode::Cold)
        for (int32_t r = tag.Navigate(xbase::xbnFirst); r != 0; r = tag.Navigate(xbase::xbnNext)) {
        }
    std::mt19937 rng(5);
    int64_t n = 0, found = 0;
    const int64_t before = tag.PagesRead();
    for (auto _ : state) {
        if (mode == SeekMode::Cold) {
            state.PauseTiming();
            tag.Release();
            f.ClearPageCache();
            state.ResumeTiming();
        }
        xbase::XBobjIndexKeyData k;
        k.SetText(row(int(rng() % (mode == SeekMode::Hot ? 1000 : kRecords))).name);
        found += tag.Seek(k) > 0;
        ++n;
    }
    int depth = 0;
    for (const xbase::XBobjIndexKey* p = tag.Root(); p; p = p->Child.get()) ++depth;
    state.counters["seeks_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["pages_read_per_seek"] = double(tag.PagesRead() - before) / double(n ? n : 1);
    state.counters["depth"] = depth;
    state.counters["found"] = double(found) / double(n ? n : 1);
    state.counters["kept_MB"] = double(f.PageCacheBytes()) / 1048576.0;
}

const bool kSeeksRegistered = [] {
    using Run = void (*)(benchmark::State&, const char*, SeekMode, bool);
    struct Format {
        const char* name;
        const char* ext;
        Run run;
        bool counter;  // a change counter lets a shared file keep pages
    };
    static const Format formats[] = {{"NTX", ".NTX", seeks<xbase::XBobjNTXFile>, true},
                                     {"CDX", ".CDX", seeks<xbase::XBobjCDXFile>, true},
                                     {"NDX", ".NDX", seeks<xbase::XBobjNDXFile>, false},
                                     {"MDX", ".MDX", seeks<xbase::XBobjMDXFile>, false}};
    static const std::pair<const char*, SeekMode> modes[] = {{"seek_warm", SeekMode::Warm},
                                                             {"seek_hot", SeekMode::Hot},
                                                             {"seek_shared", SeekMode::Shared},
                                                             {"seek_cold", SeekMode::Cold}};
    for (const auto& [op, mode] : modes)
        for (const Format& f : formats)
            for (const bool flat : {true, false}) {
                if (mode == SeekMode::Shared && !f.counter) continue;
                const std::string name = std::string(f.name) + "/" + op + (flat ? "/ours" : "/entries");
                const Format* fp = &f;
                const SeekMode m = mode;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [fp, m, flat](benchmark::State& s) { fp->run(s, fp->ext, m, flat); });
            }
    return true;
}();

// Appends to a 100,000-record copy with four indexes open.
void BM_Append_FourIndexes(benchmark::State& state) {
    const std::string table = files().folder.file("app.dbf");
    const size_t rl = size_t(xbbench::RecordLength(kFields));
    xbbench::WriteTable(table, kFields, 100000, [&](int i, std::string& out) {
        const Row r = row(i);
        char rec[64];
        std::snprintf(rec, sizeof rec, " %-20s%04d%02d%02d%10.2f", r.name, r.y, r.m, r.d, r.amount);
        out.append(rec, rl);
    });
    {
        xbase::XBO_dBaseFld plain(table, "", true, false);
        xbase::XBobjNTXFile a(&plain, true, true, true, false, files().folder.file("A.NTX"));
        a.AddTag("A", "NAME", "", false, true);
        xbase::XBobjNDXFile b(&plain, true, true, true, false, files().folder.file("B.NDX"));
        b.AddTag("B", "AMOUNT", "", false, true);
        xbase::XBobjMDXFile c(&plain, true, true, true, false, files().folder.file("APP.MDX"));
        c.AddTag("C", "BORN", "", false, true);
        xbase::XBobjCDXFile d(&plain, true, true, true, false, files().folder.file("APP.CDX"));
        d.AddTag("D", "NAME", "", false, true);
    }
    xbase::XBO_dBHandler t(table, true, false);
    t.OpenIndexList(files().folder.file("A.NTX") + " " + files().folder.file("B.NDX") + " " +
                        files().folder.file("APP.MDX") + " " + files().folder.file("APP.CDX"),
                    "");
    int i = 200000;
    for (auto _ : state) {
        const Row r = row(i++);
        t.BlankRecord();
        t.StringPut(1, r.name);
        t.NumberPut(3, r.amount);
        t.Append();
    }
    int64_t pages = 0;
    for (int k = 1; t.TagByNumber(k); ++k) pages += t.TagByNumber(k)->PagesRead();
    state.counters["appends_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pages_read_per_append"] = double(pages) / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_Append_FourIndexes)->Name("four_indexes/append/ours")->Iterations(2000);

}  // namespace
