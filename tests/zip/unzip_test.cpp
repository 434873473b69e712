// TQZUnZip: directory caching, accessors, comments, selection, destinations, overwrite
// rules, events and file attributes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "test_support/zip_sample.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;

// Checks the accessors of each entry, comments read on demand, which setters mark the end record
// as modified, and the out-of-range error.
TEST(UnZipDirectory, AccessorsCommentsAndRange) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 5);
    EXPECT_EQ(z.EntryFilename(1), "a.txt");
    EXPECT_EQ(z.EntryPathname(1), "docs/");
    EXPECT_EQ(z.EntryUnCompressedSize(2), 8u);
    EXPECT_FALSE(z.EntryEncrypted(0));
    int y, m, dd;
    // The date is folded into one number, so 2020, 6, 15 becomes 20200615 and one comparison
    // checks all three parts.
    rtl::DecodeDate(z.EntryDateTime(0), y, m, dd);
    EXPECT_EQ(y * 10000 + m * 100 + dd, 20200615);
    // Comments are read on demand.
    EXPECT_FALSE(z.Entry(0)->CommentLoaded());
    EXPECT_EQ(z.EntryComment(0), "first");
    EXPECT_EQ(z.EntryComment(1), "");
    EXPECT_EQ(z.ArchiveComment(), "archive note");
    EXPECT_EQ(z.EndCentral().Modified, 0);
    // Setting an entry comment to the text it already has leaves Modified at 0, while a different
    // archive comment sets it to 1.
    z.SetEntryComment(0, "first");
    EXPECT_EQ(z.EndCentral().Modified, 0);
    z.SetArchiveComment("changed");
    EXPECT_EQ(z.EndCentral().Modified, 1);
    try {
        // Index 5 is one past the last of the five entries; FAIL is reached only if the accessor
        // returns instead of throwing EListError.
        z.EntryFilename(5);
        FAIL();
    } catch (const rtl::EListError& e) {
        EXPECT_EQ(e.Message, "Index 5 is out of range");
    }
}

// Checks the sorted views, that re-reading or re-setting the same name keeps the cached entries,
// and that an in-place rewrite is still noticed.
TEST(UnZipDirectory, SortedViewsAndTheUnchangedArchiveKeepsItsList) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.ReadDirectory();
    // The pointer is kept so the test can show that ByNone restores the very same entry object.
    zip::TZipHeaderInfo* first = z.Entry(0);
    z.SortEntriesBy(zip::TZipSortMode::ByName);
    EXPECT_EQ(z.EntryFilename(0), "a.txt");
    EXPECT_EQ(z.EntryPathname(0), "");
    EXPECT_EQ(z.EntryPathname(4), "Projects/src/");
    z.SortEntriesBy(zip::TZipSortMode::ByUnCompressedSize);
    EXPECT_EQ(z.EntryFilename(0), "a.txt");  // "docs alpha", 10 bytes
    EXPECT_EQ(z.EntryPathname(0), "docs/");
    z.SortEntriesBy(zip::TZipSortMode::ByNone);
    EXPECT_EQ(z.Entry(0), first);

    // The same name keeps the list; the name in another letter case is another file here.
    z.ReadDirectory();
    // Re-reading the unchanged file keeps the same entry objects.
    EXPECT_EQ(z.Entry(0), first);
    z.SetZipName(z.ZipName());
    EXPECT_EQ(z.EntryCount(), 5);
    std::string upper = z.ZipName();
    // Replacing the last five characters with T.ZIP gives a name that differs only in letter case;
    // the file system treats it as another, missing file, so no entries are listed, while ZipName
    // keeps the text as given.
    upper.replace(upper.size() - 5, 5, "T.ZIP");
    z.SetZipName(upper);
    EXPECT_EQ(z.ZipName(), upper);
    EXPECT_EQ(z.EntryCount(), 0);

    // A rewrite in place with the same size and the old modification time is still noticed.
    std::string name = d / "t.zip";
    z.SetZipName(name);
    z.ReadDirectory();
    std::string bytes = ReadFile(name);
    struct stat before;
    ::stat(name.c_str(), &before);
    // Rename the first entry in the central directory, keeping every size.
    size_t central = bytes.find("PK\x01\x02");
    // The search starts at the central record, so only the central copy of a.txt is renamed; the
    // local header keeps the old name and the file keeps its size.
    bytes.replace(bytes.find("a.txt", central), 5, "z.txt");
    WriteFile(name, bytes);
    // Restoring the old access and modification times leaves size and mtime as they were when
    // cached, so only the content differs.
    struct timespec ts[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, name.c_str(), ts, 0);
    z.ReadDirectory();
    EXPECT_EQ(z.EntryFilename(0), "z.txt");
}

