// The data grid and navigator over a DBF dataset: the window of rows, keys that browse
// and edit, and the navigator's buttons with their enabled states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/db/dbgrids.h"
#include "platform/vcl/dialogs.h"
#include "test_support/temp_dir.h"
#include "viewers/dbf/xbdataset.h"
#include "xbase/xbtest.h"

namespace {

using db::TNavigateBtn;
namespace keys = db::gridkeys;

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> rows;
        for (int i = 1; i <= 30; ++i) {
            std::string name = "ROW" + std::to_string(i);
            name.resize(8, ' ');
            std::string qty = std::to_string(i);
            rows.push_back(name + std::string(4 - qty.size(), ' ') + qty + std::string(10, ' '));
        }
        xbtest::makeDbf(dir.file("G.DBF"), 0x83, {{"NAME", 'C', 8, 0}, {"QTY", 'N', 4, 0}, {"NOTE", 'M', 10, 0}}, rows);
        xbtest::makeMemoFile(dir.file("G.DBF"), 0x83);
        ds = std::make_unique<dbfviewer::TXbDataSet>();
        ds->SetDatabaseName(dir.path());
        ds->SetTableName("G.DBF");
        src.SetDataSet(ds.get());
        grid = std::make_unique<db::TDBGrid>(nullptr);
        grid->SetBounds(0, 0, 300, 18 * 7);  // title and six rows of 18 pixels
        grid->SetDataSource(&src);
        nav = std::make_unique<db::TDBNavigator>(nullptr);
        nav->SetBounds(0, 0, 240, 25);
        nav->SetDataSource(&src);
        ds->Open();
    }
    void TearDown() override {
        grid.reset();
        nav.reset();
        src.SetDataSet(nullptr);
    }
    void press(const std::string& chars) {
        for (char c : chars) {
            char k = c;
            grid->KeyPress(k);
        }
    }
    std::string enabled() {
        std::string s;
        for (int i = 0; i < db::NavigatorButtonCount; ++i) s += nav->ButtonEnabled(TNavigateBtn(i)) ? '1' : '0';
        return s;
    }
    std::string activeRow() { return grid->VisibleRows().at(size_t(grid->ActiveRow())).at(0); }

    qztest::TempDir dir;
    std::unique_ptr<dbfviewer::TXbDataSet> ds;
    db::TDataSource src;
    std::unique_ptr<db::TDBGrid> grid;
    std::unique_ptr<db::TDBNavigator> nav;
};

TEST_F(GridTest, TheWindowHoldsTheRowsThatFitAndFollowsTheCursor) {
    EXPECT_EQ(grid->VisibleRowCount(), 6);
    auto rows = grid->VisibleRows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ROW1", "1", "(memo)"}));
    EXPECT_EQ(rows[5][0], "ROW6");
    press(std::string(7, keys::Down));
    EXPECT_EQ(activeRow(), "ROW8");
    EXPECT_EQ(grid->ActiveRow(), 5);
    EXPECT_EQ(grid->VisibleRows().front()[0], "ROW3");
    press(std::string(1, keys::PageDown));
    EXPECT_EQ(activeRow(), "ROW14");
    press(std::string(1, keys::Last));
    EXPECT_EQ(activeRow(), "ROW30");
    EXPECT_EQ(grid->VisibleRows().front()[0], "ROW25");
    press(std::string(1, keys::PageUp));
    EXPECT_EQ(activeRow(), "ROW24");
    press(std::string(1, keys::First));
    EXPECT_EQ(activeRow(), "ROW1");
    EXPECT_EQ(grid->ActiveRow(), 0);
    // a taller grid shows more rows at once
    grid->SetBounds(0, 0, 300, 18 * 11);
    grid->UpdateRowCount();
    EXPECT_EQ(grid->VisibleRows().size(), 10u);
}

// The wheel goes through the records three a notch, as the Down and Up keys do; the rows
// shown follow the current record and stop at either end. A cell being edited is posted
// first, as moving off the row with a key posts it.
TEST_F(GridTest, TheWheelMovesThroughTheRecords) {
    struct Step {
        int delta;
        const char* active;
        const char* top;
    } steps[] = {{-120, "ROW4", "ROW1"},  {-240, "ROW10", "ROW5"}, {240, "ROW4", "ROW4"},
                 {-120 * 50, "ROW30", "ROW25"}, {-120, "ROW30", "ROW25"}, {120 * 50, "ROW1", "ROW1"}};
    for (const auto& s : steps) {
        EXPECT_TRUE(grid->MouseWheel(s.delta, 0, 50, 50)) << s.delta;
        EXPECT_EQ(activeRow(), s.active) << s.delta;
        EXPECT_EQ(grid->VisibleRows().front()[0], s.top) << s.delta;
    }
    press("EDITED");
    EXPECT_TRUE(grid->MouseWheel(-120, 0, 50, 50));
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(activeRow(), "ROW4");
    ds->First();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "EDITED");
    // all the columns show: Shift with the wheel (sideways) is left to the parent
    EXPECT_FALSE(grid->MouseWheel(-120, 1, 50, 50));
    EXPECT_EQ(activeRow(), "EDITED");
    ds->Close();
    EXPECT_FALSE(grid->MouseWheel(-120, 0, 50, 50));
}

TEST_F(GridTest, TypedTextEditsTheCellAndEnterPosts) {
    press("ABCDEFGHIJK");  // longer than the field: the editor stops at its size
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditText(), "ABCDEFGH");
    EXPECT_EQ(ds->State(), db::TDataSetState::dsEdit);
    press(std::string(1, keys::Backspace) + "\r");
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ABCDEFG");
    // numbers take digits only
    press(std::string(1, keys::Tab) + "9x8\r");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 98);
    // Escape drops the editor and the edit
    press(std::string(1, keys::ColLeft) + "ZZZ" + std::string(1, keys::Escape));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ABCDEFG");
    // moving off a row posts what was typed
    press("NEW" + std::string(1, keys::Down));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    ds->First();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "NEW");
}

