/*
 * Exercises TQZExplorerTreeView against real folders. It covers a custom root in a temporary
 * directory, the desktop root, renames, changes made by other processes, drop effects across two
 * file systems, drags between two trees, keypad keys and icons. Nodes are read lazily, one level
 * per Expand, and tests read the tree through Dump, Child and the path and ID-list accessors.
 * Options flags gate renaming, pasting and the context menu, and SetFolderTypes chooses which
 * items are listed. Each fixture test builds the same small folder tree and calls Load before
 * looking at nodes.
 */
#include "explorer/explorer_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/vcl/dialogs.h"
#include "platform/rtl/threads.h"
#include "mime_env.h"
#include "two_devices.h"
#include "test_support/pump.h"
#include "test_support/wait.h"

using namespace shell;
using namespace winshell;
namespace fs = std::filesystem;

namespace {

using qztest::Pump;
using qztest::PumpUntil;

class ExplorerTreeTest : public ::testing::Test {
protected:
    // alpha has two levels below it, beta has none, .hidden is hidden by its leading dot and
    // file.txt is not a folder, so each listing rule has something to show.
    void SetUp() override {
        FRoot = FTemp.file("root");
        fs::create_directories(FRoot + "/alpha/inner/deep");
        fs::create_directories(FRoot + "/beta");
        fs::create_directories(FRoot + "/.hidden");
        std::ofstream(FRoot + "/file.txt") << "x";
        FTree.CustomRootDirectory();
    }
    // Searches n's loaded children linearly by display text. It returns nullptr when n is null or
    // no child matches, so calls can be nested without checks.
    TQZTreeNode* Child(TQZTreeNode* n, const std::string& text) {
        for (int i = 0; n && i < n->Count(); ++i)
            if (n->Item(i)->Text == text) return n->Item(i);
        return nullptr;
    }
    // Points the tree at the fixture's root and creates its window; tests that look at nodes call
    // this first.
    void Load() {
        FTree.SetCustomRootDirectory(FRoot);
        FTree.CreateWnd();
    }

    qztest::TempDir FTemp;
    std::string FRoot;
    TQZExplorerTreeView FTree;
};

TEST_F(ExplorerTreeTest, CustomRootLoadsLazily) {
    Load();
    // Dump writes one line per loaded node: two spaces per level, then + for expanded, > for
    // children not yet read, or two spaces for neither, then the text, with * after the selected
    // node. So beta, at level 1 with no children, prints as four spaces and its name.
    ASSERT_NE(FTree.Root(), nullptr);
    EXPECT_EQ(FTree.Root()->Text, "root");
    // One level read; folders only, no hidden ones; below that nothing yet.
    EXPECT_EQ(FTree.Dump(), "+ root\n  > alpha\n    beta\n");
    TQZTreeNode* alpha = Child(FTree.Root(), "alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->Count(), 0);
    // Expand reads alpha's next level and reports true because it found a child. beta reads as
    // empty, so its Expand reports false.
    EXPECT_TRUE(FTree.Expand(alpha));
    EXPECT_EQ(FTree.Dump(), "+ root\n  + alpha\n    > inner\n    beta\n");
    EXPECT_FALSE(FTree.Expand(Child(FTree.Root(), "beta")));  // nothing below it
    FTree.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeHidden | ftIncludeSystem);
    // Items new to the refresh take their flag from the folder bit; known ones keep theirs.
    EXPECT_EQ(FTree.Dump(), "+ root\n  > .hidden\n  + alpha\n    > inner\n    beta\n    file.txt\n");
    // The alias replaces only the root's displayed text.
    FTree.SetRootAlias("Start");
    EXPECT_EQ(FTree.Root()->Text, "Start");

    TQZExplorerTreeView bad;
    // A directory that does not exist yields no ID list, so setting it as the root throws.
    EXPECT_THROW(bad.SetCustomRootDirectory(FRoot + "/missing"), rtl::Exception);
    try {
        bad.SetCustomRootDirectory(FRoot + "/missing too");
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "Could not retrieve PIDL for custom folder");
    }
}

