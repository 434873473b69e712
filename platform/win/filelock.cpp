/*
 * Emulates Win32 file sharing and byte-range locking on POSIX descriptors. Opening or creating
 * takes a non-blocking flock share lock on the new descriptor, and a conflict there is reported as
 * ERROR_SHARING_VIOLATION. LockFile and UnlockFile first consult a table of the ranges each handle
 * holds, kept under one mutex, and only then set or clear a kernel open-file-description lock.
 * Handles must be closed through CloseSharedFile so that the table never carries ranges over to a
 * reused descriptor number.
 */
#include "platform/win/filelock.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace win {

namespace {

// A locked range. It may have length zero, which is recorded but never given a kernel lock.
struct Region {
    uint64_t offset, length;
};

// The ranges each handle holds, so that a handle meets its own locks as LockFile does.
struct HeldLocks {
    std::mutex mutex;
    // Keyed by descriptor number. A handle with no ranges has no entry.
    std::map<int, std::vector<Region>> byHandle;
};

HeldLocks& held() {
    static HeldLocks* h = new HeldLocks;  // outlives static destructors of other units
    return *h;
}

bool overlaps(const Region& a, uint64_t offset, uint64_t length) {
    // Zero-length ranges overlap nothing, as with LockFile.
    if (a.length == 0 || length == 0) return false;
    // Half-open ranges: {10,5} covers 10..14, so offset 14 length 1 overlaps (14<15 and 10<15),
    // while offset 15 does not (15<15 is false).
    return offset < a.offset + a.length && a.offset < offset + length;
}

// Rejects ranges whose end would pass INT64_MAX, so the off_t casts and the end sums in overlaps
// cannot overflow; offset INT64_MAX with length 1 fails.
bool fitsOffT(uint64_t offset, uint64_t length) {
    constexpr uint64_t maxOff = uint64_t(INT64_MAX);
    return offset <= maxOff && length <= maxOff - offset;
}

int setLock(int handle, short type, uint64_t offset, uint64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    // Open-file-description locks require l_pid to be zero.
    fl.l_pid = 0;
    int r;
    // F_OFD_SETLK never waits, so a conflict returns at once; only interruptions are retried.
    while ((r = ::fcntl(handle, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {}
    // Returns the errno rather than -1, so callers can tell conflicts from other failures.
    return r == 0 ? 0 : errno;
}

int takeShareLock(int fd, TShareMode share) {
    int r;
    // flock belongs to the open file description, and LOCK_NB makes a conflicting share lock fail
    // with EWOULDBLOCK instead of waiting.
    while ((r = ::flock(fd, (share == TShareMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {}
    return r == 0 ? 0 : errno;
}

}  // namespace

// Maps an errno to a Win32 code. Unlisted values become 1000+err (err 200 gives 1200), which stays
// clear of every named code above.
uint32_t ErrnoToWinError(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EINVAL:
        case EFBIG:
        case EOVERFLOW: return ERROR_INVALID_PARAMETER;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return uint32_t(1000 + err);
    }
}

int OpenSharedFile(const std::string& path, bool readWrite, TShareMode share, uint32_t& error) {
    int fd;
    while ((fd = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC)) < 0 && errno == EINTR) {}
    if (fd < 0) {
        error = ErrnoToWinError(errno);
        return -1;
    }
    if (int e = takeShareLock(fd, share)) {
        ::close(fd);
        // EWOULDBLOCK here means another open holds a conflicting share lock.
        error = e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWinError(e);
        return -1;
    }
    error = ERROR_SUCCESS;
    return fd;
}

int CreateSharedFile(const std::string& path, TShareMode share, uint32_t& error) {
    int fd;
    while ((fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {}
    if (fd < 0) {
        error = ErrnoToWinError(errno);
        return -1;
    }
    // Truncate only once the share lock shows nobody else has it open exclusively.
    if (int e = takeShareLock(fd, share)) {
        ::close(fd);
        error = e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWinError(e);
        return -1;
    }
    if (::ftruncate(fd, 0) != 0) {
        error = ErrnoToWinError(errno);
        ::close(fd);
        return -1;
    }
    error = ERROR_SUCCESS;
    return fd;
}

bool CloseSharedFile(int handle) {
    if (handle < 0) return false;
    {
        std::lock_guard<std::mutex> g(held().mutex);
        // Dropped before the close, so a later open that gets the same number starts with no
        // ranges.
        held().byHandle.erase(handle);
    }
    return ::close(handle) == 0;
}

bool LockFile(int handle, uint64_t offset, uint64_t length, uint32_t& error) {
    if (handle < 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!fitsOffT(offset, length)) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::lock_guard<std::mutex> g(held().mutex);
    auto& mine = held().byHandle[handle];
    for (const Region& r : mine)
        if (overlaps(r, offset, length)) {
            error = ERROR_LOCK_VIOLATION;
            return false;
        }
    // A zero length is kept out of fcntl, where l_len 0 would mean up to the end of the file.
    if (length > 0) {
        // A write lock needs a writable handle; a read-only one takes a read lock, which
        // still excludes every writer-locker and so every LockFile of another handle that
        // can write (read-only handles do not exclude each other).
        int e = setLock(handle, F_WRLCK, offset, length);
        // EBADF means the handle was not opened for writing.
        if (e == EBADF) e = setLock(handle, F_RDLCK, offset, length);
        if (e != 0) {
            // EAGAIN or EACCES means another description holds a conflicting lock.
            error = (e == EAGAIN || e == EACCES) ? ERROR_LOCK_VIOLATION : ErrnoToWinError(e);
            if (mine.empty()) held().byHandle.erase(handle);
            return false;
        }
    }
    mine.push_back({offset, length});
    error = ERROR_SUCCESS;
    return true;
}

bool UnlockFile(int handle, uint64_t offset, uint64_t length, uint32_t& error) {
    std::lock_guard<std::mutex> g(held().mutex);
    auto it = held().byHandle.find(handle);
    if (it == held().byHandle.end()) {
        error = ERROR_NOT_LOCKED;
        return false;
    }
    auto& mine = it->second;
    for (size_t i = 0; i < mine.size(); ++i) {
        // Only an exact offset-and-length match unlocks, so part of a range cannot be freed.
        if (mine[i].offset != offset || mine[i].length != length) continue;
        if (length > 0) {
            // If the kernel unlock fails, the entry is kept and the range still counts as held.
            if (int e = setLock(handle, F_UNLCK, offset, length)) {
                error = ErrnoToWinError(e);
                return false;
            }
        }
        mine.erase(mine.begin() + std::ptrdiff_t(i));
        if (mine.empty()) held().byHandle.erase(it);
        error = ERROR_SUCCESS;
        return true;
    }
    error = ERROR_NOT_LOCKED;
    return false;
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace win