// The keys of the class library's grid, one after the other from the first cell: the record
// and the column that are current after each.
TEST_F(GridTest, KeysMoveAsTheClassLibrarysGridDoes) {
    enum : uint16_t { Tab = 0x09, PgUp = 0x21, PgDn, End, Home, Left, Up, Right, Down };
    struct Step {
        uint16_t key;
        uint8_t shift;
        const char* row;
        int col;
    } steps[] = {
        {Down, 0, "ROW2", 0},  {Right, 0, "ROW2", 1}, {Right, 0, "ROW2", 2},  {Right, 0, "ROW2", 2},
        {Left, 0, "ROW2", 1},  {PgDn, 0, "ROW8", 1},  {PgUp, 0, "ROW2", 1},   {End, 0, "ROW2", 2},
        {Home, 0, "ROW2", 0},  {End, 4, "ROW30", 0},  {Up, 0, "ROW29", 0},    {Home, 4, "ROW1", 0},
        {Tab, 0, "ROW1", 1},   {Tab, 0, "ROW1", 2},   {Tab, 0, "ROW2", 0},    {Tab, 1, "ROW1", 2},
        {Tab, 1, "ROW1", 1},   {Tab, 1, "ROW1", 0},   {Tab, 1, "ROW1", 0},    {Up, 0, "ROW1", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.key << "/" << int(s.shift) << " to " << s.row);
        EXPECT_TRUE(grid->KeyDown(s.key, s.shift));
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), s.row);
        EXPECT_EQ(grid->SelectedIndex(), s.col);
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    }
    // other keys are not the grid's
    EXPECT_FALSE(grid->KeyDown('Q', 4));
    EXPECT_FALSE(grid->KeyDown(Down, 2));
}

// F2 starts editing, Enter posts, Esc drops the edit; Down on the last record appends one,
// which Up leaves again while nothing was typed into it, and which typing keeps.
TEST_F(GridTest, EditKeysAndAppendingAtTheEnd) {
    enum : uint16_t { Back = 0x08, Enter = 0x0D, Esc = 0x1B, End = 0x23, Up = 0x26, Down = 0x28, F2 = 0x71, Del = 0x2E };
    EXPECT_TRUE(grid->KeyDown(F2, 0));
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditText(), "ROW1");
    EXPECT_TRUE(grid->KeyDown(F2, 0));  // again: the caret at the end instead of all selected
    EXPECT_TRUE(grid->KeyDown(Back, 0));
    press("X");
    EXPECT_TRUE(grid->KeyDown(Enter, 0));
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROWX");
    press("GONE");
    EXPECT_TRUE(grid->KeyDown(Esc, 0));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROWX");
    // past the end
    EXPECT_TRUE(grid->KeyDown(End, 4));
    EXPECT_TRUE(grid->KeyDown(Down, 0));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
    EXPECT_TRUE(grid->KeyDown(Down, 0));  // an untouched new record stays where it is
    EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
    EXPECT_TRUE(grid->KeyDown(Up, 0));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW30");
    ds->ExactCount = true;
    EXPECT_EQ(ds->RecordCount(), 30);
    EXPECT_TRUE(grid->KeyDown(Down, 0));
    press("ROW31");
    EXPECT_TRUE(grid->KeyDown(Up, 0));  // moving off posts it
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW30");
    EXPECT_EQ(ds->RecordCount(), 31);
    // Ctrl+Del deletes after asking; Del alone is not the grid's
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    EXPECT_FALSE(grid->KeyDown(Del, 0));
    dialogs.Push(vcl::mrOk);
    EXPECT_TRUE(grid->KeyDown(Del, 4));
    EXPECT_EQ(ds->RecordCount(), 30);
    EXPECT_EQ(dialogs.Transcript.size(), 1u);
    // a grid that may not change the data edits nothing
    grid->ReadOnly = true;
    EXPECT_TRUE(grid->KeyDown(F2, 0));
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_TRUE(grid->KeyDown(End, 4));
    EXPECT_TRUE(grid->KeyDown(Down, 0));
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
}

// A character a number field refuses neither starts an edit nor changes what is typed: the
// value stays as it was, and posting writes it back unchanged.
TEST_F(GridTest, ACharacterANumberRefusesLeavesTheValue) {
    grid->SetSelectedIndex(1);
    press("x");
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    press("\r");  // Enter starts editing the untouched value
    EXPECT_EQ(grid->EditText(), "1");
    press("x\r");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 1);
    EXPECT_FALSE(ds->FieldByName("QTY")->IsNull());
    press("7y\r");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 7);
}

// A press on a cell makes its record and column current; on the current cell it starts
// editing; on the indicator column it moves to the record only; titles and the space right
// of the last column change nothing. Rows are 18 pixels under an 18-pixel title; the
// columns start after the 12-pixel indicator (NAME 60, QTY 32 wide, then a line each).
TEST_F(GridTest, APressOnACellMakesItCurrent) {
    struct Case {
        int x, y;
        const char* row;
        int col;
        bool editing;
    } cases[] = {
        {80, 60, "ROW3", 1, false},   {20, 20, "ROW1", 0, false},  {80, 60, "ROW3", 1, false},
        {80, 61, "ROW3", 1, true},    {5, 100, "ROW5", 1, false},  {40, 5, "ROW5", 1, false},
        {270, 40, "ROW5", 1, false},  {20, 125, "ROW6", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_TRUE(grid->MouseDown(vcl::TMouseButton::mbLeft, 0, c.x, c.y));
        grid->ClickAt(c.x, c.y);  // the release: the press did it all
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.row);
        EXPECT_EQ(grid->SelectedIndex(), c.col);
        EXPECT_EQ(grid->EditorMode(), c.editing);
    }
    // a click (headless, without a press first) does the same, once
    grid->ClickAt(80, 20);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW1");
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_FALSE(grid->EditorMode());
    grid->ClickAt(80, 20);
    EXPECT_TRUE(grid->EditorMode());
}

