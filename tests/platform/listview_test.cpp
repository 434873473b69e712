// The report-style list view and the speed button as a user works them: presses with and
// without Shift and Ctrl, the keys that move the focus and extend the selection, the header,
// the scroll bar and the wheel; the button's pressed look and its click.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/snapshot.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/buttons.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/keynames.h"

using namespace vcl;

namespace {

constexpr int kRows = 10, kShown = 5;

// A list of ten rows, five of them shown, whose every selection change is counted.
struct TestList {
    explicit TestList(bool multi = true) {
        list.SetBounds(0, 0, 240, TListView::HeaderHeight + kShown * TListView::RowHeight);
        list.MultiSelect = multi;
        list.Columns = {{"Name", 120}, {"Size", 80}};
        for (int i = 0; i < kRows; ++i) {
            TListItem* it = list.Items.Add();
            it->Caption = "row" + std::to_string(i);
            it->SubItems = {std::to_string(i * 100)};
        }
        list.OnSelectItem = [this](TObject*, TListItem* item, bool selected) {
            events.push_back((selected ? "+" : "-") + std::to_string(item->Index()));
        };
        list.OnColumnClick = [this](TObject*, int column) { columns.push_back(column); };
    }
    // "x" for a selected row, "." for the others.
    std::string selection() const {
        std::string s;
        for (const TListItem& it : list.Items) s += it.Selected() ? 'x' : '.';
        return s;
    }
    int focus() const { return list.ItemFocused() ? list.ItemFocused()->Index() : -1; }
    // A press and a release on a row shown, as a window delivers them.
    void click(int shownRow, uint8_t shift) {
        const int y = TListView::HeaderHeight + shownRow * TListView::RowHeight + 5;
        list.MouseDown(TMouseButton::mbLeft, shift, 30, y);
        list.MouseUp(TMouseButton::mbLeft, shift, 30, y);
        list.ClickAt(30, y);
    }
    bool key(const std::string& name) {
        uint16_t vk = 0;
        uint8_t shift = 0;
        int count = 0;
        EXPECT_TRUE(ParseKeyName(name, vk, shift, count)) << name;
        bool taken = true;
        for (int i = 0; i < count; ++i) taken = list.KeyDown(vk, shift) && taken;
        return taken;
    }
    TListView list{nullptr};
    std::vector<std::string> events;
    std::vector<int> columns;
};

struct Step {
    const char* what;  // "click" with the row shown, or a key's name
    int row;
    uint8_t shift;
    const char* selection;
    int focus;
    int top;
};

void runSteps(TestList& t, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const std::string what = s.what;
        if (what == "click") t.click(s.row, s.shift);
        else EXPECT_TRUE(t.key(what)) << what;
        const std::string where = what + " " + std::to_string(s.row) + " shift " + std::to_string(s.shift);
        EXPECT_EQ(t.selection(), s.selection) << where;
        EXPECT_EQ(t.focus(), s.focus) << where;
        EXPECT_EQ(t.list.TopIndex(), s.top) << where;
    }
}

// The control painted alone, as RGB rows.
std::vector<uint8_t> paint(TControl& control) {
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(gdi::CaptureRgb(control.Width, control.Height, [&](gdi::HDC dc) {
        TCanvas c(dc);
        control.PaintTo(c, 0, 0);
        return true;
    }, rgb));
    return rgb;
}

}  // namespace

