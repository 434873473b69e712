// qzhost --window on a private Xvfb display, watched and driven by programs of the X world:
// ImageMagick's import takes the screenshots, xdotool types and clicks, and Xlib asks the
// window to close as a window manager would. The host's trace (QZ_WINDOW_TRACE) says when
// a frame was shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/record_locker.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "test_support/x_display.h"

namespace {

using qztest::q;
using qztest::waitFor;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A picture's pixels as RGB rows, read by ImageMagick.
struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
};

Pixels readPicture(const std::string& png) {
    Pixels p;
    std::istringstream size(qztest::run("identify -format '%w %h' " + q(png)).out);
    size >> p.width >> p.height;
    p.rgb = qztest::run("convert " + q(png) + " -depth 8 rgb:- 2>/dev/null").out;
    if (p.rgb.size() != size_t(p.width) * size_t(p.height) * 3) p = {};
    return p;
}

::testing::AssertionResult samePictures(const std::string& a, const std::string& b) {
    Pixels pa = readPicture(a), pb = readPicture(b);
    if (pa.rgb.empty() || pb.rgb.empty()) return ::testing::AssertionFailure() << "unreadable: " << a << " / " << b;
    if (pa.width != pb.width || pa.height != pb.height)
        return ::testing::AssertionFailure() << a << " is " << pa.width << "x" << pa.height << ", " << b << " is "
                                             << pb.width << "x" << pb.height;
    for (size_t i = 0; i < pa.rgb.size(); ++i)
        if (pa.rgb[i] != pb.rgb[i]) {
            const size_t px = i / 3;
            return ::testing::AssertionFailure() << "pixel " << px % size_t(pa.width) << "," << px / size_t(pa.width)
                                                 << " differs between " << a << " and " << b;
        }
    return ::testing::AssertionSuccess();
}

std::string fixture(const std::string& rel) { return std::string(QZ_SOURCE_DIR) + "/testdata/" + rel; }

class HostWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new qztest::XDisplay();
        registry = new qztest::TempDir();
        registryVar = new qztest::EnvVar("QZ_REGISTRY_DIR", registry->path());
        for (const char* lib : {QZ_GRAPHIC_VIEWER, QZ_SYNTAX_VIEWER, QZ_DBF_VIEWER, QZ_DOCUMENT_VIEWER, QZ_WORD_CONVERTER})
            qztest::run(q(QZ_REGSVR_BIN) + " " + q(lib));  // the Word converter only where LibreOffice is
#ifdef QZ_ARCHIVE_VIEWER
        qztest::run(q(QZ_REGSVR_BIN) + " " + q(QZ_ARCHIVE_VIEWER));
#endif
    }
    static void TearDownTestSuite() {
        delete display;
        delete registryVar;
        delete registry;
    }
    void SetUp() override { ASSERT_TRUE(display->Open()) << "Xvfb did not start (package xvfb)"; }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::string tracePath() const { return path("trace.txt"); }
    std::string outPath() const { return path("host.txt"); }
    std::vector<std::string> trace() const { return lines(readFile(tracePath())); }

    // Runs qzhost view FILE --window EXTRA... on the test display (under the program and
    // arguments of `runner` when given).
    std::unique_ptr<qztest::Process> show(const std::string& file, std::vector<std::string> extra = {},
                                          std::vector<std::string> runner = {}) {
        std::vector<std::string> argv = std::move(runner);
        for (const char* a : {QZ_HOST_BIN, "view"}) argv.push_back(a);
        argv.insert(argv.end(), {file, "--window"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<qztest::Process>(
            argv,
            std::vector<std::pair<std::string, std::string>>{
                {"DISPLAY", display->Name()}, {"QZ_WINDOW_TRACE", tracePath()},
                // the desktop's message bus library keeps a buffer to the end
                {"LSAN_OPTIONS", std::string("suppressions=") + QZ_SOURCE_DIR + "/tests/host/window_lsan.supp"}},
            outPath());
    }

    // The frames shown in the window of that title: milliseconds since it opened and checksum.
    std::vector<std::pair<long, std::string>> presents(const std::string& title) const {
        std::vector<std::pair<long, std::string>> out;
        for (const auto& l : trace()) {
            std::istringstream in(l);
            std::string kind, size, sum, name;
            long ms = 0;
            if (in >> kind >> ms >> size >> sum && kind == "present" && std::getline(in >> std::ws, name) && name == title)
                out.emplace_back(ms, sum);
        }
        return out;
    }
    bool traceHas(const std::string& line) const {
        for (const auto& l : trace())
            if (l == line) return true;
        return false;
    }

    // The X window of that exact title (xdotool's search fails while a window it looks at
    // goes, and then says so instead of naming one).
    std::string windowId(const std::string& title) const {
        std::string id;
        waitFor([&] {
            auto r = qztest::run("DISPLAY=" + display->Name() + " xdotool search --name " + q("^" + title + "$"));
            std::istringstream in(r.out);
            return r.code == 0 && in >> id && id.find_first_not_of("0123456789") == std::string::npos;
        });
        return id;
    }
    qztest::ProcessResult x(const std::string& cmd) const { return qztest::run("DISPLAY=" + display->Name() + " " + cmd); }
    std::string screenshot(const std::string& id, const std::string& name) const {
        std::string out = path(name);
        x("import -window " + id + " " + q("png:" + out));
        return out;
    }

    // Whether the window settles on the expected picture: screenshots are taken until one
    // equals it, each after a frame newer than those shown when the last was taken (the
    // trace says when a frame is up), so a window that differs fails once it shows no more.
    ::testing::AssertionResult settlesOn(const std::string& id, const std::string& title, const std::string& expected,
                                         const std::string& name) const {
        for (;;) {
            const size_t shown = presents(title).size();
            ::testing::AssertionResult same = samePictures(screenshot(id, name), expected);
            if (same || !waitFor([&] { return presents(title).size() > shown; })) return same;
        }
    }

    // Closes the window as a window manager would and expects the host to end well.
    void closeAndExpectSuccess(qztest::Process& host, const std::string& id) {
        ASSERT_TRUE(display->CloseWindow(std::stoul(id)));
        EXPECT_EQ(host.Wait(qztest::kWaitMs), 0) << readFile(outPath());
        const std::string out = readFile(outPath());
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }

    // Shows a copy of a picture as logo.gif, right-clicks it and clicks Convert in the menu:
    // the host, its window and the dialog's window.
    void openConvertDialog(std::unique_ptr<qztest::Process>& host, std::string& id, std::string& dialog) {
        const std::string file = path("logo.gif");
        std::filesystem::copy_file(fixture("images/gif/imagemagick-logo.gif"), file);
        host = show(file);
        ASSERT_TRUE(waitFor([&] { return !presents("logo.gif").empty(); })) << readFile(outPath());
        id = windowId("logo.gif");
        ASSERT_FALSE(id.empty());
        x("xdotool mousemove --window " + id + " 40 30 sleep 0.2 click 3");
        const std::string menu = windowId("pmImage");
        ASSERT_FALSE(menu.empty()) << readFile(tracePath());
        x("xdotool mousemove --window " + menu + " 30 10 sleep 0.2 click 1");
        dialog = windowId("Convert picture");
        ASSERT_FALSE(dialog.empty()) << readFile(tracePath());
    }

    static qztest::XDisplay* display;
    static qztest::TempDir* registry;
    static qztest::EnvVar* registryVar;
    qztest::TempDir dir;
};

qztest::XDisplay* HostWindow::display = nullptr;
qztest::TempDir* HostWindow::registry = nullptr;
qztest::EnvVar* HostWindow::registryVar = nullptr;


}  // namespace

// The window shows what the headless snapshot of the same form shows, pixel for pixel,
// and closing it ends the host with status 0.
TEST_F(HostWindow, PictureWindowEqualsTheHeadlessSnapshot) {
    for (const char* picture : {"images/bmp/windows_rgba_v5.bmp", "images/gif/imagemagick-logo.gif"}) {
        SCOPED_TRACE(picture);
        const std::string file = fixture(picture), title = std::filesystem::path(file).filename().string();
        std::remove(tracePath().c_str());
        auto host = show(file);
        ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
        const std::string id = windowId(title);
        ASSERT_FALSE(id.empty());
        const std::string headless = path("headless.png");
        auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --snapshot " + q(headless));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(settlesOn(id, title, headless, "window.png"));
        closeAndExpectSuccess(*host, id);
        EXPECT_TRUE(traceHas("close " + title));
        EXPECT_NE(readFile(outPath()).find("Load: S_OK"), std::string::npos);
    }
}

