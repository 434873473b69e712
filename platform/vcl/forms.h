// Controls and forms as headless models: properties, events, bounds and children, with
// the user's actions (click, key press, activation, painting) driven by calls. A form can
// describe itself as text for the host's dump.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/graphics/graphics.h"
#include "platform/vcl/scrollbars.h"

namespace vcl {

using rtl::TComponent;
using rtl::TNotifyEvent;
using rtl::TObject;



enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
// One notch of the wheel, and the lines a notch scrolls (the system's default).
constexpr int WHEEL_DELTA = 120, WheelScrollLines = 3;
// The lines a turn of the wheel scrolls, positive towards the end (the wheel turned towards
// the user); a control with a line step of its own passes it as perNotch.
inline int WheelLines(int WheelDelta, int perNotch = WheelScrollLines) { return -WheelDelta * perNotch / WHEEL_DELTA; }

class TWinControl;
class TPopupMenu;
class TAction;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* p);

    int Left = 0, Top = 0, Width = 0, Height = 0;
    void SetBounds(int l, int t, int w, int h) { Left = l; Top = t; Width = w; Height = h; }
    TAlign Align = TAlign::alNone;
    std::string Caption;
    std::string Hint;
    TColor Color = clBtnFace;
    int Cursor = 0;
    bool ParentFont = true;
    TFont Font;

    virtual bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v) { FVisible = v; }
    virtual bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v) { FEnabled = v; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    virtual void Click() { if (OnClick) OnClick(this); }
    virtual void DblClick() { if (OnDblClick) OnDblClick(this); }
    // A click at a point of the control's own area.
    virtual void ClickAt(int /*X*/, int /*Y*/) { Click(); }
    // The pointer at a point of the control's own area (shift states as KeyDown's): a button
    // pressed or released, a move (a drag while the button is down goes to the control that
    // took the press) and the wheel (120 a notch, away from the user positive); true when
    // the control took it.
    virtual bool MouseDown(TMouseButton /*Button*/, uint8_t /*Shift*/, int /*X*/, int /*Y*/) { return false; }
    virtual bool MouseMove(uint8_t /*Shift*/, int /*X*/, int /*Y*/) { return false; }
    virtual bool MouseUp(TMouseButton /*Button*/, uint8_t /*Shift*/, int /*X*/, int /*Y*/) { return false; }
    virtual bool MouseWheel(int /*WheelDelta*/, uint8_t /*Shift*/, int /*X*/, int /*Y*/) { return false; }

    // The class name shown in dumps ("TScrollBox").
    virtual std::string ClassName() const { return "TControl"; }
    // Adds lines "ClassName Name (l,t,w,h) extra..." for this control and its children.
    virtual void Describe(std::string& out, int indent) const;
    // Extra facts about the control's state for dumps ("Picture: 64x48 GIF").
    virtual std::string DescribeState() const { return {}; }
    // Takes a value as the user would type or choose it (an edit's text, a list's item,
    // "1" or "0" for a check box); false when the control holds no such value.
    virtual bool SetValueText(const std::string& /*text*/) { return false; }
    // Alt with a character (in capitals) on the form: the control whose caption marks it
    // with "&" acts (a button is pressed, a check box ticked, a label's FocusControl
    // focused...) and gives true; a window control asks its children first.
    virtual bool DialogChar(char /*Key*/) { return false; }

    // The menu a right click shows.
    TPopupMenu* PopupMenu = nullptr;
    // Asks for the control to be painted again: a window showing its form repaints at the
    // loop's next turn, or at the next ProcessMessages of a long operation. Controls whose
    // properties are plain fields have no other way to say they changed.
    void Invalidate();
    // Paints the control with its top-left corner at (X, Y) of the canvas; a window control
    // fills its area with its colour and then paints its visible children, each clipped to
    // its own bounds and to the parent's.
    virtual void PaintTo(TCanvas& Canvas, int X, int Y);
    // The area children are placed in, in the control's own coordinates.
    virtual TRect ClientRect() const { return Rect(0, 0, Width, Height); }
    // Sets the bounds of aligned children from the client area (alClient fills what is left
    // after alTop, alBottom, alLeft and alRight children took their sides).
    virtual void Realign() {}

private:
    friend class TWinControl;
    TWinControl* FParent = nullptr;
    bool FVisible = true;
    bool FEnabled = true;
};

