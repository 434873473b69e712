// Damaged archives: an entry whose local header is overwritten, or whose data is cut off,
// fails alone and the others extract; qzzip's -repair reads an archive without its end
// (cut, or with its directory gone) from its local headers, recovering what Info-ZIP's
// zip -FF recovers, also from archives written to a stream (sizes after the data) and
// with the names their writers meant.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
using qztest::Le32;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// A tree of files of many sizes, packed by Info-ZIP.
void MakeArchive(const TempDir& dir, int files) {
    for (int i = 0; i < files; ++i) {
        size_t size = size_t(200 + (i * 7919) % 30000);
        std::string name = "src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
        WriteFile(dir / name, i % 5 == 0 ? SampleBinary(size, uint32_t(i)) : SampleText(size, uint32_t(i)));
    }
    ASSERT_EQ(RunCmd("zip -qr full.zip src", dir.Path()), 0);
}

// The files below folder whose content equals the source's: what was truly recovered.
std::set<std::string> Recovered(const TempDir& dir, const std::string& folder) {
    std::set<std::string> good;
    for (const auto& f : ListFiles(folder))
        if (Exists(dir / f) && ReadFile(folder + "/" + f) == ReadFile(dir / f)) good.insert(f);
    return good;
}

std::set<std::string> UnzipRecovers(const TempDir& dir, const std::string& archive, const std::string& out) {
    RunCmd("unzip -qq -o '" + archive + "' -d '" + out + "'", dir.Path());
    return Recovered(dir, dir / out);
}

std::set<std::string> QzzipRecovers(const TempDir& dir, const std::string& args, const std::string& out,
                                    int* status = nullptr, std::string* log = nullptr) {
    std::string sink;
    int rc = RunCmd(kQzzip + "extract " + args + " '" + (dir / out) + "'", dir.Path(), log ? log : &sink);
    if (status) *status = rc;
    return Recovered(dir, dir / out);
}

