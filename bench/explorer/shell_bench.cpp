// Expanding a folder of 100,000 entries in the explorer tree (folder100k/expand/ours: the
// names read, the nodes made and sorted, and the tree freed), beside `ls -f DIR | wc -l` and
// `find DIR -maxdepth 1` (folder100k/expand/ls_f and /find, started with argument vectors;
// their lines are counted here); wall clock, named SUBJECT/OPERATION/PEER for
// bench/ratios.py (real_time). Peak memory is reported as the growth of the resident set
// (ours) and the children's largest resident set (the peers). Also the first screen of
// items read, without a peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "platform/graphics/graphics.h"
#include "explorer/explorer_tree.h"

extern char** environ;

namespace {

constexpr int kEntries = 100000;

struct TBigFolder {
    rtl::TTempDir Temp{"qzbench"};
    std::string Path = Temp.file("big");
    TBigFolder() {
        mkdir(Path.c_str(), 0700);
        for (int i = 0; i < kEntries; ++i) {
            std::string name = Path + "/entry " + std::to_string(i) + ".txt";
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) close(fd);
        }
    }
};

TBigFolder& Big() {
    static TBigFolder b;
    return b;
}

long ResidentKb() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Lines a program writes, run with an argument vector.
long CountLines(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    long lines = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    close(fds[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return rc == 0 ? lines : -1;
}

// Every run reports the same counters, as the CSV output needs.
void Counters(benchmark::State& state, double entries, double peakKb, double rssGrowthKb, double loads) {
    state.counters["entries"] = entries;
    state.counters["peak_kb"] = peakKb;
    state.counters["rss_growth_kb"] = rssGrowthKb;
    state.counters["item_data_loads"] = loads;
}

void PeerCounters(benchmark::State& state, long lines) {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    Counters(state, double(lines), double(ru.ru_maxrss), 0, 0);
}

void BM_LsF(benchmark::State& state) {
    Big();
    long lines = 0;
    for (auto _ : state) lines = CountLines({"ls", "-f", Big().Path});
    PeerCounters(state, lines);
}
BENCHMARK(BM_LsF)->Name("folder100k/expand/ls_f")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindMaxdepth1(benchmark::State& state) {
    long lines = 0;
    for (auto _ : state) lines = CountLines({"find", Big().Path, "-maxdepth", "1"});
    PeerCounters(state, lines);
}
BENCHMARK(BM_FindMaxdepth1)->Name("folder100k/expand/find")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeExpand(benchmark::State& state) {
    long before = ResidentKb(), grown = 0;
    int nodes = 0;
    for (auto _ : state) {
        shell::TQZExplorerTreeView tree;
        tree.SetFolderTypes(shell::ftFolders | shell::ftNonFolders | shell::ftIncludeSystem);
        tree.SetCustomRootDirectory(Big().Path);  // loads and expands the root
        nodes = tree.Root() ? tree.Root()->Count() : 0;
        grown = std::max(grown, ResidentKb() - before);
    }
    Counters(state, nodes, 0, double(grown), 0);
}
BENCHMARK(BM_TreeExpand)->Name("folder100k/expand/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Expanding and painting the first screen (25 rows): item data is read for those rows only.
void BM_TreeFirstScreen(benchmark::State& state) {
    int loads = 0;
    for (auto _ : state) {
        shell::TQZExplorerTreeView tree;
        tree.Width = 300;
        tree.Height = 25 * 16;
        tree.SetFolderTypes(shell::ftFolders | shell::ftNonFolders | shell::ftIncludeSystem);
        tree.SetCustomRootDirectory(Big().Path);
        vcl::TBitmap screen;
        screen.SetSize(tree.Width, tree.Height);
        tree.PaintTo(*screen.Canvas(), 0, 0);
        loads = tree.NodeDataLoads();
    }
    Counters(state, 0, 0, 0, loads);
}
BENCHMARK(BM_TreeFirstScreen)->Name("folder100k/tree_first_screen/ours")->Unit(benchmark::kMillisecond)->Iterations(2);

// What the first screen needs: the first 40 items with their names, read lazily.
void BM_FirstScreen(benchmark::State& state) {
    for (auto _ : state) {
        com::ComPtr<winshell::IShellFolder> desktop, folder;
        winshell::SHGetDesktopFolder(desktop.put());
        winshell::LPITEMIDLIST abs = nullptr;
        shell::GetItemIDFromPath(nullptr, desktop.get(), Big().Path, abs);
        desktop->BindToObject(abs, nullptr, winshell::IID_IShellFolder, folder.putVoid());
        shell::PidlManager->FreePIDL(abs);
        com::ComPtr<winshell::IEnumIDList> e;
        folder->EnumObjects(nullptr, winshell::SHCONTF_FOLDERS | winshell::SHCONTF_NONFOLDERS, e.put());
        for (int i = 0; i < 40; ++i) {
            winshell::LPITEMIDLIST item = nullptr;
            if (e->Next(1, &item, nullptr) != com::S_OK) break;
            benchmark::DoNotOptimize(shell::GetFolderDisplayName(folder.get(), item));
            shell::PidlManager->FreePIDL(item);
        }
    }
}
BENCHMARK(BM_FirstScreen)->Name("folder100k/first_40_names/ours")->Unit(benchmark::kMicrosecond);

}  // namespace

