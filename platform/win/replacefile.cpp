/*
 * Writes a file's new contents to a temporary in the target's folder and then puts it in place by
 * rename or link, so readers see either the old file or the complete new one. TFileReplacement
 * resolves symlinks in the target at construction. Open creates the temporary, an unnamed
 * O_TMPFILE file where supported and otherwise a named Temp file; the caller writes to its
 * descriptor, and Commit syncs it, sets its mode and gives it the target's name. Discard, also run
 * by the destructor, closes and removes whatever temporary is left.
 */
#include "platform/win/replacefile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace win {

namespace {

// E.g. "a/b/c" gives "a/b", "/c" gives "/" and "c" gives ".".
std::string FolderOf(const std::string& path) {
    auto p = path.find_last_of('/');
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

// "Temp" and six random letters or digits: a name for a complete file about to be renamed.
std::string RandomTempName() {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    // When getrandom returns fewer bytes, a seed from the process id and a call counter fills them
    // instead.
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = unsigned(getpid()) * 2654435761u + ++counter;
        for (unsigned char& b : bytes) b = (unsigned char)(seed >>= 3);
    }
    std::string name = "Temp";
    // Each byte picks one of the 62 letters and digits by remainder.
    for (unsigned char b : bytes) name += digits[b % (sizeof digits - 1)];
    return name;
}

// Renames without ever replacing an existing file.
int RenameNoReplace(const std::string& from, const std::string& to) {
    // Returns 0 or an errno value.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the flag or call is unsupported; other errors are returned as they
    // are.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// Follows a chain of symlinks to the file they name, so a replacement replaces that file and
// leaves the links. Stops at the first path that is not a link or cannot be read. A relative link
// is taken against the link's folder; e.g. /etc/app.conf pointing to conf/app gives /etc/conf/app.
std::string ResolveFileLinks(const std::string& Path) {
    std::string p = Path;
    // As many links as the kernel follows in one name.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        // Empty or truncated link targets stop resolution at the current path.
        if (n <= 0 || size_t(n) >= sizeof buf) return p;
        std::string link(buf, size_t(n));
        if (link[0] == '/' || p.find('/') == std::string::npos)
            p = link;
        else
            p = FolderOf(p) + "/" + link;
    }
    return p;
}

// FFolder comes from the resolved target, so the temporary lands on the same file system as the
// file it replaces.
TFileReplacement::TFileReplacement(const std::string& Target, int Mode)
    : FTarget(ResolveFileLinks(Target)), FFolder(FolderOf(FTarget)), FMode(Mode) {}

TFileReplacement::~TFileReplacement() { Discard(); }

int TFileReplacement::Open() {
    Discard();
    // An unnamed file in the target folder vanishes by itself when closed uncommitted.
    FFd = ::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd >= 0) return 0;
    // Errors meaning the file system lacks O_TMPFILE fall back to a named temporary; others are
    // returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    std::string name = FFolder + "/TempXXXXXX";
    FFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (FFd < 0) return errno;
    // A non-empty FTempName selects the rename path in Commit and the unlink in Discard.
    FTempName = name;
    return 0;
}

void TFileReplacement::Discard() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (!FTempName.empty()) ::unlink(FTempName.c_str());
    FTempName.clear();
}

int TFileReplacement::Commit(bool Replace) {
    // EBADF when Open has not succeeded or the file was already committed.
    if (FFd < 0) return EBADF;
    // EINVAL and EROFS from fsync are tolerated.
    if (::fsync(FFd) != 0 && errno != EINVAL && errno != EROFS) return errno;
    mode_t mode;
    struct stat st;
    // An explicit mode wins; KeepMode copies an existing target's permission bits, and a new
    // target gets 0666 minus the umask, read by setting it and putting it back.
    if (FMode != KeepMode) {
        mode = mode_t(FMode);
    } else if (::stat(FTarget.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Some file systems have no modes to set.
    if (::fchmod(FFd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) return errno;

    if (!FTempName.empty()) {
        int err = Replace ? (::rename(FTempName.c_str(), FTarget.c_str()) == 0 ? 0 : errno)
                          : RenameNoReplace(FTempName, FTarget);
        if (err) return err;
        // Cleared first so Discard closes the descriptor without unlinking the file now at the
        // target.
        FTempName.clear();
        Discard();
        return 0;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(FFd);
    // Gives the unnamed file the target's name through its /proc entry; this fails with EEXIST
    // when the target exists.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, FTarget.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        Discard();
        return 0;
    }
    // Without Replace an existing target is kept and the error returned.
    if (errno != EEXIST || !Replace) return errno;
    // A link cannot replace a file: the complete file gets a name of its own first and
    // is then renamed over the target.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = FFolder + "/" + RandomTempName();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::rename(temp.c_str(), FTarget.c_str()) != 0) {
            int err = errno;
            ::unlink(temp.c_str());
            return err;
        }
        Discard();
        return 0;
    }
    // Reached when 100 random names were all taken. On this and every other failure the temporary
    // stays open for another Commit or for Discard.
    return EEXIST;
}

}  // namespace win
