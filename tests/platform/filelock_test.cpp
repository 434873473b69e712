/*
 * Tests the byte-range locks and share modes of the handle layer in platform/win/filelock, and the
 * error constants it reports through the err out-parameter. Each test opens handles with
 * OpenSharedFile or CreateSharedFile, locks and unlocks ranges with LockFile and UnlockFile, and
 * closes them with CloseSharedFile. Other processes are simulated by forking a child whose exit
 * code encodes the outcome.
 */
#include "platform/win/filelock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace {

using namespace win;

// Ten bytes give the file a known length, which ShareModes checks after a refused create.
std::string makeFile(const qztest::TempDir& dir, const char* name) {
    std::string p = dir.file(name);
    std::ofstream(p) << "0123456789";
    return p;
}

// Runs fn in a child process and gives its exit code.
template <class Fn>
int inChild(Fn fn) {
    pid_t pid = fork();
    // _exit ends the child without running atexit handlers or flushing the parent's copied stdio
    // buffers.
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal yields -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, HandlesExcludeEachOtherEvenInOneProcess) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "a.dbf");
    uint32_t err = 0;
    int a = OpenSharedFile(p, true, TShareMode::DenyNone, err);
    int b = OpenSharedFile(p, true, TShareMode::DenyNone, err);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Far beyond the data, as the xBase lock protocols place them.
    EXPECT_TRUE(LockFile(a, 0x7FFFFFFEu - 5, 1, err));
    // Two handles in one process conflict, so these locks are per handle, not per process.
    EXPECT_FALSE(LockFile(b, 0x7FFFFFFEu - 5, 1, err));
    EXPECT_EQ(err, ERROR_LOCK_VIOLATION);
    // The byte just below is free, so only the exact byte is held.
    EXPECT_TRUE(LockFile(b, 0x7FFFFFFEu - 6, 1, err));
    // A handle meets its own overlapping lock, as LockFile does.
    EXPECT_FALSE(LockFile(a, 0x7FFFFFFEu - 5, 1, err));
    EXPECT_EQ(err, ERROR_LOCK_VIOLATION);
    // Unlocking needs exactly a locked range.
    EXPECT_FALSE(UnlockFile(a, 0x7FFFFFFEu - 5, 2, err));
    EXPECT_EQ(err, ERROR_NOT_LOCKED);
    EXPECT_FALSE(UnlockFile(b, 0x7FFFFFFEu - 5, 1, err));
    EXPECT_EQ(err, ERROR_NOT_LOCKED);
    EXPECT_TRUE(UnlockFile(a, 0x7FFFFFFEu - 5, 1, err));
    EXPECT_TRUE(LockFile(b, 0x7FFFFFFEu - 5, 1, err));
    // Closing a handle drops its locks.
    EXPECT_TRUE(CloseSharedFile(b));
    // This succeeds only if closing b freed both of b's bytes, at -6 and -5.
    EXPECT_TRUE(LockFile(a, 0x7FFFFFFEu - 6, 2, err));
    EXPECT_TRUE(CloseSharedFile(a));
}