// A press selects the row alone; Ctrl toggles a row; Shift selects the range from where the
// selection started, Ctrl+Shift adds it; a press below the rows clears the selection.
TEST(ListView, PressesWithShiftAndCtrlSelectAsOnTheDesktop) {
    TestList t;
    runSteps(t, {
                    {"click", 2, 0, "..x.......", 2, 0},
                    {"click", 4, kCtrl, "..x.x.....", 4, 0},
                    {"click", 1, kShift, ".xxxx.....", 1, 0},  // from row 4, the last toggled
                    {"click", 3, kShift, "...xx.....", 3, 0},  // the range is redone from row 4
                    {"click", 0, kCtrl, "x..xx.....", 0, 0},
                    {"click", 2, kCtrl | kShift, "xxxxx.....", 2, 0},  // added from row 0
                    {"click", 3, kCtrl, "xxx.x.....", 3, 0},
                    {"click", 1, 0, ".x........", 1, 0},
                });
    EXPECT_EQ(t.list.SelCount(), 1);
    EXPECT_EQ(t.list.Selected(), t.list.Items.Item(1));
    // below the last row (scrolled to the end, the rows fill the view: a shorter list)
    TestList few;
    while (few.list.Items.Count() > 3) few.list.Items.Delete(few.list.Items.Count() - 1);
    few.click(1, 0);
    few.click(4, kCtrl);  // with a key held the selection stays
    EXPECT_EQ(few.selection(), ".x.");
    few.click(4, 0);
    EXPECT_EQ(few.selection(), "...");
}

// The arrows, Home, End and the page keys move the focus and select it alone; with Shift
// they extend the range from where it started, with Ctrl they move the focus only, and
// Ctrl+Space toggles the focused row. The focused row is scrolled into view.
TEST(ListView, KeysMoveTheFocusAndExtendTheSelection) {
    TestList t;
    runSteps(t, {
                    {"Down", 0, 0, "x.........", 0, 0},  // nothing focused: the first row
                    {"Down*2", 0, 0, "..x.......", 2, 0},
                    {"Shift+Down*2", 0, 0, "..xxx.....", 4, 0},
                    {"Shift+Up*3", 0, 0, ".xx.......", 1, 0},
                    {"Ctrl+Down*3", 0, 0, ".xx.......", 4, 0},
                    {"Ctrl+Space", 0, 0, ".xx.x.....", 4, 0},
                    {"Ctrl+Down", 0, 0, ".xx.x.....", 5, 1},  // scrolled to show it
                    {"Ctrl+Space", 0, 0, ".xx.xx....", 5, 1},
                    {"Shift+End", 0, 0, ".....xxxxx", 9, 5},  // from row 5, toggled last
                    {"Home", 0, 0, "x.........", 0, 0},
                    {"PgDn", 0, 0, "....x.....", 4, 0},  // the last row shown
                    {"PgDn", 0, 0, "........x.", 8, 4},  // then a page on
                    {"Shift+PgUp", 0, 0, "....xxxxx.", 4, 4},
                    {"End", 0, 0, ".........x", 9, 5},
                    {"Ctrl+A", 0, 0, "xxxxxxxxxx", 9, 5},
                    {"Up", 0, 0, "........x.", 8, 5},
                });
    // keys the list has no use for go on to the form
    EXPECT_FALSE(t.key("Left"));
    EXPECT_FALSE(t.key("F2"));
    EXPECT_FALSE(t.key("Alt+Down"));
}

// Without MultiSelect one row at most is selected, whatever the keys held.
TEST(ListView, WithoutMultiSelectOneRowAtMost) {
    TestList t(false);
    runSteps(t, {
                    {"click", 1, 0, ".x........", 1, 0},
                    {"click", 3, kShift, "...x......", 3, 0},
                    {"click", 4, kCtrl, "....x.....", 4, 0},
                    {"Shift+Down", 0, 0, ".....x....", 5, 1},
                });
    EXPECT_FALSE(t.key("Ctrl+A"));
    t.list.Items[7].SetSelected(true);
    EXPECT_EQ(t.selection(), ".......x..");
}

// Every change of a row's selection is told once, the row going first when another takes
// its place; a row selected again tells nothing.
TEST(ListView, SelectionChangesAreToldOnce) {
    TestList t;
    t.click(1, 0);
    t.click(3, kShift);
    t.click(3, 0);
    t.click(3, 0);
    t.list.SelectAll();
    t.list.ClearSelection();
    EXPECT_EQ(t.events, (std::vector<std::string>{"+1", "+2", "+3", "-1", "-2", "+0", "+1", "+2", "+4", "+5", "+6",
                                                  "+7", "+8", "+9", "-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7",
                                                  "-8", "-9"}));
}

