// qzscript --window on a private Xvfb display: text typed by xdotool lands in the editor,
// its copy is on the desktop's clipboard for xclip, and xclip's text pastes back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "test_support/x_display.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(QzscriptWindow, TypingCopyingAndPastingThroughTheDesktop) {
    qztest::XDisplay display;
    ASSERT_TRUE(display.Open()) << "Xvfb did not start (package xvfb)";
    qztest::TempDir dir;
    const std::string out = dir.path() + "/out.txt", trace = dir.path() + "/trace.txt";
    qztest::Process editor({QZSCRIPT, "--window", "--answer", "yes"},  // closing asks: the text was changed
                           {{"DISPLAY", display.Name()}, {"QZ_WINDOW_TRACE", trace},
                            {"LSAN_OPTIONS", std::string("suppressions=") + QZ_SOURCE_DIR + "/tests/host/window_lsan.supp"}},
                           out);
    const std::string x = "DISPLAY=" + display.Name() + " ";
    std::string id;
    qztest::waitFor([&] {
        auto r = qztest::run(x + "xdotool search --name '^QZExplorer Script Editor$'");
        std::istringstream in(r.out);
        return r.code == 0 && in >> id && id.find_first_not_of("0123456789") == std::string::npos;
    });
    ASSERT_FALSE(id.empty()) << readFile(out);
    auto step = [&](const std::string& cmd) { qztest::run(x + "xdotool " + cmd); };
    // The desktop's clipboard once it holds the text (or what it holds when the wait is given
    // up, to fail rather than hang).
    auto clipboardOnceItHolds = [&](const std::string& text) {
        std::string held;
        qztest::waitFor([&] {
            held = qztest::run(x + "xclip -o -selection clipboard 2>/dev/null").out;
            return held.find(text) != std::string::npos;
        });
        return held;
    };
    step("windowfocus --sync " + id + " type --delay 40 'MsgBox 1'");
    step("key --window " + id + " Return ctrl+a ctrl+c");
    // the whole text, with the new editor's own lines around what was typed
    const std::string copied = clipboardOnceItHolds("MsgBox 1\n");
    EXPECT_NE(copied.find("MsgBox 1\n"), std::string::npos) << copied;
    EXPECT_EQ(copied.find('\r'), std::string::npos) << "the desktop's lines end in LF alone";
    qztest::run("printf 'Rem pasted' | " + x + "xclip -i -selection clipboard >/dev/null");  // xclip stays to serve it
    ASSERT_EQ(clipboardOnceItHolds("Rem pasted"), "Rem pasted");
    step("key --window " + id + " ctrl+End ctrl+v");
    // copied again: the editor's text holds what was pasted
    step("key --window " + id + " ctrl+a ctrl+c");
    const std::string all = clipboardOnceItHolds("MsgBox 1\n");
    EXPECT_NE(all.find("Rem pasted"), std::string::npos) << all;
    ASSERT_TRUE(display.CloseWindow(std::stoul(id)));
    EXPECT_EQ(editor.Wait(qztest::kWaitMs), 0) << readFile(out);
    const std::string report = readFile(out);
    EXPECT_NE(report.find("modified: yes"), std::string::npos) << report;
    EXPECT_NE(report.find("MsgBox 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Rem pasted\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("|" + copied.substr(0, copied.find('\n')) + "\n"), report.find("lines:\n") + 9) << report;
    EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
}

// Closing the window with unsaved changes asks as headless: "no" keeps the window open (what
// is typed next still lands in it), "yes" closes it.
TEST(QzscriptWindow, ClosingWithChangesAsks) {
    qztest::XDisplay display;
    ASSERT_TRUE(display.Open()) << "Xvfb did not start (package xvfb)";
    qztest::TempDir dir;
    const std::string out = dir.path() + "/out.txt";
    qztest::Process editor({QZSCRIPT, "--window", "--answer", "no", "--answer", "yes"},
                           {{"DISPLAY", display.Name()},
                            {"LSAN_OPTIONS", std::string("suppressions=") + QZ_SOURCE_DIR + "/tests/host/window_lsan.supp"}},
                           out);
    const std::string x = "DISPLAY=" + display.Name() + " ";
    std::string id = qztest::run(x + "timeout 60 xdotool search --sync --name '^QZExplorer Script Editor$'").out;
    ASSERT_FALSE(id.empty()) << readFile(out);
    id = id.substr(0, id.find('\n'));
    // X delivers the keys and the close requests to the window in the order they are sent
    qztest::run(x + "xdotool windowfocus --sync " + id + " type Q");
    ASSERT_TRUE(display.CloseWindow(std::stoul(id)));
    qztest::run(x + "xdotool type Z");
    ASSERT_TRUE(display.CloseWindow(std::stoul(id)));
    EXPECT_EQ(editor.Wait(qztest::kWaitMs), 0) << readFile(out);
    const std::string report = readFile(out);
    const std::string question = "Warning, you will lose any changes you have made, continue?";
    size_t first = report.find(question);
    ASSERT_NE(first, std::string::npos) << report;
    EXPECT_NE(report.find(question, first + 1), std::string::npos) << report;
    // both keys landed in the text: a line of the editor holds them, in the order typed
    const size_t lines = report.find("\nlines:\n");
    ASSERT_NE(lines, std::string::npos) << report;
    bool typed = false;
    for (size_t at = lines + 8; at < report.size();) {
        const size_t end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        if (line.starts_with("  |") && line.find("QZ") != std::string::npos) typed = true;
        at = end + 1;
    }
    EXPECT_TRUE(typed) << report;
    EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
}

}  // namespace