class TWinControl : public TControl {
public:
    using TControl::TControl;
    // Frees the controls it is parent of, as the class library does.
    ~TWinControl() override;
    int ControlCount() const { return int(FControls.size()); }
    TControl* Controls(int i) const { return FControls.at(size_t(i)); }
    std::string ClassName() const override { return "TWinControl"; }
    void Describe(std::string& out, int indent) const override;
    TKeyPressEvent OnKeyPress;
    // A key typed while this control has the focus.
    virtual void KeyPress(char& key) { if (OnKeyPress) OnKeyPress(this, key); }
    // A key down (virtual-key code, shift states 1 Shift, 2 Alt, 4 Ctrl); true when handled.
    virtual bool KeyDown(uint16_t /*key*/, uint8_t /*shift*/) { return false; }
    // It takes typed characters (a field, a list that searches as the user types). With the
    // focus on a control that does not (a button, a check box), a plain letter or digit is an
    // accelerator, as with Alt.
    virtual bool WantChars() const { return true; }
    bool DialogChar(char Key) override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    void Realign() override;
    // The topmost visible child under a point of the client area (children show only
    // there); none elsewhere.
    TControl* ChildAt(int X, int Y) const;
    // Goes to the topmost visible child under the point (nowhere when that child is
    // disabled), else to the control itself.
    void ClickAt(int X, int Y) override;
    // The deepest visible control under a point of the client area, the control itself when
    // no child is there; X and Y come back in that control's own coordinates.
    TControl* ControlAtPoint(int& X, int& Y);

    // Takes the focus by the Tab key (in the order the controls were placed on their
    // parents, depth first) and by a click.
    bool TabStop = false;
    // It and its parents are visible and enabled.
    bool CanFocus() const;
    // It is its form's focused control.
    bool Focused() const;
    // Gives it the focus on its form.
    void SetFocus();
    // The focus came (Enter) or went (Exit).
    virtual void DoEnter() {}
    virtual void DoExit() {}
    // A part the control shows over the others while it is open (a dropped-down list), in
    // its own coordinates; empty when none. It paints after everything else on the form and
    // takes the next click anywhere on the form (inside: a point of it; outside: closes it).
    virtual TRect PopupRect() const { return TRect{}; }
    virtual void PaintPopup(TCanvas& /*Canvas*/, int /*X*/, int /*Y*/) {}
    virtual void PopupClick(int /*X*/, int /*Y*/, bool /*Inside*/) {}

private:
    friend class TControl;
    std::vector<TControl*> FControls;
};

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPrintScale { poNone, poProportional, poPrintToFit };
using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                       mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// A form's own properties as the class library keeps them. Where the class library only
// stores a value, so does this model.
class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner);
    std::string ClassName() const override { return "TForm"; }

    bool AutoScroll = true;
    bool AutoSize = false;
    bool KeyPreview = false;
    int PixelsPerInch = 96;
    TPrintScale PrintScale = TPrintScale::poProportional;
    bool Scaled = true;
    bool DropTarget = false;
    std::string HelpFile;
    bool DoubleBuffered = false;
    TBiDiMode BiDiMode = TBiDiMode::bdLeftToRight;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    TModalResult ModalResult = mrNone;
    // The form lives inside a window its container gives it (an ActiveX control in its
    // host's site): showing it makes no window of its own.
    bool InPlace = false;

    bool Active() const { return FActive; }
    // The control that has the focus: keys go to it.
    TWinControl* ActiveControl = nullptr;

    TNotifyEvent OnActivate;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnPaint;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;

    // Runs the OnCreate handler: the last step of creating a form from its resource.
    void DoCreate() { if (OnCreate) OnCreate(this); }
    // Runs OnDestroy: the first step of freeing a form.
    void DoDestroy() { if (OnDestroy) OnDestroy(this); }
    void Activate();
    void Deactivate();
    // Paints the form (OnPaint) as a repaint would.
    virtual void Paint() { if (OnPaint) OnPaint(this); }
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    void SetVisible(bool v) override;
    // Runs the form modally through the dialog service; returns its modal result.
    virtual TModalResult ShowModal();
    // Asked before the form closes, by Close and by the window's close box: false keeps
    // it open. Runs OnCloseQuery, whose CanClose comes in true.
    std::function<void(rtl::TObject* Sender, bool& CanClose)> OnCloseQuery;
    virtual bool CloseQuery();
    void Close();

    void Describe(std::string& out, int indent) const override;

    // Gives the focus to a control of the form (null: the form itself); the control that
    // had it runs DoExit, the new one DoEnter.
    void FocusControl(TWinControl* Control);
    // The controls Tab goes through, in order: tab stops that can take the focus; of the
    // radio buttons of one parent only the checked one (the first one when none is), and the
    // focused one.
    std::vector<TWinControl*> TabList() const;
    // Moves the focus to the next control of the tab list (the previous one when not
    // Forward), round the form.
    void SelectNext(bool Forward = true);
    // The focus on the first control of the tab list, unless a control of the form has it.
    void FocusFirstControl();
    // The user's key on the form, as a window delivers it and the headless programs give
    // it: the form first with KeyPreview, then the focused control; a key neither takes
    // works the dialog: Tab and Shift+Tab move the focus, Enter presses the default button,
    // Esc the cancel button, and Alt with a letter or digit (the letter alone when the
    // focused control takes no characters) the control whose caption marks it (see
    // DialogChar). Alt alone (VK_MENU, as a window gives it when Alt is released with no
    // other key between) and F10 put the menu bar in use; while a menu bar is in use it
    // takes every key. True when something took the key.
    bool UserKeyDown(uint16_t Key, uint8_t Shift);
    // A typed character: to the form with KeyPreview (or when nothing has the focus), then
    // to the focused control.
    void UserKeyPress(char Key);
    // A key down and, when nothing took it, the character it types that no text brings
    // (Backspace, Tab, Enter, Esc, Ctrl with a letter). True when the key down was taken.
    bool UserKey(uint16_t Key, uint8_t Shift);
    // A press of the mouse at a point of the form: the control there takes the focus when it
    // can (a tab stop, or its nearest parent that is one).
    void FocusAt(int X, int Y);
    // A click on the form: an open popup part (a dropped-down list) takes it; else the
    // control under the point takes the focus when it can, and then the click. A menu bar
    // in use is left.
    void ClickAt(int X, int Y) override;
    // Paints an open popup part over the form.
    void PaintTo(TCanvas& Canvas, int X, int Y) override;

