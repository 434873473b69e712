// Name case conversion and renames through the shell namespace.
#include "utilities/filecase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace utilities;

namespace {

TEST(FileCase, ConvertCase) {
    struct Case {
        const char* name;
        TFileNameCase mode;
        const char* expected;
    } cases[] = {
        {"my file.TXT", fcTitleCase, "My File.txt"},
        {"my file.TXT", fcSentenceCase, "My file.txt"},
        {"my file.TXT", fcUpperCase, "MY FILE.TXT"},
        {"My File.TXT", fcLowerCase, "my file.txt"},
        {"1st  report", fcTitleCase, "1st  Report"},
        {"1ST REPORT", fcSentenceCase, "1st report"},
        {"\xc3\xa9t\xc3\xa9 caf\xc3\x89", fcUpperCase, "\xc3\xa9T\xc3\xa9 CAF\xc3\x89"},
        {"\xc3\xa9t\xc3\xa9 caf\xc3\x89", fcTitleCase, "\xc3\xa9t\xc3\xa9 Caf\xc3\x89"},
        {"a-b_c.d", fcTitleCase, "A-b_c.d"},
        {"", fcTitleCase, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertCase(c.name, c.mode), c.expected) << c.name;
}

TEST(FileCase, ExtractLastName) {
    EXPECT_EQ(ExtractLastName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(ExtractLastName("/a/b/Dir/"), "Dir");
    EXPECT_EQ(ExtractLastName("plain"), "plain");
    EXPECT_EQ(ExtractLastName("/a//"), "");
}

TEST(FileCase, RenamesFilesAndFoldersWithoutReplacing) {
    qztest::TempDir dir;
    std::ofstream(dir.file("my file.TXT")) << "one";
    fs::create_directory(dir.file("sub dir"));
    std::ofstream(dir.file("sub dir/inner.txt")) << "two";
    std::ofstream(dir.file("a.txt")) << "lower";
    std::ofstream(dir.file("A.TXT")) << "upper";

    rtl::TStringList title;
    title.Add(dir.file("my file.TXT"));
    title.Add(dir.file("sub dir") + "/");
    title.Add(dir.file("missing.txt"));
    ChangeFileCase(nullptr, title, fcTitleCase);
    EXPECT_TRUE(fs::exists(dir.file("My File.txt")));
    EXPECT_FALSE(fs::exists(dir.file("my file.TXT")));
    EXPECT_TRUE(fs::exists(dir.file("Sub Dir/inner.txt")));

    // A.TXT exists: a.txt keeps its name and neither file changes.
    rtl::TStringList upper;
    upper.Add(dir.file("a.txt"));
    ChangeFileCase(nullptr, upper, fcUpperCase);
    std::string a, b;
    std::ifstream(dir.file("a.txt")) >> a;
    std::ifstream(dir.file("A.TXT")) >> b;
    EXPECT_EQ(a, "lower");
    EXPECT_EQ(b, "upper");
}

}  // namespace
