// Updates that meet each other or die halfway: two updates of one archive run one after
// the other, and a killed update leaves nothing beside the archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "zip/test_support.h"
#include "zip/unzip.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

std::set<std::string> Names(const std::string& archive) {
    zip::TQZUnZip u;
    u.SetZipName(archive);
    u.ReadDirectory();
    std::set<std::string> names;
    for (int i = 0; i < u.EntryCount(); ++i) names.insert(u.Entry(i)->FullName());
    return names;
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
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

// Runs an update of archive in a child process that stops for good in the middle of it
// (once the first file is being added) and is then killed.
void KillUpdateHalfway(const std::string& archive, const std::vector<std::string>& files) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        zip::TQZZip z;
        z.SetZipName(archive);
        for (const auto& f : files) z.FilesList().Add(f);
        z.OnStartZip = [&](rtl::TObject*, const std::string&, zip::TZipHeaderInfo&, bool&) {
            char c = 1;
            (void)!::write(pipeFds[1], &c, 1);
            for (;;) ::pause();
        };
        try {
            z.ZipFiles();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    char c = 0;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);  // the update is under way
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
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