private:
    bool FActive = false;
};

// The form a control is on (null: none).
TCustomForm* GetParentForm(const TControl* Control);
// The control's top-left corner in its form's coordinates.
TPoint ControlOrigin(const TControl* Control);
// The character a key types that no text event brings: Backspace, Tab, Enter, Esc and Ctrl
// with a letter; 0 for others.
char ControlChar(uint16_t Key, uint8_t Shift);
// A key that can be a caption's accelerator: a letter or a digit.
bool IsAccelKey(uint16_t Key);

// Virtual-key codes the controls take.
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                   VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
                   VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F4 = 0x73,
                   VK_F10 = 0x79, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_MENU = 0x12;
// Shift states of KeyDown and the mouse.
constexpr uint8_t kShift = 1, kAlt = 2, kCtrl = 4;

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
};

// Plain controls the forms use.
class TPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TPanel"; }
};

enum class TScrollBarKind { sbHorizontal, sbVertical };

class TScrollBox;

// One of a scroll box's bars. Position is the offset of the children's extent at the box's
// client origin, from 0 to Range less the client size; a new position moves the children.
class TControlScrollBar {
public:
    TControlScrollBar(TScrollBox& control, TScrollBarKind kind) : FControl(control), FKind(kind) {}
    TControlScrollBar(const TControlScrollBar&) = delete;
    TControlScrollBar& operator=(const TControlScrollBar&) = delete;

    TScrollBarKind Kind() const { return FKind; }
    // The pixels an arrow button scrolls (a line).
    int Increment = 8;
    int Position() const { return FPosition; }
    // Clamped to 0..Range less the client size.
    void SetPosition(int Value);
    // The children's extent in this direction (0 without AutoScroll).
    int Range() const;
    bool IsScrollBarVisible() const;

private:
    friend class TScrollBox;
    TScrollBox& FControl;
    TScrollBarKind FKind;
    int FPosition = 0;
};