// Collects what the hooked events report; -1 marks a counter whose event never fired.
struct Events {
    std::vector<std::string> started, ended;
    std::vector<std::pair<zip::TSkipReason, std::string>> skipped;
    int infoCount = -1;
    int64_t infoBytes = -1;
    int complete = -1;
    std::vector<int> total;
};

void Hook(zip::TQZUnZip& z, Events& r) {
    // Each handler writes into r by reference, so r must outlive every extraction made while the
    // handlers are set.
    z.OnStartUnZipInfo = [&](rtl::TObject*, int n, int64_t bytes, bool&) { r.infoCount = n, r.infoBytes = bytes; };
    z.OnStartUnZip = [&](rtl::TObject*, int, std::string& name, bool&) { r.started.push_back(name); };
    z.OnEndUnZip = [&](rtl::TObject*, int, const std::string& name) { r.ended.push_back(name); };
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason why, const std::string& n, int) { r.skipped.emplace_back(why, n); };
    z.OnUnZipComplete = [&](rtl::TObject*, int n) { r.complete = n; };
    z.OnTotalPercentDone = [&](rtl::TObject*, int p) { r.total.push_back(p); };
}

// Selects by wildcard and checks the counts, event totals and where the files land, with and
// without RecreateDirs.
TEST(UnZipSelection, PatternsMatchFolderAndName) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.SetDestDir(d / "out/");
    // SetDestDir drops the trailing slash.
    EXPECT_EQ(z.DestDir(), d / "out");
    z.FilesList().Add("*.txt");
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    Events r;
    Hook(z, r);
    EXPECT_EQ(z.UnZipFiles(), 2);
    // Two entries match *.txt, with 15 uncompressed bytes between them: 10 for docs alpha and 5
    // for alpha.
    EXPECT_EQ(r.infoCount, 2);
    EXPECT_EQ(r.infoBytes, 15);
    EXPECT_EQ(r.complete, 2);
    ASSERT_FALSE(r.total.empty());
    EXPECT_EQ(r.total.back(), 100);
    // Without RecreateDirs both land in the destination itself, the second over the first.
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "docs alpha");
    EXPECT_TRUE(r.skipped.empty());

    // A bare name with RecreateDirs extracts only the root-level a.txt, so a pattern without a
    // folder does not match docs/a.txt.
    TempDir e;
    zip::TQZUnZip bare;
    bare.SetZipName(Sample(e));
    bare.SetDestDir(e / "out");
    bare.RecreateDirs = true;
    bare.FilesList().Add("a.txt");
    EXPECT_EQ(bare.UnZipFiles(), 1);
    EXPECT_EQ(ListFiles(e / "out"), std::vector<std::string>{"a.txt"});
}

// Checks that SetRootDir appends a slash and that the folder is removed only when its letter case
// matches the stored name.
TEST(UnZipSelection, RootDirIsTakenOffStoredFolders) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.SetDestDir(d / "out");
    z.RecreateDirs = true;
    // The folder is taken off only as it is stored, letter case included.
    z.SetRootDir("projects");
    EXPECT_EQ(z.RootDir(), "projects/");
    z.DoAll = true;
    // Four files are counted; the folder entry docs/empty/ is not among them.
    EXPECT_EQ(z.UnZipFiles(), 4);
    EXPECT_EQ(ListFiles(d / "out"),
              (std::vector<std::string>{"Projects/src/x.c", "a.txt", "docs/a.txt", "docs/sub/c.bin"}));
    std::filesystem::remove_all(d / "out");
    z.SetRootDir("Projects");
    Events r;
    Hook(z, r);
    EXPECT_EQ(z.UnZipFiles(), 4);
    EXPECT_EQ(ListFiles(d / "out"),
              (std::vector<std::string>{"a.txt", "docs/a.txt", "docs/sub/c.bin", "src/x.c"}));
    // The folder entry was announced and created, empty as it is stored.
    EXPECT_NE(std::find(r.started.begin(), r.started.end(), d / "out/docs/empty/"), r.started.end());
    EXPECT_TRUE(std::filesystem::is_directory(d / "out/docs/empty"));
    EXPECT_TRUE(std::filesystem::is_empty(d / "out/docs/empty"));
}

