// Standard dialog controls as headless models that paint themselves as the system draws
// them: group boxes, static text that wraps, push buttons, one-line edits, drop-down lists,
// check boxes, radio buttons, bevels and a page control with its tab sheets.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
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
    // Its accelerator focuses its first control that Tab reaches.
    bool DialogChar(char Key) override;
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

// A button with a modal result closes its form with it. Focused, Space and Enter press it.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    std::string ClassName() const override { return "TButton"; }
    TModalResult ModalResult = mrNone;
    bool Default = false;
    bool Cancel = false;
    void Click() override;
    bool KeyDown(uint16_t key, uint8_t shift) override;
    bool WantChars() const override { return false; }
    // Its accelerator presses it.
    bool DialogChar(char Key) override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
};

// The text of a one-line field with its caret and selection, as the usual keys edit it:
// Left/Right/Home/End move (with Shift they select), Backspace and Delete delete, Ctrl+A
// selects all, Ctrl+C/X/V copy, cut and paste through the clipboard, typed characters
// replace the selection. Offsets are bytes at whole UTF-8 characters; a character typed as
// its UTF-8 bytes one key at a time goes in when its last byte comes.
struct TLineEditor {
    std::string Text;
    size_t Caret = 0;
    size_t Anchor = 0;  // the selection is from Anchor to Caret
    size_t MaxLength = 0;
    // The length MaxLength limits, measured by the owner (a table's field counts in its code
    // page); bytes when unset. A character either fits whole or is refused.
    std::function<size_t(std::string_view)> Measure;
    bool Secret = false;  // a password: never copied out
    size_t SelStart() const { return std::min(Caret, Anchor); }
    size_t SelEnd() const { return std::max(Caret, Anchor); }
    // A new text, the caret after it and nothing selected.
    void Assign(const std::string& value);
    void SelectAll() { Anchor = 0; Caret = Text.size(); }
    // Replaces the selection (cut to MaxLength).
    void Insert(const std::string& text);
    // True when the key was one of the field's; the text may have changed.
    bool KeyDown(uint16_t key, uint8_t shift);
    bool KeyPress(char key);
    // The caret to the character nearest a point that far from the text's start.
    void CaretAt(TCanvas& Canvas, const std::string& shown, int x, bool extend);
    // What a double click at that point selects: the word, or the run of spaces or other
    // characters, under it (the last run right of the text); a password all of it.
    void SelectWordAt(TCanvas& Canvas, const std::string& shown, int x);
    // Paints the shown text (one mark per character of a password) at (X, Y), clipped to
    // Clip, scrolled so that the caret shows; with Focus the selection highlighted and the
    // caret.
    void Paint(TCanvas& Canvas, const TRect& Clip, int X, int Y, const std::string& shown, bool Focus);
    // Where shown text starts, scrolled so that the caret shows in a field Width wide.
    int ScrollFor(TCanvas& Canvas, const std::string& shown, int Width) const;

private:
    // Bytes of text's first whole characters that fit in room by the measure.
    size_t fitting(const std::string& text, size_t room) const;
    std::string FPartial;  // the bytes typed so far of a character
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    std::string ClassName() const override { return "TEdit"; }
    // Bytes kept of a text (0: no limit); a longer text is cut at a whole character.
    size_t MaxLength = 0;
    // Shown in place of every character when set, as a password field does.
    char PasswordChar = 0;
    bool ReadOnly = false;
    TNotifyEvent OnChange;
    const std::string& Text() const { return FEditor.Text; }
    void SetText(const std::string& value);
    // The text as painted.
    std::string ShownText() const;
    size_t SelStart() const { return FEditor.SelStart(); }
    size_t SelLength() const { return FEditor.SelEnd() - FEditor.SelStart(); }
    void SelectAll() { FEditor.SelectAll(); }
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return "Text: " + ShownText(); }
    bool SetValueText(const std::string& text) override;
    bool KeyDown(uint16_t key, uint8_t shift) override;
    void KeyPress(char& key) override;
    // A click puts the caret at the character under the point; a drag selects; a double
    // click selects the word there.
    void ClickAt(int X, int Y) override;
    void DblClick() override;
    bool MouseDown(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    // Taking the focus by Tab selects the whole text, as the system's field does.
    void DoEnter() override;

private:
    void Edited(const std::string& before);
    void caretTo(int X, bool extend);
    TLineEditor FEditor;
    bool FDragging = false, FMouseSet = false, FSecondPress = false;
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
    // Runs when the text changed (typed or chosen); OnSelect when the user chose an item.
    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;
    // Items the drop-down list shows at most before it scrolls.
    int DropDownCount = 8;
    bool DroppedDown() const { return FDropped; }
    // Opens or closes the list (only with the focus: the list belongs to the focused box).
    void SetDroppedDown(bool value);
    // The item the open list highlights.
    int HotIndex() const { return FHot; }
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
    // Alt+Down and F4 open and close the list; with it open Up/Down move through the
    // items, Enter picks, Esc closes; closed, Up/Down choose the next item. A csDropDown box
    // edits its text as an edit field does.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    void KeyPress(char& key) override;
    // A click on the arrow (anywhere on a csDropDownList box) opens or closes the list; on
    // the text of a csDropDown box it puts the caret there.
    void ClickAt(int X, int Y) override;
    TRect PopupRect() const override;
    void PaintPopup(TCanvas& Canvas, int X, int Y) override;
    void PopupClick(int X, int Y, bool Inside) override;
    void DoExit() override { SetDroppedDown(false); }
    void DoEnter() override;

private:
    // The user's choice of an item: OnChange, then OnSelect.
    void Choose(int index);
    void Edited(const std::string& before);
    bool KeyDownText(uint16_t key, uint8_t shift);
    int ListRows() const;
    TLineEditor FEditor;  // the text of a csDropDown box
    bool FDropped = false;
    int FHot = -1, FTopRow = 0;
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* owner);
    std::string ClassName() const override { return "TCheckBox"; }
    bool Checked = false;
    // A click toggles the box and then runs OnClick.
    void Click() override;
    // Space ticks it, as a click.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    bool WantChars() const override { return false; }
    // Its accelerator focuses and ticks it.
    bool DialogChar(char Key) override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override { return Checked ? "checked" : "unchecked"; }
    // "1" or "0", as the user ticks the box: a new state is a click (OnClick runs).
    bool SetValueText(const std::string& text) override;
};

// Checking a radio button unchecks the other radio buttons on its parent and runs its
// click handler.
class TRadioButton : public TWinControl {
public:
    explicit TRadioButton(TComponent* owner);
    std::string ClassName() const override { return "TRadioButton"; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool value);
    void Click() override;
    // Space checks it; the arrows check and focus the next or previous button of its parent.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    bool WantChars() const override { return false; }
    // Its accelerator focuses and checks it.
    bool DialogChar(char Key) override;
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
