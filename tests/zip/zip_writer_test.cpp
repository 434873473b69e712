// The archive writer: archives that other tools test clean, updates, deletes, block
// files, passwords, and failures that leave the old archive as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "zip/test_support.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

// A tree with text, binary, empty, large, spaced, CP437-only and other UTF-8 names.
void MakeTree(const std::string& root) {
    WriteFile(root + "/a.txt", SampleText(70000, 1));
    WriteFile(root + "/bin.dat", SampleBinary(150000, 2));
    WriteFile(root + "/empty", "");
    WriteFile(root + "/sub/deeper/z.txt", SampleText(300, 3));
    WriteFile(root + "/with space/caf\xc3\xa9 \xc3\xbc.txt", "cp437 only\n");
    WriteFile(root + "/with space/\xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 name\n");
}

// Every file below root compared with the same name below other.
void ExpectSameTree(const std::string& root, const std::string& other) {
    auto files = ListFiles(root);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files, ListFiles(other));
    for (const auto& f : files) EXPECT_EQ(ReadFile(root + "/" + f), ReadFile(other + "/" + f)) << f;
}

int AddTree(zip::TQZZip& z, const std::string& root, int level, const std::string& password = {}) {
    z.SetRootDir(root);
    z.SetRelativePaths(true);
    z.PackLevel = level;
    z.Password = password;
    z.FilesList().Clear();
    z.FilesList().Add(">" + root + "/*");
    return z.ZipFiles();
}

const char* kPyTest = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if sys.argv[2:]: z.setpassword(sys.argv[2].encode())
    bad = z.testzip()
    print("bad:", bad)
    sys.exit(1 if bad else 0)
)PY";

// Tests an archive with every tool at hand; the password, when given, opens it.
void ExpectToolsAccept(const std::string& archive, const TempDir& dir, const std::string& password = {}) {
    std::string out;
    std::string p = password.empty() ? "" : " -P '" + password + "'";
    EXPECT_EQ(RunCmd("unzip" + p + " -t '" + archive + "'", {}, &out), 0) << out;
    out.clear();
    p = password.empty() ? " -p-" : " '-p" + password + "'";
    EXPECT_EQ(RunCmd("7z t" + p + " '" + archive + "'", {}, &out), 0) << out;
    WriteFile(dir / "t.py", kPyTest);
    out.clear();
    EXPECT_EQ(RunCmd("/usr/bin/python3 '" + (dir / "t.py") + "' '" + archive + "' " + (password.empty() ? "" : "'" + password + "'"), {}, &out), 0) << out;
    if (password.empty() && HaveTool("bsdtar")) {
        // Streaming: local headers alone must describe every entry.
        out.clear();
        EXPECT_EQ(RunCmd("bsdtar -xOf - < '" + archive + "' > /dev/null", {}, &out), 0) << out;
    }
}

void ExpectOurReaderRestores(const std::string& archive, const std::string& root, const TempDir& dir,
                             const std::string& password = {}) {
    std::string dest = dir / ("out" + std::to_string(rand()));
    fs::create_directories(dest);
    zip::TQZUnZip u;
    u.SetZipName(archive);
    u.Password = password;
    u.DoAll = true;
    u.RecreateDirs = true;
    u.OverwriteMode = zip::TUZOverwriteMode::Always;
    u.SetDestDir(dest);
    int files = int(ListFiles(root).size());
    EXPECT_EQ(u.UnZipFiles(), files);
    ExpectSameTree(root, dest);
}

TEST(ZipWriter, EveryLevelTestsCleanWithOtherTools) {
    TempDir dir;
    MakeTree(dir / "src");
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        std::string archive = dir / (std::string("l").append(std::to_string(level)) + ".zip");
        zip::TQZZip z;
        z.SetZipName(archive);
        EXPECT_EQ(AddTree(z, dir / "src", level), 6);
        ExpectToolsAccept(archive, dir);
        ExpectOurReaderRestores(archive, dir / "src", dir);
    }
}

