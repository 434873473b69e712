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
        // every letter of the UTF-8 name, one character for one
        {"\xc3\xa9t\xc3\xa9 caf\xc3\x89", fcUpperCase, "\xc3\x89T\xc3\x89 CAF\xc3\x89"},
        {"\xc3\xa9t\xc3\xa9 caf\xc3\x89", fcTitleCase, "\xc3\x89t\xc3\xa9 Caf\xc3\xa9"},
        {"\xc3\xa9lan vital.txt", fcUpperCase, "\xc3\x89LAN VITAL.TXT"},
        {"\xc3\x89LAN VITAL.TXT", fcLowerCase, "\xc3\xa9lan vital.txt"},
        {"\xc3\x89LAN VITAL.TXT", fcSentenceCase, "\xc3\x89lan vital.txt"},
        {"\xc3\xa9lan vital", fcTitleCase, "\xc3\x89lan Vital"},
        {"stra\xc3\x9f" "e", fcUpperCase, "STRA\xc3\x9f" "E"},                // no "SS": one for one
        {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", fcUpperCase, "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91"},  // σοφία
        {"\xd0\x9c\xd0\x98\xd0\xa0 \xd0\x94\xd0\x9e\xd0\x9c", fcTitleCase, "\xd0\x9c\xd0\xb8\xd1\x80 \xd0\x94\xd0\xbe\xd0\xbc"},  // МИР ДОМ
        {"\xc4\xb1 i", fcUpperCase, "I I"},                                     // dotless i is shorter upper case
        {"\xc8\xba", fcLowerCase, "\xe2\xb1\xa5"},                              // and a few are longer
        {"\xf0\x90\x90\xa8x", fcUpperCase, "\xf0\x90\x90\x80X"},              // beyond 16 bits
        // bytes that are no UTF-8 stay as they are, and the letters around them change
        {"a\xff\xc3(b\xe0\x80\x80" "c\xed\xa0\x80", fcUpperCase, "A\xff\xc3(B\xe0\x80\x80" "C\xed\xa0\x80"},
        {"a-b_c.d", fcTitleCase, "A-b_c.d"},
        {"", fcTitleCase, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertCase(c.name, c.mode), c.expected) << c.name;
}

// Letters whose other case is longer keep their form where the name would grow past
// what a name may hold.
TEST(FileCase, NamesStayWithinTheLengthOfAName) {
    std::string name;
    for (int i = 0; i < 127; ++i) name += "\xc8\xba";  // U+023A, 2 bytes; lower case 3 bytes
    name += "B";
    ASSERT_EQ(name.size(), 255u);
    std::string lower = ConvertCase(name, fcLowerCase);
    EXPECT_EQ(lower, name.substr(0, 254) + "b");
    EXPECT_EQ(ConvertCase("\xc8\xba" "B", fcLowerCase), "\xe2\xb1\xa5" "b");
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
