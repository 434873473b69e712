// The source viewer on a 10 MB C++ file: the whole host process (load, first screen painted
// into a snapshot) beside `highlight` writing the same file as HTML, with each child's peak
// memory; and inside one process, Load with the first paint, and scrolling to the end and
// painting. Compare rows of the same run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/axctrls/axctrls.h"
#include "platform/com/comobj.h"
#include "platform/rtl/temp_dir.h"
#include "platform/win/registry.h"
#include "viewer_framework/viewer_info.h"

namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so dir exists before cpp and registry take paths
// inside it.
struct Files {
    rtl::TTempDir dir{"qzbench"};
    std::string cpp = dir.file("big.cpp");
    std::string registry = dir.file("registry");
    Files() {
        // C++ with comments, strings, numbers, preprocessor lines and nesting, to 10 MB
        std::string unit =
            "#include <vector>\n"
            "/* A block comment\n   over two lines */\n"
            "namespace demo {\n"
            "// a line comment\n"
            "template <class T> int sum(const std::vector<T>& v) {\n"
            "\tint total = 0x10;  // start\n"
            "\tfor (size_t i = 0; i < v.size(); ++i) total += int(v[i]) * 3.5e2;\n"
            "\tif (total > 100) return total; else return -1;\n"
            "\tconst char* s = \"a string with \\\"quotes\\\"\";\n"
            "}\n"
            "}  // namespace demo\n";
        std::ofstream f(cpp, std::ios::binary);
        size_t written = 0;
        // 10u << 20 is 10,485,760 bytes. Only whole units are written, so the file ends at the
        // first multiple of the unit's size at or past that, at most one unit over.
        while (written < 10u << 20) {
            f << unit;
            written += unit.size();
        }
    }
};

// Built on first use and shared by every benchmark in the process, so the file is written once.
Files& files() {
    static Files f;
    return f;
}

// Runs a program with its output to /dev/null; answers false when it fails. Adds the child's
// peak resident size (kB) to peakKb.
bool runChild(const std::vector<std::string>& args, const std::vector<std::string>& env, long& peakKb) {
    pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer rather than a copy. These strings are the child's copy of the
        // parent's memory and stay valid until execv.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        // execv does no path search, so args[0] must be a path to the program. When exec fails the
        // child leaves through _exit with 127, which skips exit handlers and the flushing of stdio
        // buffers copied from the parent.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return false;
    // ru_maxrss is in kilobytes on Linux. peakKb keeps the largest value seen over calls, not a
    // sum; 204,800 kB later shows as 200 MB.
    peakKb = std::max(peakKb, long(ru.ru_maxrss));
    // Only a normal exit with status 0 counts as success; a child ended by a signal answers false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WholeProcess(benchmark::State& state, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (!fs::exists(args[0])) {
        state.SkipWithError("program missing");
        return;
    }
    long peak = 0;
    // Each iteration is one run of the program; the first failure stops the loop.
    for (auto _ : state)
        if (!runChild(args, env, peak)) {
            state.SkipWithError("the program failed");
            break;
        }
    state.counters["peak_MB"] = double(peak) / 1024;
    // Iterations times the file size become a byte rate: three runs count the file's size three
    // times.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(files().cpp)));
}

