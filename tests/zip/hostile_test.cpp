// Hostile and damaged archives: each gives its error or is refused, nothing lands
// outside the destination, and nothing crashes or hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/decoders.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
using qztest::Le16;
using qztest::Le32;

// Gathers what one extraction reported through the event handlers: the counts of extracted files,
// CRC errors and password requests, and each skip reason and entry fault together with its name or
// message.
struct Outcome {
    int extracted = 0;
    std::vector<std::pair<zip::TSkipReason, std::string>> skipped;
    int badCrc = 0;
    std::vector<std::pair<zip::TEntryFault, std::string>> faults;
    int passwordRequests = 0;
};

// Extracts every entry of archive into dest and fills an Outcome from the events; extracted is the
// count UnZipFiles returns, and any exception it raises reaches the calling test, which some tests
// expect.
Outcome Extract(const std::string& archive, const std::string& dest, bool recreate = true,
                const std::string& password = {}) {
    zip::TQZUnZip z;
    z.SetZipName(archive);
    z.SetDestDir(dest);
    z.DoAll = true;
    z.RecreateDirs = recreate;
    // Overwriting without asking means an existing file that survives was kept by a failure, never
    // by a prompt.
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    z.Password = password;
    Outcome o;
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason r, const std::string& n, int) { o.skipped.emplace_back(r, n); };
    z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++o.badCrc; };
    z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault f, const std::string& m) { o.faults.emplace_back(f, m); };
    // The handler only counts requests and leaves the password string as it is.
    z.OnBadPassword = [&](rtl::TObject*, int, std::string&) { ++o.passwordRequests; };
    o.extracted = z.UnZipFiles();
    return o;
}

// Reading the directory of bytes must fail with exception E and message.
template <class E>
void ExpectReadError(const std::string& bytes, const std::string& message,
                     zip::TIncompleteZipMode mode = zip::TIncompleteZipMode::izAssumeMulti) {
    // Only an exception of type E is caught: another type escapes and fails the test, and none at
    // all is reported through ADD_FAILURE.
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
    // "." and ".." inside a name are resolved first: only what still climbs out is refused.
    struct Case {
        const char* name;
        const char* lands;  // below the destination; empty: refused
    } cases[] = {
        {"../evil1.txt", ""},          {"a/../../evil2.txt", ""},       {"..\\evil3.txt", ""},
        {"a/./b/../../../evil4.txt", ""}, {"ok/../fine.txt", "fine.txt"}, {"a/./b/../c.txt", "a/c.txt"},
        {"./d/./e.txt", "d/e.txt"},    {"x/y/../../z/w.txt", "z/w.txt"}, {"good.txt", "good.txt"},
    };
    // Each entry holds its own name as content, so every file that lands can be traced to its
    // entry; landed starts with t.zip because the archive sits in the listed folder too.
    std::vector<RawEntry> entries;
    std::vector<std::string> landed = {"t.zip"}, refused;
    for (const auto& c : cases) {
        entries.push_back({c.name, c.name});
        if (*c.lands) landed.push_back(std::string("out/") + c.lands);
        else refused.push_back(c.name);
    }
    std::sort(landed.begin(), landed.end());
    WriteFile(d / "t.zip", BuildZip(entries));
    Outcome o = Extract(d / "t.zip", d / "out");
    // The archive itself is no extracted entry, hence one less than landed.
    EXPECT_EQ(o.extracted, int(landed.size() - 1));
    std::vector<std::string> skipped;
    for (auto& s : o.skipped) {
        // Refused names come back as create errors, compared in archive order against refused.
        EXPECT_EQ(s.first, zip::srCreateError) << s.second;
        skipped.push_back(s.second);
    }
    // A DOS host's backslash separates folders.
    std::replace(refused.begin(), refused.end(), std::string("..\\evil3.txt"), std::string("../evil3.txt"));
    EXPECT_EQ(skipped, refused);
    EXPECT_EQ(ListFiles(d.Path()), landed);
    for (const auto& c : cases)
        if (*c.lands) {
            // Each file that landed holds the name of the entry it came from, so the resolved path
            // took the right entry.
            EXPECT_EQ(ReadFile(d / (std::string("out/") + c.lands)), c.name);
        }

    // Without stored folders only the file names count, which cannot leave the folder.
    Outcome flat = Extract(d / "t.zip", d / "flat", false);
    // All 9 entries land by their last name part; "..\\evil3.txt" becomes evil3.txt, so the
    // backslash counts as a separator here too.
    EXPECT_EQ(flat.extracted, 9);
    EXPECT_EQ(ListFiles(d / "flat"),
              (std::vector<std::string>{"c.txt", "e.txt", "evil1.txt", "evil2.txt", "evil3.txt", "evil4.txt", "fine.txt",
                                        "good.txt", "w.txt"}));
}

