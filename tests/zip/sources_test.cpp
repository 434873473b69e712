// What a tree on this platform holds besides plain files: links to files and folders,
// links leading back up, pipes, sockets, files too large for the records, dates outside
// the DOS range. The writer stores what Info-ZIP's zip -r stores and reports the rest; the
// reader writes a stored link as a plain file under the umask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "zip/test_support.h"
#include "zip/unzip.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// Entry names (not folders) of an archive as Info-ZIP lists them, sorted.
std::vector<std::string> UnzipNames(const std::string& archive) {
    std::string out;
    EXPECT_EQ(RunCmd("unzip -Z1 '" + archive + "' | grep -v '/$'", {}, &out), 0) << out;
    return SortedLines(out);
}

void MakeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(Sources, RecursionStoresWhatZipStoresAndReportsTheRest) {
    TempDir dir;
    std::string t = dir / "tree";
    WriteFile(t + "/f.txt", "plain");
    WriteFile(t + "/.hidden/h.txt", "hidden folder");
    WriteFile(t + "/.dotfile", "dot file");
    WriteFile(t + "/deep/a/b/c.txt", "deep");
    WriteFile(dir / "other/o.txt", "outside");
    fs::create_symlink("f.txt", t + "/linkfile");
    fs::create_symlink("../other", t + "/linkdir");
    fs::create_symlink("nowhere", t + "/dangling");
    ASSERT_EQ(::mkfifo((t + "/fifo").c_str(), 0644), 0);
    MakeSocket(t + "/sock");

    std::string out;
    EXPECT_EQ(RunCmd(kQzzip + "add q.zip -recurse tree", dir.Path(), &out), 1) << out;
    EXPECT_NE(out.find("6 files added"), std::string::npos) << out;
    // Each file passed over is named with its reason.
    EXPECT_NE(out.find("skipped: " + t + "/fifo (named pipe)"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped: " + t + "/sock (socket)"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped: " + t + "/dangling (link to nothing"), std::string::npos) << out;

    RunCmd("zip -qr z.zip tree", dir.Path(), &(out = ""));
    std::vector<std::string> ours = UnzipNames(dir / "q.zip");
    EXPECT_EQ(ours, UnzipNames(dir / "z.zip"));
    EXPECT_EQ(ours, (std::vector<std::string>{"tree/.dotfile", "tree/.hidden/h.txt", "tree/deep/a/b/c.txt", "tree/f.txt",
                                              "tree/linkdir/o.txt", "tree/linkfile"}));
    // A linked file is stored with the data it leads to.
    RunCmd("unzip -p q.zip tree/linkfile tree/linkdir/o.txt", dir.Path(), &(out = ""));
    EXPECT_EQ(out, "plainoutside");
}

TEST(Sources, SystemHeadersStoreEveryFileZipStores) {
    // A real tree with links to files and folders (stored without packing: the names count).
    if (!fs::is_directory("/usr/include")) GTEST_SKIP() << "no /usr/include";
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCmd("cd /usr && " + kQzzip + "add '" + (dir / "q.zip") + "' -recurse -level 0 include", {}, &out), 0)
        << out.substr(0, 2000);
    RunCmd("cd /usr && zip -qr -0 '" + (dir / "z.zip") + "' include", {}, &out);
    std::vector<std::string> ours = UnzipNames(dir / "q.zip");
    EXPECT_GT(ours.size(), 1000u);
    EXPECT_EQ(ours, UnzipNames(dir / "z.zip"));
}

TEST(Sources, LinkBackIntoTheTreeIsFollowedOnce) {
    TempDir dir;
    WriteFile(dir / "tree/sub/x.txt", "x");
    fs::create_symlink("..", dir / "tree/sub/up");
    fs::create_symlink("sub", dir / "tree/again");  // another way into sub: stored again, as zip -r does
    std::string out;
    EXPECT_EQ(RunCmd(kQzzip + "add q.zip -recurse tree", dir.Path(), &out), 1) << out;
    EXPECT_EQ(UnzipNames(dir / "q.zip"), (std::vector<std::string>{"tree/again/x.txt", "tree/sub/x.txt"}));
    EXPECT_NE(out.find("skipped: " + (dir / "tree/sub/up") + " (link back into a folder above it)"), std::string::npos)
        << out;
}