// The rows shown follow the grid's height as its parent lays it out, without being told.
TEST_F(GridTest, TheRowsFollowTheHeight) {
    EXPECT_EQ(grid->VisibleRows().size(), 6u);
    grid->SetBounds(0, 0, 300, 18 * 25);
    EXPECT_EQ(grid->VisibleRows().size(), 24u);
    std::string out;
    grid->Describe(out, 0);
    EXPECT_NE(out.find("ROW24 |"), std::string::npos) << out;
    grid->SetBounds(0, 0, 300, 18 * 4);
    EXPECT_EQ(grid->VisibleRows().size(), 3u);
}

TEST_F(GridTest, AMemoIsEditedInTheGridAndWrittenAtPost) {
    press(std::string(2, keys::Tab) + "a note\r");
    EXPECT_EQ(ds->FieldByName("NOTE")->AsString(), "a note");
    EXPECT_EQ(grid->VisibleRows()[0][2], "(MEMO)");
    ds->Close();
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NOTE")->AsString(), "a note");
}

TEST_F(GridTest, InsertAndDeleteThroughKeys) {
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    press(std::string(1, keys::Insert) + "ADDED\r");
    EXPECT_EQ(ds->RecordCount(), 31);
    dialogs.Push(vcl::mrCancel);
    press(std::string(1, keys::Delete));
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ADDED");
    dialogs.Push(vcl::mrOk);
    press(std::string(1, keys::Delete));
    EXPECT_NE(ds->FieldByName("NAME")->AsString(), "ADDED");
    ASSERT_EQ(dialogs.Transcript.size(), 2u);
    EXPECT_NE(dialogs.Transcript[0].find("Delete record?"), std::string::npos) << dialogs.Transcript[0];
}

TEST_F(GridTest, NavigatorButtonsFollowTheDataSet) {
    // First Prior Next Last Insert Delete Edit Post Cancel Refresh
    nav->UpdateButtons();
    EXPECT_EQ(enabled(), "0011111001");
    nav->BtnClick(TNavigateBtn::nbNext);
    EXPECT_EQ(enabled(), "1111111001");
    nav->BtnClick(TNavigateBtn::nbLast);
    EXPECT_EQ(enabled(), "1100111001");
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW30");
    nav->BtnClick(TNavigateBtn::nbEdit);
    EXPECT_EQ(ds->State(), db::TDataSetState::dsEdit);
    EXPECT_EQ(enabled().substr(4), "110110");
    nav->BtnClick(TNavigateBtn::nbEdit);  // disabled now: nothing happens
    nav->BtnClick(TNavigateBtn::nbCancel);
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    nav->BtnClick(TNavigateBtn::nbFirst);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW1");
    nav->BtnClick(TNavigateBtn::nbInsert);
    EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
    ds->FieldByName("NAME")->SetAsString("NAV");
    nav->BtnClick(TNavigateBtn::nbPost);
    EXPECT_EQ(ds->RecordCount(), 31);
    {
        vcl::TScriptedDialogService dialogs;
        vcl::TDialogServiceScope scope(dialogs);
        dialogs.Push(vcl::mrOk);
        nav->BtnClick(TNavigateBtn::nbDelete);
        EXPECT_EQ(dialogs.Transcript.size(), 1u);
    }
    ds->ExactCount = true;
    EXPECT_EQ(ds->RecordCount(), 30);
    // a dataset that cannot be modified offers browsing only
    ds->Close();
    ds->SetReadOnly(true);
    ds->Open();
    EXPECT_EQ(enabled(), "0011000001");
    ds->Close();
    EXPECT_EQ(enabled(), "0000000000");
}

TEST_F(GridTest, NavigatorButtonsByPosition) {
    struct Case {
        int x, y, button;
    } cases[] = {{0, 0, 0}, {23, 10, 0}, {24, 10, 1}, {120, 5, 5}, {239, 24, 9}, {240, 5, -1}, {-1, 5, -1}, {5, 25, -1}};
    for (const auto& c : cases) EXPECT_EQ(nav->ButtonAt(c.x, c.y), c.button) << c.x << "," << c.y;
    nav->ClickAt(60, 10);  // Next
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW2");
}

TEST_F(GridTest, TheDumpListsColumnsAndRows) {
    press(std::string(1, keys::Down));
    std::string out;
    grid->Describe(out, 0);
    EXPECT_NE(out.find("  columns: NAME | QTY | NOTE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    ROW1 | 1 | (memo)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  > [ROW2] | 2 | (memo)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  left column: NAME\n"), std::string::npos) << out;
    ds->Close();
    out.clear();
    grid->Describe(out, 0);
    EXPECT_NE(out.find("(no data)"), std::string::npos) << out;
}

// A record another user holds: each key that would start an edit asks the data set again,
// the one after a refusal as much as the first, and edits once the record is free.
TEST_F(GridTest, EachKeyOnALockedRecordIsANewAttempt) {
    enum : uint16_t { Enter = 0x0D, F2 = 0x71 };
    dbfviewer::TXbDataSet other;
    other.SetDatabaseName(dir.path());
    other.SetTableName("G.DBF");
    other.Open();
    other.Edit();  // holds the first record
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    EXPECT_TRUE(grid->KeyDown(F2, 0));  // shown as the application shows errors
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find("Record is locked by another user"), std::string::npos) << dialogs.Transcript[0];
    for (const char* attempt : {"a", "b", "\r"}) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(press(attempt), db::EDatabaseError);
        EXPECT_FALSE(grid->EditorMode());
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    }
    EXPECT_TRUE(grid->KeyDown(Enter, 0));
    EXPECT_EQ(dialogs.Transcript.size(), 2u);
    other.Cancel();  // free again
    press("Z");
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditText(), "Z");
    EXPECT_TRUE(grid->KeyDown(Enter, 0));
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Z");
}