namespace {

// The lines of a file that start with the text (and end with the other).
size_t countLines(const std::string& file, const std::string& start, const std::string& end = {}) {
    std::istringstream in(readFile(file));
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        if (l.starts_with(start) && l.ends_with(end)) ++n;
    return n;
}

bool isCompoundFile(const std::string& path) { return readFile(path).rfind("\xD0\xCF\x11\xE0", 0) == 0; }

}  // namespace

// Save as shows the script's path in an edit field that edits as every field does: selected
// at first, so that typing (after Ctrl+A too) replaces it, Ctrl+V pastes the desktop's
// clipboard over it, End and Shift+Left select its end to be typed over.
TEST(QzscriptWindow, SaveAsEditsItsFieldAsEveryField) {
    qztest::XDisplay display;
    ASSERT_TRUE(display.Open()) << "Xvfb did not start (package xvfb)";
    qztest::TempDir dir;
    const std::string first = dir.path() + "/a.qzs", typed = dir.path() + "/typed.qzs",
                      pasted = dir.path() + "/pasted.qzs", ended = dir.path() + "/pasted.bak";
    auto made = qztest::run(std::string(QZSCRIPT) + " --menu 'Save as' --answer " + qztest::q(first));
    ASSERT_TRUE(isCompoundFile(first)) << made.out;
    const std::string out = dir.path() + "/out.txt", trace = dir.path() + "/trace.txt";
    qztest::Process editor({QZSCRIPT, first, "--window"},
                           {{"DISPLAY", display.Name()}, {"QZ_WINDOW_TRACE", trace},
                            {"LSAN_OPTIONS", std::string("suppressions=") + QZ_SOURCE_DIR + "/tests/host/window_lsan.supp"}},
                           out);
    const std::string x = "DISPLAY=" + display.Name() + " ";
    // a closed dialog's window stays a moment, unmapped: the one on the screen is wanted
    auto windowOf = [&](const std::string& title) {
        std::string id;
        qztest::waitFor([&] {
            auto r = qztest::run(x + "xdotool search --onlyvisible --name " + qztest::q("^" + title + "$"));
            std::istringstream in(r.out);
            return r.code == 0 && in >> id && id.find_first_not_of("0123456789") == std::string::npos;
        });
        return id;
    };
    const std::string id = windowOf("QZExplorer Script Editor - a.qzs");
    ASSERT_FALSE(id.empty()) << readFile(out);
    // Alt+F drops the File menu down; its "a" is Save as, once the menu is shown
    auto saveAs = [&](const std::string& keys, const std::string& text) {
        const size_t menus = countLines(trace, "present ", " File1"), dialogs = countLines(trace, "close Save script");
        qztest::run(x + "xdotool windowfocus --sync " + id + " key alt+f");
        ASSERT_TRUE(qztest::waitFor([&] { return countLines(trace, "present ", " File1") > menus; })) << readFile(trace);
        qztest::run(x + "xdotool key a");
        const std::string dialog = windowOf("Save script");
        ASSERT_FALSE(dialog.empty()) << readFile(trace);
        qztest::run(x + "xdotool windowfocus --sync " + dialog + " key " + keys);
        if (!text.empty()) qztest::run(x + "xdotool windowfocus --sync " + dialog + " type --delay 20 " + qztest::q(text));
        qztest::run(x + "xdotool windowfocus --sync " + dialog + " key Return");
        ASSERT_TRUE(qztest::waitFor([&] { return countLines(trace, "close Save script") > dialogs; }))
            << readFile(trace) << readFile(out);
    };
    ASSERT_NO_FATAL_FAILURE(saveAs("ctrl+a", typed));
    ASSERT_TRUE(qztest::waitFor([&] { return isCompoundFile(typed); })) << readFile(trace) << readFile(out);
    qztest::run("printf %s " + qztest::q(pasted) + " | " + x + "xclip -i -selection clipboard >/dev/null");
    ASSERT_TRUE(qztest::waitFor([&] { return qztest::run(x + "xclip -o -selection clipboard 2>/dev/null").out == pasted; }));
    ASSERT_NO_FATAL_FAILURE(saveAs("ctrl+v", ""));
    ASSERT_TRUE(qztest::waitFor([&] { return isCompoundFile(pasted); })) << readFile(trace) << readFile(out);
    ASSERT_NO_FATAL_FAILURE(saveAs("End shift+Left shift+Left shift+Left", "bak"));
    ASSERT_TRUE(qztest::waitFor([&] { return isCompoundFile(ended); })) << readFile(trace) << readFile(out);
    ASSERT_TRUE(display.CloseWindow(std::stoul(windowOf("QZExplorer Script Editor - pasted.bak"))));
    EXPECT_EQ(editor.Wait(qztest::kWaitMs), 0) << readFile(out);
    const std::string report = readFile(out);
    EXPECT_EQ(report.find("Could not save"), std::string::npos) << report;
    EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
    // nothing was saved under a name typed onto the old one
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 6)
        << "a.qzs, typed.qzs, pasted.qzs, pasted.bak, the trace and the output";
}
