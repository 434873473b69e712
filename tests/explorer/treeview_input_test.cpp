// The explorer tree as a person works it: keys and clicks move the selection and open and
// close nodes, and a drag shows where it would drop.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/shlobj.h"
#include "platform/vcl/dialogs.h"
#include "platform/graphics/graphics.h"
#include "explorer/explorer_tree.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27,
                   kDown = 0x28;

class TreeInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = FTemp.file("root");
        for (const char* d : {"alpha/inner/deep", "beta", "gamma", "delta"}) fs::create_directories(FRoot + "/" + d);
        FTree.Height = 300;
        FTree.SetCustomRootDirectory(FRoot);
        FTree.CreateWnd();
    }
    TQZTreeNode* Node(const std::string& path) {
        TQZTreeNode* n = FTree.Root();
        size_t at = 0;
        while (n && at < path.size()) {
            size_t slash = path.find('/', at);
            std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            TQZTreeNode* found = nullptr;
            for (int i = 0; i < n->Count(); ++i)
                if (n->Item(i)->Text == part) found = n->Item(i);
            n = found;
            at = slash == std::string::npos ? path.size() : slash + 1;
        }
        return n;
    }
    std::string Selected() const { return FTree.Selected() ? FTree.Selected()->Text : "(none)"; }
    // The y of a row's middle, counted from the top row shown.
    static int RowY(int row) { return 2 + row * 16 + 8; }

    qztest::TempDir FTemp;
    std::string FRoot;
    TQZExplorerTreeView FTree;
};

TEST_F(TreeInputTest, KeysMoveTheSelectionOpenAndClose) {
    ASSERT_NE(FTree.Root(), nullptr);
    ASSERT_TRUE(FTree.Root()->Expanded);  // the root, open one level
    struct Step {
        uint16_t key;
        const char* selected;
        bool alphaOpen;
    } steps[] = {
        {kDown, "root", false},   // nothing selected yet: the first row
        {kDown, "alpha", false},  {kRight, "alpha", true},  {kRight, "inner", true}, {kLeft, "alpha", true},
        {kLeft, "alpha", false},  {kDown, "beta", false},   {kEnd, "gamma", false},  {kUp, "delta", false},
        {kHome, "root", false},   {kUp, "root", false},     {kNext, "gamma", false}, {kPrior, "root", false},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(FTree.KeyDown(s.key, 0));
        EXPECT_EQ(Selected(), s.selected) << "after key " << s.key;
        EXPECT_EQ(Node("alpha")->Expanded, s.alphaOpen) << "after key " << s.key;
    }
    EXPECT_FALSE(FTree.KeyDown('A', 0));  // not the tree's
}

TEST_F(TreeInputTest, TheSelectionStaysInViewAndClosingMovesItOut) {
    FTree.Height = 3 * 16;  // three rows
    FTree.KeyDown(kHome, 0);
    FTree.KeyDown(kEnd, 0);
    EXPECT_EQ(Selected(), "gamma");
    EXPECT_EQ(FTree.TopRow(), 5 - 3);
    EXPECT_EQ(FTree.NodeAt(RowY(2)), Node("gamma"));
    FTree.KeyDown(kHome, 0);
    EXPECT_EQ(FTree.TopRow(), 0);
    // Closing a node over the selection selects the node.
    FTree.Height = 300;
    ASSERT_TRUE(FTree.Expand(Node("alpha")));
    FTree.SetSelected(Node("alpha/inner"));
    FTree.Collapse(Node("alpha"));
    EXPECT_EQ(Selected(), "alpha");
}

TEST_F(TreeInputTest, ClicksSelectAndTheBoxOpensAndCloses) {
    // Rows: root, alpha, beta, delta, gamma; a child's box sits left of its icon.
    FTree.ClickAt(40, RowY(2));
    EXPECT_EQ(Selected(), "beta");
    const int alphaBox = 4 + 16 - 8;
    FTree.ClickAt(alphaBox, RowY(1));
    EXPECT_TRUE(Node("alpha")->Expanded);
    EXPECT_EQ(Selected(), "beta");  // the box does not select
    EXPECT_EQ(FTree.NodeAt(RowY(2)), Node("alpha/inner"));
    FTree.ClickAt(alphaBox, RowY(1));
    EXPECT_FALSE(Node("alpha")->Expanded);
    // A double click opens and closes the selected node.
    FTree.ClickAt(40, RowY(1));
    FTree.DblClick();
    EXPECT_TRUE(Node("alpha")->Expanded);
    FTree.DblClick();
    EXPECT_FALSE(Node("alpha")->Expanded);
    // Below the last row nothing is selected anew.
    FTree.ClickAt(40, RowY(20));
    EXPECT_EQ(Selected(), "alpha");
}

