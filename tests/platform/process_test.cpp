// Programs started with an argument vector: output, exit codes, time limits, output limits;
// programs left to run on their own and reaped when they end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win/process.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"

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

namespace {

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool ProcessEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0 || line.compare(close, 3, ") X") == 0;
}

}  // namespace

TEST(RunProgram, AProgramOverItsTimeIsKilledWithWhatItStarted) {
    qztest::TempDir temp;
    const std::string pidFile = temp.file("pid");
    // The child sleeps on after its shell; both hold the output open. The shell tells the
    // child's process id once it has started it.
    // A loaded machine may not run the shell as far as telling its child within the time
    // given: the run is tried again with twice the time, until the child was told.
    win::TProcessResult r;
    for (int ms = 2000; ms <= 128000 && !std::filesystem::exists(pidFile); ms *= 2)
        r = RunProgram({"sh", "-c", "sleep 600 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; sleep 600", pidFile}, ms,
                       1 << 16);
    EXPECT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, -1);
    std::ifstream in(pidFile);
    std::string child;
    ASSERT_TRUE(std::getline(in, child)) << "the shell was killed before it told its child";
    // The child went with its shell (SIGKILL takes effect at once; the wait is for the kernel
    // to finish the process off).
    qztest::waitFor([&] { return ProcessEnded(child); });
    EXPECT_TRUE(ProcessEnded(child)) << child;
    if (!ProcessEnded(child)) ::kill(std::stoi(child), SIGKILL);
}

TEST(FindProgram, OnlyExecutablesInAbsoluteFolders) {
    EXPECT_EQ(win::FindProgram("sh").front(), '/');
    EXPECT_EQ(win::FindProgram("/bin/sh"), "/bin/sh");
    EXPECT_EQ(win::FindProgram("/etc/passwd"), "");
    EXPECT_EQ(win::FindProgram(""), "");
    EXPECT_EQ(win::FindProgram("no-such-program-anywhere"), "");
}

namespace {

// The file's content once it exists (written under another name and renamed), empty when
// the wait is given up.
std::string awaitFile(const std::string& path) {
    qztest::waitFor([&] { return std::filesystem::exists(path); });
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(StartDetached, EachArgumentArrivesWholeInTheGivenFolderAndTheEndedProgramIsReaped) {
    qztest::TempDir temp;
    const std::string out = temp.file("out");
    // Writes its process id, folder, argument count and arguments, one per line.
    const std::string script = "printf '%s\\n' \"$$\" \"$(pwd)\" \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
    ASSERT_TRUE(win::StartDetached({"sh", "-c", script, out, "a b", "'q' \"x\"", "x;touch pwned", "$(touch pwned)"},
                                   temp.path()));
    std::istringstream lines(awaitFile(out));
    std::string pid, folder, count, a1, a2, a3, a4;
    std::getline(lines, pid), std::getline(lines, folder), std::getline(lines, count);
    std::getline(lines, a1), std::getline(lines, a2), std::getline(lines, a3), std::getline(lines, a4);
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(temp.path()));
    EXPECT_EQ(count, "4");
    EXPECT_EQ(a1, "a b");
    EXPECT_EQ(a2, "'q' \"x\"");
    EXPECT_EQ(a3, "x;touch pwned");
    EXPECT_EQ(a4, "$(touch pwned)");
    EXPECT_FALSE(std::filesystem::exists(temp.file("pwned")));
    // A child nobody reaps stays in the process table as a zombie.
    ASSERT_FALSE(pid.empty());
    const std::string proc = "/proc/" + pid;
    qztest::waitFor([&] { return !std::filesystem::exists(proc); });
    EXPECT_FALSE(std::filesystem::exists(proc));
}

TEST(StartDetached, WhatCannotBeStartedFailsCleanly) {
    qztest::TempDir temp;
    struct Case {
        std::vector<std::string> args;
        std::string folder;
    } cases[] = {
        {{}, ""},
        {{"no-such-program-anywhere", "x"}, ""},
        {{"./relative-program"}, ""},
        {{"/etc/passwd"}, ""},
        {{"sh", "-c", "touch started"}, temp.file("no such folder")},
    };
    for (const auto& c : cases) EXPECT_FALSE(win::StartDetached(c.args, c.folder)) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_FALSE(std::filesystem::exists(temp.file("no such folder")));
}
