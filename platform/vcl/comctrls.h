// Common controls: the tool bar with its buttons, the cool bar that holds it in a band,
// the status bar with its panels, the progress bar, the date-time picker and the list view. Buttons bound to actions show the actions'
// images and enabled state as they are at painting time; a disabled button is greyed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/listselection.h"
#include "platform/vcl/scrollbars.h"

namespace vcl {

class TAction;
class TCustomImageList;
class TToolBar;
class TListView;

enum class TToolButtonStyle { tbsButton, tbsSeparator };

class TToolButton : public TControl {
public:
    explicit TToolButton(TComponent* owner) : TControl(owner) {}
    std::string ClassName() const override { return "TToolButton"; }
    TToolButtonStyle Style = TToolButtonStyle::tbsButton;
    TAction* Action = nullptr;
    int ImageIndex = -1;
    int ShownImageIndex() const;
    const std::string& ShownHint() const;
    bool Enabled() const override;
    // Runs the action (or OnClick) when enabled.
    void Click() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

class TToolBar : public TWinControl {
public:
    explicit TToolBar(TComponent* owner);
    std::string ClassName() const override { return "TToolBar"; }
    bool Flat = true;
    bool ShowHint = true;
    TCustomImageList* Images = nullptr;
    int ButtonWidth = 23, ButtonHeight = 22;
    // A button bound to an action, or a separator when action is null, after the others.
    TToolButton* AddButton(const std::string& name, TAction* action);
    // Buttons in a row from the left, in the order they were added.
    void Realign() override;
};

// Bands in a row, each with a grip at its left holding one child control.
class TCoolBar : public TWinControl {
public:
    explicit TCoolBar(TComponent* owner);
    std::string ClassName() const override { return "TCoolBar"; }
    void Realign() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

struct TStatusPanel {
    std::string Text;
    int Width = 50;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);
    std::string ClassName() const override { return "TStatusBar"; }
    std::vector<TStatusPanel> Panels;
    bool SizeGrip = true;
    // The bounds of panel i within the bar; the last one reaches to the size grip.
    TRect PanelRect(int i) const;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

// Filled from the left in the highlight colour by Position between Min and Max.
class TProgressBar : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TProgressBar"; }
    int Min = 0, Max = 100;
    int Position() const { return FPosition; }
    // Kept within Min..Max; only a new position is drawn again.
    void SetPosition(int value);
    int Repaints() const { return FRepaints; }  // how often a new position was drawn
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return "Position: " + std::to_string(FPosition); }

private:
    int FPosition = 0;
    int FRepaints = 0;
};

// A date or time picker: one local moment, of which a form reads the date or the time part.
class TDateTimePicker : public TWinControl {
public:
    explicit TDateTimePicker(TComponent* owner);
    std::string ClassName() const override { return "TDateTimePicker"; }
    int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    // "YYYY-MM-DD hh:mm:ss", as shown.
    std::string DescribeState() const override;
    // A new moment as the user picks it: OnChange runs.
    bool SetValueText(const std::string& text) override;
    TNotifyEvent OnChange;
    // With the focus one part (year, month, day, hour, minute, second) is chosen: Left and
    // Right choose another, Up and Down step it, digits type it.
    int FocusedPart() const { return FPart; }
    bool KeyDown(uint16_t key, uint8_t shift) override;
    void KeyPress(char& key) override;
    void DoEnter() override { FTyped.clear(); }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;

private:
    // Sets a part when the value is one it can take (the day kept within its month).
    bool setPart(int part, int value);
    int FPart = 2;
    std::string FTyped;
};

// ---- list view ----------------------------------------------------------------------------

struct TListColumn {
    std::string Caption;
    int Width = 50;
};

// A row of a list view: its caption, small image and the texts of the columns after the
// first. Selected and Focused go through the view, which tells its OnSelectItem.
class TListItem {
public:
    explicit TListItem(TListView& owner) : FOwner(&owner) {}
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    std::string Caption;
    int ImageIndex = -1;
    std::vector<std::string> SubItems;
    // The program's value for the row (the class library keeps a pointer there).
    intptr_t Data = 0;

    TListView* ListView() const { return FOwner; }
    int Index() const { return FIndex; }
    bool Selected() const;
    // Without MultiSelect, selecting a row deselects the others.
    void SetSelected(bool value);
    bool Focused() const;
    void SetFocused(bool value);

private:
    friend class TListItems;
    friend class TListView;
    TListView* FOwner;
    int FIndex = 0;
};

// The rows of a list view, in the order shown.
class TListItems {
public:
    explicit TListItems(TListView& owner) : FOwner(owner) {}
    TListItems(const TListItems&) = delete;
    TListItems& operator=(const TListItems&) = delete;

    int Count() const { return int(FItems.size()); }
    TListItem& operator[](int i) const { return *FItems.at(size_t(i)); }
    TListItem* Item(int i) const { return FItems.at(size_t(i)).get(); }
    // A new row after the others.
    TListItem* Add();
    void Delete(int i);
    void Clear();

