// An update copies the entries it keeps as other programs wrote them: a kept entry whose
// central record and local header disagree refuses the update and leaves the archive as it
// was; a kept entry's central extra field (7-Zip's AES field, Unicode path and time fields)
// is written back; the program in front of a self-extractor stays, with its offsets as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/rtl/endian.h"
#include "test_support/bytes.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;
using qztest::Le16;
using qztest::Le32;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

// Each entry's name and central extra field (hex) as Python's zipfile reads them.
std::string CentralExtras(const std::string& dir, const std::string& archive) {
    std::string out;
    EXPECT_EQ(RunCmd("/usr/bin/python3 -c \"import sys, zipfile\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.orig_filename, i.extra.hex())\" " +
                         archive,
                     dir, &out),
              0)
        << out;
    return out;
}

TEST(UpdateKeeps, AnEntryWhoseRecordsDisagreeRefusesTheUpdate) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("unzip")) GTEST_SKIP() << "python3 or unzip not installed";
    TempDir dir;
    const std::string hello = SampleText(3000, 3);
    WriteFile(dir / "hello.txt", hello);
    WriteFile(dir / "other.txt", SampleText(500, 4));
    WriteFile(dir / "new.txt", "new\n");
    WriteFile(dir / "mk.py", "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.write('hello.txt'); z.write('other.txt')\n");
    std::string log;
    ASSERT_EQ(RunCmd("/usr/bin/python3 mk.py sound.zip", dir.Path(), &log), 0) << log;
    const std::string sound = ReadFile(dir / "sound.zip");
    const size_t rec = CentralRecordOf(sound, "hello.txt");
    ASSERT_NE(rec, std::string::npos);
    ASSERT_EQ(rtl::LoadLE32(reinterpret_cast<const uint8_t*>(sound.data() + rec + 42)), 0u);
    auto with = [&](std::map<size_t, std::string> patches) {
        std::string z = sound;
        for (const auto& [at, bytes] : patches) z.replace(rec + at, bytes.size(), bytes);
        return z;
    };
    const std::string damaged = "The central directory is damaged: the record of ";
    const struct {
        const char* what;
        std::string archive;
        std::string message;
    } cases[] = {
        // unzip takes the sizes from the local header and passes this one.
        {"CRC high byte and size low byte zeroed", with({{19, std::string(1, '\0')}, {20, std::string(1, '\0')}}),
         damaged + "hello.txt at offset 0: its local header disagrees on the CRC and compressed size"},
        {"stored instead of deflated", with({{10, Le16(0)}}), damaged + "hello.txt at offset 0: its local header disagrees on the method"},
        {"marked encrypted", with({{8, Le16(1)}}), damaged + "hello.txt at offset 0: its local header disagrees on the flags"},
        {"uncompressed size", with({{24, Le32(uint32_t(hello.size() + 1))}}),
         damaged + "hello.txt at offset 0: its local header disagrees on the uncompressed size"},
        {"another name", with({{46, "j"}}), damaged + "jello.txt at offset 0: its local header gives another name"},
        {"offset off by one", with({{42, Le32(1)}}), damaged + "hello.txt at offset 1: there is no local header at its offset"},
        {"offset past the end", with({{42, Le32(uint32_t(sound.size()))}}),
         damaged + "hello.txt at offset " + std::to_string(sound.size()) + ": its local header would lie beyond the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : {"add t.zip new.txt", "update t.zip new.txt", "freshen t.zip hello.txt", "delete t.zip other.txt"}) {
            SCOPED_TRACE(command);
            WriteFile(dir / "t.zip", c.archive);
            EXPECT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 2) << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
            EXPECT_TRUE(ReadFile(dir / "t.zip") == c.archive) << "the archive changed";
        }
    }
    // Two records naming one local header: refused (by the directory's reading or by the
    // update), the archive as it was.
    {
        std::string two = sound;
        size_t other = CentralRecordOf(two, "other.txt");
        ASSERT_NE(other, std::string::npos);
        two.replace(other + 42, 4, Le32(0));
        WriteFile(dir / "t.zip", two);
        EXPECT_EQ(RunCmd(kQzzip + "add t.zip new.txt", dir.Path(), &(log = "")), 2) << log;
        EXPECT_TRUE(ReadFile(dir / "t.zip") == two);
    }
    // Deleting the damaged entry itself copies nothing of it.
    WriteFile(dir / "t.zip", cases[0].archive);
    ASSERT_EQ(RunCmd(kQzzip + "delete t.zip hello.txt", dir.Path(), &(log = "")), 0) << log;
    EXPECT_EQ(RunCmd("unzip -tq t.zip", dir.Path(), &(log = "")), 0) << log;

    // Data that the file's end cuts, though both headers agree on its size.
    RawEntry big{"big.bin", "only a few bytes"};
    big.csize = big.usize = 0x7FFFFFF0;
    const std::string cut = BuildZip({big, {"after.txt", "after"}});
    WriteFile(dir / "t.zip", cut);
    EXPECT_EQ(RunCmd(kQzzip + "add t.zip new.txt", dir.Path(), &(log = "")), 2) << log;
    EXPECT_NE(log.find(damaged + "big.bin at offset 0: its data would run beyond the end of the file"), std::string::npos) << log;
    EXPECT_TRUE(ReadFile(dir / "t.zip") == cut);
}

