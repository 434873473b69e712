// Starting a program with an argument vector (never through a shell): waiting for it with a
// time limit and collecting what it writes to standard output, or leaving it to run on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace win {

struct TProcessResult {
    bool Started = false;   // false when the program could not be started at all
    bool TimedOut = false;  // killed (with its children) when the time limit passed
    int ExitCode = -1;      // -1 when it did not exit normally
    bool OutputTruncated = false;
    std::string Output;     // standard output, at most the limit given
};

// Runs Args[0] (looked up on PATH when it holds no "/") with the arguments Args, standard input
// from /dev/null, standard error discarded, in a process group of its own that is killed when
// timeoutMs passes. Output beyond maxOutput bytes is read and dropped.
TProcessResult RunProgram(const std::vector<std::string>& Args, int timeoutMs, size_t maxOutput);

// Starts Args[0] (looked up on PATH when it holds no "/") with the arguments Args in the folder
// Directory (empty: the current one) and returns without waiting; the ended program is reaped
// in the background. False when it could not be started.
bool StartDetached(const std::vector<std::string>& Args, const std::string& Directory = {});

// The full path of an executable program found on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// The full path of the running program's executable; empty when unknown.
std::string ProgramFileName();
// The folder of the running program's executable (no trailing '/'); empty when unknown.
std::string ProgramFolder();

}  // namespace win
