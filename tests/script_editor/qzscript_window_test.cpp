// qzscript --window on a private Xvfb display: text typed by xdotool lands in the editor,
// its copy is on the desktop's clipboard for xclip, and xclip's text pastes back in.
#include <gtest/gtest.h>

#include <algorithm>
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
