/*
 * Implements a data-bound grid and a record navigator: each follows a dataset through its own data
 * link and acts on it directly. In the grid, the link's callbacks rebuild the columns and reset
 * the in-place editor. Keys, mouse and scroll bars move the record or the column and open or close
 * the editor. Painting asks the link for the buffered records and draws them with the selected
 * cell and a row indicator. The grid's shared state is the current column FCol, the first shown
 * column FLeftCol and the editor flags FEditorMode and FEditRefused. The navigator recomputes
 * which buttons are enabled before each click, describe and paint.
 */
#include "platform/db/dbgrids.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/edges.h"

namespace db {

namespace {

constexpr vcl::TColor kGridLine = 0x808080;
constexpr vcl::TColor kShadow = 0x808080;
constexpr vcl::TColor kHighlight = 0x800000;  // dark blue: the selected cell
constexpr vcl::TColor kGlyph = 0x000000;
constexpr vcl::TColor kGlyphDisabled = 0x808080;

// True only for a dataset in edit or insert state; a null dataset counts as not editing.
bool editing(const TDataSet* ds) {
    return ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

void line(vcl::TCanvas& c, int x1, int y1, int x2, int y2) {
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
}

// A filled triangle pointing left (dir -1) or right (dir 1), h pixels high, its tip at (x, cy).
void triangle(vcl::TCanvas& c, int x, int cy, int h, int dir) {
    for (int i = 0; i <= h / 2; ++i) line(c, x - dir * i, cy - i, x - dir * i, cy + i + 1);
}

// The grid's font selected into a canvas for the scope's life.
class FontScope {
public:
    FontScope(vcl::TCanvas& c, const vcl::TFont& font, bool bold) : FDC(c.Handle()) {
        if (!FDC) return;
        gdi::LOGFONT lf;
        lf.lfHeight = -11;  // "MS Sans Serif" at 8 points
        lf.lfWeight = bold ? gdi::FW_BOLD : gdi::FW_NORMAL;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", font.Name.c_str());
        FFont = gdi::CreateFontIndirect(&lf);
        if (FFont) FOld = gdi::SelectObject(FDC, FFont);
        gdi::SetBkMode(FDC, gdi::TRANSPARENT);
    }
    ~FontScope() {
        if (FOld) gdi::SelectObject(FDC, FOld);
        if (FFont) gdi::DeleteObject(FFont);
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

    // Text inside a cell, clipped to it: left-aligned, or right-aligned for numbers.
    void cellText(const vcl::TRect& r, const std::string& text, vcl::TColor color, bool right) const {
        // Empty text, or a cell 4 pixels wide or narrower, draws nothing.
        if (!FDC || text.empty() || r.Width() <= 4) return;
        gdi::SetTextColor(FDC, vcl::ColorToRGB(color));
        int x = r.Left + 2;
        if (right) {
            gdi::SIZE size;
            // Right alignment leaves a 2-pixel margin at the cell's right edge; if the text cannot
            // be measured it stays left-aligned.
            if (gdi::GetTextExtentPoint32(FDC, text.c_str(), int(text.size()), &size)) x = r.Right - 2 - int(size.cx);
        }
        const gdi::RECT clip{r.Left, r.Top, r.Right, r.Bottom};
        // The clip rectangle keeps long text inside its own cell instead of spilling into the next
        // column.
        gdi::ExtTextOut(FDC, x, r.Top + 2, gdi::ETO_CLIPPED, &clip, text.c_str(), gdi::UINT(text.size()), nullptr);
    }

private:
    gdi::HDC FDC;
    gdi::HFONT FFont = nullptr;
    gdi::HGDIOBJ FOld = nullptr;
};

// Only these four field types are drawn right-aligned by the grid.
bool numeric(const TField* f) {
    switch (f->DataType()) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency: return true;
        default: return false;
    }
}

// A raised edge: white along the left and top, the shadow colour along the right and bottom, all
// inside the rectangle.
void bevel(vcl::TCanvas& c, const vcl::TRect& r) {
    c.Pen.Color = vcl::clWhite;
    line(c, r.Left, r.Bottom - 1, r.Left, r.Top);
    line(c, r.Left, r.Top, r.Right - 1, r.Top);
    c.Pen.Color = kShadow;
    line(c, r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1);
    line(c, r.Right - 1, r.Bottom - 1, r.Left, r.Bottom - 1);
}

}  // namespace

// ---- grid ---------------------------------------------------------------------------

void TGridDataLink::ActiveChanged() {
    // Opening or closing the dataset changes the fields, so the columns and the buffered row count
    // are rebuilt, and any editor state from the old data is dropped.
    FGrid->buildColumns();
    FGrid->UpdateRowCount();
    FGrid->FEditorMode = false;
    FGrid->FEditRefused = false;
}

void TGridDataLink::DataSetChanged() {
    // Once the dataset has left edit and insert state, the cell editor is closed without writing
    // back.
    if (!editing(DataSet())) FGrid->FEditorMode = false;
}

void TGridDataLink::DataSetScrolled(int) {
    // On a new record an earlier refusal to edit no longer applies, so the next press may ask the
    // dataset again.
    FGrid->FEditRefused = false;
    DataSetChanged();
}

void TGridDataLink::EditingChanged() {
    if (!Editing()) FGrid->FEditorMode = false;
}

void TGridDataLink::LayoutChanged() { FGrid->buildColumns(); }

void TGridDataLink::RecordChanged(TField* field) {
    // When the selected field changes outside the editor while it is open, the editor takes the
    // field's new text; a matching text is left alone so caret and selection stay put.
    if (FGrid->FEditorMode && field && field == FGrid->SelectedField() && field->Text() != FGrid->FEditor.Text)
        FGrid->FEditor.Assign(field->Text());
}

// Writes the editor's text into the selected field, so the record holds what was typed.
void TGridDataLink::UpdateData() { FGrid->commitEditor(); }

TDBGrid::TDBGrid(rtl::TComponent* owner) : vcl::TWinControl(owner), FDataLink(this) { Color = vcl::clWindow; }

// Detaching from the data source here keeps the link from calling back into a grid that is being
// destroyed.
TDBGrid::~TDBGrid() { FDataLink.SetDataSource(nullptr); }

// One column for each visible field, in field order, only while the link is active.
void TDBGrid::buildColumns() {
    FColumns.clear();
    TDataSet* ds = FDataLink.DataSet();
    if (ds && FDataLink.Active())
        for (int i = 0; i < ds->FieldCount(); ++i) {
            TField* f = ds->Fields(i);
            if (!f->Visible) continue;
            // A column is as wide as the larger of the display width and the name's length, kept
            // between 4 and 40 characters. For example DisplayWidth 2 with the name "ID" gives 4
            // characters, that is 4*CharWidth+4 pixels.
            const int chars = std::clamp(std::max<int>(f->DisplayWidth(), int(f->FieldName().size())), 4, 40);
            FColumns.push_back(TColumn{f, f->FieldName(), chars * CharWidth + 4});
        }
    // With no columns the upper bound is max(0,-1)=0, so FCol becomes 0, which SelectedField still
    // treats as no column.
    FCol = std::clamp(FCol, 0, std::max(0, int(FColumns.size()) - 1));
}

TField* TDBGrid::SelectedField() const {
    // Null when FCol does not name a column, as in a grid without columns.
    return FCol >= 0 && FCol < int(FColumns.size()) ? FColumns[size_t(FCol)].Field : nullptr;
}

void TDBGrid::SetSelectedIndex(int col) {
    if (FColumns.empty()) return;
    col = std::clamp(col, 0, int(FColumns.size()) - 1);
    if (col != FCol) {
        // Leaving a column writes its editor text to the field first; staying in the same column
        // keeps the editor open.
        HideEditor(true);
        FCol = col;
    }
    // Called even when the column is unchanged, so a partly hidden current column scrolls into
    // view.
    scrollToCurrent();
}

// Returns the largest first column that still fills the cell area: starting from the last column,
// columns are added to the left while they and their 1-pixel lines fit. Example: room 200 with
// widths 60, 80, 90 gives left 2 (used 90), then 1 (used 171); adding column 0 would need 232, so
// the answer is 1.
int TDBGrid::maxLeftCol() const {
    const int room = cellsWidth() - (IndicatorWidth + 1);
    int left = int(FColumns.size()) - 1;
    if (left <= 0) return 0;
    int used = FColumns.back().Width;
    while (left > 0 && used + 1 + FColumns[size_t(left - 1)].Width <= room) {
        --left;
        used += 1 + FColumns[size_t(left)].Width;
    }
    return left;
}

// Clamped when read: the grid may have grown since the columns were scrolled.
int TDBGrid::LeftCol() const { return std::clamp(FLeftCol, 0, maxLeftCol()); }

// Clamped when written too, so FLeftCol always lies within 0..maxLeftCol().
void TDBGrid::SetLeftCol(int col) { FLeftCol = std::clamp(col, 0, maxLeftCol()); }

// The x of a column's left edge relative to the grid, from the first shown column. A column left
// of LeftCol gets an x before the indicator, which can be negative.
int TDBGrid::columnLeft(int col) const {
    const int left = LeftCol();
    int x = IndicatorWidth + 1;
    for (int i = left; i < col && i < int(FColumns.size()); ++i) x += FColumns[size_t(i)].Width + 1;
    for (int i = col; i < left; ++i) x -= FColumns[size_t(i)].Width + 1;
    return x;
}

void TDBGrid::scrollToCurrent() {
    if (FCol < 0 || FCol >= int(FColumns.size())) return;
    int left = LeftCol();
    // A current column left of the first shown one simply becomes the first shown.
    if (FCol < left) {
        left = FCol;
    } else {
        // the columns move left until the current one ends inside the grid, or is the first shown
        const int right = cellsWidth();
        for (int x = columnLeft(FCol); left < FCol && x + FColumns[size_t(FCol)].Width > right; ++left)
            x -= FColumns[size_t(left)].Width + 1;
    }
    FLeftCol = left;
}

// For a sequenced dataset this is the zero-based record number, e.g. RecNo 1 gives 0. For others
// only three positions exist: 0 at the start, 4 at the end, 2 anywhere else, matching the bar's
// range of 5 with a page of 1. It dereferences the dataset, so callers must have an active link.
int TDBGrid::recordPosition() {
    TDataSet* ds = FDataLink.DataSet();
    if (!ds->IsSequenced()) return ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
    const int n = ds->RecNo();
    // RecNo 0 or less is read as a record not yet in the table, placed after the last one.
    return n > 0 ? n - 1 : std::max(0, ds->RecordCount());  // a new record: at the end
}

void TDBGrid::updateBars() {
    const vcl::TRect none = vcl::Rect(0, 0, 0, 0);
    const int w = cellsWidth(), h = cellsHeight();
    if (FDataLink.Active() && Width > ScrollBarSize) {
        TDataSet* ds = FDataLink.DataSet();
        const int rows = VisibleRowCount();
        // a table in its own order: one position a record, the page the rows shown; in an
        // index's order only the ends and the middle are known
        if (ds->IsSequenced()) FVertBar.Update(vcl::Rect(w, 0, Width, h), std::max(0, ds->RecordCount()) + rows - 1, rows, recordPosition());
        else FVertBar.Update(vcl::Rect(w, 0, Width, h), 5, 1, recordPosition());
    } else {
        // An empty rectangle hides the vertical bar when there is no data or the grid is too
        // narrow for it.
        FVertBar.Update(none, 0, 0, 0);
    }
    const int maxLeft = maxLeftCol(), n = int(FColumns.size());
    // The horizontal bar appears only when some columns cannot be shown, with one position per
    // possible first column.
    if (maxLeft > 0) FHorzBar.Update(vcl::Rect(0, h, w, Height), n, n - maxLeft, LeftCol());
    else FHorzBar.Update(none, 0, 0, 0);
}

void TDBGrid::scrollBarMoved(const vcl::TOwnScrollBar& bar, int position, bool dragged) {
    if (&bar == &FHorzBar) {
        // The horizontal bar's position is a first column index.
        SetLeftCol(position);
        return;
    }
    TDataSet* ds = FDataLink.Active() ? FDataLink.DataSet() : nullptr;
    if (!ds) return;
    // Vertical moves are taken relative to the current position, so the dataset moves by the
    // difference.
    const int delta = position - recordPosition();
    if (delta == 0) return;
    // The editor's text goes into the field before the record changes.
    HideEditor(true);
    // A dragged thumb on a non-sequenced dataset only jumps to the first or last record; releasing
    // it in the middle does not move the record.
    if (ds->IsSequenced() || !dragged) ds->MoveBy(delta);
    else if (position == 0) ds->First();
    else if (position >= 4) ds->Last();
}

// Rows that fit below the title row, each a row height plus a 1-pixel line, never fewer than 1.
// Example: a cell area 200 high with rows of 17 gives (200-18)/18 = 10.
int TDBGrid::VisibleRowCount() const { return std::max(1, (cellsHeight() - DefaultRowHeight - 1) / (DefaultRowHeight + 1)); }

// The link keeps as many records buffered as the grid shows.
void TDBGrid::UpdateRowCount() { FDataLink.SetBufferCount(VisibleRowCount()); }

// Returns the display text of every buffered record, one string for each column. It moves the
// link's active record through the buffer and puts it back, so the dataset's current record is the
// same afterwards.
std::vector<std::vector<std::string>> TDBGrid::VisibleRows() {
    std::vector<std::vector<std::string>> rows;
    if (!FDataLink.Active()) return rows;
    syncRowCount();
    TDataSet* ds = FDataLink.DataSet();
    const int old = FDataLink.ActiveRecord();
    const int count = FDataLink.RecordCount();
    for (int r = 0; r < count; ++r) {
        FDataLink.SetActiveRecord(r);
        std::vector<std::string> cells;
        for (const TColumn& c : FColumns) {
            // The cell being edited shows the editor's unsaved text instead of the field's.
            if (r == old && FEditorMode && c.Field == SelectedField()) cells.push_back(FEditor.Text);
            else cells.push_back(c.Field->DisplayText());
        }
        rows.push_back(std::move(cells));
    }
    FDataLink.SetActiveRecord(old);
    (void)ds;
    return rows;
}

void TDBGrid::ShowEditor() {
    TField* f = SelectedField();
    // Nothing happens for an open editor, no column, or a read-only grid or field.
    if (!f || FEditorMode || ReadOnly || f->ReadOnly) return;
    // Blob fields other than memos are not edited as text.
    if (f->IsBlob() && f->DataType() != TFieldType::ftMemo) return;
    bool editing = false;
    try {
        editing = FDataLink.Edit();
    } catch (...) {
        // When the dataset refuses to enter edit state, FEditRefused records it so a double click
        // does not ask a second time, and the error still reaches the caller.
        FEditRefused = true;
        throw;
    }
    FEditRefused = false;
    // A false result from Edit leaves the editor closed without marking a refusal.
    if (!editing) return;
    // A text field holds Size characters of the table's code page, not Size bytes of UTF-8.
    const bool limited = f->DataType() == TFieldType::ftString && f->Size() > 0;
    FEditor.MaxLength = limited ? size_t(f->Size()) : 0;
    FEditor.Measure = nullptr;
    // The lambda holds the field pointer, so the editor's length check counts stored characters
    // through the field itself.
    if (limited) FEditor.Measure = [f](std::string_view text) { return f->StoredLength(text); };
    std::string text;
    try {
        text = f->Text();
    } catch (...) {
        // a value that cannot be read is not edited: the record goes back as it was
        TDataSet* ds = FDataLink.DataSet();
        // Only a record this call put into edit state with no changes is cancelled; a record
        // already modified stays in edit.
        if (ds->State() == TDataSetState::dsEdit && !ds->Modified()) ds->Cancel();
        throw;
    }
    FEditor.Assign(text);
    // The whole text is selected so the first typed character replaces it.
    FEditor.SelectAll();
    FEditorMode = true;
}

void TDBGrid::commitEditor() {
    if (!FEditorMode) return;
    TField* f = SelectedField();
    // Writing only differing text keeps an unchanged cell from marking the record modified.
    if (f && f->Text() != FEditor.Text) f->SetText(FEditor.Text);
}

void TDBGrid::HideEditor(bool commit) {
    // With commit false the editor's text is discarded and the field keeps its value.
    if (!FEditorMode) return;
    if (commit) commitEditor();
    FEditorMode = false;
}

void TDBGrid::deleteRecord() {
    TDataSet* ds = FDataLink.DataSet();
    // Returns quietly for no dataset, a read-only grid, a dataset that cannot be modified or an
    // empty one.
    if (!ds || ReadOnly || !ds->CanModify() || ds->IsEmpty()) return;
    if (ConfirmDelete && vcl::MessageDlg(SDeleteRecordQuestion, vcl::TMsgDlgType::mtConfirmation, vcl::mbOKCancel) !=
                             vcl::mrOk)
        return;
    ds->Delete();
}

void TDBGrid::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    keyPress(key);
    // keyPress sets the key to 0 once the grid has used it; only then does the view follow the
    // current cell.
    if (!key) scrollToCurrent();
}

// Takes a character: first the grid's own keys, then printable characters typed into the selected
// cell. The key is zeroed up front and restored only for control characters the grid does not use,
// so the caller sees which keys were taken.
void TDBGrid::keyPress(char& key) {
    TDataSet* ds = FDataLink.Active() ? FDataLink.DataSet() : nullptr;
    if (!key || !ds) return;
    syncRowCount();
    const char k = key;
    key = 0;
    switch (k) {
        case gridkeys::Enter:
            if (FEditorMode) {
                HideEditor(true);
                // a record opened and left as it was is not written again
                if (ds->State() == TDataSetState::dsEdit && !ds->Modified()) ds->Cancel();
                else if (editing(ds)) ds->Post();
            } else {
                ShowEditor();
            }
            return;
        case gridkeys::Escape:
            HideEditor(false);
            // Escape drops the editor's text and cancels any pending edit or insert of the record.
            if (editing(ds)) ds->Cancel();
            return;
        case gridkeys::Tab: SetSelectedIndex(FCol + 1); return;
        case gridkeys::ColLeft: SetSelectedIndex(FCol - 1); return;
        case gridkeys::ColRight: SetSelectedIndex(FCol + 1); return;
        case gridkeys::Backspace:
            // Backspace only edits an open editor; otherwise it is swallowed.
            if (FEditorMode) FEditor.KeyPress(k);
            return;
        case gridkeys::Down:
            HideEditor(true);
            ds->Next();
            return;
        case gridkeys::Up:
            HideEditor(true);
            ds->Prior();
            return;
        case gridkeys::PageDown:
            HideEditor(true);
            ds->MoveBy(VisibleRowCount());
            return;
        case gridkeys::PageUp:
            HideEditor(true);
            ds->MoveBy(-VisibleRowCount());
            return;
        case gridkeys::First:
            HideEditor(true);
            ds->First();
            return;
        case gridkeys::Last:
            HideEditor(true);
            ds->Last();
            return;
        case gridkeys::Insert:
            HideEditor(true);
            if (!ReadOnly && ds->CanModify()) ds->Insert();
            return;
        case gridkeys::Delete:
            // A record about to be deleted does not have the editor's text written into it first.
            HideEditor(false);
            deleteRecord();
            return;
        default: break;
    }
    // Other control characters and DEL go back to the caller with the key restored.
    if (static_cast<unsigned char>(k) < 32 || k == 127) {
        key = k;  // not the grid's
        return;
    }
    TField* f = SelectedField();
    // a character the field refuses neither starts an edit nor changes the cell
    if (!f || !f->IsValidChar(k)) return;
    if (!FEditorMode) {
        ShowEditor();  // the whole text selected: typing replaces it
        // ShowEditor may refuse, for example on a read-only field; then the character is dropped.
        if (!FEditorMode) return;
    }
    FEditor.KeyPress(k);
}

namespace {
constexpr uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkEscape = 0x1B, kVkPrior = 0x21, kVkNext = 0x22,
                   kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
                   kVkInsert = 0x2D, kVkDelete = 0x2E, kVkF2 = 0x71;
constexpr uint8_t kShift = 1, kAlt = 2, kCtrl = 4;
}  // namespace

void TDBGrid::nextRow() {
    TDataSet* ds = FDataLink.DataSet();
    HideEditor(true);
    // An inserted record with nothing typed is not posted.
    if (ds->State() == TDataSetState::dsInsert && !ds->Modified()) {
        // a new record nothing was typed into: at the end it stays, elsewhere it goes
        if (ds->Eof()) return;
        ds->Cancel();
    } else {
        ds->MoveBy(1);
    }
    // Moving down past the last record starts a new one when the grid and dataset allow changes.
    if (ds->Eof() && !ReadOnly && ds->CanModify()) ds->Append();
}

void TDBGrid::priorRow() {
    TDataSet* ds = FDataLink.DataSet();
    HideEditor(true);
    // Going up from an empty inserted record cancels it instead of moving, which returns to the
    // record it was inserted at.
    if (ds->State() == TDataSetState::dsInsert && !ds->Modified()) ds->Cancel();
    else ds->MoveBy(-1);
}

// Tab walks the cells row by row: past the last column it goes to the next row's first column,
// before the first column to the previous row's last one.
void TDBGrid::tab(bool forward) {
    if (FColumns.empty()) return;
    const int last = int(FColumns.size()) - 1;
    if (forward && FCol == last) {
        nextRow();
        SetSelectedIndex(0);
    } else if (!forward && FCol == 0) {
        TDataSet* ds = FDataLink.DataSet();
        // Whether the cursor was already at the top is read before priorRow moves it.
        const bool atFirst = ds->Bof() || FDataLink.ActiveRecord() == 0;
        priorRow();
        // before the first record there is no cell to go to
        if (!(atFirst && ds->Bof())) SetSelectedIndex(last);
    } else {
        SetSelectedIndex(FCol + (forward ? 1 : -1));
    }
}

bool TDBGrid::KeyDown(uint16_t key, uint8_t shift) {
    try {
        // The view follows the current cell only for keys the grid handled.
        const bool handled = keyDown(key, shift);
        if (handled) scrollToCurrent();
        return handled;
    } catch (const std::exception& e) {
        vcl::ShowException(e);
        // A dataset error is shown to the user and the key still counts as handled.
        return true;
    }
}

// Handles virtual keys; the result tells whether the grid used the key. Alt combinations and an
// inactive link are left to the caller.
bool TDBGrid::keyDown(uint16_t key, uint8_t shift) {
    TDataSet* ds = FDataLink.Active() ? FDataLink.DataSet() : nullptr;
    if (!ds || (shift & kAlt)) return false;
    syncRowCount();
    const bool ctrl = (shift & kCtrl) != 0;
    if (FEditorMode) {
        // the in-place editor's own keys: the caret stays in the cell
        switch (key) {
            case kVkF2:
                // F2 in an open editor puts the caret at the end of the text and clears the
                // selection.
                FEditor.Caret = FEditor.Anchor = FEditor.Text.size();
                return true;
            case kVkInsert:
                // Shift+Insert goes to the editor; plain Insert falls through to inserting a
                // record.
                if (shift) return FEditor.KeyDown(key, shift);
                break;
            case kVkDelete:
                // Ctrl+Delete falls through to deleting the record; other Delete presses edit the
                // text.
                if (!ctrl) return FEditor.KeyDown(key, shift);
                break;
            case kVkLeft:
            case kVkRight:
            case kVkHome:
            case kVkEnd: return FEditor.KeyDown(key, shift);
            default:
                // Only Ctrl with A, C, X or V and without Shift goes to the editor; other keys
                // fall through to the grid.
                if (ctrl && !(shift & kShift) && (key == 'A' || key == 'C' || key == 'X' || key == 'V'))
                    return FEditor.KeyDown(key, shift);
                break;
        }
    }
    switch (key) {
        case kVkUp: priorRow(); return true;
        case kVkDown: nextRow(); return true;
        case kVkPrior:
        case kVkNext:
            HideEditor(true);
            ds->MoveBy(key == kVkNext ? VisibleRowCount() : -VisibleRowCount());
            return true;
        case kVkHome:
        case kVkEnd:
            if (ctrl) {
                HideEditor(true);
                if (key == kVkHome) ds->First();
                else ds->Last();
            } else {
                // Without Ctrl, Home and End choose the first or last column instead of a record.
                SetSelectedIndex(key == kVkHome ? 0 : int(FColumns.size()) - 1);
            }
            return true;
        case kVkLeft:
        case kVkRight: SetSelectedIndex(FCol + (key == kVkRight ? 1 : -1)); return true;
        case kVkTab: tab(!(shift & kShift)); return true;
        case kVkF2: ShowEditor(); return true;
        case kVkInsert:
            if (shift) return false;
            HideEditor(true);
            if (!ReadOnly && ds->CanModify()) ds->Insert();
            return true;
        case kVkDelete:
            if (!ctrl) return false;
            HideEditor(false);
            deleteRecord();
            return true;
        case kVkReturn:
        case kVkEscape:
        case kVkBack: {
            char k = char(key);
            // These keys are passed to KeyPress as characters, so keyPress handles them as well.
            KeyPress(k);
            return true;
        }
        default: return false;
    }
}

// Maps a point to a buffered row and a column. Row -1 means the title row and column -1 the
// indicator. It fails outside the cell area, below the last buffered record and right of the last
// column.
bool TDBGrid::cellAt(int X, int Y, int& row, int& col) const {
    const int rh = DefaultRowHeight + 1;
    if (X < 0 || Y < 0 || X >= cellsWidth() || Y >= cellsHeight()) return false;
    // Example: with rows 18 pixels high, Y=40 gives 40/18-1 = 1, the second buffered record.
    row = Y / rh - 1;
    if (row >= FDataLink.RecordCount()) return false;
    col = -1;
    if (X <= IndicatorWidth) return true;
    int x = IndicatorWidth + 1;
    for (size_t i = size_t(LeftCol()); i < FColumns.size(); ++i) {
        x += FColumns[i].Width + 1;
        if (X < x) {
            col = int(i);
            return true;
        }
    }
    return false;  // right of the last column
}

void TDBGrid::DblClick() {
    vcl::TWinControl::DblClick();
    // Marks the next MouseDown as the second press of a double click.
    FSecondPress = true;
}

vcl::TRect TDBGrid::currentCell() const {
    const int rh = DefaultRowHeight + 1;
    // With no valid column the rectangle has zero width.
    const int w = FCol < int(FColumns.size()) ? FColumns[size_t(FCol)].Width : 0;
    // Relative to the grid: below the title row, in the active record's buffered row.
    return vcl::Bounds(columnLeft(FCol), rh + FDataLink.ActiveRecord() * rh, w, DefaultRowHeight);
}

namespace {

// The canvas font the in-place editor's text is drawn and measured in.
void editorFont(vcl::TCanvas& c, const vcl::TFont& font) {
    c.Font.Assign(font);
    c.Font.Size = 8;
    c.Font.Style = 0;
    c.Font.Color = vcl::clBlack;
}

}  // namespace

int TDBGrid::editorTextLeft(vcl::TCanvas& measure) const {
    const vcl::TRect cell = currentCell();
    // The editor scrolls its text inside the cell, so its text starts left of the cell by that
    // scroll offset.
    return cell.Left + 2 - FEditor.ScrollFor(measure, FEditor.Text, cell.Width() - 3);
}

// Places the editor's caret at a grid x, measuring the text in the font the editor is painted in;
// extend keeps the anchor and so selects.
void TDBGrid::editorCaretTo(int X, bool extend) {
    vcl::TCanvas measure;
    editorFont(measure, Font);
    FEditor.CaretAt(measure, FEditor.Text, X - editorTextLeft(measure), extend);
}

// Offers the mouse event to the vertical bar and then the horizontal one; the first that takes it
// moves the grid, and errors from the move are shown instead of passed on.
bool TDBGrid::barsTake(bool (vcl::TOwnScrollBar::*event)(int, int, int&), int X, int Y, bool dragged) {
    int position = 0;
    for (vcl::TOwnScrollBar* bar : {&FVertBar, &FHorzBar})
        if ((bar->*event)(X, Y, position)) {
            try {
                scrollBarMoved(*bar, position, dragged);
            } catch (const std::exception& e) {
                vcl::ShowException(e);
            }
            return true;
        }
    return false;
}

bool TDBGrid::MouseMove(uint8_t, int X, int Y) {
    if (barsTake(&vcl::TOwnScrollBar::MouseMove, X, Y, true)) return true;
    // A drag that began inside the editor extends its selection.
    if (!FSelecting || !FEditorMode) return false;
    editorCaretTo(X, true);
    return true;
}

bool TDBGrid::MouseUp(vcl::TMouseButton, uint8_t, int X, int Y) {
    if (barsTake(&vcl::TOwnScrollBar::MouseUp, X, Y, true)) return true;
    const bool was = FSelecting;
    FSelecting = false;
    // Reports whether a selection drag in the editor ended here.
    return was;
}

bool TDBGrid::MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) {
    // the second press of a double click ends without a click
    FPressed = !std::exchange(FSecondPress, false);
    // Whether the last press opened the editor is taken and reset on every press, so only an
    // immediate second press counts.
    const bool doubled = !FPressed, inEditor = std::exchange(FPressInEditor, false);
    FSelecting = false;
    TDataSet* ds = FDataLink.Active() ? FDataLink.DataSet() : nullptr;
    if (Button != vcl::TMouseButton::mbLeft || !ds) return false;
    syncRowCount();
    updateBars();
    // The bars are brought up to date first so their hit areas match what is painted.
    if (barsTake(&vcl::TOwnScrollBar::MouseDown, X, Y, false)) return true;
    int row = 0, col = 0;
    // Presses outside the cells or on the title row are still taken but do nothing.
    if (!cellAt(X, Y, row, col) || row < 0) return true;
    try {
        const int active = FDataLink.ActiveRecord();
        if (row == active && col == FCol) {
            scrollToCurrent();  // a press on a partly shown cell brings it into view
            // A double click inside an open editor selects the word under the pointer.
            if (doubled && inEditor && FEditorMode) {
                vcl::TCanvas measure;
                editorFont(measure, Font);
                FEditor.SelectWordAt(measure, FEditor.Text, X - editorTextLeft(measure));
                return true;
            }
            FPressInEditor = FEditorMode;
            // the press goes on to the editor: the caret where it hit
            // (the second press of a double click asks no second time)
            if (!FEditorMode && !(doubled && FEditRefused)) ShowEditor();
            if (FEditorMode) {
                editorCaretTo(X, (Shift & kShift) != 0);
                FSelecting = true;
            }
            return true;
        }
        if (row != active) {
            HideEditor(true);
            // Clicking another row moves the dataset by the difference of buffered rows, after
            // writing the editor's text back.
            ds->MoveBy(row - active);
        }
        // A click on the indicator (column -1) moves only the record.
        if (col >= 0) SetSelectedIndex(col);
    } catch (const std::exception& e) {
        vcl::ShowException(e);
    }
    return true;
}

