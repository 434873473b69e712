// A sequential scan of a 1,000,000-record table through this engine beside pgdbf reading the
// same file in the same run (its process timed first, output to /dev/null), and appends per
// second on an exclusive table (no locks) and on a shared one (the append lock around every
// record). Every run carries the one counter x_pgdbf: how many times faster than pgdbf it was
// (above 1: faster; 0 for the appends, which pgdbf does not do), so that CSV output works.
// The folder with the tables goes when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/xbase/bench_table.h"
#include "platform/rtl/temp_dir.h"
#include "xbase/dbf.h"

extern char** environ;

namespace {

constexpr int kRecords = 1000000;

const std::vector<xbbench::Field> kFields = {{"NAME", 'C', 24, 0}, {"CITY", 'C', 16, 0}, {"AMOUNT", 'N', 12, 2},
                                             {"QTY", 'N', 7, 0},   {"BORN", 'D', 8, 0}};
const int kFieldCount = int(kFields.size());

// A table with the fields above and count records, written directly; the folder goes at exit.
struct TempTables {
    rtl::TTempDir folder{"qzbench_scan"};
    std::string make(const std::string& name, int count) const {
        const std::string p = folder.file(name);
        const size_t rl = size_t(xbbench::RecordLength(kFields));
        xbbench::WriteTable(p, kFields, count, [&](int i, std::string& out) {
            char rec[128];
            std::snprintf(rec, sizeof rec, " %-24s%-16s%12.2f%7d%04d%02d%02d", ("Customer " + std::to_string(i)).c_str(),
                          i % 3 ? "Springfield" : "Shelbyville", (i % 100000) * 1.25 - 5000, i % 1000000, 1930 + i % 80,
                          1 + i % 12, 1 + i % 28);
            out.append(rec, rl);
        });
        return p;
    }
};

const TempTables& temp() {
    static TempTables t;
    return t;
}

const std::string& bigTable() {
    static const std::string path = temp().make("scan.dbf", kRecords);
    return path;
}

// Seconds per run of pgdbf over the big table (0: not run).
double gPgdbf = 0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The counter every run carries: pgdbf's seconds over these (0 when either is unknown).
void setRatio(benchmark::State& state, double seconds) {
    state.counters["x_pgdbf"] = gPgdbf > 0 && seconds > 0 ? gPgdbf / seconds : 0;
}

double runProcess(benchmark::State& state, const char* program, std::vector<const char*> args);

// pgdbf converting the same file to SQL, its output thrown away: the peer, timed first.
void BM_Scan_Pgdbf(benchmark::State& state) {
    gPgdbf = std::max(0.0, runProcess(state, "/usr/bin/pgdbf", {"-P", "-T"}));
    setRatio(state, gPgdbf);
}
BENCHMARK(BM_Scan_Pgdbf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every record, every field as display text (dates by the short date format, numbers trimmed).
void BM_Scan_EngineDisplay(benchmark::State& state) {
    const std::string& path = bigTable();
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        xbase::XBO_dBaseFld t(path, "", false, false);
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext))
            for (int32_t n = 1; n <= kFieldCount; ++n) bytes += t.StringGet(n).size();
    }
    setRatio(state, secondsSince(start) / double(state.iterations()));
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Scan_EngineDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every record, every field's stored text. A shared table is read record by record, so that
// other programs' writes show at once; one opened for this program alone is read ahead.
void scanRaw(benchmark::State& state, bool shared) {
    const std::string& path = bigTable();
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        xbase::XBO_dBaseFld t(path, "", false, shared);
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext))
            for (int32_t n = 1; n <= kFieldCount; ++n) bytes += t.FieldGet(n).size();
    }
    setRatio(state, secondsSince(start) / double(state.iterations()));
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
void BM_Scan_EngineRaw(benchmark::State& state) { scanRaw(state, false); }
void BM_Scan_EngineRawShared(benchmark::State& state) { scanRaw(state, true); }
BENCHMARK(BM_Scan_EngineRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan_EngineRawShared)->Unit(benchmark::kMillisecond)->UseRealTime();

// What pgdbf does with each record: a tab-separated line with ISO dates and trimmed
// numbers, written to /dev/null.
void BM_Scan_EngineCopyText(benchmark::State& state) {
    const std::string& path = bigTable();
    FILE* sink = std::fopen("/dev/null", "wb");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        xbase::XBO_dBaseFld t(path, "", false, false);
        std::string line;
        for (t.GetRec(xbase::xbgFirst); !t.IsEOF(); t.GetRec(xbase::xbgNext)) {
            if (t.RecordDeleted()) continue;
            line.clear();
            for (int32_t n = 1; n <= kFieldCount; ++n) {
                if (n > 1) line += '\t';
                if (t.FieldType(n) == 'D') {
                    const std::string d = t.FieldGet(n);
                    if (d[0] == ' ') {
                        line += "\\N";
                    } else {
                        line.append(d, 0, 4);
                        line += '-';
                        line.append(d, 4, 2);
                        line += '-';
                        line.append(d, 6, 2);
                    }
                } else {
                    line += t.StringGet(n);
                }
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), sink);
        }
    }
    setRatio(state, secondsSince(start) / double(state.iterations()));
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Scan_EngineCopyText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program over the big table once per iteration, its output thrown away; gives the
// seconds per run, or a negative value after reporting why it could not run.
double runProcess(benchmark::State& state, const char* program, std::vector<const char*> args) {
    if (access(program, X_OK) != 0) {
        state.SkipWithError((std::string(program) + " not there").c_str());
        return -1;
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(const_cast<char*>(bigTable().c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("did not start");
            seconds = -1;
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("failed");
            seconds = -1;
            break;
        }
    }
    if (seconds == 0) seconds = secondsSince(start) / double(state.iterations());
    posix_spawn_file_actions_destroy(&actions);
    state.SetItemsProcessed(state.iterations() * kRecords);
    return seconds;
}

// The table dump tool over the same file, as a whole process.
void BM_Scan_Xbdump(benchmark::State& state) { setRatio(state, runProcess(state, QZ_XBDUMP, {})); }
BENCHMARK(BM_Scan_Xbdump)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends per second: 10,000 records into an empty table, exclusive (no operating-system
// locks) or shared (the append lock taken and released, the header re-read, per record).
void appendRun(benchmark::State& state, bool shared) {
    constexpr int kAppends = 10000;
    const std::string name = shared ? "append_shared.dbf" : "append_exclusive.dbf";
    const std::string path = temp().folder.file(name);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        temp().make(name, 0);
        state.ResumeTiming();
        xbase::XBO_dBaseFld t(path, "", true, shared);
        for (int i = 0; i < kAppends; ++i) {
            t.BlankRecord();
            t.StringPut(int32_t(1), "Appended");
            t.NumberPut(int32_t(3), i * 0.5);
            t.DatePut(int32_t(5), 2451604 + i % 1000);
            t.Append();
        }
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
    setRatio(state, 0);
}
void BM_Append_Exclusive(benchmark::State& state) { appendRun(state, false); }
void BM_Append_SharedLocked(benchmark::State& state) { appendRun(state, true); }
BENCHMARK(BM_Append_Exclusive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Append_SharedLocked)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