// The header's columns are clicked on the release; sorting keeps each row's selection and
// the focus with the row, and a range goes on from the row it started at.
TEST(ListView, HeaderClicksAndSortingKeepTheRows) {
    TestList t;
    t.list.MouseDown(TMouseButton::mbLeft, 0, 130, 5);
    t.list.MouseUp(TMouseButton::mbLeft, 0, 130, 5);
    t.list.ClickAt(130, 5);
    t.list.ClickAt(10, 5);
    t.list.ClickAt(230, 5);  // past the last column
    EXPECT_EQ(t.columns, (std::vector<int>{1, 0}));
    t.click(1, 0);
    t.click(2, kShift);
    t.list.CustomSort([](const TListItem& a, const TListItem& b) { return b.Index() - a.Index(); });
    EXPECT_EQ(t.list.Items[0].Caption, "row9");
    EXPECT_EQ(t.selection(), ".......xx.");
    EXPECT_EQ(t.list.ItemFocused()->Caption, "row2");
    EXPECT_TRUE(t.key("Shift+Down"));  // row1 now, still from row1
    EXPECT_EQ(t.selection(), "........x.");
    // a deleted row takes the focus with it
    t.list.Items.Delete(8);
    EXPECT_EQ(t.list.ItemFocused(), nullptr);
    EXPECT_EQ(t.list.Items[8].Index(), 8);
}

// A press on a header column's right edge, and a drag, size that column: the divider follows
// the pointer wherever it goes, the columns after it move along, and the release clicks no
// column and selects no row. Wider than the list, the columns get the horizontal bar; a
// column dragged down to nothing is widened again from its divider.
TEST(ListView, DraggingAHeaderDividerSizesItsColumn) {
    TestList t;
    struct Near {
        int x, y, column;
    } near[] = {{120, 5, 0}, {117, 5, 0}, {123, 5, 0}, {60, 5, -1}, {200, 5, 1}, {124, 5, -1},
                {120, TListView::HeaderHeight + 2, -1}, {239, 5, -1}};
    for (const Near& n : near) EXPECT_EQ(t.list.DividerAt(n.x, n.y), n.column) << n.x << "," << n.y;
    auto drag = [&](int from, int to) {
        t.list.MouseDown(TMouseButton::mbLeft, 0, from, 5);
        t.list.MouseMove(0, (from + to) / 2, 5);
        t.list.MouseMove(0, to, 60);  // off the header: the drag goes on
        t.list.MouseUp(TMouseButton::mbLeft, 0, to, 60);
        t.list.ClickAt(to, 60);
    };
    auto widths = [&] {
        std::vector<int> w;
        for (const TListColumn& c : t.list.Columns) w.push_back(c.Width);
        return w;
    };
    std::string dump;
    t.list.Describe(dump, 0);
    EXPECT_NE(dump.find("  columns: \"Name\" \"Size\"\n"), std::string::npos) << dump;

    drag(121, 181);
    EXPECT_EQ(widths(), (std::vector<int>{180, 80}));
    drag(180, 100);
    EXPECT_EQ(widths(), (std::vector<int>{100, 80}));
    EXPECT_EQ(t.list.DividerAt(180, 5), 1) << "the next divider moved along";
    drag(180, 300);
    EXPECT_EQ(widths(), (std::vector<int>{100, 200}));
    EXPECT_TRUE(t.columns.empty()) << "no column clicked";
    EXPECT_EQ(t.selection(), "..........") << "no row selected";
    // 300 pixels of columns in a list of 240 with its vertical bar: the horizontal one shows
    EXPECT_EQ(t.list.VisibleRowCount(), kShown - 1);
    dump.clear();
    t.list.Describe(dump, 0);
    EXPECT_NE(dump.find("  columns: \"Name\" \"Size\", sized 100 200\n"), std::string::npos) << dump;

    drag(100, 0);
    EXPECT_EQ(widths(), (std::vector<int>{0, 200}));
    drag(200, 0);
    EXPECT_EQ(widths(), (std::vector<int>{0, 0}));
    drag(0, 50);
    EXPECT_EQ(widths(), (std::vector<int>{0, 50})) << "both dividers at 0: the later column's";
    EXPECT_EQ(t.selection(), "..........");
    // a click on a header column away from its dividers still clicks it
    t.list.MouseDown(TMouseButton::mbLeft, 0, 25, 5);
    t.list.MouseUp(TMouseButton::mbLeft, 0, 25, 5);
    t.list.ClickAt(25, 5);
    EXPECT_EQ(t.columns, (std::vector<int>{1}));
}

