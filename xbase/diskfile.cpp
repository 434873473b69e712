/*
 * Gives every table, memo and index file of one full name a single open descriptor per process.
 * Objects opening the same upper-cased path find each other through the process-wide collection
 * and share one SharedHandle, whose mutex serialises their reads, writes, size queries and
 * truncations. The descriptor is closed only when the last object of that name closes. All
 * transfers use pread and pwrite at explicit positions, so no object relies on a shared seek
 * offset. Region locks reach the platform only for shared files; unshared files just count them.
 */
#include "xbase/diskfile.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/filelock.h"

namespace xbase {

// Held through shared_ptr by every object of one name, so the descriptor and mutex live until the
// last of them lets go; shared keeps the first opener's setting, which later openers take over.
struct XBO_DiskFile::SharedHandle {
    int fd = -1;
    bool shared = false;
    std::recursive_mutex section;
    // Together they name the file's content as this process last changed it.
    uint64_t serial = nextSerial();
    // Atomic because Write bumps it after leaving the section and contentVersion reads it without
    // taking the section.
    std::atomic<uint64_t> writes{0};
    // Serials start at 1, so the {0, 0} version that a closed object reports never equals that of
    // an open handle.
    static uint64_t nextSerial() {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }
};

namespace {
void sleepPause(uint32_t milliseconds) { win::Sleep(milliseconds); }
}  // namespace

// Each pause loads the pointer afresh, so a replacement made while other threads wait for locks
// takes effect at their next pause.
std::atomic<TxbLockPause> LockPauseProc{&sleepPause};

// Pauses after every failed attempt, the last one included, before giving false; with
// xbLockAttempts at 0 or below it gives false without trying.
bool WaitForLock(const std::function<bool()>& attempt) {
    for (int i = 1; i <= xbLockAttempts; ++i) {
        if (attempt()) return true;
        LockPauseProc.load()(uint32_t(xbLockPauseMs));
    }
    return false;
}

// Lock regions other xBase programs agree on, far beyond the data of any real file:
//
// | protocol          | file base  | record base | file length |
// |-------------------|------------|-------------|-------------|
// | Default, FoxLock  | 0x40000000 | 0x7FFFFFFE  | 0x3FFFFFFF  |
// | DB4Lock           | 0x40000000 | 0xEFFFFFFF  | 0xB0000000  |
// | ClipLock          | 1000000000 | 1000000000  | 1000000000  |
//
// The table lock covers file length bytes from the file base (or from 0); the append lock is
// the byte at the record base; record and memo/index locks are placed by their files.
namespace {
constexpr TxbLockBases kDefaultLockBases{0x40000000u, 0x7FFFFFFEu, 0x3FFFFFFFu};
constexpr TxbLockBases kDB4LockBases{0x40000000u, 0xEFFFFFFFu, 0xB0000000u};
constexpr TxbLockBases kClipLockBases{1000000000u, 1000000000u, 1000000000u};
}  // namespace

// Any value outside the four named protocols falls to the Default bases, as FoxLock does.
TxbLockBases LockBasesOf(TxbLokProtocol protocol) {
    switch (protocol) {
        case TxbLokProtocol::DB4Lock: return kDB4LockBases;
        case TxbLokProtocol::ClipLock: return kClipLockBases;
        case TxbLokProtocol::Default:
        case TxbLokProtocol::FoxLock:
        default: return kDefaultLockBases;
    }
}

// An existing or empty path comes back at once. Otherwise each part that is missing as written is
// replaced by the first directory entry equal to it without regard to case. The walk returns the
// path unchanged when a folder cannot be listed or holds no such entry.
std::string ResolveFileCase(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return path;
    // Walk the parts from the root, matching each without regard to case when needed.
    std::string done = path[0] == '/' ? "/" : "";
    size_t i = done.size();
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        std::string candidate = done + part;
        // Empty parts, as between doubled slashes, are kept as they are without a lookup.
        if (!part.empty() && ::stat(candidate.c_str(), &st) != 0) {
            DIR* d = ::opendir(done.empty() ? "." : done.c_str());
            if (!d) return path;
            std::string found;
            while (dirent* e = ::readdir(d)) {
                if (rtl::SameText(e->d_name, part)) {
                    found = e->d_name;
                    break;
                }
            }
            ::closedir(d);
            if (found.empty()) return path;
            candidate = done + found;
        }
        done = candidate;
        // Example: with only /data/SALES.DBF on disk, "/data/Sales.dbf" keeps "/" and "/data/",
        // then "Sales.dbf" matches "SALES.DBF", giving "/data/SALES.DBF".
        if (j < path.size()) done += '/';
        // After the last part j equals the size, so i moves one past the end and the loop stops.
        i = j + 1;
    }
    return done;
}

