// The explorer tree's window-style properties, compressed colour, info tips, the owner of
// its context menu and the menu messages it hands to the open menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/shcontextmenu.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"
#include "explorer/explorer_tree.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// Both sides of the pixel test go through ColorToRGB, so this value only has to match what
// SetCompressedColor paints.
constexpr vcl::TColor kRed = 0x0000FF;

// The fixture makes a temporary root holding one folder and one file, with non-folders and system
// items shown, and creates the window last, so each test starts with the root loaded.
class TreeExtrasTest : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = FTemp.path() + "/root";
        fs::create_directories(FRoot + "/folder");
        std::ofstream(FRoot + "/note.txt") << "x";
        FTree.Width = 200;
        FTree.Height = 160;
        FTree.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeSystem);
        FTree.SetCustomRootDirectory(FRoot);
        FTree.CreateWnd();
    }
    // Looks only at the root's direct children and returns the first one whose text matches, or
    // nullptr.
    TQZTreeNode* Child(const std::string& text) {
        for (int i = 0; i < FTree.Root()->Count(); ++i)
            if (FTree.Root()->Item(i)->Text == text) return FTree.Root()->Item(i);
        return nullptr;
    }

    qztest::TempDir FTemp;
    std::string FRoot;
    TQZExplorerTreeView FTree;
};

TEST_F(TreeExtrasTest, StylePropertiesAndWhenTheyMakeTheWindowAgain) {
    struct Case {
        const char* what;
        std::function<void(TQZExplorerTreeView&)> set;
        uint32_t style;
        int recreations;
    };
    // The cases run in order on one tree, so each style is the accumulated bits and each count is
    // the recreations for that step alone. Checkbox and scroll-bar changes remake the window,
    // setting checkmarks to the value it already has does not, and info tips never do.
    const Case cases[] = {
        {"defaults", [](TQZExplorerTreeView&) {}, 0, 0},
        {"checkmarks", [](TQZExplorerTreeView& t) { t.SetCheckmarks(true); }, TVS_CHECKBOXES, 1},
        {"checkmarks again", [](TQZExplorerTreeView& t) { t.SetCheckmarks(true); }, TVS_CHECKBOXES, 0},
        {"info tips", [](TQZExplorerTreeView& t) { t.SetInfoTips(true); }, TVS_CHECKBOXES | TVS_INFOTIP, 0},
        {"no scroll bars", [](TQZExplorerTreeView& t) { t.SetScrollBars(false); },
         TVS_CHECKBOXES | TVS_INFOTIP | TVS_NOSCROLL, 1},
        {"checkmarks off", [](TQZExplorerTreeView& t) { t.SetCheckmarks(false); }, TVS_INFOTIP | TVS_NOSCROLL, 1},
        {"info tips off", [](TQZExplorerTreeView& t) { t.SetInfoTips(false); }, TVS_NOSCROLL, 0},
    };
    for (const Case& c : cases) {
        int before = FTree.WindowCreations();
        c.set(FTree);
        EXPECT_EQ(FTree.WindowStyle(), c.style) << c.what;
        EXPECT_EQ(FTree.WindowCreations() - before, c.recreations) << c.what;
        ASSERT_NE(FTree.Root(), nullptr) << c.what;  // a new window loads the tree again
        EXPECT_TRUE(FTree.Root()->Expanded) << c.what;
    }
}

TEST_F(TreeExtrasTest, CompressedItemsUseTheCompressedColour) {
    EXPECT_EQ(FTree.CompressedColor(), vcl::clWindowText);
    int invalidations = FTree.Invalidations();
    FTree.SetCompressedColor(kRed);
    EXPECT_EQ(FTree.Invalidations(), invalidations + 1);
    TQZTreeNode* note = Child("note.txt");
    ASSERT_NE(note, nullptr);
    // Paints the whole tree and scans only the 16-pixel band of the node's row. Rows start at y =
    // 2, so row 2 is y 34 to 49.
    auto rowHasRed = [&](TQZTreeNode* node) {
        vcl::TBitmap bmp;
        bmp.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        bmp.SetSize(FTree.Width, FTree.Height);
        FTree.PaintTo(*bmp.Canvas(), 0, 0);
        // Only the first two children are handled. With folders sorted first, note.txt is at index
        // 1 and lands on row 2.
        int row = node == FTree.Root()->Item(0) ? 1 : 2;
        for (int y = 2 + row * 16; y < 2 + row * 16 + 16; ++y)
            for (int x = 0; x < FTree.Width; ++x)
                if (vcl::ColorToRGB(bmp.Canvas()->GetPixel(x, y)) == vcl::ColorToRGB(kRed)) return true;
        return false;
    };
    // The node's data is loaded before the flag is set by hand, so the first paint gives the
    // uncompressed baseline.
    FTree.LoadNodeData(note);
    EXPECT_FALSE(rowHasRed(note));
    note->FCompressed = true;
    EXPECT_TRUE(rowHasRed(note));
    FTree.SetSelected(note);  // the selected node keeps the highlight's colours
    EXPECT_FALSE(rowHasRed(note));
}

// Returns everything after "\nSize: " (7 characters), so it holds only when Size is the tip's last
// line. Returns an empty string when there is no size line.
std::string TipSizeLine(const std::string& tip) {
    size_t at = tip.find("\nSize: ");
    return at == std::string::npos ? "" : tip.substr(at + 7);
}