TEST_F(ExplorerTreeTest, SelectPathAndPIDLStrings) {
    // OnChange counts selection changes. Selecting a deep folder must fire it once, not once per
    // ancestor opened on the way.
    int changes = 0;
    FTree.OnChange = [&](rtl::TObject*) { ++changes; };
    Load();
    EXPECT_EQ(FTree.GetSelectedPath(), "");
    EXPECT_EQ(FTree.GetSelectedPIDLString(), "");
    FTree.SelectPath(FRoot + "/alpha/inner/deep");
    ASSERT_NE(FTree.Selected(), nullptr);
    EXPECT_EQ(FTree.Selected()->Text, "deep");
    // SelectPath opens each ancestor and makes the found node the top item.
    EXPECT_EQ(FTree.TopItem(), FTree.Selected());
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/alpha/inner/deep");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(FTree.Dump(), "+ root\n  + alpha\n    + inner\n        deep *\n    beta\n");
    std::string text = FTree.GetSelectedPIDLString();
    // A selection's ID-list string starts with '#', and SelectPIDLString below takes it back to
    // the same folder.
    EXPECT_EQ(text[0], '#');
    FTree.SelectPath(FRoot + "/beta");
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/beta");
    // A path that does not exist leaves the selection where it was, as does an empty string for
    // SelectPIDLString further on.
    FTree.SelectPath(FRoot + "/no such folder");
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/beta");
    FTree.SelectPIDLString(text);
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/alpha/inner/deep");
    FTree.SelectPIDLString("");
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/alpha/inner/deep");
}

TEST_F(ExplorerTreeTest, DesktopRoot) {
    TQZExplorerTreeView tree;
    // Without a custom root the tree starts at the desktop, whose children are Home and My
    // Computer.
    tree.CreateWnd();
    ASSERT_NE(tree.Root(), nullptr);
    EXPECT_EQ(tree.Dump().substr(0, 10), "+ Desktop\n");
    ASSERT_EQ(tree.Root()->Count(), 2);
    EXPECT_EQ(tree.Root()->Item(0)->Text, "Home");
    EXPECT_EQ(tree.Root()->Item(1)->Text, "My Computer");
    tree.SetSelected(tree.Root());
    // The desktop root has an empty ID list, so both its string and its path come back empty.
    EXPECT_EQ(tree.GetSelectedPIDLString(), "");
    EXPECT_EQ(tree.GetSelectedPath(), "");
    tree.SetSelected(tree.Root()->Item(1));
    EXPECT_EQ(tree.GetSelectedPath(), "");  // a folder without a path
    tree.SelectPath(FRoot + "/alpha");
    ASSERT_NE(tree.Selected(), nullptr);
    EXPECT_EQ(tree.GetSelectedPath(), FRoot + "/alpha");
    // Without ftIncludeSystem a virtual folder without a path is not listed, save My
    // Computer, through which the file system is reached: Home first, then it; its file
    // system root ("/") holds tmp, and a folder there is selected through it.
    tree.SetFolderTypes(ftFolders);
    ASSERT_NE(tree.Root(), nullptr);
    ASSERT_EQ(tree.Root()->Count(), 2);
    EXPECT_EQ(tree.Root()->Item(0)->Text, "Home");
    TQZTreeNode* computer = tree.Root()->Item(1);
    EXPECT_EQ(computer->Text, "My Computer");
    ASSERT_TRUE(tree.Expand(computer));
    TQZTreeNode* fileSystem = nullptr;
    for (int i = 0; i < computer->Count(); ++i)
        if (tree.GetNodePath(computer->Item(i)) == "/") fileSystem = computer->Item(i);
    ASSERT_NE(fileSystem, nullptr) << tree.Dump();
    // rfind from position 0 checks that the text begins with File System.
    EXPECT_EQ(fileSystem->Text.rfind("File System", 0), 0u) << fileSystem->Text;
    ASSERT_TRUE(tree.Expand(fileSystem));
    EXPECT_NE(Child(fileSystem, "tmp"), nullptr) << tree.Dump();
    tree.SelectPath(FRoot + "/alpha");
    EXPECT_EQ(tree.GetSelectedPath(), FRoot + "/alpha");
}