TEST(Sources, UnreadableFolderIsReported) {
    TempDir dir;
    WriteFile(dir / "tree/open.txt", "open");
    WriteFile(dir / "tree/closed/secret.txt", "secret");
    fs::permissions(dir.Path(), fs::perms::all);
    fs::permissions(dir / "tree", fs::perms::all);
    ASSERT_EQ(::chmod((dir / "tree/closed").c_str(), 0), 0);
    // The superuser reads any folder: the search then runs as somebody else.
    std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (!as.empty() && !HaveTool("setpriv")) GTEST_SKIP() << "setpriv is needed to leave the superuser's rights";
    std::string out;
    EXPECT_EQ(RunCmd(as + kQzzip + "add q.zip -recurse tree", dir.Path(), &out), 1) << out;
    ::chmod((dir / "tree/closed").c_str(), 0755);
    EXPECT_NE(out.find("skipped: " + (dir / "tree/closed/") + " (Permission denied)"), std::string::npos) << out;
    EXPECT_EQ(UnzipNames(dir / "q.zip"), std::vector<std::string>{"tree/open.txt"});
}

TEST(Sources, TooLargeAndOutOfRangeDatesAreReported) {
    TempDir dir;
    // A sparse file of 5 GB takes no room but cannot be held by 32-bit records.
    {
        int fd = ::open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, int64_t(5) << 30), 0);
        ::close(fd);
    }
    WriteFile(dir / "old.txt", "old");
    WriteFile(dir / "future.txt", "future");
    WriteFile(dir / "now.txt", "now");
    ASSERT_EQ(RunCmd("touch -d '1970-06-01 12:00' old.txt && touch -d '2150-01-01 12:00' future.txt", dir.Path()), 0);
    std::string out;
    EXPECT_EQ(RunCmd(kQzzip + "add q.zip huge.bin old.txt future.txt now.txt", dir.Path(), &out), 1) << out;
    EXPECT_NE(out.find("skipped: " + (dir / "huge.bin") + " (too large"), std::string::npos) << out;
    EXPECT_NE(out.find("warning: " + (dir / "old.txt") + " (date before 1980, stored as 1980-01-01)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("warning: " + (dir / "future.txt") + " (date after 2099, stored as 2099-12-31)"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("now.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("3 files added"), std::string::npos) << out;
    zip::TQZUnZip z;
    z.SetZipName(dir / "q.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 3);
    for (int i = 0; i < 3; ++i) {
        uint32_t d = z.Entry(i)->LastModFileDateTime;
        if (z.EntryFilename(i) == "old.txt") {
            EXPECT_EQ(d >> 16, (1u << 5) | 1);  // 1980-01-01
        }
        if (z.EntryFilename(i) == "future.txt") {
            EXPECT_EQ(d >> 16, (119u << 9) | (12u << 5) | 31);  // 2099-12-31
        }
    }
}

TEST(Sources, StoredLinkIsExtractedUnderTheUmask) {
    TempDir dir;
    WriteFile(dir / "target.txt", "target");
    fs::create_symlink("target.txt", dir / "link");
    ::chmod((dir / "target.txt").c_str(), 0640);
    // zip -y stores the link itself: mode 0120777, the target's name as data.
    ASSERT_EQ(RunCmd("zip -qy l.zip link target.txt", dir.Path()), 0);
    mode_t old = ::umask(022);
    zip::TQZUnZip z;
    z.SetZipName(dir / "l.zip");
    z.SetDestDir(dir / "out");
    z.DoAll = true;
    int n = z.UnZipFiles();
    ::umask(old);
    EXPECT_EQ(n, 2);
    struct stat sb {};
    ASSERT_EQ(::lstat((dir / "out/link").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(dir / "out/link"), "target.txt");
    // A plain file keeps its stored bits.
    ASSERT_EQ(::lstat((dir / "out/target.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
}

}  // namespace
