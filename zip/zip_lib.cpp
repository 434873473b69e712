/*
 * Platform helpers for the zip tool on POSIX: string and slash helpers, file stamps, and
 * conversions between file times and DOS date-times. Also temporary files and their cleanup, and
 * messages explaining why a source file cannot be read. TDirSearch walks folders depth first with
 * a stack of open levels. The constructor splits the start path into a fixed folder and per-level
 * folder patterns. Push opens a level. Each NextFile call resumes reading where the previous one
 * left off and returns the next matching regular file; an empty name means the search is over.
 */
#include "zip/zip_lib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "platform/rtl/classes.h"
#include "platform/rtl/text.h"
#include "zip/records.h"
#include "zip/wildcard.h"

namespace zip {

// n is capped at the string's size, so a count larger than the string returns all of it.
std::string RightStr(std::string_view s, size_t n) { return std::string(s.substr(s.size() - std::min(n, s.size()))); }
std::string LeftStr(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }
void SlashToBackslash(std::string& s) { std::replace(s.begin(), s.end(), '/', '\\'); }
void BackslashToSlash(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

TFileStamp FileStampOf(const std::string& path) {
    TFileStamp st;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return st;
    st.Valid = true;
    st.Size = sb.st_size;
    // Seconds and nanoseconds are combined into one count of nanoseconds.
    st.MTimeNs = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    st.CTimeNs = int64_t(sb.st_ctim.tv_sec) * 1000000000 + sb.st_ctim.tv_nsec;
    st.Device = uint64_t(sb.st_dev);
    st.Inode = uint64_t(sb.st_ino);
    return st;
}

uint32_t FileDosDateTime(const std::string& path, bool* clamped) {
    if (clamped) *clamped = false;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return 0;
    rtl::TDateTime d = rtl::TimeTToLocalDateTime(sb.st_mtime);
    int y, m, day;
    rtl::DecodeDate(d, y, m, day);
    // Times outside the DOS range go to its nearest end, not to some other date.
    if (y < 1980 || y > 2099) {
        if (clamped) *clamped = true;
        // The low end is 1980-01-01 00:00:00. The high end has year field 119 (2099), month 12,
        // day 31, and time 23:59:58, since the seconds field holds 29 two-second units.
        return y < 1980 ? uint32_t(1 << 5 | 1) << 16 : uint32_t(119 << 9 | 12 << 5 | 31) << 16 | (23 << 11 | 59 << 5 | 29);
    }
    return ValidateDosDate(rtl::DateTimeToFileDate(d));
}

rtl::TDateTime FileDateTime(const std::string& path) {
    rtl::TDateTime d;
    // A file that cannot be read or whose DOS time does not convert takes the current time.
    if (rtl::TryFileDateToDateTime(FileDosDateTime(path), d)) return d;
    return rtl::Now();
}

bool DosDateTimeToUnix(uint32_t dos, int64_t& seconds) {
    rtl::TDateTime d;
    if (!rtl::TryFileDateToDateTime(dos, d)) return false;
    seconds = int64_t(rtl::LocalDateTimeToTimeT(d));
    return true;
}

unsigned CurrentUmask() {
    // The mask is read as octal from the "Umask:" line of the process status; 022 is returned when
    // the file or line is absent.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

std::string TempFileName(const std::string& folder) {
    // mkstemp replaces the six X characters and creates the file; it is closed at once, so the
    // name stays taken until the caller uses it.
    std::string tmpl = rtl::IncludeTrailingPathDelimiter(folder.empty() ? "." : folder) + "KPZXXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return {};
    ::close(fd);
    return tmpl;
}

bool LinkUnnamed(int fd, const std::string& name) {
    // Through /proc, which needs no privilege; without /proc, straight from the handle.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat link the file the descriptor's /proc entry points to, not the
    // entry itself.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // An existing name is final, so the second way is not tried.
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

void RemoveStaleTemporaries(const std::string& folder, std::string_view prefix) {
    const std::string dir = folder.empty() ? std::string("./") : rtl::IncludeTrailingPathDelimiter(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* de = ::readdir(d)) {
        std::string_view n = de->d_name;
        // Only names of the prefix plus exactly six letters or digits are candidates, the shape
        // TempFileName's template leaves.
        if (n.size() != prefix.size() + 6 || n.substr(0, prefix.size()) != prefix ||
            !std::all_of(n.begin() + prefix.size(), n.end(), [](char c) { return std::isalnum(uint8_t(c)); }))
            continue;
        std::string path = dir + std::string(n);
        // O_NOFOLLOW refuses a link under the name, and O_NONBLOCK keeps the open from waiting on
        // a pipe.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Before unlinking, the file must be regular, owned by the effective user, and still be
        // the very file the name points to, so a name swapped after the open is left alone.
        struct stat held, named;
        // A file that another run holds locked is in use; the lock is kept until removed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_uid == ::geteuid() && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

std::string OemRoundTrip(std::string_view s) { return rtl::OemToAnsi(rtl::AnsiToOem(s)); }

std::string ShortOrLongPath(const std::string& path, int) { return path; }

std::string GetDiskLabel(const std::string&) { return {}; }

bool SetDiskLabel(const std::string&, const std::string&) { return false; }

bool CopyFileData(const std::string& source, const std::string& target) {
    try {
        rtl::TFileStream in(source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(target, rtl::fmCreate);
        // An empty source counts as a failed copy, though the target has already been created.
        if (in.Size() == 0) return false;
        return out.CopyFrom(in, 0) > 0;
    } catch (const rtl::Exception&) {
        return false;
    }
}

const char* FileKindName(unsigned mode) {
    return S_ISFIFO(mode) ? "named pipe"
           : S_ISSOCK(mode) ? "socket"
           : (S_ISCHR(mode) || S_ISBLK(mode)) ? "device"
           : S_ISDIR(mode) ? "folder"
                            : "not a regular file";
}

std::string SourceProblem(const std::string& path) {
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return rtl::SysErrorMessage(errno);
    if (!S_ISREG(sb.st_mode)) return FileKindName(sb.st_mode);
    // MaxSourceSize is the limit checked here.
    if (sb.st_size > int64_t(MaxSourceSize)) return "too large (a zip archive holds files below 4 GB)";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return rtl::SysErrorMessage(errno);
    ::close(fd);
    return "cannot open";
}

// ---- directory search ----------------------------------------------------------------------

struct TDirSearch::Level {
    // Folder always ends in "/", so entry names are appended directly.
    std::string Folder;  // with trailing "/"
    DIR* Dir = nullptr;
    int WildLevel;       // index of the folder pattern for this level, -1 below them
    // Device and Inode stay zero when the folder could not be opened or stat'ed.
    dev_t Device = 0;
    ino_t Inode = 0;
    ~Level() {
        if (Dir) ::closedir(Dir);
    }
};

TDirSearch::TDirSearch(const std::string& path, bool recurse, const std::string& pattern, TSkip onSkip)
    : FPattern(pattern), FRecurse(recurse), FOnSkip(std::move(onSkip)) {
    std::string p = rtl::IncludeTrailingPathDelimiter(path);
    std::string fixed = p;
    // A path that exists as a folder is used as given, even if it holds pattern characters.
    if (HasWildcards(p) && !rtl::DirectoryExists(p)) {
        // Cut before the first component with a wildcard; the rest are per-level patterns.
        size_t w = p.find_first_of("*?<>|");
        size_t cut = p.rfind('/', w);
        fixed = cut == std::string::npos ? std::string("./") : p.substr(0, cut + 1);
        std::string rest = p.substr(cut == std::string::npos ? 0 : cut + 1);
        for (auto& part : rtl::SplitString(rest, '/'))
            if (!part.empty()) FFolderPatterns.push_back(part);
    }
    // Level 0 starts matching the first folder pattern; -1 means no folder patterns apply.
    Push(fixed, FFolderPatterns.empty() ? -1 : 0);
}

TDirSearch::~TDirSearch() = default;

bool TDirSearch::Push(const std::string& folder, int wildLevel) {
    // Past MaxDepth the folder is reported and not entered.
    if (int(FStack.size()) > MaxDepth) {
        Skip(folder, "folder too deep");
        return false;
    }
    auto level = std::make_unique<Level>();
    level->Folder = folder;
    level->WildLevel = wildLevel;
    level->Dir = ::opendir(folder.c_str());
    struct stat sb;
    // The level is pushed even when opendir fails, so NextFile pops it on its next call.
    if (!level->Dir) {
        // A start folder that does not exist is simply empty; one that cannot be read is reported.
        if (errno != ENOENT || !FStack.empty()) Skip(folder, rtl::SysErrorMessage(errno));
    } else if (::fstat(::dirfd(level->Dir), &sb) == 0) {
        level->Device = sb.st_dev;
        level->Inode = sb.st_ino;
    }
    FStack.push_back(std::move(level));
    return true;
}

void TDirSearch::NextFile(int64_t& size, std::string& name) {
    size = 0;
    name.clear();
    while (!FStack.empty()) {
        Level& lv = *FStack.back();
        // readdir returns null both at the end and on error, and only errno tells them apart.
        errno = 0;
        struct dirent* de = lv.Dir ? ::readdir(lv.Dir) : nullptr;
        if (!de) {
            if (lv.Dir && errno != 0) Skip(lv.Folder, rtl::SysErrorMessage(errno));
            FStack.pop_back();
            continue;
        }
        std::string entry = de->d_name;
        if (entry == "." || entry == "..") continue;
        std::string full = lv.Folder + entry;
        struct stat sb;
        // An entry that vanished since it was listed is passed over without a report.
        if (::lstat(full.c_str(), &sb) != 0) continue;
        bool link = S_ISLNK(sb.st_mode);
        if (link && ::stat(full.c_str(), &sb) != 0) {
            // Broken links are reported only below the folder-pattern levels, where files are
            // actually chosen.
            if (lv.WildLevel < 0) Skip(full, "link to nothing (" + rtl::SysErrorMessage(errno) + ")");
            continue;
        }
        bool isDir = S_ISDIR(sb.st_mode);
        if (isDir) {
            // Inside the pattern levels a folder is entered only when it matches that level's
            // pattern; below them, only when recursion was requested.
            bool enter = lv.WildLevel >= 0 ? WildcardMatch(FFolderPatterns[size_t(lv.WildLevel)], entry) : FRecurse;
            if (!enter) continue;
            // A folder met again below itself (through a link) would never end.
            bool loop = std::any_of(FStack.begin(), FStack.end(), [&](const std::unique_ptr<Level>& l) {
                // Levels that were never opened are ignored, since their zero device and inode
                // mean nothing.
                return l->Dir && l->Device == sb.st_dev && l->Inode == sb.st_ino;
            });
            if (loop) {
                Skip(full, "link back into a folder above it");
                continue;
            }
            // With patterns "*" and "lib", a folder entered at level 0 gets index 1, and one
            // matching "lib" there gets -1, where files begin to be selected.
            int next = lv.WildLevel < 0 ? -1 : lv.WildLevel + 1 < int(FFolderPatterns.size()) ? lv.WildLevel + 1 : -1;
            Push(full + "/", next);
            continue;
        }
        // Inside the wildcard folder levels only matching folders are entered.
        if (lv.WildLevel >= 0) continue;
        // A name without a dot is also tried with a trailing dot, so "*.*" matches "README" as
        // "README.".
        std::string test = entry.find('.') == std::string::npos ? entry + "." : entry;
        if (!WildcardMatch(FPattern, test) && !WildcardMatch(FPattern, entry)) continue;
        // Matching entries that are not regular files are reported and passed over instead of
        // returned.
        if (!S_ISREG(sb.st_mode)) {
            Skip(full, FileKindName(sb.st_mode));
            continue;
        }
        size = sb.st_size;
        name = full;
        return;
    }
}

}  // namespace zip
