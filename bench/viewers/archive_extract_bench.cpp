// The archive viewer's extraction as a user runs it: the whole host process (load the
// archive, "Unzip files" with every entry, folders recreated) beside the engine's own
// command-line tool extracting the same archive into the same tree. The archive is made by
// Info-ZIP from /usr/share/doc. Names are Doc/Extract/<peer> for bench/ratios.py:
//   bench_archive_extract --benchmark_repetitions=9 --benchmark_format=csv > out.csv
//   /usr/bin/python3 bench/ratios.py out.csv real_time
//   /usr/bin/python3 bench/ratios.py out.csv cpu      # the process's own processor time
// Repetitions of the two run interleaved in random order (unless asked otherwise), so that
// a load that comes and goes on a shared machine falls on both alike; "cpu" is the
// processor time of the measured process, which such a load disturbs least.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <filesystem>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
using qztest::q;

struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string archive = dir.file("doc.zip");
    std::string out = dir.file("out");
    std::string env = "QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " HOME=" + q(dir.path()) + " ";
    bool ready = false;
    Files() {
        ready = qztest::run("cd /usr/share && zip -qr " + q(archive) + " doc").code == 0 &&
                qztest::run(env + q(QZ_REGSVR_BIN) + " " + q(QZ_ARCHIVE_VIEWER)).code == 0;
        ::sync();  // the new archive's pages are not written out during the first run
    }
};

Files& files() {
    static Files f;
    return f;
}

// User and system time of the children waited for so far.
double ChildrenCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs the command once per iteration into a fresh output folder; the folder is removed,
// and the removal written out, outside the timing.
void Extract(benchmark::State& state, const std::string& command) {
    Files& f = files();
    if (!f.ready) {
        state.SkipWithError("the archive could not be made or the viewer registered (zip, /usr/share/doc)");
        return;
    }
    size_t entries = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.out);
        ::sync();
        const double before = ChildrenCpuSeconds();
        state.ResumeTiming();
        if (qztest::run(command + " > /dev/null").code != 0) {
            state.SkipWithError("the program failed");
            break;
        }
        state.PauseTiming();
        cpu += ChildrenCpuSeconds() - before;
        entries = 0;
        for (auto it = fs::recursive_directory_iterator(f.out); it != fs::recursive_directory_iterator(); ++it)
            entries += it->is_regular_file();
        state.ResumeTiming();
    }
    state.counters["files"] = double(entries);
    state.counters["cpu"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);  // ms
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.archive)));
}

void BM_Viewer(benchmark::State& state) {
    Files& f = files();
    Extract(state, f.env + q(QZ_HOST_BIN) + " view " + q(f.archive) + " --menu 'Unzip files' --answer " +
                       q("cbDirectory=" + f.out) + " --answer cbUseFolderNames=1 --answer 'cbOverwrite=Always overwrite' --answer ok");
}
BENCHMARK(BM_Viewer)->Name("Doc/Extract/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Tool(benchmark::State& state) {
    Files& f = files();
    Extract(state, q(QZ_ZIP_TOOL) + " extract -q " + q(f.archive) + " " + q(f.out));
}
BENCHMARK(BM_Tool)->Name("Doc/Extract/qzzip")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);  // a flag given later wins
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
