// Runs a program as a separate process through the shell, for tests that drive our own
// programs end to end. Commands are built from our own fixed paths, each quoted with q().
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace qztest {

struct ProcessResult {
    int code;         // exit status, -1 when the process did not exit normally
    std::string out;  // standard output and standard error together
};

inline ProcessResult run(const std::string& cmd) {
    ProcessResult r{-1, {}};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string q(const std::string& s) { return "'" + s + "'"; }

}  // namespace qztest
