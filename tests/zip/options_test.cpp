// Writer settings whose meaning depends on the system: where the temporary archive goes,
// archive attributes, short names, diskettes. Each either works or says why it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "test_support/zip_sample.h"
#include "zip/test_support.h"
#include "zip/unzip.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

// The folders of the files this process has open whose names are those of the writer's
// temporaries (unnamed ones show as "#<inode> (deleted)", named ones start with "KPZ").
std::set<std::string> OpenTemporaryFolders() {
    std::set<std::string> folders;
    for (auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(fd.path(), ec);
        if (ec) continue;
        std::string name = target.filename().string();
        if (name.rfind('#', 0) == 0 || name.rfind("KPZ", 0) == 0) folders.insert(target.parent_path().string());
    }
    return folders;
}

bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

struct Seen {
    std::vector<std::string> warnings;
    std::set<std::string> tempFolders;  // seen while the first file was added
};

// Updates (or creates) archive with file, watching the warnings and the temporaries.
Seen AddWith(zip::TQZZip& z, const std::string& archive, const std::string& file) {
    Seen r;
    z.SetZipName(archive);
    z.FilesList().Clear();
    z.FilesList().Add(file);
    z.OnWarning = [&](rtl::TObject*, const std::string&, const std::string& m) { r.warnings.push_back(m); };
    z.OnStartZip = [&](rtl::TObject*, const std::string&, zip::TZipHeaderInfo&, bool&) {
        if (r.tempFolders.empty()) r.tempFolders = OpenTemporaryFolders();
    };
    z.ZipFiles();
    z.OnWarning = nullptr;
    z.OnStartZip = nullptr;
    return r;
}

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Updates an archive of old.txt with new.txt through tempPath: the warning says where the
// temporary archive went (said), and it went there exactly when used.
void ExpectTempPath(const TempDir& dir, const std::string& tempPath, bool used, const std::string& said) {
    SCOPED_TRACE(tempPath);
    WriteFile(dir / "old.txt", "old\n");
    WriteFile(dir / "new.txt", "new\n");
    std::string archive = dir / "a.zip";
    fs::remove(archive);
    {
        zip::TQZZip first;
        AddWith(first, archive, dir / "old.txt");
    }
    zip::TQZZip z;
    z.TempPath = tempPath;
    Seen r = AddWith(z, archive, dir / "new.txt");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], said);
    std::string expected = fs::path(used ? tempPath : dir.Path()).lexically_normal().string();
    EXPECT_EQ(r.tempFolders, std::set<std::string>{expected});
    EXPECT_EQ(Names(archive), (std::set<std::string>{"old.txt", "new.txt"}));
    std::string out;
    if (HaveTool("unzip")) {
        EXPECT_EQ(RunCmd("unzip -tq '" + archive + "'", {}, &out), 0) << out;
    }
    // Nothing is left behind in either folder.
    if (used) {
        EXPECT_TRUE(fs::is_empty(tempPath));
    }
}

TEST(WriterOptions, TempPathIsUsedOnlyOnTheArchivesFileSystem) {
    TempDir dir;
    fs::create_directories(dir / "tmp");
    ExpectTempPath(dir, dir / "tmp", true, "temporary archive written in " + (dir / "tmp"));
    ExpectTempPath(dir, dir / "missing", false,
                   "temporary archive written beside the archive: " + (dir / "missing") + " is not a folder");
}

TEST(WriterOptions, TempPathOnAnotherFileSystemIsNotUsed) {
    TempDir dir;
    const std::string otherFs = "/dev/shm";
    if (!fs::is_directory(otherFs) || ::access(otherFs.c_str(), W_OK) != 0 || SameDevice(otherFs, dir.Path()))
        GTEST_SKIP() << "no writable folder on another file system than " << dir.Path();
    ExpectTempPath(dir, otherFs, false, "temporary archive written beside the archive: " + otherFs + " is on another file system");
}

// tmpfs and ext4 keep no archive attribute: every file counts as changed, nothing is
// skipped, and one warning per run says so.
TEST(WriterOptions, ArchiveBitsWhereTheFileSystemHasNone) {
    TempDir dir;
    WriteFile(dir / "src/a.txt", "a\n");
    WriteFile(dir / "src/b.txt", "b\n");
    struct Case {
        bool skip, reset;
    };
    for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.skip) + std::to_string(c.reset));
        std::string archive = dir / "bits.zip";
        fs::remove(archive);
        zip::TQZZip z;
        z.SkipIfArchiveBitNotSet = c.skip;
        z.ResetArchiveBitOnZip = c.reset;
        z.SetRootDir(dir / "src");
        z.SetZipName(archive);
        std::vector<std::string> warnings;
        z.OnWarning = [&](rtl::TObject*, const std::string&, const std::string& m) { warnings.push_back(m); };
        z.FilesList().Add(dir / "src/*.txt");
        EXPECT_EQ(z.ZipFiles(), 2);
        EXPECT_EQ(warnings, std::vector<std::string>{"the file system keeps no archive bits: every file counts as changed"});
        EXPECT_EQ(Names(archive), (std::set<std::string>{"a.txt", "b.txt"}));
    }
}