TEST(UpdateKeeps, EntriesWithDataDescriptorsAreCopiedWholeOrRefused) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("unzip") || !HaveTool("zip")) GTEST_SKIP() << "python3, zip or unzip not installed";
    TempDir dir;
    WriteFile(dir / "a.txt", SampleText(2000, 5));
    WriteFile(dir / "b.bin", SampleBinary(3000, 6));
    WriteFile(dir / "new.txt", "new\n");
    WriteFile(dir / "w.py", kStreamWriter);
    std::string log;
    // Python's zipfile and Info-ZIP's zip on a pipe: sizes behind the data, with a signature.
    ASSERT_EQ(RunCmd("/usr/bin/python3 w.py stored a.txt b.bin | cat > py.zip && zip -q - a.txt b.bin | cat > iz.zip", dir.Path(), &log), 0)
        << log;
    for (const char* archive : {"py.zip", "iz.zip"}) {
        SCOPED_TRACE(archive);
        const std::string before = ReadFile(dir / archive);
        ASSERT_EQ(RunCmd(kQzzip + "add " + archive + " new.txt", dir.Path(), &(log = "")), 0) << log;
        EXPECT_EQ(RunCmd("unzip -tq " + std::string(archive), dir.Path(), &(log = "")), 0) << log;
        ASSERT_EQ(RunCmd("rm -rf out && unzip -q " + std::string(archive) + " -d out", dir.Path(), &(log = "")), 0) << log;
        for (const char* f : {"a.txt", "b.bin", "new.txt"}) EXPECT_TRUE(ReadFile(dir / ("out/" + std::string(f))) == ReadFile(dir / f)) << f;

        // A central size one short of the data: no descriptor behind it agrees.
        std::string z = before;
        size_t rec = CentralRecordOf(z, "a.txt");
        ASSERT_NE(rec, std::string::npos);
        z.replace(rec + 20, 4, Le32(rtl::LoadLE32(reinterpret_cast<const uint8_t*>(z.data() + rec + 20)) - 1));
        WriteFile(dir / "t.zip", z);
        EXPECT_EQ(RunCmd(kQzzip + "add t.zip new.txt", dir.Path(), &(log = "")), 2) << log;
        EXPECT_NE(log.find("The central directory is damaged: the record of a.txt at offset 0: no data descriptor that agrees "
                           "with it follows its data"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(ReadFile(dir / "t.zip") == z);
    }
}

TEST(UpdateKeeps, AZip64EntryKeepsALocalHeaderThatAgreesWithItself) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("unzip") || !HaveTool("7z"))
        GTEST_SKIP() << "python3, unzip or 7z not installed";
    TempDir dir;
    WriteFile(dir / "a.txt", SampleText(2500, 14));
    WriteFile(dir / "b.bin", SampleBinary(3000, 15));
    WriteFile(dir / "new.txt", "new\n");
    // Python's zipfile with Zip64 fields for small files: on a pipe the sizes follow the data
    // and the local header's Zip64 field holds sizes of 0; in a file it holds the sizes.
    WriteFile(dir / "w64.py", "import sys, zipfile\n"
                              "out = sys.stdout.buffer if sys.argv[1] == '-' else open(sys.argv[1], 'wb')\n"
                              "with zipfile.ZipFile(out, 'w') as z:\n"
                              "    for n in sys.argv[2:]:\n"
                              "        i = zipfile.ZipInfo(n)\n"
                              "        i.compress_type = zipfile.ZIP_DEFLATED if n.endswith('.txt') else zipfile.ZIP_STORED\n"
                              "        with open(n, 'rb') as f, z.open(i, 'w', force_zip64=True) as w:\n"
                              "            w.write(f.read())\n");
    // Python reads every entry back as the file it came from.
    WriteFile(dir / "check.py", "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "bad = [n for n in z.namelist() if z.read(n) != open(n, 'rb').read()]\n"
                                "print(bad, z.testzip())\n"
                                "sys.exit(1 if bad or z.testzip() else 0)\n");
    // 7-Zip passes a header it finds at odds with itself with status 0 and a warning.
    auto sevenZipPasses = [&](const std::string& archive) {
        std::string out;
        int rc = RunCmd("7z t " + archive, dir.Path(), &out);
        return ::testing::AssertionResult(rc == 0 && out.find("Everything is Ok") != std::string::npos &&
                                          out.find("WARNINGS") == std::string::npos && out.find("ERRORS") == std::string::npos)
               << out;
    };
    std::string log;
    ASSERT_EQ(RunCmd("/usr/bin/python3 w64.py - a.txt b.bin | cat > streamed.zip && /usr/bin/python3 w64.py seekable.zip a.txt b.bin",
                     dir.Path(), &log),
              0)
        << log;
    for (const char* archive : {"streamed.zip", "seekable.zip"}) {
        ASSERT_TRUE(sevenZipPasses(archive));
        for (const char* command : {"add t.zip new.txt", "delete t.zip b.bin"}) {
            SCOPED_TRACE(std::string(archive) + ": " + command);
            WriteFile(dir / "t.zip", ReadFile(dir / archive));
            ASSERT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 0) << log;
            EXPECT_TRUE(sevenZipPasses("t.zip"));
            EXPECT_EQ(RunCmd("unzip -tq t.zip", dir.Path(), &(log = "")), 0) << log;
            EXPECT_EQ(RunCmd("/usr/bin/python3 check.py t.zip", dir.Path(), &(log = "")), 0) << log;
            EXPECT_EQ(RunCmd(kQzzip + "test t.zip", dir.Path(), &(log = "")), 0) << log;
        }
    }
}

