// Reads an archive's directory (and rebuilds a damaged one), reads every comment and
// tests every entry and extracts everything into a scratch folder that is emptied after
// each run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/rtl/temp_dir.h"
#include "zip/unzip.h"

namespace {

// Created once, on first use, and shared by every run.
const std::string& Scratch() {
    static const rtl::TTempDir dir("qzzipfuzz");
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is kept in an in-memory file and reached by its /proc/self/fd path, so the reader
    // opens it by name.
    int fd = ::memfd_create("archive", 0);
    if (fd < 0) return 0;
    size_t done = 0;
    // Loops over partial writes and stops early on an error, keeping what was written.
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::string out = Scratch() + "/out";
    // Two passes, one treating an incomplete archive as multi-part and one treating it as damaged.
    for (bool bad : {false, true}) {
        try {
            zip::TQZUnZip z;
            z.IncompleteZipMode = bad ? zip::TIncompleteZipMode::izAssumeBad : zip::TIncompleteZipMode::izAssumeMulti;
            z.SetZipName(name);
            z.ReadDirectory();
            for (int i = 0; i < z.EntryCount(); ++i) z.EntryComment(i);
            z.ArchiveComment();
            z.SortEntriesBy(zip::TZipSortMode::ByName);
            z.SortEntriesBy(zip::TZipSortMode::ByDate);
            z.SetDestDir(out);
            z.DoAll = true;
            z.RecreateDirs = true;
            z.OverwriteMode = zip::TUZOverwriteMode::Always;
            // Gives the reader a password for encrypted entries.
            z.Password = "pw";
            z.TestFiles();
            z.UnZipFiles();
        } catch (const rtl::Exception&) {
        }
        // The error_code overload does not throw; the output folder is emptied, so each pass
        // starts clean.
        std::error_code ec;
        std::filesystem::remove_all(out, ec);
    }
    ::close(fd);
    return 0;
}