// Sorting by name makes Entry(i) independent of the folder's listing order, and the map keys
// entries by full stored name, so its size of 6 also shows that no two names collided.
TEST(ZipWriter, StoredNamesAndHeaders) {
    TempDir dir;
    MakeTree(dir / "src");
    zip::TQZZip z;
    z.SetZipName(dir / "n.zip");
    AddTree(z, dir / "src", 6);
    // Sorting must come before the loop below, which reads entries by index and copies each header
    // into the map.
    z.SortEntriesBy(zip::TZipSortMode::ByName);
    std::map<std::string, zip::TZipHeaderInfo> byName;
    for (int i = 0; i < z.EntryCount(); ++i) byName[z.Entry(i)->FullName()] = *z.Entry(i);
    ASSERT_EQ(byName.size(), 6u);
    for (auto& [name, e] : byName) {
        // Stored names must be relative and free of "..", so restoring places every entry under
        // the destination folder.
        EXPECT_NE(name[0], '/');
        EXPECT_EQ(name.find(".."), std::string::npos);
    }
    // Every name beyond ASCII is stored as UTF-8 and marked so, also one that code page
    // 437 could hold: other tools restore only that very name.
    const auto& cp = byName.at("with space/caf\xc3\xa9 \xc3\xbc.txt");
    EXPECT_NE(cp.Flags & zip::FlagUtf8, 0);
    EXPECT_EQ(cp.StoredName(), "with space/caf\xc3\xa9 \xc3\xbc.txt");
    EXPECT_EQ(cp.VersionMadeBy >> 8, 3);
    // a.txt has a pure ASCII name, so it carries no UTF-8 flag: the flag follows the bytes of each
    // name, not a setting of the whole archive.
    EXPECT_EQ(byName.at("a.txt").Flags & zip::FlagUtf8, 0);
    EXPECT_NE(byName.at("with space/\xe6\x97\xa5\xe6\x9c\xac.txt").Flags & zip::FlagUtf8, 0);
    const auto& empty = byName.at("empty");
    // An empty file is stored rather than packed, and it has zero compressed bytes.
    EXPECT_EQ(empty.CompressionMethod, 0);
    EXPECT_EQ(empty.CompressedSize, 0u);
    EXPECT_EQ(byName.at("a.txt").InternalFileAttributes, 1);
    EXPECT_EQ(byName.at("a.txt").Flags & 6, 0);
    // bin.dat, 150000 bytes of sample binary, is packed (method 8), unlike the empty file.
    EXPECT_EQ(byName.at("bin.dat").CompressionMethod, 8);
    // Without stored paths only the file name is kept.
    zip::TQZZip flat;
    // No root folder or relative-path setting is given here, so the writer keeps only the last
    // path component of the source.
    flat.SetZipName(dir / "flat.zip");
    flat.FilesList().Add(dir / "src/sub/deeper/z.txt");
    flat.PackLevel = 1;
    EXPECT_EQ(flat.ZipFiles(), 1);
    EXPECT_EQ(flat.Entry(0)->FullName(), "z.txt");
    // The same flag bits are 0 for a.txt at level 6 and 4 here at level 1, so they depend on the
    // pack level.
    EXPECT_EQ(flat.Entry(0)->Flags & 6, 4);
}

TEST(ZipWriter, PasswordsOpenWithOtherTools) {
    TempDir dir;
    MakeTree(dir / "src");
    // Levels 0 and 6 put a stored and a packed entry under the same password.
    for (int level : {0, 6}) {
        std::string archive = dir / ("p" + std::to_string(level) + ".zip");
        zip::TQZZip z;
        z.SetZipName(archive);
        AddTree(z, dir / "src", level, "s3cret pass");
        // EntryEncrypted must hold for each entry, the empty file included.
        for (int i = 0; i < z.EntryCount(); ++i) EXPECT_TRUE(z.EntryEncrypted(i));
        ExpectToolsAccept(archive, dir, "s3cret pass");
        ExpectOurReaderRestores(archive, dir / "src", dir, "s3cret pass");
        std::string out;
        // A wrong password must make unzip's test fail, which shows that the passing run above
        // really checked the password.
        EXPECT_NE(RunCmd("unzip -P wrong -t '" + archive + "'", {}, &out), 0);
    }
}

TEST(ZipWriter, CommentsSurviveAnUpdate) {
    TempDir dir;
    MakeTree(dir / "src");
    std::string archive = dir / "c.zip";
    {
        zip::TQZZip z;
        z.SetZipName(archive);
        AddTree(z, dir / "src", 6);
        z.SetArchiveComment("archive comment");
        z.SetEntryComment(0, "entry comment");
        // Switching archives saves the changed comments first.
        z.SetZipName(dir / "other.zip");
    }
    // A fresh writer reopens c.zip, so the comments it reads back come from the file and not from
    // the first object's memory.
    WriteFile(dir / "src2/new.txt", "new\n");
    zip::TQZZip z;
    z.SetZipName(archive);
    z.FilesList().Add(dir / "src2/new.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    EXPECT_EQ(z.ArchiveComment(), "archive comment");
    // New names go after the existing entries (see UpdateScenarios), so index 0 is still the entry
    // that got the comment.
    EXPECT_EQ(z.EntryComment(0), "entry comment");
    ExpectToolsAccept(archive, dir);
}

// No file of the writer's left in a folder.
bool NoTemporaries(const std::string& folder) {
    // Temporaries are recognised by the KPZ name prefix; rfind at position 0 is a starts-with
    // test.
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("KPZ", 0) == 0) return false;
    return true;
}

