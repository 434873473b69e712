// A central directory that does not account for every entry (fewer records than its end
// record counts, more, or a record whose local header is not where it says or gives another
// name) is damaged: reading says so and answers 1; -repair rebuilds it from the local headers
// and answers 0 only when every entry came back exact. Archives that are sound (volumes, a
// program in front, comments) are not damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
using qztest::Le16;
using qztest::Le32;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";
const std::vector<std::string> kNames = {"one.txt", "two.txt", "three.txt"};

uint32_t Le32At(const std::string& s, size_t at) { return rtl::LoadLE32(reinterpret_cast<const uint8_t*>(s.data() + at)); }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }

uint16_t Le16At(const std::string& s, size_t at) { return rtl::LoadLE16(reinterpret_cast<const uint8_t*>(s.data() + at)); }

// Where the central directory of an archive without a comment starts.
size_t CentralStart(const std::string& archive) { return Le32At(archive, archive.size() - 6); }

// The offset of the central record of entry k (0-based).
size_t CentralRecord(const std::string& archive, int k) {
    size_t at = CentralStart(archive);
    for (int i = 0; i < k; ++i) at += 46 + Le16At(archive, at + 28) + Le16At(archive, at + 30) + Le16At(archive, at + 32);
    return at;
}

struct Sample {
    std::string writer;
    std::string bytes;
};

// The three files in dir/src and the archives of them that Info-ZIP (deflated), Python's
// zipfile (streamed, stored) and bsdtar write; writers that are not installed are left out.
std::vector<Sample> MakeSamples(const TempDir& dir, std::map<std::string, std::string>& files) {
    const size_t sizes[] = {1500, 700, 2100};
    for (size_t k = 0; k < kNames.size(); ++k) {
        files[kNames[k]] = SampleText(sizes[k], uint32_t(k + 11));
        WriteFile(dir / ("src/" + kNames[k]), files[kNames[k]]);
    }
    std::vector<Sample> samples;
    std::string log;
    if (HaveTool("zip")) {
        EXPECT_EQ(RunCmd("zip -q ../iz.zip one.txt two.txt three.txt", dir / "src", &log), 0) << log;
        samples.push_back({"Info-ZIP", ReadFile(dir / "iz.zip")});
    }
    if (HaveTool("/usr/bin/python3")) {
        WriteFile(dir / "w.py", kStreamWriter);
        EXPECT_EQ(RunCmd("/usr/bin/python3 ../w.py stored one.txt two.txt three.txt | cat > ../py.zip", dir / "src", &log), 0) << log;
        samples.push_back({"Python", ReadFile(dir / "py.zip")});
    }
    if (HaveTool("bsdtar")) {
        EXPECT_EQ(RunCmd("bsdtar --format zip -cf ../bt.zip one.txt two.txt three.txt", dir / "src", &log), 0) << log;
        samples.push_back({"bsdtar", ReadFile(dir / "bt.zip")});
    }
    return samples;
}

// What one run of the engine did, as qzzip counts it: the entries that failed (an exception
// that refuses the archive counts as one) and the files it wrote or found good.
struct TRun {
    int faults = 0;
    std::vector<std::string> messages;
    std::map<std::string, std::string> files;
};

enum class Mode { Test, Extract, Repair };

