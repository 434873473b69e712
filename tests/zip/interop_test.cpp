// Archives written by Info-ZIP zip, 7-Zip and Python's zipfile: listed as Python's
// infolist reports them and extracted byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

#include <sstream>

#include "zip/test_support.h"
#include "zip/crypt.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;

// One line per entry, the same fields from both sides.
const char* kPyList = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print("%s|%d|%d|%08x|%d|%04d-%02d-%02d %02d:%02d:%02d|%d|%s" % ((i.filename, i.file_size, i.compress_size,
              i.CRC, i.compress_type) + tuple(i.date_time) + (i.flag_bits & 9, i.comment.hex())))
    print("comment:" + z.comment.hex())
)PY";

// Each byte becomes two lowercase hex digits, high nibble first, so "a" (0x61) gives "61"; this
// matches the form of Python's bytes.hex(), which the Python listing uses for comments.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Builds the same pipe-separated line per entry that the Python script prints, so the two listings
// can be compared as whole strings; entry order is the order of EntryCount/Entry indices after
// ReadDirectory.
std::string EngineListing(zip::TQZUnZip& z) {
    z.ReadDirectory();
    std::ostringstream out;
    for (int i = 0; i < z.EntryCount(); ++i) {
        zip::TZipHeaderInfo* e = z.Entry(i);
        uint32_t d = e->LastModFileDateTime;
        char date[32];
        // Unpacks the packed MS-DOS date and time: the top seven bits are years since 1980, then
        // month (4 bits), day (5), hour (5), minute (6), and seconds halved (5). For example, year
        // bits 44 give 2024 and second bits 10 give 20.
        std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", (d >> 25) + 1980, (d >> 21) & 15, (d >> 16) & 31,
                      (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", e->CRC32);
        // Flags & 9 keeps only bit 0 (encrypted) and bit 3 (data descriptor), the same mask the
        // Python script applies to flag_bits.
        out << e->FullName() << '|' << e->UncompressedSize << '|' << e->CompressedSize << '|' << crc << '|'
            << e->CompressionMethod << '|' << date << '|' << (e->Flags & 9) << '|' << Hex(z.EntryComment(i)) << '\n';
    }
    out << "comment:" << Hex(z.ArchiveComment()) << '\n';
    return out.str();
}

// The exit status is checked with a non-fatal EXPECT, so the output is returned even when Python
// fails; the paths are wrapped in single quotes for the shell.
std::string PythonListing(const std::string& archive, const TempDir& dir) {
    WriteFile(dir / "list.py", kPyList);
    std::string out;
    EXPECT_EQ(RunCmd("/usr/bin/python3 '" + (dir / "list.py") + "' '" + archive + "'", {}, &out), 0) << out;
    return out;
}

// A small tree: text, binary, an empty file, nested folders.
void MakeTree(const std::string& root) {
    WriteFile(root + "/src/a.txt", SampleText(120000, 1));
    WriteFile(root + "/src/sub/b.bin", SampleBinary(90000, 2));
    WriteFile(root + "/src/sub/deep/c.txt", "tiny\n");
    WriteFile(root + "/src/empty.txt", "");
}

void ExpectTreeExtracted(const std::string& root, const std::string& out) {
    for (const char* f : {"src/a.txt", "src/sub/b.bin", "src/sub/deep/c.txt", "src/empty.txt"})
        EXPECT_EQ(ReadFile(out + "/" + f), ReadFile(root + "/" + f)) << f;
}

// Both bad-CRC and skipped-file callbacks add to one counter, so a nonzero failures value does not
// say which of the two happened. The return value is whatever UnZipFiles reports, and failures is
// written only when a pointer is given.
int ExtractAll(zip::TQZUnZip& z, const std::string& dest, int* failures = nullptr) {
    z.SetDestDir(dest);
    z.DoAll = true;
    z.RecreateDirs = true;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    int bad = 0;
    z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++bad; };
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason, const std::string&, int) { ++bad; };
    int n = z.UnZipFiles();
    if (failures) *failures = bad;
    return n;
}