void TDBGrid::ClickAt(int X, int Y) {
    // A click with no MouseDown before it is replayed as a press; after a real press only the flag
    // is reset.
    if (!FPressed) {
        MouseDown(vcl::TMouseButton::mbLeft, 0, X, Y);
        // a thumb taken by a click alone is let go where it was
        if (FVertBar.Dragging() || FHorzBar.Dragging()) MouseUp(vcl::TMouseButton::mbLeft, 0, X, Y);
    }
    FPressed = false;
}

bool TDBGrid::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    TDataSet* ds = FDataLink.Active() ? FDataLink.DataSet() : nullptr;
    if (!ds) return false;
    syncRowCount();
    const int lines = vcl::WheelLines(WheelDelta);
    // Bit 1 is Shift: the wheel then scrolls the columns.
    if (Shift & 1) {
        if (!hasHorzBar()) return false;  // all the columns show: left to the parent
        SetLeftCol(LeftCol() + lines);
        return true;
    }
    if (ds->IsEmpty()) return false;
    // A wheel turn too small for a line is still taken, so the parent does not scroll.
    if (lines == 0) return true;
    HideEditor(true);
    ds->MoveBy(lines);
    return true;
}

void TDBGrid::Describe(std::string& out, int indent) const {
    vcl::TWinControl::Describe(out, indent);
    const std::string pad(size_t(indent + 1) * 2, ' ');
    // VisibleRows moves the link's active record and restores it, so it needs a non-const grid.
    auto* self = const_cast<TDBGrid*>(this);
    if (!FDataLink.Active()) {
        out += pad + "(no data)\n";
        return;
    }
    std::string titles;
    for (const TColumn& c : FColumns) titles += (titles.empty() ? "" : " | ") + c.Title;
    out += pad + "columns: " + titles + "\n";
    const auto rows = self->VisibleRows();
    const TDataSet* ds = FDataLink.DataSet();
    const int active = FDataLink.ActiveRecord();
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string mark = " ";
        // Marks the active row: "*" while inserting, "I" while editing, ">" otherwise.
        if (int(r) == active) mark = ds->State() == TDataSetState::dsInsert ? "*" : ds->State() == TDataSetState::dsEdit ? "I" : ">";
        std::string text;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            std::string cell = rows[r][c];
            // The current cell is shown in brackets.
            if (int(r) == active && int(c) == FCol) cell = "[" + cell + "]";
            text += (c ? " | " : "") + cell;
        }
        out += pad + mark + " " + text + "\n";
    }
    if (!FColumns.empty()) out += pad + "left column: " + FColumns[size_t(LeftCol())].Title + "\n";
    if (FEditorMode) {
        out += pad + rtl::Format("editor: \"%s\" caret %zu", FEditor.Text.c_str(), FEditor.Caret);
        if (FEditor.Caret != FEditor.Anchor) out += rtl::Format(", selected %zu-%zu", FEditor.SelStart(), FEditor.SelEnd());
        out += "\n";
    }
}

