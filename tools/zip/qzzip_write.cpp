// The writing commands of qzzip:
//   qzzip add|update|freshen ARCHIVE [-level N] [-password P] [-recurse] FILES...
//   qzzip delete ARCHIVE NAMES...
// add replaces entries of the same name, update only with newer files, freshen only
// replaces entries that exist. Names are stored relative to the current folder. "--" ends
// the options. Exit status: 0 all good, 1 some file skipped, 2 failure (the archive is
// unchanged) or a wrong command line. An archive whose reading lost something (a damaged
// directory, bytes no entry accounts for) is never rewritten: "extract -repair" gets what
// can be had from it.
#include "qzzip_write.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "zip/zip_writer.h"

namespace {

int WriteUsage() {
    std::fprintf(stderr,
                 "usage: qzzip add|update|freshen ARCHIVE [-level N] [-password P] [-recurse] FILES...\n"
                 "       qzzip delete ARCHIVE NAMES...\n");
    return 2;
}

}  // namespace

bool IsWriteCommand(const std::string& cmd) {
    return cmd == "add" || cmd == "update" || cmd == "freshen" || cmd == "delete";
}

int RunWriteCommand(const std::string& cmd, int argc, char** argv) {
    std::string archive, password;
    int level = 6;
    bool recurse = false;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (!options || a.size() < 2 || a[0] != '-') {
            (archive.empty() ? archive : files.emplace_back()) = a;
        } else if (a == "--") {
            options = false;
        } else if (cmd != "delete" && a == "-level" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > 9) return WriteUsage();
            level = int(v);
        } else if (cmd != "delete" && a == "-password" && i + 1 < argc) {
            password = argv[++i];
        } else if (cmd != "delete" && a == "-recurse") {
            recurse = true;
        } else {
            std::fprintf(stderr, "qzzip: unknown option %s\n", a.c_str());
            return WriteUsage();
        }
    }
    if (archive.empty() || files.empty()) return WriteUsage();
    bool tty = ::isatty(2);
    int skipped = 0;
    try {
        zip::TQZZip z;
        z.SetZipName(archive);
        if (cmd == "delete") {
            for (const auto& f : files) z.FilesList().Add(f);
            int n = z.DeleteFiles();
            std::printf("%d entries deleted\n", n);
            return n ? 0 : 1;
        }
        z.PackLevel = level;
        z.Password = password;
        std::string cwd = std::filesystem::current_path().string();
        z.SetRootDir(cwd);
        z.SetRelativePaths(true);
        z.Recurse = recurse;
        z.ZipAction = cmd == "add" ? zip::TZipAction::zaReplace
                      : cmd == "update" ? zip::TZipAction::zaUpdate
                                        : zip::TZipAction::zaFreshen;
        for (auto f : files) {
            std::error_code ec;
            if (std::filesystem::is_directory(f, ec)) {
                // A folder stands for its files; with -recurse for its whole tree.
                while (f.size() > 1 && f.back() == '/') f.pop_back();
                f = (recurse ? ">" : "|") + f + "/*";
            }
            z.FilesList().Add(f);
        }
        std::string current;
        z.OnNoSuchFile = [&](rtl::TObject*, const std::string& name) {
            std::fprintf(stderr, "%sno such file: %s\n", tty ? "\r\033[K" : "", name.c_str());
            ++skipped;
        };
        z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason reason, const std::string& name, int) {
            std::fprintf(stderr, "%sskipped: %s (%s)\n", tty ? "\r\033[K" : "", name.c_str(),
                         reason == zip::srNoOverwrite ? "same name twice" : z.SkipText().c_str());
            ++skipped;
        };
        z.OnWarning = [&](rtl::TObject*, const std::string& name, const std::string& message) {
            std::fprintf(stderr, "%swarning: %s (%s)\n", tty ? "\r\033[K" : "", name.c_str(), message.c_str());
        };
        z.OnStartZip = [&](rtl::TObject*, const std::string&, zip::TZipHeaderInfo& h, bool&) { current = h.FullName(); };
        if (tty)
            z.OnTotalPercentDone = [&](rtl::TObject*, int pct) {
                std::fprintf(stderr, "\r\033[K%3d%% %s", pct, current.c_str());
            };
        int n = z.ZipFiles();
        if (tty) std::fprintf(stderr, "\r\033[K");
        std::printf("%d files added\n", n);
        return skipped ? 1 : 0;
    } catch (const std::exception& ex) {
        if (tty) std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "qzzip: %s\n", ex.what());
        return 2;
    }
}
