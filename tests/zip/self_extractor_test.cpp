// A self-extractor made by putting a program in front of an Info-ZIP archive, its offsets not
// adjusted: its directory is read where it stands, so every command sees each central record
// (modes, symlinks, comments) as it does in the archive without the program, and an update
// keeps them, the program and the offsets as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "zip/test_support.h"

namespace {

using namespace ziptest;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";

class SelfExtractor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("zip") || !HaveTool("zipinfo") || !HaveTool("unzip") || !HaveTool("/usr/bin/python3"))
            GTEST_SKIP() << "zip, unzip or python3 not installed";
        WriteFile(dir / "in/run.sh", "#!/bin/sh\necho ran\n");
        WriteFile(dir / "in/priv.txt", "private\n");
        WriteFile(dir / "in/notes.txt", "notes\n");
        std::string log;
        // zip -c asks for each file's comment, a line each; -y stores the link as a link.
        ASSERT_EQ(RunCmd("chmod 0755 run.sh && chmod 0640 priv.txt && ln -s run.sh link && "
                         "printf 'the script\\nprivate file\\na link\\n' | zip -q -y -c ../inner.zip run.sh priv.txt link",
                         dir / "in", &log),
                  0)
            << log;
        ASSERT_EQ(RunCmd("cat /bin/true inner.zip > sfx.zip", dir.Path(), &log), 0) << log;
    }
    // Each entry's mode as zipinfo shows it, by name.
    std::map<std::string, std::string> Modes(const std::string& archive) {
        std::string out;
        RunCmd("zipinfo " + archive, dir.Path(), &out);
        std::map<std::string, std::string> modes;
        for (const auto& line : SortedLines(out)) {
            if (line.empty() || (line[0] != '-' && line[0] != 'l')) continue;
            modes[line.substr(line.rfind(' ') + 1)] = line.substr(0, line.find(' '));
        }
        return modes;
    }
    // Each entry's comment as Python's zipfile reads it, by name.
    std::string Comments(const std::string& archive) {
        std::string out;
        EXPECT_EQ(RunCmd("/usr/bin/python3 -c \"import sys, zipfile\n"
                         "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.comment.decode())\" " +
                             archive,
                         dir.Path(), &out),
                  0)
            << out;
        return out;
    }
    TempDir dir;
};

TEST_F(SelfExtractor, AnUpdateWithNothingToDoLeavesTheFileAsItWas) {
    const std::string before = ReadFile(dir / "sfx.zip");
    struct stat was {};
    ASSERT_EQ(::stat((dir / "sfx.zip").c_str(), &was), 0);
    std::string log;
    // The file on disk is older than its entry: nothing to update.
    ASSERT_EQ(RunCmd("touch -d 2001-01-01 run.sh", dir / "in"), 0);
    EXPECT_EQ(RunCmd(kQzzip + "update ../sfx.zip run.sh", dir / "in", &log), 0) << log;
    EXPECT_NE(log.find("0 files added"), std::string::npos) << log;
    EXPECT_TRUE(ReadFile(dir / "sfx.zip") == before) << "the archive changed";
    struct stat now {};
    ASSERT_EQ(::stat((dir / "sfx.zip").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "the archive was written anew";
}

TEST_F(SelfExtractor, AddAndDeleteKeepEveryCentralRecordTheProgramAndTheOffsets) {
    const auto modes = Modes("sfx.zip");
    ASSERT_EQ(modes.size(), 3u);
    ASSERT_EQ(modes.at("run.sh"), "-rwxr-xr-x");
    ASSERT_EQ(modes.at("priv.txt"), "-rw-r-----");
    ASSERT_EQ(modes.at("link"), "lrwxrwxrwx");
    const std::string comments = Comments("sfx.zip");
    ASSERT_NE(comments.find("run.sh the script\n"), std::string::npos) << comments;
    std::string log;
    const int unzipBefore = RunCmd("unzip -tq sfx.zip", dir.Path(), &log);
    const std::string program = ReadFile("/bin/true");
    for (const auto& [command, gone] : {std::pair<std::string, std::string>{"add ../t.zip notes.txt", ""},
                                        std::pair<std::string, std::string>{"delete ../t.zip priv.txt", "priv.txt"}}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(RunCmd("cp sfx.zip t.zip", dir.Path()), 0);
        ASSERT_EQ(RunCmd(kQzzip + command, dir / "in", &(log = "")), 0) << log;
        auto after = Modes("t.zip");
        for (const auto& [name, mode] : modes) {
            if (name == gone) EXPECT_EQ(after.count(name), 0u) << name;
            else EXPECT_EQ(after[name], mode) << name;
        }
        const std::string kept = Comments("t.zip");
        for (const auto& line : SortedLines(comments)) {
            if (!gone.empty() && line.rfind(gone + " ", 0) == 0) continue;
            EXPECT_NE(kept.find(line + "\n"), std::string::npos) << line;
        }
        const std::string bytes = ReadFile(dir / "t.zip");
        EXPECT_TRUE(bytes.compare(0, program.size(), program) == 0) << "the program is gone";
        // unzip warns of the bytes in front, as it does for the input.
        EXPECT_EQ(RunCmd("unzip -tq t.zip", dir.Path(), &(log = "")), unzipBefore) << log;
        EXPECT_NE(log.find("No errors detected"), std::string::npos) << log;
        EXPECT_EQ(RunCmd("chmod +x t.zip && ./t.zip", dir.Path(), &(log = "")), 0) << log;
        EXPECT_EQ(RunCmd(kQzzip + "test t.zip", dir.Path(), &(log = "")), 0) << log;
    }
}

TEST_F(SelfExtractor, ListAndExtractSeeWhatTheArchiveWithoutTheProgramHolds) {
    std::string inner, outer;
    EXPECT_EQ(RunCmd(kQzzip + "list inner.zip", dir.Path(), &inner), 0) << inner;
    EXPECT_EQ(RunCmd(kQzzip + "list sfx.zip", dir.Path(), &outer), 0) << outer;
    EXPECT_EQ(outer, inner);
    std::string log;
    ASSERT_EQ(RunCmd(kQzzip + "extract -q inner.zip plain && " + kQzzip + "extract -q sfx.zip sfx", dir.Path(), &log), 0) << log;
    for (const char* name : {"run.sh", "priv.txt", "link"}) {
        SCOPED_TRACE(name);
        struct stat plain {}, sfx {};
        ASSERT_EQ(::lstat((dir / ("plain/" + std::string(name))).c_str(), &plain), 0);
        ASSERT_EQ(::lstat((dir / ("sfx/" + std::string(name))).c_str(), &sfx), 0);
        EXPECT_EQ(sfx.st_mode, plain.st_mode);
        EXPECT_EQ(ReadFile(dir / ("sfx/" + std::string(name))), ReadFile(dir / ("plain/" + std::string(name))));
    }
    struct stat script {};
    ASSERT_EQ(::stat((dir / "sfx/run.sh").c_str(), &script), 0);
    EXPECT_NE(script.st_mode & 0100, 0u);
}

}  // namespace