class InfoZipLevels : public ::testing::TestWithParam<int> {};

// Runs once for each zip level from 0 to 9, because Range(0, 10) excludes 10.
TEST_P(InfoZipLevels, ListsLikePythonAndExtractsByteIdentical) {
    if (!HaveTool("zip") || !HaveTool("/usr/bin/python3")) GTEST_SKIP() << "zip or python3 not installed";
    TempDir d;
    MakeTree(d.Path());
    int level = GetParam();
    ASSERT_EQ(RunCmd("zip -q -r -" + std::to_string(level) + " t.zip src", d.Path()), 0);
    // An archive comment and a comment on one entry.
    ASSERT_EQ(RunCmd("echo 'archive note' | zip -q -z t.zip", d.Path()), 0);
    // printf appends a newline to the entry comment, yet the search below still matches, because
    // Hex("about c") is a prefix of the hex of "about c\n".
    ASSERT_EQ(RunCmd("printf 'about c\\n' | zip -q -c t.zip src/sub/deep/c.txt", d.Path()), 0);

    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    std::string ours = EngineListing(z);
    EXPECT_EQ(ours, PythonListing(d / "t.zip", d));
    EXPECT_NE(ours.find(Hex("about c")), std::string::npos);

    int bad = 0;
    // The expected count of 4 is the four files from MakeTree; the folder entries that zip -r adds
    // are not part of that number.
    EXPECT_EQ(ExtractAll(z, d / "out", &bad), 4);
    EXPECT_EQ(bad, 0);
    ExpectTreeExtracted(d.Path(), d / "out");
}

INSTANTIATE_TEST_SUITE_P(Levels, InfoZipLevels, ::testing::Range(0, 10));

TEST(InfoZip, TraditionalEncryptionWithDataDescriptor) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir d;
    MakeTree(d.Path());
    ASSERT_EQ(RunCmd("zip -q -r -P 'pa ss' t.zip src", d.Path()), 0);
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.ReadDirectory();
    bool sawDescriptor = false;
    for (int i = 0; i < z.EntryCount(); ++i)
        if (z.EntryEncrypted(i)) sawDescriptor |= z.Entry(i)->HasDataDescriptor();
    // With a data descriptor present, the check byte that the engine compares is taken from the
    // modification time, not from the CRC.
    EXPECT_TRUE(sawDescriptor) << "the check byte should come from the time";

    // A wrong password: every file skipped with reason 0, nothing left behind. zip's random
    // header bytes let one wrong password in 256 pass an entry's check byte, so the wrong
    // password is one that fails every entry's check in this archive.
    const std::string raw = ReadFile(d / "t.zip");
    // Returns true only when every encrypted entry rejects the password. For each entry it finds
    // the data start as the local header offset plus the fixed 30-byte header plus the name length
    // (bytes 26-27) and the extra field length (bytes 28-29), both little-endian. It then decrypts
    // the encryption header there and compares the result with the check byte the engine expects.
    // An offset past the end of the file counts as not failing.
    auto failsEveryCheck = [&](const std::string& password) {
        for (int i = 0; i < z.EntryCount(); ++i) {
            const zip::TZipHeaderInfo& e = *z.Entry(i);
            if (!e.IsEncrypted()) continue;
            const size_t at = e.RelativeOffsetOfLocalHeader;
            if (at + 30 > raw.size()) return false;
            const auto* local = reinterpret_cast<const uint8_t*>(raw.data() + at);
            const size_t data = at + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
            if (data + zip::EncryptionHeaderSize > raw.size()) return false;
            zip::TZipCrypt crypt;
            if (crypt.DecryptHeader(password, reinterpret_cast<const uint8_t*>(raw.data() + data)) ==
                zip::TZipCrypt::CheckByte(e.Flags, e.LastModFileDateTime, e.CRC32))
                return false;
        }
        return true;
    };
    std::string wrong = "wrong";
    // Tries "wrong", then "wrong0" up to "wrong99", stopping at the first candidate that no entry
    // accepts.
    for (int n = 0; !failsEveryCheck(wrong) && n < 100; ++n) wrong = "wrong" + std::to_string(n);
    ASSERT_TRUE(failsEveryCheck(wrong));
    z.Password = wrong;
    std::vector<zip::TSkipReason> reasons;
    z.SetDestDir(d / "bad");
    z.DoAll = true;
    z.RecreateDirs = true;
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason r, const std::string&, int) { reasons.push_back(r); };
    EXPECT_EQ(z.UnZipFiles(), 0);
    // One skip for each of the four files, every one for a bad password.
    EXPECT_EQ(reasons, std::vector<zip::TSkipReason>(4, zip::srBadPassword));
    EXPECT_TRUE(ListFiles(d / "bad").empty());

    // The handler supplies the right password after one wrong try.
    z.Password = wrong;
    int asked = 0;
    z.OnBadPassword = [&](rtl::TObject*, int, std::string& pw) {
        ++asked;
        pw = "pa ss";
    };
    int bad = 0;
    EXPECT_EQ(ExtractAll(z, d / "good", &bad), 4);
    // One call is enough, because the password supplied by the handler is then used for the
    // remaining entries.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bad, 0);
    ExpectTreeExtracted(d.Path(), d / "good");
}

