// An archive rebuilt from its local headers (qzzip -repair) is accounted for from its first
// header on: each part is an entry's, the directory's, or named as lost, and a run that
// lost anything answers 1. Without a central record no host is known: names are read as
// what their bytes show them to be.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/buffer_stream.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// The archive up to its central directory, as a writer cut off there leaves it (no comment).
std::string BeforeDirectory(const std::string& archive) {
    return archive.substr(0, rtl::LoadLE32(reinterpret_cast<const uint8_t*>(archive.data() + archive.size() - 6)));
}

TEST(Rebuild, NamesAreReadAsTheirBytesShowThem) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("zip")) GTEST_SKIP() << "python3 or zip not installed";
    TempDir dir;
    std::string accents;  // 240 bytes: read as code page 437 they would be too long a name
    for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
    const std::string backslash = "dir\\file.txt";
    WriteFile(dir / ("src/" + accents), "accents\n");
    WriteFile(dir / ("src/" + backslash), "backslash\n");
    // Info-ZIP on Linux with -X: neither the UTF-8 flag nor an extra field tells the host.
    ASSERT_EQ(RunCmd("zip -qX ../iz.zip '" + accents + "'", dir / "src"), 0);
    // Python's zipfile on Linux: a backslash is a character of the name, as the central
    // record's Unix host says.
    WriteFile(dir / "py.py", "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    z.write(sys.argv[2])\n");
    ASSERT_EQ(RunCmd("/usr/bin/python3 ../py.py ../py.zip '" + backslash + "'", dir / "src"), 0);
    // A DOS archiver's name in code page 437 ("caf\x82.txt" is "café.txt").
    RawEntry dos("caf\x82.txt", "dos\n");
    dos.madeBy = 0 << 8 | 20;
    WriteFile(dir / "dos.zip", BuildZip({dos}));
    WriteFile(dir / "src/caf\xC3\xA9.txt", "dos\n");
    const std::pair<const char*, std::string> cases[] = {
        {"iz.zip", accents}, {"py.zip", backslash}, {"dos.zip", "caf\xC3\xA9.txt"}};
    for (const auto& [archive, name] : cases) {
        SCOPED_TRACE(archive);
        WriteFile(dir / "cut.zip", BeforeDirectory(ReadFile(dir / archive)));
        for (const char* f : {"q", "whole"}) fs::remove_all(dir / f);
        std::string log;
        EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q cut.zip q", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "q"), std::vector<std::string>{name}) << log;
        EXPECT_EQ(ReadFile(dir / ("q/" + name)), ReadFile(dir / ("src/" + name)));
        // The same name as the central directory gives.
        ASSERT_EQ(RunCmd(kQzzip + "extract -q " + std::string(archive) + " whole", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "whole"), std::vector<std::string>{name});
    }
    // unzip names the first two so too.
    for (const auto& [archive, name] : {std::pair<std::string, std::string>{"iz.zip", accents}, {"py.zip", backslash}}) {
        fs::remove_all(dir / "u");
        std::string log;
        ASSERT_EQ(RunCmd("LC_ALL=C.UTF-8 unzip -qq " + archive + " -d u", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "u"), std::vector<std::string>{name}) << archive;
    }
}

// An ASCII name from DOS holding a backslash: its central record makes the backslash a
// folder separator; rebuilt without a directory it stays a character of the name, as the
// name's bytes alone cannot tell; rebuilt from a damaged directory whose record agrees with
// the local header, the record tells the host again.
TEST(Rebuild, ABackslashInADosNameSeparatesFoldersOnlyWhereARecordTellsTheHost) {
    TempDir dir;
    RawEntry dos("dosdir\\file.txt", "dos\n");
    dos.madeBy = 0 << 8 | 20;
    const std::string whole = BuildZip({dos});
    std::string damaged = whole;
    damaged[damaged.size() - 12] = 2;  // the end record counts two entries
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
    } cases[] = {{"whole", whole, "dosdir/file.txt"},
                 {"without its directory", BeforeDirectory(whole), "dosdir\\file.txt"},
                 {"with a damaged directory", damaged, "dosdir/file.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "d.zip", c.bytes);
        fs::remove_all(dir / "q");
        std::string log;
        EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q d.zip q", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "q"), std::vector<std::string>{c.name}) << log;
        EXPECT_EQ(ReadFile(dir / ("q/" + c.name)), "dos\n");
    }
}

// ---- a stored entry written to a stream whose data holds a descriptor of its own start ----

