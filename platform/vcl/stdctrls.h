// Standard dialog controls as headless models that paint themselves as the system draws
// them: group boxes, static text that wraps, push buttons, one-line edits, drop-down lists,
// check boxes, bevels and a page control with its tab sheets.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace vcl {

// A control owned by owner, placed on parent with its caption and bounds.
template <class T>
T* MakeControl(TComponent* owner, TWinControl* parent, const char* name, const std::string& caption, int l, int t,
               int w, int h) {
    T* c = new T(owner);
    c->SetName(name);
    c->Caption = caption;
    c->SetBounds(l, t, w, h);
    c->SetParent(parent);
    return c;
}

class TButton;

// The panel along a dialog's bottom with its "&OK" (default, closes with OK) and "&Cancel"
// (closes with Cancel, also on Escape) buttons at the right.
TPanel* AddOkCancelPanel(TCustomForm& Form, TButton*& Ok, TButton*& Cancel);

class TGroupBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TGroupBox"; }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

// Text on the parent's background, broken into lines at spaces to fit the control's width.
class TStaticText : public TControl {
public:
    using TControl::TControl;
    std::string ClassName() const override { return "TStaticText"; }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    // The caption's lines as painted.
    std::vector<std::string> WrappedLines(TCanvas& Canvas) const;
};

// A button with a modal result closes its form with it.
class TButton : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TButton"; }
    TModalResult ModalResult = mrNone;
    bool Default = false;
    bool Cancel = false;
    void Click() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    std::string ClassName() const override { return "TEdit"; }
    // Bytes kept of a text (0: no limit); a longer text is cut at a whole character.
    size_t MaxLength = 0;
    TNotifyEvent OnChange;
    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return "Text: " + FText; }

private:
    std::string FText;
};

// A drop-down list: the selected item shown beside the arrow button.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    std::string ClassName() const override { return "TComboBox"; }
    std::vector<std::string> Items;
    int ItemIndex = -1;  // -1: nothing selected
    TNotifyEvent OnChange;
    // The selected item, empty when none.
    std::string Text() const;
    // Selects an item (out of range: none) and runs OnChange, as the user's choice does.
    void Select(int index);
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
};

class TCheckBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TCheckBox"; }
    bool Checked = false;
    // A click toggles the box and then runs OnClick.
    void Click() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return Checked ? "checked" : "unchecked"; }
};

// A sunken frame.
class TBevel : public TControl {
public:
    using TControl::TControl;
    std::string ClassName() const override { return "TBevel"; }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

class TTabSheet : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TTabSheet"; }
};

// Tabs along the top and the active sheet below them; sheets are its children.
class TPageControl : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TPageControl"; }
    int ActivePageIndex = 0;
    TTabSheet* AddPage(const char* name, const std::string& caption);
    void Realign() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

}  // namespace vcl