TEST_F(TreeInputTest, ADragShowsItsTargetUntilItLeavesOrDrops) {
    auto highlighted = [&](int row) {
        vcl::TBitmap shot;
        shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        shot.SetSize(200, 120);
        FTree.PaintTo(*shot.Canvas(), 0, 0);
        const int level = row == 0 ? 0 : 1;
        // Just right of the icon, inside the highlight bar when there is one.
        return vcl::ColorToRGB(shot.Canvas()->GetPixel(4 + level * 16 + 19, 2 + row * 16 + 8)) == 0x6A240A;
    };
    FTree.SetSelected(Node("alpha"));
    EXPECT_TRUE(highlighted(1));
    const int before = FTree.Invalidations();
    FTree.DragOver(Node("beta"));
    EXPECT_EQ(FTree.DropHighlight(), Node("beta"));
    EXPECT_GT(FTree.Invalidations(), before);
    EXPECT_TRUE(highlighted(2));
    EXPECT_FALSE(highlighted(1));  // the selection gives up its highlight meanwhile
    FTree.DragLeave();
    EXPECT_EQ(FTree.DropHighlight(), nullptr);
    EXPECT_TRUE(highlighted(1));
    EXPECT_FALSE(highlighted(2));
    TDropPIDLTarget data;
    ASSERT_TRUE(data.SetFromPaths({FRoot + "/gamma"}));
    FTree.DragEnter(&data);
    FTree.DragOver(Node("beta"));
    FTree.DropFiles(DROPEFFECT_COPY, Node("beta"));
    EXPECT_EQ(FTree.DropHighlight(), nullptr);
    EXPECT_TRUE(fs::exists(FRoot + "/beta/gamma"));
}

TEST_F(TreeInputTest, InvalidateNodeRepaintsOnlyRowsInView) {
    struct Case {
        const char* node;
        int height;
        bool repaints;
    } cases[] = {
        {"alpha", 300, true},
        {"alpha/inner", 300, false},  // its parent is closed
        {"gamma", 2 * 16, false},     // below the rows shown
        {"", 2 * 16, true},           // the root
    };
    for (const Case& c : cases) {
        FTree.Height = c.height;
        const int before = FTree.Invalidations();
        TQZTreeNode* n = *c.node ? Node(c.node) : FTree.Root();
        if (!n) {
            ASSERT_TRUE(FTree.Expand(Node("alpha")));
            n = Node(c.node);
            FTree.Collapse(Node("alpha"));
        }
        ASSERT_NE(n, nullptr) << c.node;
        FTree.InvalidateNode(n);
        EXPECT_EQ(FTree.Invalidations() > before, c.repaints) << c.node;
    }
    // Taking the focus repaints the selected node's row.
    FTree.Height = 300;
    FTree.SetSelected(Node("beta"));
    const int before = FTree.Invalidations();
    FTree.DoEnter();
    EXPECT_GT(FTree.Invalidations(), before);
}

// Drives in a private mount namespace: "d10" and "d30" with drive letters, then file systems
// until the letters run out, then "d20", which has none and so is never ready.
class DrivesAroundANotReadyOne {
public:
    DrivesAroundANotReadyOne() {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        for (const char* name : {"d10", "d30"})
            if (!Mount(name)) return;
        for (int i = 0; i < 26 && winshell::GetDrives().back().Letter != 0; ++i)
            if (!Mount("filler" + std::to_string(i))) return;
        if (!Mount("d20") || winshell::GetDrives().back().Letter != 0) return;
        FReady = true;
    }
    ~DrivesAroundANotReadyOne() {
        for (auto it = FMounted.rbegin(); it != FMounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
    bool Ready() const { return FReady; }
    std::string Path(const std::string& name) const { return FHere.file(name); }

private:
    bool Mount(const std::string& name) {
        const std::string at = FHere.file(name);
        fs::create_directories(at);
        if (mount("qztest", at.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
        FMounted.push_back(at);
        return true;
    }
    qztest::TempDir FHere;
    std::vector<std::string> FMounted;
    bool FReady = false;
};

TEST(TreeDrives, ArrowKeysPassOverADriveWithoutAMediumInTheirOwnDirection) {
    DrivesAroundANotReadyOne drives;
    if (!drives.Ready()) GTEST_SKIP() << "no private mount namespace here";
    vcl::TScriptedDialogService dialogs;  // nothing may ask
    vcl::TDialogServiceScope scope(dialogs);
    TQZExplorerTreeView tree;
    tree.Height = 4000;
    tree.CreateWnd();  // the desktop
    // The drives are under one of the desktop's folders (the computer).
    auto find = [&](const std::string& path) -> TQZTreeNode* {
        for (int i = 0; i < tree.Root()->Count(); ++i) {
            TQZTreeNode* n = tree.Root()->Item(i);
            if (!n->Expanded) tree.Expand(n);
            for (int j = 0; j < n->Count(); ++j)
                if (tree.GetNodePath(n->Item(j)) == path) return n->Item(j);
        }
        return nullptr;
    };
    TQZTreeNode *d10 = find(drives.Path("d10")), *d20 = find(drives.Path("d20")), *d30 = find(drives.Path("d30"));
    ASSERT_TRUE(d10 && d20 && d30);
    ASSERT_EQ(tree.GetNextVisible(d10), d20);
    ASSERT_EQ(tree.GetNextVisible(d20), d30);
    ASSERT_FALSE(tree.NodeDriveReady(d20));
    ASSERT_TRUE(tree.NodeDriveReady(d10) && tree.NodeDriveReady(d30));
    tree.SetSelected(d30);
    tree.KeyDown(kUp, 0);
    EXPECT_EQ(tree.Selected(), d10);  // over it upwards
    tree.KeyDown(kDown, 0);
    EXPECT_EQ(tree.Selected(), d30);  // and downwards
    EXPECT_TRUE(dialogs.Transcript.empty());
}

}  // namespace