std::vector<std::string> Names(const std::string& archive) { return EntryNames(archive); }

void SetMTime(const std::string& path, time_t t) {
    // Sets both the access and the modification time to t seconds with zero nanoseconds; the
    // result of utimensat is not checked.
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

TEST(ZipWriter, UpdateScenarios) {
    struct Case {
        const char* name;
        zip::TZipAction action;
        bool sourceNewer;
        bool withNewName;
        int added;
        std::vector<std::string> order;
    };
    // Each case gives the action, whether b's new time is later than the archived one, whether d
    // (not yet in the archive) is also listed, how many files ZipFiles should add, and the entry
    // order afterwards.
    const Case cases[] = {
        {"update with an older file adds nothing", zip::TZipAction::zaUpdate, false, false, 0, {"a", "b", "c"}},
        {"update with a newer file replaces in place", zip::TZipAction::zaUpdate, true, true, 2, {"a", "b", "c", "d"}},
        {"replace keeps the position", zip::TZipAction::zaReplace, false, true, 2, {"a", "b", "c", "d"}},
        {"freshen adds no new names", zip::TZipAction::zaFreshen, true, true, 1, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* n : {"a", "b", "c"}) WriteFile(dir / n, std::string(100, n[0]));
        std::string archive = dir / "u.zip";
        zip::TQZZip z;
        z.SetZipName(archive);
        z.SetRootDir(dir.Path());
        for (const char* n : {"a", "b", "c"}) {
            // All three files get the same fixed time before the first ZipFiles, so the later
            // comparison is against a known archived time.
            SetMTime(dir / n, 1700000000);
            z.FilesList().Add(n);
        }
        ASSERT_EQ(z.ZipFiles(), 3);
        std::string before = ReadFile(archive);
        WriteFile(dir / "b", "changed b");
        WriteFile(dir / "d", "new d");
        // 1700000100 is 100 seconds after the archived time, 1690000000 ten million seconds before
        // it.
        SetMTime(dir / "b", c.sourceNewer ? 1700000100 : 1690000000);
        z.FilesList().Clear();
        z.FilesList().Add("b");
        if (c.withNewName) z.FilesList().Add("d");
        z.ZipAction = c.action;
        // Traced: update with an older b adds 0; update with a newer b replaces it and appends d,
        // 2; replace does both whatever the time, 2; freshen replaces b and ignores d, 1.
        EXPECT_EQ(z.ZipFiles(), c.added);
        EXPECT_EQ(Names(archive), c.order);
        if (c.added == 0) {
            // When nothing is added, the archive must not be rewritten at all.
            EXPECT_EQ(ReadFile(archive), before);
        }
        std::string out;
        EXPECT_EQ(RunCmd("unzip -p '" + archive + "' b", {}, &out), 0);
        // b's content shows whether the entry was really replaced, not just counted.
        EXPECT_EQ(out, c.added ? "changed b" : std::string(100, 'b'));
    }
}

TEST(ZipWriter, NamesTheWriterSkips) {
    TempDir dir;
    WriteFile(dir / "x/same.txt", "one");
    WriteFile(dir / "y/same.txt", "two");
    WriteFile(dir / "x/other.txt", "three");
    std::string archive = dir / "x/self.zip";
    zip::TQZZip z;
    z.SetZipName(archive);
    std::vector<std::pair<int, std::string>> skipped;
    std::vector<std::string> missing;
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason r, const std::string& n, int index) {
        EXPECT_EQ(index, -1);
        skipped.emplace_back(r, n);
    };
    z.OnNoSuchFile = [&](rtl::TObject*, const std::string& n) { missing.push_back(n); };
    // Without paths both same.txt files get one stored name: the second is skipped.
    z.FilesList().Add(dir / "x/same.txt");
    z.FilesList().Add(dir / "y/same.txt");
    // Of the three sources, x/same.txt is added, y/same.txt is skipped as srNoOverwrite, and
    // x/missing.txt goes to OnNoSuchFile, which gives a count of 1.
    z.FilesList().Add(dir / "x/missing.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].first, zip::srNoOverwrite);
    EXPECT_EQ(missing.size(), 1u);
    // A wildcard that matches the archive itself never adds it.
    z.FilesList().Clear();
    z.FilesList().Add(dir / "x/*");
    z.ZipAction = zip::TZipAction::zaReplace;
    EXPECT_EQ(z.ZipFiles(), 2);
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"same.txt", "other.txt"}));
    // An unreadable source is skipped with reason 2 when it cannot be opened.
    if (::geteuid() != 0) {
        WriteFile(dir / "x/locked.txt", "no");
        ::chmod((dir / "x/locked.txt").c_str(), 0);
        skipped.clear();
        z.FilesList().Clear();
        z.FilesList().Add(dir / "x/locked.txt");
        EXPECT_EQ(z.ZipFiles(), 0);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].first, zip::srFileOpenError);
    }
    // Exclusions.
    z.FilesList().Clear();
    // y/same.txt matches *.txt, so nothing is added; the exclusion stays set on z afterwards.
    z.ExcludeList().Add("*.txt");
    z.FilesList().Add(dir / "y/same.txt");
    EXPECT_EQ(z.ZipFiles(), 0);
}

