// Path, file and date helpers of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace zip {

std::string RightStr(std::string_view s, size_t n);
std::string LeftStr(std::string_view s, size_t n);
void SlashToBackslash(std::string& s);
void BackslashToSlash(std::string& s);

// Identity of a file's content as far as the file system tells: size, modification and
// status-change times to the nanosecond (the latter cannot be set back by programs),
// device and inode. Two stamps differ when the file changed.
struct TFileStamp {
    bool Valid = false;
    int64_t Size = 0;
    int64_t MTimeNs = 0;
    int64_t CTimeNs = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp FileStampOf(const std::string& path);

// The file's last-write time as an MS-DOS date and time (after ValidateDosDate), and as
// a date-time; the current time when it cannot be converted. A time outside the years
// 1980 to 2099 becomes the nearest end of that range, and clamped (when given) says so.
uint32_t FileDosDateTime(const std::string& path, bool* clamped = nullptr);
rtl::TDateTime FileDateTime(const std::string& path);
// Local date-time of an MS-DOS date and time; false when it does not convert.
bool DosDateTimeToUnix(uint32_t dos, int64_t& seconds);

// The process's file-creation mask, read without changing it.
unsigned CurrentUmask();

// The largest file an entry can hold: the records have 32-bit sizes.
constexpr uint64_t MaxSourceSize = 0xFFFFFFFE;
// What a file that is not a regular file is ("named pipe", "socket", "folder"...).
const char* FileKindName(unsigned mode);
// Why a file cannot be read as the source of an entry.
std::string SourceProblem(const std::string& path);

// A new empty file in folder with the prefix "KPZ", created with mode 0600.
std::string TempFileName(const std::string& folder);
// Gives the unnamed file (O_TMPFILE) open as fd the name given; false (with errno set)
// when it cannot, EEXIST when the name is taken.
bool LinkUnnamed(int fd, const std::string& name);
// Removes the files in folder named prefix and six letters or digits (as mkstemp makes
// them) that this user owns and no live process holds locked: the temporaries of a run
// that was killed. A run's own temporaries are locked while they have a name.
void RemoveStaleTemporaries(const std::string& folder, std::string_view prefix);
// Passes s through the OEM code page and back.
std::string OemRoundTrip(std::string_view s);
// Rebuilds path from the file system's own names: mode 1 long names, otherwise short
// (8.3) names where a component has one. This file system keeps one name per file, so
// each existing component is its own long and short form; a trailing "/" is kept.
std::string ShortOrLongPath(const std::string& path, int mode);
// Volume labels belong to diskettes; this platform has none: no label, and setting fails.
std::string GetDiskLabel(const std::string& root);
bool SetDiskLabel(const std::string& root, const std::string& label);
// Copies source into a newly created target; false when nothing could be copied.
bool CopyFileData(const std::string& source, const std::string& target);

// Lists files below a folder that match a pattern, depth first, in the order the file
// system gives them. Path may hold wildcards in its folder components (a folder that
// exists under the name as written is taken literally). Links to files are followed, and
// so are links to folders, except one leading back into a folder being searched; what is
// passed over (special files, dangling links, unreadable folders, loops, folders too deep)
// goes to onSkip with the reason.
class TDirSearch {
public:
    using TSkip = std::function<void(const std::string& path, const std::string& reason)>;
    static constexpr int MaxDepth = 200;
    TDirSearch(const std::string& path, bool recurse, const std::string& pattern, TSkip onSkip = {});
    ~TDirSearch();
    // The next file's full path and size; an empty name at the end.
    void NextFile(int64_t& size, std::string& name);

private:
    struct Level;
    bool Push(const std::string& folder, int wildLevel);
    void Skip(const std::string& path, const std::string& reason) {
        if (FOnSkip) FOnSkip(path, reason);
    }
    std::vector<std::unique_ptr<Level>> FStack;
    std::vector<std::string> FFolderPatterns;
    std::string FPattern;
    bool FRecurse;
    TSkip FOnSkip;
};

}  // namespace zip