// A table of twelve columns of 74 pixels (and a line) in a grid 300 wide: less its 17-pixel
// bar and the 12-pixel indicator, three columns show whole.
class WideGridTest : public ::testing::Test {
protected:
    enum : uint16_t { Tab = 0x09, End = 0x23, Home, Left, Up, Right, Down, F2 = 0x71 };
    static constexpr int kColumns = 12, kPitch = 75, kFirst = 12;
    void SetUp() override {
        std::vector<xbtest::FieldSpec> fields;
        for (int c = 0; c < kColumns; ++c) fields.push_back({"F" + std::to_string(c), 'C', 10, 0});
        std::vector<std::string> rows;
        for (int r = 1; r <= 40; ++r) {
            std::string row;
            for (int c = 0; c < kColumns; ++c) {
                std::string cell = "R" + std::to_string(r) + "C" + std::to_string(c);
                row += cell + std::string(10 - cell.size(), ' ');
            }
            rows.push_back(row);
        }
        xbtest::makeDbf(dir.file("W.DBF"), 0x03, fields, rows);
        ds = std::make_unique<dbfviewer::TXbDataSet>();
        ds->SetDatabaseName(dir.path());
        ds->SetTableName("W.DBF");
        src.SetDataSet(ds.get());
        grid = std::make_unique<db::TDBGrid>(nullptr);
        grid->SetBounds(0, 0, 300, 18 * 7 + 17);  // title, six rows and the horizontal bar
        grid->SetDataSource(&src);
        ds->Open();
    }
    void TearDown() override {
        grid.reset();
        src.SetDataSet(nullptr);
    }
    std::string dump() {
        std::string out;
        grid->Describe(out, 0);
        return out;
    }
    void click(int x, int y) {
        grid->MouseDown(vcl::TMouseButton::mbLeft, 0, x, y);
        grid->MouseUp(vcl::TMouseButton::mbLeft, 0, x, y);
        grid->ClickAt(x, y);
    }
    // Where the current column shows: its left edge, and whether it ends inside the cells.
    int currentLeft() { return kFirst + (grid->SelectedIndex() - grid->LeftCol()) * kPitch; }
    bool currentInView() { return grid->SelectedIndex() >= grid->LeftCol() && currentLeft() + kPitch - 1 <= 300 - 17; }

    qztest::TempDir dir;
    std::unique_ptr<dbfviewer::TXbDataSet> ds;
    db::TDataSource src;
    std::unique_ptr<db::TDBGrid> grid;
};

// Moving the current column scrolls the columns so that it shows whole; the dump names the
// left column.
TEST_F(WideGridTest, TheCurrentColumnScrollsIntoView) {
    EXPECT_EQ(grid->VisibleRowCount(), 6) << "the horizontal bar takes the room of a row";
    struct Step {
        uint16_t key;
        uint8_t shift;
        int col, left;
    } steps[] = {
        {Right, 0, 1, 0}, {Right, 0, 2, 0},  {Right, 0, 3, 1},  {Right, 0, 4, 2},  {Left, 0, 3, 2},
        {Left, 0, 2, 2},  {Left, 0, 1, 1},   {End, 0, 11, 9},   {Home, 0, 0, 0},   {Tab, 1, 0, 0},
        {Tab, 0, 1, 0},   {End, 0, 11, 9},   {Tab, 0, 0, 0},    {Tab, 1, 11, 9},   {Down, 0, 11, 9},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.key << "/" << int(s.shift) << " to column " << s.col);
        EXPECT_TRUE(grid->KeyDown(s.key, s.shift));
        EXPECT_EQ(grid->SelectedIndex(), s.col);
        EXPECT_EQ(grid->LeftCol(), s.left);
        EXPECT_TRUE(currentInView());
    }
    EXPECT_NE(dump().find("  left column: F9\n"), std::string::npos) << dump();
    // the keys of the class library's grid that the host sends as characters
    char k = db::gridkeys::ColLeft;
    for (int i = 0; i < 10; ++i) grid->KeyPress(k = db::gridkeys::ColLeft);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(grid->LeftCol(), 1);
    // a press on a partly shown column (the fourth shown starts at 237) makes it current and
    // brings it into view
    click(250, 30);
    EXPECT_EQ(grid->SelectedIndex(), 4);
    EXPECT_EQ(grid->LeftCol(), 2);
    EXPECT_TRUE(currentInView());
    // a grid wide enough for every column scrolls back to the first
    grid->SetBounds(0, 0, 1000, 18 * 7);
    EXPECT_EQ(grid->LeftCol(), 0);
    EXPECT_NE(dump().find("  left column: F0\n"), std::string::npos) << dump();
}