TRun RunEngine(const TempDir& dir, const std::string& archive, Mode mode) {
    TRun r;
    const std::string out = dir / "out";
    fs::remove_all(out);
    zip::TQZUnZip z;
    if (mode == Mode::Repair) z.IncompleteZipMode = zip::TIncompleteZipMode::izAssumeBad;
    z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault, const std::string& m) {
        ++r.faults;
        r.messages.push_back(m);
    };
    z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++r.faults; };
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason, const std::string&, int) { ++r.faults; };
    z.OnEndUnZip = [&](rtl::TObject*, int, const std::string& name) {
        if (mode == Mode::Test) r.files[name] = "";
    };
    z.DoAll = true;
    z.RecreateDirs = true;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    try {
        z.SetZipName(archive);
        if (mode == Mode::Test) {
            z.TestFiles();
        } else {
            z.SetDestDir(out);
            z.UnZipFiles();
        }
    } catch (const std::exception& e) {
        ++r.faults;
        r.messages.push_back(e.what());
    }
    if (mode != Mode::Test && fs::exists(out)) {
        for (const auto& f : ListFiles(out)) {
            // Stored permissions may have lost the owner's read bit.
            fs::permissions(out + "/" + f, fs::perms::owner_read, fs::perm_options::add);
            r.files[f] = ReadFile(out + "/" + f);
        }
    }
    return r;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The first central record's name length 7 made 0x2007 by one flipped bit: nothing of the
// directory can be read, though the end record counts three entries and the local headers
// are whole. Info-ZIP's unzip finds the archive faulty as well.
TEST(DamagedDirectory, AFlippedNameLengthIsSaidAndRepairedExactly) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    std::map<std::string, std::string> files;
    std::string bytes = MakeSamples(dir, files).front().bytes;
    size_t first = CentralRecord(bytes, 0);
    ASSERT_EQ(Le16At(bytes, first + 28), 7);
    bytes[first + 29] = char(bytes[first + 29] ^ 0x20);
    WriteFile(dir / "bad.zip", bytes);
    EXPECT_NE(RunCmd("unzip -tqq bad.zip", dir.Path()), 0);

    const std::string said = "The central directory is damaged: 0 of 3 entries could be read";
    for (const char* command : {"test bad.zip", "extract -q bad.zip plain", "list bad.zip"}) {
        std::string log;
        EXPECT_EQ(RunCmd(kQzzip + command, dir.Path(), &log), 1) << command << ": " << log;
        EXPECT_NE(log.find(said), std::string::npos) << command << ": " << log;
    }
    EXPECT_TRUE(ListFiles(dir / "plain").empty());

    std::string log;
    EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q bad.zip fixed", dir.Path(), &log), 0) << log;
    EXPECT_EQ(ListFiles(dir / "fixed"), (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));
    for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(dir / ("fixed/" + name)), content) << name;
    EXPECT_EQ(RunCmd(kQzzip + "test -repair bad.zip", dir.Path(), &(log = "")), 0) << log;
    EXPECT_NE(log.find("3 entries OK, 0 failed"), std::string::npos) << log;
    EXPECT_EQ(RunCmd(kQzzip + "list -repair bad.zip", dir.Path(), &(log = "")), 0) << log;
    for (const auto& name : kNames) EXPECT_NE(log.find(name), std::string::npos) << log;

    // An update would drop the entries the directory lost: it is refused, the archive kept.
    WriteFile(dir / "src/four.txt", "four\n");
    EXPECT_EQ(RunCmd(kQzzip + "add bad.zip src/four.txt", dir.Path(), &(log = "")), 2) << log;
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(ReadFile(dir / "bad.zip"), bytes);
}