// One file, one window: each viewer's form shows in the window titled with the file and in
// no other (the trace opens one window, and X has one visible top-level window of the host's);
// its close box ends the host.
TEST_F(HostWindow, EachViewerShowsItsFileInOneWindow) {
    std::vector<std::string> files = {fixture("images/gif/imagemagick-logo.gif"), fixture("source/demo.pas"),
                                      fixture("xbase/dbase_03.dbf"), fixture("documents/letter.wri")};
#ifdef QZ_ARCHIVE_VIEWER
    {
        std::ofstream(path("a.txt")) << "text\n";
        auto made = qztest::run("cd " + q(dir.path()) + " && zip -q a.zip a.txt");
        ASSERT_EQ(made.code, 0) << made.out;
        files.push_back(path("a.zip"));
    }
#endif
    for (const std::string& file : files) {
        const std::string title = std::filesystem::path(file).filename().string();
        SCOPED_TRACE(title);
        std::remove(tracePath().c_str());
        auto host = show(file);
        ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
        const std::string id = windowId(title);
        ASSERT_FALSE(id.empty());
        std::vector<std::string> opened;
        for (const auto& l : trace())
            if (l.rfind("open ", 0) == 0) opened.push_back(l);
        ASSERT_EQ(opened.size(), 1u) << readFile(tracePath());
        EXPECT_EQ(opened[0].substr(opened[0].size() - title.size() - 1), " " + title);
        auto visible = x("xdotool search --onlyvisible --pid " + std::to_string(host->Pid()));
        std::istringstream ids(visible.out);
        std::vector<std::string> windows;
        for (std::string w; ids >> w;) windows.push_back(w);
        EXPECT_EQ(windows, std::vector<std::string>{id}) << visible.out;
        closeAndExpectSuccess(*host, id);
        EXPECT_TRUE(traceHas("close " + title));
    }
}

// Keys typed by xdotool reach the source viewer's editor: the caret moves, the window shows
// it as the headless host shows the same keys, and the host's report after closing has it.
TEST_F(HostWindow, KeysMoveTheSourceViewersCaret) {
    const std::string file = fixture("source/demo.pas"), title = "demo.pas";
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const std::string before = screenshot(id, "before.png");
    const size_t shown = presents(title).size();
    const std::string first = presents(title).back().second;
    x("xdotool windowfocus --sync " + id + " key --delay 50 Down Down End");
    // a frame after the keys that differs from the one before
    ASSERT_TRUE(waitFor([&] {
        auto p = presents(title);
        return p.size() >= shown + 3 && p.back().second != first;
    })) << readFile(tracePath());
    const std::string after = path("after.png"), headless = path("headless.png");
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --key Down*2 --key End --snapshot " + q(headless));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(settlesOn(id, title, headless, "after.png"));
    EXPECT_FALSE(samePictures(before, after));
    closeAndExpectSuccess(*host, id);
    // the caret the headless host reports for the same keys
    const size_t at = r.out.find("caret ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string caret = r.out.substr(at, r.out.find(',', at) - at);
    EXPECT_EQ(caret.rfind("caret 3:", 0), 0u) << caret;
    EXPECT_NE(readFile(outPath()).find(caret + ","), std::string::npos) << readFile(outPath());
}

// The wheel over the source viewer's window scrolls the text three lines a notch, and the
// window shows what the headless host paints after the same turn of the wheel; the caret
// stays on the first line.
TEST_F(HostWindow, WheelScrollsTheSourceViewerAsTheHeadlessHostDoes) {
    const std::string file = path("long.pas"), title = "long.pas";
    {
        std::ofstream out(file);
        for (int i = 1; i <= 120; ++i) out << "  x := " << i << "; { line " << i << " }\n";
    }
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const size_t shown = presents(title).size();
    const std::string first = presents(title).back().second;
    x("xdotool mousemove --window " + id + " 100 100 sleep 0.2 click 5 sleep 0.1 click 5 sleep 0.1 click 5 sleep 0.1 click 4");
    ASSERT_TRUE(waitFor([&] {
        auto p = presents(title);
        return p.size() > shown && p.back().second != first;
    })) << readFile(tracePath());
    const std::string headless = path("headless.png");
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --wheel 2@100,100 --snapshot " + q(headless));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("wheel 2@100,100: scrolled"), std::string::npos) << r.out;
    EXPECT_TRUE(settlesOn(id, title, headless, "window.png"));
    closeAndExpectSuccess(*host, id);
    EXPECT_NE(readFile(outPath()).find("120 lines, caret 1:1, top line 7,"), std::string::npos) << readFile(outPath());
}

// A picture larger than the window scrolls by the wheel, the arrow buttons and the thumbs
// dragged to their ends, and the window shows what the headless host paints after the same
// scrolling: one line a click, however the window reports the press and the release.
TEST_F(HostWindow, LargePictureScrollsByWheelArrowsAndThumbsAsHeadless) {
    const std::string file = path("large.bmp"), title = "large.bmp";
    auto made = qztest::run("convert -size 900x700 -seed 5 plasma: -type TrueColor " + q("BMP3:" + file));
    ASSERT_EQ(made.code, 0) << made.out;
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    // shows a frame other than the last one, then the screenshot equals the headless host's
    // snapshot after the steps
    auto expectLikeHeadless = [&](const std::string& steps, const std::string& xdo, const std::string& name) {
        const size_t shown = presents(title).size();
        const std::string last = presents(title).back().second;
        x("xdotool " + xdo);
        ASSERT_TRUE(waitFor([&] {
            auto p = presents(title);
            return p.size() > shown && p.back().second != last;
        })) << readFile(tracePath());
        const std::string headless = path(name + "-headless.png");
        auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " " + steps + " --snapshot " + q(headless));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(settlesOn(id, title, headless, name + ".png")) << steps;
    };
    const std::string w = " --window " + id + " ";
    // three notches down, then the right arrow twice (a line each)
    expectLikeHeadless("--wheel 3@300,200 --click 631,472 --click 631,472",
                       "mousemove" + w + "300 200 sleep 0.2 click 5 sleep 0.1 click 5 sleep 0.1 click 5 sleep 0.2 "
                       "mousemove" + w + "631 472 sleep 0.2 click 1 sleep 0.7 click 1",
                       "wheel");
    // both thumbs taken and dragged past their ends
    expectLikeHeadless("--wheel 1000 --wheel Shift+1000",
                       "mousemove" + w + "646 70 mousedown 1 sleep 0.1 mousemove" + w + "646 200 sleep 0.1 mousemove" + w +
                           "646 479 sleep 0.1 mouseup 1 sleep 0.3 mousemove" + w + "100 472 mousedown 1 sleep 0.1 mousemove" +
                           w + "400 472 sleep 0.1 mousemove" + w + "654 472 sleep 0.1 mouseup 1",
                       "thumbs");
    closeAndExpectSuccess(*host, id);
    EXPECT_NE(readFile(outPath()).find("HorzScrollBar.Position: 261 VertScrollBar.Position: 236"), std::string::npos)
        << readFile(outPath());
}

// A right click on the picture opens the viewer's popup menu as a window of its own, with
// the items its OnPopup left visible; Esc closes it again.
TEST_F(HostWindow, RightClickOpensThePopupMenu) {
    const std::string file = fixture("images/gif/imagemagick-logo.gif"), title = "imagemagick-logo.gif";
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool mousemove --window " + id + " 40 30 sleep 0.2 click 3");
    ASSERT_TRUE(waitFor([&] { return !presents("pmImage").empty(); })) << readFile(tracePath());
    // Convert is enabled (a file is loaded); the separator and Print stay hidden
    EXPECT_TRUE(traceHas("popup pmImage Convert...")) << readFile(tracePath());
    const std::string menu = windowId("pmImage");
    ASSERT_FALSE(menu.empty());
    const std::string shot = screenshot(menu, "menu.png");
    Pixels p = readPicture(shot);
    EXPECT_GT(p.width, 40);
    EXPECT_GE(p.height, 20);
    x("xdotool windowfocus --sync " + menu + " key Escape");
    ASSERT_TRUE(waitFor([&] { return traceHas("close pmImage"); })) << readFile(tracePath());
    closeAndExpectSuccess(*host, id);
}