// Checks that stop in the info event aborts before any file, and that the per-file event can skip
// an entry or redirect it.
TEST(UnZipSelection, StopNowAndSkip) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.SetDestDir(d / "out");
    z.DoAll = true;
    // Setting stop in the first event makes UnZipFiles return 0 with nothing extracted.
    z.OnStartUnZipInfo = [](rtl::TObject*, int, int64_t, bool& stop) { stop = true; };
    EXPECT_EQ(z.UnZipFiles(), 0);
    z.OnStartUnZipInfo = nullptr;
    // Every entry whose destination lacks c.bin is skipped; without RecreateDirs the one kept
    // lands directly in out.
    z.OnStartUnZip = [](rtl::TObject*, int, std::string& name, bool& skip) { skip = name.find("c.bin") == std::string::npos; };
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"c.bin"});
    // A renamed destination is honoured.
    z.OnStartUnZip = [&](rtl::TObject*, int, std::string& name, bool& skip) {
        skip = name.find("x.c") == std::string::npos;
        // Every entry's name is replaced, but only the unskipped x.c is written there, into a
        // folder that did not exist before.
        name = d / "elsewhere/renamed.c";
    };
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(ReadFile(d / "elsewhere/renamed.c"), "int x;");
}

struct OverwriteCase {
    zip::TUZOverwriteMode mode;
    // The existing file's time is set to the entry's time plus this offset.
    int64_t fileTimeOffset;  // seconds relative to the entry's time
    bool replaced;
};

// Runs each mode against an existing out/a.txt dated relative to the entry, then checks the prompt
// path with a handler that answers.
TEST(UnZipOverwrite, Rules) {
    // The rows show that ifNewer replaces only a file older than the entry (-1000) and ifOlder
    // only a newer one (+1000). Equal times replace under neither, and Prompt with no handler
    // keeps the file.
    const OverwriteCase cases[] = {
        {zip::TUZOverwriteMode::Always, 0, true},     {zip::TUZOverwriteMode::Never, -1000, false},
        {zip::TUZOverwriteMode::ifNewer, 0, false},   {zip::TUZOverwriteMode::ifNewer, -1000, true},
        {zip::TUZOverwriteMode::ifNewer, 1000, false}, {zip::TUZOverwriteMode::ifOlder, 0, false},
        {zip::TUZOverwriteMode::ifOlder, 1000, true}, {zip::TUZOverwriteMode::Prompt, 0, false},
    };
    for (const auto& c : cases) {
        TempDir d;
        zip::TQZUnZip z;
        z.SetZipName(Sample(d));
        z.SetDestDir(d / "out");
        z.FilesList().Add("a.txt");
        z.OverwriteMode = c.mode;
        WriteFile(d / "out/a.txt", "old");
        int64_t entry;
        ASSERT_TRUE(zip::DosDateTimeToUnix(kDos2020, entry));
        struct utimbuf ut{time_t(entry + c.fileTimeOffset), time_t(entry + c.fileTimeOffset)};
        ::utime((d / "out/a.txt").c_str(), &ut);
        Events r;
        Hook(z, r);
        z.UnZipFiles();
        EXPECT_EQ(ReadFile(d / "out/a.txt"), c.replaced ? "alpha" : "old") << int(c.mode) << " " << c.fileTimeOffset;
        // Each file that is kept must come with exactly one srNoOverwrite skip naming its full
        // destination path.
        if (!c.replaced) {
            ASSERT_EQ(r.skipped.size(), 1u);
            EXPECT_EQ(r.skipped[0].first, zip::srNoOverwrite);
            EXPECT_EQ(r.skipped[0].second, d / "out/a.txt");
        }
    }
    // The prompt's answer decides.
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.SetDestDir(d / "out");
    z.FilesList().Add("a.txt");
    WriteFile(d / "out/a.txt", "old");
    int asked = 0;
    // The handler finds yes false and answers true; it must be asked exactly once for the one
    // selected file.
    z.OnPromptForOverwrite = [&](rtl::TObject*, bool& yes, int, std::string&) {
        ++asked;
        EXPECT_FALSE(yes);
        yes = true;
    };
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "alpha");
}

