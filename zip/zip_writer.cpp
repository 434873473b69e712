#include "zip/zip_writer.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/rtl/endian.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/text.h"
#include "zip/deflate.h"
#include "zip/pack_ahead.h"
#include "zip/wildcard.h"

namespace zip {

namespace {

constexpr size_t ReadBlock = 65536;
const char* const kCanceled = "User canceled Zip operation";

std::string ErrnoText(const std::string& what, const std::string& name, int err) {
    return what + " " + name + ": " + rtl::SysErrorMessage(err);
}

// A file written through a buffer; every failure raises with the system's reason.
class TOutFile : public rtl::TStream {
public:
    explicit TOutFile(const std::string& name, bool create = true) : FName(name) {
        FFd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
        if (FFd < 0) throw rtl::EFCreateError(ErrnoText("Cannot create file", name, errno));
        FBuf.reserve(1 << 16);
    }
    // A file without a name in folder, where the file system has them (else Valid() is
    // false): a process killed while writing it leaves nothing behind.
    struct Unnamed {};
    TOutFile(Unnamed, const std::string& folder) : FName(folder) {
        FFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        FBuf.reserve(1 << 16);
    }
    bool Valid() const { return FFd >= 0; }
    ~TOutFile() override {
        if (FFd >= 0) ::close(FFd);
    }
    const std::string& Name() const { return FName; }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        auto* p = static_cast<const uint8_t*>(buffer);
        if (FBuf.size() + size_t(count) > FBuf.capacity()) Flush();
        if (size_t(count) >= FBuf.capacity()) {
            WriteAll(p, size_t(count));
        } else {
            FBuf.insert(FBuf.end(), p, p + count);
        }
        FPos += count;
        FSize = std::max(FSize, FPos);
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        int64_t target = origin == rtl::TSeekOrigin::soBeginning ? offset
                         : origin == rtl::TSeekOrigin::soCurrent ? FPos + offset
                                                                 : FSize + offset;
        if (target == FPos) return FPos;
        Flush();
        if (::lseek(FFd, target, SEEK_SET) < 0) throw rtl::EWriteError(ErrnoText("Cannot seek in", FName, errno));
        FPos = target;
        return FPos;
    }
    int64_t GetSize() override { return FSize; }
    void Flush() {
        if (!FBuf.empty()) {
            WriteAll(FBuf.data(), FBuf.size());
            FBuf.clear();
        }
    }
    // Everything on the disk, then closed; an unnamed file first gets the name given.
    void Commit(mode_t mode, const std::string& linkName = {}) {
        Flush();
        if (::fchmod(FFd, mode) != 0 || ::fsync(FFd) != 0) throw rtl::EWriteError(ErrnoText("Cannot write", FName, errno));
        if (!linkName.empty()) {
            if (!LinkUnnamed(FFd, linkName))
                throw rtl::EWriteError(ErrnoText("Cannot create file", linkName, errno));
            FName = linkName;
        }
        int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0) throw rtl::EWriteError(ErrnoText("Cannot write", FName, errno));
    }

private:
    void WriteAll(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(FFd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw rtl::EWriteError(ErrnoText("Cannot write", FName, w < 0 ? errno : ENOSPC));
            p += w;
            n -= size_t(w);
        }
    }
    std::string FName;
    int FFd = -1;
    std::vector<uint8_t> FBuf;
    int64_t FPos = 0;
    int64_t FSize = 0;
};

std::string VolumeName(const std::string& base, int volume) {
    return rtl::ChangeFileExt(base, rtl::Format(".%3.3d", volume + 1));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

const char* const LockFileName = ".qzzip.lock";

// Holds the archive's folder locked: the archive itself is replaced by a new file, so a
// lock on it would not outlast the update it guards. The folder itself is locked where
// everybody who may write in it may read it too; a folder that some may write but not
// read (mode 0333) cannot be opened by them, and is locked through a lock file of its own
// instead, which the update removes when it ends (whoever then finds the lock it waited
// for on a file no longer under that name takes the lock anew).
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder) {
        struct stat sb;
        bool writeOnly = ::stat(folder.c_str(), &sb) == 0 && ((sb.st_mode & 0200 && !(sb.st_mode & 0400)) ||
                                                              (sb.st_mode & 020 && !(sb.st_mode & 040)) ||
                                                              (sb.st_mode & 02 && !(sb.st_mode & 04)));
        if (!writeOnly) {
            FFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (FFd >= 0) {
                int rc;
                while ((rc = ::flock(FFd, LOCK_EX)) != 0 && errno == EINTR) {}
                if (rc == 0) return;
                ::close(FFd);
            }
        }
        FName = rtl::IncludeTrailingPathDelimiter(folder) + LockFileName;
        for (;;) {
            // Readable by everybody, so that one user's update left killed does not keep
            // another's out; a folder may forbid creating what exists (sticky folders).
            const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
            FFd = ::open(FName.c_str(), flags | O_CREAT, 0444);
            if (FFd < 0 && errno == EACCES) FFd = ::open(FName.c_str(), flags);
            if (FFd < 0) Refuse(rtl::SysErrorMessage(errno));
            int rc;
            while ((rc = ::flock(FFd, LOCK_EX)) != 0 && errno == EINTR) {}
            int err = errno;
            struct stat now;
            bool got = rc == 0 && ::fstat(FFd, &FStat) == 0;
            if (got && !S_ISREG(FStat.st_mode)) {
                ::close(FFd);
                Refuse(FileKindName(FStat.st_mode));
            }
            if (got && ::lstat(FName.c_str(), &now) == 0 && SameFile(FStat, now)) {
                if (FStat.st_uid == ::geteuid() && (FStat.st_mode & 0777) != 0444) ::fchmod(FFd, 0444);
                return;
            }
            ::close(FFd);
            if (rc != 0) Refuse(rtl::SysErrorMessage(err));
        }
    }
    ~TFolderLock() {
        if (!FName.empty()) ::unlink(FName.c_str());
        ::close(FFd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    // Whether a file found among the sources is the lock file itself.
    bool Is(const struct stat& sb) const { return !FName.empty() && SameFile(sb, FStat); }

private:
    [[noreturn]] void Refuse(const std::string& why) const {
        throw EFatalUnzipError("Cannot lock the archive's folder for the update: " + FName + ": " + why);
    }
    std::string FName;
    int FFd = -1;
    struct stat FStat {};
};

// A name for a new file in folder that no file has yet.
std::string FreshTempName(const std::string& folder) {
    std::string name = TempFileName(folder);
    if (!name.empty()) ::unlink(name.c_str());
    return name;
}

// The DOS attributes of a file where its file system keeps them (FAT); false elsewhere.
bool GetDosAttributes(const std::string& name, uint32_t& attrs) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0;
    ::close(fd);
    return ok;
}

