/*
 * Tests the shell item-ID helpers against a real file tree: parsing paths into item-ID lists, the
 * '#'-separated text form and its byte form, the PIDL manager's copy and combine calls,
 * attributes, validity, display names, icon indices, drives and special folders. Each fixture test
 * gets a fresh temporary folder with a home folder inside it, and HOME points at that home, so the
 * paths and names the shell produces match on every machine. Items are obtained by parsing through
 * the desktop folder taken in SetUp, and each list is owned by a TPIDLHolder so it is freed at
 * scope end.
 */
#include "explorer/shellcommon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/rtl/sysutils.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using namespace shell;
using namespace winshell;

namespace {

// A home folder of the test's own, so the namespace is the same on every machine.
class ShellCommonTest : public ::testing::Test {
protected:
    // FHome is only a name inside the temporary folder until this mkdir; creating it first gives
    // the desktop a real home to parse beneath.
    void SetUp() override {
        mkdir(FHome.c_str(), 0700);
        SHGetDesktopFolder(FDesktop.put());
    }
    // Turns a path into an absolute item-ID list through the desktop folder and answers nullptr
    // when GetItemIDFromPath reports failure; the caller owns the list.
    LPITEMIDLIST Parse(const std::string& path) {
        LPITEMIDLIST pidl = nullptr;
        return GetItemIDFromPath(nullptr, FDesktop.get(), path, pidl) ? pidl : nullptr;
    }
    // Writes one byte so the file exists and is not empty; the temporary stream is closed at the
    // end of the statement.
    void MakeFile(const std::string& path) { std::ofstream(path) << "x"; }

    // Declaration order is initialisation order: FHome reads FTemp's path and FHomeVar reads
    // FHome, so these three must stay in this order.
    qztest::TempDir FTemp;
    std::string FHome = FTemp.path() + "/home";
    qztest::EnvVar FHomeVar{"HOME", FHome};
    com::ComPtr<IShellFolder> FDesktop;
};

// Each path must survive the trip from path to list to text and back to a list, with the same
// bytes and the same path. The paths include names with spaces and non-ASCII UTF-8, a folder
// outside home, and the root.
TEST_F(ShellCommonTest, PathListTextRoundTrips) {
    mkdir((FHome + "/with space").c_str(), 0700);
    mkdir((FHome + "/with space/Ünïcödé ✓").c_str(), 0700);
    MakeFile(FHome + "/with space/Ünïcödé ✓/file.txt");
    std::string outside = FTemp.path() + "/outside";
    mkdir(outside.c_str(), 0700);
    const std::vector<std::string> paths = {
        FHome, FHome + "/with space", FHome + "/with space/Ünïcödé ✓", FHome + "/with space/Ünïcödé ✓/file.txt",
        outside, "/",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TPIDLHolder list(Parse(path));
        ASSERT_NE(list.get(), nullptr);
        // The text form of every non-empty list starts with '#'. Both ILIsEqual and a
        // byte-for-byte comparison are checked on the parsed copy.
        std::string text = PIDLToString(list.get());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '#');
        TPIDLHolder back(StringToPIDL(text));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_TRUE(ILIsEqual(list.get(), back.get()));
        EXPECT_EQ(PIDLToBytes(list.get()), PIDLToBytes(back.get()));
        EXPECT_EQ(PIDLToPath(back.get()), path);
        EXPECT_TRUE(isValidPIDL(back.get()));
    }
}

// The empty text parses to the desktop. That list is only the two-byte terminator, prints back as
// empty text and has no path.
TEST_F(ShellCommonTest, DesktopIsTheEmptyTextAndList) {
    TPIDLHolder desktop(StringToPIDL(""));
    ASSERT_NE(desktop.get(), nullptr);
    EXPECT_TRUE(IsDesktopPIDL(desktop.get()));
    EXPECT_EQ(ILGetSize(desktop.get()), 2u);
    EXPECT_EQ(PIDLToString(desktop.get()), "");
    EXPECT_EQ(PIDLToPath(desktop.get()), "");
    EXPECT_EQ(GetPIDLDisplayName(desktop.get()), "Desktop");
    EXPECT_TRUE(isValidPIDL(desktop.get()));
    EXPECT_FALSE(IsDriveRoot(desktop.get()));
}