// Backslashes become slashes before expansion; an empty name comes back empty without being
// expanded.
std::string XbFullPath(std::string_view name) {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty()) return n;
    return rtl::ExpandFileName(n);
}

// ---- XBobjFileCollection ------------------------------------------------------------------

XBobjFileCollection::~XBobjFileCollection() {
    std::lock_guard<std::recursive_mutex> g(FSection);
    // Locks still held at shutdown are released; the files themselves are not closed here.
    for (XBO_DiskFile* f : FItems) {
        // Only shared files hold platform locks; unshared ones merely counted theirs. The whole
        // recorded region is unlocked whatever the nesting count, and failures are ignored.
        if (f && f->FLockCount > 0 && f->FShared && f->FShare) {
            uint32_t err;
            win::UnlockFile(f->FShare->fd, f->FLockOffset, f->FLockLength, err);
            f->FLockCount = 0;
        }
    }
    FItems.clear();
}

// Each of these members takes FSection, so adds, removes and lookups from several threads see the
// list whole.
int XBobjFileCollection::Add(XBO_DiskFile* f) {
    std::lock_guard<std::recursive_mutex> g(FSection);
    return TxbCollection<XBO_DiskFile>::Add(f);
}

void XBobjFileCollection::Remove(XBO_DiskFile* f) {
    std::lock_guard<std::recursive_mutex> g(FSection);
    rtl::TList<XBO_DiskFile>::Remove(f);
}

int XBobjFileCollection::IndexOf(const XBO_DiskFile* f) {
    std::lock_guard<std::recursive_mutex> g(FSection);
    return TxbCollection<XBO_DiskFile>::IndexOf(f);
}

int XBobjFileCollection::Count() {
    std::lock_guard<std::recursive_mutex> g(FSection);
    return TxbCollection<XBO_DiskFile>::Count();
}

// Matches on NameKey, so two spellings that differ only in case find each other; self is skipped
// so that an object reopening does not find itself.
XBO_DiskFile* XBobjFileCollection::FindOther(const XBO_DiskFile* self, const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(FSection);
    for (XBO_DiskFile* f : FItems)
        if (f != self && f->FNameKey == name) return f;
    return nullptr;
}

XBobjFileCollection& XBobjFileColl() {
    static XBobjFileCollection list;
    return list;
}

// ---- XBO_DiskFile ------------------------------------------------------------------------------

XBO_DiskFile::XBO_DiskFile(std::string_view name, bool readWrite, bool shared)
    : FShared(shared), FReadWrite(readWrite) {
    XBobjFileColl();  // the list must outlive every file
    setNames(name);
    struct stat st;
    // Records whether the file was there when the object was made, before any create.
    FExisted = !FPath.empty() && ::stat(FPath.c_str(), &st) == 0;
}

XBO_DiskFile::~XBO_DiskFile() {
    try {
        XBO_DiskFile::Close();
    } catch (...) {
        // A destructor reports nothing further.
    }
}

void XBO_DiskFile::setNames(std::string_view name) {
    // FPath is the resolved on-disk name used for system calls. FNameKey comes from the unresolved
    // full path, upper-cased, and is used only to match opens.
    FPath = ResolveFileCase(XbFullPath(name));
    FNameKey = UpperBytes(XbFullPath(name));
}

// An exclusive reader only keeps exclusive writers out: it changes nothing that others rely on,
// and readers of one file (viewers, tests running side by side) must not lock each other out.
static win::TShareMode shareModeOf(bool shared, bool readWrite) {
    return (!shared && readWrite) ? win::TShareMode::Exclusive : win::TShareMode::DenyNone;
}