// On FAT the attribute is honoured: a file whose archive bit is clear is left out, and the
// bit of each file added is cleared. Needs a vfat image that this process may mount.
TEST(WriterOptions, ArchiveBitsOnFat) {
    TempDir dir;
    std::string mnt = dir / "mnt";
    fs::create_directories(mnt);
    std::string out;
    if (::geteuid() != 0 || !HaveTool("mkfs.vfat") || !HaveTool("fatattr") ||
        RunCmd("truncate -s 4M fat.img && mkfs.vfat fat.img && mount -o loop fat.img mnt", dir.Path(), &out) != 0)
        GTEST_SKIP() << "cannot make and mount a vfat image here " << out;
    struct Unmount {
        std::string dir;
        ~Unmount() { RunCmd("umount mnt", dir); }
    } unmount{dir.Path()};
    WriteFile(mnt + "/changed.txt", "changed\n");
    WriteFile(mnt + "/kept.txt", "kept\n");
    ASSERT_EQ(RunCmd("fatattr -a kept.txt", mnt), 0);
    zip::TQZZip z;
    z.SkipIfArchiveBitNotSet = true;
    z.ResetArchiveBitOnZip = true;
    z.SetZipName(dir / "fat.zip");
    std::vector<std::string> warnings;
    z.OnWarning = [&](rtl::TObject*, const std::string&, const std::string& m) { warnings.push_back(m); };
    z.FilesList().Add(mnt + "/*.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Names(dir / "fat.zip"), std::set<std::string>{"changed.txt"});
    ASSERT_EQ(RunCmd("fatattr changed.txt", mnt, &out), 0);
    EXPECT_EQ(out.find('a'), std::string::npos) << out;
}

TEST(WriterOptions, SettingsWithoutEffectHereSaySo) {
    TempDir dir;
    WriteFile(dir / "long file name.text", "x\n");
    {
        zip::TQZZip z;
        z.Store83Names = true;
        Seen r = AddWith(z, dir / "names.zip", dir / "long file name.text");
        EXPECT_EQ(r.warnings, std::vector<std::string>{"this system keeps no short (8.3) names: the long names are stored"});
        EXPECT_EQ(Names(dir / "names.zip"), std::set<std::string>{"long file name.text"});
    }
    {
        // Spanning asks for diskettes and labels them; block files are written instead.
        zip::TMultiZipInfo span;
        span.MultiMode = zip::TMultiMode::mmSpan;
        zip::TQZZip z;
        z.SetMultiZipInfo(span);
        Seen r = AddWith(z, dir / "span.zip", dir / "long file name.text");
        EXPECT_EQ(r.warnings, std::vector<std::string>{"there are no diskettes on this system: the volumes are written as "
                                                       "numbered block files, without volume labels"});
        // An update of an archive is never split.
        r = AddWith(z, dir / "span.zip", dir / "long file name.text");
        EXPECT_TRUE(AnyContains(r.warnings, "an update is written as one archive, not as volumes"));
    }
}

TEST(WriterOptions, DiskettePromptIsRefusedWithItsReason) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a\n");
    {
        zip::TQZZip z;
        AddWith(z, dir / "a.zip", dir / "a.txt");
    }
    zip::TQZUnZip u;
    u.SetZipName(dir / "a.zip");
    u.ReadDirectory();
    u.SetMultiMode(zip::TMultiMode::mmSpan);
    std::string name = dir / "a.zip";
    try {
        u.DefaultGetNextDisk(&u, 2, name);
        FAIL() << "no diskette prompt expected";
    } catch (const zip::EIncompleteZip& e) {
        EXPECT_STREQ(e.what(), "Disk 2 of the multi-disk set is needed, but this system has no diskette prompt: "
                               "give the volume's file through OnGetNextDisk");
    }
    // Block files are named as before.
    u.SetMultiMode(zip::TMultiMode::mmBlocks);
    u.DefaultGetNextDisk(&u, 2, name);
    EXPECT_EQ(name, dir / "a.002");
}

}  // namespace