// 7-Zip writes sizes up front with no data descriptor, so the check byte for each entry comes from
// its CRC instead of its time.
TEST(SevenZip, ZipCryptoWithCheckByteFromCrc) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z (p7zip-full) not installed";
    TempDir d;
    MakeTree(d.Path());
    ASSERT_EQ(RunCmd("7z a -tzip -mem=ZipCrypto -psecret -bso0 -bsp0 t.zip src", d.Path()), 0);
    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    z.ReadDirectory();
    int encrypted = 0;
    for (int i = 0; i < z.EntryCount(); ++i)
        if (z.EntryEncrypted(i)) {
            ++encrypted;
            EXPECT_FALSE(z.Entry(i)->HasDataDescriptor());
        }
    // MakeTree has four files, one of them empty; the check requires at least three encrypted
    // entries, not four.
    EXPECT_GE(encrypted, 3);
    z.Password = "secret";
    int bad = 0;
    EXPECT_EQ(ExtractAll(z, d / "out", &bad), 4);
    EXPECT_EQ(bad, 0);
    ExpectTreeExtracted(d.Path(), d / "out");
}

TEST(Python, ArchiveWrittenToAPipe) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir d;
    WriteFile(d / "data.txt", SampleText(150000, 9));
    WriteFile(d / "pipe.py", R"PY(
import sys, zipfile
data = open(sys.argv[1], 'rb').read()
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('p/data.txt', 'w') as f:
        f.write(data)
    z.writestr('p/stored.bin', b'\x00\x01' * 500, compress_type=zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo('p/dir/'), b'')
)PY");
    // Piping through cat makes Python's stdout unseekable, so zipfile cannot seek back to fill in
    // the sizes and must use data descriptors.
    ASSERT_EQ(RunCmd("/usr/bin/python3 pipe.py data.txt | cat > t.zip", d.Path()), 0);
    // The local headers carry no sizes: the data descriptor follows the data.
    std::string raw = ReadFile(d / "t.zip");
    ASSERT_GT(raw.size(), 30u);
    // Byte 6 is the low byte of the first local header's flags; bit 3 means that a data descriptor
    // follows the data.
    EXPECT_EQ(raw[6] & 8, 8);
    // Bytes 18 to 25 hold the compressed and uncompressed sizes, which stay zero when a descriptor
    // follows the data.
    EXPECT_EQ(raw.substr(18, 8), std::string(8, '\0'));

    zip::TQZUnZip z;
    z.SetZipName(d / "t.zip");
    EXPECT_EQ(EngineListing(z), PythonListing(d / "t.zip", d));
    // Only the two files count; the p/dir/ folder entry is not included in the returned number.
    EXPECT_EQ(ExtractAll(z, d / "out"), 2);
    EXPECT_EQ(ReadFile(d / "out/p/data.txt"), ReadFile(d / "data.txt"));
    // 500 repetitions of a two-byte pattern give 1000 bytes.
    EXPECT_EQ(ReadFile(d / "out/p/stored.bin").size(), 1000u);
}