void BM_Host_LoadAndFirstScreen(benchmark::State& state) {
    Files& f = files();
    // The registration and the host run get the same variable, naming the same directory.
    std::vector<std::string> env = {"QZ_REGISTRY_DIR=" + f.registry};
    long ignored = 0;
    // Registration runs once per benchmark, before its loop, so it is not timed; its peak memory
    // is discarded.
    if (!runChild({QZ_REGSVR_BIN, QZ_SYNTAX_VIEWER}, env, ignored)) {
        state.SkipWithError("registration failed");
        return;
    }
    WholeProcess(state, {QZ_HOST_BIN, "view", f.cpp, "--snapshot", f.dir.file("shot.png")}, env);
}
// Three iterations start three host processes; real time covers each process's start and exit.
BENCHMARK(BM_Host_LoadAndFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Host_ScrollToEndAndPaint(benchmark::State& state) {
    Files& f = files();
    std::vector<std::string> env = {"QZ_REGISTRY_DIR=" + f.registry};
    long ignored = 0;
    if (!runChild({QZ_REGSVR_BIN, QZ_SYNTAX_VIEWER}, env, ignored)) {
        state.SkipWithError("registration failed");
        return;
    }
    WholeProcess(state, {QZ_HOST_BIN, "view", f.cpp, "--key", "Ctrl+End", "--snapshot", f.dir.file("end.png")}, env);
}
BENCHMARK(BM_Host_ScrollToEndAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Peer_HighlightHtml(benchmark::State& state) {
    WholeProcess(state,
                 {"/usr/bin/highlight", "--out-format=html", "--syntax=cpp", "-i", files().cpp, "-o",
                  files().dir.file("out.html")},
                 {});
}
BENCHMARK(BM_Peer_HighlightHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Inside one process: the control made once, then Load and a paint of the first screen.
struct Viewer {
    std::unique_ptr<com::TLibrary> lib;
    com::ComPtr<com::IUnknown> control;
    com::ComPtr<com::IPersistFile> persist;
    com::ComPtr<vcl::IQzViewObject> view;
    gdi::HDC dc = nullptr;
    gdi::HBITMAP dib = nullptr;
    Viewer() {
        // The in-memory registry mode is set before the library registers itself below.
        win::SetRegistryMode(win::RegistryMode::InMemory);
        lib = std::make_unique<com::TLibrary>(QZ_SYNTAX_VIEWER);
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(lib->Symbol("DllRegisterServer"));
        reg();
        // The control is made from the syntax viewer's class id; both interfaces below are queried
        // from it.
        com::CoCreateInstance(vf::GetViewerInfo(vf::ViewerKind::Syntax).clsid, nullptr, com::IID_IUnknown,
                              control.putVoid());
        persist = control.query<com::IPersistFile>(com::IID_IPersistFile);
        view = control.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
        gdi::BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = 640;
        // A negative height makes the DIB top-down, with its first row at the top; the DIB is
        // 640x480 at 24 bits, and selected into dc it is where PaintTo draws.
        bi.bmiHeader.biHeight = -480;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        dib = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = gdi::CreateCompatibleDC(nullptr);
        gdi::SelectObject(dc, dib);
    }
    bool Load() {
        std::u16string w = rtl::Utf8ToWide(files().cpp);
        return persist->Load(w.c_str(), 0) == com::S_OK;
    }
};

void BM_InProcess_LoadAndFirstPaint(benchmark::State& state) {
    // The viewer is made before the loop, so library loading and registration are untimed; each
    // iteration loads the file again and paints.
    Viewer v;
    for (auto _ : state) {
        if (!v.Load()) state.SkipWithError("Load failed");
        v.view->PaintTo(v.dc, 0, 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(files().cpp)));
}
BENCHMARK(BM_InProcess_LoadAndFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InProcess_FirstPaint(benchmark::State& state) {
    Viewer v;
    // The file is loaded once, outside the timing; each iteration repaints the first screen of the
    // loaded file.
    v.Load();
    for (auto _ : state) v.view->PaintTo(v.dc, 0, 0);
}
BENCHMARK(BM_InProcess_FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InProcess_ScrollToEndAndPaint(benchmark::State& state) {
    Viewer v;
    v.Load();
    for (auto _ : state) {
        // Going home first makes every iteration a full scroll from the top to the end; without
        // it, iterations after the first would start already at the end.
        v.view->KeyDown(0x24, 4);  // Ctrl+Home
        v.view->KeyDown(0x23, 4);  // Ctrl+End
        v.view->PaintTo(v.dc, 0, 0);
    }
}
BENCHMARK(BM_InProcess_ScrollToEndAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