// The menu's command runs from the window: Convert asks for a name in a dialog window,
// typed by xdotool, and writes the picture in the new format.
TEST_F(HostWindow, PopupMenuCommandConvertsThroughItsDialogWindow) {
    const std::string file = path("logo.gif"), title = "logo.gif";
    std::unique_ptr<qztest::Process> host;
    std::string id, dialog;
    ASSERT_NO_FATAL_FAILURE(openConvertDialog(host, id, dialog));
    x("xdotool windowfocus --sync " + dialog + " type --delay 30 logo.png");
    x("xdotool windowfocus --sync " + dialog + " key Return");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path("logo.png")); })) << readFile(tracePath());
    ASSERT_TRUE(waitFor([&] { return traceHas("close Convert picture"); }));
    closeAndExpectSuccess(*host, id);
    // ImageMagick reads the converted picture as the original
    auto r = qztest::run("compare -metric AE " + q(path("logo.png")) + " " + q(file) + " null: 2>&1");
    EXPECT_EQ(r.out, "0") << r.out;
}

// The one-line dialog's field takes letters that come with no key press after Ctrl+A,
// BackSpace and Left, the first one too: the picture is written under the name typed.
TEST_F(HostWindow, TheDialogsFieldKeepsLettersTypedAfterCommandKeys) {
    ASSERT_TRUE(qztest::XMapSpareKeys(display->Name(), {"Cyrillic_zhe", "Cyrillic_u", "Cyrillic_ka"}));
    std::unique_ptr<qztest::Process> host;
    std::string id, dialog;
    ASSERT_NO_FATAL_FAILURE(openConvertDialog(host, id, dialog));
    x("xdotool windowfocus --sync " + dialog + " type --delay 30 logo.png");
    x("xdotool windowfocus --sync " + dialog + " key --delay 30 ctrl+a BackSpace Left");
    x("xdotool windowfocus --sync " + dialog + " key --delay 30 Cyrillic_zhe Cyrillic_u Cyrillic_ka");
    x("xdotool windowfocus --sync " + dialog + " type --delay 30 .png");
    x("xdotool windowfocus --sync " + dialog + " key Return");
    ASSERT_TRUE(waitFor([&] { return traceHas("close Convert picture"); })) << readFile(tracePath());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(path("жук.png")); })) << readFile(tracePath());
    closeAndExpectSuccess(*host, id);
    EXPECT_FALSE(std::filesystem::exists(path("ук.png")));
    EXPECT_FALSE(std::filesystem::exists(path("logo.png")));
}

// An animation plays in the window frame after frame in its order, round after round. The
// frames' delays are the painter's clock's (its tests step a manual clock); how closely a
// window keeps to them is a benchmark's figure, since a loaded machine holds frames up.
TEST_F(HostWindow, AnimationShowsItsFramesInTurn) {
    const std::string gif = path("anim.gif"), title = "anim.gif";
    // delays long enough that no frame is passed over while the window is held up a little
    auto made = qztest::run("convert -size 48x32 -delay 25 xc:red -delay 35 xc:lime -delay 50 xc:blue -delay 30 "
                            "xc:yellow -loop 0 " + q(gif));
    ASSERT_EQ(made.code, 0) << made.out;
    auto host = show(gif);
    // the moments the picture changed
    auto changes = [&] {
        std::vector<std::pair<long, std::string>> out;
        for (const auto& p : presents(title))
            if (out.empty() || out.back().second != p.second) out.push_back(p);
        return out;
    };
    // three rounds of the animation
    ASSERT_TRUE(waitFor([&] { return changes().size() >= 13; }, 120000)) << readFile(outPath()) << readFile(tracePath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    closeAndExpectSuccess(*host, id);
    const auto shown = changes();
    ASSERT_GE(shown.size(), 13u) << readFile(tracePath());
    // four pictures that take turns in the order of the first round
    std::vector<std::string> cycle;
    for (size_t i = 0; i < 4; ++i) cycle.push_back(shown[i].second);
    std::sort(cycle.begin(), cycle.end());
    EXPECT_EQ(std::unique(cycle.begin(), cycle.end()), cycle.end()) << readFile(tracePath());
    for (size_t i = 4; i < shown.size(); ++i) EXPECT_EQ(shown[i].second, shown[i - 4].second) << "change " << i << "\n" << readFile(tracePath());
}

#ifdef QZ_ARCHIVE_VIEWER
// The unzip dialog in a window takes the keyboard and the mouse as the headless host takes
// the same steps: it opens with the focus in "Extract to", where the folder is typed; a
// click puts the focus into "Password"; Tab from "Extract to" reaches the buttons; Enter
// presses OK. The encrypted entry comes out with the password typed.
TEST_F(HostWindow, UnzipDialogTakesTypingByClickAndTab) {
    const std::string zip = path("secret.zip"), title = "secret.zip";
    {
        std::ofstream(path("note.txt")) << "the contents\n";
    }
    auto made = qztest::run("cd " + q(dir.path()) + " && zip -q -P pw secret.zip note.txt && rm note.txt");
    ASSERT_EQ(made.code, 0) << made.out;
    const std::string home = path("home");
    std::filesystem::create_directories(home);
    const qztest::EnvVar homeVar("HOME", home);  // the dialog's folder history and tree
    auto host = show(zip);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    // the tool bar's "Unzip files..." button
    x("xdotool mousemove --window " + id + " 225 12 sleep 0.2 click 1");
    const std::string dialog = windowId("Unzipping options");
    ASSERT_FALSE(dialog.empty()) << readFile(tracePath());
    const std::string out = path("out");
    std::filesystem::create_directories(out);
    std::ofstream(out + "/note.txt") << "old\n";  // replaced without a question: "Always overwrite"
    // typed into "Extract to", which has the focus; then a click into "Password" (group box
    // at 266,100, the field at 106,68 in it) and the password; the overwrite list (at 106,38
    // in the group box) dropped down by a click on its arrow and its second row clicked;
    // Enter is OK
    x("xdotool windowfocus --sync " + dialog + " type --delay 20 " + q(out));
    x("xdotool mousemove --window " + dialog + " 420 178 sleep 0.2 click 1 sleep 0.2 type --delay 20 pw");
    x("xdotool mousemove --window " + dialog + " 486 148 sleep 0.2 click 1 sleep 0.3 mousemove --window " + dialog +
      " 420 185 sleep 0.2 click 1 sleep 0.2");
    x("xdotool windowfocus --sync " + dialog + " key Return");
    ASSERT_TRUE(waitFor([&] { return traceHas("close Unzipping options"); })) << readFile(tracePath());
    EXPECT_TRUE(waitFor([&] { return readFile(out + "/note.txt") == "the contents\n"; }))
        << readFile(tracePath()) << readFile(outPath());
    EXPECT_FALSE(traceHas("close File Exists Alert")) << "asked although the list said Always overwrite";
    closeAndExpectSuccess(*host, id);

    // The same steps headless: the dialog takes the clicks, keys and text after the menu.
    const std::string out2 = path("out2");
    std::filesystem::create_directories(out2);
    auto r = qztest::run("HOME=" + q(home) + " " + q(QZ_HOST_BIN) + " view " + q(zip) +
                         " --menu 'Unzip files' --type " + q(out2) + " --click 420,178 --type pw --key Enter");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("dialog:   click 420,178: done"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(out2 + "/note.txt"), "the contents\n") << r.out;
    // Tab goes from the folder to the buttons: the fifth press reaches "Use folder names"
    // past the tree, OK, Cancel and New folder; Space ticks it
    r = qztest::run("HOME=" + q(home) + " " + q(QZ_HOST_BIN) + " view " + q(zip) +
                    " --menu 'Unzip files' --key Tab*5 --key Space --key Esc");
    EXPECT_NE(r.out.find("dialog:   key Space: handled"), std::string::npos) << r.out;
}
#endif

namespace {

// The line of a form dump that starts with the text (after its indent).
std::string dumpLine(const std::string& out, const std::string& start) {
    for (const auto& l : lines(out)) {
        const size_t at = l.find_first_not_of(' ');
        if (at != std::string::npos && l.compare(at, start.size(), start) == 0) return l.substr(at);
    }
    return {};
}

// The rows of the table viewer's grid in a form dump.
std::vector<std::string> gridRows(const std::string& out) {
    std::vector<std::string> rows;
    bool in = false;
    for (const auto& l : lines(out)) {
        if (l.find("columns: ") != std::string::npos) in = true;
        else if (in && l.size() > 5 && l.rfind("    ", 0) == 0 && std::string(" >I*").find(l[4]) != std::string::npos)
            rows.push_back(l.substr(4));
        else in = false;
    }
    return rows;
}

// The first column's title in the table viewer's dump.
std::string firstColumn(const std::string& out) {
    const std::string titles = dumpLine(out, "columns: ").substr(9);
    return titles.substr(0, titles.find(" | "));
}

}  // namespace

// The table viewer in a window: its grid fills the window as it grows, the keys move the
// current cell and a click makes a cell current, as the same steps do headless.
TEST_F(HostWindow, TheGridFillsTheWindowAndTakesKeysAndClicks) {
    const std::string file = path("k.dbf"), title = "k.dbf";
    {
        // a dBase III table of 60 records: NAME C(10), QTY N(4)
        std::string dbf(32 + 2 * 32 + 1, '\0');
        dbf[0] = 0x03;
        const uint32_t count = 60;
        const uint16_t header = uint16_t(dbf.size()), record = 1 + 10 + 4;
        std::memcpy(&dbf[4], &count, 4);
        std::memcpy(&dbf[8], &header, 2);
        std::memcpy(&dbf[10], &record, 2);
        const struct {
            const char* name;
            char type;
            uint8_t length;
        } fields[] = {{"NAME", 'C', 10}, {"QTY", 'N', 4}};
        for (int f = 0; f < 2; ++f) {
            std::memcpy(&dbf[size_t(32 + 32 * f)], fields[f].name, std::strlen(fields[f].name));
            dbf[size_t(32 + 32 * f + 11)] = fields[f].type;
            dbf[size_t(32 + 32 * f + 16)] = char(fields[f].length);
        }
        dbf.back() = 0x0D;
        for (uint32_t i = 1; i <= count; ++i) {
            std::string name = "R" + std::to_string(i), qty = std::to_string(i * 10);
            dbf += " " + name + std::string(10 - name.size(), ' ') + std::string(4 - qty.size(), ' ') + qty;
        }
        dbf += '\x1A';
        std::ofstream(file, std::ios::binary) << dbf;
    }
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    // xdotool ends its connection (and so its requests) before the close is asked for
    x("xdotool windowsize --sync " + id + " 1100 700");
    x("xdotool windowfocus --sync " + id + " key --delay 40 Down Down Tab");
    x("xdotool mousemove --window " + id + " --sync 20 103 click 1");
    closeAndExpectSuccess(*host, id);
    const std::string shown = readFile(outPath());
    auto rows = gridRows(shown);
    // the grid's height less its title, in rows of 18 pixels
    EXPECT_EQ(rows.size(), size_t((700 - 30 - 18) / 18)) << shown;
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --key Down*2 --key Tab --click 20,103");
    ASSERT_EQ(r.code, 0) << r.out;
    auto headless = gridRows(r.out);
    ASSERT_GE(headless.size(), 4u) << r.out;
    EXPECT_EQ(headless[3], "> [R4] | 40");
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[3], headless[3]);
    EXPECT_EQ(rows[2], "  R3 | 30");
}