// A Unix absolute path that points at a real place inside the test folder, a DOS drive path and a
// path starting with two slashes: each is put under out, with the drive and the leading slashes
// dropped.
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
    // out/link points to a folder outside the destination, so a file written through it would
    // appear in outside.
    ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "out/link").c_str()), 0);
    WriteFile(d / "t.zip", BuildZip({{"link/x.txt", "x"}, {"link", "replaced"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_TRUE(ListFiles(d / "outside").empty());
    ASSERT_GE(o.skipped.size(), 1u);
    // The first entry, link/x.txt, would have to pass through the link and is refused.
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
    // Host byte 3 is Unix in the zip format, so the high 16 bits of the external attributes hold a
    // Unix mode; 0120777 marks a symbolic link.
    link.madeBy = 3 << 8 | 30;
    link.external = uint32_t(0120777) << 16;
    WriteFile(d / "t.zip", BuildZip({link, {"lnk/x.txt", "through the link"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    // One entry is written and the other skipped as a create error, and nothing reaches the folder
    // the link content names.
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
    // 0106755 is a regular file with the set-user-id bit and mode 0755; after extraction only 0755
    // may remain.
    suid.external = uint32_t(0106755) << 16;
    WriteFile(d / "t.zip", BuildZip({link, suid}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 2);
    struct stat sb;
    ASSERT_EQ(::lstat((d / "out/l").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    // The link entry becomes a regular file whose content is the link target, not a link.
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
    // No destination was set, and extracting then raises a fatal error instead of writing
    // anywhere.
    EXPECT_THROW(z.UnZipFiles(), zip::EFatalUnzipError);
}

TEST(Hostile, TruncatedArchive) {
    TempDir d;
    std::string full = BuildZip({{"one.txt", SampleText(5000)}, {"two.txt", SampleText(5000, 2)}});
    // 7000 bytes keep the first entry but cut off the second entry's end, the central directory
    // and the end record.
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
        // A failed read leaves no archive name behind.
        EXPECT_EQ(z.ZipName(), "");
    }
    // Treated as damaged: the entries whose headers survived, the last one cut.
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    zip::TIncompleteZipMode asked = zip::TIncompleteZipMode::izAssumeMulti;
    // The handler answers izAssumeBad, which makes ReadDirectory rebuild the list from the local
    // headers.
    z.OnInCompleteZip = [&](rtl::TObject*, zip::TIncompleteZipMode& m) { m = asked = zip::TIncompleteZipMode::izAssumeBad; };
    z.ReadDirectory();
    EXPECT_TRUE(z.Rebuilt());
    ASSERT_EQ(z.EntryCount(), 2);
    z.SetDestDir(d / "out");
    z.DoAll = true;
    std::vector<std::pair<zip::TEntryFault, std::string>> faults;
    z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault f, const std::string& m) { faults.emplace_back(f, m); };
    int completed = -1;
    z.OnUnZipComplete = [&](rtl::TObject*, int n) { completed = n; };
    // The cut entry fails alone; the run ends with its count.
    EXPECT_EQ(z.UnZipFiles(), 1);
    EXPECT_EQ(completed, 1);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].first, zip::TEntryFault::Truncated);
    EXPECT_EQ(faults[0].second, "Premature end of file reached: two.txt");
    // The complete entry is there; the cut one left no partial file.
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"one.txt"});
}

TEST(Hostile, NotAZipFile) {
    // 5000 bytes of 'x' hold no zip signature: in izAssumeBad mode the rebuild finds nothing and
    // says the file is no zip, while the helper's default izAssumeMulti reports an incomplete zip.
    ExpectReadError<zip::EBadZipFile>(std::string(5000, 'x'), "Not a valid zip file!", zip::TIncompleteZipMode::izAssumeBad);
    ExpectReadError<zip::EIncompleteZip>(std::string(5000, 'x'), "Incomplete Zip File");
}

TEST(Hostile, CrcMismatchKeepsTheExistingFile) {
    TempDir d;
    RawEntry e{"a.txt", "new content"};
    // A stated CRC that cannot match the data.
    e.crc = 0x12345678;
    WriteFile(d / "t.zip", BuildZip({e}));
    WriteFile(d / "out/a.txt", "old content");
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    // The old content is still there, and no second file was left beside it.
    EXPECT_EQ(ReadFile(d / "out/a.txt"), "old content");
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"a.txt"});
}

TEST(Hostile, CorruptDeflateDataFailsItsCrc) {
    TempDir d;
    std::string plain = SampleText(20000);
    std::string packed = Deflate(plain);
    // Flipping bits in the middle of the stream either stops the decoder or gives other output;
    // either way it is reported as one CRC error and nothing is written.
    packed[packed.size() / 2] ^= 0x55;
    RawEntry e{"a.txt", packed, 8};
    e.usize = int64_t(plain.size());
    // The standard CRC-32 of the plain text: start at all ones and invert the result.
    e.crc = ~zip::CRCBuffer(0xFFFFFFFF, plain.data(), plain.size());
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, EndRecordSignatureInsideTheComment) {
    TempDir d;
    // An empty archive is its 22-byte end record alone; byte 10 is the low byte of its total entry
    // count.
    std::string fake = BuildZip({}).substr(0, 22);
    fake[10] = 9;  // nine entries that do not exist
    // The fake end record sits inside the archive comment, before the real one; the reader must
    // take the real record, keep both entries and return the comment unchanged.
    WriteFile(d / "t.zip", BuildZip({{"a.txt", "a"}, {"b.txt", "b"}}, "see " + fake + " here"));
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.ReadDirectory();
    EXPECT_FALSE(z.Rebuilt());
    EXPECT_EQ(z.EntryCount(), 2);
    EXPECT_EQ(z.ArchiveComment(), "see " + fake + " here");
}

// Data put in front of an archive whose offsets count from its own start: its directory is
// found whole right before the end record, and read there; where it is not found whole, the
// archive is rebuilt from its local headers.
TEST(Hostile, DataBeforeTheArchiveIsRebuiltFromLocalHeaders) {
    TempDir d;
    std::string prefix = "MZ" + std::string(1000, '\x90');
    // Built with a 1002-byte prefix, and with offsets counted from the archive's own start.
    const std::string sound = BuildZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}, {}, prefix);
    // The first record's offset one byte off: no longer a directory at one shift.
    std::string off = sound;
    const size_t record = off.find("PK\1\2");
    ASSERT_NE(record, std::string::npos);
    // Offset 42 of a central record is the local header offset; setting its low byte to 1 makes
    // the first record point at no local header.
    off[record + 42] = 1;
    for (const auto& [archive, rebuilt] : {std::pair{sound, false}, std::pair{off, true}}) {
        SCOPED_TRACE(rebuilt ? "rebuilt" : "read at its shift");
        WriteFile(d / "sfx.zip", archive);
        zip::TQZUnZip z;
        z.SetZipName(d / "sfx.zip");
        z.ReadDirectory();
        EXPECT_EQ(z.Rebuilt(), rebuilt);
        // Read at its shift, the prefix length is kept as ExtraBytes; a rebuilt list needs no
        // shift, hence 0.
        EXPECT_EQ(z.ExtraBytes(), rebuilt ? 0 : int64_t(prefix.size()));
        ASSERT_EQ(z.EntryCount(), 2);
        EXPECT_EQ(z.EntryFilename(1), "b.txt");
        // Either way the entry's offset is its position in the file, 1002 here.
        EXPECT_EQ(z.Entry(0)->RelativeOffsetOfLocalHeader, prefix.size());
        Outcome o = Extract(d / "sfx.zip", d / "out");
        EXPECT_EQ(o.extracted, 2);
        EXPECT_EQ(ReadFile(d / "out/sub/b.txt"), "beta");
        std::filesystem::remove_all(d / "out");
    }

    // A self-extractor named .EXE is scanned from byte 14000: entries before it are missed.
    std::string bigPrefix(20000, '\0');
    // 20000 zero bytes push the archive past position 14000.
    std::string exe = BuildZip({{"late.txt", "late"}}, {}, bigPrefix);
    // The prefix now starts with the first 36 bytes of another archive, which begin with a local
    // header.
    exe = BuildZip({{"early.txt", "e"}}).substr(0, 36) + exe.substr(36);  // an early local header
    exe[exe.find("PK\1\2") + 42] = 1;  // and a directory not found whole at its shift
    WriteFile(d / "x.exe", exe);
    zip::TQZUnZip x;
    x.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
    x.SetZipName(d / "x.exe");
    // In izAssumeBad mode the broken directory is rebuilt, and the scan starting at 14000 never
    // sees the header at position 0.
    x.ReadDirectory();
    EXPECT_TRUE(x.Rebuilt());
    ASSERT_EQ(x.EntryCount(), 1);
    EXPECT_EQ(x.EntryFilename(0), "late.txt");
}