TEST_F(ExplorerTreeTest, RenameInPlace) {
    Load();
    TQZTreeNode* alpha = Child(FTree.Root(), "alpha");
    // CanEdit lets an edit start without tvoAllowRename, but Edit then refuses to commit, leaving
    // both the text and the folder as they were.
    ASSERT_TRUE(FTree.CanEdit(alpha));
    EXPECT_FALSE(FTree.Edit(alpha, "gamma"));  // renaming is not allowed yet
    EXPECT_EQ(alpha->Text, "alpha");
    EXPECT_TRUE(fs::exists(FRoot + "/alpha"));
    FTree.Options = tvoAllowRename;
    ASSERT_TRUE(FTree.CanEdit(alpha));
    EXPECT_FALSE(FTree.Edit(alpha, "beta"));  // never over an existing folder
    EXPECT_EQ(alpha->Text, "alpha");
    EXPECT_TRUE(fs::exists(FRoot + "/beta"));
    ASSERT_TRUE(FTree.CanEdit(alpha));
    // A name beyond ASCII goes through as bytes, and the node's text, its path and the folder on
    // disk all follow it.
    EXPECT_TRUE(FTree.Edit(alpha, "gamma ✓"));
    EXPECT_EQ(alpha->Text, "gamma ✓");
    EXPECT_TRUE(fs::exists(FRoot + "/gamma ✓/inner"));
    EXPECT_FALSE(fs::exists(FRoot + "/alpha"));
    EXPECT_EQ(FTree.GetNodePath(alpha), FRoot + "/gamma ✓");
    EXPECT_TRUE(FTree.Expand(alpha));
    // Children read after the rename are found under the new path.
    EXPECT_EQ(FTree.GetNodePath(alpha->GetFirstChild()), FRoot + "/gamma ✓/inner");
    // The root refuses a rename even with tvoAllowRename set.
    EXPECT_FALSE(FTree.Edit(FTree.Root(), "other"));
}

// Folders whose names are not UTF-8 are nodes under their bytes: selected by path, their
// path given back, renamed to other such bytes.
TEST_F(ExplorerTreeTest, NamesThatAreNotUtf8) {
    fs::create_directories(FRoot + "/sub\xE9/inner");
    fs::create_directories(FRoot + "/\xFF");
    Load();
    ASSERT_NE(Child(FTree.Root(), "sub\xE9"), nullptr) << FTree.Dump();
    ASSERT_NE(Child(FTree.Root(), "\xFF"), nullptr) << FTree.Dump();
    FTree.SelectPath(FRoot + "/sub\xE9/inner");
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/sub\xE9/inner");
    FTree.SelectPath(FRoot + "/\xFF");
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/\xFF");
    FTree.Options = tvoAllowRename;
    TQZTreeNode* sub = Child(FTree.Root(), "sub\xE9");
    ASSERT_TRUE(FTree.CanEdit(sub));
    // The new name is again bytes that are not UTF-8, and they reach the disk unchanged.
    EXPECT_TRUE(FTree.Edit(sub, "SUB\xC9\xFF"));
    EXPECT_TRUE(fs::exists(FRoot + "/SUB\xC9\xFF/inner"));
    EXPECT_EQ(FTree.GetNodePath(sub), FRoot + "/SUB\xC9\xFF");
}

// On screen a byte that is no UTF-8 is U+FFFD: the node paints as one named with that
// character, not as the Latin-1 letter the byte would be.
TEST(ExplorerTreePaint, NameBytesThatAreNoUtf8ShowAsU_FFFD) {
    // Paints a tree whose root holds one folder named by the given bytes into a 24-bit bitmap. It
    // returns every pixel row by row, so two names compare by how they look on screen.
    auto paint = [](const std::string& name) {
        qztest::TempDir temp;
        const std::string root = temp.file("root");
        fs::create_directories(root + "/" + name);
        TQZExplorerTreeView tree;
        tree.Width = 120;
        tree.Height = 40;
        tree.SetCustomRootDirectory(root);
        tree.CreateWnd();
        vcl::TBitmap bmp;
        bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        bmp.SetSize(tree.Width, tree.Height);
        tree.PaintTo(*bmp.Canvas(), 0, 0);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < tree.Height; ++y)
            for (int x = 0; x < tree.Width; ++x) pixels.push_back(uint32_t(bmp.Canvas()->GetPixel(x, y)));
        return pixels;
    };
    // The first and second names must give identical pixels, and the third name different ones.
    const auto latin1 = paint("a\xE9");
    EXPECT_EQ(latin1, paint("a\xEF\xBF\xBD"));
    EXPECT_NE(latin1, paint("a\xC3\xA9"));
}