// Each kind of damage is named; the rebuild recovers the three files.
TEST(DamagedDirectory, EachKindIsNamedAndRebuilt) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    std::map<std::string, std::string> files;
    const std::string whole = MakeSamples(dir, files).front().bytes;
    const size_t end = whole.size() - 22, second = CentralRecord(whole, 1);
    const size_t secondLocal = Le32At(whole, second + 42);
    auto with = [&](size_t at, const std::string& value) {
        std::string b = whole;
        b.replace(at, value.size(), value);
        return b;
    };
    const std::string prefix = "The central directory is damaged: ";
    const struct {
        const char* what;
        std::string bytes;
        std::string said;
        std::string repairSays = {};  // what the rebuild cannot tell
    } cases[] = {
        {"end record counts fewer", with(end + 8, Le16(2) + Le16(2)), prefix + "more entries follow the 2 its end record counts"},
        {"end record counts none", with(end + 8, Le16(0) + Le16(0)), prefix + "more entries follow the 0 its end record counts"},
        {"end record counts more", with(end + 10, Le16(4)), prefix + "3 of 4 entries could be read"},
        {"offset to no header", with(second + 42, Le32(uint32_t(secondLocal + 1))),
         prefix + "the record of two.txt at offset " + std::to_string(secondLocal + 1) + ": there is no local header at its offset"},
        {"offset beyond the file", with(second + 42, Le32(uint32_t(whole.size()))),
         prefix + "the record of two.txt at offset " + std::to_string(whole.size()) +
             ": its local header would lie beyond the end of the file"},
        {"another name", with(second + 46, "x"),
         prefix + "the record of xwo.txt at offset " + std::to_string(secondLocal) + ": its local header gives another name",
         // Which of the two names is right nothing tells: the file comes out under the
         // local header's, and the run answers 1.
         "Lost: the entry at offset " + std::to_string(secondLocal) + " is xwo.txt in the central directory, two.txt in its local header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "bad.zip", c.bytes);
        TRun plain = RunEngine(dir, dir / "bad.zip", Mode::Extract);
        EXPECT_GE(plain.faults, 1);
        EXPECT_NE(Joined(plain.messages).find(c.said), std::string::npos) << Joined(plain.messages);
        // The counts are checked where the directory is read; the local headers where they
        // are read anyway (testing, extracting, repairing), so that listing reads the
        // directory alone.
        const bool local = c.said.find(": the record of ") != std::string::npos;
        zip::TQZUnZip z;
        z.SetZipName(dir / "bad.zip");
        z.ReadDirectory();
        EXPECT_EQ(z.DirectoryDamage(), local ? "" : c.said);
        EXPECT_FALSE(z.Rebuilt());
        z.DoAll = true;
        z.TestFiles();
        EXPECT_EQ(z.DirectoryDamage(), c.said);
        TRun repaired = RunEngine(dir, dir / "bad.zip", Mode::Repair);
        EXPECT_EQ(Joined(repaired.messages), c.repairSays.empty() ? "" : c.repairSays + "\n");
        EXPECT_EQ(repaired.files, files);
        std::string log;
        EXPECT_EQ(RunCmd(kQzzip + "test bad.zip", dir.Path(), &log), 1) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(RunCmd(kQzzip + "list bad.zip", dir.Path(), &(log = "")), local ? 0 : 1) << log;
        EXPECT_EQ(log.find(c.said), local ? std::string::npos : log.find(c.said)) << log;
    }
}

// Every single-byte change of the central directory and the end record (three kinds of
// change a byte) of archives by three writers: a run that reports nothing has written all
// three files exact, with and without -repair; -repair also recovers most of them.
TEST(DamagedDirectory, EverySingleByteChangeIsToldOrRecoveredExactly) {
    TempDir dir;
    std::map<std::string, std::string> files;
    std::vector<Sample> samples = MakeSamples(dir, files);
    if (samples.empty()) GTEST_SKIP() << "no archiver installed";
    std::map<std::string, std::string> names;
    for (const auto& [name, content] : files) names[name] = "";
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.writer);
        const std::string& whole = sample.bytes;
        ASSERT_EQ(Le16At(whole, whole.size() - 2), 0) << "an archive comment";
        int variants = 0, repaired = 0, plainClean = 0;
        for (size_t p = CentralStart(whole); p < whole.size(); ++p) {
            for (uint8_t mask : {uint8_t(0x01), uint8_t(0x20), uint8_t(0xFF)}) {
                std::string bytes = whole;
                bytes[p] = char(bytes[p] ^ mask);
                const std::string what = "byte " + std::to_string(p) + " ^ " + std::to_string(mask);
                WriteFile(dir / "v.zip", bytes);
                ++variants;
                TRun fixed = RunEngine(dir, dir / "v.zip", Mode::Repair);
                if (fixed.faults == 0) {
                    ++repaired;
                    EXPECT_EQ(fixed.files, files) << what;
                }
                TRun tested = RunEngine(dir, dir / "v.zip", Mode::Test);
                if (tested.faults == 0) {
                    EXPECT_EQ(tested.files, names) << what;
                }
                TRun plain = RunEngine(dir, dir / "v.zip", Mode::Extract);
                if (plain.faults == 0) {
                    ++plainClean;
                    EXPECT_EQ(plain.files, files) << what;
                }
            }
        }
        // Dates, attributes, comments and the fields a reader does not need change nothing;
        // a directory that lost entries is rebuilt.
        EXPECT_GT(repaired, plainClean) << variants << " variants";
        EXPECT_GT(repaired, variants / 2) << variants << " variants";
    }
}