// A directory is read at a shift only where it stands whole right before the end record, the
// shift is the room in front of the entries, and every record finds a local header at it;
// anything else is rebuilt from the local headers, and nothing is read out of place.
TEST(Hostile, ADirectoryIsReadAtAShiftOnlyWhereItIsFoundWhole) {
    TempDir d;
    const std::string prefix(700, 'x');
    RawEntry a{"a.txt", "alpha"}, b{"b.txt", "bravo"};
    a.comment = "first";
    a.madeBy = 3 << 8 | 20;
    // Mode 0100750, a regular file whose owner may execute it; this and the entry comment live in
    // the central record only, so they can show only when the directory itself is read.
    a.external = 0100750u << 16;
    const std::string sound = BuildZip({a, b}, "archive", prefix);
    const size_t end = sound.rfind("PK\5\6"), first = sound.find("PK\1\2"), second = sound.find("PK\1\2", first + 1);
    ASSERT_NE(second, std::string::npos);
    // Copies sound and overwrites bytes at one place; le32 and le16 read little-endian values from
    // sound.
    auto with = [&](size_t at, const std::string& bytes) { return std::string(sound).replace(at, bytes.size(), bytes); };
    auto le32 = [&](size_t at) { return rtl::LoadLE32(reinterpret_cast<const uint8_t*>(sound.data() + at)); };
    auto le16 = [&](size_t at) { return rtl::LoadLE16(reinterpret_cast<const uint8_t*>(sound.data() + at)); };
    const struct {
        const char* what;
        std::string archive;
        bool shifted;
    } cases[] = {
        {"sound", sound, true},
        {"a record's offset one off", with(second + 42, Le32(le32(second + 42) + 1)), false},
        {"a record pointing into the directory", with(second + 42, Le32(uint32_t(first - prefix.size()))), false},
        {"a record pointing behind the file", with(second + 42, Le32(0xFFFFFF00u)), false},
        {"the directory's size one more", with(end + 12, Le32(le32(end + 12) + 1)), false},
        {"the directory's size one less", with(end + 12, Le32(le32(end + 12) - 1)), false},
        {"the directory's size beyond the file", with(end + 12, Le32(0xFFFFFFF0u)), false},
        {"one record more counted", with(end + 8, Le16(3) + Le16(3)), false},
        {"one record fewer counted", with(end + 8, Le16(1) + Le16(1)), false},
        {"a record's comment longer", with(first + 32, Le16(uint16_t(le16(first + 32) + 4))), false},
        {"the stated offset past the directory", with(end + 16, Le32(le32(end + 16) + uint32_t(prefix.size()) + 1)), false},
        {"the second record's signature", with(second, "PK\1\3"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(d / "t.zip", c.archive);
        zip::TQZUnZip z;
        z.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
        z.SetZipName(d / "t.zip");
        z.ReadDirectory();
        // In every case the same two entries come out, their local header offsets as file
        // positions, and a.txt extracts as alpha.
        EXPECT_EQ(z.Rebuilt(), !c.shifted);
        EXPECT_EQ(z.ExtraBytes(), c.shifted ? int64_t(prefix.size()) : 0);
        ASSERT_EQ(z.EntryCount(), 2);
        EXPECT_EQ(z.Entry(0)->RelativeOffsetOfLocalHeader, prefix.size());
        Outcome o = Extract(d / "t.zip", d / "out");
        EXPECT_EQ(ReadFile(d / "out/a.txt"), "alpha");
        if (c.shifted) {
            // The central record is read: its comment and its mode.
            EXPECT_EQ(z.EntryComment(0), "first");
            EXPECT_EQ(z.ArchiveComment(), "archive");
            struct stat sb {};
            ASSERT_EQ(::stat((d / "out/a.txt").c_str(), &sb), 0);
            // The owner's execute bit from mode 0750 reached the extracted file, so the central
            // record was used.
            EXPECT_EQ(sb.st_mode & 0100, 0100u);
            EXPECT_EQ(o.extracted, 2);
        }
        std::filesystem::remove_all(d / "out");
    }
}

TEST(Hostile, DeclaredSizeFarAboveTheData) {
    TempDir d;
    RawEntry e{"big.bin", "only a few bytes"};
    // Sizes near 2 GB over an archive of a few hundred bytes.
    e.csize = 0x7FFFFFF0;
    e.usize = 0x7FFFFFF0;
    WriteFile(d / "t.zip", BuildZip({e, {"after.txt", "after"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    // The entry fails as truncated on its own, and the following entry is still extracted.
    EXPECT_EQ(o.extracted, 1);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].first, zip::TEntryFault::Truncated);
    EXPECT_EQ(o.faults[0].second, "Premature end of file reached: big.bin");
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"after.txt"});
}

TEST(Hostile, MoreDataThanTheStatedSizeIsCutAndRejected) {
    TempDir d;
    RawEntry e{"a.bin", SampleBinary(50000)};
    // The stored data is 50000 bytes while 1000 are stated.
    e.usize = 1000;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    // Named as what it is, not as a CRC error.
    EXPECT_EQ(o.badCrc, 0);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].first, zip::TEntryFault::SizeMismatch);
    EXPECT_EQ(o.faults[0].second, "Size mismatch: a.bin holds more than the stated 1000 bytes");
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

// Data whose CRC is right but which is shorter than its stated size.
TEST(Hostile, StatedSizeAboveTheDataIsASizeMismatch) {
    TempDir d;
    RawEntry e{"short.txt", "abc"};
    // The CRC matches the 3 bytes, so only the size is wrong; the message states both numbers and
    // the next entry is still extracted.
    e.usize = 10;
    WriteFile(d / "t.zip", BuildZip({e, {"fine.txt", "fine"}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 1);
    EXPECT_EQ(o.badCrc, 0);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].first, zip::TEntryFault::SizeMismatch);
    EXPECT_EQ(o.faults[0].second, "Size mismatch: short.txt holds 3 bytes, 10 stated");
    EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"fine.txt"});
}

