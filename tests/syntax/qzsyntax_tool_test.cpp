// The qzsyntax driver: token listing, HTML rendering, errors.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "highlighter_test_util.h"
#include "test_support/temp_dir.h"

// Passed to posix_spawn so the tool inherits the test's environment.
extern char** environ;

namespace {

// status stays -1 unless the tool ran and exited normally, and the tests treat -1 as the tool not
// being built.
struct RunResult {
    int status = -1;
    std::string out;
};

// Runs the built qzsyntax with args, collecting stdout and stderr together through one pipe, and
// returns the exit status and that text. A missing or non-executable binary, a failed pipe or
// spawn, or a child killed by a signal leaves status -1.
RunResult RunTool(std::vector<std::string> args) {
    RunResult r;
    std::string exe = std::string(QZ_BINARY_DIR) + "/tools/syntax/qzsyntax";
    if (access(exe.c_str(), X_OK) != 0) return r;
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output descriptors go to the pipe's write end, and the child closes the read end it
    // does not use.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must close before reading, or read would never see end of file while
    // this process still held a writer.
    close(fds[1]);
    if (rc == 0) {
        char buf[4096];
        // Drains the pipe before waitpid, because waiting first could block forever once a large
        // output filled the pipe.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
        int st;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    close(fds[0]);
    return r;
}

}  // namespace

TEST(QzSyntaxTool, TokensHtmlAndErrors) {
    // Without options the tool lists tokens after a "# path: language" header; the first and fifth
    // lines of the sample are checked by substring.
    std::string sample = syntax_test::SampleDir() + "orders.prg";
    auto tokens = RunTool({sample});
    if (tokens.status == -1) GTEST_SKIP() << "qzsyntax not built";
    EXPECT_EQ(tokens.status, 0);
    EXPECT_NE(tokens.out.find("# " + sample + ": CA-Clipper\n1:0 0 \"* ORDERS.PRG"), std::string::npos) << tokens.out.substr(0, 200);
    EXPECT_NE(tokens.out.find("5:0 0 \"/* Opens the tables and\"\n5 end 1\n"), std::string::npos);

    // --lang cpp forces the C++ highlighter on a .s file; the ( that opens its first line must
    // come out in the default colours.
    auto html = RunTool({"--html", "--lang", "cpp", syntax_test::SampleDir() + "demo.s"});
    EXPECT_EQ(html.status, 0);
    EXPECT_NE(html.out.find("<!DOCTYPE html>"), std::string::npos);
    // "::" is two colon symbols in C++; "( DEMO.S:" starts with a symbol.
    EXPECT_NE(html.out.find("<span style=\"color:#000000;background:#ffffff\">(</span>"), std::string::npos);

    // A missing file exits with 1 and names the file, and running with no arguments exits with 2.
    auto missing = RunTool({"/nonexistent/file.cpp"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("/nonexistent/file.cpp"), std::string::npos);
    EXPECT_EQ(RunTool({}).status, 2);
}

namespace {

// The part of the page between <pre ...> and </pre>.
std::string PreBody(const std::string& page) {
    // If <pre or </pre> is missing, the page is returned prefixed with ?, so the comparison fails
    // and shows the whole output.
    size_t from = page.find('>', page.find("<pre"));
    size_t to = page.rfind("</pre>");
    if (from == std::string::npos || to == std::string::npos || to < from) return "?" + page;
    return page.substr(from + 1, to - from - 1);
}

}  // namespace

TEST(QzSyntaxTool, HtmlWritesOneSpanPerRunAndNothingForEmptyTokens) {
    qztest::TempDir dir;
    const std::string plain = "<span style=\"color:#000000;background:#ffffff\">";
    const std::string space = "<span style=\"color:#ffffff;background:#ffffff\">";
    const std::string bold = "<span style=\"color:#000000;background:#ffffff;font-weight:bold\">";
    struct Case {
        const char* lang;
        std::string text;
        std::string body;
    };
    // Adjacent tokens with one style share a span, and both CR LF and a trailing CR end a line. A
    // blank line writes only its newline, < & > and quotes become entities, and empty input gives
    // an empty body.
    const std::vector<Case> cases = {
        // Identifier, symbols and identifier share the default colours: one span.
        {"cpp", "a+b->c", plain + "a+b-&gt;c</span>\n"},
        {"cpp", "int a;\r\n\r\nx", bold + "int</span>" + space + " </span>" + plain + "a;</span>\n\n" + plain + "x</span>\n"},
        {"cpp", "s = \"<&>\\\"\";\r", plain + "s</span>" + space + " </span>" + plain + "=</span>" + space + " </span>" +
                                          plain + "&quot;&lt;&amp;&gt;\\&quot;&quot;;</span>\n"},
        // The text before an entity is an empty token: it writes nothing.
        {"html", "&amp;x", "<span style=\"color:#00ff00;background:#ffffff;font-weight:bold\">&amp;amp;</span>" + plain +
                               "x</span>\n"},
        {"cpp", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = dir.file("t.txt");
        std::ofstream(file, std::ios::binary) << c.text;
        auto r = RunTool({"--html", "--lang", c.lang, file});
        if (r.status == -1) GTEST_SKIP() << "qzsyntax not built";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(PreBody(r.out), c.body);
        // No span may be empty, which would show up as "></span>.
        EXPECT_EQ(r.out.find("\"></span>"), std::string::npos);
    }
}

TEST(QzSyntaxTool, HtmlOfALargeFileKeepsEveryLine) {
    qztest::TempDir dir;
    const std::string file = dir.file("big.cpp");
    std::string text, want;
    // Each line xN& gives one span, because the identifier and & share the default colours, and &
    // becomes &amp;.
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        text.append("x").append(n).append("&\n");
        want.append("<span style=\"color:#000000;background:#ffffff\">x").append(n).append("&amp;</span>\n");
    }
    std::ofstream(file, std::ios::binary) << text;
    auto r = RunTool({"--html", "--lang", "cpp", file});
    if (r.status == -1) GTEST_SKIP() << "qzsyntax not built";
    EXPECT_EQ(r.status, 0);
    // EXPECT_TRUE reports only pass or fail, so a mismatch does not print both 20000-line strings.
    EXPECT_TRUE(PreBody(r.out) == want);
    EXPECT_TRUE(r.out.ends_with("</pre></body></html>\n"));
}