// Shift with the wheel (and a sideways wheel, which comes so) scrolls the columns three a
// notch without moving the current one; the next key brings it back into view. The cell
// editor follows the columns: a press in it places the caret by where the cell shows.
TEST_F(WideGridTest, TheWheelScrollsSidewaysAndTheEditorFollows) {
    EXPECT_TRUE(grid->MouseWheel(-120, 1, 50, 50));
    EXPECT_EQ(grid->LeftCol(), 3);
    EXPECT_EQ(grid->SelectedIndex(), 0);
    EXPECT_TRUE(grid->MouseWheel(-120 * 10, 1, 50, 50));
    EXPECT_EQ(grid->LeftCol(), 9);
    EXPECT_TRUE(grid->MouseWheel(120, 1, 50, 50));
    EXPECT_EQ(grid->LeftCol(), 6);
    EXPECT_EQ(ds->FieldByName("F0")->AsString(), "R1C0") << "the record stays";
    EXPECT_TRUE(grid->KeyDown(Down, 0));
    EXPECT_EQ(grid->LeftCol(), 0);
    for (int i = 0; i < 5; ++i) grid->KeyDown(Right, 0);
    ASSERT_EQ(grid->LeftCol(), 3);
    EXPECT_TRUE(grid->KeyDown(F2, 0));
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditText(), "R2C5");
    // the current cell shows third: at 12 + 2 * 75; a press left in it puts the caret first
    const int y = 18 * 2 + 8;
    EXPECT_TRUE(grid->MouseDown(vcl::TMouseButton::mbLeft, 0, kFirst + 2 * kPitch + 3, y));
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, kFirst + 2 * kPitch + 3, y);
    EXPECT_EQ(grid->EditCaret(), 0u);
    EXPECT_TRUE(grid->MouseDown(vcl::TMouseButton::mbLeft, 0, kFirst + 3 * kPitch - 3, y));
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, kFirst + 3 * kPitch - 3, y);
    EXPECT_EQ(grid->EditCaret(), 4u);
    EXPECT_TRUE(grid->EditorMode());
}

// The scroll bars by the mouse: the vertical one's arrows move a record, its track a page
// and its thumb, dragged, to the record its place stands for; the horizontal one's arrows
// scroll a column, its track a page of columns, its thumb to a column. Both are painted.
TEST_F(WideGridTest, TheScrollBarsWorkByTheMouse) {
    const int barX = 300 - 17, barY = 18 * 7;  // the vertical bar's left, the horizontal's top
    auto record = [&] { return ds->FieldByName("F0")->AsString(); };
    click(barX + 8, barY - 8);  // the down arrow
    EXPECT_EQ(record(), "R2C0");
    click(barX + 8, barY - 30);  // the track below the thumb: a page of six rows
    EXPECT_EQ(record(), "R8C0");
    click(barX + 8, 8);  // the up arrow
    EXPECT_EQ(record(), "R7C0");
    // the thumb taken and dragged to the end of its way: the last record
    grid->MouseDown(vcl::TMouseButton::mbLeft, 0, barX + 8, 17 + 2 + 14);
    ASSERT_TRUE(grid->MouseMove(0, barX + 8, 60));
    ASSERT_TRUE(grid->MouseMove(0, barX + 8, barY));
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, barX + 8, barY);
    EXPECT_EQ(record(), "R40C0");
    EXPECT_EQ(grid->SelectedIndex(), 0);
    click(barX - 8, barY + 8);  // the right arrow: a column
    EXPECT_EQ(grid->LeftCol(), 1);
    click(barX - 30, barY + 8);  // the track right of the thumb: a page of three columns
    EXPECT_EQ(grid->LeftCol(), 4);
    click(8, barY + 8);  // the left arrow
    EXPECT_EQ(grid->LeftCol(), 3);
    grid->MouseDown(vcl::TMouseButton::mbLeft, 0, 100, barY + 8);  // the thumb: 79 to 141
    grid->MouseMove(0, barX, barY + 8);
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, barX, barY + 8);
    EXPECT_EQ(grid->LeftCol(), 9);
    EXPECT_EQ(grid->SelectedIndex(), 0) << "the bar scrolls; the current column stays";
    EXPECT_EQ(record(), "R40C0");
    // painted: the bars' faces where they are, the cells clipped before the vertical bar
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b.SetSize(300, barY + 17);
    grid->PaintTo(*b.Canvas(), 0, 0);
    auto color = [&](int x, int py) { return gdi::COLORREF(b.Canvas()->GetPixel(x, py)) & 0xFFFFFF; };
    EXPECT_EQ(color(barX + 8, barY + 8), vcl::ColorToRGB(vcl::clBtnFace)) << "the corner between the bars";
    EXPECT_EQ(color(barX, 0), 0xFFFFFFu) << "the up arrow's light edge";
    EXPECT_EQ(color(0, barY), 0xFFFFFFu) << "the left arrow's light edge";
    EXPECT_EQ(color(barX + 8, barY - 1), 0u) << "the down arrow's dark edge";
}

}  // namespace

