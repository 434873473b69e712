// Updates that meet each other or die halfway: two updates of one archive run one after
// the other, and a killed update leaves nothing beside the archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "test_support/zip_sample.h"
#include "zip/test_support.h"
#include "zip/unzip.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Whether the folder's file system makes unnamed files (O_TMPFILE).
bool HasUnnamedFiles(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST(UpdateSafety, UpdatesAtOnceKeepEveryFile) {
    TempDir dir;
    constexpr int kUpdates = 6;
    std::set<std::string> expected;
    std::string script;
    for (int i = 0; i < kUpdates; ++i) {
        std::string name = "c" + std::to_string(i) + ".bin";
        WriteFile(dir / ("src/" + name), SampleBinary(400000, uint32_t(i + 1)));
        expected.insert(name);
        // Each update reports its own status in a file of its own.
        script += "(" + kQzzip + "add ../cc.zip " + name + "; echo $? > ../rc" + std::to_string(i) + ") & ";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove(dir / "cc.zip");
        ASSERT_EQ(RunCmd("(" + script + "wait)", dir / "src"), 0);
        for (int i = 0; i < kUpdates; ++i) EXPECT_EQ(ReadFile(dir / ("rc" + std::to_string(i))), "0\n") << i;
        EXPECT_EQ(Names(dir / "cc.zip"), expected);
        EXPECT_EQ(RunCmd("unzip -tq cc.zip", dir.Path()), 0);
    }
}

// Runs work in a child process that stops for good where work calls its argument (once
// the run is under way), and kills it there.
void KillHalfway(const std::function<void(const std::function<void()>& stopHere)>& work) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        try {
            work([&] {
                char c = 1;
                (void)!::write(pipeFds[1], &c, 1);
                for (;;) ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    char c = 0;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);  // the run is under way
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// An update of archive killed once the first file is being added.
void KillUpdateHalfway(const std::string& archive, const std::vector<std::string>& files) {
    KillHalfway([&](const std::function<void()>& stopHere) {
        zip::TQZZip z;
        z.SetZipName(archive);
        for (const auto& f : files) z.FilesList().Add(f);
        z.OnStartZip = [&](rtl::TObject*, const std::string&, zip::TZipHeaderInfo&, bool&) { stopHere(); };
        z.ZipFiles();
    });
}

TEST(UpdateSafety, KilledUpdateLeavesNothingBehind) {
    TempDir dir;
    WriteFile(dir / "src/a.txt", SampleText(300000, 1));
    WriteFile(dir / "src/b.txt", SampleText(300000, 2));
    fs::create_directories(dir / "arc");
    std::string archive = dir / "arc/t.zip";
    {
        zip::TQZZip z;
        z.SetZipName(archive);
        z.FilesList().Add(dir / "src/a.txt");
        ASSERT_EQ(z.ZipFiles(), 1);
    }
    std::string before = ReadFile(archive);
    KillUpdateHalfway(archive, {dir / "src/b.txt"});
    EXPECT_EQ(FolderNames(dir / "arc"), std::set<std::string>{"t.zip"});
    EXPECT_EQ(ReadFile(archive), before);
    // The next update goes through as if nothing had happened.
    zip::TQZZip z;
    z.SetZipName(archive);
    z.FilesList().Add(dir / "src/b.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    EXPECT_EQ(Names(archive), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(FolderNames(dir / "arc"), std::set<std::string>{"t.zip"});
}

TEST(UpdateSafety, StaleTemporariesOfOurNamingAreRemovedByTheNextUpdate) {
    // Where a file system has no unnamed files, a killed update leaves a named one.
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    for (const char* n : {"KPZa1B2c3", "KPZzzzzzz"}) WriteFile(dir / n, std::string(1000, 'x'));
    for (const char* n : {"KPZ12345", "KPZ1234567", "KPZabc.txt", "kpzabcdef", "xKPZabcdef"}) WriteFile(dir / n, "keep");
    fs::create_directories(dir / "KPZfolder");
    zip::TQZZip z;
    z.SetZipName(dir / "t.zip");
    z.FilesList().Add(dir / "a.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"KPZ12345", "KPZ1234567", "KPZabc.txt", "KPZfolder",
                                                              "a.txt", "kpzabcdef", "t.zip", "xKPZabcdef"}));
}

}  // namespace

namespace {

// Runs a shell command line as nobody when the superuser runs the tests (who may read any
// folder); empty when that user cannot be taken.
std::string AsUnprivileged() {
    if (::geteuid() != 0) return " ";
    return HaveTool("setpriv") ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

}  // namespace

// A folder that may be written but not read (mode 0333) cannot be opened to be locked;
// parallel updates of an archive in it still wait for each other and keep every file.
TEST(UpdateSafety, ParallelAddsIntoAWriteOnlyFolderKeepEveryFile) {
    std::string as = AsUnprivileged();
    if (as.empty()) GTEST_SKIP() << "setpriv is needed to leave the superuser's rights";
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    constexpr int kUpdates = 20;
    std::set<std::string> expected;
    std::string script;
    for (int i = 0; i < kUpdates; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        WriteFile(dir / ("src/" + name), SampleText(20000, uint32_t(i + 1)));
        expected.insert(name);
        script += "(" + kQzzip + "add ../arc/w.zip " + name + "; echo $? > ../rc/" + std::to_string(i) + ") & ";
    }
    WriteFile(dir / "adds.sh", "(" + script + "wait)\n");
    fs::permissions(dir / "src", fs::perms::all);
    fs::create_directories(dir / "rc");
    fs::permissions(dir / "rc", fs::perms::all);
    fs::create_directories(dir / "arc");
    ASSERT_EQ(::chmod((dir / "arc").c_str(), 0333), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(RunCmd(as + "sh ../adds.sh", dir / "src"), 0);
        for (int i = 0; i < kUpdates; ++i) EXPECT_EQ(ReadFile(dir / ("rc/" + std::to_string(i))), "0\n") << i;
        ASSERT_EQ(::chmod((dir / "arc").c_str(), 0755), 0);
        EXPECT_EQ(Names(dir / "arc/w.zip"), expected);
        // the lock file goes with the last update
        EXPECT_EQ(FolderNames(dir / "arc"), std::set<std::string>{"w.zip"});
        fs::remove(dir / "arc/w.zip");
        ASSERT_EQ(::chmod((dir / "arc").c_str(), 0333), 0);
    }
}

// Where no lock can be had the update is refused, and the archive stays as it was.
TEST(UpdateSafety, AnUpdateWithoutALockIsRefused) {
    TempDir dir;
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    fs::create_directories(dir / "w");
    ASSERT_EQ(RunCmd(kQzzip + "add w/t.zip a.txt", dir.Path()), 0);
    std::string before = ReadFile(dir / "w/t.zip");
    ASSERT_EQ(::mkfifo((dir / "w/.qzzip.lock").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "w").c_str(), 0333), 0);
    std::string out;
    EXPECT_EQ(RunCmd(kQzzip + "add w/t.zip b.txt", dir.Path(), &out), 2);
    ::chmod((dir / "w").c_str(), 0755);
    EXPECT_NE(out.find("qzzip: Cannot lock the archive's folder for the update: w/.qzzip.lock: named pipe"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(dir / "w/t.zip"), before);
}

// An extraction killed while it writes leaves no file behind where the file system has
// unnamed files; elsewhere the next extraction into that folder removes what it left.
// Temporaries of our naming that another run holds, or that belong to somebody else, stay.
TEST(UpdateSafety, KilledExtractionsLeaveNothingTheNextOneKeeps) {
    TempDir dir;
    WriteFile(dir / "src/big.bin", SampleBinary(3000000, 5));
    WriteFile(dir / "src/sub/x.txt", "x");
    ASSERT_EQ(RunCmd("zip -q0r ../t.zip big.bin sub", dir / "src"), 0);
    // killed once the first block of data is written
    KillHalfway([&](const std::function<void()>& stopHere) {
        zip::TQZUnZip z;
        z.SetZipName(dir / "t.zip");
        z.SetDestDir(dir / "out");
        z.DoAll = true;
        z.OnFilePercentDone = [&](rtl::TObject*, int) { stopHere(); };
        z.UnZipFiles();
    });
    // Where the file system has unnamed files nothing at all; elsewhere the one temporary
    // of the entry being written, and never the entry's own name.
    const std::set<std::string> left = FolderNames(dir / "out");
    if (HasUnnamedFiles(dir / "out")) {
        EXPECT_TRUE(left.empty()) << *left.begin();
    } else {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.begin()->rfind(".qzunzip.", 0), 0u) << *left.begin();
    }

    // What a run on a file system without unnamed files leaves, and what must stay.
    WriteFile(dir / "out/.qzunzip.Ab12Cd", std::string(5000, 's'));
    WriteFile(dir / "out/sub/.qzunzip.zz9ZZ9", "stale");
    const std::set<std::string> keep = {".qzunzip.Held01", ".qzunzip.short", ".qzunzip.toolong1", "qzunzip.abcdef"};
    for (const auto& n : keep) WriteFile(dir / ("out/" + n), "keep");
    int held = ::open((dir / "out/.qzunzip.Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a live run holds its own
    std::set<std::string> expected = keep;
    if (::geteuid() == 0) {
        WriteFile(dir / "out/.qzunzip.Other1", "somebody else's");
        ASSERT_EQ(::chown((dir / "out/.qzunzip.Other1").c_str(), 65534, 65534), 0);
        expected.insert(".qzunzip.Other1");
    }
    zip::TQZUnZip z;
    z.SetZipName(dir / "t.zip");
    z.SetDestDir(dir / "out");
    z.DoAll = true;
    z.RecreateDirs = true;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    EXPECT_EQ(z.UnZipFiles(), 2);
    ::close(held);
    expected.insert({"big.bin", "sub"});
    EXPECT_EQ(FolderNames(dir / "out"), expected);
    EXPECT_EQ(FolderNames(dir / "out/sub"), std::set<std::string>{"x.txt"});
    EXPECT_EQ(ReadFile(dir / "out/big.bin"), ReadFile(dir / "src/big.bin"));
}
