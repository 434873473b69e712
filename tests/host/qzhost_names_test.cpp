// Files whose names are not UTF-8 (a Latin-1 é, a lone 0xFF byte) through the host: the
// viewer's Load takes the name as a wide string and opens the file itself; files dropped on
// the archive viewer are added under their bytes; the unzip dialog extracts into such a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using qztest::q;
using qztest::run;
using Output = qztest::ProcessResult;

namespace {

void writeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class HostNames : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* lib : {QZ_ARCHIVE_VIEWER, QZ_SYNTAX_VIEWER}) {
            Output r = run(q(QZ_REGSVR_BIN) + " " + q(lib));
            ASSERT_EQ(r.code, 0) << r.out;
        }
    }
    Output view(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra + " </dev/null");
    }
    // An archive Info-ZIP makes of one file.
    std::string makeArchive(const std::string& name) {
        writeFile(files.file("src/a.txt"), "first file\n");
        Output r = run("cd " + q(files.file("src")) + " && zip -q " + q("../" + name) + " a.txt");
        EXPECT_EQ(r.code, 0) << r.out;
        return files.file(name);
    }
    // The entries' names as stored, by Python's zipfile: UTF-8 where the entry says so, else
    // the bytes as they are.
    std::set<std::string> storedNames(const std::string& zip) {
        Output r = run("/usr/bin/python3 -c " +
                       q("import sys, zipfile\n"
                         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                         "    sys.stdout.buffer.write(i.filename.encode(\"utf-8\" if i.flag_bits & 0x800 else \"cp437\") + b\"\\n\")\n") +
                       " " + q(zip));
        EXPECT_EQ(r.code, 0) << r.out;
        std::set<std::string> names;
        size_t start = 0;
        for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
            names.insert(r.out.substr(start, end - start));
        return names;
    }
    qztest::TempDir reg, files;
    const qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()}, home{"HOME", files.path()};
};

TEST_F(HostNames, ViewersLoadFilesWhoseNamesAreNotUtf8) {
    for (const std::string base : {"caf\xE9", "\xFF"}) {
        const std::string zip = makeArchive(base + ".zip");
        Output r = view(zip);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("GetCurFile: " + zip + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("a.txt | "), std::string::npos) << r.out;

        const std::string pas = files.file("d" + base + "mo.pas");
        writeFile(pas, "program Demo;\nbegin\n  WriteLn('caf\xC3\xA9');\nend.\n");
        r = view(pas);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("GetCurFile: " + pas + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 4 lines"), std::string::npos) << r.out;
    }
}

// Dropped files and a dropped folder are added under their bytes; 7-Zip extracts them to the
// same names.
TEST_F(HostNames, DroppedFilesKeepTheirBytesInTheArchive) {
    writeFile(files.file("drop/dr\xF6p.txt"), "dropped\n");
    writeFile(files.file("drop/\xFF"), "lone byte\n");
    writeFile(files.file("drop/sub\xE9/inner\xE9.txt"), "inside\n");
    const std::string zip = makeArchive("drop.zip");
    Output r = view(zip, "--drop " + q(files.file("drop/dr\xF6p.txt")) + " " + q(files.file("drop/\xFF")) + " " +
                             q(files.file("drop/sub\xE9")) + " --answer rbRelativePath --answer ok");
    EXPECT_NE(r.out.find("drop 3 files: copy"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not added"), std::string::npos) << r.out;
    EXPECT_EQ(storedNames(zip),
              (std::set<std::string>{"a.txt", "dr\xF6p.txt", "\xFF", "sub\xE9/inner\xE9.txt"}));
    Output t = run("unzip -tq " + q(zip));
    EXPECT_EQ(t.code, 0) << t.out;
    // (Info-ZIP's unzip cannot map the name 0xFF to a file name of its own, even from its own zip)
    Output x = run("cd " + q(files.path()) + " && 7z x -ocheck " + q(zip));
    ASSERT_EQ(x.code, 0) << x.out;
    EXPECT_EQ(readFile(files.file("check/dr\xF6p.txt")), "dropped\n");
    EXPECT_EQ(readFile(files.file("check/\xFF")), "lone byte\n");
    EXPECT_EQ(readFile(files.file("check/sub\xE9/inner\xE9.txt")), "inside\n");
}

// The unzip dialog's destination, typed or chosen in its folder tree, may be such a folder.
TEST_F(HostNames, TheUnzipDestinationMayBeSuchAFolder) {
    const std::string zip = makeArchive("t.zip");
    const std::string typed = files.file("d\xE9st/\xFF");
    Output r = view(zip, "--menu 'Unzip files' --answer " + q("cbDirectory=" + typed) + " --answer ok");
    EXPECT_EQ(readFile(typed + "/a.txt"), "first file\n") << r.out;

    const std::string chosen = files.file("ch\xF6sen");
    fs::create_directories(chosen);
    r = view(zip, "--menu 'Unzip files' --answer " + q("QZExplorerTreeView1=" + chosen) + " --answer ok");
    EXPECT_EQ(readFile(chosen + "/a.txt"), "first file\n") << r.out;
}

}  // namespace
