// Headless data-aware controls: a grid showing a data source's records in rows and its
// fields in columns, with an in-place editor, and a navigator with the standard buttons.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/vcl/forms.h"
#include "platform/graphics/graphics.h"
#include "platform/vcl/scrollbars.h"
#include "platform/vcl/stdctrls.h"

namespace db {

class TDBGrid;
class TDBNavigator;

// The key codes the grid understands besides typed text (the keys a keyboard sends as
// control characters): Enter starts or ends an edit and posts, Escape cancels, Tab moves
// to the next column, Backspace deletes in the editor.
namespace gridkeys {
constexpr char First = 0x01;     // Ctrl+A: first record
constexpr char ColLeft = 0x02;   // Ctrl+B
constexpr char Delete = 0x04;    // Ctrl+D: delete the record (asks first)
constexpr char Last = 0x05;      // Ctrl+E: last record
constexpr char ColRight = 0x06;  // Ctrl+F
constexpr char Backspace = 0x08;
constexpr char Tab = 0x09;
constexpr char Enter = 0x0D;
constexpr char Down = 0x0E;      // Ctrl+N
constexpr char Insert = 0x0F;    // Ctrl+O: insert a record
constexpr char Up = 0x10;        // Ctrl+P
constexpr char PageDown = 0x16;  // Ctrl+V
constexpr char PageUp = 0x19;    // Ctrl+Y
constexpr char Escape = 0x1B;
}  // namespace gridkeys

inline constexpr const char* SDeleteRecordQuestion = "Delete record?";

struct TColumn {
    TField* Field = nullptr;
    std::string Title;
    int Width = 64;  // pixels
};

class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid* grid) : FGrid(grid) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    TDBGrid* FGrid;
};

class TDBGrid : public vcl::TWinControl {
public:
    explicit TDBGrid(rtl::TComponent* owner);
    ~TDBGrid() override;
    std::string ClassName() const override { return "TDBGrid"; }

    TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(TDataSource* source) { FDataLink.SetDataSource(source); }
    TGridDataLink& DataLink() { return FDataLink; }
    bool ReadOnly = false;
    bool ConfirmDelete = true;
    vcl::TFont TitleFont;
    int DefaultRowHeight = 17;
    static constexpr int IndicatorWidth = 11;
    static constexpr int CharWidth = 7;  // width of a digit or capital in the grid font

    const std::vector<TColumn>& Columns() const { return FColumns; }
    int SelectedIndex() const { return FCol; }
    // Makes a column current and scrolls it wholly into view.
    void SetSelectedIndex(int col);
    // The first column shown at the left (an index into Columns). Moving the current column
    // scrolls the columns so that it shows whole; the scroll bar and the wheel scroll them
    // without moving it. Kept where the last column still ends inside the grid.
    int LeftCol() const;
    void SetLeftCol(int col);
    // The width of the bars: a horizontal one while the columns are wider than the grid, a
    // vertical one, showing the current record's place in the table, while there is data.
    static constexpr int ScrollBarSize = 17;
    TField* SelectedField() const;
    int VisibleRowCount() const;
    // Rows of the window as texts: one entry per column (display texts).
    std::vector<std::vector<std::string>> VisibleRows();
    int ActiveRow() const { return FDataLink.Active() ? FDataLink.ActiveRecord() : -1; }
    bool EditorMode() const { return FEditorMode; }
    const std::string& EditText() const { return FEditor.Text; }
    // The in-place editor's caret and selection (offsets into EditText).
    size_t EditCaret() const { return FEditor.Caret; }
    size_t EditSelStart() const { return FEditor.SelStart(); }
    size_t EditSelLength() const { return FEditor.SelEnd() - FEditor.SelStart(); }
    // Shows the in-place editor on the current cell with its whole text selected.
    void ShowEditor();
    void HideEditor(bool commit);
    // Sizes the data link's window to the rows that fit.
    void UpdateRowCount();