// mkdir, rmdir and mv run in a separate shell, so the tree learns of them only by watching for
// changes. PumpUntil processes pending messages and reports whether the condition came true.
TEST_F(ExplorerTreeTest, ChangesByAnotherProcessShowUp) {
    Load();
    TQZTreeNode* alpha = Child(FTree.Root(), "alpha");
    ASSERT_TRUE(FTree.Expand(alpha));
    ASSERT_EQ(0, std::system(("mkdir '" + FRoot + "/alpha/made elsewhere' && mkdir '" + FRoot + "/delta'").c_str()));
    EXPECT_TRUE(PumpUntil([&] { return Child(alpha, "made elsewhere") && Child(FTree.Root(), "delta"); }))
        << FTree.Dump();
    // Removing beta and renaming delta must drop both old nodes and add epsilon.
    ASSERT_EQ(0, std::system(("rmdir '" + FRoot + "/beta' && mv '" + FRoot + "/delta' '" + FRoot + "/epsilon'").c_str()));
    EXPECT_TRUE(PumpUntil([&] {
        return !Child(FTree.Root(), "beta") && !Child(FTree.Root(), "delta") && Child(FTree.Root(), "epsilon");
    })) << FTree.Dump();
}

class DropEffectTest : public ExplorerTreeTest {};

