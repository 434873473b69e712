// qzzip: lists, tests and extracts an archive through the ZIP engine.
//   qzzip list [-repair] [-s name|date|size|none] ARCHIVE
//   qzzip test [-repair] [-p PASSWORD] ARCHIVE
//   qzzip extract [-repair] [-p PASSWORD] [-j] [-o|-n] [-q] ARCHIVE DESTDIR [PATTERN...]
// -repair reads a damaged archive (cut, without its directory, or with a directory that does
// not account for every entry) from its local headers; whatever it cannot account for is
// named, and the command's status is then 1. Without it, a damaged directory is named and
// the status is 1 too.
// "--" ends the options. Exit status: 0 all good, 1 some entry failed, 2 the archive could
// not be read or the command line is wrong.
// The writing commands are in qzzip_write.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qzzip_write.h"
#include "zip/unzip.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qzzip list [-repair] [-s name|date|size|none] ARCHIVE\n"
                 "       qzzip test [-repair] [-p PASSWORD] ARCHIVE\n"
                 "       qzzip extract [-repair] [-p PASSWORD] [-j] [-o|-n] [-q] ARCHIVE DESTDIR [PATTERN...]\n");
    return 2;
}

// Reports every entry that fails, counting them in failed; a damaged directory is reported
// and counted in damaged.
void HookFailures(zip::TQZUnZip& z, int& failed, int& damaged) {
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason, const std::string& name, int) {
        std::fprintf(stderr, "skipped: %s (%s)\n", name.c_str(), z.SkipText().c_str());
        ++failed;
    };
    z.OnBadCRC = [&](rtl::TObject*, uint32_t calc, uint32_t stored, int index) {
        std::fprintf(stderr, "%s\n", z.BadCRCText(calc, stored, index).c_str());
        ++failed;
    };
    z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault fault, const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        ++(fault == zip::TEntryFault::DamagedDirectory ? damaged : failed);
    };
}

int Extract(zip::TQZUnZip& z, const std::string& dest, bool quiet, int& failed, int& damaged) {
    z.SetDestDir(dest);
    HookFailures(z, failed, damaged);
    z.OnEndUnZip = [&](rtl::TObject*, int, const std::string& name) {
        if (!quiet) std::printf("  inflated: %s\n", name.c_str());
    };
    return z.UnZipFiles();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string cmd = argv[1];
    if (IsWriteCommand(cmd)) return RunWriteCommand(cmd, argc, argv);
    std::string password, sort = "none";
    bool junk = false, quiet = false, repair = false, options = true;
    zip::TUZOverwriteMode overwrite = zip::TUZOverwriteMode::Always;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (!options || a.size() < 2 || a[0] != '-') args.push_back(a);
        else if (a == "--") options = false;
        else if (a == "-p" && cmd != "list" && i + 1 < argc) password = argv[++i];
        else if (a == "-s" && cmd == "list" && i + 1 < argc) sort = argv[++i];
        else if (a == "-j" && cmd == "extract") junk = true;
        else if (a == "-o" && cmd == "extract") overwrite = zip::TUZOverwriteMode::Always;
        else if (a == "-n" && cmd == "extract") overwrite = zip::TUZOverwriteMode::Never;
        else if (a == "-q" && cmd == "extract") quiet = true;
        else if (a == "-repair") repair = true;
        else {
            std::fprintf(stderr, "qzzip: unknown option %s\n", a.c_str());
            return Usage();
        }
    }
    if (args.empty()) return Usage();
    try {
        zip::TQZUnZip z;
        // A damaged archive is read from its local headers: with no end record, with its
        // directory missing where the end record says it is, or damaged.
        if (repair) z.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
        z.SetZipName(args[0]);
        z.Password = password;
        z.OverwriteMode = overwrite;
        z.RecreateDirs = !junk;
        if (cmd == "list") {
            if (sort == "name") z.SortEntriesBy(zip::TZipSortMode::ByName);
            else if (sort == "date") z.SortEntriesBy(zip::TZipSortMode::ByDate);
            else if (sort == "size") z.SortEntriesBy(zip::TZipSortMode::ByUnCompressedSize);
            z.ReadDirectory();
            for (int i = 0; i < z.EntryCount(); ++i) {
                zip::TZipHeaderInfo* e = z.Entry(i);
                uint32_t d = e->LastModFileDateTime;
                std::printf("%10u %10u %2u %08x %04u-%02u-%02u %02u:%02u:%02u %c %s\n", e->UncompressedSize,
                            e->CompressedSize, e->CompressionMethod, e->CRC32, (d >> 25) + 1980, (d >> 21) & 15,
                            (d >> 16) & 31, (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2, e->IsEncrypted() ? 'E' : '-',
                            e->FullName().c_str());
            }
            std::string c = z.ArchiveComment();
            if (!c.empty()) std::printf("comment: %s\n", c.c_str());
            // A rebuilt archive's list may show entries that cannot come out whole, and
            // miss what the rebuild could not read.
            std::vector<std::string> lost = z.RepairLosses();
            if (!z.DirectoryDamage().empty()) lost.push_back(z.DirectoryDamage());
            for (int i = 0; i < z.EntryCount(); ++i)
                if (std::string text = z.LostEntryText(i); !text.empty()) lost.push_back(text);
            for (const auto& text : lost) std::fprintf(stderr, "%s\n", text.c_str());
            return lost.empty() ? 0 : 1;
        }
        if (cmd == "test") {
            // Every entry is decoded into its CRC check; nothing is written.
            int failed = 0, damaged = 0;
            z.DoAll = true;
            HookFailures(z, failed, damaged);
            int n = z.TestFiles();
            std::printf("%d entries OK, %d failed\n", n, failed);
            return failed || damaged ? 1 : 0;
        }
        if (cmd == "extract") {
            if (args.size() < 2) return Usage();
            for (size_t i = 2; i < args.size(); ++i) z.FilesList().Add(args[i]);
            z.DoAll = args.size() == 2;
            int failed = 0, damaged = 0;
            int n = Extract(z, args[1], quiet, failed, damaged);
            if (!quiet && failed) std::printf("%d entries extracted, %d failed\n", n, failed);
            else if (!quiet) std::printf("%d entries extracted\n", n);
            return failed || damaged ? 1 : 0;
        }
        return Usage();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "qzzip: %s\n", ex.what());
        return 2;
    }
}
