// Hostile and damaged archives: each gives its error or is refused, nothing lands
// outside the destination, and nothing crashes or hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;

struct Outcome {
    int extracted = 0;
    std::vector<std::pair<zip::TSkipReason, std::string>> skipped;
    int badCrc = 0;
};

Outcome Extract(const std::string& archive, const std::string& dest, bool recreate = true,
                const std::string& password = {}) {
    zip::TQZUnZip z;
    z.SetZipName(archive);
    z.SetDestDir(dest);
    z.DoAll = true;
    z.RecreateDirs = recreate;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    z.Password = password;
    Outcome o;
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason r, const std::string& n, int) { o.skipped.emplace_back(r, n); };
    z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++o.badCrc; };
    o.extracted = z.UnZipFiles();
    return o;
}

// Reading the directory of bytes must fail with exception E and message.
template <class E>
void ExpectReadError(const std::string& bytes, const std::string& message,
                     zip::TIncompleteZipMode mode = zip::TIncompleteZipMode::izAssumeMulti) {
    TempDir d;
    WriteFile(d / "t.zip", bytes);
    zip::TQZUnZip z;
    z.IncompleteZipMode = mode;
    z.SetZipName(d / "t.zip");
    try {
        z.ReadDirectory();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.Message, message);
    }
}