TEST_F(DropEffectTest, EffectTableOnTwoFileSystems) {
    // OtherDevice yields a folder on a different file system, or an empty path when there is none,
    // in which case the test is skipped.
    qztest::OtherDevice other(FTemp.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system here";
    fs::create_directories(other.path() + "/target");
    fs::create_directories(FRoot + "/src");
    std::ofstream(FRoot + "/src/doc.txt") << "doc";
    std::ofstream(FRoot + "/src/tool") << "#!/bin/sh\n";
    chmod((FRoot + "/src/tool").c_str(), 0755);

    TQZExplorerTreeView tree;
    // Drops are accepted only with tvoAllowPaste; clearing it further on makes every effect 0.
    tree.Options = tvoAllowPaste;
    tree.CreateWnd();
    // Looks a node up by its ID list rather than by walking Child from the root.
    auto node = [&](const std::string& path) {
        TPIDLHolder p(SHSimpleIDListFromPath(path));
        return tree.FindNode(p.get());
    };
    TQZTreeNode* same = node(FRoot + "/beta");
    TQZTreeNode* otherDev = node(other.path() + "/target");
    TQZTreeNode* own = node(FRoot + "/src");
    ASSERT_TRUE(same && otherDev && own) << tree.Dump();

    TDropPIDLTarget docs, tools;
    ASSERT_TRUE(docs.SetFromPaths({FRoot + "/src/doc.txt"}));
    ASSERT_TRUE(tools.SetFromPaths({FRoot + "/src/tool"}));
    const uint32_t all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    struct Case {
        const char* what;
        TDropPIDLTarget* data;
        TShiftState shift;
        TQZTreeNode* target;
        uint32_t allowed;
        uint32_t effect;
    };
    // With no keys, a file moves on the same device, copies to another and becomes a shortcut when
    // executable. Ctrl copies, Shift moves, both together link, and Alt is ignored. Ctrl wins over
    // an executable, the source's own folder and a null node take nothing, and an effect outside
    // allowed is not chosen.
    const Case cases[] = {
        {"same device moves", &docs, 0, same, all, DROPEFFECT_MOVE},
        {"other device copies", &docs, 0, otherDev, all, DROPEFFECT_COPY},
        {"Ctrl copies", &docs, ssCtrl, same, all, DROPEFFECT_COPY},
        {"Shift moves", &docs, ssShift, otherDev, all, DROPEFFECT_MOVE},
        {"Shift+Ctrl links", &docs, ssShift | ssCtrl, same, all, DROPEFFECT_LINK},
        {"Alt does not count", &docs, ssAlt, same, all, DROPEFFECT_MOVE},
        {"executables make shortcuts", &tools, 0, same, all, DROPEFFECT_LINK},
        {"Ctrl beats executables", &tools, ssCtrl, same, all, DROPEFFECT_COPY},
        {"own folder refused", &docs, 0, own, all, 0},
        {"only copy allowed", &docs, 0, same, DROPEFFECT_COPY, DROPEFFECT_COPY},
        {"no node", &docs, 0, nullptr, all, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case enters the drag again, and MaxDragEffect reports a move for these files every
        // time.
        tree.DragEnter(c.data);
        EXPECT_EQ(tree.MaxDragEffect(), DROPEFFECT_MOVE);
        EXPECT_EQ(tree.GetDropEffect(c.shift, c.target, 100, c.allowed), c.effect);
    }
    tree.DragEnter(&docs);
    // A y of 3 lies near the top edge and ClientHeight - 3 near the bottom, so the effect also
    // asks for scrolling. The y of 100 used above is away from both.
    EXPECT_EQ(tree.GetDropEffect(0, same, 3, all), DROPEFFECT_MOVE | DROPEFFECT_SCROLL);
    EXPECT_EQ(tree.GetDropEffect(0, same, tree.ClientHeight - 3, all), DROPEFFECT_MOVE | DROPEFFECT_SCROLL);
    tree.Options = 0;
    EXPECT_EQ(tree.GetDropEffect(0, same, 100, all), 0u);
    tree.Options = tvoAllowPaste;

    // The drops themselves: a copy to the other device, a shortcut, then a move.
    tree.DropFiles(DROPEFFECT_COPY, otherDev);
    EXPECT_TRUE(fs::exists(other.path() + "/target/doc.txt"));
    tree.DropFiles(DROPEFFECT_LINK, same);
    // A link is a symbolic link named after the file with .lnk added, pointing at the source path.
    EXPECT_TRUE(fs::is_symlink(FRoot + "/beta/doc.txt.lnk"));
    EXPECT_EQ(fs::read_symlink(FRoot + "/beta/doc.txt.lnk"), FRoot + "/src/doc.txt");
    tree.DropFiles(DROPEFFECT_MOVE, same);
    EXPECT_TRUE(fs::exists(FRoot + "/beta/doc.txt"));
    EXPECT_FALSE(fs::exists(FRoot + "/src/doc.txt"));
    tree.DragEnter(nullptr);
}

TEST(ShellItemRoutines, SmallTestsAndNames) {
    // Every colon is removed, so a string of nothing but colons becomes empty.
    EXPECT_EQ(RemoveColons("Local Disk (C:)"), "Local Disk (C)");
    EXPECT_EQ(RemoveColons(":::"), "");
    qztest::TempDir t;
    std::ofstream(t.file("run")) << "#!/bin/sh\n";
    chmod(t.file("run").c_str(), 0700);
    std::ofstream(t.file("doc.txt")) << "x";
    // Only the file with an execute bit counts; a folder and a missing path do not.
    EXPECT_TRUE(IsExecutable(t.file("run")));
    EXPECT_FALSE(IsExecutable(t.file("doc.txt")));
    EXPECT_FALSE(IsExecutable(t.path()));
    EXPECT_FALSE(IsExecutable(t.file("missing")));
    TPIDLHolder doc(SHSimpleIDListFromPath(t.file("doc.txt")));
    {
        qztest::MimeDatabase mime(t.file("empty data"));
        std::filesystem::remove(t.file("empty data") + "/mime/globs2");
        EXPECT_EQ(GetTypeName(doc.get()), "TXT File");  // no database: the extension
    }
    qztest::MimeDatabase mime(t.file("data"));
    // With the database present the type name comes from MIME data; a null list has no type.
    EXPECT_EQ(GetTypeName(doc.get()), "plain text document");
    EXPECT_EQ(GetTypeName(nullptr), "");

    TPIDLHolder dir(SHSimpleIDListFromPath(t.path()));
    com::ComPtr<IShellFolder> desktop, folder;
    SHGetDesktopFolder(desktop.put());
    ASSERT_EQ(desktop->BindToObject(dir.get(), nullptr, IID_IShellFolder, folder.putVoid()), com::S_OK);
    EXPECT_EQ(GetFolderDisplayName(folder.get(), ILFindLastID(doc.get())), "doc.txt");
    // Without a folder there is nothing to ask, so the name is empty.
    EXPECT_EQ(GetFolderDisplayName(nullptr, ILFindLastID(doc.get())), "");

    TPIDLHolder run(SHSimpleIDListFromPath(t.file("run")));
    std::vector<LPITEMIDLIST> list = {ILFindLastID(run.get()), ILFindLastID(doc.get())};
    // Answers the index of the matching ID, or -1 when there is none, also for an empty list.
    EXPECT_EQ(FindPIDLInList(list, ILFindLastID(doc.get())), 1);
    EXPECT_EQ(FindPIDLInList(list, ILFindLastID(dir.get())), -1);
    EXPECT_EQ(FindPIDLInList({}, ILFindLastID(doc.get())), -1);

    TDropPIDLTarget two;
    ASSERT_TRUE(two.SetFromPaths({t.file("run"), t.file("doc.txt")}));
    EXPECT_EQ(two.PIDLCount(), 3);
    fs::create_directory(t.file("links"));
    // CreateLinks makes one symbolic link per dropped file in the target folder, named with .lnk
    // added.
    CreateLinks(two, t.file("links"));
    EXPECT_EQ(fs::read_symlink(t.file("links/run.lnk")), t.file("run"));
    EXPECT_EQ(fs::read_symlink(t.file("links/doc.txt.lnk")), t.file("doc.txt"));
    TDropPIDLTarget mixed;
    // SetFromPaths reports false for this pair, which lie in different folders.
    EXPECT_FALSE(mixed.SetFromPaths({t.file("run"), t.file("links/run.lnk")}));
}

}  // namespace

namespace {

// A node dragged out of one tree and dropped on a folder of another, through the drag
// loop a test stands in for.
TEST_F(ExplorerTreeTest, DragFromOneTreeDropOnAnother) {
    Load();
    std::ofstream(FRoot + "/alpha/moved.txt") << "m";
    // Non-folders are listed so the file itself can be selected and dragged.
    FTree.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeSystem);
    FTree.SelectPath(FRoot + "/alpha/moved.txt");
    ASSERT_NE(FTree.Selected(), nullptr);

    TQZExplorerTreeView other;
    other.Options = tvoAllowPaste;
    other.SetCustomRootDirectory(FRoot);
    // other never creates a window; setting its root is enough for beta to be found.
    TQZTreeNode* beta = Child(other.Root(), "beta");
    ASSERT_NE(beta, nullptr);
    TDropPIDLTarget received;
    // The loop takes the source's data, enters other, asks for the effect with the source's
    // allowed DragTypes, drops on beta and returns that effect, which DoStartDrag hands back.
    TDropPIDLSource::SetDragLoop([&](TDropPIDLSource& src) -> uint32_t {
        EXPECT_TRUE(src.GetData(received));
        other.DragEnter(&received);
        uint32_t effect = other.GetDropEffect(0, beta, 50, src.DragTypes);
        other.DropFiles(effect, beta);
        other.DragEnter(nullptr);
        return effect;
    });
    // Both folders are on one device, so the drop moves the file.
    EXPECT_EQ(FTree.DoStartDrag(), DROPEFFECT_MOVE);
    TDropPIDLSource::SetDragLoop(nullptr);
    ASSERT_EQ(received.Files().Count(), 1);
    EXPECT_EQ(received.Files()[0], FRoot + "/alpha/moved.txt");
    EXPECT_TRUE(fs::exists(FRoot + "/beta/moved.txt"));
    EXPECT_FALSE(fs::exists(FRoot + "/alpha/moved.txt"));
    EXPECT_EQ(FTree.DoStartDrag(), DROPEFFECT_NONE);  // no drag loop: nothing happens
    // A read-only tree refuses to start a drag, even with a loop that would copy.
    FTree.ReadOnly = true;
    TDropPIDLSource::SetDragLoop([](TDropPIDLSource&) -> uint32_t { return DROPEFFECT_COPY; });
    EXPECT_EQ(FTree.DoStartDrag(), DROPEFFECT_NONE);
    TDropPIDLSource::SetDragLoop(nullptr);
}

}  // namespace

namespace {

TEST_F(ExplorerTreeTest, KeypadKeysAndIconsOnDemand) {
    Load();
    TQZTreeNode* alpha = Child(FTree.Root(), "alpha");
    FTree.SetSelected(alpha);
    char plus = '+', minus = '-';
    // + expands the selected node, and - then collapses it together with the expanded node below.
    FTree.KeyPress(plus);
    ASSERT_TRUE(alpha->Expanded);
    ASSERT_TRUE(FTree.Expand(alpha->GetFirstChild()));
    FTree.KeyPress(minus);
    EXPECT_FALSE(alpha->Expanded);
    EXPECT_FALSE(alpha->GetFirstChild()->Expanded);  // everything below it too
    // Image indexes start at -1 and are filled in the first time GetImageIndex asks. The
    // open-folder image comes from GetSelectedIndex.
    EXPECT_EQ(alpha->ImageIndex, -1);
    EXPECT_EQ(FTree.GetImageIndex(alpha), int(winshell::siFolder));
    EXPECT_EQ(FTree.GetSelectedIndex(alpha), int(winshell::siFolderOpen));
    EXPECT_EQ(alpha->ImageIndex, int(winshell::siFolder));  // kept
}

}  // namespace
