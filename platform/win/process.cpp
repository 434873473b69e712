/*
 * Locates programs on PATH and starts them with posix_spawn and an argument vector. StartDetached
 * hands the child to a thread that reaps it. RunProgram reads the child's standard output through
 * a pipe until end of file or the deadline, then polls waitpid for the exit status. On timeout it
 * kills the child's whole process group with SIGKILL.
 */
#include "platform/win/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/rtl/scope_guard.h"

extern char** environ;

namespace win {

std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    auto executable = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The loop runs while start is at most the size, so the entry after a final ':' is visited
    // too; "/a::/b" yields "/a", "" (skipped) and "/b".
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        // Only absolute folders: a program is never taken from the current folder.
        if (!dir.empty() && dir.front() == '/' && executable(dir + "/" + name)) return dir + "/" + name;
        start = colon + 1;
    }
    return {};
}

std::string ProgramFileName() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // A result that fills the buffer may be cut short, so it is treated as unknown.
    if (n <= 0 || size_t(n) >= sizeof path) return {};
    return std::string(path, size_t(n));
}

std::string ProgramFolder() {
    const std::string exe = ProgramFileName();
    const size_t slash = exe.find_last_of('/');
    // max(slash,1) turns "/prog" into "/" rather than an empty string.
    return slash == std::string::npos ? std::string() : exe.substr(0, std::max<size_t>(slash, 1));
}

namespace {

// Starts program with Args as its argument vector; 0 when it could not be started.
pid_t spawn(const std::string& program, const std::vector<std::string>& Args, const posix_spawn_file_actions_t* actions,
            const posix_spawnattr_t* attr) {
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers. The strings in Args outlive the call.
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ gives the child this process's environment.
    return ::posix_spawn(&pid, program.c_str(), actions, attr, argv.data(), environ) == 0 ? pid : 0;
}

}  // namespace

bool StartDetached(const std::vector<std::string>& Args, const std::string& Directory) {
    if (Args.empty()) return false;
    std::string program = FindProgram(Args[0]);
    if (program.empty()) return false;
    if (!Directory.empty()) {
        // a missing folder is a failure to start, not a program running elsewhere
        struct stat st;
        if (::stat(Directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    rtl::ScopeGuard freeActions([&] { posix_spawn_file_actions_destroy(&actions); });
    // The folder change happens in the child before the program is executed.
    if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, Directory.c_str());
    pid_t pid = spawn(program, Args, &actions, nullptr);
    if (pid == 0) return false;
    // Nobody waits for the result; reap the child so it does not linger.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

TProcessResult RunProgram(const std::vector<std::string>& Args, int timeoutMs, size_t maxOutput) {
    TProcessResult r;
    if (Args.empty()) return r;
    std::string program = FindProgram(Args[0]);
    if (program.empty()) return r;
    int fds[2];
    // Close-on-exec keeps both ends out of other children; the dup2 onto descriptor 1 yields a
    // copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return r;
    rtl::ScopeGuard closeRead([&] { ::close(fds[0]); });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    rtl::ScopeGuard freeActions([&] { posix_spawn_file_actions_destroy(&actions); });
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    rtl::ScopeGuard freeAttr([&] { posix_spawnattr_destroy(&attr); });
    // A group of its own, so that helpers it starts go when it is killed.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = spawn(program, Args, &actions, &attr);
    ::close(fds[1]);
    if (pid == 0) return r;
    r.Started = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.TimedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The wait is capped at one second, so the time left is worked out again on each pass.
        int n = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) continue;
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of output: the program closed it or ended
        // Reading goes on past the limit so the child never blocks on a full pipe. With maxOutput
        // 100, 80 bytes held and 50 read, room is 20: 20 bytes are kept and OutputTruncated is
        // set.
        size_t room = maxOutput - std::min(maxOutput, r.Output.size());
        if (size_t(got) > room) r.OutputTruncated = true;
        r.Output.append(buf, std::min(size_t(got), room));
    }
    // A negative pid targets the whole process group, which setpgroup(0) made equal to the child's
    // pid.
    if (r.TimedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    // The output is closed; wait for the exit within what is left of the time limit.
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        // Returns with Started set and ExitCode still -1.
        if (w < 0 && errno != EINTR) return r;
        if (!r.TimedOut && std::chrono::steady_clock::now() >= deadline) {
            r.TimedOut = true;
            ::kill(-pid, SIGKILL);
        }
        ::usleep(2000);
    }
    // A program ended by a signal keeps ExitCode -1.
    if (WIFEXITED(status)) r.ExitCode = WEXITSTATUS(status);
    return r;
}

}  // namespace win