// Closing the table viewer's window with an edit typed but not posted asks whether to save
// it, in a window of its own: Esc (Cancel) keeps the window and the edit, Enter (Yes) posts
// the edit and the host ends; the table on disk has it.
TEST_F(HostWindow, ClosingTheTableWindowWithAnEditAsksToSaveIt) {
    const std::string file = path("t.dbf"), title = "t.dbf";
    std::filesystem::copy_file(fixture("xbase/dbase_03.dbf"), file);
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const std::string first = presents(title).back().second;
    x("xdotool windowfocus --sync " + id + " type --delay 40 QQ");
    ASSERT_TRUE(waitFor([&] { return presents(title).back().second != first; })) << readFile(tracePath());
    // the question's windows opened so far
    auto asked = [&] {
        int n = 0;
        for (const auto& l : trace()) n += l.rfind("open ", 0) == 0 && l.size() > 8 && l.substr(l.size() - 8) == " Confirm";
        return n;
    };
    auto question = [&] {
        std::string w;
        waitFor([&] {
            std::istringstream in(x("xdotool search --onlyvisible --name '^Confirm$'").out);
            return bool(in >> w);
        });
        return w;
    };
    ASSERT_TRUE(display->CloseWindow(std::stoul(id)));
    ASSERT_TRUE(waitFor([&] { return asked() == 1; })) << readFile(tracePath());
    EXPECT_TRUE(traceHas("dialog MessageDlg Confirm [Yes,No,Cancel]: Save changes to the current record?"))
        << readFile(tracePath());
    std::string ask = question();
    ASSERT_FALSE(ask.empty());
    x("xdotool windowfocus --sync " + ask + " key Escape");
    ASSERT_TRUE(waitFor([&] { return traceHas("close Confirm"); })) << readFile(tracePath());
    EXPECT_FALSE(traceHas("close " + title)) << "Cancel keeps the window";
    ASSERT_TRUE(display->CloseWindow(std::stoul(id)));
    ASSERT_TRUE(waitFor([&] { return asked() == 2; })) << readFile(tracePath());
    ask = question();
    ASSERT_FALSE(ask.empty());
    x("xdotool windowfocus --sync " + ask + " key Return");
    EXPECT_EQ(host->Wait(qztest::kWaitMs), 0) << readFile(outPath());
    EXPECT_EQ(readFile(outPath()).find("Sanitizer"), std::string::npos) << readFile(outPath());
    EXPECT_TRUE(traceHas("close " + title));
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file));
    ASSERT_EQ(r.code, 0) << r.out;
    const auto rows = gridRows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_EQ(rows[0].rfind("> [QQ] | CMP", 0), 0u) << rows[0];
}

// A record another program holds, in a window: F2 says that it is locked (a message box
// window, left with Enter); the next key typed into the cell is a new attempt and says so
// again; once the other program lets the record go, the next key edits it.
TEST_F(HostWindow, ALockedRecordIsTriedAgainAtTheNextKey) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 not installed";
    const std::string file = path("t.dbf"), title = "t.dbf", locker = path("locker.py"), fifo = path("release"),
                      released = path("released");
    std::filesystem::copy_file(fixture("xbase/dbase_03.dbf"), file);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // holds the first record, as record_locker.h does, until a line comes through the pipe
    std::ofstream(locker) << "import fcntl, os, struct, subprocess, sys, threading\n"
                             "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                             "at = 0x40000000 + struct.unpack('<H', os.pread(fd, 2, 8))[0]\n"
                             "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, at, 0)\n"
                             "def release():\n"
                             "    open(sys.argv[2]).read()\n"
                             "    fcntl.lockf(fd, fcntl.LOCK_UN, 1, at, 0)\n"
                             "    open(sys.argv[3], 'w').close()\n"
                             "threading.Thread(target=release, daemon=True).start()\n"
                             "sys.stdout.flush()\n"
                             "sys.exit(subprocess.run(sys.argv[4:]).returncode)\n";
    auto host = show(file, {}, {"/usr/bin/python3", locker, file, fifo, released});
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    auto count = [&](const std::string& line) {
        const auto t = trace();
        return std::count(t.begin(), t.end(), line);
    };
    const std::string said = "dialog MessageBox \"Error\" [OK]: XbDataSet1: Record is locked by another user.";
    // the box shown now: one closed before may still be there, hidden
    auto box = [&] {
        std::string w;
        waitFor([&] {
            std::istringstream in(x("xdotool search --onlyvisible --name '^Error$'").out);
            return in >> w && w.find_first_not_of("0123456789") == std::string::npos;
        });
        return w;
    };
    struct Attempt {
        std::string keys;
        long boxes;
    } attempts[] = {{"key F2", 1}, {"type a", 2}, {"key x", 3}};
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.keys);
        x("xdotool windowfocus --sync " + id + " " + a.keys);
        ASSERT_TRUE(waitFor([&] { return count(said) == a.boxes; })) << readFile(tracePath());
        const std::string shown = box();
        ASSERT_FALSE(shown.empty()) << readFile(tracePath());
        x("xdotool windowfocus --sync " + shown + " key Return");
        ASSERT_TRUE(waitFor([&] { return count("close Error") == a.boxes; })) << readFile(tracePath());
    }
    std::ofstream(fifo) << "go\n";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(released); }));
    x("xdotool windowfocus --sync " + id + " type --delay 40 Z");
    x("xdotool windowfocus --sync " + id + " key Return");
    closeAndExpectSuccess(*host, id);
    EXPECT_EQ(count(said), 3) << readFile(tracePath());
    const auto rows = gridRows(readFile(outPath()));
    ASSERT_FALSE(rows.empty()) << readFile(outPath());
    EXPECT_EQ(rows[0].rfind("> [Z] | CMP", 0), 0u) << rows[0];
}

