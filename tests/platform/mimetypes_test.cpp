/*
 * Checks name-to-type lookup and type descriptions against a temporary shared MIME database that
 * qztest::MimeDatabase sets up inside a TempDir, so the database is built before any lookup. The
 * first test runs file names through glob matching and reads descriptions, including type names
 * with parent-directory steps, which give an empty description. The second writes its own XML
 * files into the database's mime folder and checks how comment entities are decoded.
 */
#include "platform/shell/mimetypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../explorer/mime_env.h"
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
    // The second argument false asks about a file; with true, as the next line checks, a name maps
    // to inode/directory.
    for (const Case& c : cases) EXPECT_EQ(MimeTypeForName(c.name, false), c.type) << c.name;
    EXPECT_EQ(MimeTypeForName("any", true), "inode/directory");
    EXPECT_EQ(MimeTypeDescription("text/plain"), "plain text document");
    EXPECT_EQ(MimeTypeDescription("text/x-makefile"), "Makefile & rules");
    EXPECT_EQ(MimeTypeDescription("text/x-csrc"), "");
    EXPECT_EQ(MimeTypeDescription("../../etc/passwd"), "");
    EXPECT_EQ(MimeTypeDescription("text/../../x"), "");
}

TEST(SharedMimeDatabase, CommentEntitiesAreDecodedOnce) {
    qztest::TempDir t;
    qztest::MimeDatabase db(t.path());
    struct Case {
        const char* type;
        std::string comment, expected;
    } cases[] = {
        {"text/x-one", "&amp;lt;b&amp;gt; &lt;i&gt; &quot;q&apos; &amp &unknown;", "&lt;b&gt; <i> \"q' &amp &unknown;"},
        {"text/x-end", "tail &am", "tail &am"},
        // Replacing each entity in place took time in their number times the text's length.
        {"text/x-many", [] {
             std::string s;
             // 200000 "&amp;" entities, 1,000,000 characters, each of which must decode to one
             // '&'; since the expected text is 200000 plain ampersands, a decoded "&amp;" is not
             // decoded again.
             for (int i = 0; i < 200000; ++i) s += "&amp;";
             return s;
         }(), std::string(200000, '&')},
    };
    for (const auto& c : cases) {
        // Writes each type's XML file straight into the database folder before the lookup;
        // "text/x-one" becomes mime/text/x-one.xml, so the slash in the type picks the subfolder.
        std::ofstream(t.path() + "/mime/" + c.type + ".xml") << "<mime-type><comment>" << c.comment << "</comment></mime-type>";
        EXPECT_EQ(MimeTypeDescription(c.type), c.expected) << c.type;
    }
}

}  // namespace
