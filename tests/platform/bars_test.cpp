// Actions and the bar controls bound to them: menu items and tool buttons follow their
// action's state, disabled buttons paint greyed, the status bar paints its panels, and
// captions lose their "&" marks.
#include <gtest/gtest.h>

#include "platform/vcl/actnlist.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/imglist.h"
#include "platform/vcl/menus.h"
#include "canvas_probe.h"

using namespace vcl;
using namespace canvas_probe;

namespace {

// A 4 x 4 image: a red square with a black dot, light corner and transparent border.
void addSample(TImageList& list) {
    // Everything is first filled with the colour later passed to AddMasked, so the one-pixel
    // border that the inner fill leaves uncovered is what becomes transparent.
    auto b = canvasOf(4, 4);
    TCanvas& c = *b->Canvas();
    c.Brush.Color = 0xFF00FF;
    c.FillRect(Rect(0, 0, 4, 4));
    c.Brush.Color = 0x0000FF;
    // The inner 2 x 2 block runs from (1,1) to (2,2); in 0x00BBGGRR order 0x0000FF is red.
    c.FillRect(Rect(1, 1, 3, 3));
    // Two corners of the red block are overwritten, black at (1,1) and white at (2,2), so (2,1)
    // and (1,2) stay red; the greyed drawing test reads each of these pixels.
    c.SetPixel(1, 1, clBlack);
    c.SetPixel(2, 2, clWhite);
    list.AddMasked(*b, 0xFF00FF);
}

}  // namespace

TEST(Actions, ExecuteAndUpdate) {
    TActionList list(nullptr);
    int runs = 0, updates = 0;
    TAction* a = list.Add("acRun", "&Run", "Run it", "File", [&](rtl::TObject*) { ++runs; });
    // A null handler leaves the action nothing to run, and the check below expects it to start
    // disabled.
    TAction* none = list.Add("acNone", "&None", "", "File", nullptr);
    TAction* watched = list.Add("acWatched", "W", "", "File", nullptr);
    watched->OnUpdate = [&](rtl::TObject*) { ++updates; };
    EXPECT_EQ(list.Find("acRun"), a);
    EXPECT_EQ(list.Find("acMissing"), nullptr);
    EXPECT_FALSE(none->Enabled) << "nothing to run: disabled";
    // Execute returns true only when the handler ran; once disabled it returns false and does not
    // run, so runs ends at 1.
    EXPECT_TRUE(a->Execute());
    a->Enabled = false;
    EXPECT_FALSE(a->Execute());
    EXPECT_EQ(runs, 1);
    // Enabling the handler-less action by hand still gives no successful Execute.
    none->Enabled = true;
    EXPECT_FALSE(none->Execute());
    // UpdateActions turns the handler-less action back to disabled, leaves the hand-disabled
    // action as it is, and calls OnUpdate once, only on the action that has one.
    list.UpdateActions();
    EXPECT_FALSE(none->Enabled);
    EXPECT_FALSE(a->Enabled) << "an update without OnUpdate leaves a handled action as it is";
    EXPECT_EQ(updates, 1);
}

TEST(Menus, ItemsFollowTheirActions) {
    TActionList list(nullptr);
    int runs = 0;
    TAction* save = list.Add("acSave", "&Save", "", "File", [&](rtl::TObject*) { ++runs; });
    TMainMenu menu(nullptr);
    TMenuItem* file = menu.AddMenu("File1", "&File");
    TMenuItem* item = menu.Add(file, "Save1", save);
    // An item added without an action is a separator captioned "-".
    TMenuItem* sep = menu.Add(file, "N1", nullptr);
    EXPECT_EQ(sep->Caption, "-");
    EXPECT_EQ(item->Describe(), "\"&Save\"");
    // Find matches the caption without its & marks or the item's name with case ignored ("save1"
    // finds Save1), but not a separator's "-".
    EXPECT_EQ(menu.Find("Save"), item);
    EXPECT_EQ(menu.Find("save1"), item);
    EXPECT_EQ(menu.Find("File"), file);
    EXPECT_EQ(menu.Find("-"), nullptr);
    // The first Click runs the action; after it is disabled the item describes itself as disabled
    // and the second Click does nothing.
    item->Click();
    save->Enabled = false;
    EXPECT_EQ(item->Describe(), "\"&Save\" disabled");
    item->Click();
    EXPECT_EQ(runs, 1);

    // The bar paints the top-level captions with their accelerators underlined.
    TMainMenuBar bar(nullptr, &menu);
    bar.SetBounds(0, 0, 100, 20);
    TRect r = bar.ItemRect(0);
    EXPECT_EQ(r.Left, 0);
    EXPECT_GT(r.Width(), 12);
    auto shot = canvasOf(100, 20);
    bar.PaintTo(*shot->Canvas(), 0, 0);
    // Counting dark pixels over the whole bar shows that some caption text was drawn, without
    // depending on the font.
    int n = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) n += dark(at(*shot, x, y));
    EXPECT_GT(n, 10);
    // Right of the single top-level item, row 10 holds only the 0xC0C0C0 background.
    for (int x = r.Right; x < 100; ++x) EXPECT_EQ(at(*shot, x, 10), 0xC0C0C0) << x;
}

