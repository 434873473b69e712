// Controls and forms as headless models: properties, events, bounds and children, with
// the user's actions (click, key press, activation, painting) driven by calls. A form can
// describe itself as text for the host's dump.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/graphics.h"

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

    // The menu a right click shows.
    TPopupMenu* PopupMenu = nullptr;
    // Paints the control with its top-left corner at (X, Y) of the canvas; a window control
    // fills its area with its colour and then paints its visible children, each clipped to
    // its own bounds and to the parent's.
    virtual void PaintTo(TCanvas& Canvas, int X, int Y);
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
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
    void Realign() override;
    // Goes to the topmost visible child under the point (nowhere when that child is
    // disabled), else to the control itself.
    void ClickAt(int X, int Y) override;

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
    void Close();

    void Describe(std::string& out, int indent) const override;

private:
    bool FActive = false;
};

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

// With AutoScroll, a scroll bar appears on each side the children reach past; the view
// is at its start (scroll position 0), so the bars' thumbs sit at their first position.
class TScrollBox : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TScrollBox"; }
    bool AutoScroll = true;
    struct TScrollBars {
        bool Horizontal = false, Vertical = false;
        int ContentWidth = 0, ContentHeight = 0;  // the children's extent
    };
    // The bars the box shows for its children as they are now.
    TScrollBars ScrollBars() const;
    void PaintTo(TCanvas& Canvas, int X, int Y) override;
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