TEST(ZipWriter, WildcardPrefixesChooseRecursion) {
    TempDir dir;
    WriteFile(dir / "d/a.txt", "a");
    WriteFile(dir / "d/sub/b.txt", "b");
    WriteFile(dir / "d/c.bin", "c");
    // Traced over d/a.txt, d/sub/b.txt and d/c.bin: ">" finds both .txt files even with Recurse
    // false, "|" finds only a.txt even with Recurse true, and a bare pattern follows Recurse,
    // giving 2 when it is true and 1 when it is false.
    struct Case {
        std::string pattern;
        bool recurse;
        size_t count;
    } cases[] = {{">" + dir / "d/*.txt", false, 2}, {"|" + dir / "d/*.txt", true, 1},
                 {dir / "d/*.txt", true, 2}, {dir / "d/*.txt", false, 1}};
    int i = 0;
    for (const auto& c : cases) {
        zip::TQZZip z;
        z.SetZipName(dir / (std::string("w").append(std::to_string(i++)) + ".zip"));
        // Stored paths keep a.txt and sub/b.txt apart in the archive.
        z.SetStorePaths(true);
        z.Recurse = c.recurse;
        z.FilesList().Add(c.pattern);
        EXPECT_EQ(size_t(z.ZipFiles()), c.count) << c.pattern;
    }
}