TEST(Repair, BadLocalHeaderFailsItsEntryAlone) {
    TempDir dir;
    for (const char* f : {"one.txt", "two.txt", "three.txt"}) WriteFile(dir / f, SampleText(3000, uint32_t(f[1])));
    ASSERT_EQ(RunCmd("zip -q t.zip one.txt two.txt three.txt", dir.Path()), 0);
    std::string bytes = ReadFile(dir / "t.zip");
    zip::TQZUnZip probe;
    probe.SetZipName(dir / "t.zip");
    probe.ReadDirectory();
    ASSERT_EQ(probe.EntryCount(), 3);
    // The middle local header overwritten, its lengths included: garbage a reader must not trust.
    size_t at = probe.Entry(1)->RelativeOffsetOfLocalHeader;
    for (size_t k = 0; k < 30; ++k) bytes[at + k] = char(0xEE);
    WriteFile(dir / "bad.zip", bytes);

    zip::TQZUnZip z;
    z.SetZipName(dir / "bad.zip");
    z.SetDestDir(dir / "out");
    z.DoAll = true;
    std::vector<std::pair<zip::TEntryFault, std::string>> faults;
    z.OnEntryFailed = [&](rtl::TObject*, int, zip::TEntryFault f, const std::string& m) { faults.emplace_back(f, m); };
    EXPECT_EQ(z.UnZipFiles(), 2);
    // The directory is damaged, since a record's local header is not there: said first.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].first, zip::TEntryFault::DamagedDirectory);
    EXPECT_EQ(faults[0].second, "The central directory is damaged: the record of two.txt at offset " + std::to_string(at) +
                                    ": there is no local header at its offset");
    EXPECT_EQ(faults[1].first, zip::TEntryFault::BadLocalHeader);
    EXPECT_EQ(faults[1].second, "Bad local header at offset " + std::to_string(at) + ": two.txt");
    EXPECT_EQ(Recovered(dir, dir / "out"), (std::set<std::string>{"one.txt", "three.txt"}));
    // Info-ZIP gets the same two; qzzip says which entry failed and why.
    EXPECT_EQ(UnzipRecovers(dir, "bad.zip", "u"), (std::set<std::string>{"one.txt", "three.txt"}));
    std::string log;
    int rc = 0;
    EXPECT_EQ(QzzipRecovers(dir, "bad.zip", "q", &rc, &log), (std::set<std::string>{"one.txt", "three.txt"}));
    EXPECT_EQ(rc, 1);
    EXPECT_NE(log.find("Bad local header at offset " + std::to_string(at) + ": two.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("2 entries extracted, 1 failed"), std::string::npos) << log;
}

TEST(Repair, OverwrittenBlockCostsOnlyTheEntriesInIt) {
    TempDir dir;
    MakeArchive(dir, 240);
    std::string bytes = ReadFile(dir / "full.zip");
    std::string noise = SampleBinary(4096, 99);
    bytes.replace(bytes.size() / 2, noise.size(), noise);
    WriteFile(dir / "bad.zip", bytes);
    std::set<std::string> theirs = UnzipRecovers(dir, "bad.zip", "u");
    int rc = 0;
    std::string log;
    std::set<std::string> ours = QzzipRecovers(dir, "bad.zip", "q", &rc, &log);
    EXPECT_EQ(rc, 1) << log;
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours.size(), 200u);
    EXPECT_LT(ours.size(), 240u);
}

struct CutCase {
    const char* what;
    double keep;  // fraction of the archive kept; 0: up to the central directory
};

TEST(Repair, CutArchivesRecoverWhatZipFFRecovers) {
    TempDir dir;
    MakeArchive(dir, 300);
    std::string full = ReadFile(dir / "full.zip");
    zip::TQZUnZip probe;
    probe.SetZipName(dir / "full.zip");
    probe.ReadDirectory();
    size_t central = probe.EndCentral().CentralOffset;
    const CutCase cases[] = {{"90 %", 0.9}, {"50 %", 0.5}, {"10 %", 0.1}, {"without its directory", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t keep = c.keep > 0 ? size_t(double(full.size()) * c.keep) : central;
        WriteFile(dir / "cut.zip", full.substr(0, keep));
        fs::remove_all(dir / "u");
        fs::remove_all(dir / "q");
        fs::remove(dir / "fixed.zip");
        // zip -FF asks whether the archive is a single one.
        std::string log;
        ASSERT_EQ(RunCmd("echo y | zip -FF cut.zip --out fixed.zip", dir.Path(), &log), 0) << log;
        std::set<std::string> theirs = UnzipRecovers(dir, "fixed.zip", "u");
        int rc = 0;
        std::set<std::string> ours = QzzipRecovers(dir, "-repair -q cut.zip", "q", &rc, &log);
        EXPECT_EQ(ours, theirs);
        EXPECT_FALSE(ours.empty());
        // list sees the recovered entries and, unless the cut fell between entries, the cut one.
        ASSERT_EQ(RunCmd(kQzzip + "list -repair cut.zip 2>/dev/null | grep -vc '/$'", dir.Path(), &(log = "")), 0);
        size_t listed = std::stoul(log);
        EXPECT_TRUE(listed == ours.size() || listed == ours.size() + 1) << listed;
        bool cutEntry = listed > ours.size();
        EXPECT_EQ(cutEntry, c.keep > 0);
        EXPECT_EQ(rc, cutEntry ? 1 : 0) << log;
        // A list that shows a lost entry says so with its status.
        EXPECT_EQ(RunCmd(kQzzip + "list -repair cut.zip", dir.Path(), &(log = "")), cutEntry ? 1 : 0) << log;
        EXPECT_EQ(log.find("Lost: the end of the file cuts the data of ") != std::string::npos, cutEntry) << log;
        RunCmd(kQzzip + "test -repair cut.zip", dir.Path(), &(log = ""));
        EXPECT_NE(log.find(std::to_string(ours.size()) + " entries OK, " + (cutEntry ? "1" : "0") + " failed"),
                  std::string::npos)
            << log;
        // Without -repair the archive cannot be read at all.
        fs::remove_all(dir / "n");
        EXPECT_TRUE(QzzipRecovers(dir, "-q cut.zip", "n", &rc, &log).empty());
        EXPECT_EQ(rc, 2) << log;
    }
}

// ---- archives written to a stream ------------------------------------------------------

const char* const kStreamedFiles = "a.txt b.txt c.bin empty.txt d/e.txt";

void MakeStreamedSources(const TempDir& dir) {
    WriteFile(dir / "src/a.txt", SampleText(12000, 1));
    WriteFile(dir / "src/b.txt", SampleText(800, 2));
    WriteFile(dir / "src/c.bin", SampleBinary(70000, 3));
    WriteFile(dir / "src/empty.txt", "");
    WriteFile(dir / "src/d/e.txt", SampleText(3000, 4));
}

// Python's zipfile on a pipe: no sizes in the local headers, a descriptor behind each
// entry's data; .bin files stored, the rest deflated.
const char* const kPythonStreamWriter = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:
    for n in sys.argv[1:]:
        zi = zipfile.ZipInfo(n)
        zi.compress_type = zipfile.ZIP_STORED if n.endswith('.bin') else zipfile.ZIP_DEFLATED
        with open(n, 'rb') as f, z.open(zi, 'w') as w:
            w.write(f.read())
)PY";

struct StreamedWriter {
    const char* what;
    std::string command;  // run in src/, writes ../s.zip
};

std::vector<StreamedWriter> StreamedWriters(const TempDir& dir) {
    WriteFile(dir / "w.py", kPythonStreamWriter);
    return {{"Python's zipfile on a pipe", "/usr/bin/python3 ../w.py " + std::string(kStreamedFiles) + " | cat > ../s.zip"},
            // bsdtar leaves the compressed size open (the uncompressed one is given).
            {"bsdtar", "bsdtar --format zip -cf ../s.zip " + std::string(kStreamedFiles)}};
}

size_t CentralOffset(const std::string& archive) {
    zip::TQZUnZip probe;
    probe.SetZipName(archive);
    probe.ReadDirectory();
    return probe.EndCentral().CentralOffset;
}

const std::set<std::string> kAllStreamed = {"a.txt", "b.txt", "c.bin", "d/e.txt", "empty.txt"};

// The files below folder equal to those in src/ (streamed archives hold src/'s files).
std::set<std::string> RecoveredFromSrc(const TempDir& dir, const std::string& folder) {
    std::set<std::string> good;
    for (const auto& f : ListFiles(dir / folder))
        if (Exists(dir / ("src/" + f)) && ReadFile(dir / (folder + "/" + f)) == ReadFile(dir / ("src/" + f))) good.insert(f);
    return good;
}

TEST(Repair, StreamedArchivesRecoverEveryEntryAsZipFFDoes) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("bsdtar")) GTEST_SKIP() << "python3 or bsdtar not installed";
    TempDir dir;
    MakeStreamedSources(dir);
    for (const auto& w : StreamedWriters(dir)) {
        SCOPED_TRACE(w.what);
        ASSERT_EQ(RunCmd(w.command, dir / "src"), 0);
        std::string full = ReadFile(dir / "s.zip");
        ASSERT_EQ(full[6] & 8, 8);  // sizes after the data
        const std::pair<const char*, size_t> cuts[] = {{"cut by 10 bytes", full.size() - 10},
                                                       {"without its directory", CentralOffset(dir / "s.zip")}};
        for (const auto& [what, keep] : cuts) {
            SCOPED_TRACE(what);
            WriteFile(dir / "cut.zip", full.substr(0, keep));
            for (const char* f : {"u", "q", "fixed.zip"}) fs::remove_all(dir / f);
            std::string log;
            ASSERT_EQ(RunCmd("echo y | zip -FF cut.zip --out fixed.zip && unzip -qq fixed.zip -d u", dir.Path(), &log), 0)
                << log;
            EXPECT_EQ(RecoveredFromSrc(dir, "u"), kAllStreamed);
            int rc = RunCmd(kQzzip + "extract -repair -q cut.zip q", dir.Path(), &(log = ""));
            EXPECT_EQ(rc, 0) << log;
            EXPECT_EQ(RecoveredFromSrc(dir, "q"), kAllStreamed) << log;
            EXPECT_EQ(ListFiles(dir / "q").size(), kAllStreamed.size());
        }
    }
}