// Letters on keys mapped to spare key codes come as text with no key press that SDL knows, as
// input methods and on-screen keyboards send them: after F2, Ctrl+A and BackSpace, commands
// that type nothing, every one of them is typed into the cell, the first one too, and Enter
// stores them.
TEST_F(HostWindow, TheGridsCellKeepsLettersTypedAfterCommandKeys) {
    const std::string file = path("t.dbf"), title = "t.dbf";
    std::filesystem::copy_file(fixture("xbase/dbase_03.dbf"), file);
    {
        // the table's language driver: Russian MS-DOS, code page 866
        std::fstream dbf(file, std::ios::in | std::ios::out | std::ios::binary);
        dbf.seekp(29);
        dbf.put('\x26');
    }
    ASSERT_TRUE(qztest::XMapSpareKeys(display->Name(), {"Cyrillic_a", "Cyrillic_zhe", "Cyrillic_u"}));
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool windowfocus --sync " + id + " key --delay 40 F2 ctrl+a BackSpace");
    x("xdotool windowfocus --sync " + id + " key --delay 40 Cyrillic_a Cyrillic_zhe Cyrillic_u");
    x("xdotool windowfocus --sync " + id + " key Return");
    closeAndExpectSuccess(*host, id);
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file));
    ASSERT_EQ(r.code, 0) << r.out;
    const auto rows = gridRows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_EQ(rows[0].rfind("> [ажу] | CMP", 0), 0u) << rows[0];
}

// dbase_03.dbf has 31 columns, of which the window shows the first few: Right pressed 20
// times scrolls the columns so that the current one shows, as the headless host paints it
// after the same keys; the dump names the left column.
TEST_F(HostWindow, TheGridScrollsToTheCurrentColumn) {
    const std::string file = path("t.dbf"), title = "t.dbf";
    std::filesystem::copy_file(fixture("xbase/dbase_03.dbf"), file);
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const size_t shown = presents(title).size();
    const std::string first = presents(title).back().second;
    x("xdotool windowfocus --sync " + id + " key --delay 30 --repeat 20 Right");
    ASSERT_TRUE(waitFor([&] {
        auto p = presents(title);
        return p.size() > shown && p.back().second != first;
    })) << readFile(tracePath());
    const std::string headless = path("headless.png");
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --key Right*20 --snapshot " + q(headless));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(settlesOn(id, title, headless, "window.png"));
    closeAndExpectSuccess(*host, id);
    const std::string left = dumpLine(r.out, "left column: ");
    EXPECT_NE(left, "") << r.out;
    EXPECT_NE(left, "left column: " + firstColumn(r.out)) << "not scrolled";
    EXPECT_EQ(dumpLine(readFile(outPath()), "left column: "), left) << readFile(outPath());
    const auto rows = gridRows(readFile(outPath()));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], gridRows(r.out).at(0));
}

// The grid's scroll bars by the mouse in a window: the horizontal thumb dragged to the right
// end, the vertical one to the bottom, then the up and the left arrows, as the same presses
// and drags do headless. The grid fills the form below its 30-pixel panel: 696 by 450, its
// vertical bar at the right, the horizontal one along the bottom.
TEST_F(HostWindow, TheGridsScrollBarsWorkByTheMouse) {
    const std::string file = path("t.dbf"), title = "t.dbf";
    std::filesystem::copy_file(fixture("xbase/dbase_03.dbf"), file);
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const std::string w = " --window " + id + " --sync ";
    x("xdotool mousemove" + w + "20 471 mousedown 1 mousemove" + w + "300 471 mousemove" + w + "690 471 mouseup 1");
    x("xdotool mousemove" + w + "687 50 mousedown 1 mousemove" + w + "687 200 mousemove" + w + "687 470 mouseup 1");
    x("xdotool mousemove" + w + "687 38 click 1");
    x("xdotool mousemove" + w + "8 471 click 1");
    closeAndExpectSuccess(*host, id);
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) +
                         " --drag 20,471 690,471 --drag 687,50 687,470 --click 687,38 --click 8,471");
    ASSERT_EQ(r.code, 0) << r.out;
    const auto headless = gridRows(r.out), shown = gridRows(readFile(outPath()));
    ASSERT_EQ(headless.size(), 14u) << r.out;
    // the last record but one is current, in the first column; the columns are scrolled
    // a column short of the end
    const std::string current = headless[12].substr(0, headless[12].find(" | "));
    EXPECT_EQ(current.rfind("> [", 0), 0u) << headless[12];
    EXPECT_NE(dumpLine(r.out, "left column: "), "left column: " + firstColumn(r.out)) << r.out;
    // (the rows after it may be cut by what the sanitizer prints as the host ends)
    ASSERT_GE(shown.size(), 13u) << readFile(outPath());
    EXPECT_EQ(shown[12].substr(0, current.size()), current) << readFile(outPath());
    EXPECT_EQ(dumpLine(readFile(outPath()), "left column: "), dumpLine(r.out, "left column: ")) << readFile(outPath());
}

// The source viewer's editor in a window: a drag selects, a double click selects a word,
// Shift with a click extends, and the scroll bar's arrow scrolls, as the same steps do
// headless.
TEST_F(HostWindow, TheEditorSelectsAndScrollsByTheMouse) {
    const std::string file = path("mouse.pas"), title = "mouse.pas";
    {
        std::ofstream out(file);
        for (int i = 1; i <= 60; ++i) out << "alpha_beta_gamma_delta := " << i << ";\n";
    }
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const std::string w = " --window " + id + " --sync ";
    x("xdotool mousemove" + w + "2 40 mousedown 1 mousemove" + w + "2 55 mousemove" + w + "2 70 mouseup 1");
    x("xdotool mousemove" + w + "12 100 click --repeat 2 --delay 60 1");
    x("xdotool mousemove" + w + "2 40 keydown shift click 1 keyup shift");
    x("xdotool mousemove" + w + "631 455 click 1");
    closeAndExpectSuccess(*host, id);
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) +
                         " --drag 2,40 2,70 --dblclick 12,100 --click Shift+2,40 --click 631,455");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string headless = dumpLine(r.out, "TteCustomEdit teCustomEdit1");
    EXPECT_NE(headless.find("caret 3:1, top line 2, highlighter synPascal, selection 3:1-6:1"), std::string::npos)
        << r.out;
    EXPECT_EQ(dumpLine(readFile(outPath()), "TteCustomEdit teCustomEdit1"), headless) << readFile(outPath());
}

// The document viewer in a window: Ctrl+A selects the whole text and Ctrl+C puts it on the
// desktop's clipboard, the rows of a Word table on lines of their own with their cells
// parted by tabs; a drag selects as the same drag does headless.
TEST_F(HostWindow, TheDocumentSelectsAndCopiesToTheDesktopsClipboard) {
    if (qztest::run("command -v soffice").code != 0) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string file = path("sales.doc"), title = "sales.doc";
    std::filesystem::copy_file(fixture("documents/sales.doc"), file);
    auto host = show(file);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); }, 120000)) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool windowfocus --sync " + id + " key --delay 40 ctrl+a ctrl+c");
    const std::string table = "Region\tQ1\tQ2\tQ3\nNorth\t1,200\t1,350\t1,410\nSouth\t980\t1,020\t1,105\n";
    std::string copied;
    EXPECT_TRUE(waitFor([&] {
        copied = x("xclip -o -selection clipboard").out;
        return copied.find(table) != std::string::npos;
    })) << copied;
    EXPECT_EQ(copied.rfind("Quarterly sales\n", 0), 0u) << copied;
    EXPECT_EQ(copied.find('\r'), std::string::npos) << "the desktop's lines end in LF alone";
    const std::string w = " --window " + id + " --sync ";
    x("xdotool mousemove" + w + "3 10 mousedown 1 mousemove" + w + "100 10 mousemove" + w + "200 10 mouseup 1");
    closeAndExpectSuccess(*host, id);
    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(file) + " --drag 3,10 200,10");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string headless = dumpLine(r.out, "TRichEditPack RichEditPack1");
    EXPECT_NE(headless.find("selection \"Quarterly sales\""), std::string::npos) << r.out;
    EXPECT_EQ(dumpLine(readFile(outPath()), "TRichEditPack RichEditPack1"), headless) << readFile(outPath());
}

