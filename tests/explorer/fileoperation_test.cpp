/*
 * Runs the file operation wrapper end to end over a temporary source and destination folder. Run
 * fills a fresh TQZFileOperation with a kind, flags and path lists, then executes it under a
 * scripted dialog service that answers each confirmation from a queue and records the text it
 * showed. XDG_DATA_HOME points into the temporary folder, so deletions with undo go to a trash the
 * checks can read. Operations that need a second file system are skipped when none is available. A
 * process-wide progress observer lets one check cancel midway, and TearDown clears it.
 */
#include "explorer/fileoperation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/shfileop.h"
#include "platform/vcl/dialogs.h"
#include "test_support/env_var.h"
#include "two_devices.h"

using namespace shell;
using namespace winshell;
namespace fs = std::filesystem;

namespace {

// Returns the file's bytes unchanged; a file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// lstat does not follow links, so a symlink counts as present even when its target is gone.
bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Names in a folder, work files included.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    // Sorted, so the comparisons do not depend on the order the directory returns entries in.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSrc = FTemp.file("src");
        FDst = FTemp.file("dst");
        fs::create_directory(FSrc);
        fs::create_directory(FDst);
    }
    // The observer outlives the check that set it; clearing it here keeps a lambda holding
    // references to a finished check's locals from being called again.
    void TearDown() override { SetFileOpProgressObserver(nullptr); }
    // A new operation is built for each call, and the dialog scope covers only Execute, so queued
    // answers are consumed by this run alone. The result is false when a confirmation is refused,
    // the operation is cancelled, or it fails.
    bool Run(TQZOperation op, std::vector<std::string> from, std::vector<std::string> to, TQZOpFlags flags) {
        TQZFileOperation f;
        f.FileOperation = op;
        f.OpFlags = flags;
        for (auto& s : from) f.SourceFiles().Add(s);
        for (auto& s : to) f.Destination().Add(s);
        vcl::TDialogServiceScope scope(FDialogs);
        return f.Execute();
    }

    qztest::TempDir FTemp;
    // Declared after FTemp, so the temporary folder exists before its path is taken; the variable
    // is restored when the fixture is destroyed.
    qztest::EnvVar FData{"XDG_DATA_HOME", FTemp.file("data")};
    std::string FSrc, FDst;
    // Answers are handed out in the order Push queued them, and Transcript keeps the text of every
    // dialog shown.
    vcl::TScriptedDialogService FDialogs;
};