win::TShareMode XBO_DiskFile::shareMode() const { return shareModeOf(FShared, FReadWrite); }

int XBO_DiskFile::Handle() const { return FShare ? FShare->fd : -1; }

XBO_DiskFile::TContentVersion XBO_DiskFile::contentVersion() const {
    // A closed object reports {0, 0}.
    return FShare ? TContentVersion{FShare->serial, FShare->writes.load()} : TContentVersion{};
}

void XBO_DiskFile::fail(int32_t code, int32_t subcode) {
    FLastError = code;
    if (code == 0) return;
    // errno is set to the code as well, so code that reads errno after a reported failure finds
    // it.
    errno = code;
    FoundError(code, subcode, FPath.c_str());
}

void XBO_DiskFile::FoundError(int32_t code, int32_t subcode, const char* info) {
    ReportEngineError(code, subcode, info);
}

// Does nothing on an object already open. A name another object holds reuses that handle, so this
// object's own read-write and share settings are not applied to the descriptor. Otherwise a new
// descriptor is opened with the share mode from shareModeOf.
void XBO_DiskFile::Open() {
    if (!FClosed) return;
    FLastError = 0;
    // Names longer than xbMaxFileName bytes fail before any system call.
    if (FNameKey.size() > xbMaxFileName) return fail(int32_t(win::ERROR_FILENAME_EXCED_RANGE), xbsOpen);
    XBobjFileCollection& list = XBobjFileColl();
    std::shared_ptr<SharedHandle> share;
    if (XBO_DiskFile* other = list.FindOther(this, FNameKey)) {
        share = other->FShare;
        // From here on, lock calls on this object follow the first opener's shared setting.
        FShared = share->shared;
    } else {
        uint32_t err = 0;
        int fd = win::OpenSharedFile(FPath, FReadWrite, shareMode(), err);
        if (fd < 0) return fail(int32_t(err), xbsOpen);
        share = std::make_shared<SharedHandle>();
        share->fd = fd;
        share->shared = FShared;
    }
    FShare = std::move(share);
    FPosition = 0;
    list.Add(this);
    FClosed = false;
}

// Fails with xbeInvalidAccess when this object is open or another object holds the name. The
// descriptor from creation is closed again, and Open then adds the object to the list with its own
// modes.
void XBO_DiskFile::CreateAndOpen() {
    FLastError = 0;
    if (FNameKey.size() > xbMaxFileName) return fail(int32_t(win::ERROR_FILENAME_EXCED_RANGE), xbsCreate);
    if (XBobjFileColl().FindOther(this, FNameKey) || !FClosed) return fail(xbeInvalidAccess, xbsCreate);
    uint32_t err = 0;
    int fd = win::CreateSharedFile(FPath, win::TShareMode::Exclusive, err);
    if (fd < 0) return fail(int32_t(err), xbsCreate);
    win::CloseSharedFile(fd);
    Open();
}

// Always gives true. The descriptor is closed only when no other object of the name remains;
// otherwise written data is only synced when this object is dirty.
bool XBO_DiskFile::Close() {
    if (FClosed || !FShare) return true;
    std::shared_ptr<SharedHandle> share = FShare;
    {
        std::lock_guard<std::recursive_mutex> g(share->section);
        if (FLockCount > 0) {
            // Forcing the count to 1 lets a single Unlock release the platform lock however deeply
            // it was nested.
            FLockCount = 1;
            XBO_DiskFile::Unlock();
        }
        FLockCount = 0;
        FLastError = 0;
        XBobjFileCollection& list = XBobjFileColl();
        list.Remove(this);
        // Checked after Remove, so this object does not count itself.
        if (list.FindOther(this, FNameKey)) {
            if (FDirty) ::fdatasync(share->fd);
        } else {
            win::CloseSharedFile(share->fd);
            share->fd = -1;
        }
        FDirty = false;
        FClosed = true;
    }
    FShare.reset();  // the section goes with the last user, after it was left
    return true;
}