// Without a display the host says so in one line and fails.
TEST(HostWindowless, SaysThereIsNoDisplay) {
    auto r = qztest::run("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER QZ_REGISTRY_DIR=/nonexistent " +
                         q(QZ_HOST_BIN) + " view " + q(fixture("images/bmp/windows_rgba_v5.bmp")) + " --window");
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "qzhost: no display to show a window on (DISPLAY is not set)\n");
    r = qztest::run("env -u DISPLAY QZ_DISPLAY=window " + q(QZ_HOST_BIN) + " view " +
                    q(fixture("images/bmp/windows_rgba_v5.bmp")) + " --window --snapshot /dev/null");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("do not go together"), std::string::npos) << r.out;
}

// Told to end (SIGTERM, as a desktop session ending does) while a dialog is up, the host
// closes its windows, leaves the dialog by its careful answer and ends with status 0.
TEST_F(HostWindow, TerminationWhileADialogIsUpEndsWell) {
    const std::string title = "logo.gif";
    std::unique_ptr<qztest::Process> host;
    std::string id, dialog;
    ASSERT_NO_FATAL_FAILURE(openConvertDialog(host, id, dialog));
    kill(host->Pid(), SIGTERM);
    EXPECT_EQ(host->Wait(qztest::kWaitMs), 0) << readFile(outPath());
    EXPECT_TRUE(traceHas("close Convert picture"));
    EXPECT_TRUE(traceHas("close " + title));
    const std::string out = readFile(outPath());
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    // nothing was converted
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3)
        << "logo.gif, the trace, the host's output and nothing else";
}

#ifdef QZ_ARCHIVE_VIEWER
namespace {

// The regular files under a folder, by their paths relative to it.
std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A zip of entries 000.bin, 001.bin... of random bytes, made by Python's zipfile.
// deep.zip in the folder, by Info-ZIP: one file three folders down, so that its Path is long.
void makeDeepZip(const std::string& folder) {
    std::filesystem::create_directories(folder + "/some/deep/folder");
    std::ofstream(folder + "/some/deep/folder/note.txt") << "text\n";
    auto made = qztest::run("cd " + q(folder) + " && zip -q deep.zip some/deep/folder/note.txt");
    ASSERT_EQ(made.code, 0) << made.out;
}

void makeRandomZip(const std::string& script, const std::string& zip, int entries, int size) {
    {
        std::ofstream out(script);
        out << "import random, sys, zipfile\n"
               "r = random.Random(7)\n"
               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "for i in range(int(sys.argv[2])):\n"
               "    z.writestr('%03d.bin' % i, r.randbytes(int(sys.argv[3])))\n"
               "z.close()\n";
    }
    auto made = qztest::run("/usr/bin/python3 " + q(script) + " " + q(zip) + " " + std::to_string(entries) + " " +
                            std::to_string(size));
    ASSERT_EQ(made.code, 0) << made.out;
}

// Holds the first read one process makes of a file at an offset in [from, to), once a file
// (an earlier entry written out) exists, until released; every other read goes on at once. The kernel's permission events on file access do it, so
// that the program reads the file as it always does; only root may ask for them.
class ReadGate {
public:
    ~ReadGate() {
        FStop = true;
        Release();
        if (FThread.joinable()) FThread.join();
        if (FFan >= 0) ::close(FFan);
    }
    // Empty once reads of the file come to the gate, else why they cannot.
    std::string Watch(const std::string& file) {
        FFan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (FFan < 0) return std::string("no permission events on file access here: ") + std::strerror(errno);
        if (fanotify_mark(FFan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0)
            return std::string("no permission events on reading ") + file + ": " + std::strerror(errno);
        FFile = std::filesystem::canonical(file).string();
        FThread = std::thread([this] { serve(); });
        return {};
    }
    void HoldAt(pid_t pid, int64_t from, int64_t to, const std::string& after) {
        std::lock_guard<std::mutex> lock(FMutex);
        FPid = pid, FFrom = from, FTo = to, FAfter = after;
    }
    // Where the held read began.
    int64_t HeldAt() const { return FHeldAt; }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::milliseconds(qztest::kWaitMs), [this] { return FHeld; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    void serve() {
        alignas(fanotify_event_metadata) char buf[4096];
        while (!FStop) {
            pollfd p{FFan, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(FFan, buf, sizeof buf);
            for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); n > 0 && FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
                if (m->fd < 0) continue;
                if (reading(m->pid)) {
                    std::unique_lock<std::mutex> lock(FMutex);
                    FHeld = true;
                    FChanged.notify_all();
                    FChanged.wait(lock, [this] { return FReleased; });
                }
                fanotify_response allow{m->fd, FAN_ALLOW};
                if (::write(FFan, &allow, sizeof allow) != sizeof allow) ADD_FAILURE() << "a read was not let through";
                ::close(m->fd);
            }
        }
    }
    // Whether pid, not held before, reads the file from a position in the range.
    bool reading(pid_t pid) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FHeld || pid != FPid || !std::filesystem::exists(FAfter)) return false;
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
            if (std::filesystem::read_symlink(fd.path(), ec).string() != FFile) continue;
            std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
            std::string key;
            int64_t pos = -1;
            if (info >> key >> pos && key == "pos:" && pos >= FFrom && pos < FTo) {
                FHeldAt = pos;
                return true;
            }
        }
        return false;
    }
    int FFan = -1;
    std::string FFile;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
    pid_t FPid = -1;
    int64_t FFrom = 0, FTo = 0;
    std::atomic<int64_t> FHeldAt{-1};
    std::string FAfter;
    bool FHeld = false, FReleased = false;
};

}  // namespace

