// The viewers in a window on a private 1920x1080 Xvfb display.
//   window/repaint1080p: frames per second repainting the picture viewer's 1920x1080 form
//     while an animated GIF plays, every frame painted through our GDI and shown in the
//     window ("ours"), against painting the same form headless into a DIB ("headless").
//   window/animation1080p: a 4-frame GIF whose frames fill 1920x1080 with delays of 3 (36 ms
//     each, 27.8 frames a second asked) played in the window as the viewer plays it: "fps"
//     the frames shown a second, "late_ms" how far on average each frame's time on the
//     screen differs from its delay, "max_late_ms" the worst; ".../repaint" repaints that
//     form continuously (the frames a second painting and showing can reach; goal 60).
//   window/keytopaint: milliseconds from a key press sent through the X server to the first
//     frame shown after it, with the source viewer's caret moving over a 1920x1080 form.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/axctrls/axctrls.h"
#include "platform/com/comobj.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/window/screen.h"
#include "platform/win/registry.h"
#include "test_support/x_display.h"
#include "viewer_framework/viewer_info.h"

// after the class library's headers: Xlib's macros take some of its names
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 240;

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The server ends with the program.
qztest::XDisplay& display() {
    static qztest::XDisplay d(kWidth, kHeight);
    setenv("DISPLAY", d.Name().c_str(), 1);
    return d;
}

// A viewer library loaded here, one control of it with a file loaded, its form at 1920x1080.
struct Viewer {
    std::unique_ptr<com::TLibrary> lib;
    com::ComPtr<com::IUnknown> control;
    com::ComPtr<vcl::IQzViewObject> view;
    vcl::TCustomForm* form = nullptr;
    Viewer(const char* library, vf::ViewerKind kind, const std::string& file) {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        lib = std::make_unique<com::TLibrary>(library);
        reinterpret_cast<com::DllRegisterServerFn>(lib->Symbol("DllRegisterServer"))();
        com::CoCreateInstance(vf::GetViewerInfo(kind).clsid, nullptr, com::IID_IUnknown, control.putVoid());
        view = control.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
        view->Activate(1);
        std::u16string w = rtl::Utf8ToWide(file);
        control.query<com::IPersistFile>(com::IID_IPersistFile)->Load(w.c_str(), 0);
        view->GetForm(&form);
        form->Width = kWidth;
        form->Height = kHeight;
    }
    ~Viewer() {
        view = {};
        control = {};
        vcl::Application().ProcessUntilIdle();
    }
};

std::string picture() { return std::string(QZ_FIXTURES_DIR) + "/images/gif/rotating_earth.gif"; }

// Shows the picture in a window repainting continuously and times kFrames presented frames.
void RepaintInWindow(benchmark::State& state, const std::string& file) {
    Viewer v(QZ_GRAPHIC_VIEWER, vf::ViewerKind::Graphic, file);
    for (auto _ : state) {
        int frames = 0;
        double start = 0;
        vcl::screen::TShowOptions options;
        options.Title = "bench";
        options.Continuous = true;
        options.OnPresented = [&](int64_t) {
            if (frames++ == 0) start = nowMs();
            return frames <= kFrames;
        };
        vcl::screen::RunForm(*v.form, options);
        const double seconds = (nowMs() - start) / 1000;
        state.SetIterationTime(seconds / kFrames);
        state.counters["fps"] = kFrames / seconds;
        state.counters["ms"] = seconds * 1000 / kFrames;
    }
    vcl::screen::CloseDisplay();
}

void BM_Repaint_Window(benchmark::State& state) {
    if (!display().Open() || !vcl::screen::OpenDisplay().empty()) return state.SkipWithError("no Xvfb");
    RepaintInWindow(state, picture());
}
BENCHMARK(BM_Repaint_Window)->Name("window/repaint1080p/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Repaint_Headless(benchmark::State& state) {
    Viewer v(QZ_GRAPHIC_VIEWER, vf::ViewerKind::Graphic, picture());
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    gdi::HBITMAP dib = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, dib);
    for (auto _ : state) {
        const double start = nowMs();
        for (int i = 0; i < kFrames; ++i) {
            vcl::Application().ProcessMessages();
            v.view->PaintTo(dc, 0, 0);
        }
        const double seconds = (nowMs() - start) / 1000;
        state.SetIterationTime(seconds / kFrames);
        state.counters["fps"] = kFrames / seconds;
        state.counters["ms"] = seconds * 1000 / kFrames;
    }
    gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
    gdi::DeleteObject(dib);
}
BENCHMARK(BM_Repaint_Headless)->Name("window/repaint1080p/headless")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A GIF of four frames filling 1920x1080, each different over the whole picture, made once
// by ImageMagick; empty when it cannot be made.
std::string fullFrameGif() {
    static std::string path;
    if (!path.empty()) return path;
    char dir[] = "/tmp/qzbenchXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string gif = std::string(dir) + "/fullframe.gif";
    const std::string cmd = "convert -size 1920x1080 -delay 3 gradient:red-blue -delay 3 gradient:lime-yellow "
                            "-delay 3 radial-gradient:white-navy -delay 3 gradient:black-orange -loop 0 -colors 256 '" +
                            gif + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    path = gif;
    return path;
}