void TDBGrid::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    // Paints the bars, then the cells clipped to the cell area: title row and indicator, bevels,
    // grid lines, titles, the selected cell, the cell texts, the open editor, and last the row
    // indicator. The row count and bars are brought up to date before anything is drawn.
    syncRowCount();
    updateBars();
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = Color;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    const int cw = cellsWidth(), ch = cellsHeight();
    if (FVertBar.Shown() && FHorzBar.Shown()) {
        // the corner between the bars
        Canvas.Brush.Color = vcl::clBtnFace;
        Canvas.FillRect(vcl::Rect(X + cw, Y + ch, X + Width, Y + Height));
    }
    FVertBar.Paint(Canvas, X, Y);
    FHorzBar.Paint(Canvas, X, Y);
    vcl::TClipScope clip(Canvas, vcl::Bounds(X, Y, cw, ch));
    const int rh = DefaultRowHeight + 1;
    // title row and indicator column
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = vcl::clBtnFace;
    Canvas.FillRect(vcl::Bounds(X, Y, cw, rh));
    Canvas.FillRect(vcl::Bounds(X, Y, IndicatorWidth + 1, ch));
    const int rows = FDataLink.Active() ? FDataLink.RecordCount() : 0;
    const size_t left = size_t(LeftCol());
    int x = X + IndicatorWidth + 1;
    std::vector<int> edges;
    // Columns are drawn only until one starts past the cell area's right edge; edges holds each
    // drawn column's right line.
    for (size_t i = left; i < FColumns.size() && x <= X + cw; ++i) {
        bevel(Canvas, vcl::Bounds(x, Y, FColumns[i].Width + 1, rh));
        x += FColumns[i].Width + 1;
        edges.push_back(x - 1);
    }
    bevel(Canvas, vcl::Bounds(X, Y, IndicatorWidth + 1, rh));
    Canvas.Pen.Color = kGridLine;
    const int bottom = Y + rh + rows * rh;
    // One horizontal line under the title row and under each record, running to the right edge of
    // the last drawn column.
    for (int r = 0; r <= rows; ++r) line(Canvas, X, Y + rh + r * rh - 1, x, Y + rh + r * rh - 1);
    for (int e : edges) line(Canvas, e, Y, e, bottom);
    line(Canvas, X + IndicatorWidth, Y, X + IndicatorWidth, bottom);
    {
        FontScope titles(Canvas, TitleFont, false);
        int tx = X + IndicatorWidth + 1;
        for (size_t i = left; i < FColumns.size() && tx <= X + cw; ++i) {
            titles.cellText(vcl::Bounds(tx, Y, FColumns[i].Width, DefaultRowHeight), FColumns[i].Title, vcl::clBlack, false);
            tx += FColumns[i].Width + 1;
        }
    }
    if (rows > 0) {
        const int active = FDataLink.ActiveRecord();
        const int top = Y + rh + active * rh;
        // the selected cell, when its column is shown
        const bool shown = !FColumns.empty() && size_t(FCol) >= left;
        const int cx = X + columnLeft(FCol);
        if (shown) {
            Canvas.Brush.Color = FEditorMode ? vcl::clWindow : kHighlight;
            Canvas.FillRect(vcl::Bounds(cx, top, FColumns[size_t(FCol)].Width, DefaultRowHeight));
            if (FEditorMode) {
                Canvas.Brush.Color = vcl::clBlack;
                Canvas.FrameRect(vcl::Bounds(cx, top, FColumns[size_t(FCol)].Width, DefaultRowHeight));
            }
        }
        {
            FontScope cells(Canvas, Font, false);
            const auto texts = VisibleRows();
            for (size_t r = 0; r < texts.size(); ++r) {
                int tx = X + IndicatorWidth + 1;
                for (size_t c = left; c < texts[r].size() && c < FColumns.size() && tx <= X + cw; ++c) {
                    const TColumn& col = FColumns[c];
                    const bool selected = int(r) == active && int(c) == FCol;
                    // The cell under an open editor gets no field text; the editor paints its own
                    // text there.
                    if (!(selected && FEditorMode))
                        cells.cellText(vcl::Bounds(tx, Y + rh + int(r) * rh, col.Width, DefaultRowHeight), texts[r][c],
                                       selected ? vcl::clWhite : vcl::clBlack, numeric(col.Field));
                    tx += col.Width + 1;
                }
            }
        }
        if (FEditorMode && shown) {
            // the in-place editor: its text with the selection and the caret
            const vcl::TRect cell = currentCell();
            const vcl::TRect inner = vcl::Bounds(X + cell.Left + 1, Y + cell.Top + 1, cell.Width() - 2, cell.Height() - 2);
            editorFont(Canvas, Font);
            FEditor.Paint(Canvas, inner, X + cell.Left + 2, Y + cell.Top + 2, FEditor.Text, true);
        }
        // the row indicator: a triangle when browsing, a bar while editing, a cross when inserting
        Canvas.Pen.Color = kGlyph;
        const int cy = top + DefaultRowHeight / 2;
        // The indicator follows the dataset's state, drawn on the active buffered row.
        const TDataSetState st = FDataLink.DataSet()->State();
        if (st == TDataSetState::dsEdit) {
            line(Canvas, X + 5, top + 3, X + 5, top + DefaultRowHeight - 3);
            line(Canvas, X + 3, top + 3, X + 8, top + 3);
            line(Canvas, X + 3, top + DefaultRowHeight - 4, X + 8, top + DefaultRowHeight - 4);
        } else if (st == TDataSetState::dsInsert) {
            line(Canvas, X + 2, cy, X + 9, cy);
            line(Canvas, X + 5, cy - 3, X + 5, cy + 4);
            line(Canvas, X + 3, cy - 2, X + 8, cy + 3);
            line(Canvas, X + 8, cy - 2, X + 3, cy + 3);
        } else {
            triangle(Canvas, X + 8, cy, 8, 1);
        }
    }
}

