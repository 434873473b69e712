/*
 * Drives the shell folder layer over a temporary directory: the fixture takes the desktop folder,
 * parses the directory's path against it into an absolute item list and binds that list to a
 * folder. FFolder then takes relative names, while FDesktop takes full paths and system items.
 * Every item list a test owns sits in a List so that ILFree releases it; enumerated items are
 * freed one by one or wrapped at once. The free tests at the end need no fixture and check the
 * item-list helpers, mount-table parsing, STRRET conversion on malformed input and which
 * change-notify sources each registration hears.
 */
#include "platform/shell/shlobj.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/rtl/names.h"
#include "platform/rtl/text.h"
#include "platform/rtl/threads.h"
#include "platform/shell/shnotify.h"
#include "test_support/random_names.h"
#include "test_support/temp_dir.h"

using namespace winshell;

namespace {

struct ListDeleter {
    // Lets unique_ptr release an item list with ILFree, so a List frees its list on every exit
    // from a test, including a failed ASSERT.
    void operator()(ITEMIDLIST* p) const { ILFree(p); }
};
using List = std::unique_ptr<ITEMIDLIST, ListDeleter>;

// A display name converted as the shell's callers convert it.
HRESULT NameOf(IShellFolder* folder, LPCITEMIDLIST pidl, DWORD flags, std::string& name) {
    // Only a successful GetDisplayNameOf is converted, so on failure name is left as it was. A
    // failed conversion is recorded as a test failure, but the call's HRESULT is still returned
    // for the caller to check.
    STRRET r;
    HRESULT hr = folder->GetDisplayNameOf(pidl, flags, &r);
    if (com::SUCCEEDED(hr)) {
        EXPECT_TRUE(StrRetToString(r, pidl, name));
    }
    return hr;
}

class ShellFolderTest : public ::testing::Test {
protected:
    // Order matters: the desktop must exist before the temporary path can be parsed against it,
    // and the list must exist before binding. An ASSERT failing here ends SetUp and skips the test
    // body.
    void SetUp() override {
        ASSERT_EQ(SHGetDesktopFolder(FDesktop.put()), com::S_OK);
        List pidl = Parse(FDesktop.get(), FTemp.path());
        ASSERT_TRUE(pidl);
        ASSERT_EQ(FDesktop->BindToObject(pidl.get(), nullptr, IID_IShellFolder, FFolder.putVoid()), com::S_OK);
    }
    // The HRESULT of ParseDisplayName is not read. Callers judge success only by whether the List
    // holds an item, and pidl starts null for that reason.
    static List Parse(IShellFolder* folder, const std::string& name) {
        LPITEMIDLIST pidl = nullptr;
        std::u16string w = rtl::NameToWide(name);
        folder->ParseDisplayName(nullptr, nullptr, w.c_str(), nullptr, &pidl, nullptr);
        return List(pidl);
    }
    // Items come three at a time, so one call to Next can return several. A std::set makes the
    // result independent of the enumeration's order.
    std::set<std::string> Names(DWORD flags) {
        com::ComPtr<IEnumIDList> e;
        EXPECT_EQ(FFolder->EnumObjects(nullptr, flags, e.put()), com::S_OK);
        std::set<std::string> names;
        LPITEMIDLIST item[3];
        ULONG got = 0;
        HRESULT hr;
        // A do-while loop is used because the last call, the one that ends the loop by not
        // returning S_OK, may still hand back items in got. Those items are named and freed before
        // the loop condition is checked.
        do {
            hr = e->Next(3, item, &got);
            for (ULONG i = 0; i < got; ++i) {
                std::string n;
                EXPECT_EQ(NameOf(FFolder.get(), item[i], SHGDN_INFOLDER, n), com::S_OK);
                names.insert(n);
                ILFree(item[i]);
            }
        } while (hr == com::S_OK);
        return names;
    }
    // Each file holds its own name, which lets RenameNeverReplaces check that "two" kept its
    // content after a refused rename.
    void Make(const std::string& name) { std::ofstream(FTemp.file(name)) << name; }