// Checks that read-only mode and the entry time are restored, and that with RetainAttributes false
// the file stays writable.
TEST(UnZipAttributes, DateAndReadOnlyAreRestored) {
    TempDir d;
    RawEntry ro{"ro.txt", "read only"};
    ro.external = 1;  // read-only attribute
    ro.dosTime = kDos2020;
    WriteFile(d / "t.zip", BuildZip({ro}));
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.SetDestDir(d / "out");
    z.DoAll = true;
    EXPECT_EQ(z.UnZipFiles(), 1);
    struct stat sb;
    ASSERT_EQ(::stat((d / "out/ro.txt").c_str(), &sb), 0);
    // All write bits cleared means the read-only attribute was applied.
    EXPECT_EQ(sb.st_mode & 0222, 0u);
    int64_t t;
    ASSERT_TRUE(zip::DosDateTimeToUnix(kDos2020, t));
    EXPECT_EQ(int64_t(sb.st_mtime), t);
    // No temporary files stay behind.
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"ro.txt"});

    z.RetainAttributes = false;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    ::chmod((d / "out/ro.txt").c_str(), 0644);
    EXPECT_EQ(z.UnZipFiles(), 1);
    ASSERT_EQ(::stat((d / "out/ro.txt").c_str(), &sb), 0);
    EXPECT_NE(sb.st_mode & 0200, 0u);
}

// Times within one hour and across hours each get their own time; replacing a tree leaves
// the new files and nothing else.
TEST(UnZipAttributes, TimesOfManyEntriesAndReplacedTrees) {
    TempDir d;
    // Each word changes kDos2020 in one DOS time field: the minute and two-second fields (bits 5
    // and 0), the hour field (bit 11) up and down, or the day field (bit 16); 0x58000000 is used
    // as is.
    const uint32_t times[] = {kDos2020, kDos2020 + (29 << 5 | 29), kDos2020 + (1 << 11 | 1), kDos2020 - (3 << 11),
                              0x58000000, kDos2020 + (3u << 16)};
    std::vector<RawEntry> entries;
    for (size_t i = 0; i < std::size(times); ++i) {
        entries.emplace_back("sub/t" + std::to_string(i) + ".txt", "entry " + std::to_string(i));
        entries.back().dosTime = times[i];
    }
    WriteFile(d / "t.zip", BuildZip(entries));
    WriteFile(d / "out/sub/t1.txt", "old one");
    WriteFile(d / "out/sub/keep.txt", "not in the archive");
    // Two rounds over the same folder: the first replaces t1.txt and creates the other five, the
    // second replaces all six. keep.txt survives both because no entry names it.
    for (int round = 0; round < 2; ++round) {
        zip::TQZUnZip z;
        z.SetZipName(d / "t.zip");
        z.SetDestDir(d / "out");
        z.DoAll = true;
        z.RecreateDirs = true;
        z.OverwriteMode = zip::TUZOverwriteMode::Always;
        EXPECT_EQ(z.UnZipFiles(), int(std::size(times)));
        for (size_t i = 0; i < std::size(times); ++i) {
            std::string f = d / ("out/sub/t" + std::to_string(i) + ".txt");
            EXPECT_EQ(ReadFile(f), "entry " + std::to_string(i));
            struct stat sb;
            ASSERT_EQ(::stat(f.c_str(), &sb), 0);
            int64_t t;
            // Each expected time passes through ValidateDosDate, so the extractor must make
            // whatever adjustment it makes.
            ASSERT_TRUE(zip::DosDateTimeToUnix(zip::ValidateDosDate(times[i]), t));
            EXPECT_EQ(int64_t(sb.st_mtime), t) << i;
        }
        EXPECT_EQ(ListFiles(d / "out"), (std::vector<std::string>{"sub/keep.txt", "sub/t0.txt", "sub/t1.txt", "sub/t2.txt",
                                                                  "sub/t3.txt", "sub/t4.txt", "sub/t5.txt"}));
    }
}

// Under Always, a read-only existing file is skipped with srCreateError until ReplaceReadOnly is
// set.
TEST(UnZipAttributes, ReadOnlyFilesAreReplacedOnlyWhenAllowed) {
    TempDir d;
    zip::TQZUnZip z;
    z.SetZipName(Sample(d));
    z.SetDestDir(d / "out");
    z.FilesList().Add("a.txt");
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    WriteFile(d / "out/a.txt", "old");
    ::chmod((d / "out/a.txt").c_str(), 0444);
    Events r;
    Hook(z, r);
    EXPECT_EQ(z.UnZipFiles(), 0);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].first, zip::srCreateError);
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "old");
    z.ReplaceReadOnly = true;
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "alpha");
}