// ---- navigator ----------------------------------------------------------------------

const char* NavigateBtnName(TNavigateBtn b) {
    static const char* const names[] = {"First", "Prior", "Next", "Last", "Insert",
                                        "Delete", "Edit", "Post", "Cancel", "Refresh"};
    // The names follow the button enum's order; the index must be a valid button.
    return names[size_t(b)];
}

void TNavDataLink::ActiveChanged() { FNav->UpdateButtons(); }
void TNavDataLink::DataSetChanged() { FNav->UpdateButtons(); }
void TNavDataLink::EditingChanged() { FNav->UpdateButtons(); }

TDBNavigator::TDBNavigator(rtl::TComponent* owner) : vcl::TWinControl(owner), FDataLink(this) {}

TDBNavigator::~TDBNavigator() { FDataLink.SetDataSource(nullptr); }

void TDBNavigator::UpdateButtons() {
    TDataSet* ds = FDataLink.DataSet();
    // Every button is disabled while the navigator is disabled or has no active dataset.
    const bool active = Enabled() && FDataLink.Active() && ds;
    const bool up = active && !ds->Bof();
    const bool down = active && !ds->Eof();
    const bool canModify = active && ds->CanModify();
    const bool isEditing = active && editing(ds);
    using B = TNavigateBtn;
    FEnabled[size_t(B::nbFirst)] = up;
    FEnabled[size_t(B::nbPrior)] = up;
    FEnabled[size_t(B::nbNext)] = down;
    FEnabled[size_t(B::nbLast)] = down;
    FEnabled[size_t(B::nbInsert)] = canModify;
    // Delete needs a record: at both the start and the end the dataset is treated as empty.
    FEnabled[size_t(B::nbDelete)] = canModify && !(ds->Bof() && ds->Eof());
    FEnabled[size_t(B::nbEdit)] = canModify && !isEditing;
    FEnabled[size_t(B::nbPost)] = canModify && isEditing;
    FEnabled[size_t(B::nbCancel)] = canModify && isEditing;
    FEnabled[size_t(B::nbRefresh)] = active && !isEditing;
}

