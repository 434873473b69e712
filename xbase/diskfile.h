// xBase engine: the shared disk file under every table, memo and index file, and the
// lock-offset schemes by which xBase programs signal each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/classes.h"
#include "platform/win/filelock.h"
#include "xbase/xbutil.h"

namespace xbase {

enum class TxbLokProtocol { Default, DB4Lock, ClipLock, FoxLock };

// The three numbers a table derives from its protocol.
struct TxbLockBases {
    uint32_t FileBase;
    uint32_t RecordBase;
    uint32_t FileLength;
};
TxbLockBases LockBasesOf(TxbLokProtocol protocol);

// The pause after a failed attempt at a lock that another program holds: win::Sleep unless
// replaced (tests replace it to count or shorten the waits).
using TxbLockPause = void (*)(uint32_t milliseconds);
extern std::atomic<TxbLockPause> LockPauseProc;

// The lock loop of memo, index and append locks: up to xbLockAttempts attempts, pausing
// xbLockPauseMs through LockPauseProc after each failure.
bool WaitForLock(const std::function<bool()>& attempt);

constexpr uint32_t xbWholeFileLength = 0x7FFFFFFF;
constexpr size_t xbMaxFileName = 255;

// Finds path on disk when only the letter case of its last part differs (xBase names are
// case-insensitive, this file system is not); gives path unchanged when nothing matches.
std::string ResolveFileCase(const std::string& path);

// The full path of name: absolute names are kept, others expanded against the current folder;
// "\" separates folders as "/" does.
std::string XbFullPath(std::string_view name);

// Reads up to length bytes at position with pread until done, the end of the file or an
// error; gives the bytes read and the errno of a failure (0 for none).
int64_t ReadFileAt(int fd, void* buffer, int32_t length, uint32_t position, int& err);

class XBO_DiskFile : public rtl::TObject {
public:
    XBO_DiskFile(std::string_view name, bool readWrite, bool shared);
    ~XBO_DiskFile() override;
    XBO_DiskFile(const XBO_DiskFile&) = delete;
    XBO_DiskFile& operator=(const XBO_DiskFile&) = delete;

    virtual bool Close();
    virtual void FoundError(int32_t code, int32_t subcode, const char* info);
    virtual int64_t FileSize();
    virtual void Flush();
    virtual bool LockWholeFile();
    virtual bool LockRegion(uint32_t offset, uint32_t length);
    // Gives the bytes read.
    virtual int32_t Read(uint32_t position, void* buffer, int32_t length);
    virtual void Rename(std::string_view newName);
    virtual void Open();
    virtual void CreateAndOpen();
    virtual void ReportStatus(int32_t a, int32_t b, int32_t c);
    virtual void Truncate(uint32_t position);
    virtual bool Unlock();
    // Gives the bytes written.
    virtual int32_t Write(uint32_t position, const void* buffer, int32_t length);
    // Starts the written range on its way to the disk without waiting for it, so that the
    // Flush that ends a large write finds little left to do.
    void WriteBehind(int64_t position, int64_t length);
    // The writes, write-behinds and flushes this object has asked of the system.
    struct TSystemCalls {
        int64_t Writes = 0, WriteBehinds = 0, Flushes = 0;
    };
    const TSystemCalls& SystemCalls() const { return FCalls; }

    // The full path upper-cased: the key two opens of one file are compared by, not a name.
    const std::string& NameKey() const { return FNameKey; }
    const std::string& Path() const { return FPath; }  // as found on disk
    int Handle() const;
    int32_t LastError() const { return FLastError; }
    void ClearError() { FLastError = 0; }
    bool Existed() const { return FExisted; }
    bool Closed() const { return FClosed; }
    bool Shared() const { return FShared; }
    bool ReadWrite() const { return FReadWrite; }
    bool Dirty() const { return FDirty; }
    uint32_t Position() const { return FPosition; }
    int32_t Transferred() const { return FTransferred; }
    int32_t LockCount() const { return FLockCount; }
    uint32_t LockOffset() const { return FLockOffset; }
    uint32_t LockLength() const { return FLockLength; }

    // The handle and critical section that all objects of one name share.
    struct SharedHandle;

protected:
    // Changes whenever any object of this process writes through the handle, or the handle
    // is another; what others write is not seen in it.
    struct TContentVersion {
        uint64_t handle = 0, writes = 0;
        bool operator==(const TContentVersion&) const = default;
    };
    TContentVersion contentVersion() const;

    // Sets the last error, then reports it (when not 0) with the file's name as info.
    void fail(int32_t code, int32_t subcode);
    void setNames(std::string_view name);
    win::TShareMode shareMode() const;

    std::shared_ptr<SharedHandle> FShare;
    int32_t FLastError = 0;
    bool FExisted = false;
    std::string FNameKey;
    std::string FPath;
    uint32_t FPosition = 0;
    bool FShared;
    bool FReadWrite;
    int32_t FTransferred = 0;
    int32_t FLockCount = 0;
    uint32_t FLockOffset = 0;
    uint32_t FLockLength = 0;
    bool FDirty = false;
    bool FClosed = true;
    TSystemCalls FCalls;

    friend class XBobjFileCollection;
};

// The process-wide list of open disk files; it never frees what it holds.
class XBobjFileCollection : public TxbCollection<XBO_DiskFile> {
public:
    ~XBobjFileCollection() override;
    void FreeItem(XBO_DiskFile*) override {}
    int Add(XBO_DiskFile* f);
    void Remove(XBO_DiskFile* f);
    int IndexOf(const XBO_DiskFile* f);
    int Count();
    // Another open object of the same full name (exact, upper case), first match.
    XBO_DiskFile* FindOther(const XBO_DiskFile* self, const std::string& name);

private:
    std::recursive_mutex FSection;
};

XBobjFileCollection& XBobjFileColl();

}  // namespace xbase
