// Programs started with an argument vector: output, exit codes, time limits, output limits.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win/process.h"

using win::RunProgram;

TEST(RunProgram, ArgumentsReachTheProgramUnchangedAndItsOutputComesBack) {
    // No shell: quotes, spaces and a semicolon are one argument each, taken as they are.
    auto r = RunProgram({"printf", "%s|", "a b", "'q'", "x;rm -rf y", "-n"}, 10000, 1 << 16);
    EXPECT_TRUE(r.Started);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "a b|'q'|x;rm -rf y|-n|");
}

TEST(RunProgram, ExitCodesMissingProgramsAndOutputLimits) {
    struct Case {
        std::vector<std::string> args;
        bool started;
        int exitCode;
        size_t outputSize;
        bool truncated;
    } cases[] = {
        {{"false"}, true, 1, 0, false},
        {{"sh", "-c", "exit 7"}, true, 7, 0, false},
        {{"no-such-program-anywhere"}, false, -1, 0, false},
        {{"./relative-program"}, false, -1, 0, false},
        {{"sh", "-c", "kill -9 $$"}, true, -1, 0, false},
        {{"head", "-c", "100000", "/dev/zero"}, true, 0, 1000, true},
    };
    for (const auto& c : cases) {
        auto r = RunProgram(c.args, 10000, 1000);
        EXPECT_EQ(r.Started, c.started) << c.args[0];
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(r.Output.size(), c.outputSize) << c.args[0];
        EXPECT_EQ(r.OutputTruncated, c.truncated) << c.args[0];
    }
}

TEST(RunProgram, AProgramOverItsTimeIsKilledWithWhatItStarted) {
    auto start = std::chrono::steady_clock::now();
    // The child sleeps on after its shell; both hold the output open.
    auto r = RunProgram({"sh", "-c", "sleep 30 & sleep 30"}, 300, 1 << 16);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(FindProgram, OnlyExecutablesInAbsoluteFolders) {
    EXPECT_EQ(win::FindProgram("sh").front(), '/');
    EXPECT_EQ(win::FindProgram("/bin/sh"), "/bin/sh");
    EXPECT_EQ(win::FindProgram("/etc/passwd"), "");
    EXPECT_EQ(win::FindProgram(""), "");
    EXPECT_EQ(win::FindProgram("no-such-program-anywhere"), "");
}