// With AutoScroll, a scroll bar appears on each side the children reach past, and the
// children scroll under the client area: the arrow buttons scroll a line, the track a page,
// the thumb follows a drag, and the wheel scrolls down (sideways with Shift). Children that
// are not aligned make the range; scrolling moves them, as the class library does.
class TScrollBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TScrollBox"; }
    bool AutoScroll = true;
    TControlScrollBar HorzScrollBar{*this, TScrollBarKind::sbHorizontal};
    TControlScrollBar VertScrollBar{*this, TScrollBarKind::sbVertical};
    struct TScrollBars {
        bool Horizontal = false, Vertical = false;
        int ContentWidth = 0, ContentHeight = 0;  // the children's extent
        int ClientWidth = 0, ClientHeight = 0;    // what the bars leave
    };
    // The bars the box shows for its children as they are now.
    TScrollBars ScrollBars() const;
    TRect ClientRect() const override;
    // Moves the children that make the range (a view scrolled by -DeltaX, -DeltaY).
    void ScrollBy(int DeltaX, int DeltaY);
    // Aligns the children in the client area and keeps the positions within the range,
    // which may have shrunk.
    void Realign() override;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    // On a bar: a press scrolls (an arrow a line, the track a page) or takes the thumb,
    // which moves follow until the release.
    bool MouseDown(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;
    // A click on a bar is a press and a release there; elsewhere it goes to the children.
    void ClickAt(int X, int Y) override;
    // The positions, when scrolled.
    std::string DescribeState() const override;

private:
    // The parts of one bar along its length, from the box's edge.
    TScrollBarLayout Layout(const TControlScrollBar& Bar, const TScrollBars& Bars) const;
    // The bar under a point of the box, and the point's place along it.
    TControlScrollBar* BarAt(int X, int Y, int& Along);
    TControlScrollBar* FDragBar = nullptr;
    int FDragFrom = 0, FDragThumb = 0, FDragPosition = 0;
    // A press on a bar acted already: the click that ends it does nothing more.
    bool FPressedBar = false;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

// Its caption in its font, on its colour (the parent's while ParentColor) or over whatever
// lies beneath when Transparent. Line breaks in the caption start new lines; WordWrap also
// breaks lines at spaces to fit the width. A "&" underlines the next character ("&&" is a
// plain "&") unless ShowAccelChar is off. Disabled, the text is greyed.
class TLabel : public TControl {
public:
    using TControl::TControl;
    std::string ClassName() const override { return "TLabel"; }

    TAlignment Alignment = TAlignment::taLeftJustify;
    TTextLayout Layout = TTextLayout::tlTop;
    bool WordWrap = false;
    // Off by default here: the forms give their labels their designed bounds. On, the
    // label takes its text's size whenever AdjustBounds runs and before it paints (a wrapped
    // label wraps at its width first; a right-justified one keeps its right edge).
    bool AutoSize = false;
    bool ShowAccelChar = true;
    bool Transparent = false;
    bool ParentColor = true;
    // The control the label's accelerator focuses.
    TWinControl* FocusControl = nullptr;
    bool DialogChar(char Key) override;

    // Sizes the label to its text (see AutoSize).
    void AdjustBounds();
    // The text's lines as painted, without their "&" marks.
    std::vector<std::string> Lines(TCanvas& Canvas) const;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    // The settings that differ from a plain label's ("Alignment: taCenter", "WordWrap"...).
    std::string DescribeState() const override;

private:
    struct TLine {
        std::string Text;
        int Accel;  // index of the underlined character in Text, or -1
    };
    std::vector<TLine> BreakLines(TCanvas& Canvas) const;
    void AdjustBounds(TCanvas& Canvas);
};

// Shows a picture. With AutoSize the control takes the picture's size; with Stretch the
// picture fills the control; with Center it is centred in it.
class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;
    std::string ClassName() const override { return "TImage"; }
    TPicture* Picture() const { return FPicture.get(); }
    bool AutoSize = false;
    bool Stretch = false;
    bool Center = false;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;
    // Runs when the picture changed (after AutoSize has resized the control).
    TNotifyEvent OnChange;

private:
    void PictureChanged(TObject* Sender);
    std::unique_ptr<TPicture> FPicture;
};

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    std::string Caption;
    bool Visible = true;
    bool Enabled = true;
    TNotifyEvent OnClick;
    // With an action, the item shows the action's caption and state and runs it.
    TAction* Action = nullptr;
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int i) const { return FItems.at(size_t(i)); }
    void Add(TMenuItem* item) { FItems.push_back(item); }
    const std::string& ShownCaption() const;
    bool ShownEnabled() const;
    // A click on the item: runs OnClick (or the action) when the item is visible and enabled.
    void Click();
    // "Caption" with "(disabled)" / "(hidden)" marks, for dumps.
    std::string Describe() const;

private:
    std::vector<TMenuItem*> FItems;  // owned through the component tree
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* owner);
    TMenuItem* Items() const { return FItems; }
    TNotifyEvent OnPopup;
    // Shows the menu: OnPopup runs first, so it can enable and hide items.
    void Popup(int X, int Y);
    TComponent* PopupComponent = nullptr;

private:
    TMenuItem* FItems;
};

enum TOpenOption : uint32_t {
    ofReadOnly = 1, ofOverwritePrompt = 2, ofHideReadOnly = 4, ofNoChangeDir = 8, ofEnableSizing = 0x10000,
};

// The file dialog for saving: asks the dialog service for a file name.
class TSaveDialog : public TComponent {
public:
    explicit TSaveDialog(TComponent* owner) : TComponent(owner) {}
    std::string Title;
    std::string Filter;  // "Description|*.EXT|..."
    int FilterIndex = 1;
    std::string InitialDir;
    std::string DefaultExt;
    std::string FileName;
    uint32_t Options = ofHideReadOnly;
    // True when a name was chosen; a relative name is taken in InitialDir. With
    // ofOverwritePrompt an existing file must be confirmed.
    bool Execute();
};

}  // namespace vcl