// Extraction from the archive viewer's window: the unzip dialog closes, the progress window
// shows each file while the viewer's window repaints, the overwrite question comes as a
// window of its own, and Abort in the progress window, taken in by the loop the archive layer
// lends the engine while it reads, stops the run at the next entry.
TEST_F(HostWindow, ArchiveExtractionShowsProgressAndStopsOnAbort) {
    const std::string zip = path("big.zip"), dest = path("dest"), title = "big.zip";
    const int entries = 150;
    ASSERT_NO_FATAL_FAILURE(makeRandomZip(path("make.py"), zip, entries, 262144));
    // The run is held while it reads the data of 019.bin: from after its local header to
    // 020.bin's, by Python's reading of the archive.
    auto span = qztest::run("/usr/bin/python3 -c " +
                            q("import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "a, b = z.getinfo(\"019.bin\"), z.getinfo(\"020.bin\")\n"
                              "print(a.header_offset + 30 + len(a.filename) + len(a.extra), b.header_offset)\n") +
                            " " + q(zip));
    ASSERT_EQ(span.code, 0) << span.out;
    int64_t from = 0, to = 0;
    ASSERT_TRUE(std::istringstream(span.out) >> from >> to) << span.out;
    ReadGate gate;
    if (const std::string why = gate.Watch(zip); !why.empty()) GTEST_SKIP() << why;
    // A run without a window leaves the destination in the dialog's history and one file
    // there, which the windowed run then asks about.
    std::filesystem::create_directories(dest);
    { std::ofstream(path("001.bin")) << "older"; }
    auto first = qztest::run("cd " + q(dir.path()) + " && zip -q one.zip 001.bin && " + q(QZ_HOST_BIN) + " view one.zip --menu 'Unzip files' --answer " +
                             q("cbDirectory=" + dest) + " --answer ok");
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_TRUE(std::filesystem::exists(dest + "/001.bin")) << first.out;

    auto host = show(zip);
    gate.HoldAt(host->Pid(), from, to, dest + "/018.bin");
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool mousemove --window " + id + " 225 12 sleep 0.2 click 1");  // "Unzip files"
    const std::string dialog = windowId("Unzipping options");
    ASSERT_FALSE(dialog.empty()) << readFile(tracePath());
    x("xdotool mousemove --window " + dialog + " 463 20 sleep 0.2 click 1");  // OK
    const std::string ask = windowId("File Exists Alert");
    ASSERT_FALSE(ask.empty()) << readFile(tracePath());
    // the progress window is up and the first file is out; the dialog is gone
    EXPECT_TRUE(traceHas("close Unzipping options")) << readFile(tracePath());
    EXPECT_FALSE(presents("Unarchiving").empty()) << readFile(tracePath());
    EXPECT_TRUE(std::filesystem::exists(dest + "/000.bin"));
    const std::string progress = windowId("Unarchiving");
    ASSERT_FALSE(progress.empty());
    x("xdotool windowfocus --sync " + ask + " key Return");  // Yes: replace
    // Abort once the question is gone (while it is up the progress window takes no click) and
    // the run reads 019.bin: the click waits in the window system's queue meanwhile. The
    // window back end looks at its input at most once a frame (20 ms): held longer than that,
    // the run's next look lets the click through, and 020.bin is not begun.
    ASSERT_TRUE(waitFor([&] { return traceHas("close File Exists Alert"); })) << readFile(tracePath());
    ASSERT_TRUE(gate.WaitHeld()) << readFile(tracePath());
    x("xdotool mousemove --window " + progress + " 193 64 click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Release();
    ASSERT_TRUE(waitFor([&] { return traceHas("close Unarchiving"); }, 60000)) << readFile(tracePath());
    closeAndExpectSuccess(*host, id);
    // replaced as answered, and stopped after the entry it was in: 000.bin to 019.bin, whole,
    // and nothing else (no part of a file, no temporary)
    EXPECT_EQ(std::filesystem::file_size(dest + "/001.bin"), 262144u);
    std::vector<std::string> written;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.bin", i);
        written.push_back(name);
    }
    EXPECT_EQ(filesUnder(dest), written) << "Abort did not stop the run at 020.bin; held at " << gate.HeldAt()
                                         << " of 019.bin's data from " << from << " to " << to;
    for (const auto& f : filesUnder(dest)) EXPECT_EQ(std::filesystem::file_size(dest + "/" + f), 262144u) << f;
    // the progress window showed more than one state, and the viewer's window was painted
    // again while the files came out
    std::vector<std::string> states;
    for (const auto& p : presents("Unarchiving"))
        if (std::find(states.begin(), states.end(), p.second) == states.end()) states.push_back(p.second);
    EXPECT_GE(states.size(), 2u) << readFile(tracePath());
    const auto lines = trace();
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    bool repainted = false;
    for (size_t i = size_t(at("close Unzipping options")); i < size_t(at("close Unarchiving")) && i < lines.size(); ++i)
        repainted |= lines[i].rfind("present ", 0) == 0 && lines[i].size() > title.size() &&
                     lines[i].compare(lines[i].size() - title.size(), title.size(), title) == 0;
    EXPECT_TRUE(repainted) << readFile(tracePath());
}

// The archive's list in a window selects as on the desktop: a click selects a row, Shift+click
// extends to another, Ctrl+click adds one; the keys move and extend; "Unzip files" then
// extracts exactly the rows selected.
TEST_F(HostWindow, ArchiveListSelectsByClicksAndKeysAndUnzipsTheSelection) {
    const std::string zip = path("six.zip"), title = "six.zip";
    ASSERT_NO_FATAL_FAILURE(makeRandomZip(path("make.py"), zip, 6, 100));
    const std::string home = path("home");
    std::filesystem::create_directories(home);
    const qztest::EnvVar homeVar("HOME", home);  // the dialog's folder history
    auto host = show(zip);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    // rows below the tool bar (26) and the header (19), 17 pixels each: row i at 53 + 17 i
    struct Case {
        std::string steps;
        std::vector<std::string> files;
    } cases[] = {
        {"mousemove --window " + id + " 60 53 click 1 keydown shift mousemove --window " + id +
             " 60 87 click 1 keyup shift keydown ctrl mousemove --window " + id + " 60 121 click 1 keyup ctrl",
         {"000.bin", "001.bin", "002.bin", "004.bin"}},
        {"mousemove --window " + id + " 60 53 click 1 key Down shift+Down shift+Down", {"001.bin", "002.bin", "003.bin"}},
        {"mousemove --window " + id + " 60 53 click 1 key ctrl+a keydown ctrl mousemove --window " + id +
             " 60 70 click 1 keyup ctrl",
         {"000.bin", "002.bin", "003.bin", "004.bin", "005.bin"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = path("out" + std::to_string(n++));
        x("xdotool windowfocus --sync " + id + " " + c.steps + " sleep 0.2");
        x("xdotool mousemove --window " + id + " 225 12 sleep 0.2 click 1");  // "Unzip files"
        const auto before = trace();
        const size_t unzips = size_t(std::count(before.begin(), before.end(), std::string("close Unzipping options")));
        // the dialog shown now: the one closed before may still be there, hidden
        std::string dialog;
        ASSERT_TRUE(waitFor([&] {
            std::istringstream in(x("xdotool search --onlyvisible --name " + q("^Unzipping options$")).out);
            return in >> dialog && dialog.find_first_not_of("0123456789") == std::string::npos;
        })) << readFile(tracePath());
        x("xdotool windowfocus --sync " + dialog + " type --delay 20 " + q(out));
        x("xdotool windowfocus --sync " + dialog + " key Return");
        ASSERT_TRUE(waitFor([&] {
            const auto t = trace();
            return size_t(std::count(t.begin(), t.end(), std::string("close Unzipping options"))) > unzips;
        })) << readFile(tracePath());
        EXPECT_TRUE(waitFor([&] { return filesUnder(out) == c.files; })) << c.steps << "\n" << readFile(tracePath());
    }
    closeAndExpectSuccess(*host, id);
}

// The progress window shows the name and the percentage as each entry is written, without
// any question running a loop of its own: its window shows many pictures before it closes.
TEST_F(HostWindow, ArchiveProgressRepaintsAsTheEntriesAreWritten) {
    const std::string zip = path("big.zip"), title = "big.zip", dest = path("dest");
    const int entries = 200;
    ASSERT_NO_FATAL_FAILURE(makeRandomZip(path("make.py"), zip, entries, 262144));
    const std::string home = path("home");
    std::filesystem::create_directories(home);
    const qztest::EnvVar homeVar("HOME", home);
    auto host = show(zip);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool mousemove --window " + id + " 225 12 sleep 0.2 click 1");  // "Unzip files"
    const std::string dialog = windowId("Unzipping options");
    ASSERT_FALSE(dialog.empty()) << readFile(tracePath());
    x("xdotool windowfocus --sync " + dialog + " type --delay 20 " + q(dest));
    x("xdotool windowfocus --sync " + dialog + " key Return");
    ASSERT_TRUE(waitFor([&] { return traceHas("close Unarchiving"); }, 60000)) << readFile(tracePath());
    closeAndExpectSuccess(*host, id);
    EXPECT_EQ(filesUnder(dest).size(), size_t(entries));
    // the different pictures the progress window showed: one for the empty window it opens
    // with, then names and percentages as the entries came out
    std::vector<std::string> states;
    for (const auto& p : presents("Unarchiving"))
        if (std::find(states.begin(), states.end(), p.second) == states.end()) states.push_back(p.second);
    EXPECT_GE(states.size(), 5u) << readFile(tracePath());
}
#endif

#ifdef QZ_ARCHIVE_VIEWER
// In a window narrower than the archive's list of columns, the list's horizontal bar scrolls
// to its last column, Path: its thumb dragged to the right end, then the left arrow and the
// right one pressed.
TEST_F(HostWindow, ANarrowArchiveWindowScrollsToThePathColumn) {
    const std::string zip = path("deep.zip"), title = "deep.zip";
    ASSERT_NO_FATAL_FAILURE(makeDeepZip(dir.path()));
    auto host = show(zip);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    x("xdotool windowsize --sync " + id + " 300 200");
    const std::string w = " --window " + id + " --sync ";
    // the bar along the list's bottom, at the window's bottom: its thumb starts after the
    // 17-pixel arrow
    x("xdotool mousemove" + w + "20 191 mousedown 1 mousemove" + w + "150 191 mousemove" + w + "299 191 mouseup 1");
    x("xdotool mousemove" + w + "8 191 click 1 mousemove" + w + "292 191 click 1");
    closeAndExpectSuccess(*host, id);
    const std::string out = readFile(outPath());
    // 540 pixels of columns in a list 300 wide: scrolled to the end, Path shows whole
    EXPECT_NE(out.find("columns: \"Filename\" \"Date\" \"Compressed\" \"Uncompressed\" \"Path\", scrolled 240 of 540 pixels\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("some/deep/folder/"), std::string::npos) << out;
}

// The archive list's columns are sized by dragging the dividers of their headers, as the
// desktop's lists do: Filename's divider (at 120, in the header below the 26-pixel tool bar)
// dragged 180 pixels to the right widens Filename by as much, in a window as headless.
TEST_F(HostWindow, ArchiveColumnsAreSizedByDraggingTheirDividers) {
    const std::string zip = path("deep.zip"), title = "deep.zip";
    ASSERT_NO_FATAL_FAILURE(makeDeepZip(dir.path()));
    const std::string sized = "columns: \"Filename\" \"Date\" \"Compressed\" \"Uncompressed\" \"Path\", sized 300 130 80 90 120\n";
    auto host = show(zip);
    ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(outPath());
    const std::string id = windowId(title);
    ASSERT_FALSE(id.empty());
    const std::string w = " --window " + id + " --sync ";
    x("xdotool mousemove" + w + "120 35 mousedown 1 mousemove" + w + "200 35 mousemove" + w + "300 35 mouseup 1");
    closeAndExpectSuccess(*host, id);
    const std::string out = readFile(outPath());
    EXPECT_NE(out.find(sized), std::string::npos) << out;
    EXPECT_EQ(out.find("* "), std::string::npos) << "no row selected\n" << out;

    auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(zip) + " --drag 120,35 300,35");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(sized), std::string::npos) << r.out;
}
#endif

namespace {

// The lines of the trace that start with the text, by their place in it.
std::vector<size_t> traceLinesStarting(const std::vector<std::string>& trace, const std::string& start) {
    std::vector<size_t> out;
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].rfind(start, 0) == 0) out.push_back(i);
    return out;
}

}  // namespace

// What a viewer says while its file loads (the table viewer's warning that a table is shown
// read-only) comes up as a box over the viewer's window, and so does a load that fails, with
// the file and the exception's message; the window then shows the form as it is. Headless,
// the same files print what they always did.
TEST_F(HostWindow, LoadMessagesComeUpOverTheWindow) {
    {
        std::ofstream junk(path("junk.dbf"), std::ios::binary);
        for (int i = 0; i < 5000; ++i) junk.put(char((i * 7919 + 13) % 251));
    }
    std::ofstream(path("bad.png")) << "not a picture\n";
    // a table that loads, read-only, for its production index cannot be kept up to date
    std::filesystem::copy_file(fixture("xbase/indexes/cdx/SMALL.DBF"), path("SMALL.DBF"));
    std::ofstream(path("SMALL.CDX")).flush();
    // the box's first line, and on the next the cause, where the host names it
    struct Case {
        std::string file, dialog, cause, box = "Error";
    };
    std::vector<Case> cases = {
        {path("junk.dbf"), "dialog MessageDlg Error [OK]: Cannot load \"" + path("junk.dbf") + "\":", "dBase DBF file header invalid"},
        {path("missing.pas"), "dialog MessageDlg Error [OK]: Cannot load \"" + path("missing.pas") + "\":",
         "No such file or directory"},
        {path("bad.png"), "dialog MessageDlg Error [OK]: Cannot load \"" + path("bad.png") + "\":",
         "PNG file is not valid or corrupted"},
        {path("SMALL.DBF"), "dialog MessageDlg Warning [OK]: The production index " + path("SMALL.CDX") + " cannot",
         "The table is shown read-only", "Warning"},
    };
#ifdef QZ_ARCHIVE_VIEWER
    std::ofstream(path("empty.zip")).flush();
    cases.push_back({path("empty.zip"), "dialog MessageDlg Error [OK]: EBadZipFile: ", ""});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove(tracePath());
        const std::string title = std::filesystem::path(c.file).filename();
        auto host = show(c.file);
        ASSERT_TRUE(waitFor([&] { return !traceLinesStarting(trace(), c.dialog).empty(); }))
            << readFile(tracePath()) << readFile(outPath());
        // the viewer's window was open when the box came, and the box is on the screen
        const auto lines = trace();
        const auto opened = traceLinesStarting(lines, "open ");
        ASSERT_FALSE(opened.empty());
        EXPECT_TRUE(lines[opened.front()].ends_with(" " + title)) << readFile(tracePath());
        const size_t asked = traceLinesStarting(lines, c.dialog).front();
        EXPECT_LT(opened.front(), asked) << readFile(tracePath());
        if (!c.cause.empty()) {
            ASSERT_LT(asked + 1, lines.size());
            EXPECT_NE(lines[asked + 1].find(c.cause), std::string::npos) << readFile(tracePath());
        }
        ASSERT_TRUE(waitFor([&] { return !presents(c.box).empty(); })) << readFile(tracePath());
        const std::string box = windowId(c.box);
        ASSERT_FALSE(box.empty());
        x("xdotool windowfocus --sync " + box + " key Return");
        ASSERT_TRUE(waitFor([&] { return traceHas("close " + c.box); })) << readFile(tracePath());
        ASSERT_TRUE(waitFor([&] { return !presents(title).empty(); })) << readFile(tracePath());
        const std::string id = windowId(title);
        ASSERT_FALSE(id.empty());
        closeAndExpectSuccess(*host, id);
        // answered on the screen, not on the terminal nor by default
        EXPECT_EQ(readFile(outPath()).find("MessageDlg"), std::string::npos) << readFile(outPath());

        const auto r = qztest::run(q(QZ_HOST_BIN) + " view " + q(c.file) + " 2>&1");
        EXPECT_EQ(r.out.find("Cannot load"), std::string::npos) << r.out;
    }
}