TEST(InfoZip, SplitSetRenamedToBlockFiles) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir d;
    MakeTree(d.Path());
    WriteFile(d / "src/sub/more.bin", SampleBinary(200000, 4));
    // zip -s 64k writes t.z01, t.z02, … and ends with t.zip as the final volume.
    ASSERT_EQ(RunCmd("zip -q -r -1 -s 64k t.zip src", d.Path()), 0);
    int parts = 0;
    // Renames each t.zNN to t.NNN in order, stopping at the first number that does not exist. For
    // example, t.z01 and t.z02 become t.001 and t.002, and parts is then 2.
    for (int i = 1; i < 100; ++i) {
        char z[16], b[16];
        std::snprintf(z, sizeof z, "t.z%02d", i);
        std::snprintf(b, sizeof b, "t.%03d", i);
        if (!Exists(d / z)) break;
        std::rename((d / z).c_str(), (d / b).c_str());
        ++parts;
    }
    ASSERT_GE(parts, 2);
    char last[16];
    // The final volume takes the next number, so with two parts t.zip becomes t.003; that name is
    // the one opened below.
    std::snprintf(last, sizeof last, "t.%03d", parts + 1);
    std::rename((d / "t.zip").c_str(), (d / last).c_str());

    zip::TQZUnZip z;
    z.SetZipName(d / last);
    z.ReadDirectory();
    EXPECT_EQ(z.NumberOfVolumes(), parts + 1);
    EXPECT_EQ(z.MultiMode(), zip::TMultiMode::mmBlocks);
    // Five files (the four from MakeTree plus more.bin) and three folder entries from zip -r
    // (src/, src/sub/, src/sub/deep/) make 8.
    EXPECT_EQ(z.EntryCount(), 8);
    // A sorted view is walked in archive order during extraction, volume after volume.
    z.SortEntriesBy(zip::TZipSortMode::ByName);
    int bad = 0;
    EXPECT_EQ(ExtractAll(z, d / "out", &bad), 5);
    EXPECT_EQ(bad, 0);
    ExpectTreeExtracted(d.Path(), d / "out");
    EXPECT_EQ(ReadFile(d / "out/src/sub/more.bin"), ReadFile(d / "src/sub/more.bin"));
    // Extraction leaves the sort mode chosen by the caller unchanged.
    EXPECT_EQ(z.SortMode(), zip::TZipSortMode::ByName);

    // A missing block file ends with an error instead of asking for ever.
    std::remove((d / "t.002").c_str());
    zip::TQZUnZip m;
    m.SetZipName(d / last);
    // Both reading and extraction are inside the try block, so the test passes whichever step
    // raises the error.
    try {
        m.ReadDirectory();
        ExtractAll(m, d / "out2");
        FAIL() << "a missing volume must fail";
    } catch (const zip::EIncompleteZip& e) {
        EXPECT_NE(e.Message.find("t.002"), std::string::npos) << e.Message;
    }
    // A handler that answers nothing cancels.
    zip::TQZUnZip c;
    c.SetZipName(d / last);
    // Clearing the name is the handler's way of declining to provide the next disk.
    c.OnGetNextDisk = [](rtl::TObject*, int, std::string& name) { name.clear(); };
    try {
        c.ReadDirectory();
        ExtractAll(c, d / "out3");
        FAIL() << "a refused volume must fail";
    } catch (const zip::EUserCanceled& e) {
        EXPECT_EQ(e.Message, "User canceled loading new disk.");
    }
}