// Clears the archive attribute of a file on FAT; answers whether the file system has one.
bool ClearArchiveBit(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    uint32_t attrs = 0;
    bool ok = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0;
    if (ok && (attrs & ATTR_ARCH)) {
        attrs &= ~uint32_t(ATTR_ARCH);
        ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs);
    }
    ::close(fd);
    return ok;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// ---- working state of one run ----------------------------------------------------------

struct TQZZip::TRun {
    bool Deleting = false;
    bool Update = false;
    TMultiMode Mode = TMultiMode::mmNone;
    TMultiZipInfo Multi;
    std::string Target;    // the archive's name
    std::string Folder;    // the archive's folder
    std::string TempFolder;  // where temporary files go
    bool NoArchiveBitsTold = false;
    std::string TempName;  // the single output file while it is written
    std::vector<std::string> VolumeNames;
    std::unique_ptr<TOutFile> Out;
    int Volume = 0;
    int64_t Capacity = INT64_MAX;
    std::unique_ptr<TSortedZip> Entries;  // archive order, owning
    std::unique_ptr<TSortedZip> ByName;   // not owning
    TEndCentral End;
    std::vector<std::string> Names;  // files still to add
    std::vector<std::string> Added;  // sources of the entries added
    struct stat ArchiveStat {};
    bool HaveArchiveStat = false;
    const TFolderLock* Lock = nullptr;
    int64_t TotalBytes = 0;
    int64_t DoneBytes = 0;
    int Count = 0;
    std::unique_ptr<TDeflater> Deflater;
    std::unique_ptr<TOutFile> Data;  // the current entry's data in a multi-volume run
    std::string DataName;
    std::vector<uint8_t> Scratch;
    std::string Password;
    // The old archive's central records by the file position of the local header each names.
    struct TOldRecord {
        std::string Name;
        std::string Extra;
    };
    std::map<uint32_t, TOldRecord> OldRecords;
    int64_t PrefixEnd = 0;  // the old archive's first local header
    int64_t OldSize = 0;    // the old archive's size, asked once per update
    int64_t Shift = 0;      // what its offsets leave out: the prefix, unless they were adjusted

    bool MultiVolume() const { return Mode != TMultiMode::mmNone; }
    int64_t SpaceLeft() const { return Capacity - Out->Size(); }

    void OpenVolume() {
        std::string name = VolumeName(Target, Volume);
        VolumeNames.push_back(name);
        Out = std::make_unique<TOutFile>(name);
        End.EntriesOnDisk = 0;
    }
    void NextVolume() {
        Out->Commit(0644);
        Out.reset();
        ++Volume;
        if (Volume > 0xFFFE) throw EFatalUnzipError("Too many volumes");
        Capacity = Multi.BlockSize;
        OpenVolume();
    }
    // The output path: encrypted when a password is set, into the entry's data file in a
    // multi-volume run, else into the archive.
    void WriteData(const uint8_t* p, size_t n, TZipCrypt* crypt) {
        if (crypt) {
            Scratch.assign(p, p + n);
            crypt->EncryptBuffer(Scratch.data(), n);
            p = Scratch.data();
        }
        if (Data)
            Data->WriteBuffer(p, int64_t(n));
        else
            Out->WriteBuffer(p, int64_t(n));
    }
    // Copies n bytes of a stream to the volumes, moving on whenever one is full.
    void CopyToVolumes(rtl::TStream& in, int64_t n) {
        std::vector<uint8_t> buf(StoreBlock);
        while (n > 0) {
            if (MultiVolume() && SpaceLeft() <= 0) NextVolume();
            int64_t room = MultiVolume() ? SpaceLeft() : n;
            int64_t k = std::min<int64_t>({n, room, int64_t(buf.size())});
            in.ReadBuffer(buf.data(), k);
            Out->WriteBuffer(buf.data(), k);
            n -= k;
        }
    }
};

// ---- construction and properties --------------------------------------------------------

TQZZip::TQZZip(rtl::TComponent* owner) : TQZUnZip(owner) {}

TQZZip::~TQZZip() = default;

void TQZZip::SetStorePaths(bool v) {
    FStorePaths = v;
    if (!v) FStoreVolumes = FRelativePaths = false;
}

void TQZZip::SetRelativePaths(bool v) {
    FRelativePaths = v;
    if (v) FStorePaths = Recurse = true;
}

void TQZZip::SetStoreVolumes(bool v) {
    FStoreVolumes = v;
    if (v) FStorePaths = true;
}

void TQZZip::SetZipName(const std::string& name) {
    if (name != ZipName() && FEndCentral.Modified && !ZipName().empty()) {
        rtl::TStringList keep;
        keep.Assign(FilesList());
        FilesList().Clear();
        rtl::ScopeGuard restore([&] { FilesList().Assign(keep); });
        ProcessZip(false);
        FEndCentral.Modified = 0;
    }
    TQZUnZip::SetZipName(name);
}

// ---- names -------------------------------------------------------------------------------

