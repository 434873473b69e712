// An update never writes an archive whose reading lost something: where the rebuild from the
// local headers could not account for some bytes, or found a name that the entry's central
// record contradicts, every writing command refuses, says what was lost and leaves the file
// as it was (Info-ZIP's zip refuses both as "structure invalid").
#include <gtest/gtest.h>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// Three stored entries by Python's zipfile, dated 2000 so that any file on disk is newer.
const char* const kThreeEntries = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(3):
        z.writestr(zipfile.ZipInfo('f%d.txt' % i, (2000, 1, 1, 0, 0, 0)), 'content of file %d\n' % i)
)PY";

TEST(UpdateLosses, AnArchiveReadWithLossesIsNeverRewritten) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("unzip")) GTEST_SKIP() << "python3 or unzip not installed";
    TempDir dir;
    WriteFile(dir / "mk.py", kThreeEntries);
    std::string log;
    ASSERT_EQ(RunCmd("/usr/bin/python3 mk.py sound.zip", dir.Path(), &log), 0) << log;
    const std::string sound = ReadFile(dir / "sound.zip");
    // The end record points one byte past its directory: the list is rebuilt from the local
    // headers, and the central records merged back.
    const size_t end = sound.size() - 22;
    ASSERT_EQ(rtl::LoadLE32(reinterpret_cast<const uint8_t*>(sound.data() + end)), 0x06054b50u);
    std::string shifted = sound;
    shifted.replace(end + 16, 4, qztest::Le32(rtl::LoadLE32(reinterpret_cast<const uint8_t*>(sound.data() + end + 16)) + 1));
    std::string badHeader = shifted;
    const size_t second = badHeader.find("PK\3\4", 1);
    const size_t third = sound.find("PK\3\4", second + 1);
    ASSERT_NE(third, std::string::npos);
    badHeader[second + 1] = 'X';
    std::string badName = shifted;
    const size_t name = badName.find("f1.txt");
    ASSERT_LT(name, second + 30 + 6);  // the local header's
    badName[name + 5] = '_';
    const struct {
        const char* what;
        std::string archive;
        std::string lost;
    } cases[] = {
        {"second local header's signature damaged", badHeader,
         "Lost: " + std::to_string(third - second) + " bytes at offset " + std::to_string(second) +
             " belong to no entry that could be read"},
        {"a local name changed", badName, "is f1.txt in the central directory, f1.tx_ in its local header"},
    };
    WriteFile(dir / "new.txt", "new\n");
    WriteFile(dir / "f0.txt", "newer f0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // unzip still lists all three entries, with a warning.
        WriteFile(dir / "t.zip", c.archive);
        RunCmd("unzip -Z1 t.zip", dir.Path(), &(log = ""));
        EXPECT_NE(log.find("\nf1.txt\n"), std::string::npos) << log;
        for (const char* command : {"add t.zip new.txt", "update t.zip new.txt", "freshen t.zip f0.txt", "delete t.zip f0.txt"}) {
            SCOPED_TRACE(command);
            WriteFile(dir / "t.zip", c.archive);
            EXPECT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 2) << log;
            EXPECT_NE(log.find("The archive could not be read whole"), std::string::npos) << log;
            EXPECT_NE(log.find(c.lost), std::string::npos) << log;
            EXPECT_TRUE(ReadFile(dir / "t.zip") == c.archive) << "the archive changed";
        }
        // A repair is the way to what can be had.
        EXPECT_EQ(RunCmd(kQzzip + "extract -repair -q t.zip out", dir.Path(), &(log = "")), 1) << log;
        EXPECT_EQ(ReadFile(dir / "out/f2.txt"), "content of file 2\n");
        RunCmd("rm -rf out", dir.Path());
    }
    // The same archive without damage is updated.
    WriteFile(dir / "t.zip", shifted);
    EXPECT_EQ(RunCmd(kQzzip + "add t.zip new.txt", dir.Path(), &(log = "")), 0) << log;
    EXPECT_EQ(RunCmd("unzip -Z1 t.zip", dir.Path(), &(log = "")), 0) << log;
    for (const char* n : {"f0.txt\n", "f1.txt\n", "f2.txt\n", "new.txt\n"}) EXPECT_NE(log.find(n), std::string::npos) << log;
}

}  // namespace