TEST(ZipWriter, ArchiveBehindALinkIsUpdatedInPlace) {
    TempDir dir;
    WriteFile(dir / "real/a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    fs::create_directories(dir / "links");
    {
        zip::TQZZip z;
        z.SetZipName(dir / "real/r.zip");
        z.FilesList().Add(dir / "real/a.txt");
        ASSERT_EQ(z.ZipFiles(), 1);
    }
    // The link lives in a different folder from its target, so a temporary placed beside either
    // one shows up in the NoTemporaries checks below.
    fs::create_symlink(dir / "real/r.zip", dir / "links/l.zip");
    zip::TQZZip z;
    z.SetZipName(dir / "links/l.zip");
    z.FilesList().Add(dir / "b.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    // The link must survive as a link, with ZipName still naming it, while the real file gains
    // b.txt.
    EXPECT_TRUE(fs::is_symlink(dir / "links/l.zip"));
    EXPECT_EQ(z.ZipName(), dir / "links/l.zip");
    EXPECT_EQ(z.EntryCount(), 2);
    EXPECT_EQ(Names(dir / "real/r.zip"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(NoTemporaries(dir / "links"));
    EXPECT_TRUE(NoTemporaries(dir / "real"));
}

TEST(ZipWriter, DeleteKeepsTheRestByteForByte) {
    TempDir dir;
    MakeTree(dir / "src");
    std::string archive = dir / "d.zip";
    zip::TQZZip z;
    z.SetZipName(archive);
    AddTree(z, dir / "src", 6);
    z.FilesList().Clear();
    z.FilesList().Add("sub/*");
    z.FilesList().Add("a.txt");
    EXPECT_EQ(z.DeleteFiles(), 2);
    auto names = Names(archive);
    EXPECT_EQ(names.size(), 4u);
    for (const auto& n : names) EXPECT_TRUE(n != "a.txt" && n.rfind("sub/", 0) != 0) << n;
    ExpectToolsAccept(archive, dir);
    z.FilesList().Clear();
    // A pattern that matches no entry deletes nothing, and the archive must stay byte for byte the
    // same.
    z.FilesList().Add("nothing*");
    std::string before = ReadFile(archive);
    EXPECT_EQ(z.DeleteFiles(), 0);
    EXPECT_EQ(ReadFile(archive), before);
}

TEST(ZipWriter, KeptEntriesKeepExtraFieldsAndDataDescriptors) {
    if (!HaveTool("zip")) GTEST_SKIP() << "no zip";
    TempDir dir;
    WriteFile(dir / "one.txt", SampleText(5000, 1));
    std::string archive = dir / "k.zip";
    // Info-ZIP writes extra fields; streaming from a pipe adds a data descriptor.
    ASSERT_EQ(RunCmd("zip -q k.zip one.txt && cat one.txt | zip -q -fz- k.zip -", dir.Path()), 0);
    WriteFile(dir / "two.txt", "two");
    zip::TQZZip z;
    z.SetZipName(archive);
    z.FilesList().Add(dir / "two.txt");
    EXPECT_EQ(z.ZipFiles(), 1);
    // The kept entries stay first and in their order, and two.txt is appended after them.
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"one.txt", "-", "two.txt"}));
    ExpectToolsAccept(archive, dir);
    std::string out;
    EXPECT_EQ(RunCmd("unzip -p '" + archive + "' -", {}, &out), 0);
    // The streamed entry's data must still read back intact after the writer has rewritten the
    // archive around it.
    EXPECT_EQ(out, SampleText(5000, 1));
}

TEST(ZipWriter, BlockFiles) {
    TempDir dir;
    WriteFile(dir / "src/big.dat", SampleBinary(500000, 4));
    WriteFile(dir / "src/text.txt", SampleText(300000, 5));
    WriteFile(dir / "src/small.txt", "small");
    zip::TMultiZipInfo blocks;
    blocks.MultiMode = zip::TMultiMode::mmBlocks;
    // Block limits: the first block holds at most 100000 bytes and every later one at most 150000,
    // as the loop below checks.
    blocks.FirstBlockSize = 100000;
    blocks.BlockSize = 150000;
    zip::TQZZip z;
    z.SetMultiZipInfo(blocks);
    z.SetZipName(dir / "set.zip");
    z.PackLevel = 6;
    EXPECT_EQ(AddTree(z, dir / "src", 6), 3);
    // The component now names the last block, which holds the directory.
    int last = std::atoi(rtl::ExtractFileExt(z.ZipName()).c_str() + 1);
    EXPECT_GE(last, 3);
    // No file keeps the plain set.zip name, because every block, the last included, is numbered.
    EXPECT_FALSE(Exists(dir / "set.zip"));
    std::string ren;
    for (int v = 1; v <= last; ++v) {
        std::string name = dir / rtl::Format("set.%03d", v);
        ASSERT_TRUE(Exists(name)) << name;
        EXPECT_LE(fs::file_size(name), v == 1 ? 100000u : 150000u);
        // Renames the blocks to split names: with last 4, set.001 to set.003 become s.z01 to s.z03
        // and set.004 becomes s.zip; each mv ends in &&, and "true" closes the chain below.
        ren += "mv " + rtl::Format("set.%03d ", v) + (v == last ? std::string("s.zip") : rtl::Format("s.z%02d", v)) + " && ";
    }
    // Our reader opens the whole set through the last block's name.
    ExpectOurReaderRestores(z.ZipName(), dir / "src", dir);
    // Info-ZIP joins the renamed set into one archive that tests clean.
    ASSERT_EQ(RunCmd(ren + "true", dir.Path()), 0);
    std::string out;
    // zip -s 0 joins the split archive into one unsplit file, which --out names.
    EXPECT_EQ(RunCmd("zip -q -s 0 s.zip --out joined.zip", dir.Path(), &out), 0) << out;
    ExpectToolsAccept(dir / "joined.zip", dir);
    // A total under the first block size gives one plain archive; spanning has no
    // diskettes here and writes block files too.
    blocks.MultiMode = zip::TMultiMode::mmSpan;
    zip::TQZZip one;
    one.SetMultiZipInfo(blocks);
    one.SetZipName(dir / "one.zip");
    one.FilesList().Add(dir / "src/small.txt");
    EXPECT_EQ(one.ZipFiles(), 1);
    EXPECT_EQ(one.ZipName(), dir / "one.zip");
    // small.txt fits in the first block, so no numbered block is made.
    EXPECT_FALSE(Exists(dir / "one.001"));
    ExpectToolsAccept(dir / "one.zip", dir);
}

TEST(ZipWriter, FailedWritesLeaveTheArchiveAsItWas) {
    TempDir dir;
    MakeTree(dir / "src");
    std::string archive = dir / "f.zip";
    {
        zip::TQZZip z;
        z.SetZipName(archive);
        z.FilesList().Add(dir / "src/a.txt");
        ASSERT_EQ(z.ZipFiles(), 1);
    }
    std::string before = ReadFile(archive);
    WriteFile(dir / "src/extra.dat", SampleBinary(300000, 9));
    // The update runs in a child whose file size limit stops the temporary file at
    // a different point each time: every write fails once.
    int failures = 0;
    // The limit steps by 97 from 0 to 1940, then by 9973 from 2037 to 251362, giving 47 children:
    // fine-grained near the start of the file and coarse further on.
    for (int64_t limit = 0; limit < 260000; limit += limit < 2000 ? 97 : 9973) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // With SIGXFSZ ignored, a write past the limit returns an error that the writer must
            // handle, instead of killing the child.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            int rc = 0;
            try {
                zip::TQZZip z;
                z.SetZipName(archive);
                // Dispose deletes the sources only after a successful update, so a failed run must
                // leave extra.dat in place.
                z.Dispose = true;
                z.SetStorePaths(true);
                z.Recurse = true;
                z.FilesList().Add(dir / "src/*");
                z.ZipFiles();
            } catch (const rtl::Exception&) {
                // Exit 3 marks a failure thrown as rtl::Exception; a run that fits within the
                // limit exits 0 and is not checked further.
                rc = 3;
            }
            ::_exit(rc);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A child killed by a signal fails the test here, so every failure has to surface as an
        // exception.
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == 3) {
            ++failures;
            EXPECT_EQ(ReadFile(archive), before) << limit;
            EXPECT_TRUE(NoTemporaries(dir.Path())) << limit;
            EXPECT_TRUE(Exists(dir / "src/extra.dat")) << limit;
        }
    }
    // Most of the 47 limits are too small for the update, so more than 20 runs must fail.
    EXPECT_GT(failures, 20);
    // Without a limit the same update succeeds and only then deletes the sources.
    zip::TQZZip z;
    z.SetZipName(archive);
    z.Dispose = true;
    z.FilesList().Add(dir / "src/extra.dat");
    EXPECT_EQ(z.ZipFiles(), 1);
    EXPECT_FALSE(Exists(dir / "src/extra.dat"));
    EXPECT_TRUE(NoTemporaries(dir.Path()));
}