// Records written by the engine's own header writers, read by Info-ZIP and Python.
TEST(Records, OtherToolsReadTheRecordsWeWrite) {
    if (!HaveTool("unzip") || !HaveTool("/usr/bin/python3")) GTEST_SKIP() << "unzip or python3 not installed";
    TempDir d;
    {
        // Builds the archive by hand: local header then stored data for each file, then all
        // central headers, then the end record. The stream's destructor at the end of this block
        // closes the file before other tools read it.
        rtl::TFileStream f(d / "w.zip", rtl::fmCreate);
        std::vector<std::unique_ptr<zip::TZipHeaderInfo>> entries;
        const std::pair<const char*, std::string> files[] = {
            {"top.txt", SampleText(3000)}, {"dir/caf\xC3\xA9.bin", SampleBinary(2000)}, {"dir/empty.txt", ""}};
        for (auto& [name, data] : files) {
            auto e = std::make_unique<zip::TZipHeaderInfo>();
            std::string full = name;
            size_t slash = full.rfind('/');
            e->SetDirectory(slash == std::string::npos ? "" : full.substr(0, slash));
            e->SetFileName(slash == std::string::npos ? full : full.substr(slash + 1));
            e->CompressionMethod = 0;
            e->LastModFileDateTime = 0x5A8C6000;
            // CRC-32 starts from all ones and the result is inverted, so the seed and the ~
            // together give the standard value.
            e->CRC32 = ~zip::CRCBuffer(0xFFFFFFFF, data.data(), data.size());
            // Method 0 stores the data as-is, so the compressed size equals the data size.
            e->CompressedSize = e->UncompressedSize = uint32_t(data.size());
            e->WriteLocalHeader(f);
            f.WriteBuffer(data.data(), int64_t(data.size()));
            entries.push_back(std::move(e));
        }
        // The comment is set after the local header has been written; entry comments appear only
        // in the central directory, which is written next.
        entries[0]->SetFileComment("entry note");
        zip::TEndCentral end;
        // The central directory offset is recorded before any central header is written, and its
        // size is the distance the stream moved while writing them.
        end.CentralOffset = uint32_t(f.Position());
        for (auto& e : entries) e->WriteCentralHeader(f);
        end.CentralSize = uint32_t(f.Position() - end.CentralOffset);
        end.TotalEntries = end.EntriesOnDisk = uint16_t(entries.size());
        end.SetComment("made here");
        end.WriteEndCentral(f);
    }
    std::string out;
    EXPECT_EQ(RunCmd("unzip -tq w.zip", d.Path(), &out), 0) << out;
    std::string listing = PythonListing(d / "w.zip", d);
    // The listing has to show the UTF-8 name bytes unchanged, with both sizes equal to 2000.
    EXPECT_NE(listing.find("dir/caf\xC3\xA9.bin|2000|2000|"), std::string::npos) << listing;
    EXPECT_NE(listing.find(Hex("entry note")), std::string::npos);
    EXPECT_NE(listing.find("comment:" + Hex("made here")), std::string::npos);
    zip::TQZUnZip z;
    z.SetZipName(d / "w.zip");
    EXPECT_EQ(EngineListing(z), listing);
}

TEST(Tool, ListsTestsAndExtracts) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir d;
    MakeTree(d.Path());
    ASSERT_EQ(RunCmd("zip -q -r t.zip src", d.Path()), 0);
    std::string exe = QZZIP_EXE;
    std::string out;
    EXPECT_EQ(RunCmd("'" + exe + "' list t.zip", d.Path(), &out), 0);
    EXPECT_NE(out.find("src/sub/deep/c.txt"), std::string::npos);
    out.clear();
    EXPECT_EQ(RunCmd("'" + exe + "' test t.zip", d.Path(), &out), 0) << out;
    // The '*.txt' pattern selects only the three text files, so b.bin is left out.
    EXPECT_EQ(RunCmd("'" + exe + "' extract -q t.zip out '*.txt'", d.Path()), 0);
    EXPECT_EQ(ListFiles(d / "out"), (std::vector<std::string>{"src/a.txt", "src/empty.txt", "src/sub/deep/c.txt"}));
    // An archive that does not exist has to give exit status 2.
    EXPECT_EQ(RunCmd("'" + exe + "' list missing.zip", d.Path()), 2);
}

