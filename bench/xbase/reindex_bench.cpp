// `xbdump reindex` of an NTX (operation "build") and of a CDX ("build_cdx") on a 20-character
// name over 100,000, 1,000,000 and 10,000,000 records beside `LC_ALL=C sort` of the same keys
// written one per line: whole process against whole process, each timed as it runs (wall
// clock). Names are records/operation/peer, so that
//     bench_xbase_reindex_bench --benchmark_format=csv > out.csv
//     /usr/bin/python3 bench/ratios.py out.csv real_time
// gives sort's time over ours for each size and format side by side (above 1: the rebuild is
// faster). The tables, key files and indexes (about 1.3 GB for the largest) go when the
// program ends.
//
// The CDX rebuild of 1,000,000 records (December 2026, shared 8-core machine at load 23 to 31,
// best of 5): 1267 ms when it wrote each page as it was made (7,741 writes and 7,730
// sync_file_range calls), 456 ms with its pages gathered as the NTX build's are (77 writes, 13
// write-behinds, one fdatasync); the NTX rebuild beside it 506 ms (20 writes, 16, one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/xbase/bench_table.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/dbf.h"
#include "xbase/cdx.h"
#include "xbase/ntx.h"

namespace {

const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 20, 0}};

struct Set {
    std::string table, index, cdx, keys, sorted;
};

rtl::TTempDir& folder() {
    static rtl::TTempDir f("qzbench_reindex");
    return f;
}

// The table of count records, its index and its keys, made on first use.
const Set& set(int count) {
    static std::map<int, std::unique_ptr<Set>> sets;
    auto& s = sets[count];
    if (s) return *s;
    s = std::make_unique<Set>();
    const std::string base = folder().file("T" + std::to_string(count));
    s->table = base + ".DBF";
    s->index = base + ".NTX";
    s->cdx = base + ".CDX";
    s->keys = base + ".txt";
    s->sorted = base + ".sorted";
    FILE* keys = std::fopen(s->keys.c_str(), "wb");
    uint64_t h = 0x9E3779B97F4A7C15ull;
    std::string line;
    xbbench::WriteTable(s->table, kFields, count, [&](int, std::string& out) {
        out += ' ';
        line.clear();
        for (int k = 0; k < 20; ++k) {
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            line += char('A' + (h >> 59) % 26);
        }
        out += line;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), keys);
    });
    std::fclose(keys);
    // The indexes to rebuild: their headers name the key.
    xbase::XBO_dBaseFld t(s->table, "", true, false);
    xbase::XBobjNTXFile(&t, true, true, true, false, s->index).AddTag("T", "NAME", "", false, true);
    xbase::XBobjCDXFile(&t, true, true, true, false, s->cdx).AddTag("T", "NAME", "", false, true);
    return *s;
}

// Runs the program to its end, output thrown away; the seconds it took, or -1.
double run(const std::vector<std::string>& args, bool cLocale) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (cLocale) env.push_back("LC_ALL=C");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void timed(benchmark::State& state, const std::vector<std::string>& args, bool cLocale) {
    for (auto _ : state) {
        const double s = run(args, cLocale);
        if (s < 0) {
            state.SkipWithError((args[0] + " failed").c_str());
            break;
        }
        state.SetIterationTime(s);
    }
}

const bool kRegistered = [] {
    struct Size {
        const char* name;
        int records, iterations;
    };
    static const Size sizes[] = {{"100k", 100000, 20}, {"1M", 1000000, 5}, {"10M", 10000000, 2}};
    for (const Size& z : sizes) {
        const int count = z.records;
        for (const bool cdx : {false, true}) {
            const std::string prefix = std::string(z.name) + (cdx ? "/build_cdx/" : "/build/");
            benchmark::RegisterBenchmark((prefix + "sort").c_str(),
                                         [count](benchmark::State& s) {
                                             const Set& d = set(count);
                                             timed(s, {"/usr/bin/sort", d.keys, "-o", d.sorted}, true);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(z.iterations);
            benchmark::RegisterBenchmark((prefix + "ours").c_str(),
                                         [count, cdx](benchmark::State& s) {
                                             const Set& d = set(count);
                                             timed(s, {QZ_XBDUMP, "reindex", d.table, cdx ? d.cdx : d.index}, false);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(z.iterations);
        }
    }
    return true;
}();

}  // namespace
