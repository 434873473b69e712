// Files with Win32 sharing and byte-range locking semantics.
//
// Byte-range locks are open-file-description locks, so they belong to a handle, not to a
// process: two handles of the same file in one process exclude each other as two processes
// do, and, as LockFile does, a handle cannot lock a range overlapping one it already holds,
// and unlocking needs exactly a range that was locked. Locks may lie beyond the end of the file.
//
// Share modes are whole-file advisory locks taken at open: a deny-none open excludes only
// exclusive opens, an exclusive open excludes every other open (through these functions).
#pragma once

#include <cstdint>
#include <string>

namespace win {

// Win32 error numbers the file layer reports.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_NOT_LOCKED = 158;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;

// The Win32 error number closest to a POSIX errno value.
uint32_t ErrnoToWinError(int err);

enum class TShareMode { DenyNone, Exclusive };

// Opens an existing file; gives the handle, or -1 with error set.
int OpenSharedFile(const std::string& path, bool readWrite, TShareMode share, uint32_t& error);
// Creates or truncates a file (mode 0666 less the umask), opened read-write; -1 with error.
int CreateSharedFile(const std::string& path, TShareMode share, uint32_t& error);
// Closes a handle from the functions above and forgets its byte-range locks.
bool CloseSharedFile(int handle);

// One attempt, no waiting. On failure error is ERROR_LOCK_VIOLATION when another handle (or
// this one) holds an overlapping range.
bool LockFile(int handle, uint64_t offset, uint64_t length, uint32_t& error);
// error ERROR_NOT_LOCKED when this handle holds no lock of exactly that range.
bool UnlockFile(int handle, uint64_t offset, uint64_t length, uint32_t& error);

void Sleep(uint32_t milliseconds);

}  // namespace win
