// A large folder in the explorer tree: expansion reads the names only, and each node's
// binding and attributes are read when it is shown or used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/graphics/graphics.h"
#include "explorer/explorer_tree.h"
#include "test_support/random_names.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 3000;
constexpr int kRows = 10;

class LazyTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = FTemp.path() + "/big";
        fs::create_directories(FRoot + "/a folder/inner");
        fs::create_directories(FRoot + "/b folder");
        for (int i = 0; i < kFiles; ++i) std::ofstream(FRoot + "/file " + std::to_string(i) + ".txt");
        FTree.Width = 200;
        FTree.Height = kRows * 16;
        FTree.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeSystem);
        FTree.SetCustomRootDirectory(FRoot);
        FTree.CreateWnd();
    }
    void Paint() {
        vcl::TBitmap bmp;
        bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        bmp.SetSize(FTree.Width, FTree.Height);
        FTree.PaintTo(*bmp.Canvas(), 0, 0);
    }

    qztest::TempDir FTemp;
    std::string FRoot;
    TQZExplorerTreeView FTree;
};

TEST_F(LazyTreeTest, ExpansionReadsNoItemDataAndTheFirstScreenOnlyItsRows) {
    TQZTreeNode* root = FTree.Root();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Count(), kFiles + 2);
    EXPECT_EQ(FTree.NodeDataLoads(), 0);
    // Sorted all the same: folders first.
    EXPECT_EQ(root->Item(0)->Text, "a folder");
    EXPECT_EQ(root->Item(1)->Text, "b folder");
    EXPECT_TRUE(root->Item(kFiles + 1)->FDataPending);

    Paint();
    // The root's row and the children below it that fit.
    EXPECT_EQ(FTree.NodeDataLoads(), kRows - 1);
    TQZTreeNode* a = root->Item(0);
    EXPECT_FALSE(a->FDataPending);
    EXPECT_TRUE(a->HasChildren);
    EXPECT_NE(a->FShellFolder.get(), nullptr);
    EXPECT_TRUE(root->Item(1)->HasChildren);  // non-folders shown: every item may open
    EXPECT_TRUE(root->Item(2)->HasChildren);
    EXPECT_EQ(root->Item(2)->FShellFolder.get(), nullptr);  // a file binds to no folder
    EXPECT_TRUE(root->Item(kRows + 5)->FDataPending);

    Paint();  // the same screen again reads nothing
    EXPECT_EQ(FTree.NodeDataLoads(), kRows - 1);
}

TEST_F(LazyTreeTest, UsingANodeReadsItsDataFirst) {
    TQZTreeNode* root = FTree.Root();
    TQZTreeNode* last = root->Item(root->Count() - 1);
    ASSERT_TRUE(last->FDataPending);
    FTree.Expand(last);  // a file: nothing opens, but it is now known
    EXPECT_FALSE(last->FDataPending);
    EXPECT_FALSE(last->Expanded);
    EXPECT_EQ(last->FShellFolder.get(), nullptr);
    EXPECT_EQ(FTree.NodeDataLoads(), 1);

    // Selecting a deep path reads the nodes on the way only.
    FTree.SelectPath(FRoot + "/a folder/inner");
    ASSERT_NE(FTree.Selected(), nullptr);
    EXPECT_EQ(FTree.GetSelectedPath(), FRoot + "/a folder/inner");
    EXPECT_LE(FTree.NodeDataLoads(), 3);
    EXPECT_TRUE(root->Item(1)->FDataPending);

    // Folder types without non-folders: a folder without subfolders has no children.
    FTree.SetFolderTypes(ftFolders | ftIncludeSystem);
    ASSERT_EQ(root->Count(), 2);
    Paint();
    EXPECT_FALSE(root->Item(1)->FDataPending);
    EXPECT_FALSE(root->Item(1)->HasChildren);
    EXPECT_TRUE(root->Item(0)->HasChildren);
}

// A folder's children stand in the order that CompareNodes gives pair by pair (the folder's
// CompareIDs, then the texts), after the expansion and after a refresh brought new items.
TEST(TreeSortOrder, ChildrenAsThePairwiseCompare) {
    qztest::TempDir temp;
    std::string dir = temp.file("many");
    fs::create_directories(dir);
    const std::vector<std::string> names = qztest::RandomNames(5, 400);
    auto make = [&](size_t i) {
        if (i % 6 == 0) fs::create_directory(dir + "/" + names[i]);
        else std::ofstream(dir + "/" + names[i]) << i;
    };
    for (size_t i = 0; i < names.size(); i += 2) make(i);
    TQZExplorerTreeView tree;
    tree.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeSystem);
    tree.SetCustomRootDirectory(dir);
    TQZTreeNode* root = tree.Root();
    ASSERT_NE(root, nullptr);
    auto compare = [](TQZTreeNode* a, TQZTreeNode* b) {
        int r = int8_t(uint8_t(a->FParentFolder->CompareIDs(0, a->FRelativePIDL, b->FRelativePIDL) & 0xFF));
        return r != 0 ? r : std::strcmp(a->Text.c_str(), b->Text.c_str());
    };
    auto check = [&](size_t count) {
        ASSERT_EQ(size_t(root->Count()), count);
        std::vector<TQZTreeNode*> children;
        for (int i = 0; i < root->Count(); ++i) children.push_back(root->Item(i));
        std::vector<TQZTreeNode*> expected(children.rbegin(), children.rend());
        std::stable_sort(expected.begin(), expected.end(), [&](auto* a, auto* b) { return compare(a, b) < 0; });
        EXPECT_TRUE(children == expected);
        for (size_t i = 0; i + 1 < children.size(); ++i) ASSERT_LT(compare(children[i], children[i + 1]), 0) << i;
        EXPECT_TRUE(fs::is_directory(dir + "/" + children.front()->Text));
        EXPECT_FALSE(fs::is_directory(dir + "/" + children.back()->Text));
    };
    check((names.size() + 1) / 2);
    for (size_t i = 1; i < names.size(); i += 2) make(i);
    tree.RefreshObjectNode(root);
    check(names.size());
}

}  // namespace