// Info-ZIP on Linux stores UTF-8 names as they are, without flag bit 11.
TEST(InfoZip, Utf8NamesFromLinuxStayUtf8) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir d;
    const std::string dir = "\xC3\xBCn\xC3\xAF" "code dir";  // "ünïcode dir"
    WriteFile(d / (dir + "/\xC3\xA9t\xC3\xA9.txt"), "summer");
    ::mkdir((d / (dir + "/vide")).c_str(), 0755);
    ASSERT_EQ(RunCmd("LC_ALL=C.UTF-8 zip -q -r u.zip '" + dir + "'", d.Path()), 0);
    zip::TQZUnZip z;
    z.SetZipName(d / "u.zip");
    // Only the one file is counted; the folders, including the empty one, are recreated but are
    // not part of the returned number.
    ASSERT_EQ(ExtractAll(z, d / "out"), 1);
    EXPECT_EQ(ReadFile(d / ("out/" + dir + "/\xC3\xA9t\xC3\xA9.txt")), "summer");
    // The empty folder entry is recreated too.
    struct stat sb;
    EXPECT_EQ(::stat((d / ("out/" + dir + "/vide")).c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
}

// The tool's test decodes into the CRC check alone and names the cause of each failure.
TEST(Tool, TestWritesNothingAndNamesCauses) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir d;
    MakeTree(d.Path());
    ASSERT_EQ(RunCmd("zip -q -r t.zip src", d.Path()), 0);
    std::string exe = QZZIP_EXE;
    // A temporary folder that cannot be made: testing needs none.
    std::string missing = d / "no/such/folder";
    std::string out;
    // TMPDIR points at a path that does not exist; the run must still succeed and must not create
    // that path.
    EXPECT_EQ(RunCmd("TMPDIR='" + missing + "' '" + exe + "' test t.zip", d.Path(), &out), 0) << out;
    EXPECT_NE(out.find("4 entries OK, 0 failed"), std::string::npos) << out;
    EXPECT_FALSE(Exists(d / "no"));

    // Method 14 is not supported for decoding, so this entry has to be reported as an unknown
    // method and not decoded.
    RawEntry lzma{"packed.bin", "xxxx", 14};
    RawEntry lie{"lie.txt", "abc"};
    // The stated uncompressed size is 9, while the stored data is only the 3 bytes "abc".
    lie.usize = 9;
    RawEntry bad{"bad.txt", "content"};
    // A stated CRC of 1 cannot match "content", so this entry fails the CRC check.
    bad.crc = 1;
    WriteFile(d / "b.zip", BuildZip({lzma, lie, bad, {"good.txt", "good"}}));
    out.clear();
    // Exit status 1 marks a test run in which at least one entry failed.
    EXPECT_EQ(RunCmd("'" + exe + "' test b.zip", d.Path(), &out), 1) << out;
    EXPECT_NE(out.find("Unknown Compression Method 14 (LZMA): packed.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("Size mismatch: lie.txt holds 3 bytes, 9 stated"), std::string::npos) << out;
    EXPECT_NE(out.find("bad CRC"), std::string::npos) << out;
    // The bad-CRC report must not show an all-zero CRC value.
    EXPECT_EQ(out.find("bad CRC 00000000"), std::string::npos) << out;
    EXPECT_NE(out.find("1 entries OK, 3 failed"), std::string::npos) << out;
}

}  // namespace