namespace {

// Moves up to length bytes at position with pread or pwrite until done, the end of the
// file or an error; gives the bytes moved and the errno of a failure (0 for none).
template <class Transfer, class Byte>
int64_t transferAll(Transfer transfer, int fd, Byte* p, int32_t length, uint32_t position, int& err) {
    err = 0;
    int64_t done = 0;
    while (done < length) {
        ssize_t n = transfer(fd, p + done, size_t(length - done), off_t(position) + done);
        if (n < 0) {
            // An interrupted call is retried without counting it as progress.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A return of 0 means end of file on a read; the loop then stops with a short count.
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

int64_t ReadFileAt(int fd, void* buffer, int32_t length, uint32_t position, int& err) {
    return transferAll(::pread, fd, static_cast<uint8_t*>(buffer), length, position, err);
}

// An empty or null request gives 0 without error. A system error is reported through fail with its
// Windows code. Example: 100 bytes asked at 4000 of a 4050-byte file give 50 and leave
// xbeShortRead.
int32_t XBO_DiskFile::Read(uint32_t position, void* buffer, int32_t length) {
    FTransferred = 0;
    FLastError = 0;
    if (FClosed || !FShare) {
        fail(xbeFileNotOpen, xbsRead);
        return 0;
    }
    if (length <= 0 || !buffer) return 0;
    int err = 0;
    {
        std::lock_guard<std::recursive_mutex> g(FShare->section);
        FTransferred = int32_t(ReadFileAt(FShare->fd, buffer, length, position, err));
    }
    if (err) {
        fail(int32_t(win::ErrnoToWinError(err)), xbsRead);
        return FTransferred;
    }
    FPosition = position + uint32_t(length);
    if (FTransferred < length) FLastError = xbeShortRead;
    return FTransferred;
}

// A closed or read-only object is refused before the file is touched. Any bytes written mark the
// object dirty and bump the shared write count, even when the write then stops short.
int32_t XBO_DiskFile::Write(uint32_t position, const void* buffer, int32_t length) {
    FTransferred = 0;
    FLastError = 0;
    if (FClosed || !FShare) {
        fail(xbeFileNotOpen, xbsWrite);
        return 0;
    }
    if (!FReadWrite) {
        fail(xbeAccessDenied, xbsWrite);
        return 0;
    }
    if (length <= 0 || !buffer) return 0;
    int err = 0;
    {
        std::lock_guard<std::recursive_mutex> g(FShare->section);
        ++FCalls.Writes;
        FTransferred =
            int32_t(transferAll(::pwrite, FShare->fd, static_cast<const uint8_t*>(buffer), length, position, err));
    }
    if (FTransferred > 0) {
        FDirty = true;
        ++FShare->writes;
    }
    if (FTransferred < length) {
        // A handle shared with a read-only opener cannot write: access denied. A write that
        // stopped short (full disk, size limit) fails too: callers must not count it as done.
        const int32_t code = err == EBADF ? xbeAccessDenied : err ? int32_t(win::ErrnoToWinError(err)) : int32_t(win::ERROR_DISK_FULL);
        fail(code, xbsWrite);
        return FTransferred;
    }
    FPosition = position + uint32_t(FTransferred);
    return FTransferred;
}

// Gives -1 for a closed object or a failed fstat, otherwise the size fstat reports under the
// section.
int64_t XBO_DiskFile::FileSize() {
    FLastError = 0;
    if (FClosed || !FShare) {
        fail(xbeFileNotOpen, xbsFileSize);
        return -1;
    }
    struct stat st;
    int r;
    {
        std::lock_guard<std::recursive_mutex> g(FShare->section);
        r = ::fstat(FShare->fd, &st);
    }
    if (r != 0) {
        fail(int32_t(win::ErrnoToWinError(errno)), xbsFileSize);
        return -1;
    }
    return int64_t(st.st_size);
}

// A closed object is skipped silently. FDirty is cleared only after a sync that succeeded or was
// refused with EINVAL or EBADF.
void XBO_DiskFile::Flush() {
    if (FClosed || !FShare) return;
    FLastError = 0;
    int r;
    {
        std::lock_guard<std::recursive_mutex> g(FShare->section);
        ++FCalls.Flushes;
        r = ::fdatasync(FShare->fd);
    }
    // Read-only handles of some file systems refuse the sync; nothing was written then.
    if (r != 0 && errno != EINVAL && errno != EBADF) return fail(int32_t(win::ErrnoToWinError(errno)), xbsFlush);
    FDirty = false;
}

void XBO_DiskFile::WriteBehind(int64_t position, int64_t length) {
    if (FClosed || !FShare || position < 0 || length <= 0) return;
    // Counted even when the system ignores the request.
    ++FCalls.WriteBehinds;
    // Only a hint: a file system that does not take it loses nothing.
    ::sync_file_range(FShare->fd, off64_t(position), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

void XBO_DiskFile::Truncate(uint32_t position) {
    FLastError = 0;
    if (FClosed || !FShare) return fail(xbeFileNotOpen, xbsTruncate);
    // The whole-file lock is the region that LockWholeFile takes, offset 0 for xbWholeFileLength
    // bytes.
    const bool wholeLock = FLockCount > 0 && FLockOffset == 0 && FLockLength == xbWholeFileLength;
    // A shared file may be cut only under that lock; an unshared read-write one needs none.
    if (!FReadWrite || (FShared && !wholeLock)) return fail(xbeAccessDenied, xbsTruncate);
    int r;
    {
        std::lock_guard<std::recursive_mutex> g(FShare->section);
        r = ::ftruncate(FShare->fd, off_t(position));
        // Bumped even if ftruncate fails, so contentVersion changes in either case.
        ++FShare->writes;
    }
    if (r != 0) return fail(int32_t(win::ErrnoToWinError(errno)), xbsTruncate);
    FPosition = position;
    FDirty = true;
}

// Closes the file, renames it on disk, and tries to reopen it under the new names on success or
// the old ones on failure. The error is reported only after that reopen. Locks held before the
// call are released by Close.
void XBO_DiskFile::Rename(std::string_view newName) {
    FLastError = 0;
    Close();
    std::string newPath = XbFullPath(newName);
    int32_t err = 0;
    if (UpperBytes(newPath).size() > xbMaxFileName) err = int32_t(win::ERROR_FILENAME_EXCED_RANGE);
    else if (::rename(FPath.c_str(), newPath.c_str()) != 0) err = int32_t(win::ErrnoToWinError(errno));
    if (err == 0) setNames(newPath);
    Open();
    if (err != 0) fail(err, xbsRename);
}

// An unshared file only counts locks, with no system call, and each call replaces the recorded
// region. On a shared file a repeat of the exact same region nests by count, and any other region
// while one is held fails with ERROR_LOCK_VIOLATION.
bool XBO_DiskFile::LockRegion(uint32_t offset, uint32_t length) {
    if (!FShared) {
        FLastError = 0;
        ++FLockCount;
        FLockOffset = offset;
        FLockLength = length;
        return true;
    }
    if (FLockCount > 0) {
        if (offset == FLockOffset && length == FLockLength) {
            FLastError = 0;
            ++FLockCount;
            return true;
        }
        FLastError = int32_t(win::ERROR_LOCK_VIOLATION);
        return false;
    }
    if (FClosed || !FShare) {
        FLastError = xbeFileNotOpen;
        return false;
    }
    // Recorded before the attempt, so a failed attempt leaves the region set with a count of 0.
    FLockOffset = offset;
    FLockLength = length;
    uint32_t err = 0;
    if (!win::LockFile(FShare->fd, offset, length, err)) {
        FLastError = int32_t(err);
        return false;
    }
    FLastError = 0;
    FLockCount = 1;
    return true;
}

bool XBO_DiskFile::LockWholeFile() {
    // Unshared files count nothing here, so a later Unlock finds no lock and does nothing.
    if (!FShared) return true;
    return LockRegion(0, xbWholeFileLength);
}

// Only the last of nested locks on a shared file releases the platform lock, and a failure there
// keeps the count. With nothing held it gives true.
bool XBO_DiskFile::Unlock() {
    FLastError = 0;
    if (FLockCount > 0) {
        if (FShared && FLockCount == 1) {
            uint32_t err = 0;
            if (!FShare || !win::UnlockFile(FShare->fd, FLockOffset, FLockLength, err))
                FLastError = FShare ? int32_t(err) : xbeFileNotOpen;
        }
        if (FLastError == 0) --FLockCount;
    }
    return FLastError == 0;
}

void XBO_DiskFile::ReportStatus(int32_t, int32_t, int32_t) {}

}  // namespace xbase