void TDBNavigator::BtnClick(TNavigateBtn b) {
    // Enabling is recomputed before acting, so a button disabled since the last update does
    // nothing.
    UpdateButtons();
    TDataSet* ds = FDataLink.DataSet();
    if (!ds || !FEnabled[size_t(b)]) return;
    switch (b) {
        case TNavigateBtn::nbFirst: ds->First(); break;
        case TNavigateBtn::nbPrior: ds->Prior(); break;
        case TNavigateBtn::nbNext: ds->Next(); break;
        case TNavigateBtn::nbLast: ds->Last(); break;
        case TNavigateBtn::nbInsert: ds->Insert(); break;
        case TNavigateBtn::nbDelete:
            if (!ConfirmDelete ||
                vcl::MessageDlg(SDeleteRecordQuestion, vcl::TMsgDlgType::mtConfirmation, vcl::mbOKCancel) == vcl::mrOk)
                ds->Delete();
            break;
        case TNavigateBtn::nbEdit: ds->Edit(); break;
        case TNavigateBtn::nbPost: ds->Post(); break;
        case TNavigateBtn::nbCancel: ds->Cancel(); break;
        case TNavigateBtn::nbRefresh: ds->Refresh(); break;
    }
    // Recomputed afterwards, since the action may have moved or changed the record.
    UpdateButtons();
}