TEST(FileLock, OtherProcessesSeeTheLocks) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "b.dbf");
    uint32_t err = 0;
    int a = OpenSharedFile(p, true, TShareMode::DenyNone, err);
    ASSERT_GE(a, 0);
    // The range runs from 0x40000000 to 0x40000000 + 0x3FFFFFFF - 1 = 0x7FFFFFFE, so 0x7FFFFFFE
    // conflicts and 0x7FFFFFFF is free.
    ASSERT_TRUE(LockFile(a, 0x40000000u, 0x3FFFFFFFu, err));
    auto tryLock = [&](uint64_t off, uint64_t len) {
        return inChild([&] {
            uint32_t e = 0;
            int h = OpenSharedFile(p, true, TShareMode::DenyNone, e);
            if (h < 0) return 3;
            if (LockFile(h, off, len, e)) return 0;
            // Exit codes: 0 locked, 1 lock violation, 2 other error, 3 open failed.
            return e == ERROR_LOCK_VIOLATION ? 1 : 2;
        });
    };
    EXPECT_EQ(tryLock(0x50000000u, 1), 1);
    EXPECT_EQ(tryLock(0x7FFFFFFEu, 1), 1);
    EXPECT_EQ(tryLock(0x7FFFFFFFu, 1), 0);
    // A plain POSIX record lock of another program conflicts too.
    int posix = inChild([&] {
        int fd = ::open(p.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // 0x40000010 lies inside the range a holds.
        fl.l_start = 0x40000010;
        fl.l_len = 1;
        return ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1;
    });
    EXPECT_EQ(posix, 1);
    ASSERT_TRUE(UnlockFile(a, 0x40000000u, 0x3FFFFFFFu, err));
    EXPECT_EQ(tryLock(0x50000000u, 1), 0);
    CloseSharedFile(a);
}

TEST(FileLock, ShareModes) {
    qztest::TempDir dir;
    std::string p = makeFile(dir, "c.dbf");
    uint32_t err = 0;
    int shared1 = OpenSharedFile(p, false, TShareMode::DenyNone, err);
    int shared2 = OpenSharedFile(p, true, TShareMode::DenyNone, err);
    ASSERT_GE(shared1, 0);
    ASSERT_GE(shared2, 0);
    // An exclusive open is refused while any other handle is open.
    EXPECT_EQ(OpenSharedFile(p, true, TShareMode::Exclusive, err), -1);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CreateSharedFile(p, TShareMode::Exclusive, err), -1);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    // The file still holds its ten bytes.
    EXPECT_EQ(std::ifstream(p).rdbuf()->pubseekoff(0, std::ios::end), 10) << "a refused create truncated the file";
    CloseSharedFile(shared1);
    CloseSharedFile(shared2);
    int ex = OpenSharedFile(p, true, TShareMode::Exclusive, err);
    ASSERT_GE(ex, 0);
    // An exclusive holder keeps out even read-only opens.
    EXPECT_EQ(OpenSharedFile(p, false, TShareMode::DenyNone, err), -1);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    CloseSharedFile(ex);
    int created = CreateSharedFile(p, TShareMode::Exclusive, err);
    ASSERT_GE(created, 0);
    // Creating a file truncates it to zero length.
    EXPECT_EQ(::lseek(created, 0, SEEK_END), 0);
    CloseSharedFile(created);
}

TEST(FileLock, OpenErrorsAndReadOnlyHandles) {
    qztest::TempDir dir;
    uint32_t err = 0;
    EXPECT_EQ(OpenSharedFile(dir.file("none.dbf"), false, TShareMode::DenyNone, err), -1);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    // A missing directory reports ERROR_FILE_NOT_FOUND, while a path through a regular file
    // reports ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(OpenSharedFile(dir.file("none/x.dbf"), false, TShareMode::DenyNone, err), -1);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    std::string p = makeFile(dir, "d.dbf");
    EXPECT_EQ(OpenSharedFile(p + "/x", false, TShareMode::DenyNone, err), -1);
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    int ro = OpenSharedFile(p, false, TShareMode::DenyNone, err);
    int rw = OpenSharedFile(p, true, TShareMode::DenyNone, err);
    // A read-only handle can still lock, and keeps writers out of its range.
    EXPECT_TRUE(LockFile(ro, 1000, 1, err));
    EXPECT_FALSE(LockFile(rw, 1000, 1, err));
    EXPECT_EQ(err, ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockFile(-1, 0, 1, err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    // The offset UINT64_MAX - 1 plus a length of 5 passes the 64-bit limit.
    EXPECT_FALSE(LockFile(rw, UINT64_MAX - 1, 5, err));
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    CloseSharedFile(ro);
    CloseSharedFile(rw);
}

}  // namespace