TEST(ZipWriter, CanceledRunLeavesNothing) {
    TempDir dir;
    MakeTree(dir / "src");
    zip::TQZZip z;
    z.SetZipName(dir / "new.zip");
    // The callback receives 6 files and their summed size, which is over 200000 for this tree;
    // setting stop cancels the run before any entry is written.
    z.OnStartZipInfo = [](rtl::TObject*, int n, int64_t total, zip::TEndCentral&, bool& stop) {
        EXPECT_EQ(n, 6);
        EXPECT_GT(total, 200000);
        stop = true;
    };
    // The cancel is thrown as EUserCanceled, and the new archive must not be left on disk.
    EXPECT_THROW(AddTree(z, dir / "src", 6), zip::EUserCanceled);
    EXPECT_FALSE(Exists(dir / "new.zip"));
    EXPECT_TRUE(NoTemporaries(dir.Path()));
}

TEST(ZipWriter, SourceChangingWhileReadIsReported) {
    TempDir dir;
    std::string src = dir / "grow.log";
    WriteFile(src, SampleText(400000, 2));
    // Each password value tests one kind of change: the empty one appends, which changes the size;
    // "pw" overwrites 23 bytes starting 100 bytes before the end, keeping the size.
    for (const std::string password : {"", "pw"}) {
        zip::TQZZip z;
        z.SetZipName(dir / "g.zip");
        z.Password = password;
        bool grown = false;
        // grown limits the change to a single time, at the first progress report.
        z.OnFilePercentDone = [&](rtl::TObject*, int) {
            if (grown) return;
            grown = true;
            // Another program writes to the file while it is being compressed.
            // Appended, or (same size) overwritten near the end, which only the CRC shows.
            FILE* f = std::fopen(src.c_str(), password.empty() ? "a" : "r+");
            if (!password.empty()) std::fseek(f, -100, SEEK_END);
            std::fputs("written by someone else", f);
            std::fclose(f);
        };
        z.FilesList().Add(src);
        // Either change is thrown as EFatalUnzipError, and since g.zip did not exist before the
        // run, it must not exist after it.
        EXPECT_THROW(z.ZipFiles(), zip::EFatalUnzipError) << password;
        EXPECT_FALSE(Exists(dir / "g.zip"));
        EXPECT_TRUE(NoTemporaries(dir.Path()));
    }
}

// The data of an entry as it lies in the archive, after its local header.
std::string RawData(const std::string& archive, const zip::TZipHeaderInfo& e) {
    // The local header has 30 fixed bytes, followed by the name and extra field, whose lengths are
    // the little-endian 16-bit values at offsets 26 and 28; for example, a 7-byte name with no
    // extra field puts the data at offset plus 37.
    size_t at = e.RelativeOffsetOfLocalHeader;
    EXPECT_LE(at + 30, archive.size());
    auto le16 = [&](size_t p) { return size_t(uint8_t(archive[p])) | size_t(uint8_t(archive[p + 1])) << 8; };
    size_t data = at + 30 + le16(at + 26) + le16(at + 28);
    EXPECT_LE(data + e.CompressedSize, archive.size());
    return archive.substr(data, e.CompressedSize);
}