    // Members are destroyed in reverse order, so both folders are released before the temporary
    // directory goes.
    qztest::TempDir FTemp;
    com::ComPtr<IShellFolder> FDesktop, FFolder;
};

TEST_F(ShellFolderTest, EnumeratesByKindAndHiddenFlag) {
    Make("a.txt");
    Make(".dot");
    mkdir(FTemp.file("sub").c_str(), 0700);
    // The link's target is relative, "sub", and the link is listed with the folders, not with the
    // files.
    symlink("sub", FTemp.file("tosub").c_str());
    struct Case { DWORD flags; std::set<std::string> names; };
    const Case cases[] = {
        {SHCONTF_FOLDERS, {"sub", "tosub"}},
        {SHCONTF_NONFOLDERS, {"a.txt"}},
        {SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, {"a.txt", "sub", "tosub"}},
        {SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, {"a.txt", ".dot"}},
    };
    // Each case checks one flag mix: the dot file shows only with SHCONTF_INCLUDEHIDDEN, and the
    // link counts as a folder.
    for (const Case& c : cases) EXPECT_EQ(Names(c.flags), c.names) << c.flags;
}

TEST_F(ShellFolderTest, DesktopHoldsHomeAndComputer) {
    com::ComPtr<IEnumIDList> e;
    ASSERT_EQ(FDesktop->EnumObjects(nullptr, SHCONTF_FOLDERS, e.put()), com::S_OK);
    std::vector<std::string> names;
    LPITEMIDLIST item;
    while (e->Next(1, &item, nullptr) == com::S_OK) {
        std::string n;
        NameOf(FDesktop.get(), item, SHGDN_NORMAL, n);
        names.push_back(n);
        ILFree(item);
    }
    // A vector rather than a set, so the order Home then My Computer is checked as well as the
    // names.
    EXPECT_EQ(names, (std::vector<std::string>{"Home", "My Computer"}));
}

TEST_F(ShellFolderTest, RenameNeverReplaces) {
    Make("one");
    Make("two");
    List one = Parse(FFolder.get(), "one");
    ASSERT_TRUE(one);
    LPITEMIDLIST renamed = nullptr;
    // A rename onto an existing name fails with HRESULT_ALREADY_EXISTS, leaves the out pointer
    // null and leaves the other file's content alone.
    EXPECT_EQ(FFolder->SetNameOf(nullptr, one.get(), u"two", SHGDN_INFOLDER, &renamed), HRESULT_ALREADY_EXISTS);
    EXPECT_EQ(renamed, nullptr);
    std::ifstream two(FTemp.file("two"));
    std::string text;
    two >> text;
    EXPECT_EQ(text, "two");
    // Empty names, names with a slash, and the names . and .. are all refused with E_INVALIDARG
    // before anything is renamed.
    for (const char16_t* bad : {u"", u"a/b", u"..", u"."})
        EXPECT_EQ(FFolder->SetNameOf(nullptr, one.get(), bad, 0, nullptr), com::E_INVALIDARG);
    ASSERT_EQ(FFolder->SetNameOf(nullptr, one.get(), u"three ✓", 0, &renamed), com::S_OK);
    // The renamed item is taken into a List only after success, because a refused rename leaves
    // the pointer null.
    List keep(renamed);
    std::string n;
    NameOf(FFolder.get(), renamed, SHGDN_INFOLDER, n);
    EXPECT_EQ(n, "three ✓");
    struct stat st;
    EXPECT_EQ(stat(FTemp.file("three ✓").c_str(), &st), 0);
    EXPECT_NE(stat(FTemp.file("one").c_str(), &st), 0);
}

// Names that are not UTF-8 are items like any other: the display names carry their bytes
// through wide strings, parse back to the same item, and a rename writes the bytes given.
TEST_F(ShellFolderTest, NamesThatAreNotUtf8RoundTrip) {
    Make("caf\xE9.txt");
    Make("\xFF");
    mkdir(FTemp.file("sub\xE9").c_str(), 0700);
    EXPECT_EQ(Names(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::set<std::string>{"caf\xE9.txt", "\xFF", "sub\xE9"}));
    // Each name is checked in both directions: the in-folder name and the parsing name, the parse
    // from the desktop, and the path back out of the item.
    for (const std::string name : {"caf\xE9.txt", "\xFF", "sub\xE9"}) {
        List rel = Parse(FFolder.get(), name);
        ASSERT_TRUE(rel) << name;
        std::string inFolder, full, path;
        EXPECT_EQ(NameOf(FFolder.get(), rel.get(), SHGDN_INFOLDER, inFolder), com::S_OK);
        EXPECT_EQ(inFolder, name);
        EXPECT_EQ(NameOf(FFolder.get(), rel.get(), SHGDN_FORPARSING, full), com::S_OK);
        EXPECT_EQ(full, FTemp.file(name));
        List abs = Parse(FDesktop.get(), full);
        ASSERT_TRUE(abs) << name;
        EXPECT_TRUE(SHGetPathFromIDList(abs.get(), path));
        EXPECT_EQ(path, FTemp.file(name));
        std::string again;
        EXPECT_EQ(NameOf(FDesktop.get(), abs.get(), SHGDN_FORPARSING, again), com::S_OK);
        EXPECT_EQ(again, full);
    }
    // The full name comes as wide text.
    List rel = Parse(FFolder.get(), "\xFF");
    ASSERT_TRUE(rel);
    STRRET r;
    ASSERT_EQ(FFolder->GetDisplayNameOf(rel.get(), SHGDN_FORPARSING, &r), com::S_OK);
    ASSERT_EQ(r.uType, STRRET_WSTR);
    // The wide text holds the bytes as rtl::NameToWide maps them, so converting back yields the
    // original path byte for byte.
    EXPECT_EQ(std::u16string(r.pOleStr), rtl::NameToWide(FTemp.file("\xFF")));
    std::string full;
    EXPECT_TRUE(StrRetToString(r, rel.get(), full));
    EXPECT_EQ(full, FTemp.file("\xFF"));

    List cafe = Parse(FFolder.get(), "caf\xE9.txt");
    LPITEMIDLIST renamed = nullptr;
    // The new name is given as wide text made by NameToWide, and the check below it wants exactly
    // those bytes on disk.
    const std::u16string to = rtl::NameToWide("CAF\xC9\xFF.TXT");
    ASSERT_EQ(FFolder->SetNameOf(nullptr, cafe.get(), to.c_str(), 0, &renamed), com::S_OK);
    List keep(renamed);
    std::string n;
    NameOf(FFolder.get(), renamed, SHGDN_INFOLDER, n);
    EXPECT_EQ(n, "CAF\xC9\xFF.TXT");
    struct stat st;
    EXPECT_EQ(stat(FTemp.file("CAF\xC9\xFF.TXT").c_str(), &st), 0);
}

TEST_F(ShellFolderTest, ParsingRefusesWhatIsNotThere) {
    Make("x");
    EXPECT_TRUE(Parse(FFolder.get(), "x"));
    // The folder accepts a name relative to itself and also a full path that lies below it.
    EXPECT_TRUE(Parse(FFolder.get(), FTemp.file("x")));
    EXPECT_FALSE(Parse(FFolder.get(), "missing"));
    EXPECT_FALSE(Parse(FFolder.get(), "../x"));
    EXPECT_FALSE(Parse(FFolder.get(), "/etc"));  // not below this folder
    EXPECT_FALSE(Parse(FDesktop.get(), "relative"));
    // The doubled slash and the . component resolve to the same item as the plain path, as
    // ILIsEqual checks.
    List dup = Parse(FDesktop.get(), FTemp.path() + "//./x");
    List plain = Parse(FDesktop.get(), FTemp.file("x"));
    ASSERT_TRUE(dup && plain);
    EXPECT_TRUE(ILIsEqual(dup.get(), plain.get()));
    std::string path;
    EXPECT_TRUE(SHGetPathFromIDList(plain.get(), path));
    EXPECT_EQ(path, FTemp.file("x"));
}

TEST(ShellDrives, MountInfoFilterAndEscapes) {
    const char* text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw - proc proc rw\n"
        "24 22 0:40 / /mnt/my\\040disk rw - tmpfs tmpfs rw\n"
        "25 22 0:41 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "26 22 0:42 / /srv/share rw - nfs4 server:/x rw\n"
        "27 22 7:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "garbage line\n"
        "28 22 0:43 / /mnt/my\\040disk rw - ext4 /dev/sdb1 rw\n";
    std::vector<TDriveInfo> drives = ParseMountInfo(text);
    std::vector<std::string> points;
    for (const TDriveInfo& d : drives) points.push_back(d.MountPoint);
    // The result keeps the table's order. The proc, cgroup2 and first tmpfs entries and the line
    // that is not an entry are absent, the later ext4 mount at the same point is kept, and the
    // escaped space in the path is turned back into a real space.
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/srv/share", "/media/cd", "/mnt/my disk"}));
    // The nfs4 mount is reported as remote and the iso9660 mount as a CD-ROM drive.
    EXPECT_EQ(drives[1].Type, DRIVE_REMOTE);
    EXPECT_EQ(drives[2].Type, DRIVE_CDROM);
    EXPECT_EQ(drives[3].FsType, "ext4");
}

TEST(ShellLists, HelpersOnMadeLists) {
    const uint8_t raw[] = {5, 0, 4, 'a', 'b', 4, 0, 4, 'c', 0, 0};
    List l(ILFromBytes(raw, sizeof raw));
    ASSERT_TRUE(l);
    EXPECT_EQ(ILGetSize(l.get()), sizeof raw);
    List parent(ILClone(l.get()));
    // Removing the last ID leaves a 7-byte list that is the direct parent of the original. Joining
    // it to the original's last ID rebuilds an equal list.
    ASSERT_TRUE(ILRemoveLastID(parent.get()));
    EXPECT_EQ(ILGetSize(parent.get()), 7u);
    EXPECT_TRUE(ILIsParent(parent.get(), l.get(), true));
    EXPECT_FALSE(ILIsParent(l.get(), parent.get(), false));
    List combined(ILCombine(parent.get(), ILFindLastID(l.get())));
    EXPECT_TRUE(ILIsEqual(combined.get(), l.get()));
    // A buffer cut short by a single byte, or a 4-byte prefix of it, is not a well-formed list.
    EXPECT_FALSE(ILIsWellFormed(raw, sizeof raw - 1));
    EXPECT_FALSE(ILIsWellFormed(raw, 4));
    EXPECT_EQ(ILClone(nullptr), nullptr);
    EXPECT_EQ(ILGetSize(nullptr), 0u);
}

}  // namespace