#ifdef QZ_ARCHIVE_VIEWER
// Under a window manager (openbox) a dialog belongs to the window it was opened from: it is
// marked as that window's transient and as a dialog, so it stays above it; a click on the
// window, or its close box, while the dialog is up brings the dialog forward, and the window
// takes no input until the dialog is closed.
TEST_F(HostWindow, ADialogStaysAboveTheWindowItBelongsTo) {
    const std::string openbox = qztest::run("command -v openbox").out;
    if (openbox.empty()) GTEST_SKIP() << "openbox is not installed (package openbox)";
    if (qztest::run("command -v xprop").code != 0) GTEST_SKIP() << "xprop is not installed (package x11-utils)";
    qztest::Process wm({openbox.substr(0, openbox.find('\n'))}, {{"DISPLAY", display->Name()}}, path("openbox.txt"));
    ASSERT_TRUE(waitFor([&] { return x("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos; }))
        << readFile(path("openbox.txt"));
    auto hex = [](const std::string& id) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", std::stoul(id));
        return std::string(buf);
    };
    // the client windows bottom to top, as the window manager stacks them
    auto stacking = [&] {
        const std::string out = x("xprop -root _NET_CLIENT_LIST_STACKING").out;
        std::vector<std::string> ids;
        for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 1))
            ids.push_back(out.substr(at, out.find_first_of(",\n", at) - at));
        return ids;
    };
    auto onTop = [&](const std::string& id) {
        const auto s = stacking();
        return !s.empty() && s.back() == hex(id);
    };
    auto raises = [&] {
        const auto lines = trace();
        return std::count(lines.begin(), lines.end(), "raise Unzipping options");
    };

    { std::ofstream(path("a.txt")) << "a\n"; }
    auto made = qztest::run("cd " + q(dir.path()) + " && zip -q base.zip a.txt");
    ASSERT_EQ(made.code, 0) << made.out;
    auto host = show(path("base.zip"));
    ASSERT_TRUE(waitFor([&] { return !presents("base.zip").empty(); })) << readFile(outPath());
    const std::string id = windowId("base.zip");
    ASSERT_FALSE(id.empty());
    x("xdotool mousemove --window " + id + " 225 12 sleep 0.2 click 1");  // "Unzip files"
    const std::string dialog = windowId("Unzipping options");
    ASSERT_FALSE(dialog.empty()) << readFile(tracePath());
    const std::string marks = x("xprop -id " + dialog + " WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE").out;
    EXPECT_NE(marks.find("WM_TRANSIENT_FOR(WINDOW): window id # " + hex(id) + "\n"), std::string::npos) << marks;
    EXPECT_NE(marks.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << marks;
    ASSERT_TRUE(waitFor([&] { return onTop(dialog); })) << x("xprop -root _NET_CLIENT_LIST_STACKING").out;

    // a click on the archive's window: the dialog comes forward and stays on top
    x("xdotool mousemove --window " + id + " 100 100 sleep 0.2 click 1");
    ASSERT_TRUE(waitFor([&] { return raises() == 1; })) << readFile(tracePath());
    EXPECT_TRUE(waitFor([&] { return onTop(dialog); })) << x("xprop -root _NET_CLIENT_LIST_STACKING").out;
    // its close box: the window stays, the dialog comes forward again
    ASSERT_TRUE(display->CloseWindow(std::stoul(id)));
    ASSERT_TRUE(waitFor([&] { return raises() == 2; })) << readFile(tracePath());
    EXPECT_EQ(host->Wait(0), -2);
    EXPECT_TRUE(onTop(dialog)) << x("xprop -root _NET_CLIENT_LIST_STACKING").out;

    x("xdotool windowfocus --sync " + dialog + " key Escape");
    ASSERT_TRUE(waitFor([&] { return traceHas("close Unzipping options"); })) << readFile(tracePath());
    closeAndExpectSuccess(*host, id);
}
#endif