TEST(ImageList, DrawsNormallyAndGreyed) {
    TImageList list(nullptr, 4, 4);
    addSample(list);
    ASSERT_EQ(list.Count(), 1);
    auto shot = canvasOf(12, 6);
    TCanvas& c = *shot->Canvas();
    // A green background shows through wherever the image is transparent.
    c.Brush.Color = 0x00FF00;
    c.FillRect(Rect(0, 0, 12, 6));
    // The last argument picks normal (true) or greyed (false) drawing; the greyed copy starts at x
    // 6, so source pixel (x,y) lands at (6+x, y).
    list.Draw(c, 0, 0, 0, true);
    list.Draw(c, 6, 0, 0, false);
    list.Draw(c, 6, 0, 5, true);  // no such image: nothing
    EXPECT_EQ(at(*shot, 0, 0), 0x00FF00) << "transparent";
    EXPECT_EQ(at(*shot, 1, 1), clBlack);
    EXPECT_EQ(at(*shot, 2, 1), 0x0000FF);
    EXPECT_EQ(at(*shot, 2, 2), clWhite);
    // greyed: dark pixels grey, the white one left out, a highlight below and right
    EXPECT_EQ(at(*shot, 7, 1), 0x808080);
    EXPECT_EQ(at(*shot, 8, 1), 0x808080);
    // The highlight falls one pixel down and right of each greyed pixel: (8,1) gives (9,2) and
    // (7,2) gives (8,3).
    EXPECT_EQ(at(*shot, 9, 2), clWhite);
    EXPECT_EQ(at(*shot, 8, 3), clWhite);
    // The transparent border at (6,0) stays green.
    EXPECT_EQ(at(*shot, 6, 0), 0x00FF00);
    EXPECT_EQ(at(*shot, 10, 4), 0x00FF00);
}

TEST(ToolBar, ButtonsFollowTheirActions) {
    TActionList list(nullptr);
    int runs = 0;
    // The trailing 0 is the image index the buttons then show.
    TAction* cut = list.Add("acCut", "Cu&t", "Cut", "Edit", [&](rtl::TObject*) { ++runs; }, 0);
    TImageList images(nullptr, 4, 4);
    addSample(images);
    TToolBar bar(nullptr);
    bar.Images = &images;
    bar.SetBounds(0, 0, 100, 26);
    TToolButton* first = bar.AddButton("b1", cut);
    TToolButton* sep = bar.AddButton("b2", nullptr);
    TToolButton* second = bar.AddButton("b3", cut);
    // Buttons are 23 wide and separators 8, so the separator starts at 23 and the second button at
    // 23 + 8 = 31.
    EXPECT_EQ(first->Left, 0);
    EXPECT_EQ(sep->Left, 23);
    EXPECT_EQ(sep->Width, 8);
    EXPECT_EQ(second->Left, 31);
    EXPECT_EQ(first->ShownHint(), "Cut");
    EXPECT_EQ(first->ShownImageIndex(), 0);
    EXPECT_EQ(first->DescribeState(), "action acCut hint \"Cut\"");
    bar.ClickAt(5, 5);
    // x 25 falls inside the separator, which spans 23 to 30.
    bar.ClickAt(25, 5);  // the separator runs nothing
    EXPECT_EQ(runs, 1);

    // The image sits in the middle of its button: red when enabled, grey when not.
    auto shot = canvasOf(100, 26);
    bar.PaintTo(*shot->Canvas(), 0, 0);
    // ix = (23 − 4) / 2 = 9 and iy = 2 + (22 − 4) / 2 = 11 centre the 4 x 4 image, so (ix+2, iy+1)
    // shows the sample's red pixel at (2,1).
    const int ix = (23 - 4) / 2, iy = 2 + (22 - 4) / 2;
    EXPECT_EQ(at(*shot, ix + 2, iy + 1), 0x0000FF);
    // Disabling the action disables every button bound to it: the click at (5,5) runs nothing and
    // the second button at x 31 also paints grey.
    cut->Enabled = false;
    EXPECT_FALSE(first->Enabled());
    EXPECT_EQ(first->DescribeState(), "action acCut hint \"Cut\" disabled");
    bar.ClickAt(5, 5);
    EXPECT_EQ(runs, 1);
    bar.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, ix + 2, iy + 1), 0x808080);
    EXPECT_EQ(at(*shot, 31 + ix + 2, iy + 1), 0x808080);
}

