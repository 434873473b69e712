// Standard dialog controls as headless models that paint themselves as the system draws
// them: group boxes, static text that wraps, push buttons, one-line edits, drop-down lists,
// check boxes, radio buttons, bevels and a page control with its tab sheets.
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
    // Shown in place of every character when set, as a password field does.
    char PasswordChar = 0;
    TNotifyEvent OnChange;
    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);
    // The text as painted.
    std::string ShownText() const;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return "Text: " + ShownText(); }
    bool SetValueText(const std::string& text) override;

private:
    std::string FText;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

// The text beside the arrow button: with csDropDownList always the selected item, with
// csDropDown an edit field that also takes text that is none of the items.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    std::string ClassName() const override { return "TComboBox"; }
    TComboBoxStyle Style = TComboBoxStyle::csDropDownList;
    std::vector<std::string> Items;
    int ItemIndex = -1;  // -1: nothing selected
    TNotifyEvent OnChange;
    // The selected item, or the typed text of a csDropDown box; empty when none.
    std::string Text() const;
    // Types the text into a csDropDown box (the item with just that text becomes the
    // selected one); in a csDropDownList box selects the item with that text, if any.
    void SetText(const std::string& value);
    // Selects an item (out of range: none) and runs OnChange, as the user's choice does.
    void Select(int index);
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
    // Any text for a csDropDown box; one of the items (letter case aside) for a list.
    bool SetValueText(const std::string& text) override;

private:
    std::string FText;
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
    // "1" or "0", as the user ticks the box.
    bool SetValueText(const std::string& text) override;
};

// Checking a radio button unchecks the other radio buttons on its parent and runs its
// click handler.
class TRadioButton : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TRadioButton"; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool value);
    void Click() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return FChecked ? "checked" : "unchecked"; }
    bool SetValueText(const std::string& text) override;

private:
    bool FChecked = false;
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