void TQZZip::StoredNameOf(const std::string& fileName, TZipHeaderInfo& h) const {
    namespace fs = std::filesystem;
    std::string full = fs::path(fileName).lexically_normal().string();
    std::string dir;
    if (FStorePaths) {
        dir = rtl::ExtractFilePath(full);
        std::string root = RootDir();
        if (FRelativePaths && !root.empty()) {
            root = rtl::IncludeTrailingPathDelimiter(fs::path(root).lexically_normal().string());
            if (dir.compare(0, root.size(), root) == 0) dir = dir.substr(root.size());
        }
    }
    // Never a path that leaves the extraction folder: no leading "/", no "." or ".." parts.
    std::string clean;
    for (const auto& part : rtl::SplitString(dir, '/')) {
        if (part.empty() || part == "." || part == "..") continue;
        clean += part + "/";
    }
    std::string name = rtl::ExtractFileName(full);
    // Other tools restore the very name only from UTF-8 marked as such: code page 437
    // bytes come back as whatever their own code page makes of them. A name that is not
    // UTF-8 (Latin-1 bytes, say) is stored byte for byte without the flag, as Info-ZIP
    // does, and held as those bytes, as readers on Unix hold it.
    bool ascii = IsAscii(clean) && IsAscii(name);
    bool utf8 = !ascii && IsValidUtf8(clean + name);
    h.Flags = uint16_t(utf8 ? (h.Flags | FlagUtf8) : (h.Flags & ~FlagUtf8));
    h.VersionMadeBy = uint16_t(3 << 8 | (h.VersionMadeBy & 0xFF));
    h.SetStoredName(clean + name);
}

// ---- the run -------------------------------------------------------------------------------

int TQZZip::ZipFiles() {
    int n = ProcessZip(false);
    if (OnZipComplete) OnZipComplete(this, n);
    return n;
}

int TQZZip::DeleteFiles() { return ProcessZip(true); }

