// The selection model both list views share: each press or key of a table, from the same
// start, leaves the selected rows, the mark and the focus it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vcl/listselection.h"

using vcl::TListSelection;

namespace {

// "x" for a selected row, "." for the others.
std::string Shown(const TListSelection& s) {
    std::string out;
    for (int i = 0; i < s.Count(); ++i) out += s.Selected(i) ? 'x' : '.';
    return out;
}

// Eight rows; rows 1 and 2 selected, the mark on 1 and the focus on 2 (as Shift+Down leaves them).
TListSelection Start(bool multi, std::vector<std::string>& events) {
    TListSelection s;
    s.MultiSelect = multi;
    for (int i = 0; i < 8; ++i) s.Add();
    s.Pick(1, false, false, true);
    s.Pick(2, true, false, false);
    s.OnChange = [&events](int row, bool on) { events.push_back((on ? "+" : "-") + std::to_string(row)); };
    return s;
}

}  // namespace

TEST(ListSelection, PressesAndKeysFollowTheRules) {
    struct Case {
        const char* what;
        bool multi;
        int row;  // -1: Space on the focused row
        bool shift, ctrl, toggle;
        const char* rows;
        int mark, focus;
        std::vector<std::string> events;
    } cases[] = {
        {"click selects the row alone", true, 5, false, false, true, ".....x..", 5, 5, {"-1", "-2", "+5"}},
        {"Ctrl+click toggles on", true, 5, false, true, true, ".xx..x..", 5, 5, {"+5"}},
        {"Ctrl+click toggles off", true, 2, false, true, true, ".x......", 2, 2, {"-2"}},
        {"Shift+click: the range from the mark alone", true, 4, true, false, true, ".xxxx...", 1, 4, {"+3", "+4"}},
        {"Shift+click before the mark", true, 0, true, false, true, "xx......", 1, 0, {"-2", "+0"}},
        {"Ctrl+Shift+click adds the range", true, 6, true, true, true, ".xxxxxx.", 1, 6, {"+3", "+4", "+5", "+6"}},
        {"Ctrl+Shift+click adds, keeps the others", true, 0, true, true, true, "xxx.....", 1, 0, {"+0"}},
        {"a key moves and selects alone", true, 3, false, false, false, "...x....", 3, 3, {"-1", "-2", "+3"}},
        {"Ctrl with a key moves only the focus", true, 6, false, true, false, ".xx.....", 1, 6, {}},
        {"Shift with a key extends the range", true, 3, true, false, false, ".xxx....", 1, 3, {"+3"}},
        {"Space selects the focused row", true, -1, false, false, false, ".xx.....", 2, 2, {}},
        {"Ctrl+Space toggles it", true, -1, false, true, false, ".x......", 2, 2, {"-2"}},
        {"Shift+Space selects the range", true, -1, true, false, false, ".xx.....", 1, 2, {}},
        {"without MultiSelect Ctrl+Shift+click selects alone", false, 6, true, true, true, "......x.", 6, 6, {"-2", "+6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events;
        TListSelection s = Start(c.multi, events);
        if (c.row < 0) s.Space(c.shift, c.ctrl);
        else s.Pick(c.row, c.shift, c.ctrl, c.toggle);
        EXPECT_EQ(Shown(s), c.rows);
        EXPECT_EQ(s.SelCount(), int(std::count(c.rows, c.rows + 8, 'x')));
        EXPECT_EQ(s.Mark(), c.mark);
        EXPECT_EQ(s.Focused(), c.focus);
        EXPECT_EQ(events, c.events);
    }
}

TEST(ListSelection, RowsGoingAndMovingTakeTheirSelection) {
    std::vector<std::string> events;
    TListSelection s = Start(true, events);  // .xx....., mark 1, focus 2
    s.Delete(0);                             // xx......
    EXPECT_EQ(Shown(s), "xx.....");
    EXPECT_EQ(s.Mark(), 0);
    EXPECT_EQ(s.Focused(), 1);
    s.Delete(1);
    EXPECT_EQ(Shown(s), "x.....");
    EXPECT_EQ(s.Focused(), -1);
    s.Reorder({5, 0, 1, 2, 3, 4});  // the first row goes last
    EXPECT_EQ(Shown(s), ".....x");
    EXPECT_EQ(s.Mark(), 5);
    EXPECT_EQ(s.First(), 5);
    s.SetCount(3);
    EXPECT_EQ(Shown(s), "...");
    EXPECT_EQ(s.SelCount(), 0);
    EXPECT_EQ(s.Mark(), -1);
    EXPECT_TRUE(events.empty());  // the rows' own changes tell nothing
}