TEST(Repair, StreamedEntryCutInItsDataIsLostAndWritesNothing) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    MakeStreamedSources(dir);
    WriteFile(dir / "w.py", kPythonStreamWriter);
    // a.txt deflated, then c.bin stored: the cut falls in the middle of one of them.
    ASSERT_EQ(RunCmd("/usr/bin/python3 ../w.py a.txt c.bin | cat > ../s.zip", dir / "src"), 0);
    std::string full = ReadFile(dir / "s.zip");
    size_t second = full.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    struct Case {
        const char* what;
        size_t keep;
        const char* lost;
        std::set<std::string> recovered;
    } cases[] = {
        {"deflated entry cut", second / 2, "a.txt", {}},
        {"stored entry cut", second + (full.size() - second) / 2, "c.bin", {"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "cut.zip", full.substr(0, c.keep));
        fs::remove_all(dir / "q");
        std::string log;
        int rc = RunCmd(kQzzip + "extract -repair -q cut.zip q", dir.Path(), &log);
        EXPECT_EQ(rc, 1) << log;
        EXPECT_NE(log.find(std::string("Lost: the end of the data of ") + c.lost + " was not found"), std::string::npos)
            << log;
        // Nothing is written that is not the entry's content.
        EXPECT_EQ(RecoveredFromSrc(dir, "q"), c.recovered);
        EXPECT_EQ(ListFiles(dir / "q").size(), c.recovered.size());
        RunCmd(kQzzip + "test -repair cut.zip", dir.Path(), &(log = ""));
        EXPECT_NE(log.find(std::to_string(c.recovered.size()) + " entries OK, 1 failed"), std::string::npos) << log;
    }
}

TEST(Repair, NamesAreReadAsTheirWritersMeantThem) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("zip")) GTEST_SKIP() << "python3 or zip not installed";
    TempDir dir;
    // 244 bytes of UTF-8: read as code page 437 it would pass the 255 bytes a name may have.
    std::string longName;
    for (int i = 0; i < 120; ++i) longName += "\xC3\xA9";
    longName += "name";
    ASSERT_EQ(longName.size(), 244u);
    WriteFile(dir / ("src/" + longName), "long name\n");
    WriteFile(dir / "py.py", "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.write(sys.argv[2])\n");
    ASSERT_EQ(RunCmd("/usr/bin/python3 ../py.py ../py.zip '" + longName + "'", dir / "src"), 0);
    ASSERT_EQ(RunCmd("zip -q ../iz.zip '" + longName + "'", dir / "src"), 0);
    // A Windows archiver's form of a name its code page cannot hold: a stand-in name, and
    // the real one in Info-ZIP's Unicode path field (version 1, the stand-in's CRC, UTF-8).
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    RawEntry up("__.txt", "unicode path\n");
    up.madeBy = 0;
    std::string field = "\x01" + Le32(~zip::CRCBuffer(0xFFFFFFFF, up.name.data(), up.name.size())) + japanese;
    up.extra = std::string("\x75\x70", 2) + char(field.size()) + '\0' + field;
    WriteFile(dir / "up.zip", BuildZip({up}));
    WriteFile(dir / ("src/" + japanese), "unicode path\n");
    // Each name as unzip reads it from the whole archive. (zip -FF does no better than
    // code page 437 for the first two, and garbles the Unicode path field.)
    const std::pair<const char*, std::string> cases[] = {
        {"py.zip", longName},  // flag bit 11 in the local header
        {"iz.zip", longName},  // no flag; Info-ZIP's Unix owner field tells a Unix host
        {"up.zip", japanese},
    };
    for (const auto& [archive, name] : cases) {
        SCOPED_TRACE(archive);
        std::string full = ReadFile(dir / archive);
        WriteFile(dir / "cut.zip", full.substr(0, CentralOffset(dir / archive)));
        for (const char* f : {"u", "q", "whole"}) fs::remove_all(dir / f);
        std::string log;
        ASSERT_EQ(RunCmd(std::string("LC_ALL=C.UTF-8 unzip -qq ") + archive + " -d u", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "u"), std::vector<std::string>{name});
        int rc = RunCmd(kQzzip + "extract -repair -q cut.zip q", dir.Path(), &(log = ""));
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(ListFiles(dir / "q"), std::vector<std::string>{name}) << log;
        EXPECT_EQ(ReadFile(dir / ("q/" + name)), ReadFile(dir / ("src/" + name)));
        // Our reading of the whole archive's central directory gives the same name.
        ASSERT_EQ(RunCmd(kQzzip + "extract -q " + std::string(archive) + " whole", dir.Path(), &log), 0) << log;
        EXPECT_EQ(ListFiles(dir / "whole"), std::vector<std::string>{name});
    }
}

}  // namespace