TEST(Hostile, Zip64MarkersAreNotSupported) {
    RawEntry e{"a.bin", "x"};
    // 0xFFFFFFFF in a size field is the Zip64 marker, refused while the directory is read.
    e.csize = 0xFFFFFFFF;
    ExpectReadError<zip::EBadZipFile>(BuildZip({e}), "Zip64 archives are not supported");
    // Without its end record the archive is read from its local headers: the same refusal, so
    // that no entry with a marker for a size is copied into a rebuilt archive.
    for (int64_t RawEntry::*size : {&RawEntry::csize, &RawEntry::usize}) {
        RawEntry marked{"a.bin", "x"};
        marked.*size = 0xFFFFFFFF;
        const std::string damaged = BuildZip({marked});
        // Dropping the last 22 bytes removes the end record, so izAssumeBad rebuilds from the
        // local headers and must meet the marker there.
        ExpectReadError<zip::EBadZipFile>(damaged.substr(0, damaged.size() - 22), "Zip64 archives are not supported",
                                          zip::TIncompleteZipMode::izAssumeBad);
    }
    // A Zip64 end locator in front of a classic end record.
    std::string classic = BuildZip({{"a.bin", "x"}});
    std::string locator(20, '\0');
    // A 20-byte record with the signature PK\6\7, placed right before the end record.
    locator[0] = 'P', locator[1] = 'K', locator[2] = 6, locator[3] = 7;
    ExpectReadError<zip::EBadZipFile>(classic.substr(0, classic.size() - 22) + locator + classic.substr(classic.size() - 22),
                                      "Zip64 archives are not supported");
}

