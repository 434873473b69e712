// The scroll box's scroll bars: which appear for the children's extent, how they paint, and
// how the box scrolls its children by the bars, the mouse and the wheel.
#include <gtest/gtest.h>

#include "platform/vcl/forms.h"
#include "platform/graphics/graphics.h"

using namespace vcl;

namespace {

constexpr TColor kRed = 0x0000FF;

// The colour of a pixel of a painted canvas, as 0x00BBGGRR.
TColor at(TBitmap& b, int x, int y) { return TColor(b.Canvas()->GetPixel(x, y)) & 0xFFFFFF; }

// A 200 x 150 box over a 1000 x 800 red panel. With both bars the client area is 184 x 134, the vertical track runs from 16 to 118 with a 17-pixel thumb, the
// horizontal one from 16 to 168 with a 27-pixel thumb. Positions go to 816 and 666.
struct LargeChild {
    TScrollBox box{nullptr};
    TPanel* child = new TPanel(nullptr);  // freed by its parent
    LargeChild() {
        box.SetBounds(0, 0, 200, 150);
        child->SetParent(&box);
        child->Color = kRed;
        child->SetBounds(0, 0, 1000, 800);
    }
    int h() const { return box.HorzScrollBar.Position(); }
    int v() const { return box.VertScrollBar.Position(); }
};

}  // namespace