TEST_F(TreeExtrasTest, InfoTipsGiveTypeDateAndSize) {
    struct Case {
        off_t size;
        const char* text;
    };
    // Worked values: 1536 / 1024 = 1.5 gives "1.50 KB". 150000 / 1024 ≈ 146.5 gives "146 KB". 1023
    // × 1024 = 1047552 bytes, about 0.999 MB, reads "0.99 MB", so digits are cut rather than
    // rounded.
    const Case cases[] = {{0, "0 bytes"},       {1023, "1023 bytes"},       {1536, "1.50 KB"},
                          {12345, "12.0 KB"},   {150000, "146 KB"},         {5 * 1048576 + 1, "5.00 MB"},
                          {1023 * 1024, "0.99 MB"}};
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "sized " + std::to_string(i++);
        // Creates an empty file and then truncate extends it to exactly the case's size.
        std::ofstream(FRoot + "/" + name).close();
        ASSERT_EQ(truncate((FRoot + "/" + name).c_str(), c.size), 0);
    }
    // The files were made after SetUp loaded the root, and Child finds them only after this
    // Expand.
    FTree.Expand(FTree.Root());
    i = 0;
    for (const Case& c : cases) {
        TQZTreeNode* node = Child("sized " + std::to_string(i++));
        ASSERT_NE(node, nullptr);
        std::string tip = FTree.GetInfoTip(node);
        // rfind with a start position of 0 can only match at the front, so this checks that the
        // tip starts with "Type: ".
        EXPECT_EQ(tip.rfind("Type: ", 0), 0u) << tip;
        EXPECT_NE(tip.find("\nDate Modified: 20"), std::string::npos) << tip;
        EXPECT_EQ(TipSizeLine(tip), c.text) << c.size;
    }
    TQZTreeNode* folder = Child("folder");
    std::string tip = FTree.GetInfoTip(folder);
    EXPECT_NE(tip.find("Date Modified"), std::string::npos);
    EXPECT_EQ(TipSizeLine(tip), "");  // folders tell no size
    // The second argument counts room for a terminator. A length equal to the text gives nothing,
    // and one more gives the whole tip.
    EXPECT_EQ(FTree.GetInfoTip(folder, tip.size()), "");  // no room for its terminator
    EXPECT_EQ(FTree.GetInfoTip(folder, tip.size() + 1), tip);
    FTree.ToolTips = false;
    EXPECT_EQ(FTree.GetInfoTip(folder), "");
}

TEST_F(TreeExtrasTest, ContextMenuOwnerAndMenuMessages) {
    // The owner: a windowed owner, else the parent, else the tree itself.
    EXPECT_EQ(FTree.GetOwnerHandle(), static_cast<HWND>(&FTree));
    vcl::TPanel panel(nullptr);
    FTree.SetParent(&panel);
    EXPECT_EQ(FTree.GetOwnerHandle(), static_cast<HWND>(&panel));
    {
        vcl::TPanel owner(nullptr);
        auto* owned = new TQZExplorerTreeView(&owner);
        owned->SetParent(&panel);
        EXPECT_EQ(owned->GetOwnerHandle(), static_cast<HWND>(&owner));
    }
    FTree.SetParent(nullptr);

    // Starts true so the test shows that MenuMessage clears it when no menu is open.
    bool handled = true;
    FTree.MenuMessage(WM_INITMENUPOPUP, 0, 0, handled);
    EXPECT_FALSE(handled);  // no menu yet: the inherited path

    FTree.Options = tvoContextMenu;
    TQZTreeNode* note = Child("note.txt");
    std::vector<std::string> hints;
    bool forwarded = false;
    // The chooser runs while the menu is up. It sends the messages the tree forwards to the open
    // menu, records the application hint after each entry, and returns 0 so no command runs. The
    // previous chooser comes back as the return value and is restored after the menu closes.
    auto previous = winshell::SetMenuChooser([&](const winshell::TPopupMenuData& menu, int, int) -> unsigned {
        bool h = false;
        FTree.MenuMessage(WM_INITMENUPOPUP, 0, 0, h);
        forwarded = h;
        for (const auto& e : menu.Entries) {
            FTree.MenuMessage(WM_MENUSELECT, e.Id, 0, h);
            hints.push_back(vcl::Application().Hint);
        }
        // MF_POPUP in the high word marks the entry as a submenu, for which the hint is expected
        // to be empty.
        FTree.MenuMessage(WM_MENUSELECT, menu.Entries[0].Id | (MF_POPUP << 16), 0, h);
        hints.push_back(vcl::Application().Hint);
        return 0;  // nothing chosen
    });
    FTree.ContextMenu(note, 10, 10);
    winshell::SetMenuChooser(previous);
    EXPECT_TRUE(forwarded);
    ASSERT_GE(hints.size(), 3u);
    EXPECT_EQ(hints[0], "Opens the selected items with their default application.");
    EXPECT_EQ(hints.back(), "");  // a popup item has no help
    // The menu interface is still there after ContextMenu returns.
    EXPECT_NE(FTree.ContextMenu2(), nullptr);  // kept until the next menu
}

}  // namespace