// An entry's names come from its item, as the shell's do, so naming thousands of enumerated
// items asks the disk nothing; sorting puts folders first by the kinds the directory told.
TEST_F(ShellFolderTest, EntryNamesFromTheItemAndFoldersSortFirst) {
    Make("b file");
    mkdir(FTemp.file("Z folder").c_str(), 0700);
    mkdir(FTemp.file("a folder").c_str(), 0700);
    List file = Parse(FFolder.get(), "b file");
    ASSERT_TRUE(file);
    // The file is removed after parsing, so the four names below can only come from the item
    // itself, not from the disk.
    std::remove(FTemp.file("b file").c_str());
    struct Case {
        DWORD flags;
        std::string name;
    };
    const Case cases[] = {{SHGDN_NORMAL, "b file"},
                          {SHGDN_INFOLDER, "b file"},
                          {SHGDN_FORPARSING | SHGDN_INFOLDER, "b file"},
                          {SHGDN_FORPARSING, FTemp.file("b file")}};
    for (const Case& c : cases) {
        std::string n;
        EXPECT_EQ(NameOf(FFolder.get(), file.get(), c.flags, n), com::S_OK);
        EXPECT_EQ(n, c.name) << c.flags;
    }
    // The file is made again so that enumeration finds three entries.
    Make("b file");
    com::ComPtr<IEnumIDList> e;
    ASSERT_EQ(FFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, e.put()), com::S_OK);
    std::vector<List> items;
    LPITEMIDLIST item = nullptr;
    while (e->Next(1, &item, nullptr) == com::S_OK) items.emplace_back(item);
    ASSERT_EQ(items.size(), 3u);
    std::sort(items.begin(), items.end(), [&](const List& a, const List& b) {
        // Only the low 16 bits of CompareIDs' result are used, read as a signed value: negative
        // means a sorts before b. The expected order puts folders before the file, and a folder
        // before Z folder whatever the case.
        return int16_t(uint16_t(FFolder->CompareIDs(0, a.get(), b.get()) & 0xFFFF)) < 0;
    });
    std::vector<std::string> order;
    for (const List& l : items) {
        std::string n;
        NameOf(FFolder.get(), l.get(), SHGDN_INFOLDER, n);
        order.push_back(n);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a folder", "Z folder", "b file"}));
}