TEST(ScrollBox, BarsFollowTheChildrenAndArePainted) {
    struct Case {
        int w, h;  // the child's size in a 100 x 80 box
        bool horizontal, vertical;
    } cases[] = {
        {50, 50, false, false},  {100, 80, false, false}, {150, 50, true, false}, {50, 120, false, true},
        {90, 120, true, true},   // the vertical bar leaves 84 pixels: too few for 90
        {150, 70, true, true},   // the horizontal bar leaves 64 pixels: too few for 70
        {84, 120, false, true},  {150, 64, true, false},  {150, 120, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        TScrollBox box(nullptr);
        box.SetBounds(0, 0, 100, 80);
        auto* child = new TPanel(nullptr);  // freed by its parent
        child->SetParent(&box);
        child->Color = kRed;
        child->SetBounds(0, 0, c.w, c.h);
        TScrollBox::TScrollBars bars = box.ScrollBars();
        EXPECT_EQ(bars.Horizontal, c.horizontal);
        EXPECT_EQ(bars.Vertical, c.vertical);
        TBitmap shot;
        shot.SetPixelFormat(TPixelFormat::pf24bit);
        shot.SetSize(100, 80);
        box.PaintTo(*shot.Canvas(), 0, 0);
        if (c.vertical) {
            const int ch = c.horizontal ? 64 : 80;
            // up arrow glyph (tip and base), down arrow glyph, thumb face, track below it
            EXPECT_EQ(at(shot, 91, 5), clBlack);
            EXPECT_EQ(at(shot, 88, 8), clBlack);
            EXPECT_EQ(at(shot, 91, ch - 8), clBlack);
            EXPECT_EQ(at(shot, 92, 20), 0xC0C0C0);
            const int thumb = std::max(8, (ch - 32) * ch / c.h);
            EXPECT_EQ(at(shot, 92, 16 + thumb + 2), 0xE0E0E0);
        } else if (c.w >= 100 && c.h >= 80) {
            EXPECT_EQ(at(shot, 95, 40), kRed) << "no bar: the child shows to the edge";
        }
        if (c.horizontal) {
            const int cw = c.vertical ? 84 : 100;
            EXPECT_EQ(at(shot, 5, 71), clBlack);              // left arrow's tip
            EXPECT_EQ(at(shot, cw - 8, 71), clBlack);         // right arrow's tip
            EXPECT_EQ(at(shot, 20, 72), 0xC0C0C0);            // thumb
            EXPECT_EQ(at(shot, cw - 18, 72), 0xE0E0E0);       // track
        } else if (c.w >= 100 && c.h >= 80) {
            EXPECT_EQ(at(shot, 50, 76), kRed);
        }
        if (c.horizontal && c.vertical) {
            EXPECT_EQ(at(shot, 95, 75), 0xC0C0C0);  // the corner
        }
        // the child is cut off where the bars begin
        if (c.vertical) {
            EXPECT_NE(at(shot, 86, 40), kRed);
        }
        if (c.horizontal) {
            EXPECT_NE(at(shot, 40, 66), kRed);
        }
        EXPECT_EQ(at(shot, 10, 10), kRed);
    }
    // without AutoScroll the box shows no bars
    TScrollBox box(nullptr);
    box.SetBounds(0, 0, 100, 80);
    box.AutoScroll = false;
    auto* child = new TPanel(nullptr);
    child->SetParent(&box);
    child->SetBounds(0, 0, 500, 500);
    EXPECT_FALSE(box.ScrollBars().Horizontal);
    EXPECT_FALSE(box.ScrollBars().Vertical);
}

TEST(ScrollBox, PositionsStayWithinTheRangeAndMoveTheChildren) {
    LargeChild f;
    TScrollBox& box = f.box;
    EXPECT_EQ(box.HorzScrollBar.Range(), 1000);
    EXPECT_EQ(box.VertScrollBar.Range(), 800);
    EXPECT_EQ(box.HorzScrollBar.Increment, 8);
    EXPECT_EQ(box.ClientRect(), Rect(0, 0, 184, 134));
    struct Case {
        int h, v;            // asked
        int wantH, wantV;    // taken
    } cases[] = {{10, 20, 10, 20}, {816, 666, 816, 666}, {5000, 5000, 816, 666}, {-1, -100, 0, 0}, {400, 0, 400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.v);
        box.HorzScrollBar.SetPosition(c.h);
        box.VertScrollBar.SetPosition(c.v);
        EXPECT_EQ(f.h(), c.wantH);
        EXPECT_EQ(f.v(), c.wantV);
        // the child moved, so its extent stays what it was
        EXPECT_EQ(f.child->Left, -c.wantH);
        EXPECT_EQ(f.child->Top, -c.wantV);
        EXPECT_EQ(box.HorzScrollBar.Range(), 1000);
        EXPECT_EQ(box.VertScrollBar.Range(), 800);
    }
    EXPECT_EQ(box.DescribeState(), "HorzScrollBar.Position: 400 VertScrollBar.Position: 0");
    box.HorzScrollBar.SetPosition(0);
    EXPECT_EQ(box.DescribeState(), "");
    // a child placed further in adds its place to the range
    f.child->SetBounds(30, 40, 1000, 800);
    EXPECT_EQ(box.HorzScrollBar.Range(), 1030);
    EXPECT_EQ(box.VertScrollBar.Range(), 840);
    // aligned children neither make the range nor scroll
    auto* top = new TPanel(nullptr);
    top->SetParent(&box);
    top->Align = TAlign::alTop;
    top->Height = 2000;
    box.VertScrollBar.SetPosition(100);
    EXPECT_EQ(box.VertScrollBar.Range(), 840);
    box.Realign();
    EXPECT_EQ(top->Top, 0);
    EXPECT_EQ(top->Width, 184) << "the client area's width";
    // without AutoScroll nothing scrolls
    box.AutoScroll = false;
    box.Realign();
    EXPECT_EQ(f.v(), 0);
    EXPECT_EQ(f.child->Top, 40);
    box.VertScrollBar.SetPosition(50);
    EXPECT_EQ(f.v(), 0);
}

// Content that shrinks (a smaller picture) takes the positions back within the new range,
// and what fits shows at the start again.
TEST(ScrollBox, ShrinkingContentClampsThePositions) {
    LargeChild f;
    f.box.HorzScrollBar.SetPosition(816);
    f.box.VertScrollBar.SetPosition(666);
    f.child->Width = 300;   // past the scrolled place: the extent is 816 - 816 + 300
    f.child->Height = 160;
    f.box.Realign();
    EXPECT_EQ(f.h(), 300 - 184);
    EXPECT_EQ(f.v(), 160 - 134);
    EXPECT_EQ(f.child->Left, -(300 - 184));
    f.child->Width = 100;
    f.child->Height = 100;
    f.box.Realign();
    EXPECT_EQ(f.h(), 0);
    EXPECT_EQ(f.v(), 0);
    EXPECT_EQ(f.child->Left, 0);
    EXPECT_EQ(f.child->Top, 0);
    EXPECT_FALSE(f.box.HorzScrollBar.IsScrollBarVisible());

    // an image sized by its picture makes its parent lay out at once
    TScrollBox box(nullptr);
    box.SetBounds(0, 0, 200, 150);
    auto* image = new TImage(nullptr);
    image->SetParent(&box);
    image->AutoSize = true;
    TBitmap big, small;
    big.SetSize(640, 480);
    small.SetSize(250, 100);
    image->Picture()->SetGraphic(&big);
    box.HorzScrollBar.SetPosition(1000);
    box.VertScrollBar.SetPosition(1000);
    EXPECT_EQ(image->Left, -(640 - 184));
    image->Picture()->SetGraphic(&small);
    EXPECT_EQ(box.HorzScrollBar.Position(), 250 - 200) << "no vertical bar: the whole width is the client's";
    EXPECT_EQ(box.VertScrollBar.Position(), 0);
    EXPECT_EQ(image->Left, -50);
    EXPECT_EQ(image->Top, 0);
}

// Clicks on the bars: the arrows scroll a line, the track a page; a click in the corner or
// on a bar's thumb does not scroll.
TEST(ScrollBox, ClicksOnTheBarsScrollALineOrAPage) {
    LargeChild f;
    int clicks = 0;
    f.child->OnClick = [&clicks](TObject*) { ++clicks; };
    struct Step {
        const char* what;
        int x, y;
        int wantH, wantV;
    } steps[] = {
        {"down arrow", 192, 130, 0, 8},   {"down arrow", 192, 120, 0, 16},  {"up arrow", 192, 3, 0, 8},
        {"up arrow", 192, 15, 0, 0},      {"up arrow at the start", 192, 3, 0, 0},
        {"track below the thumb", 192, 100, 0, 134}, {"track below", 192, 100, 0, 268},
        {"thumb, not moved", 192, 16 + 85 * 268 / 666 + 3, 0, 268},  {"track above", 192, 20, 0, 134},
        {"right arrow", 180, 140, 8, 134}, {"left arrow", 2, 140, 0, 134},
        {"track right", 100, 140, 184, 134}, {"track left", 17, 140, 0, 134},
        {"corner", 195, 145, 0, 134},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.box.ClickAt(s.x, s.y);
        EXPECT_EQ(f.h(), s.wantH);
        EXPECT_EQ(f.v(), s.wantV);
    }
    EXPECT_EQ(clicks, 0) << "the child lies under the bars but does not take their clicks";
    f.box.ClickAt(50, 50);
    EXPECT_EQ(clicks, 1);
    // to the end and one more page down stays at the end
    for (int i = 0; i < 8; ++i) f.box.ClickAt(192, 110);
    EXPECT_EQ(f.v(), 666);
    // as a window gives it: the press scrolls, and the click that ends it adds nothing
    f.box.VertScrollBar.SetPosition(0);
    EXPECT_TRUE(f.box.MouseDown(TMouseButton::mbLeft, 0, 192, 130));
    EXPECT_EQ(f.v(), 8);
    EXPECT_FALSE(f.box.MouseUp(TMouseButton::mbLeft, 0, 192, 130)) << "no thumb was taken";
    f.box.ClickAt(192, 130);
    EXPECT_EQ(f.v(), 8);
    f.box.ClickAt(192, 130);
    EXPECT_EQ(f.v(), 16) << "a click of its own scrolls again";
    // the right button and presses in the client area are not the bars'
    EXPECT_FALSE(f.box.MouseDown(TMouseButton::mbRight, 0, 192, 130));
    EXPECT_FALSE(f.box.MouseDown(TMouseButton::mbLeft, 0, 50, 50));
    EXPECT_EQ(f.v(), 16);
}

// Dragging a thumb scrolls as it goes: its free way stands for the whole range, ends included.
TEST(ScrollBox, DraggingTheThumbScrollsContinuously) {
    LargeChild f;
    // vertical: the thumb's free way is 102 - 17 = 85 pixels for 666 positions
    ASSERT_TRUE(f.box.MouseDown(TMouseButton::mbLeft, 0, 192, 20));
    EXPECT_EQ(f.v(), 0);
    struct Move {
        int y, wantV;
    } moves[] = {{21, 8}, {60, (40 * 666 + 42) / 85}, {20 + 85, 666}, {500, 666}, {-300, 0}, {20, 0}, {30, (10 * 666 + 42) / 85}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.y);
        EXPECT_TRUE(f.box.MouseMove(0, 150, m.y));  // off the bar sideways still drags
        EXPECT_EQ(f.v(), m.wantV);
        EXPECT_EQ(f.child->Top, -m.wantV);
    }
    EXPECT_TRUE(f.box.MouseUp(TMouseButton::mbLeft, 0, 192, 40));
    EXPECT_EQ(f.v(), (20 * 666 + 42) / 85);
    EXPECT_FALSE(f.box.MouseMove(0, 192, 100)) << "the drag ended";
    EXPECT_EQ(f.v(), (20 * 666 + 42) / 85);
    EXPECT_EQ(f.h(), 0);
    // horizontal: 152 - 27 = 125 pixels for 816 positions, from wherever the thumb sits
    f.box.HorzScrollBar.SetPosition(408);
    const int thumb = 16 + 125 * 408 / 816;
    ASSERT_TRUE(f.box.MouseDown(TMouseButton::mbLeft, 0, thumb + 5, 140));
    EXPECT_TRUE(f.box.MouseMove(0, thumb + 5 + 125, 140));
    EXPECT_EQ(f.h(), 816);
    EXPECT_TRUE(f.box.MouseUp(TMouseButton::mbLeft, 0, thumb + 5 - 1000, 140));
    EXPECT_EQ(f.h(), 0);
}

