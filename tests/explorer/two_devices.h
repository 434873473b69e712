// A writable folder on another file system than the test's temporary folder: a tmpfs
// mounted for the test in a private mount namespace where that is permitted, otherwise
// /dev/shm when it is another device. Empty when neither is available.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

namespace qztest {

class OtherDevice {
public:
    explicit OtherDevice(const std::string& near) {
        struct stat a, b;
        if (stat(near.c_str(), &a) != 0) return;
        std::string mnt = FHere.path() + "/mnt";
        if (mkdir(mnt.c_str(), 0700) == 0 && unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("qztest", mnt.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0) {
            FMounted = mnt;
            FPath = mnt;
            return;
        }
        if (stat("/dev/shm", &b) == 0 && b.st_dev != a.st_dev && access("/dev/shm", W_OK) == 0) {
            char tmpl[] = "/dev/shm/qztest.XXXXXX";
            if (mkdtemp(tmpl)) FPath = FShm = tmpl;
        }
    }
    ~OtherDevice() {
        if (!FMounted.empty()) umount2(FMounted.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!FShm.empty()) std::filesystem::remove_all(FShm, ec);
    }
    const std::string& path() const { return FPath; }
    bool mounted() const { return !FMounted.empty(); }

private:
    TempDir FHere;
    std::string FShm, FMounted, FPath;
};

}  // namespace qztest
