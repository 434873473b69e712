// The explorer list view on big folders, named SUBJECT/OPERATION/PEER for bench/ratios.py
// (wall clock: the peers run as processes, started with argument vectors):
//   folder100k/first_screen: showing a folder of 100,000 files in the report style and
//     painting its first screen, beside `ls -l` of the folder (which also reads every
//     file's size and date and sorts by name); counters show how many rows loaded data.
//   names100k/sort: sorting the 100,000 rows by name (either direction), beside `sort` of
//     the same names in a file.
//   pictures1000/thumbnails: thumbnails of 1,000 PNG pictures by the view's worker, beside
//     ImageMagick's `mogrify -thumbnail`; the longest stretch the user-interface thread spent
//     in one pass of its queue (the worker's stores) is the UI latency counter, and the
//     process's processor time over the wall time while they are made, the cores busy (the
//     one worker can keep one busy).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/imagelib.h"
#include "platform/rtl/temp_dir.h"
#include "platform/rtl/threads.h"
#include "explorer/listview.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 100000;
constexpr int kPictures = 1000;

// Runs a program with an argument vector, its output thrown away; answers its exit code.
int Run(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TFolders {
    rtl::TTempDir Temp{"qzbench"};
    std::string Big = Temp.file("big");
    std::string Names = Temp.file("names.txt");
    std::string Pictures = Temp.file("pictures");
    TFolders() {
        mkdir(Big.c_str(), 0700);
        std::ofstream names(Names);
        // Names in a shuffled order, of mixed case and length, sizes varying.
        for (int i = 0; i < kFiles; ++i) {
            unsigned k = unsigned(i) * 2654435761u;
            std::string name = (k & 1 ? "Report " : "data_") + std::to_string(k % 1000003) + "_" + std::to_string(i) +
                               (k & 2 ? ".txt" : ".csv");
            names << name << '\n';
            int fd = open((Big + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                if (ftruncate(fd, off_t(k % 5000)) != 0) {
                }
                close(fd);
            }
        }
        mkdir(Pictures.c_str(), 0700);
        std::string first = Pictures + "/p0000.png";
        Run({"convert", "-size", "320x240", "plasma:fractal", "-seed", "7", first});
        for (int i = 1; i < kPictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/p%04d.png", i);
            fs::copy_file(first, Pictures + name, fs::copy_options::overwrite_existing);
        }
    }
};

TFolders& Folders() {
    static TFolders f;
    return f;
}

// Every run of ours reports the same counters, as the CSV output needs.
void Counters(benchmark::State& state, double rows, double loaded, double thumbnails, double uiMs, double cores) {
    state.counters["rows"] = rows;
    state.counters["rows_loaded"] = loaded;
    state.counters["thumbnails"] = thumbnails;
    state.counters["ui_worst_pass_ms"] = uiMs;
    state.counters["cores_busy"] = cores;
}

void BM_FirstScreenOurs(benchmark::State& state) {
    Folders();
    int loads = 0, rows = 0;
    for (auto _ : state) {
        shell::TQZExplorerListView view;
        view.SetViewStyleEx(shell::TQZViewStyle::gvsReport);
        view.SetDirectory(Folders().Big);
        vcl::TBitmap shot;
        shot.SetSize(view.Width, view.Height);
        view.PaintTo(*shot.Canvas(), 0, 0);
        loads = view.LoadCount();
        rows = view.ItemCount();
    }
    Counters(state, rows, loads, 0, 0, 0);
}
BENCHMARK(BM_FirstScreenOurs)->Name("folder100k/first_screen/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstScreenLs(benchmark::State& state) {
    Folders();
    for (auto _ : state) Run({"ls", "-l", Folders().Big});
}
BENCHMARK(BM_FirstScreenLs)->Name("folder100k/first_screen/ls_l")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortOurs(benchmark::State& state) {
    Folders();
    shell::TQZExplorerListView view;
    view.SetViewStyleEx(shell::TQZViewStyle::gvsReport);
    view.SetDirectory(Folders().Big);
    bool desc = false;
    for (auto _ : state) {
        desc = !desc;
        view.SetSortDirection(desc ? shell::TQZSortDirection::sdDesc : shell::TQZSortDirection::sdAsc);
    }
    Counters(state, view.ItemCount(), 0, 0, 0, 0);
}
BENCHMARK(BM_SortOurs)->Name("names100k/sort/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortPeer(benchmark::State& state) {
    Folders();
    for (auto _ : state) Run({"sort", "-f", Folders().Names});
}
BENCHMARK(BM_SortPeer)->Name("names100k/sort/sort")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailsOurs(benchmark::State& state) {
    Folders();
    imaging::StartImageLibrary();
    double worstMs = 0;
    int made = 0;
    rusage before{}, after{};
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        shell::TQZExplorerListView view;
        view.SetViewStyleEx(shell::TQZViewStyle::gvsThumb);
        view.SetDirectory(Folders().Pictures);
        view.LoadItemRange(0, view.ItemCount() - 1);  // every row as if scrolled through
        getrusage(RUSAGE_SELF, &before);
        auto start = std::chrono::steady_clock::now();
        view.ItemData().StartThumbnails();
        // The user-interface thread's loop: how long each pass of its queue takes.
        while (view.ItemData().QueuedThumbnails() > 0) {
            auto t0 = std::chrono::steady_clock::now();
            vcl::Application().ProcessMessages();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worstMs = std::max(worstMs, ms);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        cpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
        made = view.ThumbList().Count() - 1;
    }
    Counters(state, made, made, made, worstMs, wall > 0 ? cpu / wall : 0);
    imaging::StopImageLibrary();
}
BENCHMARK(BM_ThumbnailsOurs)->Name("pictures1000/thumbnails/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ThumbnailsMogrify(benchmark::State& state) {
    Folders();
    std::string out = Folders().Temp.file("mogrified");
    fs::create_directories(out);
    for (auto _ : state)
        Run({"mogrify", "-path", out, "-thumbnail", "58x78", "-format", "bmp", Folders().Pictures + "/*.png"});
}
BENCHMARK(BM_ThumbnailsMogrify)->Name("pictures1000/thumbnails/mogrify")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