TEST(ScrollBox, WheelScrollsDownAndShiftWheelSideways) {
    LargeChild f;
    struct Turn {
        int delta;
        uint8_t shift;
        int wantH, wantV;
    } turns[] = {
        {-120, 0, 0, 24},         // a notch towards the user: three lines down
        {-240, 0, 0, 72},  {120, 0, 0, 48}, {-120, 1, 24, 48}, {-360, 1, 96, 48},
        {120 * 5, 1, 0, 48},      // back past the start stops there
        {-120 * 100, 0, 0, 666},  // and at the end
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(testing::Message() << t.delta << " shift " << int(t.shift));
        EXPECT_TRUE(f.box.MouseWheel(t.delta, t.shift, 50, 50));
        EXPECT_EQ(f.h(), t.wantH);
        EXPECT_EQ(f.v(), t.wantV);
    }
    // nothing to scroll that way: the wheel is left to the parent (a child's place is taken
    // in the scrolled view, so the view goes back first)
    f.box.VertScrollBar.SetPosition(0);
    f.child->SetBounds(0, 0, 100, 800);
    EXPECT_FALSE(f.box.MouseWheel(-120, 1, 50, 50));
    f.child->SetBounds(0, 0, 100, 100);
    EXPECT_FALSE(f.box.MouseWheel(-120, 0, 50, 50));
}