TEST(UpdateKeeps, KeptEntriesKeepTheirCentralExtraFields) {
    if (!HaveTool("/usr/bin/python3") || !HaveTool("unzip") || !HaveTool("zip")) GTEST_SKIP() << "python3, zip or unzip not installed";
    TempDir dir;
    WriteFile(dir / "a.txt", SampleText(1500, 7));
    WriteFile(dir / "b.bin", SampleBinary(4000, 8));
    WriteFile(dir / "new.txt", "new\n");
    std::string log;
    // 7-Zip reads the AES field (0x9901) from the central record: without it every entry
    // has the "Wrong password".
    if (HaveTool("7z")) {
        ASSERT_EQ(RunCmd("7z a -tzip -pSECRET -mem=AES256 aes.zip a.txt b.bin", dir.Path(), &log), 0) << log;
        for (const char* command : {"add aes.zip new.txt", "delete aes.zip b.bin"}) {
            SCOPED_TRACE(command);
            const std::string before = CentralExtras(dir.Path(), "aes.zip");
            ASSERT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 0) << log;
            EXPECT_EQ(RunCmd("7z t -pSECRET aes.zip", dir.Path(), &(log = "")), 0) << log;
            std::string after = CentralExtras(dir.Path(), "aes.zip");
            // Every kept entry's line stands as it stood.
            for (const auto& line : SortedLines(after)) {
                if (line.rfind("new.txt ", 0) == 0) continue;
                EXPECT_NE(before.find(line), std::string::npos) << line;
            }
        }
    }
    // Info-ZIP's time and owner fields, and a DOS name with a Unicode path field (0x7075).
    ASSERT_EQ(RunCmd("zip -q iz.zip a.txt b.bin", dir.Path(), &log), 0) << log;
    const std::string utf8 = "caf\xC3\xA9.txt", dos = "caf\x82.txt";
    uint32_t crc = 0;
    {
        // The Unicode path field names the stored name by its CRC.
        std::string tmp = dir / "n";
        WriteFile(tmp, dos);
        std::string out;
        ASSERT_EQ(RunCmd("/usr/bin/python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" n",
                         dir.Path(), &out),
                  0);
        crc = uint32_t(std::strtoul(out.c_str(), nullptr, 10));
    }
    RawEntry named(dos, "dos\n");
    named.madeBy = 0 << 8 | 20;
    named.extra = Le16(0x7075) + Le16(uint16_t(5 + utf8.size())) + std::string(1, '\1') + Le32(crc) + utf8;
    WriteFile(dir / "up.zip", BuildZip({named, {"plain.txt", "plain\n"}}));
    for (const char* archive : {"iz.zip", "up.zip"}) {
        SCOPED_TRACE(archive);
        const std::string before = CentralExtras(dir.Path(), archive);
        ASSERT_EQ(RunCmd(kQzzip + "add " + std::string(archive) + " new.txt", dir.Path(), &(log = "")), 0) << log;
        EXPECT_EQ(RunCmd("unzip -tq " + std::string(archive), dir.Path(), &(log = "")), 0) << log;
        const std::string after = CentralExtras(dir.Path(), archive);
        for (const auto& line : SortedLines(before)) {
            // The name itself may now be flagged UTF-8: its extra field is what counts.
            std::string extra = line.substr(line.rfind(' '));
            EXPECT_NE(after.find(extra + "\n"), std::string::npos) << line << "\n" << after;
        }
    }
    EXPECT_EQ(RunCmd("LC_ALL=C.UTF-8 unzip -Z1 up.zip", dir.Path(), &(log = "")), 0);
    EXPECT_NE(log.find(utf8), std::string::npos) << log;
}