// A local header of a stored entry named x.txt: sizes given (0), or left to a descriptor.
std::string LocalHeaderBytes(bool streamed) {
    std::string h = "PK\x03\x04";
    h += std::string("\x14\x00", 2) + (streamed ? std::string("\x08\x00", 2) : std::string(2, '\0'));
    h += std::string(2, '\0') + std::string("\x00\x60\x8C\x5A", 4) + std::string(12, '\0');
    h += std::string("\x05\x00\x00\x00", 4) + "x.txt";
    return h;
}

// one.bin holds 100 bytes, a data descriptor for those 100 bytes (CRC and sizes right), a
// local header's signature and whatever tail gives, then more data.
std::string DescriptorRun(const std::string& tail) {
    std::string head = SampleText(100, 7);
    std::string run = head + "PK\x07\x08" + qztest::Le32(~zip::CRCBuffer(0xFFFFFFFF, head.data(), head.size())) +
                      qztest::Le32(100) + qztest::Le32(100);
    return run + (tail.empty() ? std::string("PK\x03\x04") : tail) + SampleText(400, 8);
}

// What stands behind the descriptor-like run's signature.
std::vector<std::pair<const char*, std::string>> RunTails() {
    return {{"text", ""},
            {"a whole local header", LocalHeaderBytes(false)},
            // Its end is never found: the end taken before it was none.
            {"a streamed local header", LocalHeaderBytes(true)}};
}

// The stored streamed archive of one.bin and two.txt made from these contents in dir/src.
std::string StoredStreamed(const TempDir& dir, const std::string& one) {
    WriteFile(dir / "src/one.bin", one);
    WriteFile(dir / "src/two.txt", SampleText(500, 9));
    WriteFile(dir / "w.py", kStreamWriter);
    std::string log;
    EXPECT_EQ(RunCmd("/usr/bin/python3 ../w.py stored one.bin two.txt | cat > ../s.zip", dir / "src", &log), 0) << log;
    return ReadFile(dir / "s.zip");
}

TEST(Rebuild, AStoredEntryHoldingADescriptorOfItsStartIsNotCutThere) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    for (const auto& [tailWhat, tail] : RunTails()) {
        SCOPED_TRACE(tailWhat);
        std::string full = StoredStreamed(dir, DescriptorRun(tail));
        ASSERT_EQ(full[6] & 8, 8);
        const std::pair<const char*, std::string> cuts[] = {{"without its directory", BeforeDirectory(full)},
                                                            {"without its end record", full.substr(0, full.size() - 22)}};
        for (const auto& [what, bytes] : cuts) {
            SCOPED_TRACE(what);
            WriteFile(dir / "cut.zip", bytes);
            fs::remove_all(dir / "q");
            std::string log;
            EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q cut.zip q", dir.Path(), &log), 0) << log;
            EXPECT_EQ(ListFiles(dir / "q"), (std::vector<std::string>{"one.bin", "two.txt"})) << log;
            EXPECT_EQ(ReadFile(dir / "q/one.bin"), ReadFile(dir / "src/one.bin"));
            EXPECT_EQ(ReadFile(dir / "q/two.txt"), ReadFile(dir / "src/two.txt"));
            EXPECT_EQ(RunCmd(kQzzip + "list -repair cut.zip", dir.Path(), &(log = "")), 0) << log;
            EXPECT_EQ(RunCmd(kQzzip + "test -repair cut.zip", dir.Path(), &(log = "")), 0) << log;
            EXPECT_NE(log.find("2 entries OK, 0 failed"), std::string::npos) << log;
        }
    }
}