TEST_F(ShellCommonTest, TextFormDetails) {
    // One item of count 3 with the data byte 65, then the terminator.
    TPIDLHolder list(StringToPIDL("abc#3#0#65#0#0"));
    ASSERT_NE(list.get(), nullptr);
    // Five bytes: the two-byte count 3 covers itself plus the one data byte (2 + 1), then a zero
    // count ends the list. The 'abc' before the first '#' is dropped, as the printed text shows.
    EXPECT_EQ(PIDLToBytes(list.get()), std::string("\x03\x00\x41\x00\x00", 5));
    EXPECT_EQ(PIDLToString(list.get()), "#3#0#65#0#0");
    // A field of 300 keeps its low eight bits (44).
    TPIDLHolder wrapped(StringToPIDL("#3#0#300#0#0"));
    ASSERT_NE(wrapped.get(), nullptr);
    EXPECT_EQ(PIDLToBytes(wrapped.get()), std::string("\x03\x00\x2C\x00\x00", 5));
    // 259 is 256 + 3, so the first byte is 3 and the list still parses as one three-byte item.
    TPIDLHolder low(StringToPIDL("#259#0#65#0#0"));  // 259 -> 3
    ASSERT_NE(low.get(), nullptr);
    EXPECT_EQ(PIDLToBytes(low.get())[0], '\x03');
    // Fields that are not numbers, fields that are empty, and a lone '#' throw EConvertError. Text
    // that is well formed but describes a broken list answers nullptr instead, as the next test
    // shows.
    EXPECT_THROW(StringToPIDL("#3#x"), rtl::EConvertError);
    EXPECT_THROW(StringToPIDL("#3##0"), rtl::EConvertError);
    EXPECT_THROW(StringToPIDL("#"), rtl::EConvertError);
}

TEST_F(ShellCommonTest, MalformedListsAnswerFailure) {
    struct Case { const char* text; const char* why; };
    // Each count must be at least 2, because it includes its own two bytes. It must fit in the
    // bytes left. The list must end exactly at a zero count, or StringToPIDL answers nullptr.
    const Case cases[] = {
        {"#3#0#65", "no terminator"},
        {"#9#0#65#0#0", "count past the end"},
        {"#1#0#0#0", "count below two"},
        {"#0#0#0#0", "bytes after the terminator"},
        {"#0", "half a terminator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(StringToPIDL(c.text), nullptr);
    }
    // Well formed but not ours, or trying to climb out of a folder: no path, not valid.
    const char* foreign[] = {"#3#0#65#0#0", "#3#0#1#5#0#4#46#46#0#0", "#3#0#1#4#0#4#47#0#0"};
    for (const char* text : foreign) {
        SCOPED_TRACE(text);
        TPIDLHolder list(StringToPIDL(text));
        ASSERT_NE(list.get(), nullptr);
        EXPECT_EQ(PIDLToPath(list.get()), "");
        EXPECT_FALSE(isValidPIDL(list.get()));
        EXPECT_EQ(GetPIDLDisplayName(list.get()), "");
    }
}

// The manager accepts null: FreePIDL ignores it and ClonePIDL answers null. A clone is a new
// allocation with equal content.
TEST_F(ShellCommonTest, ManagerNullAndCopies) {
    ASSERT_NE(PidlManager, nullptr);
    PidlManager->FreePIDL(nullptr);
    EXPECT_EQ(PidlManager->ClonePIDL(nullptr, "test"), nullptr);
    TPIDLHolder home(Parse(FHome));
    ASSERT_NE(home.get(), nullptr);
    TPIDLHolder copy(PidlManager->ClonePIDL(home.get(), "test"));
    EXPECT_NE(copy.get(), home.get());
    EXPECT_TRUE(ILIsEqual(copy.get(), home.get()));
    MakeFile(FHome + "/a");
    TPIDLHolder file(Parse(FHome + "/a"));
    // ILFindLastID points into file's own list, so it is cloned into a one-item relative list
    // before being combined with home to rebuild the file's full list.
    TPIDLHolder last(PidlManager->ClonePIDL(ILFindLastID(file.get()), "test"));
    TPIDLHolder combined(PidlManager->CombinePIDLs(home.get(), last.get(), "test"));
    EXPECT_TRUE(ILIsEqual(combined.get(), file.get()));
    // The manager's Items list must be empty at this point even though the holders above still own
    // their lists.
    EXPECT_EQ(PidlManager->Items().Count(), 0);
}

// Parsed items carry attributes from the file system. A directory is a folder and a dot name is
// hidden. A mode-0400 file is read-only. A symlink to a directory is both a link and a folder.
TEST_F(ShellCommonTest, AttributesAndValidity) {
    mkdir((FHome + "/dir").c_str(), 0700);
    MakeFile(FHome + "/.hidden");
    MakeFile(FHome + "/ro");
    chmod((FHome + "/ro").c_str(), 0400);
    symlink("dir", (FHome + "/link").c_str());
    TPIDLHolder dir(Parse(FHome + "/dir")), hidden(Parse(FHome + "/.hidden")), ro(Parse(FHome + "/ro")),
        link(Parse(FHome + "/link"));
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_FOLDER, dir.get()));
    EXPECT_FALSE(HasAttributeFromPIDL(SFGAO_FOLDER, hidden.get()));
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_HIDDEN, hidden.get()));
    EXPECT_FALSE(HasAttributeFromPIDL(SFGAO_HIDDEN, dir.get()));
    // Skipped for the superuser, whose access is not limited by the 0400 mode.
    if (geteuid() != 0) {
        EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_READONLY, ro.get()));
    }
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_LINK, link.get()));
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_FOLDER, link.get()));
    // Two bits: either one is enough.
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_HIDDEN | SFGAO_FOLDER, dir.get()));
    EXPECT_TRUE(HasAttributeFromPIDL(SFGAO_HIDDEN | SFGAO_FOLDER, hidden.get()));
    // Neither bit is set on dir, so the mask answers false. A null list or folder answers false
    // rather than failing.
    EXPECT_FALSE(HasAttributeFromPIDL(SFGAO_LINK | SFGAO_HIDDEN, dir.get()));
    EXPECT_FALSE(HasAttributeFromPIDL(SFGAO_FOLDER, nullptr));
    EXPECT_FALSE(HasAttributeInFolder(SFGAO_FOLDER, nullptr, 0, nullptr));

    // isValidPIDL looks at the disk on each call, so the same list turns invalid once its folder
    // is removed.
    EXPECT_TRUE(isValidPIDL(dir.get()));
    rmdir((FHome + "/dir").c_str());
    EXPECT_FALSE(isValidPIDL(dir.get()));
    EXPECT_FALSE(isValidPIDL(nullptr));
    // FolderExists is true only for directories; a regular file and a missing path both answer
    // false.
    EXPECT_TRUE(FolderExists(FHome));
    EXPECT_FALSE(FolderExists(FHome + "/ro"));
    EXPECT_FALSE(FolderExists(FHome + "/missing"));
}