// More rows than fit: a scroll bar at the right scrolls a row by its arrows, a page by its
// track, follows its thumb; the wheel scrolls three rows a notch. Presses on the bar select
// nothing.
TEST(ListView, TheScrollBarAndTheWheelScroll) {
    TestList t;
    const int bar = t.list.Width - 8, height = t.list.Height;
    auto press = [&](int y) {
        t.list.MouseDown(TMouseButton::mbLeft, 0, bar, y);
        t.list.MouseUp(TMouseButton::mbLeft, 0, bar, y);
        t.list.ClickAt(bar, y);
        return t.list.TopIndex();
    };
    EXPECT_EQ(press(height - 5), 1);  // the down arrow
    EXPECT_EQ(press(height - 30), 5);  // the track below the thumb: a page, to the end
    EXPECT_EQ(press(5), 4);           // the up arrow
    EXPECT_EQ(t.selection(), "..........");
    // the thumb dragged to the top
    t.list.MouseDown(TMouseButton::mbLeft, 0, bar, height - 30);
    t.list.MouseMove(0, bar, 0);
    t.list.MouseUp(TMouseButton::mbLeft, 0, bar, 0);
    EXPECT_EQ(t.list.TopIndex(), 0);
    EXPECT_TRUE(t.list.MouseWheel(-WHEEL_DELTA, 0, 10, 40));
    EXPECT_EQ(t.list.TopIndex(), 3);
    // with all rows shown there is no bar: the right edge is a row like the rest
    TestList few;
    while (few.list.Items.Count() > 4) few.list.Items.Delete(few.list.Items.Count() - 1);
    few.list.MouseDown(TMouseButton::mbLeft, 0, bar, TListView::HeaderHeight + 2);
    EXPECT_EQ(few.list.GetItemAt(bar, TListView::HeaderHeight + 2), few.list.Items.Item(0));
    EXPECT_EQ(few.selection(), "x...") << "the press selects the first row";
    EXPECT_EQ(few.focus(), 0);
}

// The list paints the selected rows highlighted and the focused row framed while it has the
// focus; the bar appears only for rows that do not fit.
TEST(ListView, PaintsSelectionAndBar) {
    TestList a, b;
    const std::vector<uint8_t> plain = paint(a.list);
    a.click(2, 0);
    EXPECT_NE(paint(a.list), plain);
    // a row's highlight: the row's pixels change, those of the other rows not
    const std::vector<uint8_t> selected = paint(a.list);
    const int width = a.list.Width;
    auto row = [&](const std::vector<uint8_t>& rgb, int shown) {
        const size_t top = size_t(TListView::HeaderHeight + shown * TListView::RowHeight) * size_t(width) * 3;
        return std::vector<uint8_t>(rgb.begin() + long(top), rgb.begin() + long(top + size_t(TListView::RowHeight) * size_t(width) * 3));
    };
    EXPECT_NE(row(selected, 2), row(plain, 2));
    EXPECT_EQ(row(selected, 1), row(plain, 1));
    EXPECT_EQ(row(selected, 3), row(plain, 3));
    // fewer rows: no bar, the rows reach the right edge
    while (b.list.Items.Count() > 3) b.list.Items.Delete(b.list.Items.Count() - 1);
    const std::vector<uint8_t> noBar = paint(b.list);
    const size_t last = (size_t(TListView::HeaderHeight) * size_t(width) + size_t(width - 3)) * 3;
    const std::vector<uint8_t> withBar = paint(a.list);
    EXPECT_NE(std::vector<uint8_t>(noBar.begin() + long(last), noBar.begin() + long(last) + 3),
              std::vector<uint8_t>(withBar.begin() + long(last), withBar.begin() + long(last) + 3));
}