TEST(UpdateKeeps, ASelfExtractorKeepsItsProgramAndItsOffsets) {
    if (!HaveTool("unzip") || !HaveTool("zip")) GTEST_SKIP() << "zip or unzip not installed";
    TempDir dir;
    WriteFile(dir / "a.txt", SampleText(800, 9));
    WriteFile(dir / "b.bin", SampleBinary(2000, 10));
    WriteFile(dir / "c.txt", "c\n");
    std::string log;
    ASSERT_EQ(RunCmd("zip -q base.zip a.txt b.bin && cat /bin/true base.zip > plain.zip && cp plain.zip adjusted.zip && "
                     "zip -qA adjusted.zip",
                     dir.Path(), &log),
              0)
        << log;
    const std::string program = ReadFile("/bin/true");
    // How far the stated directory offset falls short of where the directory stands.
    auto shortfall = [&](const std::string& z) {
        auto* end = reinterpret_cast<const uint8_t*>(z.data() + z.size() - 22);
        return int64_t(z.size() - 22) - int64_t(rtl::LoadLE32(end + 12)) - int64_t(rtl::LoadLE32(end + 16));
    };
    for (const char* archive : {"adjusted.zip", "plain.zip"}) {
        for (const char* command : {"add t.zip c.txt", "delete t.zip a.txt"}) {
            SCOPED_TRACE(std::string(archive) + ": " + command);
            const std::string before = ReadFile(dir / archive);
            int unzipBefore = RunCmd("unzip -tq " + std::string(archive), dir.Path(), &(log = ""));
            WriteFile(dir / "t.zip", before);
            ASSERT_EQ(RunCmd(kQzzip + command, dir.Path(), &(log = "")), 0) << log;
            const std::string after = ReadFile(dir / "t.zip");
            EXPECT_TRUE(after.compare(0, program.size(), program) == 0) << "the program is gone";
            EXPECT_EQ(shortfall(after), shortfall(before));
            // unzip passes the adjusted one and warns of the bytes in front of the other,
            // as it does for the archive before the update.
            EXPECT_EQ(RunCmd("unzip -tq t.zip", dir.Path(), &(log = "")), unzipBefore) << log;
            EXPECT_NE(log.find("No errors detected"), std::string::npos) << log;
            EXPECT_EQ(RunCmd(kQzzip + "test t.zip", dir.Path(), &(log = "")), 0) << log;
            EXPECT_EQ(RunCmd("chmod +x t.zip && ./t.zip", dir.Path(), &(log = "")), 0) << log;
        }
    }
    EXPECT_EQ(shortfall(ReadFile(dir / "adjusted.zip")), 0);
    EXPECT_EQ(shortfall(ReadFile(dir / "plain.zip")), int64_t(program.size()));
    // Named .exe, one whose offsets were not adjusted is read at its directory's shift, and
    // every entry kept.
    const std::string exe = std::string(3000, '\0') + BuildZip({{"f1.bin", SampleBinary(10964, 11)}, {"f2.bin", SampleBinary(6000, 12)},
                                                               {"f3.bin", SampleBinary(6000, 13)}});
    WriteFile(dir / "x.exe", exe);
    EXPECT_EQ(RunCmd(kQzzip + "add x.exe c.txt", dir.Path(), &(log = "")), 0) << log;
    EXPECT_EQ(shortfall(ReadFile(dir / "x.exe")), 3000);
    EXPECT_EQ(RunCmd("unzip -Z1 x.exe", dir.Path(), &(log = "")), 1) << log;
    for (const char* name : {"\nf1.bin\n", "\nf2.bin\n", "\nf3.bin\n", "\nc.txt\n"}) EXPECT_NE(log.find(name), std::string::npos) << log;
    // Where its directory is not found whole at one shift, the rebuild starts at byte 14000
    // (here right at f2.bin's header) and misses the entries before it: the update refuses to
    // drop them.
    std::string off = exe;
    off[off.find("PK\1\2") + 42] = 1;
    WriteFile(dir / "x.exe", off);
    EXPECT_EQ(RunCmd(kQzzip + "add x.exe c.txt", dir.Path(), &(log = "")), 2) << log;
    EXPECT_NE(log.find("f1.bin, whose central record places it at offset 1: there is no local header at its offset"),
              std::string::npos)
        << log;
    EXPECT_TRUE(ReadFile(dir / "x.exe") == off);
    // Info-ZIP's zip updates the adjusted one the same way.
    ASSERT_EQ(RunCmd("cp adjusted.zip iz.zip && zip -q iz.zip c.txt && unzip -tq iz.zip", dir.Path(), &(log = "")), 0) << log;
    EXPECT_TRUE(ReadFile(dir / "iz.zip").compare(0, program.size(), program) == 0);
}

}  // namespace
