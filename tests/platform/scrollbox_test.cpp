// The scroll box's scroll bars: which appear for the children's extent, and how they paint.
#include <gtest/gtest.h>

#include "platform/vcl/forms.h"
#include "platform/vcl/graphics.h"

using namespace vcl;

namespace {

constexpr TColor kRed = 0x0000FF;

// The colour of a pixel of a painted canvas, as 0x00BBGGRR.
TColor at(TBitmap& b, int x, int y) { return TColor(b.Canvas()->GetPixel(x, y)) & 0xFFFFFF; }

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