// The in-place editor as the class library's grid has it: F2 shows it with the whole text
// selected (typing replaces it) and F2 again puts the caret at the end; while it shows, the
// caret keys move within the text and never leave the cell, typed characters go in at the
// caret, Backspace and Del delete at it, Shift selects, Ctrl+A selects all; Up, Down, Tab
// and Enter still leave the cell.
TEST_F(GridTest, TheInPlaceEditorHasACaret) {
    enum : uint16_t { Back = 0x08, Tab = 0x09, Enter = 0x0D, End = 0x23, Home, Left, Up, Right, Down, Del = 0x2E, F2 = 0x71 };
    struct Step {
        uint16_t key;  // 0: type the text
        uint8_t shift;
        const char* type;
        const char* text;
        size_t caret, selStart, selLength;
    } steps[] = {
        {F2, 0, "", "ROW1", 4, 0, 4},
        {F2, 0, "", "ROW1", 4, 4, 0},
        {Left, 0, "", "ROW1", 3, 3, 0},
        {Home, 0, "", "ROW1", 0, 0, 0},
        {Left, 0, "", "ROW1", 0, 0, 0},  // at the start: still in the cell
        {0, 0, "X", "XROW1", 1, 1, 0},
        {Right, 0, "", "XROW1", 2, 2, 0},
        {End, 0, "", "XROW1", 5, 5, 0},
        {Right, 0, "", "XROW1", 5, 5, 0},  // at the end: still in the cell
        {Back, 0, "", "XROW", 4, 4, 0},
        {Home, 0, "", "XROW", 0, 0, 0},
        {Del, 0, "", "ROW", 0, 0, 0},
        {Right, 1, "", "ROW", 1, 0, 1},
        {Right, 1, "", "ROW", 2, 0, 2},
        {0, 0, "Z", "ZW", 1, 1, 0},
        {End, 1, "", "ZW", 2, 1, 1},
        {Left, 0, "", "ZW", 1, 1, 0},  // a selection collapses to its start
        {'A', 4, "", "ZW", 2, 0, 2},
        {Home, 4, "", "ZW", 0, 0, 0},
        {End, 4, "", "ZW", 2, 2, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.key << "/" << int(s.shift) << " " << s.type << " to " << s.text);
        if (s.key) EXPECT_TRUE(grid->KeyDown(s.key, s.shift));
        else press(s.type);
        EXPECT_TRUE(grid->EditorMode());
        EXPECT_EQ(grid->EditText(), s.text);
        EXPECT_EQ(grid->EditCaret(), s.caret);
        EXPECT_EQ(grid->EditSelStart(), s.selStart);
        EXPECT_EQ(grid->EditSelLength(), s.selLength);
        EXPECT_EQ(grid->SelectedIndex(), 0);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ROW1");  // nothing posted while editing
    }
    std::string dump;
    grid->Describe(dump, 0);
    EXPECT_NE(dump.find("  editor: \"ZW\" caret 2\n"), std::string::npos) << dump;
    // Tab leaves the cell and keeps the text; typing then replaces the next cell's
    EXPECT_TRUE(grid->KeyDown(Tab, 0));
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(grid->SelectedIndex(), 1);
    press("42");
    EXPECT_EQ(grid->EditText(), "42");
    EXPECT_TRUE(grid->KeyDown(Down, 0));
    ds->First();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "ZW");
    EXPECT_EQ(ds->FieldByName("QTY")->AsInteger(), 42);
    // the editor keeps to the field's size wherever the caret is
    grid->SetSelectedIndex(0);
    EXPECT_TRUE(grid->KeyDown(F2, 0));
    EXPECT_TRUE(grid->KeyDown(Home, 0));
    press("ABCDEFGHIJ");
    EXPECT_EQ(grid->EditText(), "ABCDEFZW");
    EXPECT_EQ(grid->EditCaret(), 6u);
    EXPECT_TRUE(grid->KeyDown(Up, 0));
    EXPECT_FALSE(grid->EditorMode());
}

// A press in the cell being edited puts the caret at the character nearest to it, Shift with
// the press and a drag select; the editor paints its selection and its caret.
TEST_F(GridTest, APressInTheEditedCellPlacesTheCaretAndItIsPainted) {
    vcl::TCanvas measure;
    measure.Font.Name = "MS Sans Serif";
    measure.Font.Size = 8;
    // the NAME cell of the first record: x from 12, y from 18, text 2 pixels in
    const int left = 12 + 2, y = 18 + 8;
    EXPECT_TRUE(grid->KeyDown(0x71, 0));
    ASSERT_TRUE(grid->EditorMode());
    grid->MouseDown(vcl::TMouseButton::mbLeft, 0, left + measure.TextWidth("RO"), y);
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, left + measure.TextWidth("RO"), y);
    EXPECT_EQ(grid->EditCaret(), 2u);
    EXPECT_EQ(grid->EditSelLength(), 0u);
    grid->MouseDown(vcl::TMouseButton::mbLeft, 1, left + measure.TextWidth("ROW1"), y);
    EXPECT_EQ(grid->EditCaret(), 4u);
    EXPECT_EQ(grid->EditSelStart(), 2u);
    EXPECT_EQ(grid->EditSelLength(), 2u);
    grid->MouseDown(vcl::TMouseButton::mbLeft, 0, left + 1, y);
    grid->MouseMove(1, left + measure.TextWidth("ROW"), y);
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, left + measure.TextWidth("ROW"), y);
    EXPECT_EQ(grid->EditSelStart(), 0u);
    EXPECT_EQ(grid->EditSelLength(), 3u);
    EXPECT_EQ(grid->EditCaret(), 3u);
    grid->MouseMove(1, left, y);  // the button is up: no more selecting
    EXPECT_EQ(grid->EditSelLength(), 3u);

    // painted: the selection's colour over "ROW", then the caret after it
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b.SetSize(300, 18 * 7);
    grid->PaintTo(*b.Canvas(), 0, 0);
    auto color = [&](int x, int py) { return vcl::TColor(b.Canvas()->GetPixel(x, py)) & 0xFFFFFF; };
    int selected = 0;
    for (int x = 12; x < 72; ++x) selected += color(x, y) == 0x6A240A;
    EXPECT_GT(selected, measure.TextWidth("ROW") / 3);
    grid->KeyDown(0x71, 0);  // F2: the caret at the end, nothing selected
    grid->PaintTo(*b.Canvas(), 0, 0);
    const int caret = left + measure.TextWidth("ROW1");
    for (int py = 18 + 4; py < 18 + 12; ++py) EXPECT_EQ(color(caret, py), 0u) << "caret at " << caret << "," << py;
    for (int x = 12; x < 72; ++x) EXPECT_NE(color(x, y), 0x6A240Au) << x;
}