// Every cut of the archive and a flip of each byte that is not part of a name: a run that
// reports nothing has written exact files, both of them unless the archive was cut. (A
// flipped name would be written under another name, which nothing in the archive can tell;
// the archive cut right behind the descriptor-like run is a whole archive of a 100-byte
// one.bin without its directory, and is read so.)
TEST(Rebuild, CutOrFlippedStoredArchivesNeverPassOffWrongBytes) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    const std::string full = StoredStreamed(dir, DescriptorRun(""));
    const std::map<std::string, std::string> sources = {{"one.bin", ReadFile(dir / "src/one.bin")},
                                                        {"two.txt", ReadFile(dir / "src/two.txt")}};
    const std::string base = BeforeDirectory(full);
    // Where the names are: each local header is 30 bytes, the name, the data, a 16-byte descriptor.
    // The records (headers, names, descriptors) and the descriptor-like run are looked at
    // byte by byte, the rest of the data at every 16th byte: each of its bytes fails alike.
    std::set<size_t> names, records;
    for (size_t at = 0, k = 0; k < 2; ++k) {
        size_t n = rtl::LoadLE16(reinterpret_cast<const uint8_t*>(base.data() + at + 26));
        size_t data = sources.at(k == 0 ? "one.bin" : "two.txt").size();
        for (size_t i = 0; i < 30 + n; ++i) (i >= 30 ? names : records).insert(at + i);
        for (size_t i = 0; i < 16; ++i) records.insert(at + 30 + n + data + i);
        if (k == 0)
            for (size_t i = 90; i < 160; ++i) records.insert(at + 30 + n + i);
        at += 30 + n + data + 16;
    }
    for (size_t p = base.size(); p <= full.size(); ++p) records.insert(p);
    auto looked = [&](size_t p) { return records.count(p) || names.count(p) || p % 16 == 0; };
    const size_t behindRun = 30 + rtl::LoadLE16(reinterpret_cast<const uint8_t*>(base.data() + 26)) + 100 + 16;
    ASSERT_EQ(full.substr(behindRun - 16, 4), "PK\x07\x08");
    std::vector<std::pair<std::string, std::string>> variants;
    for (size_t keep = 0; keep <= full.size(); ++keep)
        if (keep != behindRun && looked(keep)) variants.emplace_back("cut at " + std::to_string(keep), full.substr(0, keep));
    for (size_t p = 0; p < base.size(); ++p)
        for (uint8_t mask : {uint8_t(0x08), uint8_t(0xFF)})
            if (!names.count(p) && looked(p)) {
                std::string bytes = base;
                bytes[p] = char(bytes[p] ^ mask);
                variants.emplace_back("byte " + std::to_string(p) + " ^ " + std::to_string(mask), bytes);
            }
    int clean = 0, reported = 0;
    for (const auto& [what, bytes] : variants) {
        WriteFile(dir / "v.zip", bytes);
        fs::remove_all(dir / "out");
        int faults = 0;
        zip::TQZUnZip z;
        z.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
        z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault, const std::string&) { ++faults; };
        z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++faults; };
        z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason, const std::string&, int) { ++faults; };
        z.DoAll = true;
        z.RecreateDirs = true;
        z.OverwriteMode = zip::TUZOverwriteMode::Always;
        try {
            z.SetZipName(dir / "v.zip");
            z.SetDestDir(dir / "out");
            z.UnZipFiles();
        } catch (const std::exception&) {
            ++faults;  // the archive refused as a whole
        }
        if (faults) {
            ++reported;
            continue;
        }
        ++clean;
        std::map<std::string, std::string> written;
        for (const auto& f : ListFiles(dir / "out")) written[f] = ReadFile(dir / ("out/" + f));
        if (bytes.size() < base.size()) {
            for (const auto& [name, content] : written) EXPECT_EQ(content, sources.count(name) ? sources.at(name) : "") << what;
        } else {
            EXPECT_EQ(written, sources) << what;
        }
    }
    // The archive cut where its directory starts, or inside the directory, loses nothing.
    EXPECT_GE(clean, int(full.size() - base.size()));
    EXPECT_GT(reported, 0);
}

// ---- parts that no entry accounts for ---------------------------------------------------