// Sound archives are not damaged: a split set read from its last volume, a program in front
// (offsets adjusted by zip -A, or not, whose directory is read where it stands), comments,
// an empty archive.
TEST(DamagedDirectory, SoundArchivesAreNot) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    std::map<std::string, std::string> files;
    MakeSamples(dir, files);
    WriteFile(dir / "src/big.bin", SampleBinary(150000, 5));
    std::string log;
    ASSERT_EQ(RunCmd("zip -q -0 -s 64k ../split.zip one.txt two.txt big.bin three.txt", dir / "src", &log), 0) << log;
    // Renamed to numbered block files, the last one holding the directory.
    int parts = 0;
    for (char z[32], b[32]; std::snprintf(z, sizeof z, "split.z%02d", parts + 1), Exists(dir / z); ++parts) {
        std::snprintf(b, sizeof b, "split.%03d", parts + 1);
        std::rename((dir / z).c_str(), (dir / b).c_str());
    }
    ASSERT_GE(parts, 2);
    char last[32];
    std::snprintf(last, sizeof last, "split.%03d", parts + 1);
    std::rename((dir / "split.zip").c_str(), (dir / last).c_str());

    WriteFile(dir / "stub", "MZ" + SampleBinary(3000, 6));
    ASSERT_EQ(RunCmd("cat stub iz.zip > sfx.zip && cat stub iz.zip > adjusted.zip && zip -qA adjusted.zip", dir.Path(), &log), 0)
        << log;
    ASSERT_EQ(RunCmd("cp iz.zip comments.zip && echo 'the archive' | zip -qz comments.zip && "
                     "printf 'first entry\\n\\nthird\\n' | zip -qc comments.zip one.txt two.txt three.txt",
                     dir.Path(), &log),
              0)
        << log;
    WriteFile(dir / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const struct {
        std::string archive;
        bool rebuilt;
        int entries;
    } cases[] = {{last, false, 4}, {"sfx.zip", false, 3}, {"adjusted.zip", false, 3}, {"comments.zip", false, 3},
                 {"empty.zip", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        for (zip::TIncompleteZipMode mode : {zip::TIncompleteZipMode::izAssumeMulti, zip::TIncompleteZipMode::izAssumeBad}) {
            zip::TQZUnZip z;
            z.IncompleteZipMode = mode;
            z.SetZipName(dir / c.archive);
            z.ReadDirectory();
            EXPECT_EQ(z.DirectoryDamage(), "");
            EXPECT_EQ(z.Rebuilt(), c.rebuilt);
            EXPECT_EQ(z.EntryCount(), c.entries);
        }
        EXPECT_EQ(RunCmd(kQzzip + "test " + c.archive, dir.Path(), &(log = "")), 0) << log;
        EXPECT_EQ(RunCmd(kQzzip + "list " + c.archive, dir.Path(), &(log = "")), 0) << log;
    }
    zip::TQZUnZip z;
    z.SetZipName(dir / "comments.zip");
    z.ReadDirectory();
    EXPECT_NE(z.ArchiveComment().find("the archive"), std::string::npos);
    EXPECT_EQ(z.EntryComment(0), "first entry");
    EXPECT_EQ(z.EntryComment(2), "third");
    // Zip64 is refused as such, not as damage: the end record's counts 0xFFFF, a Zip64 end
    // record and its locator in front of it.
    const std::string iz = ReadFile(dir / "iz.zip");
    const size_t cd = CentralStart(iz), end = iz.size() - 22;
    std::string z64end = std::string("PK\x06\x06", 4) + Le64(44) + std::string("\x2d\x00\x2d\x00", 4) + std::string(8, '\0') +
                         Le64(3) + Le64(3) + Le64(end - cd) + Le64(cd);
    std::string locator = std::string("PK\x06\x07", 4) + std::string(4, '\0') + Le64(end) + std::string("\x01\x00\x00\x00", 4);
    std::string endRecord = iz.substr(end);
    endRecord.replace(8, 4, "\xFF\xFF\xFF\xFF");
    WriteFile(dir / "z64.zip", iz.substr(0, end) + z64end + locator + endRecord);
    EXPECT_EQ(RunCmd(kQzzip + "test z64.zip", dir.Path(), &(log = "")), 2) << log;
    EXPECT_NE(log.find("Zip64 archives are not supported"), std::string::npos) << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(RunCmd(kQzzip + "test -repair z64.zip", dir.Path(), &(log = "")), 2) << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
}

}  // namespace

