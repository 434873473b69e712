// Archives made by early DOS archivers: shrink, reduce (factors 1, 3, 4), implode, stored.
#include <gtest/gtest.h>

#include <set>

#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using ziptest::ReadFile;
using ziptest::TempDir;

// One fixture archive: each number in methods must appear among its entries' compression methods,
// though other methods may appear too. Each expected pair names an entry and the reference file
// beside the archives whose bytes it must match. An empty list checks only counts and CRCs.
struct LegacyCase {
    const char* archive;
    std::vector<int> methods;
    // Expected content: an entry name and the file beside the archives with its data.
    std::vector<std::pair<const char*, const char*>> expected;
};

std::string LegacyDir() { return ziptest::FixturesDir() + "/zip/legacy"; }

class LegacyArchives : public ::testing::TestWithParam<LegacyCase> {};

// ReadDirectory runs first so that the entries' methods can be checked before UnZipFiles extracts
// every entry into a fresh temporary folder.
TEST_P(LegacyArchives, ExtractByteIdenticalWithMatchingCrc) {
    const LegacyCase& c = GetParam();
    std::string archive = LegacyDir() + "/" + c.archive;
    if (!ziptest::Exists(archive)) FAIL() << "fixture missing: " << archive;
    TempDir out;
    zip::TQZUnZip z;
    z.SetZipName(archive);
    z.SetDestDir(out.Path());
    z.DoAll = true;
    z.OverwriteMode = zip::TUZOverwriteMode::Always;
    // Both callbacks count into bad, so any CRC mismatch or skipped entry fails the case even when
    // the extracted count looks right.
    int bad = 0;
    z.OnBadCRC = [&](rtl::TObject*, uint32_t, uint32_t, int) { ++bad; };
    z.OnSkippingFile = [&](rtl::TObject*, zip::TSkipReason, const std::string&, int) { ++bad; };
    z.ReadDirectory();
    std::set<int> methods;
    for (int i = 0; i < z.EntryCount(); ++i) methods.insert(z.Entry(i)->CompressionMethod);
    for (int m : c.methods) EXPECT_TRUE(methods.count(m)) << "method " << m << " not in " << c.archive;

    int n = z.UnZipFiles();
    EXPECT_EQ(bad, 0);
    // UnZipFiles returns the number extracted, so this checks that no entry was left out.
    EXPECT_EQ(n, z.EntryCount());
    for (auto& [entry, source] : c.expected) {
        std::string want = ReadFile(LegacyDir() + "/" + source);
        // An empty reference file would let an empty extraction pass the comparison below.
        ASSERT_FALSE(want.empty()) << source;
        EXPECT_EQ(ReadFile(out / entry), want) << c.archive << ": " << entry;
    }
}

// Shared by the three HW archives, where the entry name and the reference file name are the same.
const std::vector<std::pair<const char*, const char*>> kTestDat = {
    {"TESTDAT1.TXT", "TESTDAT1.TXT"}, {"TESTDAT2.TXT", "TESTDAT2.TXT"}, {"TESTDAT3.TXT", "TESTDAT3.TXT"}};

INSTANTIATE_TEST_SUITE_P(Fixtures, LegacyArchives,
                         ::testing::Values(LegacyCase{"shrink.zip", {1}, {{"FIRST.TXT", "first.txt"}}},
                                           LegacyCase{"reduce.zip", {5}, {{"first.txt", "first.txt"}}},
                                           LegacyCase{"implode.zip", {6}, {{"first.txt", "first.txt"}}},
                                           LegacyCase{"HWSHRINK.ZIP", {1}, kTestDat},
                                           LegacyCase{"HWREDUCE.ZIP", {5, 0}, kTestDat},
                                           LegacyCase{"HWIMPODE.ZIP", {6}, kTestDat},
                                           LegacyCase{"PKZ80B1.ZIP", {2, 1, 0}, {}},
                                           LegacyCase{"PKZ80B3.ZIP", {4, 1, 0}, {}},
                                           LegacyCase{"PKZ204E0.ZIP", {0}, {}}),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "shrink.zip" becomes "shrink_zip".
                             std::string n = info.param.archive;
                             for (auto& ch : n)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return n;
                         });

// The reduced archives hold the same files as the stored one: compare them entry by entry.
TEST(LegacyArchives, ReducedSetsMatchStoredSet) {
    std::string stored = LegacyDir() + "/PKZ204E0.ZIP";
    if (!ziptest::Exists(stored)) FAIL() << "fixture missing: " << stored;
    TempDir plain;
    zip::TQZUnZip z;
    z.SetZipName(stored);
    z.SetDestDir(plain.Path());
    z.DoAll = true;
    // At least one stored file is required; otherwise the comparisons below would pass over an
    // empty list.
    ASSERT_GT(z.UnZipFiles(), 0);
    auto files = ziptest::ListFiles(plain.Path());
    for (const char* name : {"PKZ80B1.ZIP", "PKZ80B3.ZIP"}) {
        TempDir out;
        zip::TQZUnZip r;
        r.SetZipName(LegacyDir() + "/" + name);
        r.SetDestDir(out.Path());
        r.DoAll = true;
        // The archive under test must match the stored set three ways: the extracted count, the
        // sorted file list and each file's bytes.
        EXPECT_EQ(r.UnZipFiles(), int(files.size())) << name;
        ASSERT_EQ(ziptest::ListFiles(out.Path()), files) << name;
        for (auto& f : files) EXPECT_EQ(ReadFile(out / f), ReadFile(plain / f)) << name << ": " << f;
    }
}

}  // namespace