// A key per item, read once, orders the items as CompareIDs does pair by pair: folders
// (links to folders too) first, case folded as strncasecmp folds it, a name that begins
// another first, names equal but for case by their bytes; UTF-8 letters as they stand.
TEST_F(ShellFolderTest, CompareKeysOrderAsCompareIDs) {
    std::vector<std::string> names = qztest::RandomNames(7, 240);
    for (size_t i = 0; i < names.size(); ++i) {
        // Every fifth name, index 0 among them, becomes a folder. This makes names[0] a folder and
        // names[1] a file for the two links below.
        if (i % 5 == 0) ASSERT_EQ(mkdir(FTemp.file(names[i]).c_str(), 0700), 0) << names[i];
        else Make(names[i]);
    }
    ASSERT_EQ(symlink(FTemp.file(names[0]).c_str(), FTemp.file("link to a folder").c_str()), 0);
    ASSERT_EQ(symlink(FTemp.file(names[1]).c_str(), FTemp.file("link to a file").c_str()), 0);
    // This link points at a path that does not exist.
    ASSERT_EQ(symlink(FTemp.file("nowhere").c_str(), FTemp.file("Link gone").c_str()), 0);
    Make(".hidden");
    com::ComPtr<IEnumIDList> e;
    ASSERT_EQ(FFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, e.put()),
              com::S_OK);
    std::vector<List> items;
    std::vector<std::string> keys;
    LPITEMIDLIST item = nullptr;
    while (e->Next(1, &item, nullptr) == com::S_OK) {
        items.emplace_back(item);
        // The key starts with text of its own to show that AppendCompareKey appends rather than
        // replaces. Only the appended part is compared.
        std::string key = "kept";  // appended to
        ASSERT_TRUE(AppendCompareKey(FFolder.get(), item, key));
        ASSERT_EQ(key.compare(0, 4, "kept"), 0);
        keys.push_back(key.substr(4));
    }
    // The extra four items are the three links and the hidden file.
    ASSERT_EQ(items.size(), names.size() + 4);
    int folderFirst = 0;
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = 0; j < items.size(); ++j) {
            // Only the low 8 bits are used here, read as signed. Every ordered pair, each item
            // with itself included, must get the same sign from CompareIDs and from comparing the
            // keys.
            int byIds = int8_t(uint8_t(FFolder->CompareIDs(0, items[i].get(), items[j].get()) & 0xFF));
            int byKeys = keys[i].compare(keys[j]);
            ASSERT_EQ(byIds < 0, byKeys < 0) << keys[i] << " | " << keys[j];
            ASSERT_EQ(byIds > 0, byKeys > 0) << keys[i] << " | " << keys[j];
            // Counts the pairs whose keys differ in their first byte, and at least one pair must.
            folderFirst += keys[i][0] != keys[j][0];
        }
    EXPECT_GT(folderFirst, 0);

    // No key where the folder would not compare entries of its own: the desktop's items, a
    // list of several items, none; nothing is appended then.
    mkdir(FTemp.file("sub").c_str(), 0700);
    Make("sub/inner");
    // A two-level list, which the folder does not key.
    List deep = Parse(FFolder.get(), "sub/inner");
    ASSERT_TRUE(deep);
    LPITEMIDLIST computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), com::S_OK);
    List computerList(computer);
    std::string key;
    EXPECT_FALSE(AppendCompareKey(FFolder.get(), deep.get(), key));
    EXPECT_FALSE(AppendCompareKey(FDesktop.get(), computer, key));
    EXPECT_FALSE(AppendCompareKey(FFolder.get(), nullptr, key));
    EXPECT_FALSE(AppendCompareKey(nullptr, items[0].get(), key));
    // None of the four refusals may write anything into key.
    EXPECT_EQ(key, "");
}