// A double click in the cell being edited selects the word under the pointer, or the run of
// spaces or of other characters there, as the edit field does; on a cell not being edited
// it starts editing with the caret where it hit, nothing selected.
TEST_F(GridTest, ADoubleClickInTheEditedCellSelectsAWord) {
    vcl::TCanvas measure;
    measure.Font.Name = "MS Sans Serif";
    measure.Font.Size = 8;
    const int left = 12 + 2, y = 18 + 8;  // the NAME cell of the first record
    auto doubleClick = [&](int x, int py) {
        grid->MouseDown(vcl::TMouseButton::mbLeft, 0, x, py);
        grid->MouseUp(vcl::TMouseButton::mbLeft, 0, x, py);
        grid->ClickAt(x, py);
        grid->DblClick();
        grid->MouseDown(vcl::TMouseButton::mbLeft, 0, x, py);
        grid->MouseUp(vcl::TMouseButton::mbLeft, 0, x, py);
    };
    // not being edited: the first press makes the cell current, the second starts editing
    const std::string row2 = "ROW2";
    doubleClick(left + measure.TextWidth("RO"), y + 18);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), row2);
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditCaret(), 2u);
    EXPECT_EQ(grid->EditSelLength(), 0u);
    EXPECT_TRUE(grid->KeyDown(0x1B, 0));  // Esc
    EXPECT_FALSE(grid->EditorMode());
    // the current cell not being edited: editing starts, the caret where it hit
    doubleClick(left + measure.TextWidth("ROW"), y + 18);
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditCaret(), 3u);
    EXPECT_EQ(grid->EditSelLength(), 0u);

    EXPECT_TRUE(grid->KeyDown('A', 4));  // Ctrl+A: typing replaces the whole text
    press("AB..CD E");
    ASSERT_EQ(grid->EditText(), "AB..CD E");
    const std::string text = grid->EditText();
    // the middle of the character at an offset
    auto middle = [&](size_t i) {
        return left + (measure.TextWidth(text.substr(0, i)) + measure.TextWidth(text.substr(0, i + 1))) / 2;
    };
    ASSERT_LT(left + measure.TextWidth(text), 71);
    struct Case {
        int x;
        const char* selected;
        size_t selStart;
    } cases[] = {
        {middle(0), "AB", 0},     {middle(1), "AB", 0}, {middle(2), "..", 2},
        {middle(3), "..", 2},     {middle(5), "CD", 4}, {middle(6), " ", 6},
        {left + 1, "AB", 0},      {middle(7), "E", 7},  {71, "E", 7},  // right of the text, in the cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x);
        doubleClick(c.x, y + 18);
        EXPECT_TRUE(grid->EditorMode());
        EXPECT_EQ(grid->EditSelStart(), c.selStart);
        EXPECT_EQ(text.substr(grid->EditSelStart(), grid->EditSelLength()), c.selected);
        EXPECT_EQ(grid->EditCaret(), c.selStart + strlen(c.selected));
        EXPECT_EQ(grid->EditText(), text);
    }
    // a single press afterwards places the caret again
    grid->MouseDown(vcl::TMouseButton::mbLeft, 0, middle(2) + 1, y + 18);
    grid->MouseUp(vcl::TMouseButton::mbLeft, 0, middle(2) + 1, y + 18);
    EXPECT_EQ(grid->EditSelLength(), 0u);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), row2);  // nothing posted while editing
}

namespace {

// Tables of one code page written by Python's dbf and read back by dbfread, edited through
// the grid as a user types.
class CodePageGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xbtest::pythonHas("dbf") || !xbtest::pythonHas("dbfread"))
            GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    }
    void TearDown() override { close(); }
    // NAME C(10), LONG C(40); two records, the texts given in the first.
    std::string make(const std::string& codec, const std::string& name, const std::string& longText) {
        const std::string path = dir.file("T_" + std::to_string(++tables) + ".DBF");
        int rc = -1;
        xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + path +
                               "', 'NAME C(10); LONG C(40)', codepage='" + codec +
                               "')\nt.open(dbf.READ_WRITE)\nt.append((u'" + name + "', u'" + longText +
                               "'))\nt.append((u'two', u'two'))\nt.close()\"",
                           &rc);
        EXPECT_EQ(rc, 0) << codec;
        return path;
    }
    void open(const std::string& path) {
        ds = std::make_unique<dbfviewer::TXbDataSet>();
        ds->SetDatabaseName(dir.path());
        ds->SetTableName(rtl::ExtractFileName(path));
        src.SetDataSet(ds.get());
        grid = std::make_unique<db::TDBGrid>(nullptr);
        grid->SetBounds(0, 0, 600, 18 * 7);
        grid->SetDataSource(&src);
        ds->Open();
    }
    void close() {
        grid.reset();
        src.SetDataSet(nullptr);
        ds.reset();
    }
    void type(const std::string& text) {
        for (char c : text) {
            char k = c;
            grid->KeyPress(k);
        }
    }
    // What dbfread reads from the first record's field.
    std::string theirs(const std::string& path, const char* field) {
        int rc = -1;
        std::string out = xbtest::runCommand("/usr/bin/python3 -c \"import dbfread\nprint(list(dbfread.DBF('" + path +
                                                 "'))[0]['" + field + "'])\"",
                                             &rc);
        EXPECT_EQ(rc, 0);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    qztest::TempDir dir;
    int tables = 0;
    std::unique_ptr<dbfviewer::TXbDataSet> ds;
    db::TDataSource src;
    std::unique_ptr<db::TDBGrid> grid;
};

// A C(10) field takes ten characters of its code page, however many bytes they are in
// UTF-8; the eleventh is refused as typing past the field's end is, and a character is
// never cut in half.
TEST_F(CodePageGridTest, TypedTextFillsTheFieldInItsCodePage) {
    struct Case {
        const char* codec;
        const char* typed;
        const char* kept;
    } const cases[] = {
        {"cp1252", "ééééééééééé", "éééééééééé"},
        {"cp1252", "…€100 Œuvres", "…€100 Œuvr"},
        {"cp1251", "ЖаЖаЖаЖаЖаЖ", "ЖаЖаЖаЖаЖа"},
        {"cp1251", "aЖабаЖаба", "aЖабаЖаба"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.typed);
        const std::string path = make(c.codec, "x", "x");
        open(path);
        type(c.typed);
        EXPECT_EQ(grid->EditText(), c.kept);
        type("\r");
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.kept);
        close();
        EXPECT_EQ(theirs(path, "NAME"), c.kept);
    }
}

