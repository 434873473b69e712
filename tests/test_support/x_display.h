// An X display for tests of programs that open windows: a private Xvfb server on a free
// display number, and the programs' processes started with it. Closing a window the way a
// window manager's close box does goes through Xlib, in x_display.cpp (kept out of this
// header: Xlib's macros clash with the class library's names).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qztest {

// Whether a client can connect to the display.
bool XCanConnect(const std::string& display);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool XRequestClose(const std::string& display, unsigned long window);
// Puts each keysym (named as X names them, "Cyrillic_a") on a key code that has none, as
// xmodmap does: keys that programs know by no scan code, as input methods and on-screen
// keyboards send them. False when something could not be mapped.
bool XMapSpareKeys(const std::string& display, const std::vector<std::string>& keysyms);

class XDisplay {
public:
    // Starts Xvfb with one screen of that size at 24 bits; Name() is empty when it failed.
    explicit XDisplay(int width = 1280, int height = 1024) {
        int fds[2];
        if (pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string fd = std::to_string(fds[1]), screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (FPid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) FName = ":" + number;
        FOpen = !FName.empty() && XCanConnect(FName);
    }
    ~XDisplay() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& Name() const { return FName; }
    bool Open() const { return FOpen; }
    bool CloseWindow(unsigned long window) { return FOpen && XRequestClose(FName, window); }

private:
    pid_t FPid = -1;
    std::string FName;
    bool FOpen = false;
};

// A program running on its own, its output going to a file.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& outFile) {
        FPid = fork();
        if (FPid == 0) {
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Process() {
        if (FPid > 0 && !FDone) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit status within the time, -1 when it did not exit normally, -2 when still running.
    int Wait(int ms) {
        if (FDone) return FStatus;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
            int st = 0;
            if (waitpid(FPid, &st, WNOHANG) == FPid) {
                FDone = true;
                FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return FStatus;
            }
            if (std::chrono::steady_clock::now() >= end) return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    bool FDone = false;
    int FStatus = -2;
};

}  // namespace qztest