TEST(ZipWriter, ManyFilesKeepOrderBytesAndEvents) {
    // Enough files for them to be packed ahead of their turn: the archive and the events
    // must be those of packing each in turn.
    TempDir dir;
    std::vector<std::string> names;
    // Sixty files with sizes i*i*97 mod 90000 (i=10 gives 9700, and i=0 gives an empty f00.txt);
    // every fifth file (i=4, 9, ...) is .raw, and multiples of 3 are binary.
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.%s", i, i % 5 == 4 ? "raw" : "txt");
        size_t size = size_t(i * i * 97 % 90000);
        WriteFile(dir / ("src/" + std::string(name)), i % 3 ? SampleText(size, uint32_t(i)) : SampleBinary(size, uint32_t(i)));
        names.push_back(name);
    }
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        // f07.txt is recreated at each level, because the previous level's OnStartZipInfo deleted
        // it.
        WriteFile(dir / "src/f07.txt", "back again\n");
        std::string archive = dir / ("m" + std::to_string(level) + ".zip");
        zip::TQZZip z;
        z.SetZipName(archive);
        // Entries named *.raw must be stored, never compressed.
        z.NoCompressList().Add("*.raw");
        std::vector<std::string> started, ended, skipped;
        std::map<std::string, std::vector<int>> percents;
        std::string current;
        z.OnStartZipInfo = [&](rtl::TObject*, int n, int64_t, zip::TEndCentral&, bool&) {
            EXPECT_EQ(n, 60);
            // Gone by the time it is read: skipped as it is when added in turn.
            std::filesystem::remove(dir / "src/f07.txt");
        };
        z.OnStartZip = [&](rtl::TObject*, const std::string& n, zip::TZipHeaderInfo& h, bool& skip) {
            current = rtl::ExtractFileName(n);
            started.push_back(current);
            // f11 is skipped here, so it starts but never ends; f07 is already gone, so it never
            // starts and is reported skipped with srFileOpenError; 60 files minus these two gives
            // 58.
            skip = current == "f11.txt";
            // Renamed to a name that must not be compressed: stored, not packed as planned.
            if (current == "f12.txt") h.SetFileName("f12.raw");
        };
        z.OnFilePercentDone = [&](rtl::TObject*, int pct) { percents[current].push_back(pct); };
        z.OnEndZip = [&](rtl::TObject*, const std::string& n, int64_t, int64_t, int64_t) {
            ended.push_back(rtl::ExtractFileName(n));
            EXPECT_EQ(ended.back(), current);
        };
        z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason r, const std::string& n, int) {
            EXPECT_EQ(r, zip::srFileOpenError);
            skipped.push_back(rtl::ExtractFileName(n));
        };
        EXPECT_EQ(AddTree(z, dir / "src", level), 58);
        // Whatever order the folder lists them in, every file but the vanished one starts,
        // and all but the skipped one end, in that same order.
        std::vector<std::string> expectStarted, expectEnded;
        for (const auto& n : names)
            if (n != "f07.txt") expectStarted.push_back(n);
        // started is sorted before the comparison because the folder order is not fixed, while
        // ended must follow started exactly.
        std::vector<std::string> sorted = started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expectStarted);
        for (const auto& n : started)
            if (n != "f11.txt") expectEnded.push_back(n);
        EXPECT_EQ(ended, expectEnded);
        EXPECT_EQ(skipped, std::vector<std::string>{"f07.txt"});
        // Each file's progress must rise to exactly 100 and never go back.
        for (const auto& n : expectEnded) {
            ASSERT_FALSE(percents[n].empty()) << n;
            EXPECT_EQ(percents[n].back(), 100) << n;
            EXPECT_TRUE(std::is_sorted(percents[n].begin(), percents[n].end())) << n;
        }
        // Entries in list order, each holding exactly what the deflater makes of its file.
        std::string bytes = ReadFile(archive);
        ASSERT_EQ(z.EntryCount(), 58);
        for (int i = 0; i < z.EntryCount(); ++i) {
            const zip::TZipHeaderInfo& e = *z.Entry(i);
            std::string source = expectEnded[size_t(i)];
            SCOPED_TRACE(source);
            std::string plain = ReadFile(dir / ("src/" + source));
            // An entry is stored when its final name ends in .raw (the renamed f12 included) or
            // its source is empty.
            bool stored = e.FileName().ends_with(".raw") || plain.empty();
            EXPECT_EQ(e.FileName(), source == "f12.txt" ? "f12.raw" : source);
            if (stored) {
                EXPECT_EQ(e.CompressionMethod, 0);
                EXPECT_EQ(RawData(bytes, e), plain);
                continue;
            }
            std::string packed = OurDeflate(plain, level);
            // Packed bytes must equal OurDeflate at the same level, so packing a file ahead of its
            // turn must give the same bytes as packing it in turn.
            EXPECT_TRUE(RawData(bytes, e) == packed);
        }
        ExpectToolsAccept(archive, dir);
    }
}