// Opening a full cell and leaving it as it was writes nothing: the file stays as the other
// program wrote it, byte for byte.
TEST_F(CodePageGridTest, AFullCellLeftUnchangedIsNotWritten) {
    enum : uint16_t { Enter = 0x0D, Down = 0x28, F2 = 0x71 };
    const std::string cyrillic = "СъешьЖеЭтихМягкихФранцузскихБулокДаВыпей";  // 40 letters
    const std::string latin = "…€100 Œuvre complète, déjà vue à Zürich!";      // 40 characters
    for (const std::string* text : {&cyrillic, &latin})
        ASSERT_EQ(std::count_if(text->begin(), text->end(), [](char ch) { return (ch & 0xC0) != 0x80; }), 40);
    struct Case {
        const char* codec;
        const std::string* text;
        std::vector<uint16_t> keys;
    } const cases[] = {
        {"cp1251", &cyrillic, {F2, Enter}}, {"cp1251", &cyrillic, {Enter, Enter}}, {"cp1251", &cyrillic, {F2, Down}},
        {"cp1251", &cyrillic, {F2, F2, Enter}}, {"cp1252", &latin, {F2, Enter}}, {"cp1252", &latin, {Enter, Down}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " keys " << c.keys.size() << " ending " << c.keys.back());
        const std::string path = make(c.codec, "x", *c.text);
        const std::string before = xbtest::readFile(path);
        open(path);
        grid->SetSelectedIndex(1);
        for (uint16_t key : c.keys) EXPECT_TRUE(grid->KeyDown(key, 0));
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
        ds->First();
        EXPECT_EQ(ds->FieldByName("LONG")->AsString(), *c.text);
        close();
        EXPECT_EQ(xbtest::readFile(path), before);
        EXPECT_EQ(theirs(path, "LONG"), *c.text);
    }
}

// Currency typed into the grid is stored to the ten-thousandth, as dbfread reads it back,
// up to the ends of its range; more decimals, or a value beyond the range, are refused with
// a message and the cell keeps its value.
TEST_F(CodePageGridTest, CurrencyTypedIsStoredExactly) {
    const std::string path = dir.file("CASH.DBF");
    int rc = -1;
    xbtest::runCommand("/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + path +
                           "', 'NAME C(4); PRICE Y', dbf_type='vfp')\nt.open(dbf.READ_WRITE)\n"
                           "for i in range(5): t.append(('r%d' % i, 1))\nt.close()\"",
                       &rc);
    ASSERT_EQ(rc, 0);
    open(path);
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    grid->SetSelectedIndex(1);
    const char* const typed[] = {"922337203685.4775", "999999999999.9999", "-900719925474.0993", "922337203685477.5807",
                                 "-922337203685477.5808"};
    // Enter, Escape and Down as the host sends them: keys whose failures the grid shows.
    constexpr uint16_t kEnter = 0x0D, kEscape = 0x1B, kDown = 0x28;
    for (const char* text : typed) {
        type(text);
        EXPECT_TRUE(grid->KeyDown(kEnter, 0));
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse) << text;
        EXPECT_EQ(ds->FieldByName("PRICE")->DisplayText(), text);
        if (text != typed[4]) grid->KeyDown(kDown, 0);
    }
    EXPECT_TRUE(dialogs.Transcript.empty());
    ds->First();
    for (const char* text : {"1.23456", "922337203685477.5808"}) {
        type(text);
        EXPECT_TRUE(grid->KeyDown(kEnter, 0));
        grid->KeyDown(kEscape, 0);
        EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse) << text;
        EXPECT_EQ(ds->FieldByName("PRICE")->DisplayText(), typed[0]) << text;
    }
    ASSERT_EQ(dialogs.Transcript.size(), 2u);
    EXPECT_NE(dialogs.Transcript[0].find("'1.23456' is not a valid currency value: it has more than four decimals"),
              std::string::npos)
        << dialogs.Transcript[0];
    EXPECT_NE(dialogs.Transcript[1].find("The allowed range is -922337203685477.5808 to 922337203685477.5807"),
              std::string::npos)
        << dialogs.Transcript[1];
    close();
    const std::string read = xbtest::runCommand(
        "/usr/bin/python3 -c \"import dbfread\nfor r in dbfread.DBF('" + path + "'): print(r['PRICE'])\"", &rc);
    EXPECT_EQ(rc, 0);
    std::string want;
    for (const char* text : typed) want += std::string(text) + "\n";
    EXPECT_EQ(read, want);
}

// A value that cannot be read shows as an empty cell; the rest of the table shows.
TEST_F(GridTest, AnUnreadableValueShowsAsAnEmptyCell) {
    grid.reset();
    nav.reset();
    src.SetDataSet(nullptr);
    ds->Close();
    xbtest::makeDbf(dir.file("BAD.DBF"), 0x03, {{"NAME", 'C', 4, 0}, {"QTY", 'N', 5, 2}},
                    {"one   abc", "two  1.50", "thr  12,5"});
    ds->SetTableName("BAD.DBF");
    src.SetDataSet(ds.get());
    grid = std::make_unique<db::TDBGrid>(nullptr);
    grid->SetBounds(0, 0, 300, 18 * 7);
    grid->SetDataSource(&src);
    ds->Open();
    EXPECT_EQ(grid->VisibleRows(), (std::vector<std::vector<std::string>>{{"one", ""}, {"two", "1.5"}, {"thr", ""}}));
    std::string dump;
    grid->Describe(dump, 0);
    EXPECT_NE(dump.find("two"), std::string::npos) << dump;
    // editing it reads it: the engine's error is shown and the record stays as it was
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    grid->SetSelectedIndex(1);
    EXPECT_TRUE(grid->KeyDown(0x71, 0));  // F2
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find("Invalid number in field BAD->QTY (  abc)"), std::string::npos)
        << dialogs.Transcript[0];
}

}  // namespace
