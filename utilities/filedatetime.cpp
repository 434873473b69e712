/*
 * Converts between local broken-down time and a packed DOS date/time, with the date in the high 16
 * bits and the time in the low 16 at two-second steps. It then applies such a value to the access
 * and modification times of each listed path through futimens.
 */
#include "utilities/filedatetime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/dialogs.h"

namespace utilities {

uint32_t PackDosDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    if (Year < 1980 || Year > 2099 || Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour < 0 ||
        Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59)
        return 0;
    uint32_t date = uint32_t((Year - 1980) << 9 | Month << 5 | Day);
    // Only even seconds survive. Hour 13, Minute 45, Second 7 give 13<<11 | 45<<5 | 3 = 26624 +
    // 1440 + 3 = 28067, which unpacks as second 6.
    uint32_t time = uint32_t(Hour << 11 | Minute << 5 | Second / 2);
    return date << 16 | time;
}

bool UnpackDosDateTime(uint32_t Packed, std::tm& Local) {
    if (Packed == 0) return false;
    uint32_t date = Packed >> 16, time = Packed & 0xFFFF;
    Local = {};
    // Adding 80 turns years since 1980 into tm_year's years since 1900.
    Local.tm_year = int(date >> 9) + 80;
    Local.tm_mon = int(date >> 5 & 15) - 1;
    Local.tm_mday = int(date & 31);
    Local.tm_hour = int(time >> 11);
    Local.tm_min = int(time >> 5 & 63);
    Local.tm_sec = int(time & 31) * 2;
    Local.tm_isdst = -1;
    if (Local.tm_mon < 0 || Local.tm_mon > 11 || Local.tm_mday < 1 || Local.tm_hour > 23 ||
        Local.tm_min > 59 || Local.tm_sec > 59)
        return false;
    // mktime normalises a copy, so the caller gets Local's fields as unpacked. tm_isdst -1 lets
    // mktime decide daylight saving itself.
    std::tm check = Local;
    if (mktime(&check) == -1) return false;
    // A day past the month's end (31 February) would move into the next month.
    return check.tm_mday == Local.tm_mday;
}

bool LoadFromFirstFile(const rtl::TStringList& Files, std::tm& Local) {
    if (Files.Count() == 0) return false;
    struct stat st;
    if (::stat(Files[0].c_str(), &st) != 0) return false;
    time_t t = st.st_mtime;
    return localtime_r(&t, &Local) != nullptr;
}

void ApplyFileDateTime(const rtl::TStringList& Files, uint32_t Packed, const TFileDateOptions& Options) {
    vcl::ShowMessage("File Count:" + std::to_string(Files.Count()));
    std::tm local;
    bool valid = UnpackDosDateTime(Packed, local);
    // moment is -1 only when valid is false, and then no time is written.
    time_t moment = valid ? mktime(&local) : -1;
    bool createSaid = false;
    for (int i = 0; i < Files.Count(); ++i) {
        const std::string& path = Files[i];
        vcl::ShowMessage(path);
        // Opened for writing as the system does; folders through a directory handle.
        struct stat st;
        int fd = -1;
        if (::stat(path.c_str(), &st) == 0) {
            // A folder can only be opened read-only, so write permission is checked separately
            // with access. O_NONBLOCK keeps the open from waiting on a FIFO.
            if (S_ISDIR(st.st_mode))
                fd = ::access(path.c_str(), W_OK) == 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            else
                fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        }
        if (fd < 0) {
            vcl::ShowMessage("Handle Error");
            continue;
        }
        if (valid) {
            // The notice appears at most once per call, however many items ask for a creation
            // time, and only once an item has opened.
            if (Options.Create && !createSaid) {
                createSaid = true;
                vcl::ShowMessage("The creation time cannot be set on this file system; it was left as it is.");
            }
            // UTIME_OMIT leaves that time unchanged. Index 0 is the access time and 1 the
            // modification time, with nanoseconds set to 0.
            timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
            if (Options.Modify) times[1] = {moment, 0};
            if (Options.Access) times[0] = {moment, 0};
            if (Options.Modify || Options.Access) ::futimens(fd, times);
        }
        ::close(fd);
    }
}

}  // namespace utilities
