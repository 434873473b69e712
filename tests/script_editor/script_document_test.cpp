// Script files: the document's round trips and edge cases, our files read by python3-olefile,
// files made by libgsf's gsf tool read by us, and failed saves that leave files alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/storage.h"
#include "script_editor/storage.h"
#include "test_support/olefile.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using qztest::Hex;
using qztest::OlefileDump;
using qztest::ReadWholeFile;
using qztest::WriteWholeFile;
using script_editor::TScript;

// The tests below expect this fixture icon to come back 32 pixels wide after a save and a load.
std::string IconFile() { return std::string(QZ_FIXTURES_DIR) + "/images/ico/basn2c08.ico"; }

// A compound file with the given root streams, made by gsf (libgsf-bin).
std::string MakeWithGsf(const qztest::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& streams) {
    // The source folder is removed and made again on each call, because the edge-case test builds
    // four files in one TempDir and a plain mkdir would fail on the second call.
    std::string src = dir.file("src");
    qztest::run("rm -rf " + qztest::q(src) + " && mkdir " + qztest::q(src));
    std::string names;
    for (auto& [name, bytes] : streams) {
        WriteWholeFile(src + "/" + name, bytes);
        names += " " + qztest::q(name);
    }
    std::string out = dir.file("made.qzs");
    // The old output is removed first, so that a failed gsf run cannot leave an earlier file to be
    // loaded in its place.
    qztest::run("rm -f " + qztest::q(out));
    // Running from inside src passes each stream's name as a plain file name, so each one becomes
    // a root stream named exactly as given.
    auto r = qztest::run("cd " + qztest::q(src) + " && gsf createole " + qztest::q(out) + names);
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
    // functions, and this one returns the path.
    EXPECT_EQ(r.code, 0) << r.out;
    return out;
}

// Sets every field the file keeps. The text ends in CRLF, and after a reload Lines.Count() is 3,
// so the final break adds no empty fourth line.
void Fill(TScript& s) {
    s.Name = "Tidy names";
    s.Menu = "&Tidy";
    s.Hint = "Makes names tidy";
    s.ID = "QZ.Tidy";
    s.Main = "Run";
    s.Lines.SetText("Sub Run\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n");
    s.Icon->LoadFromFile(IconFile());
}

TEST(ScriptDocument, SavedStreamsAsOlefileReadsThem) {
    qztest::TempDir dir;
    TScript s;
    Fill(s);
    std::string path = dir.file("a.qzs");
    ASSERT_TRUE(s.SaveToFile(path));
    EXPECT_EQ(s.FileName, path);
    std::string out = OlefileDump(path);
    // Each text field is expected to be stored with one trailing zero byte. The string is built
    // with an explicit length so that the \0 is kept: "Tidy names" is 10 characters plus the zero
    // byte, 11 in all.
    EXPECT_NE(out.find("Name=" + Hex(std::string("Tidy names\0", 11)) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Menu=" + Hex(std::string("&Tidy\0", 6)) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Hint=" + Hex(std::string("Makes names tidy\0", 17)) + "\n"), std::string::npos);
    EXPECT_NE(out.find("ID=" + Hex(std::string("QZ.Tidy\0", 8)) + "\n"), std::string::npos);
    EXPECT_NE(out.find("Main=" + Hex(std::string("Run\0", 4)) + "\n"), std::string::npos);
    // The Script stream, unlike the text fields, is expected to hold its bytes exactly as given,
    // with no zero byte added.
    EXPECT_NE(out.find("Script=" + Hex("Sub Run\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n") + "\n"), std::string::npos);
    // The Icon stream is expected to hold the icon file's bytes unchanged.
    EXPECT_NE(out.find("Icon=" + Hex(ReadWholeFile(IconFile())) + "\n"), std::string::npos);

    // A fresh TScript shows what the load reads back. Lines[1] is the middle line, without its
    // CRLF.
    TScript back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Name, "Tidy names");
    EXPECT_EQ(back.Main, "Run");
    EXPECT_EQ(back.Lines.Count(), 3);
    EXPECT_EQ(back.Lines[1], "  MsgBox \"hi\"");
    EXPECT_EQ(back.Icon->GetWidth(), 32);
}