    template <class It>
    struct TIterator {
        It at;
        TListItem& operator*() const { return **at; }
        TIterator& operator++() { ++at; return *this; }
        bool operator!=(const TIterator& o) const { return at != o.at; }
    };
    using TItemsIterator = TIterator<std::vector<std::unique_ptr<TListItem>>::const_iterator>;
    TItemsIterator begin() const { return {FItems.begin()}; }
    TItemsIterator end() const { return {FItems.end()}; }

private:
    friend class TListView;
    void Renumber(size_t from = 0);
    TListView& FOwner;
    std::vector<std::unique_ptr<TListItem>> FItems;
};

// The report style of the system's list view: a header of columns over rows of a caption
// with its small image and the columns' texts, a vertical scroll bar while the rows do not
// all fit and a horizontal one while the columns are wider than the list (Shift with the
// wheel scrolls sideways too). The mouse and the keys work it as on the desktop: a press selects the row alone,
// with Ctrl toggles it, with Shift selects the range from the row the selection started at
// (Ctrl+Shift adds it); the arrows, Home, End, Page Up and Page Down move the focused row
// and select it alone, with Shift extend the range, with Ctrl only move the focus; Space
// selects the focused row (Ctrl+Space toggles it) and Ctrl+A selects every row. Without
// MultiSelect one row at most is selected whatever the keys held. A click on a header
// column runs OnColumnClick; a press on the divider at a header column's right edge sizes
// the column by dragging; the wheel scrolls three rows a notch.
class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;
    std::string ClassName() const override { return "TListView"; }

    std::vector<TListColumn> Columns;
    TListItems Items{*this};
    bool MultiSelect = false;
    // The whole row shows its selection, not only its caption.
    bool RowSelect = false;
    const TCustomImageList* SmallImages = nullptr;

    std::function<void(TObject* Sender, int Column)> OnColumnClick;
    std::function<void(TObject* Sender, TListItem* Item, bool Selected)> OnSelectItem;

    // The view keeps the selected rows apart, so that a change of the selection costs the
    // same for each row it changes, however many rows there are, and the count is at hand.
    int SelCount() const { return FSel.SelCount(); }
    // The first selected row, null for none.
    TListItem* Selected() const;
    // How many rows the selection's changes and questions have looked at, to see that the
    // work follows the rows changed.
    int64_t SelectionVisits() const { return FSel.Visits(); }
    // The row the keys move from, null for none.
    TListItem* ItemFocused() const { return FSel.Focused() >= 0 ? Items.Item(FSel.Focused()) : nullptr; }
    void SetItemFocused(TListItem* item);
    void SelectAll();
    void ClearSelection();
    // The user clicks a column header.
    void ColumnClick(int column);
    // Sorts the rows by a comparison answering <0, 0 or >0; equal rows keep their order.
    void CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare);
    // The row under a point of the control, null for none.
    TListItem* GetItemAt(int X, int Y) const;
    // The first row shown below the header; the last row stops at the bottom.
    int TopIndex() const;
    void SetTopIndex(int index);
    // Rows wholly inside the control below the header (and above the horizontal bar).
    int VisibleRowCount() const;
    // How far the columns are scrolled to the left, in pixels; the last column stops at
    // the right edge.
    int ScrollLeft() const;
    void SetScrollLeft(int pixels);
    // Scrolls so that the row shows wholly.
    void MakeVisible(int index);
    // The height of a row and of the header.
    static constexpr int RowHeight = 17, HeaderHeight = 19;
    // The column whose divider (its header's right edge) is near a point of the control,
    // -1 for none.
    int DividerAt(int X, int Y) const;

    bool MouseDown(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    // A click on the header clicks that column; on a row or below the rows it selects as a
    // plain press does, unless a press there has just done so.
    void ClickAt(int X, int Y) override;
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;
    bool KeyDown(uint16_t Key, uint8_t Shift) override;

    void Describe(std::string& out, int indent) const override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;

private:
    friend class TListItem;
    friend class TListItems;
    // The row's selection changed or not; OnSelectItem hears of a change.
    void SetItemSelected(TListItem& item, bool value);
    // The selection as a press or a key with those keys held leaves it on row index.
    void PickRow(int index, uint8_t Shift, bool toggle);
    // The selection with the view's MultiSelect.
    TListSelection& Sel();
    void UpdateBar();
    int RowsWidth() const;
    int ColumnsWidth() const;
    bool hasVertBar() const;
    bool hasHorzBar() const;
    // Where the rows end at the bottom: above the horizontal bar.
    int RowsBottom() const;

    TListSelection FSel;
    int FTopIndex = 0, FScrollLeft = 0;
    TOwnScrollBar FBar{false}, FHorzBar{true};
    bool FPressed = false;  // a press selected already: the click that ends it does nothing more
    int FSizing = -1;       // the column being sized by its divider
    int FSizingFrom = 0, FSizingWidth = 0;  // where the press came, and the column's width then
    bool FResized = false;  // a column was sized by the user
};

}  // namespace vcl