// A name given as "?" is the program's to ask the user for: without a user interface lent to
// the engine it counts as cancelled, and a file that has such a name is taken as it is.
TEST(UnZipComponent, QuestionMarkNamesWithoutAUserInterface) {
    TempDir d;
    const std::string archive = Sample(d);
    zip::TQZUnZip z;
    try {
        z.SetZipName(d / "?");
        FAIL();
    } catch (const zip::EUserCanceled& e) {
        EXPECT_EQ(e.Message, "User canceled setting zip file name.");
    }
    try {
        z.SetDestDir("?");
        FAIL();
    } catch (const zip::EUserCanceled& e) {
        EXPECT_EQ(e.Message, "User canceled Set Desination Directory");
    }
    // Only a last path part that is ? alone counts as a request, so a file really named odd? opens
    // normally.
    std::filesystem::copy_file(archive, d / "odd?");
    z.SetZipName(d / "odd?");
    z.ReadDirectory();
    EXPECT_EQ(z.EntryCount(), 5);
    // what a program lends is asked, starting at the destination so far
    std::string asked = "(not asked)";
    z.OnAskForFolder = [&](const std::string& start) {
        asked = start;
        return d / "picked";
    };
    z.SetDestDir(d / "before");
    // Setting a plain path does not call the handler.
    EXPECT_EQ(asked, "(not asked)");
    z.SetDestDir("?");
    // The handler gets the destination set before, and its answer becomes the new destination.
    EXPECT_EQ(asked, d / "before");
    EXPECT_EQ(z.DestDir(), d / "picked");
}

// Testing decodes every selected entry into its CRC check: no destination, nothing written.
TEST(UnZipTest, DecodesWithoutWriting) {
    TempDir d;
    RawEntry bad{"docs/bad.txt", "damaged"};
    // The stored CRC of 7 does not match the data, so this entry must raise OnBadCRC and not be
    // counted.
    bad.crc = 7;
    RawEntry packed{"docs/packed.txt", Deflate(SampleText(70000, 3)), 8};
    packed.usize = 70000;
    // The header CRC is the complement of CRCBuffer started from all ones, the usual CRC-32
    // inversion; usize gives the size that the deflated data expands to.
    packed.crc = ~zip::CRCBuffer(0xFFFFFFFF, SampleText(70000, 3).data(), 70000);
    WriteFile(d / "t.zip", BuildZip({{"a.txt", "alpha"}, bad, packed, {"docs/empty/", ""}}));
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.DoAll = true;
    z.RecreateDirs = true;
    Events r;
    Hook(z, r);
    std::vector<std::pair<uint32_t, uint32_t>> crcs;
    z.OnBadCRC = [&](rtl::TObject*, uint32_t calc, uint32_t stored, int) { crcs.emplace_back(calc, stored); };
    // Two entries pass, a.txt and packed.txt; bad.txt fails its check and the folder entry is not
    // counted.
    EXPECT_EQ(z.TestFiles(), 2);
    EXPECT_EQ(r.complete, 2);
    // All three files are started but only the two that passed are ended; the folder is in neither
    // list, and with no destination the names are the stored ones.
    EXPECT_EQ(r.ended, (std::vector<std::string>{"a.txt", "docs/packed.txt"}));
    EXPECT_EQ(r.started, (std::vector<std::string>{"a.txt", "docs/bad.txt", "docs/packed.txt"}));
    ASSERT_EQ(crcs.size(), 1u);
    EXPECT_EQ(crcs[0].second, 7u);
    EXPECT_EQ(crcs[0].first, ~zip::CRCBuffer(0xFFFFFFFF, "damaged", 7));
    // Only the archive is left in the scratch folder, and DestDir is still empty.
    EXPECT_EQ(ListFiles(d.Path()), std::vector<std::string>{"t.zip"});
    EXPECT_TRUE(z.DestDir().empty());
    // The same component extracts afterwards.
    z.SetDestDir(d / "out");
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    // After testing, the same component extracts the two good files.
    EXPECT_EQ(z.UnZipFiles(), 2);
    EXPECT_EQ(ReadFile(d / "out/docs/packed.txt"), SampleText(70000, 3));
}

}  // namespace