// Columns wider than the list: a horizontal bar under the rows scrolls them by its arrows
// (16 pixels), its track (a page) and its thumb, and Shift with the wheel does too; the
// header's clicks and the rows follow the columns as scrolled. The bar takes the room of a
// row.
TEST(ListView, TheHorizontalBarScrollsWideColumns) {
    TestList t;
    t.list.Columns = {{"Name", 120}, {"Size", 80}, {"Path", 150}};
    const int bottom = t.list.Height - 8, right = t.list.Width - 17;  // the bar's middle, the rows' right edge
    EXPECT_EQ(t.list.VisibleRowCount(), kShown - 1);
    auto press = [&](int x) {
        t.list.MouseDown(TMouseButton::mbLeft, 0, x, bottom);
        t.list.MouseUp(TMouseButton::mbLeft, 0, x, bottom);
        t.list.ClickAt(x, bottom);
        return t.list.ScrollLeft();
    };
    EXPECT_EQ(press(right - 5), 16);     // the right arrow
    EXPECT_EQ(press(right - 30), 127);   // the track: a page, to where the last column ends
    EXPECT_EQ(press(5), 111);            // the left arrow
    EXPECT_EQ(t.selection(), "..........");
    // the thumb dragged to the left end
    t.list.MouseDown(TMouseButton::mbLeft, 0, right - 30, bottom);
    t.list.MouseMove(0, 0, bottom);
    t.list.MouseUp(TMouseButton::mbLeft, 0, 0, bottom);
    t.list.ClickAt(0, bottom);
    EXPECT_EQ(t.list.ScrollLeft(), 0);
    EXPECT_TRUE(t.list.MouseWheel(-WHEEL_DELTA, kShift, 10, 40));
    EXPECT_EQ(t.list.ScrollLeft(), 48);
    t.list.SetScrollLeft(1000);
    EXPECT_EQ(t.list.ScrollLeft(), 127);
    std::string dump;
    t.list.Describe(dump, 0);
    EXPECT_NE(dump.find("  columns: \"Name\" \"Size\" \"Path\", scrolled 127 of 350 pixels\n"), std::string::npos) << dump;
    // "Path" starts at 200 - 127
    t.list.ClickAt(80, 5);
    EXPECT_EQ(t.columns, std::vector<int>{2});
    t.click(1, 0);
    EXPECT_EQ(t.selection(), ".x........");
    EXPECT_EQ(t.list.GetItemAt(30, bottom), nullptr) << "the bar is no row";
    // painted: the scrolled header differs, and the bar is there
    TestList plain;
    plain.list.Columns = t.list.Columns;
    plain.click(1, 0);
    EXPECT_NE(paint(t.list), paint(plain.list));
    // narrow columns need no bar: the rows go down to the bottom
    TestList narrow;
    EXPECT_EQ(narrow.list.VisibleRowCount(), kShown);
    EXPECT_FALSE(narrow.list.MouseWheel(-WHEEL_DELTA, kShift, 10, 40));
    EXPECT_EQ(narrow.list.ScrollLeft(), 0);
}

