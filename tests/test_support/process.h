// Runs a program as a separate process through the shell, for tests that drive our own
// programs end to end. Commands are built from our own fixed paths, each quoted with q().
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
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

// Runs body in a forked child (which may change what only it should see: its mounts, its
// user) and answers the text it returned; code is the child's exit status, -1 when it did
// not exit normally or the text did not come back whole.
inline ProcessResult runInChild(const std::function<std::string()>& body) {
    ProcessResult r{-1, {}};
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string report = body();
        _exit(write(fds[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 4);
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.out.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace qztest