// Display names are the file name, except for the home folder, which shows as 'Home'. Icon indices
// follow the kind of item: siImage for a .gif, and siFolder or siFolderOpen for a folder depending
// on the open flag.
TEST_F(ShellCommonTest, DisplayNamesAndIcons) {
    MakeFile(FHome + "/picture.gif");
    mkdir((FHome + "/folder").c_str(), 0700);
    TPIDLHolder pic(Parse(FHome + "/picture.gif")), folder(Parse(FHome + "/folder")), home(Parse(FHome));
    EXPECT_EQ(GetPIDLDisplayName(pic.get()), "picture.gif");
    EXPECT_EQ(GetPIDLDisplayName(home.get()), "Home");
    EXPECT_EQ(GetPIDLIconIndex(pic.get(), false), siImage);
    EXPECT_EQ(GetPIDLIconIndex(folder.get(), false), siFolder);
    EXPECT_EQ(GetPIDLIconIndex(folder.get(), true), siFolderOpen);
    EXPECT_EQ(GetPathIconIndex(FHome + "/folder", true), siFolderOpen);
    // A missing path answers 0. GetFileIconIndex needs no file on disk and goes only by the
    // extension or the directory attribute.
    EXPECT_EQ(GetPathIconIndex(FHome + "/missing", false), 0);
    EXPECT_EQ(GetFileIconIndex("never/there.zip", FILE_ATTRIBUTE_NORMAL), siArchive);
    EXPECT_EQ(GetFileIconIndex("x", FILE_ATTRIBUTE_DIRECTORY), siFolder);
    com::ComPtr<IShellFolder> homeFolder;
    ASSERT_EQ(FDesktop->BindToObject(home.get(), nullptr, IID_IShellFolder, homeFolder.putVoid()), com::S_OK);
    // GetShellIconIndex takes a folder and a child item relative to it, hence the bound home
    // folder and the last item of folder's list. With no folder it answers -1.
    EXPECT_EQ(GetShellIconIndex(homeFolder.get(), ILFindLastID(folder.get()), true), siFolderOpen);
    EXPECT_EQ(GetShellIconIndex(nullptr, ILFindLastID(folder.get()), true), -1);

    TImageList small;
    // AssignSystemImageList takes flag words, passed here as raw numbers. It sets the list's
    // handle, ShareImages and the transparent drawing style. The small list must hold exactly
    // siCount images.
    AssignSystemImageList(small, 0x4001);
    EXPECT_NE(small.Handle, 0u);
    EXPECT_TRUE(small.ShareImages);
    EXPECT_EQ(small.DrawingStyle, TImageList::TDrawingStyle::dsTransparent);
    EXPECT_EQ(ImageList_GetImageCount(small.Handle), int(siCount));
    TImageList large;
    AssignSystemImageList(large, 0x4100);
    EXPECT_NE(large.Handle, 0u);
}

