#include "platform/shell/mimetypes.h"

#include <gtest/gtest.h>

#include "../shell/mime_env.h"
#include "test_support/temp_dir.h"

using namespace winshell;

namespace {

TEST(SharedMimeDatabase, GlobsWeightsAndDescriptions) {
    qztest::TempDir t;
    qztest::MimeDatabase db(t.path());
    struct Case { const char* name; const char* type; };
    const Case cases[] = {
        {"notes.txt", "text/plain"},
        {"NOTES.TXT", "text/plain"},       // case-insensitive unless marked
        {"Makefile", "text/x-makefile"},
        {"makefile", ""},                  // marked case-sensitive
        {"main.c", "text/x-csrc"},
        {"main.C", "text/x-c++src"},
        {"run.log.txt", "text/plain"},     // the heavier pattern wins
        {"txt", ""},
        {".txt", ""},
        {"archive.zip", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MimeTypeForName(c.name, false), c.type) << c.name;
    EXPECT_EQ(MimeTypeForName("any", true), "inode/directory");
    EXPECT_EQ(MimeTypeDescription("text/plain"), "plain text document");
    EXPECT_EQ(MimeTypeDescription("text/x-makefile"), "Makefile & rules");
    EXPECT_EQ(MimeTypeDescription("text/x-csrc"), "");
    EXPECT_EQ(MimeTypeDescription("../../etc/passwd"), "");
    EXPECT_EQ(MimeTypeDescription("text/../../x"), "");
}

}  // namespace
