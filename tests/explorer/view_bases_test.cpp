#include "explorer/view_bases.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "explorer/explorer_tree.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// A tile whose top-left pixel is blue and every other one red, to see where tiles start.
void MakeTile(vcl::TPicture& p, int size) {
    vcl::TBitmap tile;
    tile.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    tile.SetSize(size, size);
    tile.Canvas()->Brush.Color = 0x0000FF;
    tile.Canvas()->Brush.Clear = false;
    tile.Canvas()->FillRect(vcl::Rect(0, 0, size, size));
    tile.Canvas()->SetPixel(0, 0, 0xFF0000);
    p.SetGraphic(&tile);
}

vcl::TColor Pixel(vcl::TBitmap& b, int x, int y) { return b.Canvas()->GetPixel(x, y); }

TEST(CustomTreeView, TilesMoveWithTheRowsAndExpansionRepaints) {
    qztest::TempDir t;
    for (int i = 0; i < 30; ++i) fs::create_directories(t.file("d" + std::to_string(100 + i) + "/sub"));
    TQZExplorerTreeView tree;
    tree.SetBounds(0, 0, 200, 120);
    tree.SetCustomRootDirectory(t.path());
    EXPECT_EQ(tree.Invalidations(), 0);
    TQZTreeNode* first = tree.Root()->GetFirstChild();
    ASSERT_TRUE(tree.Expand(first));
    EXPECT_EQ(tree.Invalidations(), 0);  // without a picture, plain painting

    vcl::TPicture tile;
    MakeTile(tile, 10);
    tree.SetBackground(&tile);
    int before = tree.Invalidations();
    tree.Collapse(first);
    ASSERT_TRUE(tree.Expand(first));
    EXPECT_GT(tree.Invalidations(), before);

    vcl::TBitmap shot;
    shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    shot.SetSize(200, 120);
    tree.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(Pixel(shot, 195, 105), 0x0000FF);   // a tile, not the window colour
    EXPECT_EQ(Pixel(shot, 190, 0), 0xFF0000);     // a tile's corner at the top
    // Scrolled down by one row (16 pixels): the tiles start 16 pixels above the top.
    tree.SelectPath(t.file("d100/sub"));
    ASSERT_EQ(tree.TopRow(), 2);
    tree.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(Pixel(shot, 190, 8), 0xFF0000);     // -32 + 4 * 10
    EXPECT_EQ(Pixel(shot, 190, 0), 0x0000FF);
    fs::create_directories(QZ_BINARY_DIR "/snapshots");
    shot.SaveToFile(QZ_BINARY_DIR "/snapshots/tree-with-tiles.bmp");
}

// The wheel scrolls the tree's rows three a notch until the last row is in view; the
// selection stays. A tree whose rows fit, or Shift with the wheel, leaves it to the parent.
TEST(CustomTreeView, TheWheelScrollsTheRows) {
    qztest::TempDir t;
    for (int i = 0; i < 30; ++i) fs::create_directories(t.file("d" + std::to_string(100 + i)));
    TQZExplorerTreeView tree;
    tree.SetBounds(0, 0, 200, 120);  // seven rows of 16 pixels
    tree.SetCustomRootDirectory(t.path());
    tree.SelectPath(t.file("d101"));
    ASSERT_EQ(tree.TopRow(), 2);
    TQZTreeNode* selected = tree.Selected();
    // the root and thirty folders: the last top row is 31 - 7
    const std::pair<int, int> steps[] = {{120, 0}, {-120, 3}, {-120 * 100, 24}, {120, 21}, {120 * 100, 0}};
    for (const auto& [delta, top] : steps) {
        EXPECT_TRUE(tree.MouseWheel(delta, 0, 10, 10)) << delta;
        EXPECT_EQ(tree.TopRow(), top) << delta;
    }
    EXPECT_EQ(tree.Selected(), selected);
    EXPECT_FALSE(tree.MouseWheel(-120, ssShift, 10, 10));
    EXPECT_EQ(tree.TopRow(), 0);

    qztest::TempDir few;
    fs::create_directories(few.file("one"));
    TQZExplorerTreeView small;
    small.SetBounds(0, 0, 200, 120);
    small.SetCustomRootDirectory(few.path());
    EXPECT_FALSE(small.MouseWheel(-120, 0, 10, 10));
    EXPECT_EQ(small.TopRow(), 0);
}

TEST(CustomTreeView, ScrollBarsSwitchRecreatesTheWindow) {
    TQZCustomTreeView tree(nullptr);
    EXPECT_EQ(tree.StyleBits(), 0u);
    tree.SetScrollBars(true);
    EXPECT_EQ(tree.WindowCreations(), 0);
    tree.SetScrollBars(false);
    EXPECT_EQ(tree.StyleBits(), TVS_NOSCROLL);
    EXPECT_EQ(tree.WindowCreations(), 1);
}

TEST(CustomListView, ScrollBarStylesAndTiles) {
    TQZCustomListView list(nullptr);
    list.SetBounds(0, 0, 40, 30);
    list.SetScrollBarStyle(TQZScrollBarStyle::ssNone);
    EXPECT_EQ(list.StyleBits(), LVS_NOSCROLL);
    EXPECT_EQ(list.WindowCreations(), 1);
    list.SetScrollBarStyle(TQZScrollBarStyle::ssFlat);
    EXPECT_EQ(list.WindowCreations(), 2);  // once for leaving ssNone
    EXPECT_TRUE(list.FlatScrollBars());
    EXPECT_EQ(list.StyleBits(), 0u);
    list.SetScrollBarStyle(TQZScrollBarStyle::ssNormal);
    EXPECT_FALSE(list.FlatScrollBars());
    EXPECT_EQ(list.WindowCreations(), 2);

    vcl::TBitmap canvas;
    canvas.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    canvas.SetSize(40, 30);
    canvas.Canvas()->Brush.Color = vcl::clWhite;
    canvas.Canvas()->FillRect(vcl::Rect(0, 0, 40, 30));
    list.PaintBackgroundTiles(*canvas.Canvas(), 30);
    EXPECT_EQ(Pixel(canvas, 5, 5), vcl::clWhite);  // no picture: nothing painted
    vcl::TPicture tile;
    MakeTile(tile, 8);
    list.SetBackground(&tile);
    list.HotTrack = true;
    list.PaintBackgroundTiles(*canvas.Canvas(), 30);
    EXPECT_EQ(Pixel(canvas, 5, 5), vcl::clWhite);  // hot tracking ignores the picture
    list.HotTrack = false;
    list.FirstItemLeft = 3;   // limited to 0
    list.FirstItemTop = -4;
    list.PaintBackgroundTiles(*canvas.Canvas(), 20);
    EXPECT_EQ(Pixel(canvas, 0, 4), 0xFF0000);
    EXPECT_EQ(Pixel(canvas, 8, 12), 0xFF0000);
    EXPECT_EQ(Pixel(canvas, 5, 5), 0x0000FF);
    EXPECT_EQ(Pixel(canvas, 5, 25), vcl::clWhite);  // below the painted height
}

}  // namespace