// Item IDs of names that are not UTF-8: a path parses to the item, whose path and display
// name are the same bytes.
TEST_F(ShellCommonTest, NamesThatAreNotUtf8ParseToTheirItems) {
    mkdir((FHome + "/sub\xE9").c_str(), 0700);
    MakeFile(FHome + "/sub\xE9/caf\xE9.txt");
    MakeFile(FHome + "/\xFF");
    // The names hold bytes that are not valid UTF-8, and they must come back byte for byte as both
    // the path and the display name.
    for (const std::string& path : {FHome + "/sub\xE9", FHome + "/sub\xE9/caf\xE9.txt", FHome + "/\xFF"}) {
        TPIDLHolder pidl(Parse(path));
        ASSERT_TRUE(pidl.get()) << path;
        EXPECT_EQ(PIDLToPath(pidl.get()), path);
        EXPECT_EQ(GetPIDLDisplayName(pidl.get()), path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(Parse(FHome + "/sub\xC3\xA9"), nullptr);  // the UTF-8 é is another name
}

// The first drive GetDrives reports is parsed at its mount point. Its display name must carry
// '(X:)' with the drive's letter, unless that mount point is the test's home, which displays as
// 'Home'.
TEST_F(ShellCommonTest, DrivesAndSpecialFolders) {
    std::vector<TDriveInfo> drives = GetDrives();
    ASSERT_FALSE(drives.empty());
    const TDriveInfo& first = drives.front();
    TPIDLHolder root(Parse(first.MountPoint));
    ASSERT_NE(root.get(), nullptr);
    if (first.MountPoint != FHome) {
        EXPECT_TRUE(IsDriveRoot(root.get()));
        EXPECT_NE(GetPIDLDisplayName(root.get()).find(std::string("(") + first.Letter + ":)"), std::string::npos);
    }
    std::string sub = FTemp.path();
    TPIDLHolder notRoot(Parse(sub));
    EXPECT_FALSE(IsDriveRoot(notRoot.get()));

    // DriveReady takes upper- or lower-case letters alike and answers false for a letter with no
    // drive. It throws EConvertError with 'Not a valid drive ID' for a character that is not a
    // letter.
    EXPECT_EQ(DriveReady(char(std::tolower(first.Letter))), DriveReady(first.Letter));
    EXPECT_TRUE(DriveReady(first.Letter));
    EXPECT_FALSE(DriveReady('A'));  // never assigned here
    try {
        DriveReady('1');
        FAIL() << "no exception";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message, "Not a valid drive ID");
    }

    // Each root folder maps to a fixed CSIDL number; rCustom has none and answers -1.
    EXPECT_EQ(RootFolderToCSIDL(TQZRootFolder::rHistory), 34);
    EXPECT_EQ(RootFolderToCSIDL(TQZRootFolder::rCustom), -1);
    EXPECT_EQ(RootFolderToCSIDL(TQZRootFolder::rDrives), 17);
    EXPECT_EQ(RootFolderToCSIDL(TQZRootFolder::rDesktopDirectory), 16);

    // The recycle bin's special-folder location must be recognised by isRecycleBin. A
    // special-folder lookup that fails leaves the holder's list null.
    TPIDLHolder bin;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, bin.put()), com::S_OK);
    EXPECT_TRUE(isRecycleBin(bin.get()));
    TPIDLHolder home(Parse(FHome));
    EXPECT_FALSE(isRecycleBin(home.get()));
    TPIDLHolder missing;
    EXPECT_NE(SHGetSpecialFolderLocation(nullptr, 34, missing.put()), com::S_OK);  // no history here
    EXPECT_EQ(missing.get(), nullptr);
    FlushCache();
}

// Digits are grouped in threes from the right, so '1234567' becomes 1,234,567. Strings of three
// digits or fewer, including the empty one, come back unchanged.
TEST(ShellCommon, ThousandSeparators) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"1234567", "1,234,567"}, {"123", "123"}, {"1234", "1,234"}, {"", ""}, {"123456", "123,456"}};
    for (const Case& c : cases) EXPECT_EQ(InsertThousandSeparators(c.in), c.out) << c.in;
}

}  // namespace