TEST_F(FileOperationTest, CopiesTwoFilesIntoOneFolder) {
    Write(FSrc + "/a.txt", "alpha");
    Write(FSrc + "/b ✓.bin", std::string("\0\1\2", 3));
    EXPECT_TRUE(Run(TQZOperation::foCopy, {FSrc + "/a.txt", FSrc + "/b ✓.bin"}, {FDst}, ofNoConfirmation));
    EXPECT_EQ(Read(FDst + "/a.txt"), "alpha");
    EXPECT_EQ(Read(FDst + "/b ✓.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(Read(FSrc + "/a.txt"), "alpha");
    EXPECT_EQ(Listing(FDst), (std::vector<std::string>{"a.txt", "b ✓.bin"}));
}

TEST_F(FileOperationTest, CopyOntoItselfMakesACopyAndCollisionsAsk) {
    Write(FSrc + "/a", "new");
    // Copying into the item's own folder with no flags asks nothing and names the copy "Copy of
    // a".
    EXPECT_TRUE(Run(TQZOperation::foCopy, {FSrc + "/a"}, {FSrc}, 0));
    EXPECT_EQ(Read(FSrc + "/Copy of a"), "new");

    Write(FDst + "/a", "old");
    FDialogs.Push(vcl::IDNO);  // keep the existing one
    // Refusing the replacement makes Execute return false and leaves the old contents in place.
    EXPECT_FALSE(Run(TQZOperation::foCopy, {FSrc + "/a"}, {FDst}, 0));
    EXPECT_EQ(Read(FDst + "/a"), "old");
    FDialogs.Push(vcl::IDYES);
    EXPECT_TRUE(Run(TQZOperation::foCopy, {FSrc + "/a"}, {FDst}, 0));
    EXPECT_EQ(Read(FDst + "/a"), "new");
    ASSERT_EQ(FDialogs.Transcript.size(), 2u);
    EXPECT_NE(FDialogs.Transcript[0].find("Confirm File Replace"), std::string::npos);
    // With ofRenameOnCollision no dialog is shown; the copy takes the free name "Copy of a" next
    // to the existing file.
    EXPECT_TRUE(Run(TQZOperation::foCopy, {FSrc + "/a"}, {FDst}, ofRenameOnCollision));
    EXPECT_EQ(Read(FDst + "/Copy of a"), "new");
    EXPECT_EQ(Listing(FDst), (std::vector<std::string>{"Copy of a", "a"}));
}

TEST_F(FileOperationTest, MovesAcrossDevicesByCopyThenDelete) {
    // path() is empty when no second file system can be found, which ends this check early.
    qztest::OtherDevice other(FTemp.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system here";
    fs::create_directories(FSrc + "/tree/sub");
    Write(FSrc + "/tree/sub/f", "deep");
    // The link is relative, so it still resolves after the whole tree is copied, and it must
    // arrive as a link, not as a copy of the file it points to.
    symlink("sub/f", (FSrc + "/tree/link").c_str());
    Write(FSrc + "/plain", "plain");
    EXPECT_TRUE(Run(TQZOperation::foMove, {FSrc + "/tree", FSrc + "/plain"}, {other.path()}, ofNoConfirmation));
    EXPECT_EQ(Read(other.path() + "/tree/sub/f"), "deep");
    EXPECT_EQ(Read(other.path() + "/tree/link"), "deep");
    EXPECT_TRUE(fs::is_symlink(other.path() + "/tree/link"));
    EXPECT_EQ(Read(other.path() + "/plain"), "plain");
    EXPECT_FALSE(Exists(FSrc + "/tree"));
    EXPECT_FALSE(Exists(FSrc + "/plain"));
    // And back within one file system: a rename.
    EXPECT_TRUE(Run(TQZOperation::foMove, {other.path() + "/plain"}, {other.path() + "/renamed"}, 0));
    EXPECT_EQ(Read(other.path() + "/renamed"), "plain");
}

TEST_F(FileOperationTest, DeleteWithUndoGoesToTheTrash) {
    Write(FSrc + "/gone file.txt", "bye");
    EXPECT_TRUE(Run(TQZOperation::foDelete, {FSrc + "/gone file.txt"}, {}, ofAllowUndo | ofNoConfirmation));
    EXPECT_FALSE(Exists(FSrc + "/gone file.txt"));
    // The trash has a files folder for contents and an info folder holding one .trashinfo record
    // per item; the record's Path is percent-encoded, so the space becomes %20.
    std::string trash = FTemp.file("data") + "/Trash";
    EXPECT_EQ(Read(trash + "/files/gone file.txt"), "bye");
    std::string info = Read(trash + "/info/gone file.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("Path=" + FSrc + "/gone%20file.txt\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
    // A second item of the same name gets a name of its own.
    Write(FSrc + "/gone file.txt", "again");
    EXPECT_TRUE(Run(TQZOperation::foDelete, {FSrc + "/gone file.txt"}, {}, ofAllowUndo | ofNoConfirmation));
    // On a name clash in the trash, a number is put before the extension, and the info record
    // takes the same new name.
    EXPECT_EQ(Read(trash + "/files/gone file.2.txt"), "again");
    EXPECT_TRUE(Exists(trash + "/info/gone file.2.txt.trashinfo"));
}

TEST_F(FileOperationTest, TrashOnAnotherDeviceUsesItsTopFolder) {
    qztest::OtherDevice other(FTemp.path());
    if (!other.mounted()) GTEST_SKIP() << "no file system could be mounted for the test";
    Write(other.path() + "/x", "x");
    // On another device the trash sits in a .Trash-<uid> folder at that device's top, and Path is
    // relative to that top, here just "x".
    EXPECT_EQ(MoveToTrash(other.path() + "/x"), 0);
    std::string trash = other.path() + "/.Trash-" + std::to_string(getuid());
    EXPECT_EQ(Read(trash + "/files/x"), "x");
    EXPECT_NE(Read(trash + "/info/x.trashinfo").find("\nPath=x\n"), std::string::npos);
}

TEST_F(FileOperationTest, DeleteAsksAndCanBeRefused) {
    Write(FSrc + "/keep", "k");
    FDialogs.Push(vcl::IDNO);
    EXPECT_FALSE(Run(TQZOperation::foDelete, {FSrc + "/keep"}, {}, 0));
    EXPECT_TRUE(Exists(FSrc + "/keep"));
    ASSERT_EQ(FDialogs.Transcript.size(), 1u);
    // The confirmation quotes the item's bare name, not its full path.
    EXPECT_NE(FDialogs.Transcript[0].find("Are you sure you want to delete 'keep'?"), std::string::npos);
    FDialogs.Push(vcl::IDYES);
    EXPECT_TRUE(Run(TQZOperation::foDelete, {FSrc + "/keep"}, {}, 0));
    EXPECT_FALSE(Exists(FSrc + "/keep"));
}

TEST_F(FileOperationTest, RenameNeverReplaces) {
    Write(FSrc + "/one", "1");
    Write(FSrc + "/two", "2");
    // Renaming onto an existing name fails with a single message and leaves both files as they
    // were.
    EXPECT_FALSE(Run(TQZOperation::foRename, {FSrc + "/one"}, {FSrc + "/two"}, 0));
    EXPECT_EQ(Read(FSrc + "/one"), "1");
    EXPECT_EQ(Read(FSrc + "/two"), "2");
    ASSERT_EQ(FDialogs.Transcript.size(), 1u);
    EXPECT_NE(FDialogs.Transcript[0].find("already exists"), std::string::npos);
    EXPECT_FALSE(Run(TQZOperation::foRename, {FSrc + "/one"}, {FDst + "/one"}, ofSilent));  // not a move
    EXPECT_TRUE(Run(TQZOperation::foRename, {FSrc + "/one"}, {FSrc + "/three"}, 0));
    EXPECT_EQ(Read(FSrc + "/three"), "1");
}

TEST_F(FileOperationTest, CancelMidwayLeavesWholeItems) {
    qztest::OtherDevice other(FTemp.path());
    // 3 << 20 is 3 MiB per file.
    const std::string big(3 << 20, 'z');  // several chunks each
    for (const char* n : {"1", "2", "3"}) Write(FSrc + "/" + n, big);
    int reports = 0;
    SetFileOpProgressObserver([&](const TFileOpProgress& p) {
        ++reports;
        // BytesDone counts over the whole operation: the first file reaches 3 MiB, so returning
        // false from 4 MiB onward stops the operation partway through the second file.
        return p.BytesDone < big.size() + (1 << 20);  // cancel inside the second file
    });
    // On a single file system a move is a rename with no copying, so the checks below the skip
    // only hold on another device.
    std::string target = other.path().empty() ? FDst : other.path();
    EXPECT_FALSE(Run(TQZOperation::foMove, {FSrc + "/1", FSrc + "/2", FSrc + "/3"}, {target}, ofNoConfirmation));
    EXPECT_GT(reports, 2);
    if (other.path().empty()) GTEST_SKIP() << "moves within one file system do not copy";
    // After the cancel the first file has arrived whole, the cut-off second file left no partial
    // copy at the target and is still at its source, and the third was never touched.
    EXPECT_EQ(Listing(target), std::vector<std::string>{"1"});
    EXPECT_EQ(Read(target + "/1"), big);
    EXPECT_EQ(Listing(FSrc), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Read(FSrc + "/2"), big);
}

TEST(FileOperation, ListsFlagsAndReset) {
    rtl::TStringList l;
    // Every string is followed by a NUL, then one more NUL ends the list; an empty list is just
    // that final NUL.
    EXPECT_EQ(TQZFileOperation::BuildDoubleNullList(l), std::vector<char>{'\0'});
    l.Add("ab");
    l.Add("c");
    EXPECT_EQ(TQZFileOperation::BuildDoubleNullList(l), (std::vector<char>{'a', 'b', '\0', 'c', '\0', '\0'}));
    EXPECT_EQ(TQZFileOperation::ShellFlags(ofAllowUndo | ofSilent | ofMultipleDests), 0x40u | 0x4u | 0x1u);
    EXPECT_EQ(TQZFileOperation::ShellFlags(ofNoConfirmNewDir | ofSimpleProgress | ofFilesOnly), 0x200u | 0x100u | 0x80u);
    TQZFileOperation f;
    // A new operation copies with undo allowed; ResetOperation clears the flags and both lists but
    // keeps the operation kind.
    EXPECT_EQ(f.OpFlags, TQZOpFlags(ofAllowUndo));
    EXPECT_EQ(f.FileOperation, TQZOperation::foCopy);
    f.SourceFiles().Add("x");
    f.Destination().Add("y");
    f.FileOperation = TQZOperation::foMove;
    f.ResetOperation();
    EXPECT_EQ(f.OpFlags, 0u);
    EXPECT_EQ(f.SourceFiles().Count(), 0);
    EXPECT_EQ(f.Destination().Count(), 0);
    EXPECT_EQ(f.FileOperation, TQZOperation::foMove);
}

}  // namespace