void TQZZip::ExpandFilesList(TRun& run) {
    namespace fs = std::filesystem;
    // Stored names of the old entries, for freshening.
    bool freshen = ZipAction == TZipAction::zaFreshen;
    std::set<std::string> oldNames;
    if (run.Update && freshen)
        for (int i = 0; i < FList->Count(); ++i) oldNames.insert(FList->Items(i)->FullName());
    auto freshenOk = [&](const std::string& file) {
        if (!freshen) return true;
        TZipHeaderInfo h;
        StoredNameOf(file, h);
        return oldNames.count(h.FullName()) > 0;
    };
    auto excluded = [&](const std::string& file) {
        for (int i = 0; i < FExcludeList.Count(); ++i)
            if (WildcardMatch(FExcludeList[i], file) || WildcardMatch(FExcludeList[i], rtl::ExtractFileName(file)))
                return true;
        return false;
    };
    // The archive and the update's lock file are never among the sources.
    auto isOwnFile = [&](const std::string& file) {
        struct stat sb;
        if (::stat(file.c_str(), &sb) != 0) return false;
        return (run.HaveArchiveStat && SameFile(sb, run.ArchiveStat)) || (run.Lock && run.Lock->Is(sb));
    };
    auto absolute = [](const std::string& p) {
        std::error_code ec;
        fs::path a = fs::absolute(p, ec);
        return (ec ? fs::path(p) : a).lexically_normal().string();
    };
    std::string root = RootDir().empty() ? std::string() : rtl::IncludeTrailingPathDelimiter(RootDir());
    std::vector<std::string> patterns;
    for (int i = 0; i < FilesList().Count(); ++i) {
        std::string name = FilesList()[i];
        if (name.empty()) continue;
        if (name.find('/') == std::string::npos) name = root + name;
        struct stat sb;
        if (HasWildcards(FilesList()[i]) && ::lstat(name.c_str(), &sb) != 0) {
            patterns.push_back(FilesList()[i]);
            continue;
        }
        name = absolute(name);
        if (excluded(name)) continue;
        if (::stat(name.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
            SkipSource(name, FileKindName(sb.st_mode));
            continue;
        }
        if (!rtl::FileExists(name)) {
            if (OnNoSuchFile) OnNoSuchFile(this, name);
            continue;
        }
        if (!freshenOk(name)) continue;
        run.Names.push_back(name);
    }
    for (std::string p : patterns) {
        bool recurse = Recurse;
        if (p[0] == '|' || p[0] == '>') {
            recurse = p[0] == '>';
            p.erase(0, 1);
        }
        std::string folder = rtl::ExtractFilePath(p);
        std::string mask = rtl::ExtractFileName(p);
        if (folder.empty()) folder = root.empty() ? std::string("./") : root;
        if (!HasWildcards(folder) && !rtl::DirectoryExists(folder)) continue;
        TDirSearch search(absolute(folder), recurse, mask,
                          [&](const std::string& path, const std::string& why) { SkipSource(path, why); });
        for (;;) {
            int64_t size = 0;
            std::string file;
            search.NextFile(size, file);
            if (file.empty()) break;
            file = absolute(file);
            if (excluded(file) || isOwnFile(file) || !freshenOk(file)) continue;
            run.Names.push_back(file);
        }
    }
    if (SkipIfArchiveBitNotSet || ResetArchiveBitOnZip) {
        // A file whose archive attribute is clear has not changed since it was last
        // archived. Where the file system keeps no such attribute every file counts as
        // changed.
        std::vector<std::string> kept;
        for (const auto& n : run.Names) {
            uint32_t attrs = 0;
            if (!GetDosAttributes(n, attrs)) {
                attrs = ATTR_ARCH;
                if (!run.NoArchiveBitsTold && OnWarning)
                    OnWarning(this, n, "the file system keeps no archive bits: every file counts as changed");
                run.NoArchiveBitsTold = true;
            }
            if (!SkipIfArchiveBitNotSet || (attrs & ATTR_ARCH)) kept.push_back(n);
        }
        run.Names = std::move(kept);
    }
    for (const auto& n : run.Names) {
        struct stat sb;
        if (::stat(n.c_str(), &sb) == 0) run.TotalBytes += sb.st_size;
    }
}

void TQZZip::ChooseTempFolder(TRun& run) {
    run.TempFolder = run.Folder;
    if (TempPath.empty()) return;
    // The finished archive is renamed into place, which works only within one file system.
    std::string why;
    if (!rtl::DirectoryExists(TempPath))
        why = TempPath + " is not a folder";
    else if (!SameFileSystem(TempPath, run.Folder))
        why = TempPath + " is on another file system";
    else
        run.TempFolder = rtl::IncludeTrailingPathDelimiter(TempPath);
    if (OnWarning)
        OnWarning(this, run.Target,
                  why.empty() ? "temporary archive written in " + TempPath
                              : "temporary archive written beside the archive: " + why);
    // Temporaries of a killed run there too; ones still in use are locked and stay.
    if (why.empty()) RemoveStaleTemporaries(run.TempFolder, "KPZ");
}

bool TQZZip::StoreOnly(const std::string& storedName, const std::string& file) const {
    bool store = PackLevel <= 0;
    for (int i = 0; !store && i < FNoCompressList.Count(); ++i)
        store = WildcardMatch(FNoCompressList[i], storedName) || WildcardMatch(FNoCompressList[i], file);
    return store;
}

void TQZZip::AddToLists(TRun& run, std::unique_ptr<TZipHeaderInfo> e) {
    // The end record counts 0xFFFE entries at most (0xFFFF may be read as Zip64's mark).
    if (run.Entries->Count() >= 0xFFFE) throw EFatalUnzipError("Archive too large for zip records");
    TZipHeaderInfo* p = e.get();
    run.ByName->Add(p);  // raises on a duplicate name before the list owns it
    run.Entries->Add(e.release());
    run.End.TotalEntries++;
    run.End.EntriesOnDisk++;
}

void TQZZip::SkipSource(const std::string& name, const std::string& why) {
    FSkipText = why;
    if (OnSkippingFile) OnSkippingFile(this, srFileOpenError, name, -1);
}

void TQZZip::Progress(TRun& run, int64_t fileDone, int64_t fileSize) {
    if (OnFilePercentDone) {
        int pct = fileSize > 0 ? int(fileDone * 100 / fileSize) : 100;
        if (run.MultiVolume()) pct /= 2;
        OnFilePercentDone(this, std::clamp(pct, 0, 100));
    }
    if (OnTotalPercentDone) {
        int64_t total = run.TotalBytes * (run.MultiVolume() ? 2 : 1);
        OnTotalPercentDone(this, total > 0 ? int(std::clamp<int64_t>(run.DoneBytes * 100 / total, 0, 100)) : 100);
    }
}

namespace {

const char* const kDamaged = "The central directory is damaged: ";

[[noreturn]] void RefuseDamage(const TZipHeaderInfo& e, int64_t offset, const std::string& why) {
    throw EBadZipFile(rtl::Format("%sthe record of %s at offset %llu: %s", kDamaged, e.FullName().c_str(),
                                  static_cast<unsigned long long>(offset), why.c_str()));
}

// Up to n bytes at a position of a file; fewer where it ends.
std::string ReadAt(TLFNFileStream& in, int64_t at, int64_t n) {
    std::string s(size_t(std::max<int64_t>(n, 0)), '\0');
    s.resize(size_t(in.ReadAt(at, s.data(), int64_t(s.size()))));
    return s;
}

}  // namespace

void TQZZip::ReadOldLayout(TRun& run) {
    // Two records naming one local header would make the copy of one entry stand for both.
    for (int i = 1; i < FList->Count(); ++i) {
        const TZipHeaderInfo& a = *FList->Items(i - 1);
        const TZipHeaderInfo& b = *FList->Items(i);
        if (a.DiskNumberStart == b.DiskNumberStart && a.RelativeOffsetOfLocalHeader == b.RelativeOffsetOfLocalHeader)
            RefuseDamage(b, b.RelativeOffsetOfLocalHeader, "another record names the same local header");
    }
    // An archive without entries has no program in front of them to keep.
    if (FList->Count() == 0) return;
    run.PrefixEnd = FList->Items(0)->RelativeOffsetOfLocalHeader;
    TEndCentral end;
    if (!end.FindEndCentral(*FStream) || end.TotalEntries == 0) return;
    // The directory where its offset says, or (a program put in front of an archive whose
    // offsets count from its own start) right before the end record.
    auto isCentral = [&](int64_t at) {
        std::string sig = ReadAt(*FStream, at, 4);
        return sig.size() == 4 && rtl::LoadLE32(reinterpret_cast<const uint8_t*>(sig.data())) == CentralHeaderSig;
    };
    int64_t stated = end.CentralOffset, start = -1;
    int64_t behind = end.RecordOffset - int64_t(end.CentralSize);
    if (stated < end.RecordOffset && isCentral(stated)) {
        start = stated;
    } else if (behind > stated && isCentral(behind)) {
        start = behind;
        run.Shift = behind - stated;
    }
    if (start < 0) return;
    // Offsets that would fall inside the prefix cannot be written so: write them whole.
    if (run.Shift > run.PrefixEnd) run.Shift = 0;
    // Record by record, so that no more is held than the records themselves.
    rtl::TStream& in = *FStream;
    in.Seek(start, rtl::TSeekOrigin::soBeginning);
    for (int i = 0; i < end.TotalEntries; ++i) {
        uint8_t r[CentralHeaderSize];
        if (in.Read(r, sizeof r) != int64_t(sizeof r) || rtl::LoadLE32(r) != CentralHeaderSig) break;
        const size_t name = rtl::LoadLE16(r + 28), extra = rtl::LoadLE16(r + 30), comment = rtl::LoadLE16(r + 32);
        std::string bytes(name + extra, '\0');
        if (in.Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) break;
        in.Seek(int64_t(comment), rtl::TSeekOrigin::soCurrent);
        const int64_t local = int64_t(rtl::LoadLE32(r + 42)) + run.Shift;
        if (local > int64_t(UINT32_MAX)) continue;
        auto& record = run.OldRecords[uint32_t(local)];
        record.Name = bytes.substr(0, name);
        record.Extra = bytes.substr(name);
    }
    // Entries read from their local headers: a scan that began past some of them (a
    // self-extractor named .exe) must not drop what the central records still name.
    if (FRebuilt) {
        for (const auto& [offset, record] : run.OldRecords) {
            TZipHeaderInfo key;
            key.RelativeOffsetOfLocalHeader = offset;
            int index;
            if (FList->Find(&key, index)) continue;
            key.SetStoredName(record.Name);
            RefuseDamage(key, offset - run.Shift, "no entry was read at its local header");
        }
    }
}

void TQZZip::CopyKeptEntry(TRun& run, TZipHeaderInfo& e) {
    // The comment's length follows the text actually read: a cut comment must not claim more.
    if (e.HasComment() && !e.CommentLoaded())
        e.SetFileComment(ReadCommentAt(e.CentralOffset, true, e.FileCommentLength));
    else if (e.CommentLoaded())
        e.SetFileComment(std::string(e.FileComment()));
    rtl::TStream& in = *FStream;
    const int64_t at = e.RelativeOffsetOfLocalHeader, size = run.OldSize;
    const int64_t stated = at - run.Shift;
    auto record = run.OldRecords.find(e.RelativeOffsetOfLocalHeader);
    if (record != run.OldRecords.end()) e.CentralExtra = record->second.Extra;

    // The entry is copied as its central record describes it: only where its local header
    // and data descriptor say the same is that the entry the archive holds. Kept entries
    // follow each other, so their headers come out of the stream's buffer.
    if (at + LocalHeaderSize > size) RefuseDamage(e, stated, "its local header would lie beyond the end of the file");
    std::string local(LocalHeaderSize, '\0');
    in.Seek(at, rtl::TSeekOrigin::soBeginning);
    in.ReadBuffer(local.data(), LocalHeaderSize);
    const uint16_t nameLength = rtl::LoadLE16(reinterpret_cast<const uint8_t*>(local.data()) + 26),
                   extra = rtl::LoadLE16(reinterpret_cast<const uint8_t*>(local.data()) + 28);
    local.resize(LocalHeaderSize + size_t(nameLength) + extra);
    local.resize(LocalHeaderSize + size_t(in.Read(local.data() + LocalHeaderSize, int64_t(nameLength) + extra)));
    // An entry that no central record describes was read from this very header.
    std::string_view stored = record != run.OldRecords.end()
                                  ? std::string_view(record->second.Name)
                                  : std::string_view(local).substr(std::min<size_t>(local.size(), LocalHeaderSize), nameLength);
    std::string why = LocalHeaderMismatch(local, e, stored);
    if (!why.empty()) RefuseDamage(e, stated, why);
    const int64_t dataStart = at + LocalHeaderSize + nameLength + extra, dataEnd = dataStart + int64_t(e.CompressedSize);
    if (dataEnd > size) RefuseDamage(e, stated, "its data would run beyond the end of the file");

    // The header as the central record gives the entry, but with the CRC and sizes of the old
    // one: they agree with the extra field copied behind them (a streamed entry's Zip64 field
    // holds sizes of 0), and where they count they were found to be the central record's.
    e.ExtraFieldLength = extra;
    std::string header = e.LocalHeaderBytes();
    header.replace(14, 12, local, 14, 12);  // CRC, compressed and uncompressed size
    header.append(local, LocalHeaderSize + nameLength, extra);
    if (run.MultiVolume() && int64_t(header.size()) > run.SpaceLeft()) run.NextVolume();
    e.DiskNumberStart = uint16_t(run.Volume);
    e.RelativeOffsetOfLocalHeader = uint32_t(run.Out->Position());
    run.Out->WriteBuffer(header.data(), int64_t(header.size()));
    run.CopyToVolumes(in, e.CompressedSize);
    if (e.HasDataDescriptor()) {
        bool zip64 = ExtraField(std::string_view(local).substr(LocalHeaderSize + nameLength), 0x0001).has_value();
        std::string d(size_t(std::min<int64_t>(24, size - dataEnd)), '\0');
        d.resize(size_t(in.Read(d.data(), int64_t(d.size()))));
        int descriptor = DataDescriptorLength(d, e, zip64);
        if (descriptor == 0) RefuseDamage(e, stated, "no data descriptor that agrees with it follows its data");
        rtl::TBytesStream copy(d.data(), descriptor);
        run.CopyToVolumes(copy, descriptor);
    }
}

bool TQZZip::ZipOneFile(TRun& run, const std::string& name, std::unique_ptr<TPackedFile> packed) {
    TSource src;
    struct stat sb {};
    bool opened = packed ? packed->Opened : src.Open(name, sb);
    if (packed) sb = packed->Stat;
    if (!opened) {
        SkipSource(name, SourceProblem(name));
        run.TotalBytes -= std::max<int64_t>(sb.st_size, 0);
        return false;
    }
    auto e = std::make_unique<TZipHeaderInfo>();
    e->VersionMadeBy = 3 << 8 | 20;  // Unix: the high word of the attributes holds the mode
    e->ExternalFileAttributes = uint32_t(sb.st_mode & 0xFFFF) << 16 | 0x20 | ((sb.st_mode & 0222) ? 0 : 1);
    bool clamped = false;
    e->LastModFileDateTime = FileDosDateTime(name, &clamped);
    e->UncompressedSize = uint32_t(sb.st_size);
    StoredNameOf(name, *e);
    e->InternalFileAttributes = 2;
    e->DiskNumberStart = uint16_t(run.Volume);

    int index;
    if (run.ByName->Find(e.get(), index)) {
        if (OnSkippingFile) OnSkippingFile(this, srNoOverwrite, name, -1);
        run.TotalBytes -= sb.st_size;
        return false;
    }
    if (clamped && OnWarning)
        OnWarning(this, name, e->LastModFileDateTime >> 16 == (1 << 5 | 1) ? "date before 1980, stored as 1980-01-01"
                                                                             : "date after 2099, stored as 2099-12-31");
    // The owner's windows take input (a progress window's Abort) and repaint between files.
    LetMessagesThrough();
    bool skip = false;
    if (OnStartZip) OnStartZip(this, name, *e, skip);
    if (skip) {
        run.TotalBytes -= sb.st_size;
        return false;
    }

    bool store = StoreOnly(e->FileName(), name);
    TZipCrypt crypt;
    bool encrypt = !run.Password.empty();
    if (packed && (encrypt || packed->Stored != store)) {
        // Packed for other settings (the start event renamed the entry, say): read it again.
        packed.reset();
        struct stat now {};
        if (!src.Open(name, now)) throw EFatalUnzipError(ErrnoText("Cannot read", name, errno ? errno : EINVAL));
    }
    uint32_t preCrc = 0;
    if (encrypt) {
        // The encryption header carries the CRC, so it is needed before the data.
        std::vector<uint8_t> buf(ReadBlock);
        uint32_t crc = 0xFFFFFFFF;
        for (size_t n; (n = src.Read(buf.data(), buf.size())) > 0;) crc = CRCBuffer(crc, buf.data(), n);
        preCrc = ~crc;
        if (::lseek(src.Fd, 0, SEEK_SET) != 0) throw EFatalUnzipError(ErrnoText("Cannot read", name, errno));
    }

    if (run.MultiVolume() && e->LocalSize() > run.SpaceLeft()) run.NextVolume();
    e->DiskNumberStart = uint16_t(run.Volume);
    int64_t headerPos = run.Out->Position();
    e->WriteLocalHeader(*run.Out);
    auto dropDataFn = [&] {
        run.Data.reset();
        if (!run.DataName.empty()) ::unlink(run.DataName.c_str());
        run.DataName.clear();
    };
    rtl::ScopeGuard dropData(dropDataFn);
    if (run.MultiVolume()) {
        run.DataName = TempFileName(run.TempFolder);
        if (run.DataName.empty())
            throw rtl::EFCreateError(ErrnoText("Cannot create a temporary file in", run.TempFolder, errno));
        run.Data = std::make_unique<TOutFile>(run.DataName);
    }
    if (encrypt) {
        uint8_t h[EncryptionHeaderSize];
        crypt.EncryptHeader(run.Password, preCrc, h);
        run.WriteData(h, sizeof h, nullptr);
    }

    // Input path: every block read goes into the CRC and the progress.
    uint32_t crc = 0xFFFFFFFF;
    int64_t read = 0;
    auto readInput = [&](uint8_t* b, size_t max) {
        size_t n = src.Read(b, max);
        crc = CRCBuffer(crc, b, n);
        read += int64_t(n);
        run.DoneBytes += int64_t(n);
        Progress(run, read, sb.st_size);
        return n;
    };
    auto writeOutput = [&](const uint8_t* p, size_t n) { run.WriteData(p, n, encrypt ? &crypt : nullptr); };

    uint64_t compressed = 0;
    TDeflater::TResult r;
    if (packed) {
        // Read and packed ahead: the same progress, then the same bytes.
        for (uint32_t n : packed->Reads) {
            read += n;
            run.DoneBytes += n;
            Progress(run, read, sb.st_size);
        }
        crc = packed->Crc;
        src.Error = packed->Error;
        writeOutput(packed->Data.data(), packed->Data.size());
        compressed = packed->Data.size();
        r = packed->Result;
    } else if (store) {
        std::vector<uint8_t> buf(StoreBlock);
        for (size_t n; (n = readInput(buf.data(), buf.size())) > 0;) {
            writeOutput(buf.data(), n);
            compressed += n;
        }
    } else {
        if (!run.Deflater) run.Deflater = std::make_unique<TDeflater>();
        r = run.Deflater->Deflate(std::min(PackLevel, 9), readInput, writeOutput);
        compressed = r.CompressedSize;
    }
    if (store) {
        e->CompressionMethod = 0;
        e->InternalFileAttributes = 0;
    } else {
        e->CompressionMethod = r.Method;
        e->Flags = uint16_t(e->Flags | (r.Method == 8 ? DeflateLevelFlags(PackLevel) : 0));
        e->InternalFileAttributes = r.Text ? 1 : 0;
    }
    crc = ~crc;
    // The entry describes the bytes actually read; a file that changed meanwhile is not
    // stored under a size or checksum that does not match its data.
    if (src.Error) throw EFatalUnzipError(ErrnoText("Cannot read", name, src.Error));
    if (read != int64_t(sb.st_size) || (encrypt && crc != preCrc))
        throw EFatalUnzipError("File changed while it was being added: " + name);
    if (compressed + (encrypt ? EncryptionHeaderSize : 0) > 0xFFFFFFFEull)
        throw EFatalUnzipError("File too large for a zip archive: " + name);
    e->CRC32 = crc;
    e->CompressedSize = uint32_t(compressed + (encrypt ? EncryptionHeaderSize : 0));
    if (encrypt) e->Flags |= FlagEncrypted;

    run.Out->Seek(headerPos, rtl::TSeekOrigin::soBeginning);
    e->WriteLocalHeader(*run.Out);
    run.Out->Seek(0, rtl::TSeekOrigin::soEnd);
    if (run.Data) {
        run.Data->Flush();
        rtl::TFileStream in(run.DataName, rtl::fmOpenRead);
        run.CopyToVolumes(in, e->CompressedSize);
    }
    dropDataFn();

    int64_t csize = e->CompressedSize;
    AddToLists(run, std::move(e));
    run.Added.push_back(name);
    ++run.Count;
    if (OnEndZip) OnEndZip(this, name, sb.st_size, csize, run.Out->Size());
    return true;
}

int TQZZip::ProcessZip(bool deleting) {
    TRun run;
    run.Deleting = deleting;
    run.Password = Password;
    run.Multi.Assign(FMultiZipInfo);
    run.Target = ZipName();
    if (run.Target.empty()) throw EFatalUnzipError("No archive name given");
    {
        // An archive reached through a link is replaced where it lives; the link stays.
        std::error_code ec;
        if (std::filesystem::is_symlink(run.Target, ec)) {
            auto real = std::filesystem::canonical(run.Target, ec);
            if (!ec) run.Target = real.string();
        }
    }
    run.Folder = rtl::ExtractFilePath(run.Target);
    if (run.Folder.empty()) run.Folder = "./";
    // One update of an archive at a time: a second one waits here, then works on the
    // archive the first one made.
    TFolderLock lock(run.Folder);
    run.Lock = &lock;
    // Temporaries of our own naming left by an update that was killed; no update in
    // progress has any while the lock is held.
    RemoveStaleTemporaries(run.Folder, "KPZ");
    ChooseTempFolder(run);
    if (Store83Names && OnWarning)
        OnWarning(this, RootDir(), "this system keeps no short (8.3) names: the long names are stored");

    TZipSortMode oldSort = SortMode();
    bool oldKeep = KeepZipOpen;
    KeepZipOpen = true;
    SortEntriesBy(TZipSortMode::ByNone);
    rtl::ScopeGuard restore([&] {
        KeepZipOpen = oldKeep;
        FStream.reset();
        SortEntriesBy(oldSort);
    });

    run.HaveArchiveStat = ::stat(run.Target.c_str(), &run.ArchiveStat) == 0;
    run.Update = run.HaveArchiveStat;
    if (run.Update) {
        OpenZipFile();
        // Rewriting it would drop the entries its directory no longer accounts for, or what
        // a rebuild from its local headers could not read.
        if (!DirectoryDamage().empty()) throw EBadZipFile(DirectoryDamage());
        if (std::vector<std::string> lost = ReadingLosses(); !lost.empty())
            throw EBadZipFile("The archive could not be read whole, and an update would drop what is missing: " + lost[0] +
                              (lost.size() > 1 ? rtl::Format(" (and %zu more)", lost.size() - 1) : std::string()));
        if (NumberOfVolumes() > 1 || FEndCentral.ThisDisk != 0)
            throw EFatalUnzipError("A multi-volume archive cannot be updated");
        ReadOldLayout(run);
    }
    // Volumes are block files here; an update is written as one file.
    run.Mode = run.Update || run.Multi.MultiMode == TMultiMode::mmNone ? TMultiMode::mmNone : TMultiMode::mmBlocks;
    if (OnWarning && run.Multi.MultiMode != TMultiMode::mmNone) {
        if (run.Update)
            OnWarning(this, run.Target, "an update is written as one archive, not as volumes");
        else if (run.Multi.MultiMode == TMultiMode::mmSpan)
            OnWarning(this, run.Target,
                      "there are no diskettes on this system: the volumes are written as numbered block files, "
                      "without volume labels");
    }
    if (run.MultiVolume() && (run.Multi.BlockSize < 65536 + 128 || run.Multi.FirstBlockSize < 65536 + 128))
        throw EFatalUnzipError("Block size too small");
    if (!deleting && FilesList().Count() > 0) ExpandFilesList(run);
    if (deleting && !run.Update) return 0;

    run.Entries = std::make_unique<TSortedZip>(dupError, true);
    run.ByName = std::make_unique<TSortedZip>(dupError, false);
    run.ByName->SortMode = TZipSortMode::ByName;
    if (run.Update) {
        run.End.Assign(FEndCentral);
        // The length follows the text actually read: a cut comment must not claim more.
        run.End.SetComment(ArchiveComment());
        run.End.TotalEntries = run.End.EntriesOnDisk = 0;
    }
    run.End.ThisDisk = run.End.CentralStartDisk = 0;
    run.End.Modified = 0;

    rtl::ScopeGuard cleanup([&] {
        run.Out.reset();
        run.Data.reset();
        if (!run.DataName.empty()) ::unlink(run.DataName.c_str());
        if (!run.TempName.empty()) ::unlink(run.TempName.c_str());
        for (const auto& v : run.VolumeNames) ::unlink(v.c_str());
    });
    if (run.MultiVolume()) {
        run.Capacity = run.Multi.FirstBlockSize;
        run.OpenVolume();
    } else {
        run.Out = std::make_unique<TOutFile>(TOutFile::Unnamed{}, run.TempFolder);
        if (!run.Out->Valid()) {
            run.TempName = TempFileName(run.TempFolder);
            if (run.TempName.empty())
                throw rtl::EFCreateError(ErrnoText("Cannot create a temporary file in", run.TempFolder, errno));
            run.Out = std::make_unique<TOutFile>(run.TempName);
        }
    }

    int removed = 0;
    if (run.Update) {
        run.OldSize = FStream->Size();
        // A self-extractor's program, or whatever stands in front of the entries, stays.
        FStream->Seek(0, rtl::TSeekOrigin::soBeginning);
        run.CopyToVolumes(*FStream, run.PrefixEnd);
        std::map<std::string, size_t> wanted;  // stored name -> index into Names
        for (size_t i = 0; i < run.Names.size(); ++i) {
            TZipHeaderInfo h;
            StoredNameOf(run.Names[i], h);
            wanted.emplace(h.FullName(), i);
        }
        std::vector<bool> done(run.Names.size(), false);
        std::vector<TNamePattern> doomed;
        if (deleting) {
            std::set<std::string> stored;
            for (int i = 0; i < FList->Count(); ++i) stored.insert(FList->Items(i)->FullName());
            for (int k = 0; k < FilesList().Count(); ++k) doomed.push_back({FilesList()[k], stored.count(FilesList()[k]) > 0});
        }
        for (int i = 0; i < FList->Count(); ++i) {
            TZipHeaderInfo& old = *FList->Items(i);
            if (deleting) {
                bool match = false;
                for (size_t k = 0; k < doomed.size() && !match; ++k) match = doomed[k].Selects(old.FullName());
                if (match) {
                    ++removed;
                    continue;
                }
            }
            auto it = wanted.find(old.FullName());
            if (it != wanted.end() && !done[it->second]) {
                const std::string& file = run.Names[it->second];
                done[it->second] = true;
                bool keep = ZipAction != TZipAction::zaReplace &&
                            ValidateDosDate(old.LastModFileDateTime) >= FileDosDateTime(file);
                // A newer file takes the entry's place; one that cannot be added leaves it.
                if (!keep && ZipOneFile(run, file)) continue;
            }
            auto copy = std::make_unique<TZipHeaderInfo>(old);
            CopyKeptEntry(run, *copy);
            AddToLists(run, std::move(copy));
        }
        std::vector<std::string> left;
        for (size_t i = 0; i < run.Names.size(); ++i)
            if (!done[i]) left.push_back(run.Names[i]);
        run.Names = std::move(left);
    }

    if (!run.Names.empty()) {
        bool stop = false;
        if (OnStartZipInfo) OnStartZipInfo(this, int(run.Names.size()), run.TotalBytes, run.End, stop);
        if (stop) throw EUserCanceled(kCanceled);
    }
    {
        // Files after the first are read and packed ahead on worker threads when that
        // changes nothing but the time taken: not under a password, whose header needs
        // random bytes and the CRC before the data.
        std::unique_ptr<TPackAhead> ahead;
        unsigned workers = TPackAhead::DefaultWorkers();
        if (run.Names.size() > 1 && workers > 0 && run.Password.empty()) {
            std::vector<TPackAhead::TJob> jobs(run.Names.size());
            for (size_t i = 0; i < jobs.size(); ++i) {
                jobs[i].Name = run.Names[i];
                TZipHeaderInfo h;
                if (FNoCompressList.Count() > 0) StoredNameOf(run.Names[i], h);
                jobs[i].Store = StoreOnly(h.FileName(), run.Names[i]);
            }
            ahead = std::make_unique<TPackAhead>(std::move(jobs), std::clamp(PackLevel, 1, 9), workers,
                                                 size_t(32) << 20, size_t(8) << 20);
        }
        for (size_t i = 0; i < run.Names.size(); ++i) ZipOneFile(run, run.Names[i], ahead ? ahead->Take(i) : nullptr);
    }

    if (!deleting && run.Count == 0 && run.Update && !FEndCentral.Modified && !FRebuilt) {
        // Nothing changed: the archive stays as it was.
        return 0;
    }
    if (deleting && removed == 0) return 0;

    // Central directory and end record, their offsets counted as the old archive counted them.
    run.End.CentralOffset = uint32_t(run.Out->Size() - run.Shift);
    run.End.CentralStartDisk = uint16_t(run.Volume);
    int64_t centralSize = 0;
    bool first = true;
    for (int i = 0; i < run.Entries->Count(); ++i) {
        TZipHeaderInfo& e = *run.Entries->Items(i);
        if (run.MultiVolume() && e.CentralSize() > run.SpaceLeft()) {
            run.NextVolume();
            if (first) {
                run.End.CentralOffset = 0;
                run.End.CentralStartDisk = uint16_t(run.Volume);
            }
        }
        first = false;
        e.RelativeOffsetOfLocalHeader = uint32_t(e.RelativeOffsetOfLocalHeader - run.Shift);
        e.WriteCentralHeader(*run.Out);
        centralSize += e.CentralSize();
    }
    if (int64_t(run.Out->Size()) > int64_t(0xFFFFFFFE) || run.Entries->Count() > 0xFFFE)
        throw EFatalUnzipError("Archive too large for zip records");
    run.End.CentralSize = uint32_t(centralSize);
    if (run.MultiVolume() && run.End.EndCentralSize() > run.SpaceLeft()) run.NextVolume();
    run.End.ThisDisk = uint16_t(run.Volume);
    run.End.WriteEndCentral(*run.Out);

    // Into place: the archive is replaced only by a complete, flushed file.
    mode_t mode = run.HaveArchiveStat ? (run.ArchiveStat.st_mode & 07777) : mode_t(0666 & ~mode_t(CurrentUmask()));
    if (!run.MultiVolume() && run.TempName.empty()) {
        // The unnamed file gets a name just before it replaces the archive.
        std::string name = FreshTempName(run.TempFolder);
        if (name.empty()) throw rtl::EFCreateError(ErrnoText("Cannot create a temporary file in", run.TempFolder, errno));
        run.TempName = name;
        run.Out->Commit(mode, name);
    } else {
        run.Out->Commit(mode);
    }
    run.Out.reset();
    FStream.reset();
    std::string finalName = ZipName();
    if (run.MultiVolume()) {
        if (run.Volume == 0) {
            if (::rename(run.VolumeNames[0].c_str(), run.Target.c_str()) != 0)
                throw rtl::EWriteError(ErrnoText("Cannot rename", run.VolumeNames[0], errno));
        } else {
            for (const auto& v : run.VolumeNames) ::chmod(v.c_str(), mode);
            finalName = run.VolumeNames.back();
        }
    } else if (::rename(run.TempName.c_str(), run.Target.c_str()) != 0) {
        throw rtl::EWriteError(ErrnoText("Cannot replace", run.Target, errno));
    }
    SyncFolder(run.Folder);
    if (run.TempFolder != run.Folder) SyncFolder(run.TempFolder);
    run.TempName.clear();
    run.VolumeNames.clear();
    cleanup.Dismiss();

    if (ResetArchiveBitOnZip)
        for (const auto& src : run.Added) ClearArchiveBit(src);
    if (Dispose) {
        for (const auto& src : run.Added) {
            bool skip = false;
            if (OnDisposeFile) OnDisposeFile(this, src, skip);
            if (!skip) ::unlink(src.c_str());
        }
    }
    // The new archive becomes the component's directory.
    TQZUnZip::SetZipName(std::string());
    TQZUnZip::SetZipName(finalName);
    ReadDirectory();
    return deleting ? removed : run.Count;
}

}  // namespace zip
