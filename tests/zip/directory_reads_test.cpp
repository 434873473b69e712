// Opening and listing an archive read its end records and its central directory, not its
// entries, and an update reads the entries it keeps in blocks, not entry by entry: the reads
// are counted, as the buffered streams count them and as the system sees them (strace, where
// it can follow the program).
#include <gtest/gtest.h>

#include <cstdio>

#include "zip/buffer_stream.h"
#include "zip/test_support.h"
#include "zip/unzip.h"
#include "zip/zip_writer.h"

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

// The calls of one system call (or the "total" line) in a strace -c summary; -1 when it is not there.
int StraceCalls(const std::string& summary, const std::string& which) {
    int calls = -1;
    for (const auto& line : SortedLines(summary)) {
        char name[32];
        long seconds, usecs, count;
        if (std::sscanf(line.c_str(), "%*f %ld.%ld %*d %ld %*d %31s", &seconds, &usecs, &count, name) == 4 ||
            std::sscanf(line.c_str(), "%*f %ld.%ld %*d %ld %31s", &seconds, &usecs, &count, name) == 4)
            if (std::string(name) == which) calls = int(count);
    }
    return calls;
}

bool StraceFollows(const TempDir& dir) {
    return HaveTool("strace") && RunCmd("strace -f -qq -o /dev/null true", dir.Path()) == 0;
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
    if (!StraceFollows(dir)) GTEST_SKIP() << "strace cannot follow programs here";
    ASSERT_EQ(RunCmd("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -c -o calls.txt -e trace=read,pread64 -P big.zip " + kQzzip + "list big.zip > list.txt",
                     dir.Path(), &log),
              0)
        << log;
    int calls = StraceCalls(ReadFile(dir / "calls.txt"), "total");
    EXPECT_GT(calls, 0) << ReadFile(dir / "calls.txt");
    EXPECT_LE(calls, blocks + 4) << ReadFile(dir / "calls.txt");
}

// 3,000 small deflated entries (Python's zipfile): adding a file copies every one of them, its
// local header checked, and reads the archive about twice (directory and entries) in 8 KB
// blocks, with no call of its own per entry: no read of its header, no seek to ask the size.
TEST(DirectoryReads, AnUpdateReadsTheEntriesItKeepsInBlocks) {
    if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    const int count = 3000;
    WriteFile(dir / "make.py", "import zipfile\n"
                               "with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    for i in range(3000):\n"
                               "        z.writestr('dir%d/entry%04d.txt' % (i % 10, i), ' '.join(str(i * k) for k in range(60)))\n");
    WriteFile(dir / "new.txt", "new\n");
    std::string log;
    ASSERT_EQ(RunCmd("/usr/bin/python3 make.py && cp many.zip engine.zip", dir.Path(), &log), 0) << log;
    const int64_t size = int64_t(ReadFile(dir / "many.zip").size());
    const int64_t blocks = size / zip::BufferStreamSize + 1;
    ASSERT_GT(count, 8 * blocks) << "the entries are too large to tell blocks from entries";

    zip::TReadCount before = zip::UnderlyingReads();
    {
        zip::TQZZip z;
        z.SetZipName(dir / "engine.zip");
        z.FilesList().Add(dir / "new.txt");
        EXPECT_EQ(z.ZipFiles(), 1);
        EXPECT_EQ(z.EntryCount(), count + 1);
    }
    zip::TReadCount after = zip::UnderlyingReads();
    EXPECT_LE(after.Calls - before.Calls, 3 * blocks + 10);

    if (!StraceFollows(dir)) GTEST_SKIP() << "strace cannot follow programs here";
    ASSERT_EQ(RunCmd("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -c -o calls.txt -e trace=read,pread64,lseek -P many.zip " + kQzzip +
                         "add many.zip new.txt",
                     dir.Path(), &log),
              0)
        << log;
    const std::string calls = ReadFile(dir / "calls.txt");
    EXPECT_GT(StraceCalls(calls, "read"), 0) << calls;
    EXPECT_LE(StraceCalls(calls, "total"), 3 * blocks + 30) << calls;
    EXPECT_EQ(RunCmd(kQzzip + "test many.zip", dir.Path(), &(log = "")), 0) << log;
}

}  // namespace
