/*
 * Carries out SHFileOperation's copy, move, delete and rename with POSIX file calls, and moves
 * items into a freedesktop-style trash. Each call builds a TOperation that takes a copy of the
 * progress observer, splits the double-null source and target lists, and dispatches on wFunc.
 * Progress goes through Report, where the observer may cancel. Copies are written under hidden
 * work names from PartName and are moved to the target name only after they succeed, while moves
 * within one file system use MoveFile directly. Errno values become Windows-style codes, and each
 * finished item is announced through SHChangeNotifyPath.
 */
#include "platform/shell/shfileop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/shell/shnotify.h"
#include "platform/vcl/dialogs.h"

namespace winshell {

namespace {

// Each TOperation copies the observer once in its constructor, so a replaced observer applies from
// the next operation.
std::mutex ObserverLock;
TFileOpProgressObserver& Observer() {
    static TFileOpProgressObserver o;
    return o;
}

// Unlisted values, including 0, map to ERROR_GEN_FAILURE.
int CodeFromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST:
        case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
        default: return ERROR_GEN_FAILURE;
    }
}

// "a\0b\0\0" gives {"a","b"}. A null pointer or a leading null gives an empty list, and the first
// empty entry ends it.
std::vector<std::string> SplitDoubleNull(const char* p) {
    std::vector<std::string> out;
    if (!p) return out;
    while (*p) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

// Trailing slashes are dropped but the root is kept: "/a/b/" gives "b", "/" gives "/", "x" gives
// "x".
std::string BaseName(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "b" gives ".".
std::string DirName(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : s.substr(0, slash);
}

// Avoids a doubled slash: Join("/", "x") is "/x". An empty dir gives the name alone.
std::string Join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// lstat does not follow links, so a link to a folder counts as a non-folder here.
bool IsDir(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Counts only regular-file bytes and does not follow links; unreadable folders add 0. The result
// feeds progress totals only.
uint64_t TreeSize(const std::string& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    uint64_t total = 0;
    if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) total += TreeSize(Join(p, e->d_name));
        closedir(d);
    }
    return total;
}

// Answers 0 or the first errno met, yet keeps removing the remaining siblings after an error. A
// path that is already gone counts as removed. Names are read and the folder closed before
// recursing, so only one folder handle is open at a time.
int RemoveTree(const std::string& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return unlink(p.c_str()) == 0 ? 0 : errno;
    int err = 0;
    if (DIR* d = opendir(p.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names)
            if (int e = RemoveTree(Join(p, n)); e && !err) err = e;
    }
    if (rmdir(p.c_str()) != 0 && !err) err = errno;
    return err;
}

// A name in `dir` that nothing uses yet, for work in progress.
std::string PartName(const std::string& dir, const std::string& name) {
    // For "a.txt" it tries ".a.txt.qzpart", then ".a.txt.qzpart1", and so on. The name is only
    // checked, not reserved.
    for (int i = 0;; ++i) {
        std::string p = Join(dir, "." + name + ".qzpart" + (i ? std::to_string(i) : ""));
        if (!Exists(p)) return p;
    }
}

// Holds a reference to the caller's SHFILEOPSTRUCT, so fAnyOperationsAborted reaches the caller.
// One instance serves one SHFileOperation call.
class TOperation {
public:
    explicit TOperation(SHFILEOPSTRUCT& op) : FOp(op) {
        std::lock_guard<std::mutex> g(ObserverLock);
        FObserver = Observer();
        FProgress.Title = op.lpszProgressTitle;
    }

    // An empty source list is invalid for every function. A null pTo splits to an empty list,
    // which copy, move and rename reject.
    int Run() {
        std::vector<std::string> from = SplitDoubleNull(FOp.pFrom);
        std::vector<std::string> to = SplitDoubleNull(FOp.pTo);
        if (from.empty()) return ERROR_INVALID_PARAMETER;
        switch (FOp.wFunc) {
            case FO_COPY:
            case FO_MOVE: return CopyOrMove(from, to, FOp.wFunc == FO_MOVE);
            case FO_DELETE: return Delete(from);
            case FO_RENAME: return Rename(from, to);
            default: return ERROR_INVALID_PARAMETER;
        }
    }

private:
    // FOF_NOCONFIRMATION answers every replace question with yes and skips the delete and
    // folder-create prompts.
    bool Quiet() const { return FOp.fFlags & FOF_NOCONFIRMATION; }

    // Callers return this at once, which ends the whole operation rather than just the current
    // item.
    int Cancelled() {
        FOp.fAnyOperationsAborted = 1;
        return ERROR_CANCELLED;
    }

    // False when the user cancels.
    bool Report() {
        // Without an observer, or with FOF_SILENT, progress is never reported and nothing can
        // cancel.
        if (!FObserver || (FOp.fFlags & FOF_SILENT)) return true;
        return FObserver(FProgress);
    }

    void ShowError(const std::string& caption, const std::string& text) {
        if (FOp.fFlags & (FOF_NOERRORUI | FOF_SILENT)) return;
        vcl::MessageBox(text, caption, vcl::MB_OK | vcl::MB_ICONERROR);
    }

    // The name an item takes when its target is taken and collisions rename.
    static std::string FreeName(const std::string& dir, const std::string& name) {
        // For "a.txt" the candidates are "Copy of a.txt", then "Copy (2) of a.txt", and so on; the
        // first unused one wins.
        for (int i = 1;; ++i) {
            std::string candidate = i == 1 ? "Copy of " + name : "Copy (" + std::to_string(i) + ") of " + name;
            if (!Exists(Join(dir, candidate))) return candidate;
        }
    }

    // Copies one file into place through a work file; 0, an errno, or -1 on cancel.
    int CopyFileData(const std::string& src, const std::string& dst) {
        int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return errno;
        struct stat st;
        fstat(in, &st);
        // O_EXCL never overwrites an existing dst. The owner write bit 0200 lets a read-only
        // source's copy be written, and the exact mode is set once the data is in place.
        int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 07777) | 0200);
        if (out < 0) {
            int e = errno;
            close(in);
            return e;
        }
        // Progress is reported after each 1 MiB block, so a cancel stops within one block.
        std::vector<char> buf(1 << 20);
        int result = 0;
        for (;;) {
            ssize_t n = read(in, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                result = errno;
                break;
            }
            if (n == 0) break;
            // Short writes loop until the whole block is out; interrupted calls are retried.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = write(out, buf.data() + off, size_t(n - off));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    result = errno;
                    break;
                }
                off += w;
            }
            if (result) break;
            FProgress.BytesDone += uint64_t(n);
            if (!Report()) {
                result = -1;
                break;
            }
        }
        // Close errors count, since a delayed write failure may first show at close.
        if (close(out) != 0 && !result) result = errno;
        close(in);
        if (!result) fchmodat(AT_FDCWD, dst.c_str(), st.st_mode & 07777, 0);
        // A failed or cancelled copy deletes the partial file.
        if (result) unlink(dst.c_str());
        return result;
    }

    // Copies a file, link or folder tree to dst (which must not exist).
    int CopyTree(const std::string& src, const std::string& dst) {
        struct stat st;
        if (lstat(src.c_str(), &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) {
            // A link's st_size is its target length; 4096 is used where the system reports 0.
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
            ssize_t n = readlink(src.c_str(), target.data(), target.size() - 1);
            if (n < 0) return errno;
            target[size_t(n)] = 0;
            return symlink(target.data(), dst.c_str()) == 0 ? 0 : errno;
        }
        if (S_ISREG(st.st_mode)) return CopyFileData(src, dst);
        if (!S_ISDIR(st.st_mode)) return 0;  // sockets, devices and pipes are not copied
        if (mkdir(dst.c_str(), 0700) != 0) return errno;
        DIR* d = opendir(src.c_str());
        if (!d) return errno;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names)
            if (int e = CopyTree(Join(src, n), Join(dst, n))) return e;
        chmod(dst.c_str(), st.st_mode & 07777);
        return 0;
    }

    // Asks whether an existing target may be replaced: 1 yes, 0 skip, -1 cancel.
    int ConfirmReplace(const std::string& target) {
        if (Quiet()) return 1;
        // The default button is No; any answer other than Yes or No cancels.
        int a = vcl::MessageBox("This folder already contains an item named '" + BaseName(target) +
                                    "'.\n\nWould you like to replace the existing item?",
                                "Confirm File Replace", vcl::MB_YESNOCANCEL | vcl::MB_ICONQUESTION, vcl::IDNO);
        return a == vcl::IDYES ? 1 : a == vcl::IDNO ? 0 : -1;
    }

    // stat follows links; a failed lookup gives dev_t(-1).
    static dev_t DeviceOf(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
    }

    // With FOF_MULTIDESTFILES and one target per source, each target is a full path. Otherwise
    // to[0] serves all: an existing folder receives the items under their own names; with several
    // sources, a missing to[0] becomes a new folder; a single source is renamed to to[0]. For
    // example, /a/x to /b gives /b/x when /b is a folder, else /b.
    int CopyOrMove(const std::vector<std::string>& from, const std::vector<std::string>& to, bool move) {
        if (to.empty()) return ERROR_INVALID_PARAMETER;
        bool multi = (FOp.fFlags & FOF_MULTIDESTFILES) && to.size() == from.size();
        const char* verb = move ? "Moving" : "Copying";
        for (const std::string& f : from) {
            // The total is computed over all sources before any question is asked.
            FProgress.BytesTotal += TreeSize(f);
        }
        FProgress.ItemsTotal = int(from.size());
        int result = 0;
        for (size_t i = 0; i < from.size(); ++i) {
            const std::string& src = from[i];
            std::string dest = multi ? to[i] : to[0];
            std::string dir, name;
            if (!multi && IsDir(dest)) {
                dir = dest;
                name = BaseName(src);
            } else if (!multi && from.size() > 1) {
                if (!(FOp.fFlags & FOF_NOCONFIRMMKDIR) && !Quiet()) {
                    int a = vcl::MessageBox("The folder '" + dest + "' does not exist.\n\nDo you want to create it?",
                                            "Confirm Folder Create", vcl::MB_YESNO | vcl::MB_ICONQUESTION);
                    if (a != vcl::IDYES) return Cancelled();
                }
                // A folder that already exists is accepted and still announced.
                if (mkdir(dest.c_str(), 0777) != 0 && errno != EEXIST) return CodeFromErrno(errno);
                SHChangeNotifyPath(SHCNE_MKDIR, dest);
                dir = dest;
                name = BaseName(src);
            } else {
                dir = DirName(dest);
                name = BaseName(dest);
            }
            std::string target = Join(dir, name);
            struct stat sst;
            if (lstat(src.c_str(), &sst) != 0) {
                ShowError(std::string("Error ") + verb + " File or Folder",
                          "Cannot " + std::string(move ? "move" : "copy") + " " + BaseName(src) + ": " + std::strerror(errno));
                result = CodeFromErrno(errno);
                continue;
            }
            bool srcDir = S_ISDIR(sst.st_mode);
            if ((FOp.fFlags & FOF_FILESONLY) && srcDir) continue;
            // Refuses a folder into itself or below it: src /a with target /a/b is rejected. The
            // added "/" keeps /ab from counting as inside /a.
            if (srcDir && (target == src || target.rfind(src + "/", 0) == 0)) {
                ShowError(std::string("Error ") + verb + " File or Folder",
                          "Cannot " + std::string(move ? "move" : "copy") + " " + BaseName(src) +
                              ": The destination folder is a subfolder of the source folder.");
                result = ERROR_ACCESS_DENIED;
                continue;
            }
            bool replace = false;
            // On the same path a move is skipped and a copy gets a "Copy of" name.
            // FOF_RENAMEONCOLLISION picks a free name; otherwise the user is asked. Skipping an
            // item sets the aborted flag but goes on with the rest.
            if (Exists(target)) {
                if (target == src) {
                    if (move) continue;  // moving onto itself changes nothing
                    name = FreeName(dir, name);
                    target = Join(dir, name);
                } else if (FOp.fFlags & FOF_RENAMEONCOLLISION) {
                    name = FreeName(dir, name);
                    target = Join(dir, name);
                } else {
                    int c = ConfirmReplace(target);
                    if (c < 0) return Cancelled();
                    if (c == 0) {
                        FOp.fAnyOperationsAborted = 1;
                        continue;
                    }
                    replace = true;
                }
            }
            FProgress.Item = src;
            if (!Report()) return Cancelled();
            int e = 0;
            // The device test compares the source with the target folder, not with the target
            // itself.
            bool sameDevice = move && DeviceOf(src) == DeviceOf(dir);
            if (sameDevice && !replace) {
                if (!MoveFile(src, target)) e = errno;
                // Bytes are measured at the target, since the source is gone after the move.
                FProgress.BytesDone += TreeSize(target);
            } else if (sameDevice) {
                // A replacing move within one file system swaps the old item out first.
                std::string old = PartName(dir, name);
                if (rename(target.c_str(), old.c_str()) != 0) {
                    e = errno;
                } else if (!MoveFile(src, target)) {
                    e = errno;
                    rename(old.c_str(), target.c_str());
                } else {
                    RemoveTree(old);
                }
            } else {
                // Copies, and moves across devices, first copy to a work name in the target
                // folder. On failure the partial copy is removed, and a cancel (-1) ends the
                // operation.
                std::string part = PartName(dir, name);
                e = CopyTree(src, part);
                if (e) {
                    RemoveTree(part);
                    if (e == -1) return Cancelled();
                } else {
                    // The old target is swapped out and deleted just before the finished copy
                    // takes its name.
                    if (replace) {
                        std::string old = PartName(dir, name);
                        if (rename(target.c_str(), old.c_str()) == 0) RemoveTree(old);
                    }
                    if (!MoveFile(part, target)) {
                        e = errno;
                        RemoveTree(part);
                    } else if (move) {
                        // A cross-device move deletes the source only once the target is in place;
                        // a failure there becomes the item's error.
                        e = RemoveTree(src);
                    }
                }
            }
            // Each item's error is shown and remembered, and later items still run; the last error
            // becomes the result.
            if (e) {
                ShowError(std::string("Error ") + verb + " File or Folder", "Cannot " + std::string(move ? "move" : "copy") +
                                                                             " " + BaseName(src) + ": " + std::strerror(e));
                result = CodeFromErrno(e);
                continue;
            }
            ++FProgress.ItemsDone;
            SHChangeNotifyPath(srcDir ? SHCNE_MKDIR : SHCNE_CREATE, target);
            if (move) SHChangeNotifyPath(srcDir ? SHCNE_RMDIR : SHCNE_DELETE, src);
        }
        return result;
    }

    // A single confirmation covers the whole list, naming the item or the count. With
    // FOF_ALLOWUNDO items go to the trash through MoveToTrash; otherwise they are removed for
    // good.
    int Delete(const std::vector<std::string>& from) {
        bool undo = FOp.fFlags & FOF_ALLOWUNDO;
        if (!Quiet()) {
            std::string what;
            if (from.size() == 1) {
                what = "'";
                what += BaseName(from[0]);
                what += "'";
            } else {
                what = "these " + std::to_string(from.size()) + " items";
            }
            std::string text = undo ? "Are you sure you want to send " + what + " to the Trash?"
                                    : "Are you sure you want to delete " + what + "?";
            int a = vcl::MessageBox(text, from.size() == 1 ? "Confirm File Delete" : "Confirm Multiple File Delete",
                                    vcl::MB_YESNO | vcl::MB_ICONQUESTION, vcl::IDNO);
            if (a != vcl::IDYES) return Cancelled();
        }
        FProgress.ItemsTotal = int(from.size());
        int result = 0;
        for (const std::string& p : from) {
            FProgress.Item = p;
            if (!Report()) return Cancelled();
            bool dir = IsDir(p);
            if ((FOp.fFlags & FOF_FILESONLY) && dir) continue;
            // MoveToTrash already answers a Windows-style code, while RemoveTree answers an errno,
            // hence the mapping.
            int e = undo ? MoveToTrash(p) : CodeFromErrno(RemoveTree(p));
            // CodeFromErrno maps 0 to ERROR_GEN_FAILURE too, so a permanent delete counts as done
            // exactly when the path is gone afterward.
            if (!undo && !Exists(p)) e = 0;
            if (e) {
                ShowError("Error Deleting File or Folder", "Cannot delete " + BaseName(p) + ".");
                result = e;
                continue;
            }
            ++FProgress.ItemsDone;
            SHChangeNotifyPath(dir ? SHCNE_RMDIR : SHCNE_DELETE, p);
        }
        return result;
    }

    // to[0] may be a bare name, taken in the source's folder, or a path in that same folder: /a/x
    // with "y" gives /a/y. Any other folder is an invalid parameter.
    int Rename(const std::vector<std::string>& from, const std::vector<std::string>& to) {
        if (from.size() != 1 || to.size() != 1) return ERROR_INVALID_PARAMETER;
        std::string target = to[0];
        if (target.find('/') == std::string::npos) target = Join(DirName(from[0]), target);
        if (DirName(target) != DirName(from[0]) || BaseName(target).empty()) return ERROR_INVALID_PARAMETER;
        bool dir = IsDir(from[0]);
        if (!MoveFile(from[0], target)) {
            int e = errno;
            ShowError("Error Renaming File or Folder",
                      e == EEXIST ? "Cannot rename " + BaseName(from[0]) + ": A file with the name you specified already exists. Specify a different file name."
                                  : "Cannot rename " + BaseName(from[0]) + ": " + std::strerror(e));
            return CodeFromErrno(e);
        }
        SHChangeNotifyPath(dir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, from[0], target);
        return 0;
    }

    SHFILEOPSTRUCT& FOp;
    TFileOpProgressObserver FObserver;
    TFileOpProgress FProgress;
};