void BM_Animation_Window(benchmark::State& state) {
    const std::string gif = fullFrameGif();
    if (gif.empty()) return state.SkipWithError("ImageMagick's convert is needed");
    if (!display().Open() || !vcl::screen::OpenDisplay().empty()) return state.SkipWithError("no Xvfb");
    Viewer v(QZ_GRAPHIC_VIEWER, vf::ViewerKind::Graphic, gif);
    constexpr double kDelayMs = 3 * 12;  // the painter's unit is 12 ms
    for (auto _ : state) {
        std::vector<double> shown;
        vcl::screen::TShowOptions options;
        options.Title = "animation";
        options.OnPresented = [&](int64_t) {
            shown.push_back(nowMs());
            return shown.size() < 200;
        };
        vcl::screen::RunForm(*v.form, options);
        // the first frames come while the window opens
        const size_t from = std::min<size_t>(10, shown.size());
        const double seconds = shown.size() > from + 1 ? (shown.back() - shown[from]) / 1000 : 0;
        double late = 0, worst = 0;
        for (size_t i = from + 1; i < shown.size(); ++i) {
            const double off = std::fabs(shown[i] - shown[i - 1] - kDelayMs);
            late += off;
            worst = std::max(worst, off);
        }
        const double frames = double(shown.size() - from - 1);
        state.SetIterationTime(frames > 0 ? seconds / frames : 0);
        state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
        state.counters["asked_fps"] = 1000 / kDelayMs;
        state.counters["late_ms"] = frames > 0 ? late / frames : 0;
        state.counters["max_late_ms"] = worst;
    }
    vcl::screen::CloseDisplay();
}
BENCHMARK(BM_Animation_Window)->Name("window/animation1080p/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FullFrameRepaint_Window(benchmark::State& state) {
    const std::string gif = fullFrameGif();
    if (gif.empty()) return state.SkipWithError("ImageMagick's convert is needed");
    if (!display().Open() || !vcl::screen::OpenDisplay().empty()) return state.SkipWithError("no Xvfb");
    RepaintInWindow(state, gif);
}
BENCHMARK(BM_FullFrameRepaint_Window)->Name("window/animation1080p/repaint")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The window of that title among the root's children.
Window findWindow(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// A press alone: a release would show a frame of its own.
void sendKey(Display* d, Window w, KeySym sym) {
    {
        const int type = KeyPress;
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = d;
        e.xkey.window = w;
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.same_screen = True;
        e.xkey.keycode = XKeysymToKeycode(d, sym);
        e.xkey.time = CurrentTime;
        XSendEvent(d, w, True, KeyPressMask, &e);
    }
    XFlush(d);
}

void BM_KeyToPaint_Window(benchmark::State& state) {
    if (!display().Open() || !vcl::screen::OpenDisplay().empty()) return state.SkipWithError("no Xvfb");
    Display* x = XOpenDisplay(display().Name().c_str());
    Viewer v(QZ_SYNTAX_VIEWER, vf::ViewerKind::Syntax, std::string(QZ_SOURCE_DIR) + "/platform/vcl/forms.cpp");
    for (auto _ : state) {
        std::vector<double> latencies;
        double sent = 0;
        Window target = 0;
        vcl::screen::TShowOptions options;
        options.Title = "latency";
        options.OnPresented = [&](int64_t) {
            const double now = nowMs();
            if (sent > 0) latencies.push_back(now - sent);
            sent = 0;
            if (latencies.size() >= 60) return false;
            if (!target) target = findWindow(x, "latency");
            if (!target) return true;
            sent = nowMs();
            sendKey(x, target, latencies.size() % 40 < 20 ? XK_Down : XK_Up);
            return true;
        };
        vcl::screen::RunForm(*v.form, options);
        double sum = 0;
        for (double l : latencies) sum += l;
        const double mean = latencies.empty() ? 0 : sum / double(latencies.size());
        state.SetIterationTime(mean / 1000);
        state.counters["ms"] = mean;
        state.counters["fps"] = mean > 0 ? 1000 / mean : 0;  // the same counters in every run (CSV)
    }
    XCloseDisplay(x);
    vcl::screen::CloseDisplay();
}
BENCHMARK(BM_KeyToPaint_Window)->Name("window/keytopaint/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
