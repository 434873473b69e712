// The archive viewer library as the host drives it in separate processes: registration
// for the archive layer's extensions, the list of a zip file, a snapshot, and files that
// are no archive.
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive_test_support.h"
#include "test_support/temp_dir.h"

using qztest::q;
using qztest::run;
using Output = qztest::ProcessResult;

namespace {

class ArchiveViewerHost : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QZ_REGISTRY_DIR", reg.path().c_str(), 1);
        Output r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_ARCHIVE_VIEWER));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    void TearDown() override { unsetenv("QZ_REGISTRY_DIR"); }
    Output view(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra);
    }
    qztest::TempDir reg, files;
};

TEST_F(ArchiveViewerHost, RegistersTheViewerForZip) {
    Output r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_NE(r.out.find("Archive Viewer {F8B50AB3-3DEF-11D3-80B3-00C04F681584} \"Viewer for file archives\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(".ZIP {F8B50AB3-3DEF-11D3-80B3-00C04F681584} Archive Viewer"), std::string::npos) << r.out;
    r = run(q(QZ_REGSVR_BIN) + " /u " + q(QZ_ARCHIVE_VIEWER));
    EXPECT_EQ(r.code, 0);
    r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_EQ(r.out.find("Archive Viewer"), std::string::npos) << r.out;
}

TEST_F(ArchiveViewerHost, ShowsTheEntriesOfAZipAndPaintsThem) {
    avtest::writeFile(files.file("src/a.txt"), "hello");
    avtest::writeFile(files.file("src/empty.bin"), "");
    avtest::writeFile(files.file("src/sub/b.txt"), std::string(5000, 'b'));
    Output r = run("cd " + q(files.file("src")) + " && zip -qr ../t.zip a.txt empty.bin sub && zip -q -P pw ../t.zip -j a.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string png = files.file("t.png");
    r = view(files.file("t.zip"), "--snapshot " + q(png));
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("columns: \"Filename\" \"Date\" \"Compressed\" \"Uncompressed\" \"Path\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  +a.txt | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  empty.bin | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 1 KB | 1 KB | \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 5 KB | sub/\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("| sub/\n      sub"), std::string::npos) << r.out;  // no folder row
    EXPECT_NE(r.out.find("sbUnzip (180,0,90,25) action acUnzipfiles \"&Unzip files...\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("action acDeleteFiles \"&Delete files\" disabled"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 696x480"), std::string::npos) << r.out;
}

TEST_F(ArchiveViewerHost, ADamagedZipListsWhatCouldBeRebuilt) {
    avtest::writeFile(files.file("src/a.txt"), "first");
    avtest::writeFile(files.file("src/b.txt"), "second");
    Output r = run("cd " + q(files.file("src")) + " && zip -q ../d.zip a.txt b.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    std::string data = avtest::readFile(files.file("d.zip"));
    avtest::writeFile(files.file("cut.zip"), data.substr(0, data.size() - 30));  // end record gone
    avtest::writeFile(files.file("junk.zip"), "not an archive at all");
    r = view(files.file("cut.zip"), "--answer ok");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  a.txt | "), std::string::npos) << r.out;
    r = view(files.file("junk.zip"), "--answer ok");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog: MessageDlg Error [OK]: EBadZipFile: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("columns: "), std::string::npos) << r.out;
}

}  // namespace