TEST(CoolBar, HoldsItsBandAndGrowsToIt) {
    TCoolBar cool(nullptr);
    cool.SetBounds(0, 0, 200, 10);
    // The cool bar becomes the parent through SetParent.
    auto* bar = new TToolBar(nullptr);  // freed by its parent
    bar->SetParent(&cool);
    // After Realign the band sits 10 pixels in and 2 down, loses 12 pixels of width, and the cool
    // bar's height becomes the band's height plus 4.
    cool.Realign();
    EXPECT_EQ(cool.Height, bar->Height + 4);
    EXPECT_EQ(bar->Left, 10);
    EXPECT_EQ(bar->Top, 2);
    EXPECT_EQ(bar->Width, 200 - 12);
    auto shot = canvasOf(200, cool.Height);
    cool.PaintTo(*shot->Canvas(), 0, 0);
    EXPECT_EQ(at(*shot, 50, 0), 0x808080);  // etched line on top
    EXPECT_EQ(at(*shot, 50, 1), clWhite);
    EXPECT_EQ(at(*shot, 2, 10), clWhite);   // the band's grip
}

TEST(StatusBar, PanelsAndTheirText) {
    TStatusBar status(nullptr);
    status.SetBounds(0, 0, 200, 19);
    status.Panels.resize(2);
    status.Panels[0].Text = "(12,345)";
    status.Panels[1].Text = "";
    // Panel 0 spans 0 to 50, a 2-pixel gap follows, and panel 1 ends at 186; an index past the
    // last panel gives an empty TRect.
    EXPECT_EQ(status.PanelRect(0), (TRect{0, 2, 50, 19}));
    EXPECT_EQ(status.PanelRect(1), (TRect{52, 2, 186, 19}));
    EXPECT_EQ(status.PanelRect(2), TRect{});
    EXPECT_EQ(status.DescribeState(), "[(12,345)] []");
    auto shot = canvasOf(200, 19);
    status.PaintTo(*shot->Canvas(), 0, 0);
    // Only rows 3 to 17 are counted, which leaves out the bevel rows at 2 and 18.
    auto darkIn = [&](int l, int r) {
        int n = 0;
        for (int y = 3; y < 18; ++y)
            for (int x = l; x < r; ++x) n += dark(at(*shot, x, y));
        return n;
    };
    EXPECT_GT(darkIn(1, 49), 10) << "the first panel's text";
    EXPECT_EQ(darkIn(53, 180), 0) << "the empty panel";
    EXPECT_EQ(at(*shot, 0, 2), 0x808080);  // sunken: dark top-left
    EXPECT_EQ(at(*shot, 49, 18), clWhite);  // light bottom-right
    // A text wider than its panel is cut at the panel's edge.
    status.Panels[0].Text = "a text far wider than the fifty pixels of its panel";
    status.PaintTo(*shot->Canvas(), 0, 0);
    // Columns 50 and 51 form the gap between the panels, so the long text must be clipped before
    // reaching them.
    EXPECT_EQ(darkIn(50, 52), 0);
}

TEST(Captions, AcceleratorMarks) {
    struct Case {
        const char* caption;
        const char* shown;
        int accel;
    } cases[] = {
        {"&File", "File", 0}, {"Save &as...", "Save as...", 5}, {"Options", "Options", -1},
        {"Fish && &Chips", "Fish & Chips", 7}, {"trailing&", "trailing&", -1}, {"&&", "&", -1},
        {"&A&B", "AB", 0}, {"", "", -1},
    };
    for (const Case& c : cases) {
        // Starting at −2 shows that StripAccel itself writes −1 when there is no accelerator.
        int accel = -2;
        EXPECT_EQ(StripAccel(c.caption, &accel), c.shown) << c.caption;
        EXPECT_EQ(accel, c.accel) << c.caption;
    }
    // Disabled captions are grey with a white copy, never black.
    auto shot = canvasOf(60, 20);
    TCanvas& canvas = *shot->Canvas();
    canvas.Brush.Color = clBtnFace;
    canvas.FillRect(Rect(0, 0, 60, 20));
    canvas.Font.Color = clBlack;
    // The last argument false draws the caption disabled.
    DrawCaption(canvas, 2, 2, "&Edit", false);
    int grey = 0, black = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            TColor p = at(*shot, x, y);
            grey += p == 0x808080;
            // Any dark pixel other than the exact 0x808080 grey counts as black.
            black += dark(p) && p != 0x808080;
        }
    EXPECT_GT(grey, 5);
    EXPECT_EQ(black, 0);
    EXPECT_EQ(canvas.Font.Color, clBlack) << "the canvas's colour is restored";
}