// Percent-encodes every byte outside letters, digits and the listed characters, keeping '/': "/a
// b" gives "/a%20b".
std::string UrlEncodePath(const std::string& p) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : p) {
        if (std::isalnum(c) || std::strchr("/-_.~!$&'()*+,;=:@", c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Parents are created first. EEXIST is accepted in case another process creates the folder
// meanwhile, and recursion stops at "/" or ".", where DirName returns its input.
bool MakeDirs(const std::string& p, mode_t mode) {
    if (IsDir(p)) return true;
    std::string parent = DirName(p);
    if (parent != p && !MakeDirs(parent, mode)) return false;
    return mkdir(p.c_str(), mode) == 0 || errno == EEXIST;
}

}  // namespace

// The aborted flag is cleared before anything runs. Any exception, such as a failed allocation,
// becomes ERROR_GEN_FAILURE.
int SHFileOperation(SHFILEOPSTRUCT& op) {
    op.fAnyOperationsAborted = 0;
    try {
        TOperation o(op);
        return o.Run();
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

// Returns the previous observer so a caller can restore it.
TFileOpProgressObserver SetFileOpProgressObserver(TFileOpProgressObserver observer) {
    std::lock_guard<std::mutex> g(ObserverLock);
    TFileOpProgressObserver old = std::move(Observer());
    Observer() = std::move(observer);
    return old;
}

// Uses the same XDG_DATA_HOME rule as the recent-documents list.
std::string HomeTrash() {
    const char* v = std::getenv("XDG_DATA_HOME");
    std::string base = v && *v == '/' ? v : HomeFolder() + "/.local/share";
    return base + "/Trash";
}

// Only absolute paths that exist are accepted. For a top-folder trash, Path is recorded relative
// to the mount point: /mnt/d/x/y with top /mnt/d gives "x/y". Of the drives on the item's device,
// the longest mount point is taken.
int MoveToTrash(const std::string& path) {
    struct stat st;
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    // The home trash serves its own file system; any other gets its top folder's trash.
    std::string trash = HomeTrash();
    std::string infoPath = path;
    MakeDirs(trash + "/files", 0700);
    MakeDirs(trash + "/info", 0700);
    struct stat tst;
    // The home trash is used only when its files folder is on the item's own device; otherwise the
    // item's file system gets a .Trash-uid folder.
    if (stat((trash + "/files").c_str(), &tst) != 0 || tst.st_dev != st.st_dev) {
        std::string top;
        for (const TDriveInfo& d : GetDrives())
            if (d.Device == st.st_dev && (top.empty() || d.MountPoint.size() > top.size())) top = d.MountPoint;
        if (top.empty()) return ERROR_ACCESS_DENIED;
        trash = Join(top, ".Trash-" + std::to_string(getuid()));
        if (!MakeDirs(trash + "/files", 0700) || !MakeDirs(trash + "/info", 0700)) return ERROR_ACCESS_DENIED;
        if (top != "/") infoPath = path.substr(top.size() + 1);
    }
    std::string name = BaseName(path);
    std::string stem = name, ext;
    // Splits at the last dot unless that dot starts the name: "a.tar.gz" gives stem "a.tar" and
    // ext ".gz", so a later candidate is "a.tar.2.gz", while ".bashrc" has no extension.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    char date[32];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // Local time without a zone, in the form the trash-info DeletionDate uses.
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string info = "[Trash Info]\nPath=" + UrlEncodePath(infoPath) + "\nDeletionDate=" + date + "\n";
    // Candidates run up to 99999; when all are taken the answer is ERROR_ALREADY_EXISTS.
    for (int i = 1; i < 100000; ++i) {
        std::string candidate = i == 1 ? name : stem + "." + std::to_string(i) + ext;
        std::string infoFile = trash + "/info/" + candidate + ".trashinfo";
        // The info file claims the name: created exclusively before the item moves.
        int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return CodeFromErrno(errno);
        }
        bool written = write(fd, info.data(), info.size()) == ssize_t(info.size());
        if (close(fd) != 0) written = false;
        if (written && MoveFile(path, trash + "/files/" + candidate)) return 0;
        // When the move fails, the info file is removed; EEXIST at the destination moves on to the
        // next name, and any other error ends the attempt.
        int e = written ? errno : EIO;
        unlink(infoFile.c_str());
        if (e == EEXIST) continue;
        return CodeFromErrno(e);
    }
    return ERROR_ALREADY_EXISTS;
}

}  // namespace winshell
