// Opening and listing an archive read its end records and its central directory, not its
// entries: the reads are counted, as the buffered streams count them and as the system sees
// them (strace, where it can follow the program).
#include <gtest/gtest.h>

#include <cstdio>

#include "zip/buffer_stream.h"
#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// 4,000 stored entries of 16 KB each (64 MB), by Python's zipfile.
void MakeStoredArchive(const TempDir& dir) {
    WriteFile(dir / "make.py", "import zipfile\n"
                               "with zipfile.ZipFile('big.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                               "    for i in range(4000):\n"
                               "        z.writestr('data/entry%04d.bin' % i, bytes([i % 251]) * 16384)\n");
    std::string log;
    ASSERT_EQ(RunCmd("/usr/bin/python3 make.py", dir.Path(), &log), 0) << log;
}

TEST(DirectoryReads, ListingReadsTheDirectoryAlone) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    MakeStoredArchive(dir);
    zip::TReadCount before = zip::UnderlyingReads();
    zip::TQZUnZip z;
    z.SetZipName(dir / "big.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 4000);
    EXPECT_EQ(z.ArchiveComment(), "");
    zip::TReadCount after = zip::UnderlyingReads();
    const int64_t central = z.EndCentral().CentralSize;
    // The end record's block, the Zip64 locator's place, and the directory in 8 KB blocks.
    const int64_t blocks = central / zip::BufferStreamSize + 1;
    EXPECT_LE(after.Calls - before.Calls, blocks + 4);
    EXPECT_LE(after.Bytes - before.Bytes, central + zip::EndCentralSearchSize + 4 * zip::BufferStreamSize);

    // A test reads every entry, and still only the data in large blocks.
    z.DoAll = true;
    before = zip::UnderlyingReads();
    EXPECT_EQ(z.TestFiles(), 4000);
    after = zip::UnderlyingReads();
    EXPECT_LT(after.Calls - before.Calls, 4000 * 4);

    // The program: the read calls on the archive as the system counts them.
    std::string log;
    if (!HaveTool("strace") || RunCmd("strace -f -qq -o /dev/null true", dir.Path()) != 0)
        GTEST_SKIP() << "strace cannot follow programs here";
    ASSERT_EQ(RunCmd("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -c -o calls.txt -e trace=read,pread64 -P big.zip " + kQzzip + "list big.zip > list.txt",
                     dir.Path(), &log),
              0)
        << log;
    int calls = -1;
    for (const auto& line : SortedLines(ReadFile(dir / "calls.txt"))) {
        char name[32];
        long seconds, usecs, count;
        if (std::sscanf(line.c_str(), "%*f %ld.%ld %*d %ld %*d %31s", &seconds, &usecs, &count, name) == 4 ||
            std::sscanf(line.c_str(), "%*f %ld.%ld %*d %ld %31s", &seconds, &usecs, &count, name) == 4)
            if (std::string(name) == "total") calls = int(count);
    }
    EXPECT_GT(calls, 0) << ReadFile(dir / "calls.txt");
    EXPECT_LE(calls, blocks + 4) << ReadFile(dir / "calls.txt");
}

}  // namespace