// The text fields are read up to their first zero byte: "I\0junk" gives "I". A field with no zero
// byte, like Menu, is read whole, and an unknown stream such as Extra is ignored.
TEST(ScriptDocument, ReadsFilesMadeByGsf) {
    qztest::TempDir dir;
    std::string path = MakeWithGsf(dir, {{"Name", std::string("N\0", 2)},
                                         {"Menu", "M"},  // no zero byte: the bytes read
                                         {"ID", std::string("I\0junk", 6)},
                                         {"Hint", std::string("H\0", 2)},
                                         {"Main", std::string("Go\0", 3)},
                                         {"Script", "a\nb\rc\r\n\r\nd"},
                                         {"Icon", ReadWholeFile(IconFile())},
                                         {"Extra", "other"}});
    TScript s;
    ASSERT_TRUE(s.LoadFromFile(path));
    EXPECT_EQ(s.Name, "N");
    EXPECT_EQ(s.Menu, "M");
    EXPECT_EQ(s.ID, "I");
    EXPECT_EQ(s.Main, "Go");
    // Line breaks of every kind split the text: "a\n" gives a, "b\r" gives b, "c\r\n" gives c, the
    // lone "\r\n" gives an empty line, and the unbroken "d" gives d, five lines in all.
    ASSERT_EQ(s.Lines.Count(), 5);
    EXPECT_EQ(s.Lines[2], "c");
    EXPECT_EQ(s.Lines[3], "");
    EXPECT_EQ(s.Lines[4], "d");
    EXPECT_FALSE(s.Icon->GetEmpty());

    // Saving into it replaces our streams and keeps the others.
    s.Name = "New";
    // Saving over a compound file that already exists rewrites the script's streams and keeps
    // streams it doesn't know.
    ASSERT_TRUE(s.SaveToFile(path));
    std::string out = OlefileDump(path);
    EXPECT_NE(out.find("Extra=" + Hex("other") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Name=" + Hex(std::string("New\0", 4)) + "\n"), std::string::npos) << out;
}

// The document's edge cases, each on a file made by gsf.
TEST(ScriptDocument, MissingAndLongStreams) {
    qztest::TempDir dir;
    // Of 300 characters, only index 259 is 'z', so a name that keeps its first 260 characters ends
    // exactly on it.
    std::string longName(300, 'n');
    longName[259] = 'z';
    TScript s;
    // An empty Icon stream gives an empty icon and the load still succeeds. Menu, ID, Hint and
    // Main have no streams here.
    ASSERT_TRUE(s.LoadFromFile(MakeWithGsf(dir, {{"Name", longName + '\0'}, {"Script", "x\r\n"}, {"Icon", ""}})));
    EXPECT_EQ(s.Name.size(), 260u);
    EXPECT_EQ(s.Name.back(), 'z');
    EXPECT_EQ(s.Main, "");  // no "Main" stream
    EXPECT_TRUE(s.Icon->GetEmpty());

    // No "Icon": false, with the source already read.
    TScript t;
    // With no Icon stream the load returns false, yet the Name and Lines it had already read stay
    // in the object.
    EXPECT_FALSE(t.LoadFromFile(MakeWithGsf(dir, {{"Name", std::string("K\0", 2)}, {"Script", "line\r\n"}})));
    EXPECT_EQ(t.Name, "K");
    ASSERT_EQ(t.Lines.Count(), 1);
    EXPECT_EQ(t.Lines[0], "line");
    // FileName is set only when a load succeeds, just as it is by the successful save checked
    // earlier.
    EXPECT_EQ(t.FileName, "");

    // No "Script": false.
    TScript u;
    EXPECT_FALSE(u.LoadFromFile(MakeWithGsf(dir, {{"Icon", ""}})));

    // An "Icon" stream that is no icon raises.
    TScript v;
    // Icon bytes that are not an icon make the load throw rather than return false.
    EXPECT_ANY_THROW(v.LoadFromFile(MakeWithGsf(dir, {{"Script", ""}, {"Icon", "not an icon"}})));
}

TEST(ScriptDocument, EmptyNameNoIconAndEmptyLastLineRoundTrip) {
    qztest::TempDir dir;
    TScript s;
    s.Lines.Add("");  // a leading empty line
    s.Lines.Add("x = 1");
    s.Lines.Add("");  // and an empty last line
    std::string path = dir.file("e.qzs");
    ASSERT_TRUE(s.SaveToFile(path));
    std::string out = OlefileDump(path);
    // An empty name is still written as its single zero byte, and a script with no icon gets an
    // empty Icon stream.
    EXPECT_NE(out.find("Name=00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Icon=\n"), std::string::npos) << out;
    // Each line is followed by CRLF: "" gives "\r\n", "x = 1" gives "x = 1\r\n", and the last ""
    // gives "\r\n" again.
    EXPECT_NE(out.find("Script=" + Hex("\r\nx = 1\r\n\r\n") + "\n"), std::string::npos) << out;
    TScript back;
    // The name is set beforehand so the test shows that an empty stored name replaces it.
    back.Name = "old";
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Name, "");
    EXPECT_TRUE(back.Icon->GetEmpty());
    ASSERT_EQ(back.Lines.Count(), 3);
    EXPECT_EQ(back.Lines[0], "");
    EXPECT_EQ(back.Lines[2], "");
}

TEST(ScriptDocument, FailedLoadOrSaveLeavesFilesAlone) {
    qztest::TempDir dir;
    std::string text = dir.file("plain.qzs");
    WriteWholeFile(text, "Sub Main\r\nEnd Sub\r\n");
    TScript s;
    Fill(s);
    // A save into a file that exists but is not a compound file fails, and leaves both the file's
    // bytes and FileName untouched.
    EXPECT_FALSE(s.SaveToFile(text));
    EXPECT_EQ(ReadWholeFile(text), "Sub Main\r\nEnd Sub\r\n");
    EXPECT_EQ(s.FileName, "");
    EXPECT_FALSE(s.LoadFromFile(text));
    EXPECT_FALSE(s.LoadFromFile(dir.file("missing.qzs")));
    EXPECT_FALSE(s.SaveToFile(dir.file("no/folder/x.qzs")));
    // The listing shows plain.qzs alone: the failed calls left no temporary or partial file,
    // created no missing.qzs and made no "no" folder.
    EXPECT_EQ(qztest::run("ls " + qztest::q(dir.path())).out, "plain.qzs\n");
}

// A script reached through a symbolic link is saved into the file the link names; the
// link stays a link.
TEST(ScriptDocument, SavingThroughALinkWritesTheFileItNames) {
    qztest::TempDir dir;
    qztest::run("mkdir " + qztest::q(dir.file("real")));
    TScript s;
    Fill(s);
    ASSERT_TRUE(s.SaveToFile(dir.file("real/s.qzs")));
    // The link's target is relative, so it resolves from the link's own folder to real/s.qzs.
    ASSERT_EQ(symlink("real/s.qzs", dir.file("link.qzs").c_str()), 0);
    s.Name = "Through the link";
    ASSERT_TRUE(s.SaveToFile(dir.file("link.qzs")));
    // FileName keeps the path as given, the link rather than its target.
    EXPECT_EQ(s.FileName, dir.file("link.qzs"));
    struct stat st;
    // lstat does not follow the link, so S_ISLNK proves the save did not put a regular file in its
    // place.
    ASSERT_EQ(lstat(dir.file("link.qzs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    TScript back;
    ASSERT_TRUE(back.LoadFromFile(dir.file("real/s.qzs")));
    EXPECT_EQ(back.Name, "Through the link");
    EXPECT_EQ(back.Lines[1], "  MsgBox \"hi\"");
    // Only s.qzs remains in real, so the save left no other file beside its target.
    EXPECT_EQ(qztest::run("ls " + qztest::q(dir.file("real"))).out, "s.qzs\n");
}

TEST(ScriptDocument, AssignCopiesEverythingAndClearKeepsFileName) {
    TScript a;
    Fill(a);
    a.FileName = "/x/a.qzs";
    TScript b;
    // Assign takes a pointer and copies FileName along with the fields.
    b.Assign(&a);
    EXPECT_EQ(b.FileName, "/x/a.qzs");
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.Menu, a.Menu);
    EXPECT_EQ(b.ID, a.ID);
    EXPECT_EQ(b.Hint, a.Hint);
    EXPECT_EQ(b.Main, "Run");
    EXPECT_EQ(b.Lines.Text(), a.Lines.Text());
    EXPECT_FALSE(b.Icon->GetEmpty());
    EXPECT_EQ(b.Icon->GetWidth(), 32);

    // Clear empties every field and the icon but keeps FileName.
    b.Clear();
    EXPECT_EQ(b.FileName, "/x/a.qzs");
    EXPECT_EQ(b.Name + b.Menu + b.ID + b.Hint + b.Main, "");
    EXPECT_EQ(b.Lines.Count(), 0);
    EXPECT_TRUE(b.Icon->GetEmpty());
    // The source's icon survives b.Clear(), so after Assign the two scripts do not share one icon
    // that Clear empties.
    EXPECT_FALSE(a.Icon->GetEmpty());

    // Assign from an object that is not a TScript throws.
    vcl::TIcon notAScript;
    EXPECT_ANY_THROW(b.Assign(&notAScript));
}

}  // namespace