// A record whose name is cut short by a lowered name length: no file is written under that
// name, nor under its local header's, without -repair; -repair writes all five exact.
TEST(DamagedDirectory, ANameItsLocalHeaderContradictsIsWrittenUnderNeither) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 5; ++i) {
        std::string name = "src/file" + std::to_string(i) + ".txt";
        files[name] = SampleText(size_t(900 + 100 * i), uint32_t(70 + i));
        WriteFile(dir / name, files[name]);
    }
    std::string log;
    ASSERT_EQ(RunCmd("zip -qr a.zip src", dir.Path(), &log), 0) << log;
    std::string bytes = ReadFile(dir / "a.zip");
    size_t record = CentralRecordOf(bytes, "src/file2.txt");
    ASSERT_NE(record, std::string::npos);
    bytes[record + 28] = char(uint8_t(bytes[record + 28]) - 4);
    WriteFile(dir / "bad.zip", bytes);

    EXPECT_EQ(RunCmd(kQzzip + "extract -q bad.zip plain", dir.Path(), &log), 1) << log;
    EXPECT_NE(log.find("The central directory is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("src/file2"), std::string::npos) << log;
    EXPECT_FALSE(Exists(dir / "plain/src/file2"));
    EXPECT_FALSE(Exists(dir / "plain/src/file2.txt"));
    for (const auto& f : ListFiles(dir / "plain")) EXPECT_EQ(ReadFile(dir / ("plain/" + f)), files[f]) << f;

    // Which of the two names is right nothing tells: the local header's is taken, and said.
    EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q bad.zip fixed", dir.Path(), &(log = "")), 1) << log;
    EXPECT_NE(log.find("is src/file2 in the central directory, src/file2.txt in its local header"), std::string::npos) << log;
    EXPECT_EQ(ListFiles(dir / "fixed").size(), files.size());
    for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(dir / ("fixed/" + name)), content) << name;
}