// The children paint where the positions put them and take the clicks there; the thumbs
// show the positions and the share of the extent in view.
TEST(ScrollBox, ChildrenPaintAndTakeClicksWhereTheyWereScrolled) {
    LargeChild f;
    constexpr TColor kBlue = 0xFF0000;
    auto* mark = new TPanel(nullptr);
    mark->SetParent(f.child);
    mark->Color = kBlue;
    mark->SetBounds(600, 500, 20, 20);
    int markClicks = 0;
    mark->OnClick = [&markClicks](TObject*) { ++markClicks; };
    TBitmap shot;
    shot.SetPixelFormat(TPixelFormat::pf24bit);
    shot.SetSize(200, 150);
    f.box.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(at(shot, 192, 20), 0xC0C0C0) << "the vertical thumb at the start";
    EXPECT_EQ(at(shot, 192, 40), 0xE0E0E0);
    // the mark comes to (10, 10) of the view
    f.box.HorzScrollBar.SetPosition(590);
    f.box.VertScrollBar.SetPosition(490);
    f.box.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(at(shot, 15, 15), kBlue);
    EXPECT_EQ(at(shot, 9, 9), kRed);
    EXPECT_EQ(at(shot, 31, 31), kRed);
    f.box.ClickAt(15, 15);
    EXPECT_EQ(markClicks, 1);
    f.box.ClickAt(35, 15);
    EXPECT_EQ(markClicks, 1);
    // thumbs: vertical at 16 + 85 * 490 / 666 = 78, horizontal at 16 + 125 * 590 / 816 = 106
    const int vt = 16 + 85 * 490 / 666, ht = 16 + 125 * 590 / 816;
    EXPECT_EQ(at(shot, 192, vt - 1), 0xE0E0E0);
    EXPECT_EQ(at(shot, 192, vt + 2), 0xC0C0C0);
    EXPECT_EQ(at(shot, 192, vt + 17 + 1), 0xE0E0E0);
    EXPECT_EQ(at(shot, ht - 1, 142), 0xE0E0E0);
    EXPECT_EQ(at(shot, ht + 2, 142), 0xC0C0C0);
    EXPECT_EQ(at(shot, ht + 27 + 1, 142), 0xE0E0E0);
    // painted at an offset of a larger canvas, the box keeps its children within itself
    TBitmap wide;
    wide.SetPixelFormat(TPixelFormat::pf24bit);
    wide.SetSize(400, 300);
    wide.Canvas()->Brush.Color = clWhite;
    wide.Canvas()->FillRect(Rect(0, 0, 400, 300));
    f.box.PaintTo(*wide.Canvas(), 100, 100);
    EXPECT_EQ(at(wide, 115, 115), kBlue);
    EXPECT_EQ(at(wide, 99, 150), clWhite);
    EXPECT_EQ(at(wide, 150, 99), clWhite);
    EXPECT_EQ(at(wide, 301, 150), clWhite);
}
