// The plain controls the archive viewer and its dialogs are made of, as headless models:
// a report-style list view, actions with the buttons bound to them, edits, check and radio
// buttons, an editable combo box, group boxes and a progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace archiveviewer {

// Text in the control's font at (x, y) of the canvas, clipped to the rectangle.
void DrawControlText(vcl::TCanvas& canvas, const vcl::TFont& font, int x, int y, const vcl::TRect& clip,
                     const std::string& text, bool enabled = true);

class TAction : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
    std::string Caption;
    std::string Hint;
    int ImageIndex = -1;
    bool Enabled = true;
    rtl::TNotifyEvent OnExecute;
    // True when the action ran a handler.
    bool Execute();
};

// A flat button showing its action's caption; a click runs the action when it is enabled.
class TSpeedButton : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    TAction* Action = nullptr;
    bool Enabled() const override { return Action ? Action->Enabled : vcl::TControl::Enabled(); }
    void Click() override;
    std::string ClassName() const override { return "TSpeedButton"; }
    std::string DescribeState() const override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

struct TListColumn {
    std::string Caption;
    int Width = 50;
};

struct TListItem {
    std::string Caption;
    int ImageIndex = -1;
    std::vector<std::string> SubItems;
    std::vector<int64_t> SortKeys;  // one per sub-item
    bool Selected = false;
    int Data = -1;                  // the entry the row stands for
};

class TListView : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    std::vector<TListColumn> Columns;
    std::vector<TListItem> Items;
    bool MultiSelect = true;

    std::function<void(rtl::TObject* Sender, int Column)> OnColumnClick;
    std::function<void(rtl::TObject* Sender, int Item, bool Selected)> OnSelectItem;

    void Clear();
    int SelCount() const;
    // The user clicks a column header.
    void ColumnClick(int column);
    // The user selects or deselects a row (without MultiSelect, selecting deselects the others).
    void SelectItem(int index, bool selected);
    // A click on a column header sorts by it; on a row selects that row alone; below the
    // rows deselects them all.
    void ClickAt(int X, int Y) override;
    // Sorts the rows by a comparison answering <0, 0 or >0; equal rows keep their order.
    void CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare);

    std::string ClassName() const override { return "TListView"; }
    void Describe(std::string& out, int indent) const override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

class TEdit : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    std::string Text;
    char PasswordChar = 0;
    std::string ClassName() const override { return "TEdit"; }
    std::string DescribeState() const override;
    bool SetValueText(const std::string& text) override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

class TComboBox : public TEdit {
public:
    using TEdit::TEdit;
    bool DropDownList = false;  // the text is always one of the items
    rtl::TStringList Items;
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int i);
    std::string ClassName() const override { return "TComboBox"; }
    std::string DescribeState() const override;
    // A drop-down list takes only one of its items.
    bool SetValueText(const std::string& text) override;

private:
    int FItemIndex = -1;
};

class TCheckBox : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    bool Checked = false;
    std::string ClassName() const override { return "TCheckBox"; }
    std::string DescribeState() const override { return Checked ? "checked" : ""; }
    bool SetValueText(const std::string& text) override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

// Checking a radio button unchecks its siblings and runs its click handler.
class TRadioButton : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    bool Checked() const { return FChecked; }
    void SetChecked(bool value);
    void Click() override { SetChecked(true); }
    std::string ClassName() const override { return "TRadioButton"; }
    std::string DescribeState() const override { return FChecked ? "checked" : ""; }
    bool SetValueText(const std::string& text) override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;

private:
    bool FChecked = false;
};

class TGroupBox : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    std::string ClassName() const override { return "TGroupBox"; }
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

class TProgressBar : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    int Min = 0, Max = 100;
    int Position() const { return FPosition; }
    void SetPosition(int value);
    int Repaints() const { return FRepaints; }  // how often a new position was drawn
    std::string ClassName() const override { return "TProgressBar"; }
    std::string DescribeState() const override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;

private:
    int FPosition = 0;
    int FRepaints = 0;
};

}  // namespace archiveviewer

namespace archiveviewer {

// A label that paints its caption (the "&" of an accelerator left out).
class TLabel : public vcl::TLabel {
public:
    using vcl::TLabel::TLabel;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

}  // namespace archiveviewer
