// Damaged archives: an entry whose local header is overwritten, or whose data is cut off,
// fails alone and the others extract; qzzip's -repair reads an archive without its end
// (cut, or with its directory gone) from its local headers, recovering what Info-ZIP's
// zip -FF recovers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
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
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].first, zip::TEntryFault::BadLocalHeader);
    EXPECT_EQ(faults[0].second, "Bad local header at offset " + std::to_string(at) + ": two.txt");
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
        ASSERT_EQ(RunCmd(kQzzip + "list -repair cut.zip | grep -vc '/$'", dir.Path(), &(log = "")), 0);
        size_t listed = std::stoul(log);
        EXPECT_TRUE(listed == ours.size() || listed == ours.size() + 1) << listed;
        bool cutEntry = listed > ours.size();
        EXPECT_EQ(cutEntry, c.keep > 0);
        EXPECT_EQ(rc, cutEntry ? 1 : 0) << log;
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

}  // namespace