namespace {

// Six files and the archive Python's zipfile makes of them (deflated or stored, sizes in the
// local headers, extra fields alike in both headers).
std::string SixFileArchive(const TempDir& dir, const std::string& method) {
    for (int i = 1; i <= 6; ++i)
        WriteFile(dir / ("f" + std::to_string(i) + ".txt"), SampleText(size_t(1500 + 400 * i), uint32_t(40 + i)));
    WriteFile(dir / "six.py", "import zipfile\n"
                              "with zipfile.ZipFile('six.zip', 'w', zipfile." + method + ") as z:\n"
                              "    for i in range(1, 7): z.write('f%d.txt' % i)\n");
    std::string log;
    EXPECT_EQ(RunCmd("/usr/bin/python3 six.py", dir.Path(), &log), 0) << log;
    return ReadFile(dir / "six.zip");
}

}  // namespace

// One changed byte that leaves every entry's data whole, in a deflated and a stored archive:
// a repair writes exact at least the files Info-ZIP's zip -FF and unzip recover; without
// -repair the damage that the records read show is said with status 1 (a local header's CRC
// or size is not read there), and no file is written that is not exact.
TEST(Repair, OneChangedByteCostsNoMoreThanWithZipFF) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    for (const char* method : {"ZIP_DEFLATED", "ZIP_STORED"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const std::string whole = SixFileArchive(dir, method);
        const size_t central = rtl::LoadLE32(reinterpret_cast<const uint8_t*>(whole.data() + whole.size() - 6));
        // The central record of f3.txt.
        size_t third = central;
        for (int k = 0; k < 2; ++k)
            third += 46 + size_t(uint8_t(whole[third + 28])) + size_t(uint8_t(whole[third + 30]));
        ASSERT_EQ(whole.substr(third + 46, 6), "f3.txt");
        const struct {
            const char* what;
            std::vector<std::pair<size_t, uint8_t>> changes;  // byte, mask
            size_t plainAtLeast;                               // files a plain extraction writes exact
            int plainStatus;
        } cases[] = {
            // The data then seems to start 32 bytes late and run into the next entry.
            {"bit 5 of the first local header's extra length", {{28, 0x20}}, 5, 1},
            // The data then seems to run into the next entry.
            {"bit 4 of a central record's compressed size", {{third + 20, 0x10}}, 5, 1},
            {"a central record's CRC high byte and compressed size low byte zeroed",
             {{third + 19, 0xFF}, {third + 20, 0xFF}}, 5, 1},
            // The central record and the data agree: a plain extraction reads the record alone.
            {"bit 4 of the first local header's CRC high byte", {{17, 0x10}}, 6, 0},
            {"bit 0 of the first local header's uncompressed size second byte", {{23, 0x01}}, 6, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::string bytes = whole;
            for (auto [at, mask] : c.changes) bytes[at] = char(mask == 0xFF ? 0 : uint8_t(bytes[at]) ^ mask);
            ASSERT_NE(bytes, whole);
            WriteFile(dir / "bad.zip", bytes);
            for (const char* out : {"ff", "fixed", "plain", "repaired"}) fs::remove_all(dir / out);
            fs::remove(dir / "ff.zip");
            std::string log;
            ASSERT_EQ(RunCmd("zip -FF bad.zip --out ff.zip < /dev/null", dir.Path(), &log), 0) << log;
            const size_t theirs = UnzipRecovers(dir, "ff.zip", "ff").size();

            int rc = 0;
            std::set<std::string> repaired = QzzipRecovers(dir, "-repair -q bad.zip", "repaired", &rc, &log);
            EXPECT_GE(repaired.size(), theirs) << log;
            EXPECT_EQ(repaired.size(), 6u) << log;
            EXPECT_EQ(rc, 0) << log;

            std::set<std::string> plain = QzzipRecovers(dir, "-q bad.zip", "plain", &rc, &(log = ""));
            EXPECT_EQ(rc, c.plainStatus) << log;
            EXPECT_GE(plain.size(), c.plainAtLeast) << log;
            EXPECT_EQ(plain.size(), ListFiles(dir / "plain").size()) << log;
            EXPECT_EQ(log.find("zip bomb"), std::string::npos) << log;
        }
    }
}

// A directory damaged as well as a local header whose compressed size runs past the file's
// end: the central record of that header gives the size, and the repair reads on behind
// its data, so no entry after it goes unread while the status says all is well.
TEST(Repair, LocalSizePastTheEndTakesTheCentralSizeAndReadsOn) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    std::string bytes = SixFileArchive(dir, "ZIP_DEFLATED");
    const size_t central = rtl::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 6));
    // The first local header's compressed size gains 64 KB; the second central record's
    // offset names no local header.
    const size_t second = central + 46 + size_t(uint8_t(bytes[central + 28])) + size_t(uint8_t(bytes[central + 30]));
    ASSERT_EQ(bytes.substr(second + 46, 6), "f2.txt");
    bytes[20] = char(uint8_t(bytes[20]) + 1);
    bytes[second + 42 + 2] = char(0x7F);
    WriteFile(dir / "bad.zip", bytes);
    int rc = 0;
    std::string log;
    std::set<std::string> repaired = QzzipRecovers(dir, "-repair -q bad.zip", "repaired", &rc, &log);
    EXPECT_EQ(repaired.size(), 6u) << log;
    EXPECT_TRUE(rc == 1 || repaired.size() == 6u) << log;
    EXPECT_EQ(repaired.size(), ListFiles(dir / "repaired").size()) << log;
}