    void KeyPress(char& key) override;
    // The keys of the class library's grid: Up and Down a record (Down past the last appends
    // one, Up leaves a new record untouched there again), PgUp and PgDn a page, Left and Right
    // a column, Home and End the first and last column (with Ctrl the first and last record),
    // Tab and Shift+Tab the next and previous cell, wrapping to the next and previous record;
    // F2 and Enter start editing, Enter again posts, Esc cancels, Ins inserts, Ctrl+Del
    // deletes after asking. While the in-place editor shows, Left, Right, Home and End (with
    // Ctrl by word or to the ends, with Shift selecting), Del, Ctrl+A/C/X/V and the
    // clipboard's Ins keys work its text, and F2 drops the selection with the caret at the
    // end. What the data set raises is shown as the application shows errors; each key that
    // would start an edit asks the data set again. After a key the current cell is in view.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    // A press on a cell makes its record and column current; on the current cell it starts
    // editing, or places the editor's caret where it hits (Shift extends the selection, and
    // a drag selects). A press on the indicator column moves to the record only. The second
    // press of a double click in the cell being edited selects the word under it (or the
    // run of spaces or of other characters there). On the scroll bars: the vertical one's
    // arrows move a record, its track a page and its thumb to the record it stands for; the
    // horizontal one's arrows scroll a column, its track a page of columns, its thumb to one.
    bool MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    // A click without a press before it (headless) presses there.
    void ClickAt(int X, int Y) override;
    // A double click is two presses: the second on the current cell starts editing, in the
    // edited cell it selects a word.
    void DblClick() override;
    // The wheel moves through the records as Up and Down do, three a notch: the grid's rows
    // are a window the current record is always in. With Shift (a sideways wheel comes so)
    // it scrolls the columns, three a notch.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;
    void Describe(std::string& out, int indent) const override;
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;

private:
    friend class TGridDataLink;
    void buildColumns();
    void commitEditor();
    void deleteRecord();
    // The data link's window follows the grid's height, which its parent may have changed.
    void syncRowCount() { if (FDataLink.Active()) UpdateRowCount(); }
    void nextRow();
    void priorRow();
    void tab(bool forward);
    bool keyDown(uint16_t key, uint8_t shift);
    void keyPress(char& key);
    // The cells' part of the grid: less the bars.
    bool hasHorzBar() const { return maxLeftCol() > 0; }
    int cellsWidth() const { return FDataLink.Active() ? std::max(0, Width - ScrollBarSize) : Width; }
    int cellsHeight() const { return hasHorzBar() ? std::max(0, Height - ScrollBarSize) : Height; }
    // The leftmost left column at which the last column still ends inside the grid.
    int maxLeftCol() const;
    // The left edge of a column in the grid with the columns scrolled as they are.
    int columnLeft(int col) const;
    void scrollToCurrent();
    void updateBars();
    // The current record's place as the vertical bar shows it.
    int recordPosition();
    void scrollBarMoved(const vcl::TOwnScrollBar& bar, int position, bool dragged);
    // Hands a press, move or release to the bars: true when one took it (and scrolled).
    bool barsTake(bool (vcl::TOwnScrollBar::*event)(int, int, int&), int X, int Y, bool dragged);
    // The record (row of the window, -1 for the title) and column (-1 for the indicator)
    // under a point; false outside the cells.
    bool cellAt(int X, int Y, int& row, int& col) const;
    // The current cell's bounds in the grid.
    vcl::TRect currentCell() const;
    // Where the editor's text starts in the grid, measured in the editor's font.
    int editorTextLeft(vcl::TCanvas& measure) const;
    // The editor's caret to a point of the grid (within the current cell's row).
    void editorCaretTo(int X, bool extend);
    bool FPressed = false, FSecondPress = false, FSelecting = false;
    // the last press was in the edited cell: a double click there selects a word
    bool FPressInEditor = false;
    TGridDataLink FDataLink;
    std::vector<TColumn> FColumns;
    int FCol = 0;
    bool FEditorMode = false;
    int FLeftCol = 0;
    vcl::TOwnScrollBar FHorzBar{true}, FVertBar{false};
    // The data set refused the last press's edit: the second press of a double click does
    // not ask again.
    bool FEditRefused = false;
    vcl::TLineEditor FEditor;
};

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int NavigatorButtonCount = 10;
const char* NavigateBtnName(TNavigateBtn b);

class TNavDataLink : public TDataLink {
public:
    explicit TNavDataLink(TDBNavigator* nav) : FNav(nav) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void EditingChanged() override;

private:
    TDBNavigator* FNav;
};

class TDBNavigator : public vcl::TWinControl {
public:
    explicit TDBNavigator(rtl::TComponent* owner);
    ~TDBNavigator() override;
    std::string ClassName() const override { return "TDBNavigator"; }

    TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(TDataSource* source) { FDataLink.SetDataSource(source); }
    bool ConfirmDelete = true;
    bool ButtonEnabled(TNavigateBtn b) const { return FEnabled[size_t(b)]; }
    // Clicks a button as the user would; a disabled button does nothing.
    void BtnClick(TNavigateBtn b);
    // The button under a point of the control; -1 for none.
    int ButtonAt(int x, int y) const;
    void ClickAt(int x, int y) override;
    void UpdateButtons();

    void Describe(std::string& out, int indent) const override;
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;

private:
    TNavDataLink FDataLink;
    bool FEnabled[NavigatorButtonCount] = {};
};

}  // namespace db