// A record that names another entry's local header by its name (a.txt over b.txt's header):
// listing reads the directory alone and shows it; testing reads the local headers and names it.
TEST(DamagedDirectory, ARecordGivingAnotherHeadersNameIsNamedByTest) {
    TempDir dir;
    std::string bytes = BuildZip({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    size_t record = CentralRecord(bytes, 1);
    const size_t local = Le32At(bytes, record + 42);
    bytes[record + 46] = 'a';
    WriteFile(dir / "two.zip", bytes);
    std::string log;
    EXPECT_EQ(RunCmd(kQzzip + "list two.zip", dir.Path(), &log), 0) << log;
    EXPECT_EQ(RunCmd(kQzzip + "test two.zip", dir.Path(), &(log = "")), 1) << log;
    EXPECT_NE(log.find("The central directory is damaged: the record of a.txt at offset " + std::to_string(local) +
                       ": its local header gives another name"),
              std::string::npos)
        << log;
}

// Counts of 0xFFFF are Zip64's only with a Zip64 end locator: an archive of exactly 65,535
// entries without Zip64 records is read (as unzip reads it), and an end record counting
// 0xFFFF over three records is a damaged directory, said and repaired.
TEST(DamagedDirectory, ACountOf65535IsANumberWithoutAZip64Locator) {
    TempDir dir;
    std::vector<RawEntry> entries;
    entries.reserve(65535);
    for (int i = 0; i < 65535; ++i) entries.emplace_back("e" + std::to_string(i), i % 7 == 0 ? std::to_string(i) : "");
    const std::string full = BuildZip(entries);
    ASSERT_EQ(Le16At(full, full.size() - 12), 0xFFFF);
    WriteFile(dir / "full.zip", full);
    std::string log;
    if (HaveTool("unzip")) {
        EXPECT_EQ(RunCmd("unzip -l full.zip > /dev/null", dir.Path(), &log), 0) << log;
    }
    EXPECT_EQ(RunCmd(kQzzip + "test full.zip", dir.Path(), &log), 0) << log;
    EXPECT_NE(log.find("65535 entries OK, 0 failed"), std::string::npos) << log;
    // One more is more than the end record can count: refused as such, the archive as it was.
    WriteFile(dir / "new.txt", "new");
    EXPECT_EQ(RunCmd(kQzzip + "add full.zip new.txt", dir.Path(), &(log = "")), 2) << log;
    EXPECT_NE(log.find("Archive too large for zip records"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(dir / "full.zip"), full);

    std::string few = BuildZip({{"one.txt", "1"}, {"two.txt", "22"}, {"three.txt", "333"}});
    few.replace(few.size() - 14, 4, "\xFF\xFF\xFF\xFF");
    WriteFile(dir / "few.zip", few);
    const std::string said = "The central directory is damaged: 3 of 65535 entries could be read";
    for (const char* command : {"list few.zip", "test few.zip"}) {
        EXPECT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 1) << command << ": " << log;
        EXPECT_NE(log.find(said), std::string::npos) << command << ": " << log;
    }
    EXPECT_EQ(RunCmd(kQzzip + "test -repair few.zip", dir.Path(), &(log = "")), 0) << log;
    EXPECT_NE(log.find("3 entries OK, 0 failed"), std::string::npos) << log;
}

namespace {

// A field of a header: its name, offset and width.
struct HeaderField {
    const char* name;
    size_t at, width;
};

const HeaderField kLocalFields[] = {{"version needed", 4, 2}, {"flags", 6, 2},           {"method", 8, 2},
                                    {"time", 10, 2},          {"date", 12, 2},           {"CRC", 14, 4},
                                    {"compressed size", 18, 4}, {"uncompressed size", 22, 4}, {"name length", 26, 2},
                                    {"extra length", 28, 2}};
const HeaderField kCentralFields[] = {
    {"made by", 4, 2},          {"version needed", 6, 2},        {"flags", 8, 2},         {"method", 10, 2},
    {"time", 12, 2},            {"date", 14, 2},                 {"CRC", 16, 4},          {"compressed size", 20, 4},
    {"uncompressed size", 24, 4}, {"name length", 28, 2},        {"extra length", 30, 2}, {"comment length", 32, 2},
    {"disk", 34, 2},            {"internal attributes", 36, 2}, {"external attributes", 38, 4}, {"offset", 42, 4}};

}  // namespace

// One damaged field at a time (its lowest or highest bit flipped, one added, all bits cleared
// or set, and each flag bit a reader looks at), in every local header and central record of
// archives written to a stream (Python's zipfile on a pipe, stored and deflated) and of
// Info-ZIP's (deflated, sizes before the data, extra fields): a repair writes exact every file
// that a plain extraction writes exact, and a run that reports nothing has written every file
// exact.
TEST(DamagedDirectory, NoDamagedHeaderFieldCostsARepairWhatAPlainExtractionRecovers) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    std::map<std::string, std::string> files;
    std::vector<Sample> samples;
    for (auto& sample : MakeSamples(dir, files))
        if (sample.writer == "Info-ZIP") samples.push_back(sample);
    WriteFile(dir / "s.py", kStreamWriter);
    for (const char* method : {"stored", "deflated"}) {
        std::string log;
        EXPECT_EQ(RunCmd(std::string("/usr/bin/python3 ../s.py ") + method + " one.txt two.txt three.txt | cat > ../s.zip",
                         dir / "src", &log),
                  0)
            << log;
        samples.push_back({std::string("Python on a pipe, ") + method, ReadFile(dir / "s.zip")});
    }
    auto exact = [&](const TRun& r) {
        int n = 0;
        for (const auto& [name, content] : files) n += r.files.count(name) && r.files.at(name) == content;
        return n;
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.writer);
        const std::string& whole = sample.bytes;
        int variants = 0, repairedMore = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t central = CentralRecord(whole, k), local = Le32At(whole, central + 42);
            EXPECT_EQ((whole[local + 6] & 8) != 0, sample.writer != "Info-ZIP") << "sizes after the data";
            const struct {
                const char* what;
                size_t at;
                std::span<const HeaderField> fields;
            } headers[] = {{"local header", local, kLocalFields}, {"central record", central, kCentralFields}};
            for (const auto& header : headers) {
                for (const auto& field : header.fields) {
                    const size_t at = header.at + field.at;
                    const uint32_t top = 1u << (8 * field.width - 1), all = uint32_t((uint64_t(1) << (8 * field.width)) - 1);
                    uint32_t value = field.width == 2 ? Le16At(whole, at) : Le32At(whole, at);
                    std::vector<uint32_t> changed = {value ^ 1, (value + 1) & all, value ^ top, 0, all};
                    if (std::string(field.name) == "flags")
                        for (uint32_t bit : {2u, 4u, 8u, 0x40u, 0x800u}) changed.push_back(value ^ bit);
                    for (uint32_t v : changed) {
                        if (v == value) continue;
                        std::string bytes = whole;
                        bytes.replace(at, field.width, field.width == 2 ? Le16(uint16_t(v)) : Le32(v));
                        WriteFile(dir / "v.zip", bytes);
                        const std::string what = std::string(header.what) + " of " + kNames[size_t(k)] + ": " + field.name + " " +
                                                 std::to_string(value) + " -> " + std::to_string(v);
                        ++variants;
                        TRun plain = RunEngine(dir, dir / "v.zip", Mode::Extract);
                        TRun repaired = RunEngine(dir, dir / "v.zip", Mode::Repair);
                        EXPECT_GE(exact(repaired), exact(plain)) << what << "\n" << Joined(repaired.messages);
                        for (const TRun* run : {&plain, &repaired}) {
                            if (run->faults == 0) {
                                EXPECT_EQ(exact(*run), int(files.size())) << what << (run == &plain ? ", plain" : ", repaired");
                                EXPECT_EQ(run->files.size(), files.size()) << what;
                            }
                        }
                        repairedMore += exact(repaired) > exact(plain);
                    }
                }
            }
        }
        EXPECT_GT(variants, 300);
        // Damage that a plain extraction fails on (a record's size, CRC or method) is repaired.
        EXPECT_GT(repairedMore, 0);
    }
}