// The forms a name comes in: an entry's name inside its own list, a full path as a wide
// text, a short name of a system item in place.
TEST_F(ShellFolderTest, DisplayNamesComeInTheirForms) {
    Make("named");
    List file = Parse(FFolder.get(), "named");
    LPITEMIDLIST computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), com::S_OK);
    List computerList(computer);
    struct Case {
        IShellFolder* folder;
        LPCITEMIDLIST item;
        DWORD flags;
        uint32_t form;
        std::string text;
    };
    const Case cases[] = {
        {FFolder.get(), file.get(), SHGDN_NORMAL, STRRET_OFFSET, "named"},
        {FFolder.get(), file.get(), SHGDN_FORPARSING | SHGDN_INFOLDER, STRRET_OFFSET, "named"},
        {FFolder.get(), file.get(), SHGDN_FORPARSING, STRRET_WSTR, FTemp.file("named")},
        {FDesktop.get(), computer, SHGDN_NORMAL, STRRET_CSTR, "My Computer"},
    };
    for (const Case& c : cases) {
        STRRET r;
        ASSERT_EQ(c.folder->GetDisplayNameOf(c.item, c.flags, &r), com::S_OK) << c.text;
        EXPECT_EQ(r.uType, c.form) << c.text;
        std::string text;
        EXPECT_TRUE(StrRetToString(r, c.item, text));
        EXPECT_EQ(text, c.text);
        if (c.form == STRRET_WSTR) {
            // After converting a wide result, StrRetToString has freed the text and set the
            // pointer to null.
            EXPECT_EQ(r.pOleStr, nullptr);  // freed and cleared
        }
    }
    STRRET none;
    // A null STRRET pointer is refused with E_POINTER.
    EXPECT_EQ(FFolder->GetDisplayNameOf(file.get(), SHGDN_NORMAL, nullptr), com::E_POINTER);
    // A simple list for a path that does not exist: the desktop cannot name it.
    LPITEMIDLIST missing = SHSimpleIDListFromPath("/no/such/folder/at/all");
    List missingList(missing);
    EXPECT_FALSE(com::SUCCEEDED(FDesktop->GetDisplayNameOf(missing, SHGDN_NORMAL, &none)));
}