// A streamed archive (Python's zipfile on a pipe: CRC and sizes 0 before the data, a
// descriptor behind it) whose one damage is flag bit 3 cleared in d.txt's local header. The
// header's zeros claim nothing against a central record whose CRC and sizes the data bears
// out: -repair writes d.txt whole, as a plain extraction, Python and bsdtar do, and lists
// and tests it with the record's size and CRC.
TEST(Repair, ALocalHeaderWithoutItsDescriptorFlagDoesNotEmptyItsEntry) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    for (const char* method : {"stored", "deflated"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        std::string c, d;
        for (int i = 0; i < 40; ++i) c += "line " + std::to_string(i) + " of c\n";
        for (int i = 0; i < 3; ++i) d += "0123456789abcdefghijklmnopqrstu\n";
        ASSERT_EQ(d.size(), 96u);
        WriteFile(dir / "src/c.txt", c);
        WriteFile(dir / "src/d.txt", d);
        WriteFile(dir / "w.py", kStreamWriter);
        std::string log;
        ASSERT_EQ(RunCmd(std::string("/usr/bin/python3 ../w.py ") + method + " c.txt d.txt | cat > ../s.zip", dir / "src", &log), 0)
            << log;
        std::string bytes = ReadFile(dir / "s.zip");
        size_t record = CentralRecordOf(bytes, "d.txt");
        ASSERT_NE(record, std::string::npos);
        size_t local = rtl::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data() + record + 42));
        ASSERT_EQ(bytes.compare(local + 30, 5, "d.txt"), 0);
        ASSERT_EQ(bytes[local + 6] & 8, 8);
        ASSERT_EQ(bytes.substr(local + 14, 12), std::string(12, '\0'));
        bytes[local + 6] = char(bytes[local + 6] & ~8);
        WriteFile(dir / "bad.zip", bytes);

        // Other readers take the central record's CRC and sizes. (Info-ZIP's unzip 6.0 does
        // not: it writes d.txt empty.)
        const std::set<std::string> both = {"c.txt", "d.txt"};
        RunCmd("/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('bad.zip').extractall('py')\"", dir.Path());
        EXPECT_EQ(RecoveredFromSrc(dir, "py"), both);
        if (HaveTool("bsdtar")) {
            RunCmd("mkdir b && bsdtar -xf bad.zip -C b", dir.Path());
            EXPECT_EQ(RecoveredFromSrc(dir, "b"), both);
        }
        int rc = -1;
        RunCmd(kQzzip + "extract -q bad.zip plain", dir.Path(), &log);
        EXPECT_EQ(RecoveredFromSrc(dir, "plain"), both) << log;
        rc = RunCmd(kQzzip + "extract -repair -q bad.zip repaired", dir.Path(), &(log = ""));
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(RecoveredFromSrc(dir, "repaired"), both) << log;
        EXPECT_EQ(ReadFile(dir / "repaired/d.txt").size(), 96u);
        EXPECT_EQ(RunCmd(kQzzip + "test -repair bad.zip", dir.Path(), &(log = "")), 0) << log;
        EXPECT_NE(log.find("2 entries OK, 0 failed"), std::string::npos) << log;
        std::string plainList, repairList;
        EXPECT_EQ(RunCmd(kQzzip + "list bad.zip", dir.Path(), &plainList), 0) << plainList;
        EXPECT_EQ(RunCmd(kQzzip + "list -repair bad.zip", dir.Path(), &repairList), 0) << repairList;
        EXPECT_EQ(repairList, plainList);
        EXPECT_NE(repairList.find("        96 "), std::string::npos) << repairList;
    }
}