TEST(ZipWriter, RoundTripOverSystemHeaders) {
    // A real tree of this machine: every entry restored by our reader and by zlib (Python).
    std::string tree = "/usr/include/linux";
    // The test is skipped on machines without this folder.
    if (!fs::is_directory(tree)) GTEST_SKIP() << "no " << tree;
    TempDir dir;
    zip::TQZZip z;
    z.SetZipName(dir / "inc.zip");
    z.SetRootDir(tree);
    z.SetRelativePaths(true);
    z.FilesList().Add(">" + tree + "/*");
    int n = z.ZipFiles();
    EXPECT_GT(n, 100);
    ExpectToolsAccept(dir / "inc.zip", dir);
    std::string dest = dir / "x";
    fs::create_directories(dest);
    zip::TQZUnZip u;
    u.SetZipName(dir / "inc.zip");
    u.DoAll = true;
    u.RecreateDirs = true;
    u.SetDestDir(dest);
    // Our reader must restore every added file, and each restored file is then compared with its
    // source in the tree.
    EXPECT_EQ(u.UnZipFiles(), n);
    for (const auto& f : ListFiles(dest)) EXPECT_EQ(ReadFile(dest + "/" + f), ReadFile(tree + "/" + f)) << f;
}

}  // namespace

namespace {

TEST(QzzipWrite, CommandsAndExitStatus) {
    TempDir dir;
    MakeTree(dir / "src");
    // QZZIP_EXE is quoted so that a path with spaces stays a single shell argument.
    const std::string q = std::string("'") + QZZIP_EXE + "' ";
    std::string out;
    auto run = [&](const std::string& args) {
        out.clear();
        return RunCmd(q + args, dir.Path(), &out);
    };
    // Exit status is 0 on success, 1 when a listed name was missing or matched nothing, and 2 on
    // usage errors or an archive that cannot be written.
    EXPECT_EQ(run("add t.zip -recurse -level 9 src"), 0) << out;
    EXPECT_NE(out.find("6 files added"), std::string::npos) << out;
    ExpectToolsAccept(dir / "t.zip", dir);
    std::vector<std::string> names = Names(dir / "t.zip");
    EXPECT_NE(std::find(names.begin(), names.end(), "src/sub/deeper/z.txt"), names.end());
    // Nothing newer: nothing added, the archive as it was.
    std::string before = ReadFile(dir / "t.zip");
    EXPECT_EQ(run("update t.zip -recurse src"), 0) << out;
    EXPECT_NE(out.find("0 files added"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir / "t.zip"), before);
    WriteFile(dir / "new.txt", "new");
    // freshen only replaces names that already exist, so new.txt, absent from the archive, is not
    // added and 6 entries remain.
    EXPECT_EQ(run("freshen t.zip new.txt"), 0) << out;
    EXPECT_EQ(Names(dir / "t.zip").size(), 6u);
    EXPECT_EQ(run("add t.zip -password pw new.txt"), 0) << out;
    EXPECT_EQ(RunCmd("unzip -P pw -t t.zip new.txt", dir.Path()), 0);
    EXPECT_EQ(run("delete t.zip 'src/sub/*' new.txt"), 0) << out;
    EXPECT_NE(out.find("2 entries deleted"), std::string::npos) << out;
    EXPECT_EQ(run("delete t.zip nothing.here"), 1) << out;
    // A missing source is reported; the rest is added.
    EXPECT_EQ(run("add t.zip missing.txt new.txt"), 1) << out;
    EXPECT_NE(out.find("no such file"), std::string::npos) << out;
    // Failures: no folder for the archive, an archive that is not one.
    EXPECT_EQ(run("add nofolder/t.zip new.txt"), 2) << out;
    WriteFile(dir / "bad.zip", std::string(100, 'x'));
    EXPECT_EQ(run("add bad.zip new.txt"), 2) << out;
    // The failed add must leave the file that is not an archive untouched.
    EXPECT_EQ(ReadFile(dir / "bad.zip"), std::string(100, 'x'));
    EXPECT_EQ(run("add"), 2);
    // A level of 12 is rejected as a usage error with exit status 2.
    EXPECT_EQ(run("add t.zip -level 12 new.txt"), 2);
    EXPECT_TRUE(NoTemporaries(dir.Path()));
}

}  // namespace