TEST(ShellStrRet, HostileFormsAreRefused) {
    LPITEMIDLIST pidl = SHSimpleIDListFromPath("/tmp/abc");
    ASSERT_NE(pidl, nullptr);
    List list(pidl);
    size_t size = ILGetSize(pidl);
    std::string text = "x";
    STRRET r;
    r.uType = STRRET_OFFSET;
    // An offset at the list's size lies past its end. The refusal also clears the text.
    r.uOffset = uint32_t(size);  // past the list
    EXPECT_FALSE(StrRetToString(r, pidl, text));
    EXPECT_EQ(text, "");
    // The largest offset must fail, not wrap around.
    r.uOffset = 0xFFFFFFFF;
    EXPECT_FALSE(StrRetToString(r, pidl, text));
    r.uOffset = uint32_t(size - 1);  // the terminator's last byte: an empty text that ends in the list
    EXPECT_TRUE(StrRetToString(r, pidl, text));
    EXPECT_EQ(text, "");
    // An offset form needs the list it points into, so a null list is refused.
    EXPECT_FALSE(StrRetToString(r, nullptr, text));
    r.uType = STRRET_CSTR;
    std::memset(r.cStr, 'a', sizeof r.cStr);  // no terminator: cut at the buffer's end
    EXPECT_TRUE(StrRetToString(r, pidl, text));
    // With no terminator the text stops at the end of the buffer, 260 characters here.
    EXPECT_EQ(text, std::string(260, 'a'));
    // A form number the function does not know is refused.
    r.uType = 7;
    EXPECT_FALSE(StrRetToString(r, pidl, text));
    r.uType = STRRET_WSTR;
    r.pOleStr = nullptr;
    // A wide form with a null pointer is refused.
    EXPECT_FALSE(StrRetToString(r, pidl, text));
}