int TDBNavigator::ButtonAt(int x, int y) const {
    // Also -1 when the navigator is narrower than its button count, so every button would be under
    // a pixel wide.
    if (x < 0 || y < 0 || x >= Width || y >= Height || Width < NavigatorButtonCount) return -1;
    // Equal shares of the width; e.g. with 10 buttons, Width 200 and x=57, 570/200 gives button 2.
    // The min keeps the index within the buttons.
    return std::min(NavigatorButtonCount - 1, x * NavigatorButtonCount / Width);
}

void TDBNavigator::ClickAt(int x, int y) {
    const int b = ButtonAt(x, y);
    if (b >= 0) BtnClick(TNavigateBtn(b));
}

void TDBNavigator::Describe(std::string& out, int indent) const {
    vcl::TWinControl::Describe(out, indent);
    const_cast<TDBNavigator*>(this)->UpdateButtons();
    std::string text;
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        text.append(i ? " " : "").append(NavigateBtnName(TNavigateBtn(i)));
        if (!FEnabled[i]) text += "(disabled)";
    }
    out += std::string(size_t(indent + 1) * 2, ' ') + "buttons: " + text + "\n";
}

void TDBNavigator::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    UpdateButtons();
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = vcl::clBtnFace;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        // Edges come from the same integer division as ButtonAt, so the boxes meet without gaps
        // and a click lands in the box drawn.
        const int l = X + i * Width / NavigatorButtonCount, r = X + (i + 1) * Width / NavigatorButtonCount;
        const vcl::TRect box = vcl::Rect(l, Y, r, Y + Height);
        bevel(Canvas, box);
        // Disabled buttons draw their glyph in a different pen colour; the bevel is the same.
        Canvas.Pen.Color = FEnabled[i] ? kGlyph : kGlyphDisabled;
        const int cx = (l + r) / 2, cy = Y + Height / 2;
        switch (TNavigateBtn(i)) {
            case TNavigateBtn::nbFirst:
                line(Canvas, cx - 4, cy - 4, cx - 4, cy + 5);
                triangle(Canvas, cx - 2, cy, 9, -1);
                break;
            case TNavigateBtn::nbPrior: triangle(Canvas, cx - 2, cy, 9, -1); break;
            case TNavigateBtn::nbNext: triangle(Canvas, cx + 2, cy, 9, 1); break;
            case TNavigateBtn::nbLast:
                triangle(Canvas, cx + 2, cy, 9, 1);
                line(Canvas, cx + 4, cy - 4, cx + 4, cy + 5);
                break;
            case TNavigateBtn::nbInsert:
                for (int d = 0; d < 2; ++d) {
                    line(Canvas, cx - 4, cy + d, cx + 5, cy + d);
                    line(Canvas, cx + d, cy - 4, cx + d, cy + 5);
                }
                break;
            case TNavigateBtn::nbDelete:
                for (int d = 0; d < 2; ++d) line(Canvas, cx - 4, cy + d, cx + 5, cy + d);
                break;
            case TNavigateBtn::nbEdit:
                line(Canvas, cx - 3, cy + 4, cx + 4, cy - 3);
                line(Canvas, cx - 2, cy + 4, cx + 5, cy - 3);
                line(Canvas, cx - 4, cy + 5, cx - 2, cy + 5);
                break;
            case TNavigateBtn::nbPost:
                for (int d = 0; d < 2; ++d) {
                    line(Canvas, cx - 4, cy + d, cx - 1, cy + 3 + d);
                    line(Canvas, cx - 1, cy + 3 + d, cx + 5, cy - 3 + d);
                }
                break;
            case TNavigateBtn::nbCancel:
                for (int d = 0; d < 2; ++d) {
                    line(Canvas, cx - 4 + d, cy - 4, cx + 5 + d, cy + 5);
                    line(Canvas, cx + 4 + d, cy - 4, cx - 5 + d, cy + 5);
                }
                break;
            case TNavigateBtn::nbRefresh:
                line(Canvas, cx - 4, cy - 3, cx + 3, cy - 3);
                line(Canvas, cx + 3, cy - 3, cx + 3, cy + 3);
                line(Canvas, cx + 3, cy + 3, cx - 3, cy + 3);
                triangle(Canvas, cx - 5, cy + 3, 6, -1);
                break;
        }
    }
}

}  // namespace db