TEST(Hostile, EncryptedEntryShorterThanItsHeader) {
    TempDir d;
    RawEntry e{"a.txt", "short"};
    // Flag bit 0 marks the entry encrypted, but its 5 bytes are shorter than the 12-byte header
    // traditional zip encryption puts in front of the data.
    e.flags = 1;
    e.usize = 5;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out", true, "pw");
    EXPECT_EQ(o.extracted, 0);
    // Given a password, it ends as one CRC error and no file.
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

TEST(Hostile, UnknownMethodWritesNothing) {
    TempDir d;
    RawEntry e{"a.txt", "payload"};
    // Method 99 with no encryption flag set.
    e.method = 99;
    WriteFile(d / "t.zip", BuildZip({e}));
    Outcome o = Extract(d / "t.zip", d / "out");
    EXPECT_EQ(o.extracted, 0);
    // Method 99 is AES: said so, not reported as a CRC error.
    EXPECT_EQ(o.badCrc, 0);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].first, zip::TEntryFault::UnsupportedEncryption);
    EXPECT_TRUE(ListFiles(d / "out").empty());
}

// Each method the engine does not decode is named, with its number; nothing is written and
// no password is asked for.
TEST(Hostile, UnsupportedMethodsAreNamed) {
    struct Case {
        uint16_t method;
        uint16_t flags;
        zip::TEntryFault fault;
        const char* message;
    } cases[] = {
        {9, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 9 (Deflate64): x.bin"},
        {12, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 12 (BZIP2): x.bin"},
        {14, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 14 (LZMA): x.bin"},
        {98, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 98 (PPMd): x.bin"},
        {7, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 7 (Tokenized): x.bin"},
        {77, 0, zip::TEntryFault::UnknownMethod, "Unknown Compression Method 77 (unknown): x.bin"},
        {99, 1, zip::TEntryFault::UnsupportedEncryption, "AES encryption (method 99) is not supported: x.bin"},
    };
    for (auto& c : cases) {
        TempDir d;
        // 40 bytes with 1000 stated; out/x.bin already exists and must keep its content.
        RawEntry e{"x.bin", std::string(40, 'q'), c.method};
        e.flags = c.flags;
        e.usize = 1000;
        WriteFile(d / "out/x.bin", "kept");
        WriteFile(d / "t.zip", BuildZip({e}));
        Outcome o = Extract(d / "t.zip", d / "out", true, "secret");
        EXPECT_EQ(o.extracted, 0) << c.method;
        EXPECT_EQ(o.badCrc, 0) << c.method;
        EXPECT_TRUE(o.skipped.empty()) << c.method;
        // A password is offered and even flag 1 is set for method 99, yet none is asked for.
        EXPECT_EQ(o.passwordRequests, 0) << c.method;
        ASSERT_EQ(o.faults.size(), 1u) << c.method;
        EXPECT_EQ(o.faults[0].first, c.fault);
        EXPECT_EQ(o.faults[0].second, c.message);
        EXPECT_EQ(ListFiles(d / "out"), std::vector<std::string>{"x.bin"});
        EXPECT_EQ(ReadFile(d / "out/x.bin"), "kept");
    }
}

TEST(Hostile, TwoEntriesAtOneOffset) {
    RawEntry a{"a.txt", "a"}, b{"b.txt", "b"};
    // Both entries now point at the same local header.
    b.localOffset = 0;
    ExpectReadError<rtl::EListError>(BuildZip({a, b}), "Duplicate Object index");
}

TEST(Hostile, EmptyArchiveAndHugeCounts) {
    TempDir d;
    // An archive with no entries is its end record alone.
    WriteFile(d / "e.zip", BuildZip({}));
    zip::TQZUnZip z;
    z.SetZipName(d / "e.zip");
    z.ReadDirectory();
    EXPECT_EQ(z.EntryCount(), 0);
    // An end record claiming 65000 entries over a tiny directory reads what is there.
    std::string s = BuildZip({{"a", "1"}});
    // Bytes 10 and 11 of the 22-byte end record hold the total entry count: 0xFDE8, 65000.
    s[s.size() - 12] = char(0xE8);
    s[s.size() - 11] = char(0xFD);
    WriteFile(d / "h.zip", s);
    zip::TQZUnZip h;
    h.SetZipName(d / "h.zip");
    h.ReadDirectory();
    EXPECT_EQ(h.EntryCount(), 1);
}

// An archive whose entries all share one compressed kernel: each entry's deflate data
// quotes the local headers of the entries after it as stored blocks and ends in the
// kernel, so every entry expands to the whole kernel and more.
std::string OverlappingBomb(int entries, size_t kernelSize) {
    std::string plain(kernelSize, '\0');
    std::string kernel = Deflate(plain, 9);
    const size_t n = size_t(entries);
    std::vector<std::string> names, headers(n);
    for (int i = 0; i < entries; ++i) names.push_back("f" + std::to_string(i) + ".bin");
    // Little-endian writers for 16- and 32-bit fields.
    auto put16 = [](std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
    auto local = [&](int i, uint32_t crc, uint32_t csize, uint32_t usize) {
        std::string h;
        // A 30-byte local header: signature, version 20, flags 0, method 8, a fixed time and date,
        // CRC, sizes, name length and an extra length of 0, then the name.
        put32(h, 0x04034b50), put16(h, 20), put16(h, 0), put16(h, 8), put32(h, 0x5A8C6000);
        put32(h, crc), put32(h, csize), put32(h, usize), put16(h, uint32_t(names[size_t(i)].size())), put16(h, 0);
        return h + names[size_t(i)];
    };
    // From the last entry backwards: each one's output is the next headers, then the kernel.
    std::vector<uint32_t> crc(n), csize(n), usize(n);
    std::string tailData = kernel, tailPlain = plain;
    // Entry i's plain output is the headers of entries i+1 onward followed by the kernel: the last
    // entry gives 1 MiB, the first 1 MiB plus 19 headers.
    for (int i = entries - 1; i >= 0; --i) {
        crc[size_t(i)] = ~zip::CRCBuffer(0xFFFFFFFF, tailPlain.data(), tailPlain.size());
        csize[size_t(i)] = uint32_t(tailData.size());
        usize[size_t(i)] = uint32_t(tailPlain.size());
        headers[size_t(i)] = local(i, crc[size_t(i)], csize[size_t(i)], usize[size_t(i)]);
        if (i > 0) {
            // A stored, non-final block holding this entry's header.
            std::string quote;
            // One byte of 0 opens a stored block that is not final, then LEN and its complement
            // NLEN, both little-endian.
            quote += char(0);
            put16(quote, uint32_t(headers[size_t(i)].size()));
            put16(quote, ~uint32_t(headers[size_t(i)].size()) & 0xFFFF);
            // Each entry's data contains the next entry's header, so the entries overlap in the
            // file.
            tailData = quote + headers[size_t(i)] + tailData;
            tailPlain = headers[size_t(i)] + tailPlain;
        }
    }
    // The file is header 0, then each stored block with its header, and the kernel at the end.
    std::string body = headers[0] + tailData;
    std::string central;
    size_t offset = 0;
    for (int i = 0; i < entries; ++i) {
        // Central record: signature, versions made by and needed 20, flags 0, method 8, time and
        // date, CRC and sizes, name length, four zero fields for extra, comment, disk and internal
        // attributes, then external attributes 0 and the local header offset.
        put32(central, 0x02014b50), put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 8);
        put32(central, 0x5A8C6000), put32(central, crc[size_t(i)]), put32(central, csize[size_t(i)]);
        put32(central, usize[size_t(i)]), put16(central, uint32_t(names[size_t(i)].size()));
        for (int k = 0; k < 4; ++k) put16(central, 0);
        put32(central, 0), put32(central, uint32_t(offset));
        central += names[size_t(i)];
        // The next header sits behind this one and its stored-block prefix.
        offset += headers[size_t(i)].size() + 5;
    }
    std::string end;
    put32(end, 0x06054b50), put16(end, 0), put16(end, 0), put16(end, uint32_t(entries)), put16(end, uint32_t(entries));
    // The directory follows the body, so its offset is the body's size.
    put32(end, uint32_t(central.size())), put32(end, uint32_t(body.size())), put16(end, 0);
    return body + central + end;
}

TEST(Hostile, OverlappingEntriesAreRefusedBeforeWritingAnything) {
    TempDir d;
    std::string bomb = OverlappingBomb(20, 1 << 20);
    // Under 4000 bytes expand to more than 20 MiB in all.
    ASSERT_LT(bomb.size(), 4000u);
    WriteFile(d / "bomb.zip", bomb);
    // Each entry alone is a valid deflate stream with its CRC: the construction works.
    {
        zip::TQZUnZip z;
        z.SetZipName(d / "bomb.zip");
        z.ReadDirectory();
        ASSERT_EQ(z.EntryCount(), 20);
        EXPECT_EQ(z.EntryUnCompressedSize(19), 1u << 20);
        EXPECT_GT(z.EntryUnCompressedSize(0), 1u << 20);
        for (int i : {0, 7, 19}) {
            const zip::TZipHeaderInfo& e = *z.Entry(i);
            // Each entry's data starts 30 bytes past its header plus the name, and is inflated
            // straight from the archive bytes.
            size_t start = e.RelativeOffsetOfLocalHeader + 30 + e.FileNameLength;
            struct Crc : zip::TByteSink {
                uint32_t crc = 0xFFFFFFFF;
                uint64_t n = 0;
                void Write(const uint8_t* p, size_t k) override { crc = zip::CRCBuffer(crc, p, k), n += k; }
            } sink;
            zip::TMemorySource src(reinterpret_cast<const uint8_t*>(bomb.data()) + start, e.CompressedSize);
            zip::TDecodeBuffers b;
            EXPECT_EQ(zip::Inflate(src, sink, b), zip::TDecodeResult::Complete) << i;
            EXPECT_EQ(~sink.crc, e.CRC32) << i;
            EXPECT_EQ(sink.n, e.UncompressedSize) << i;
        }
    }
    // Testing and extracting both refuse the archive before any entry starts and before the
    // destination is created.
    for (bool testing : {false, true}) {
        zip::TQZUnZip z;
        z.SetZipName(d / "bomb.zip");
        z.SetDestDir(d / "out");
        z.DoAll = true;
        z.RecreateDirs = true;
        int started = 0;
        z.OnStartUnZip = [&](rtl::TObject*, int, std::string&, bool&) { ++started; };
        try {
            testing ? z.TestFiles() : z.UnZipFiles();
            ADD_FAILURE() << "overlapping entries were decoded";
        } catch (const zip::EBadZipFile& e) {
            EXPECT_EQ(e.Message, "Overlapping entries: f0.bin runs into f1.bin (possible zip bomb)");
        }
        EXPECT_EQ(started, 0);
        EXPECT_FALSE(Exists(d / "out"));
    }
}

TEST(Hostile, DataRunningIntoTheCentralDirectoryIsRefused) {
    TempDir d;
    RawEntry a{"a.txt", "alpha"}, b{"b.txt", "beta"};
    // "beta" is 4 bytes, so 40 stated bytes reach into the central directory.
    b.csize = 40;  // reaches into the central directory behind it
    WriteFile(d / "t.zip", BuildZip({a, b}));
    try {
        Extract(d / "t.zip", d / "out");
        FAIL();
    } catch (const zip::EBadZipFile& e) {
        EXPECT_EQ(e.Message, "Overlapping entries: b.txt runs into the central directory (possible zip bomb)");
    }
    EXPECT_FALSE(Exists(d / "out"));

    // A local header placed inside another entry's data.
    RawEntry inner{"inner.txt", "inside"};
    // The first 45 bytes of a one-entry archive: a 30-byte header, the 9-byte name and the 6 bytes
    // "inside".
    std::string innerRecord = BuildZip({inner}).substr(0, 30 + 9 + 6);
    RawEntry outer{"outer.txt", innerRecord};
    // outer.txt's header is 30 plus 9 bytes long, so offset 39 points at the copy inside outer's
    // data.
    inner.localOffset = 30 + 9;
    WriteFile(d / "u.zip", BuildZip({outer, inner}));
    try {
        Extract(d / "u.zip", d / "out2");
        FAIL();
    } catch (const zip::EBadZipFile& e) {
        EXPECT_EQ(e.Message, "Overlapping entries: outer.txt runs into inner.txt (possible zip bomb)");
    }
}

TEST(Hostile, FolderEntriesAreCreatedWithTheFilesChecks) {
    TempDir d;
    ::mkdir((d / "outside").c_str(), 0700);
    ::mkdir((d / "out").c_str(), 0700);
    ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "out/link").c_str()), 0);
    WriteFile(d / "t.zip", BuildZip({{"empty/", ""}, {"deep/er/", ""}, {"../escape/", ""}, {"link/sub/", ""},
                                     {"C:\\abs\\", ""}}));
    Outcome o = Extract(d / "t.zip", d / "out");
    struct stat sb;
    EXPECT_EQ(::lstat((d / "out/empty").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(::lstat((d / "out/deep/er").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(::lstat((d / "out/abs").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_FALSE(Exists(d / "escape"));
    EXPECT_FALSE(Exists(d / "outside/sub"));
    ASSERT_EQ(o.skipped.size(), 2u);
    for (auto& s : o.skipped) EXPECT_EQ(s.first, zip::srCreateError) << s.second;
    // Without stored folders no folder entry makes anything.
    Outcome flat = Extract(d / "t.zip", d / "flat", false);
    EXPECT_EQ(flat.extracted, 0);
    EXPECT_TRUE(std::filesystem::is_empty(d / "flat"));
}

}  // namespace
