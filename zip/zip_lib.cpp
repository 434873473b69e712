#include "zip/zip_lib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    st.MTimeNs = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    st.CTimeNs = int64_t(sb.st_ctim.tv_sec) * 1000000000 + sb.st_ctim.tv_nsec;
    st.Device = uint64_t(sb.st_dev);
    st.Inode = uint64_t(sb.st_ino);
    return st;
}

uint32_t FileDosDateTime(const std::string& path) {
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return 0;
    return ValidateDosDate(rtl::DateTimeToFileDate(rtl::TimeTToLocalDateTime(sb.st_mtime)));
}

rtl::TDateTime FileDateTime(const std::string& path) {
    rtl::TDateTime d;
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
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

std::string TempFileName(const std::string& folder) {
    std::string tmpl = rtl::IncludeTrailingPathDelimiter(folder.empty() ? "." : folder) + "KPZXXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return {};
    ::close(fd);
    return tmpl;
}

std::string OemRoundTrip(std::string_view s) { return rtl::OemToAnsi(rtl::AnsiToOem(s)); }

std::string ShortOrLongPath(const std::string& path, int) { return path; }

std::string GetDiskLabel(const std::string&) { return {}; }

bool SetDiskLabel(const std::string&, const std::string&) { return false; }

bool CopyFileData(const std::string& source, const std::string& target) {
    try {
        rtl::TFileStream in(source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(target, rtl::fmCreate);
        if (in.Size() == 0) return false;
        return out.CopyFrom(in, 0) > 0;
    } catch (const rtl::Exception&) {
        return false;
    }
}

// ---- directory search ----------------------------------------------------------------------

struct TDirSearch::Level {
    std::string Folder;  // with trailing "/"
    DIR* Dir = nullptr;
    int WildLevel;       // index of the folder pattern for this level, -1 below them
    ~Level() {
        if (Dir) ::closedir(Dir);
    }
};

TDirSearch::TDirSearch(const std::string& path, bool recurse, const std::string& pattern)
    : FPattern(pattern), FRecurse(recurse) {
    std::string p = rtl::IncludeTrailingPathDelimiter(path);
    std::string fixed = p;
    if (HasWildcards(p)) {
        // Cut before the first component with a wildcard; the rest are per-level patterns.
        size_t w = p.find_first_of("*?<>|");
        size_t cut = p.rfind('/', w);
        fixed = cut == std::string::npos ? std::string("./") : p.substr(0, cut + 1);
        std::string rest = p.substr(cut == std::string::npos ? 0 : cut + 1);
        for (auto& part : rtl::SplitString(rest, '/'))
            if (!part.empty()) FFolderPatterns.push_back(part);
    }
    Push(fixed, FFolderPatterns.empty() ? -1 : 0);
}

TDirSearch::~TDirSearch() = default;

bool TDirSearch::Push(const std::string& folder, int wildLevel) {
    if (int(FStack.size()) > MaxDepth) return false;
    auto level = std::make_unique<Level>();
    level->Folder = folder;
    level->WildLevel = wildLevel;
    level->Dir = ::opendir(folder.c_str());
    // A folder that cannot be listed is simply empty.
    FStack.push_back(std::move(level));
    return true;
}

void TDirSearch::NextFile(int64_t& size, std::string& name) {
    size = 0;
    name.clear();
    while (!FStack.empty()) {
        Level& lv = *FStack.back();
        struct dirent* de = lv.Dir ? ::readdir(lv.Dir) : nullptr;
        if (!de) {
            FStack.pop_back();
            continue;
        }
        std::string entry = de->d_name;
        if (entry == "." || entry == "..") continue;
        std::string full = lv.Folder + entry;
        struct stat sb;
        if (::lstat(full.c_str(), &sb) != 0) continue;
        bool isDir = S_ISDIR(sb.st_mode);
        if (lv.WildLevel >= 0) {
            // Inside the wildcard folder levels only matching folders are entered.
            if (isDir && entry[0] != '.' && WildcardMatch(FFolderPatterns[size_t(lv.WildLevel)], entry)) {
                int next = lv.WildLevel + 1 < int(FFolderPatterns.size()) ? lv.WildLevel + 1 : -1;
                Push(full + "/", next);
            }
            continue;
        }
        if (isDir) {
            if (FRecurse && entry[0] != '.') Push(full + "/", -1);
            continue;
        }
        if (!S_ISREG(sb.st_mode)) continue;
        std::string test = entry.find('.') == std::string::npos ? entry + "." : entry;
        if (WildcardMatch(FPattern, test)) {
            size = sb.st_size;
            name = full;
            return;
        }
    }
}

}  // namespace zip