// The selection costs the same for each row it changes, however long the list: selecting
// all, a click after it, a range by Shift and a click on one row look at a bounded number of
// rows for each row whose selection changed, while every change asks the count, as the
// archive viewer's actions do.
TEST(ListView, SelectionWorkFollowsTheRowsChanged) {
    for (int rows : {2000, 8000}) {
        SCOPED_TRACE(rows);
        TListView list{nullptr};
        list.SetBounds(0, 0, 240, 200);
        list.MultiSelect = true;
        for (int i = 0; i < rows; ++i) list.Items.Add()->Caption = std::to_string(i);
        int64_t changes = 0, counted = 0;
        list.OnSelectItem = [&](TObject*, TListItem*, bool) {
            ++changes;
            counted += list.SelCount();
        };
        struct Step {
            const char* what;
            std::function<void()> act;
            int changed;
        } steps[] = {
            {"Ctrl+A", [&] { list.KeyDown('A', kCtrl); }, rows},
            {"a click after it", [&] { list.MouseDown(TMouseButton::mbLeft, 0, 30, TListView::HeaderHeight + 5); }, rows - 1},
            {"Shift+click", [&] { list.MouseDown(TMouseButton::mbLeft, kShift, 30, TListView::HeaderHeight + 9 * 17 + 5); }, 9},
            {"Shift+Down", [&] { list.KeyDown(VK_DOWN, kShift); }, 1},
            {"Shift+Up", [&] { list.KeyDown(VK_UP, kShift); }, 1},
            {"Shift+End", [&] { list.KeyDown(VK_END, kShift); }, rows - 10},
            {"Shift+Home", [&] { list.KeyDown(VK_HOME, kShift); }, rows - 1},
            {"a click", [&] { list.SetTopIndex(0), list.MouseDown(TMouseButton::mbLeft, 0, 30, TListView::HeaderHeight + 3 * 17 + 5); }, 2},
            {"Ctrl+click", [&] { list.MouseDown(TMouseButton::mbLeft, kCtrl, 30, TListView::HeaderHeight + 5); }, 1},
            {"a click on a selected row", [&] { list.MouseDown(TMouseButton::mbLeft, 0, 30, TListView::HeaderHeight + 5); }, 1},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const int64_t visits = list.SelectionVisits(), before = changes;
            s.act();
            EXPECT_EQ(changes - before, s.changed);
            EXPECT_LE(list.SelectionVisits() - visits, 2 * (changes - before) + 2);
        }
        EXPECT_EQ(list.SelCount(), 1);
        EXPECT_EQ(list.Selected(), list.Items.Item(0));
        EXPECT_GT(counted, 0);
    }
}

// The speed button looks pressed while the left button is down on it and the pointer stays
// there; the click that follows runs its action, as does its accelerator, and a disabled
// action's button does nothing and paints greyed.
TEST(SpeedButton, PressedLookAndItsAction) {
    TAction action(nullptr);
    action.Caption = "&Unzip";
    int runs = 0;
    action.OnExecute = [&](TObject*) { ++runs; };
    TSpeedButton b(nullptr);
    b.SetBounds(0, 0, 90, 25);
    b.Action = &action;
    EXPECT_EQ(b.ShownCaption(), "&Unzip");
    EXPECT_TRUE(b.MouseDown(TMouseButton::mbLeft, 0, 10, 10));
    EXPECT_TRUE(b.Pressed());
    b.MouseMove(0, 200, 10);
    EXPECT_FALSE(b.Pressed());
    b.MouseMove(0, 20, 10);
    EXPECT_TRUE(b.Pressed());
    EXPECT_TRUE(b.MouseUp(TMouseButton::mbLeft, 0, 20, 10));
    EXPECT_FALSE(b.Pressed());
    b.Click();
    EXPECT_EQ(runs, 1);
    // its accelerator clicks it, another letter not
    EXPECT_TRUE(b.DialogChar('U'));
    EXPECT_FALSE(b.DialogChar('N'));
    EXPECT_EQ(runs, 2);
    const std::vector<uint8_t> up = paint(b);
    b.MouseDown(TMouseButton::mbLeft, 0, 10, 10);
    EXPECT_NE(paint(b), up);
    b.MouseUp(TMouseButton::mbLeft, 0, 10, 10);
    EXPECT_EQ(paint(b), up);
    action.Enabled = false;
    EXPECT_FALSE(b.Enabled());
    EXPECT_FALSE(b.MouseDown(TMouseButton::mbLeft, 0, 10, 10));
    b.Click();
    EXPECT_FALSE(b.DialogChar('U'));
    EXPECT_EQ(runs, 2);
    EXPECT_NE(paint(b), up);
}