// A registration hears what it asked for: the file system's own changes (interrupt level),
// changes programs announce (shell level), or both.
TEST(ShellChangeNotify, EachRegistrationHearsOnlyTheSourcesItAskedFor) {
    static constexpr uint32_t kMessage = WM_USER + 7;
    struct Listener {
        explicit Listener(int sources) {
            // The window procedure holds this, so each Listener must stay where it was built. It
            // records the event from LParam of each kMessage.
            Wnd = AllocateHWnd([this](TMessage& m) {
                if (m.Msg == kMessage) Seen.push_back(int32_t(m.LParam));
            });
            SHChangeNotifyEntry desktop{nullptr, 1};
            // Each listener registers for all events on the desktop entry, which has a null item,
            // differing only in the sources it asks for.
            Id = SHChangeNotifyRegister(Wnd, sources, SHCNE_ALLEVENTS, kMessage, 1, &desktop);
        }
        // The registration is dropped before its window is freed.
        ~Listener() {
            SHChangeNotifyDeregister(Id);
            DeallocateHWnd(Wnd);
        }
        HWND Wnd = nullptr;
        ULONG Id = 0;
        std::vector<int32_t> Seen;
    };
    qztest::TempDir dir;
    Listener interrupt(SHCNRF_InterruptLevel), shellLevel(SHCNRF_ShellLevel),
        both(SHCNRF_InterruptLevel | SHCNRF_ShellLevel);
    SHChangeNotifyPath(SHCNE_UPDATEDIR, dir.path());
    // One change is sent plain and one with SHCNE_INTERRUPT, so the two source kinds can be told
    // apart.
    SHChangeNotifyPath(SHCNE_MKDIR | SHCNE_INTERRUPT, dir.path() + "/made");
    // The message queue is emptied before the checks, so every notification has reached its
    // listener.
    while (vcl::Application().ProcessMessages()) {
    }
    EXPECT_EQ(interrupt.Seen, (std::vector<int32_t>{SHCNE_MKDIR | SHCNE_INTERRUPT}));
    EXPECT_EQ(shellLevel.Seen, (std::vector<int32_t>{SHCNE_UPDATEDIR}));
    // The listener that asked for both sources gets both, in the order they were sent.
    EXPECT_EQ(both.Seen, (std::vector<int32_t>{SHCNE_UPDATEDIR, SHCNE_MKDIR | SHCNE_INTERRUPT}));
}