TEST(Rebuild, AHeaderCutInsideItsNameOrExtraFieldIsNamed) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("bsdtar")) GTEST_SKIP() << "python3 or bsdtar not installed";
    TempDir dir;
    const std::string longName = "a-name-longer-than-the-cut.txt";
    WriteFile(dir / ("src/" + longName), SampleText(3000, 3));
    WriteFile(dir / "src/a.txt", SampleText(2000, 4));
    WriteFile(dir / "w.py", kStreamWriter);
    ASSERT_EQ(RunCmd("/usr/bin/python3 ../w.py stored '" + longName + "' | cat > ../py.zip", dir / "src"), 0);
    // bsdtar's local header: the name, then its time and owner fields.
    ASSERT_EQ(RunCmd("bsdtar --format zip -cf ../bt.zip a.txt", dir / "src"), 0);
    ASSERT_EQ(RunCmd("/usr/bin/python3 ../w.py stored a.txt '" + longName + "' | cat > ../two.zip", dir / "src"), 0);
    const std::string two = ReadFile(dir / "two.zip");
    const size_t second = 30 + 5 + 2000 + 16;
    ASSERT_EQ(two.substr(second, 4), "PK\x03\x04");
    struct Case {
        const char* what;
        std::string bytes;
        size_t header;
        std::vector<std::string> recovered;
    } cases[] = {
        {"cut in its name", ReadFile(dir / "py.zip").substr(0, 35), 0, {}},
        {"cut in its extra field", ReadFile(dir / "bt.zip").substr(0, 37), 0, {}},
        {"the second header cut in its name", two.substr(0, second + 40), second, {"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "cut.zip", c.bytes);
        fs::remove_all(dir / "q");
        const std::string lost = "Lost: the local header of an entry at offset " + std::to_string(c.header) + " is cut";
        for (const char* command : {"extract -repair -q cut.zip q", "test -repair cut.zip", "list -repair cut.zip"}) {
            std::string log;
            EXPECT_EQ(RunCmd(kQzzip + command, dir.Path(), &log), 1) << command << ": " << log;
            EXPECT_NE(log.find(lost), std::string::npos) << command << ": " << log;
        }
        EXPECT_EQ(ListFiles(dir / "q"), c.recovered);
        for (const auto& f : c.recovered) EXPECT_EQ(ReadFile(dir / ("q/" + f)), ReadFile(dir / ("src/" + f)));
    }
}

TEST(Rebuild, BytesWhereAHeaderWasAreNamedAndTheEntriesBehindThemRead) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    for (const char* f : {"one.txt", "two.txt", "three.txt"}) WriteFile(dir / f, SampleText(1500, uint32_t(f[1])));
    ASSERT_EQ(RunCmd("zip -q0X t.zip one.txt two.txt three.txt", dir.Path()), 0);
    const std::string whole = BeforeDirectory(ReadFile(dir / "t.zip"));
    std::string bytes = whole;
    const size_t second = 30 + 7 + 1500, third = second + 30 + 7 + 1500;
    ASSERT_EQ(bytes.substr(second, 4), "PK\x03\x04");
    ASSERT_EQ(bytes.substr(third, 4), "PK\x03\x04");
    bytes.replace(second, 30, std::string(30, 'x'));
    WriteFile(dir / "bad.zip", bytes);
    const std::string lost = "Lost: " + std::to_string(third - second) + " bytes at offset " + std::to_string(second) +
                             " belong to no entry that could be read";
    std::string log;
    EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q bad.zip q", dir.Path(), &log), 1) << log;
    EXPECT_NE(log.find(lost), std::string::npos) << log;
    EXPECT_EQ(ListFiles(dir / "q"), (std::vector<std::string>{"one.txt", "three.txt"}));
    for (const char* f : {"one.txt", "three.txt"}) EXPECT_EQ(ReadFile(dir / (std::string("q/") + f)), ReadFile(dir / f));
    EXPECT_EQ(RunCmd(kQzzip + "list -repair bad.zip", dir.Path(), &(log = "")), 1) << log;
    EXPECT_NE(log.find(lost), std::string::npos) << log;
    EXPECT_NE(log.find("three.txt"), std::string::npos) << log;
    // Bytes in front of the first header, where no program stands, are lost too.
    WriteFile(dir / "front.zip", whole.substr(10));
    EXPECT_EQ(RunCmd(kQzzip + "list -repair front.zip", dir.Path(), &(log = "")), 1) << log;
    EXPECT_NE(log.find("Lost: " + std::to_string(second - 10) + " bytes at offset 0 belong to no entry"), std::string::npos)
        << log;
}

// 33,000 stored local headers whose sizes would follow their data, with no descriptor and
// no directory (1 MB): no entry's end can be found. The rebuild reads the file a bounded
// number of times, as it does for the same headers with their sizes given.
TEST(Rebuild, EntriesWhoseEndIsNowhereCostOneScan) {
    TempDir dir;
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "sizes after the data" : "sizes given");
        std::string bytes;
        const int count = 33000;
        for (int i = 0; i < count; ++i) {
            std::string name = "f" + std::to_string(i % 10);
            bytes += std::string("PK\x03\x04", 4) + qztest::Le16(20) + qztest::Le16(streamed ? 8 : 0) + qztest::Le16(0) +
                     qztest::Le32(0x5A8C6000) + std::string(12, '\0') + qztest::Le16(uint16_t(name.size())) +
                     qztest::Le16(0) + name;
        }
        WriteFile(dir / "h.zip", bytes);
        zip::TReadCount before = zip::UnderlyingReads();
        zip::TQZUnZip z;
        z.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
        z.SetZipName(dir / "h.zip");
        z.ReadDirectory();
        zip::TReadCount after = zip::UnderlyingReads();
        EXPECT_TRUE(z.Rebuilt());
        EXPECT_EQ(z.EntryCount(), count);
        EXPECT_EQ(z.LostEntryText(count - 1).empty(), !streamed);
        EXPECT_LE(after.Bytes - before.Bytes, 8 * int64_t(bytes.size())) << bytes.size() << " bytes in the file";
    }
}

}  // namespace