TEST(Hostile, NamesLeavingTheDestinationAreRefused) {
    TempDir d;
    WriteFile(d / "t.zip", BuildZip({{"../evil1.txt", "x"},
                                     {"a/../../evil2.txt", "x"},
                                     {"ok/../fine.txt", "x"},
                                     {"..\\evil3.txt", "x"},
                                     {"good.txt", "g"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 1);
    ASSERT_EQ(o.skipped.size(), 4u);
    for (auto& s : o.skipped) EXPECT_EQ(s.first, zip::srCreateError) << s.second;
    EXPECT_EQ(ListFiles(d.Path()), (std::vector<std::string>{"out/good.txt", "t.zip"}));

    // Without stored folders only the file names count, which cannot leave the folder.
    Outcome flat = Extract(d / "t.zip", d / "flat", false);
    EXPECT_EQ(flat.extracted, 5);
    EXPECT_EQ(ListFiles(d / "flat"), (std::vector<std::string>{"evil1.txt", "evil2.txt", "evil3.txt", "fine.txt", "good.txt"}));
}

TEST(Hostile, AbsoluteNamesLandBelowTheDestination) {
    TempDir d;
    std::string outside = d / "outside";
    WriteFile(d / "t.zip", BuildZip({{outside + "/abs.txt", "a"}, {"C:\\data\\dos.txt", "b"}, {"//net/x.txt", "c"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 3);
    EXPECT_FALSE(Exists(outside));
    EXPECT_EQ(ReadFile(d / ("out" + outside + "/abs.txt")), "a");
    EXPECT_EQ(ReadFile(d / "out/data/dos.txt"), "b");
    EXPECT_EQ(ReadFile(d / "out/net/x.txt"), "c");
}

TEST(Hostile, LinksInTheDestinationAreNotFollowed) {
    TempDir d;
    ::mkdir((d / "outside").c_str(), 0700);
    ::mkdir((d / "out").c_str(), 0700);
    ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "out/link").c_str()), 0);
    WriteFile(d / "t.zip", BuildZip({{"link/x.txt", "x"}, {"link", "replaced"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_TRUE(ListFiles(d / "outside").empty());
    ASSERT_GE(o.skipped.size(), 1u);
    EXPECT_EQ(o.skipped[0].first, zip::srCreateError);
    // The entry named like the link replaces the link itself, not what it points to.
    struct stat sb;
    ASSERT_EQ(::lstat((d / "out/link").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(ReadFile(d / "out/link"), "replaced");
}

TEST(Hostile, LinkEntryFollowedByAFileThroughIt) {
    TempDir d;
    ::mkdir((d / "outside").c_str(), 0700);
    RawEntry link{"lnk", d / "outside"};
    link.madeBy = 3 << 8 | 30;
    link.external = uint32_t(0120777) << 16;
    WriteFile(d / "t.zip", BuildZip({link, {"lnk/x.txt", "through the link"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 1);
    ASSERT_EQ(o.skipped.size(), 1u);
    EXPECT_EQ(o.skipped[0].first, zip::srCreateError);
    EXPECT_TRUE(ListFiles(d / "outside").empty());
}

TEST(Hostile, LinkEntriesBecomePlainFilesAndSetIdBitsAreDropped) {
    TempDir d;
    RawEntry link{"l", "/etc/passwd"};
    link.madeBy = 3 << 8 | 30;
    link.external = uint32_t(0120777) << 16;
    RawEntry suid{"s", "#!/bin/sh\n"};
    suid.madeBy = 3 << 8 | 30;
    suid.external = uint32_t(0106755) << 16;
    WriteFile(d / "t.zip", BuildZip({link, suid}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 2);
    struct stat sb;
    ASSERT_EQ(::lstat((d / "out/l").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(ReadFile(d / "out/l"), "/etc/passwd");
    ASSERT_EQ(::stat((d / "out/s").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
}

TEST(Hostile, EmptyDestinationIsRefused) {
    TempDir d;
    WriteFile(d / "t.zip", BuildZip({{"a.txt", "a"}}));
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.DoAll = true;
    EXPECT_THROW(z.UnZipFiles(), zip::EFatalUnzipError);
}

TEST(Hostile, TruncatedArchive) {
    TempDir d;
    std::string full = BuildZip({{"one.txt", SampleText(5000)}, {"two.txt", SampleText(5000, 2)}});
    WriteFile(d / "t.zip", full.substr(0, 7000));
    {
        zip::TQZUnZip z;
        z.SetZipName(d / "t.zip");
        try {
            z.ReadDirectory();
            FAIL();
        } catch (const zip::EIncompleteZip& e) {
            EXPECT_EQ(e.Message, "Incomplete Zip File");
        }
        EXPECT_EQ(z.ZipName(), "");
    }
    // Treated as damaged: the entries whose headers survived, the last one cut.
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    zip::TIncompleteZipMode asked = zip::TIncompleteZipMode::izAssumeMulti;
    z.OnInCompleteZip = [&](rtl::TObject*, zip::TIncompleteZipMode& m) { m = asked = zip::TIncompleteZipMode::izAssumeBad; };
    z.ReadDirectory();
    EXPECT_TRUE(z.Rebuilt());
    ASSERT_EQ(z.EntryCount(), 2);
    z.SetDestDir(d / "out");
    z.DoAll = true;
    try {
        z.UnZipFiles();
        FAIL();
    } catch (const zip::EFatalUnzipError& e) {
        EXPECT_EQ(e.Message, "Premature end of file reached");
    }
    // The complete entry is there; the cut one left no partial file.
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"one.txt"});
}

TEST(Hostile, NotAZipFile) {
    ExpectReadError<zip::EBadZipFile>(std::string(5000, 'x'), "Not a valid zip file!", zip::TIncompleteZipMode::izAssumeBad);
    ExpectReadError<zip::EIncompleteZip>(std::string(5000, 'x'), "Incomplete Zip File");
}

TEST(Hostile, CrcMismatchKeepsTheExistingFile) {
    TempDir d;
    RawEntry e{"a.txt", "new content"};
    e.crc = 0x12345678;
    WriteFile(d / "t.zip", BuildZip({e}));
    WriteFile(d / "out/a.txt", "old content");
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "old content");
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"a.txt"});
}

TEST(Hostile, CorruptDeflateDataFailsItsCrc) {
    TempDir d;
    std::string plain = SampleText(20000);
    std::string packed = Deflate(plain);
    packed[packed.size() / 2] ^= 0x55;
    RawEntry e{"a.txt", packed, 8};
    e.usize = int64_t(plain.size());
    e.crc = ~zip::CRCBuffer(0xFFFFFFFF, plain.data(), plain.size());
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, EndRecordSignatureInsideTheComment) {
    TempDir d;
    std::string fake = BuildZip({}).substr(0, 22);
    fake[10] = 9;  // nine entries that do not exist
    WriteFile(d / "t.zip", BuildZip({{"a.txt", "a"}, {"b.txt", "b"}}, "see " + fake + " here"));
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.ReadDirectory();
    EXPECT_FALSE(z.Rebuilt());
    EXPECT_EQ(z.EntryCount(), 2);
    EXPECT_EQ(z.ArchiveComment(), "see " + fake + " here");
}

TEST(Hostile, DataBeforeTheArchiveIsRebuiltFromLocalHeaders) {
    TempDir d;
    std::string prefix = "MZ" + std::string(1000, '\x90');
    WriteFile(d / "sfx.zip", BuildZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}, {}, prefix));
    zip::TQZUnZip z;
    z.SetZipName(d / "sfx.zip");
    z.ReadDirectory();
    EXPECT_TRUE(z.Rebuilt());
    ASSERT_EQ(z.EntryCount(), 2);
    EXPECT_EQ(z.EntryFilename(1), "b.txt");
    EXPECT_EQ(z.Entry(0)->RelativeOffsetOfLocalHeader, prefix.size());
    Outcome o = Extract(d / "sfx.zip", d / "out");
    EXPECT_EQ(o.extracted, 2);
    EXPECT_EQ(ReadFile(d / "out/sub/b.txt"), "beta");

    // A self-extractor named .EXE is scanned from byte 14000: entries before it are missed.
    std::string bigPrefix(20000, '\0');
    std::string exe = BuildZip({{"late.txt", "late"}}, {}, bigPrefix);
    exe = BuildZip({{"early.txt", "e"}}).substr(0, 36) + exe.substr(36);  // an early local header
    WriteFile(d / "x.exe", exe);
    zip::TQZUnZip x;
    x.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
    x.SetZipName(d / "x.exe");
    x.ReadDirectory();
    ASSERT_EQ(x.EntryCount(), 1);
    EXPECT_EQ(x.EntryFilename(0), "late.txt");
}

TEST(Hostile, DeclaredSizeFarAboveTheData) {
    TempDir d;
    RawEntry e{"big.bin", "only a few bytes"};
    e.csize = 0x7FFFFFF0;
    e.usize = 0x7FFFFFF0;
    WriteFile(d / "t.zip", BuildZip({e}));
    try {
        Extract(d / "t.zip", d / "out");
        FAIL();
    } catch (const zip::EFatalUnzipError& ex) {
        EXPECT_EQ(ex.Message, "Premature end of file reached");
    }
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, MoreDataThanTheStatedSizeIsCutAndRejected) {
    TempDir d;
    RawEntry e{"a.bin", SampleBinary(50000)};
    e.usize = 1000;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, Zip64MarkersAreNotSupported) {
    RawEntry e{"a.bin", "x"};
    e.csize = 0xFFFFFFFF;
    ExpectReadError<zip::EBadZipFile>(BuildZip({e}), "Zip64 archives are not supported");
    // A Zip64 end locator in front of a classic end record.
    std::string classic = BuildZip({{"a.bin", "x"}});
    std::string locator(20, '\0');
    locator[0] = 'P', locator[1] = 'K', locator[2] = 6, locator[3] = 7;
    ExpectReadError<zip::EBadZipFile>(classic.substr(0, classic.size() - 22) + locator + classic.substr(classic.size() - 22),
                                      "Zip64 archives are not supported");
}

TEST(Hostile, EncryptedEntryShorterThanItsHeader) {
    TempDir d;
    RawEntry e{"a.txt", "short"};
    e.flags = 1;
    e.usize = 5;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out", true, "pw");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, UnknownMethodWritesNothing) {
    TempDir d;
    RawEntry e{"a.txt", "payload"};
    e.method = 99;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, TwoEntriesAtOneOffset) {
    RawEntry a{"a.txt", "a"}, b{"b.txt", "b"};
    b.localOffset = 0;
    ExpectReadError<rtl::EListError>(BuildZip({a, b}), "Duplicate Object index");
}

TEST(Hostile, EmptyArchiveAndHugeCounts) {
    TempDir d;
    WriteFile(d / "e.zip", BuildZip({}));
    zip::TQZUnZip z;
    z.SetZipName(d / "e.zip");
    z.ReadDirectory();
    EXPECT_EQ(z.EntryCount(), 0);
    // An end record claiming 65000 entries over a tiny directory reads what is there.
    std::string s = BuildZip({{"a", "1"}});
    s[s.size() - 12] = char(0xE8);
    s[s.size() - 11] = char(0xFD);
    WriteFile(d / "h.zip", s);
    zip::TQZUnZip h;
    h.SetZipName(d / "h.zip");
    h.ReadDirectory();
    EXPECT_EQ(h.EntryCount(), 1);
}

}  // namespace
