/*
 * Implements the control tree behind the forms. Each TWinControl owns its children in a list whose
 * order sets the layout passes, the painting (later over earlier) and the hit tests (later first).
 * Clicks and keys enter at TCustomForm, which realigns, finds the deepest control at a point or
 * the focused ActiveControl, and hands the event down. Focus changes go through FocusControl so
 * that DoExit and DoEnter pair up. Forms shown outside ShowModal are reported through a hook and
 * kept in a file-wide list until they are hidden or destroyed.
 */
#include "platform/vcl/forms.h"

#include <algorithm>
#include <functional>

#include "platform/vcl/actnlist.h"
#include "platform/vcl/dialog_service.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/stdctrls.h"
#include "platform/vcl/window_hooks.h"

namespace vcl {

// The fields are all copied before a single Changed(), so listeners see the font once, complete.
void TFont::Assign(const TFont& f) {
    Name = f.Name;
    Size = f.Size;
    Style = f.Style;
    Color = f.Color;
    Charset = f.Charset;
    Changed();
}

TControl::~TControl() {
    // a form never keeps a control that is gone as its focused one
    for (TControl* p = FParent; p; p = p->FParent)
        if (auto* form = dynamic_cast<TCustomForm*>(p); form && form->ActiveControl == this) form->ActiveControl = nullptr;
    // Leaving the parent takes this control out of the parent's list, so neither painting nor hit
    // tests reach it afterwards.
    SetParent(nullptr);
}

// A control joining a parent is appended, which puts it on top: it is painted last and hit first
// by ChildAt.
void TControl::SetParent(TWinControl* p) {
    if (FParent == p) return;
    if (FParent) {
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FParent = p;
    if (p) p->FControls.push_back(this);
}

namespace {

TModelessFormHook gModelessHook = nullptr;
TInvalidateHook gInvalidateHook = nullptr;
// The forms shown without ShowModal, and those being shown by it, by identity.
std::vector<const void*> gModelessForms;
// Set only while ShowModal's Show runs, so SetVisible can tell a modal show from a modeless one.
const void* gShowingModal = nullptr;

// Runs for every TWinControl destroyed and every form hidden. Only registered keys reach the hook,
// which gets no form pointer because this also runs from destructors.
void formGone(const void* key) {
    auto it = std::find(gModelessForms.begin(), gModelessForms.end(), key);
    if (it == gModelessForms.end()) return;
    gModelessForms.erase(it);
    if (gModelessHook) gModelessHook(nullptr, key, false);
}

}  // namespace

void SetModelessFormHook(TModelessFormHook hook) { gModelessHook = hook; }

void SetInvalidateHook(TInvalidateHook hook) { gInvalidateHook = hook; }

void TControl::Invalidate() {
    // With no hook, nothing is repainted. Otherwise the form containing this control is reported,
    // and a control outside any form reports nothing.
    if (!gInvalidateHook) return;
    if (const TCustomForm* form = GetParentForm(this)) gInvalidateHook(form);
}

TWinControl::~TWinControl() {
    // Leaves the modeless list first. The key is this TWinControl address, the same one SetVisible
    // registers.
    formGone(static_cast<const void*>(this));
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        FControls.pop_back();
        // FParent is cleared before the delete, so the child's own destructor finds no parent and
        // leaves FControls alone while this loop empties it.
        c->FParent = nullptr;
        delete c;
    }
}

void TControl::Describe(std::string& out, int indent) const {
    // Writes two spaces per level, then class, name, bounds, flags and the quoted caption, for
    // example: TButton btnOk (8,8,75,25) disabled "OK".
    out += std::string(size_t(indent) * 2, ' ') + ClassName();
    if (!Name().empty()) out += " " + Name();
    out += rtl::Format(" (%d,%d,%d,%d)", Left, Top, Width, Height);
    if (!FVisible) out += " hidden";
    if (!FEnabled) out += " disabled";
    if (!Caption.empty()) out += " \"" + Caption + "\"";
    std::string state = DescribeState();
    if (!state.empty()) out += " " + state;
    out += "\n";
}

void TWinControl::Describe(std::string& out, int indent) const {
    TControl::Describe(out, indent);
    for (TControl* c : FControls) c->Describe(out, indent + 1);
}

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    // A new form starts hidden, at 320 by 240.
    SetVisible(false);
    Width = 320;
    Height = 240;
}

void TCustomForm::Activate() {
    // The guard makes OnActivate fire only on a real change, as Deactivate does for OnDeactivate.
    if (FActive) return;
    FActive = true;
    if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
    if (!FActive) return;
    FActive = false;
    if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::SetVisible(bool v) {
    // The old state is read before the base call, so OnShow and OnHide fire only on a transition,
    // not on a repeated Show or Hide.
    bool was = Visible();
    TWinControl::SetVisible(v);
    if (v && !was && OnShow) OnShow(this);
    if (!v && was && OnHide) OnHide(this);
    const void* key = static_cast<const TWinControl*>(this);
    // A form is registered as modeless only when shown outside ShowModal, with a hook set and
    // InPlace off. A form shown before the hook is set is never listed, and hiding it reports
    // nothing.
    if (v && !was && key != gShowingModal && gModelessHook && !InPlace) {
        gModelessForms.push_back(key);
        gModelessHook(this, key, true);
    }
    if (!v && was) formGone(key);
}

TModalResult TCustomForm::ShowModal() {
    ModalResult = mrNone;
    // The marker covers only Show, so the SetVisible that Show triggers skips modeless
    // registration. It holds the TWinControl address that SetVisible compares.
    gShowingModal = static_cast<const TWinControl*>(this);
    Show();
    gShowingModal = nullptr;
    FocusFirstControl();
    // The dialog service runs the modal loop and yields the result. ModalResult is set after Hide
    // so it holds exactly that result.
    TModalResult r = DialogService().ShowModal(*this);
    Hide();
    ModalResult = r;
    return r;
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    // Closing is allowed unless the handler sets canClose to false.
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::Close() {
    if (!CloseQuery()) return;
    // A close with no result set counts as a cancel.
    if (ModalResult == mrNone) ModalResult = mrCancel;
    Hide();
}

namespace {

// Writes each item at the given indent and its own items one level deeper, depth first.
void describeItems(const TMenuItem* parent, std::string& out, int indent) {
    for (int i = 0; i < parent->Count(); ++i) {
        const TMenuItem* it = parent->Items(i);
        out += std::string(size_t(indent) * 2, ' ') + "TMenuItem " + it->Name() + " " + it->Describe() + "\n";
        describeItems(it, out, indent + 1);
    }
}

}  // namespace

void TCustomForm::Describe(std::string& out, int indent) const {
    TWinControl::Describe(out, indent);
    // Popup menus owned by the form are listed after the control tree, one level in, with their
    // items two levels in.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* menu = dynamic_cast<const TPopupMenu*>(Components(i))) {
            out += std::string(size_t(indent + 1) * 2, ' ') + "TPopupMenu " + menu->Name() + "\n";
            describeItems(menu->Items(), out, indent + 2);
        }
}

}  // namespace vcl

namespace vcl {

// ---- painting ------------------------------------------------------------------------------

void TControl::PaintTo(TCanvas&, int, int) {}

// Five passes, in the order top, bottom, left, right, client, each in child order, shrink the
// rectangle l,t,r,b. With a 200x100 client area, a 20-high top control and a 50-wide left one, the
// top gets (0,0,200,20), the left (0,20,50,80) and a client control (50,20,150,80). Hidden and
// alNone children are not moved.
void TWinControl::Realign() {
    const TRect client = ClientRect();
    int l = client.Left, t = client.Top, r = client.Right, b = client.Bottom;
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient})
        for (TControl* c : FControls) {
            if (c->Align != pass || !c->Visible()) continue;
            switch (pass) {
                case TAlign::alTop: c->SetBounds(l, t, r - l, c->Height); t += c->Height; break;
                case TAlign::alBottom: b -= c->Height; c->SetBounds(l, b, r - l, c->Height); break;
                case TAlign::alLeft: c->SetBounds(l, t, c->Width, b - t); l += c->Width; break;
                case TAlign::alRight: r -= c->Width; c->SetBounds(r, t, c->Width, b - t); break;
                // Only the client fill is clamped at zero when the other passes have used up the
                // room.
                default: c->SetBounds(l, t, std::max(r - l, 0), std::max(b - t, 0)); break;
            }
        }
}

TControl* TWinControl::ChildAt(int X, int Y) const {
    // The point is in this control's client coordinates, since children's Left and Top are
    // relative to it. The list is searched from its end, so the control painted on top wins.
    if (!PtInRect(ClientRect(), TPoint{X, Y})) return nullptr;
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (c->Visible() && PtInRect(Bounds(c->Left, c->Top, c->Width, c->Height), TPoint{X, Y})) return c;
    }
    return nullptr;
}

void TWinControl::ClickAt(int X, int Y) {
    Realign();
    if (TControl* c = ChildAt(X, Y)) {
        // A disabled child still takes the click, so the click reaches neither the controls under
        // it nor this control's Click.
        if (c->Enabled()) c->ClickAt(X - c->Left, Y - c->Top);
        return;
    }
    Click();
}

bool TWinControl::DialogChar(char Key) {
    // Children are asked in list order, and the first that takes the key ends the search.
    for (TControl* c : FControls)
        if (c->Visible() && c->Enabled() && c->DialogChar(Key)) return true;
    return false;
}

// Descends to the deepest visible control under the point, realigning each level first, and
// rewrites X and Y into that control's coordinates. A point outside this control's client
// rectangle returns this control itself.
TControl* TWinControl::ControlAtPoint(int& X, int& Y) {
    TWinControl* at = this;
    for (;;) {
        at->Realign();
        TControl* hit = at->ChildAt(X, Y);
        if (!hit) return at;
        X -= hit->Left;
        Y -= hit->Top;
        auto* win = dynamic_cast<TWinControl*>(hit);
        if (!win) return hit;
        at = win;
    }
}

// ---- focus and the user's input -----------------------------------------------------------------

TCustomForm* GetParentForm(const TControl* Control) {
    // The control itself counts when it is a form.
    for (const TControl* c = Control; c; c = c->Parent())
        if (auto* form = dynamic_cast<const TCustomForm*>(c)) return const_cast<TCustomForm*>(form);
    return nullptr;
}

TPoint ControlOrigin(const TControl* Control) {
    TPoint p{0, 0};
    // Sums the offsets up to, but not including, the form, giving the control's place in the
    // form's client coordinates. Without a form, it sums up to the root.
    for (const TControl* c = Control; c && !dynamic_cast<const TCustomForm*>(c); c = c->Parent()) {
        p.X += c->Left;
        p.Y += c->Top;
    }
    return p;
}

// Virtual key codes for letters and digits equal their upper-case ASCII codes.
bool IsAccelKey(uint16_t Key) { return (Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'); }

char ControlChar(uint16_t Key, uint8_t Shift) {
    // Ctrl with a letter and without Alt gives the control code: Ctrl+A is 1, Ctrl+M is 13.
    // Otherwise only the four keys below give a character, and 0 means none.
    if ((Shift & kCtrl) && !(Shift & kAlt) && Key >= 'A' && Key <= 'Z') return char(Key - 'A' + 1);
    switch (Key) {
        case VK_BACK: return 8;
        case VK_TAB: return 9;
        case VK_RETURN: return 13;
        case VK_ESCAPE: return 27;
        default: return 0;
    }
}

bool TWinControl::CanFocus() const {
    // Walks up from this control. Any hidden or disabled control on the way answers false, and the
    // first form reached answers true without its own state being checked.
    for (const TControl* c = this; c; c = c->Parent()) {
        if (dynamic_cast<const TCustomForm*>(c)) return true;  // a form hidden still lays out its controls
        if (!c->Visible() || !c->Enabled()) return false;
    }
    return true;
}

bool TWinControl::Focused() const {
    const TCustomForm* form = GetParentForm(this);
    return form && form->ActiveControl == this;
}

void TWinControl::SetFocus() {
    if (TCustomForm* form = GetParentForm(this)) form->FocusControl(this);
}

void TCustomForm::FocusControl(TWinControl* Control) {
    // Focusing the form itself means no control has the focus.
    if (Control == this) Control = nullptr;
    if (ActiveControl == Control) return;
    TWinControl* old = ActiveControl;
    // ActiveControl changes before DoExit, so exit handlers see the new focus. If one of them
    // moves the focus again, the check below skips DoEnter.
    ActiveControl = Control;
    if (old) old->DoExit();
    if (Control && ActiveControl == Control) Control->DoEnter();
}

std::vector<TWinControl*> TCustomForm::TabList() const {
    // Tab order is depth first, in child order. A hidden or disabled control is skipped with
    // everything it contains, while a container without TabStop is still searched.
    std::vector<TWinControl*> out;
    std::function<void(const TWinControl&)> walk = [&](const TWinControl& parent) {
        for (int i = 0; i < parent.ControlCount(); ++i) {
            auto* w = dynamic_cast<TWinControl*>(parent.Controls(i));
            if (!w || !w->Visible() || !w->Enabled()) continue;
            if (w->TabStop) {
                // one stop for a parent's radio buttons: the checked one, else the first
                bool take = true;
                // Among a parent's visible, enabled radio buttons only one is listed: with three
                // and the second checked, only the second; with none checked, the first.
                if (dynamic_cast<TRadioButton*>(w)) {
                    TRadioButton *first = nullptr, *checked = nullptr;
                    for (int k = 0; k < parent.ControlCount(); ++k)
                        if (auto* r = dynamic_cast<TRadioButton*>(parent.Controls(k)); r && r->Visible() && r->Enabled()) {
                            if (!first) first = r;
                            if (r->Checked() && !checked) checked = r;
                        }
                    // the focused one keeps its place while it has the focus
                    take = w == (checked ? checked : first) || w == ActiveControl;
                }
                if (take) out.push_back(w);
            }
            walk(*w);
        }
    };
    walk(*this);
    return out;
}

void TCustomForm::SelectNext(bool Forward) {
    const std::vector<TWinControl*> list = TabList();
    if (list.empty()) return;
    const auto at = std::find(list.begin(), list.end(), ActiveControl);
    size_t i = 0;
    // With no known focus, forward starts at the first stop and backward at the last. Otherwise
    // the index wraps: going back from index 0 of 3 gives (0+3-1)%3 = 2.
    if (at == list.end()) i = Forward ? 0 : list.size() - 1;
    else if (Forward) i = (size_t(at - list.begin()) + 1) % list.size();
    else i = (size_t(at - list.begin()) + list.size() - 1) % list.size();
    FocusControl(list[i]);
}

void TCustomForm::FocusFirstControl() {
    // A focus that is still possible is kept. Otherwise the first tab stop takes it, and with no
    // stops the focus stays as it is.
    if (ActiveControl && ActiveControl->CanFocus()) return;
    const std::vector<TWinControl*> list = TabList();
    if (!list.empty()) FocusControl(list.front());
}

namespace {

// The form's button with that role (Default or Cancel) that can be pressed.
TWinControl* dialogButton(const TWinControl& parent, bool cancel) {
    // Searches depth first, skipping hidden and disabled subtrees. The first TButton with the
    // Cancel flag (when cancel) or the Default flag wins.
    for (int i = 0; i < parent.ControlCount(); ++i) {
        auto* w = dynamic_cast<TWinControl*>(parent.Controls(i));
        if (!w || !w->Visible() || !w->Enabled()) continue;
        if (auto* b = dynamic_cast<TButton*>(w); b && (cancel ? b->Cancel : b->Default)) return b;
        if (TWinControl* found = dialogButton(*w, cancel)) return found;
    }
    return nullptr;
}

// The form's menu bar that can take the keys; none when it has none.
TMainMenuBar* menuBar(const TWinControl& parent) {
    // Searches depth first like dialogButton, so the first visible, enabled bar found is the one
    // used.
    for (int i = 0; i < parent.ControlCount(); ++i) {
        auto* w = dynamic_cast<TWinControl*>(parent.Controls(i));
        if (!w || !w->Visible() || !w->Enabled()) continue;
        if (auto* bar = dynamic_cast<TMainMenuBar*>(w)) return bar;
        if (TMainMenuBar* found = menuBar(*w)) return found;
    }
    return nullptr;
}

// A letter without Alt works the dialog's controls, not the menus of its bar.
bool controlAccel(TWinControl& form, char Key) {
    // Only the form's direct children are asked, and each passes the key down its own subtree
    // through DialogChar. A menu bar is left out.
    for (int i = 0; i < form.ControlCount(); ++i) {
        TControl* c = form.Controls(i);
        if (c->Visible() && c->Enabled() && !dynamic_cast<TMainMenuBar*>(c) && c->DialogChar(Key)) return true;
    }
    return false;
}

}  // namespace

bool TCustomForm::UserKeyDown(uint16_t Key, uint8_t Shift) {
    // A menu bar that the keys have put in use takes every key before the focused control sees it.
    TMainMenuBar* bar = menuBar(*this);
    if (bar && bar->InUse()) return bar->MenuKeyDown(Key, Shift);
    TWinControl* target = ActiveControl && ActiveControl->CanFocus() ? ActiveControl : this;
    // KeyPreview gives the form the key before the focused control. When the form is itself the
    // target, it gets the key only once, below.
    if (KeyPreview && target != this && KeyDown(Key, Shift)) return true;
    if (target->KeyDown(Key, Shift)) return true;
    // Alt alone, or F10 with no modifier, puts the menu bar in use.
    if (bar && (Key == VK_MENU || (Key == VK_F10 && !(Shift & (kAlt | kCtrl | kShift))))) {
        bar->Select();
        return true;
    }
    if (Key == VK_TAB && !(Shift & (kCtrl | kAlt))) {
        // With no tab stops, Tab stays unhandled, so UserKey goes on to deliver it as character 9.
        if (TabList().empty()) return false;
        SelectNext(!(Shift & kShift));
        return true;
    }
    if ((Key == VK_RETURN || Key == VK_ESCAPE) && !(Shift & (kCtrl | kAlt))) {
        // a focused button is the one Enter presses
        TWinControl* button = Key == VK_RETURN && dynamic_cast<TButton*>(target) ? target : dialogButton(*this, Key == VK_ESCAPE);
        // When no button fits the key, it stays unhandled and UserKey delivers its control
        // character instead.
        if (!button) return false;
        button->Click();
        return true;
    }
    // an accelerator: Alt with a letter or digit, or the letter alone where the focused
    // control would not type it
    if (IsAccelKey(Key) && (Shift & (kAlt | kCtrl)) == kAlt) return DialogChar(char(Key));
    // A letter alone acts as an accelerator only while a focused control that takes no typed
    // characters holds the focus.
    if (IsAccelKey(Key) && !(Shift & (kAlt | kCtrl)) && target != this && !target->WantChars())
        return controlAccel(*this, char(Key));
    return false;
}

void TCustomForm::UserKeyPress(char Key) {
    TWinControl* target = ActiveControl && ActiveControl->CanFocus() ? ActiveControl : this;
    // The form's KeyPress runs when KeyPreview is on or when the form is the target, and always
    // before the control's.
    if (KeyPreview || target == this) KeyPress(Key);
    if (Key && target != this) target->KeyPress(Key);
}

bool TCustomForm::UserKey(uint16_t Key, uint8_t Shift) {
    if (UserKeyDown(Key, Shift)) return true;
    // A key that UserKeyDown leaves unhandled goes on as its control character if ControlChar
    // gives one; plain letters give none here. The result stays false even when a character was
    // delivered.
    if (char ch = ControlChar(Key, Shift)) UserKeyPress(ch);
    return false;
}

void TCustomForm::ClickAt(int X, int Y) {
    // a click leaves the menu bar the keys put in use
    if (TMainMenuBar* bar = menuBar(*this); bar && bar->InUse()) bar->CloseUp();
    if (TWinControl* open = ActiveControl) {
        const TRect popup = open->PopupRect();
        // While the focused control shows a popup, every click goes to it, in its own coordinates,
        // with whether it fell inside. A control at (40,10) clicked at (50,30) gets (10,20).
        if (popup.Right > popup.Left && popup.Bottom > popup.Top) {
            const TPoint o = ControlOrigin(open);
            const int x = X - o.X, y = Y - o.Y;
            open->PopupClick(x, y, PtInRect(popup, TPoint{x, y}));
            return;
        }
    }
    // Focus moves before the click is delivered, so the clicked control already has it.
    FocusAt(X, Y);
    TWinControl::ClickAt(X, Y);
}

void TCustomForm::FocusAt(int X, int Y) {
    int x = X, y = Y;
    // From the deepest control at the point up to the form, the first focusable tab stop takes the
    // focus, so a click on a plain child of a focusable panel focuses the panel. If none is found,
    // the focus stays as it is.
    for (TControl* c = ControlAtPoint(x, y); c && c != this; c = c->Parent())
        if (auto* w = dynamic_cast<TWinControl*>(c); w && w->TabStop && w->CanFocus()) {
            FocusControl(w);
            return;
        }
}

void TCustomForm::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    // The popup is painted after the whole tree, so it covers the controls beside its owner.
    if (TWinControl* open = ActiveControl) {
        const TRect popup = open->PopupRect();
        if (popup.Right > popup.Left && popup.Bottom > popup.Top) {
            const TPoint o = ControlOrigin(open);
            open->PaintPopup(Canvas, X + o.X, Y + o.Y);
        }
    }
}

void TWinControl::PaintTo(TCanvas& Canvas, int X, int Y) {
    Realign();
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    // The background is filled first. Children painted later in list order overlap earlier ones,
    // which matches ChildAt's reverse search.
    Canvas.FillRect(Bounds(X, Y, Width, Height));
    gdi::HDC dc = Canvas.Handle();
    for (TControl* c : FControls) {
        if (!c->Visible()) continue;
        gdi::RECT saved{};
        bool had = dc && gdi::GetClipBox(dc, &saved) != gdi::ERROR_REGION;
        // Each child is clipped to its own bounds, and the earlier clip box is put back after it,
        // as TClipScope does.
        if (dc) gdi::IntersectClipRect(dc, X + c->Left, Y + c->Top, X + c->Left + c->Width, Y + c->Top + c->Height);
        c->PaintTo(Canvas, X + c->Left, Y + c->Top);
        if (dc) {
            gdi::SelectClipRgn(dc, nullptr);
            if (had) gdi::IntersectClipRect(dc, saved.left, saved.top, saved.right, saved.bottom);
        }
    }
}

// ---- TScrollBox ---------------------------------------------------------------------------------

int TControlScrollBar::Range() const {
    // Without AutoScroll there is nothing to scroll, so the range is 0 and SetPosition clamps
    // every value to 0.
    if (!FControl.AutoScroll) return 0;
    const TScrollBox::TScrollBars b = FControl.ScrollBars();
    return FKind == TScrollBarKind::sbHorizontal ? b.ContentWidth : b.ContentHeight;
}

bool TControlScrollBar::IsScrollBarVisible() const {
    const TScrollBox::TScrollBars b = FControl.ScrollBars();
    return FKind == TScrollBarKind::sbHorizontal ? b.Horizontal : b.Vertical;
}

void TControlScrollBar::SetPosition(int Value) {
    const TScrollBox::TScrollBars b = FControl.ScrollBars();
    const bool horz = FKind == TScrollBarKind::sbHorizontal;
    const int page = horz ? b.ClientWidth : b.ClientHeight;
    // The value is clamped between 0 and the content length minus one page: content 500 with page
    // 200 allows 0 to 300. Going from 0 to 100 gives a delta of -100, which moves the children 100
    // to the left.
    Value = std::clamp(Value, 0, std::max(0, Range() - page));
    if (Value == FPosition) return;
    const int delta = FPosition - Value;
    FPosition = Value;
    if (horz) FControl.ScrollBy(delta, 0);
    else FControl.ScrollBy(0, delta);
}

TScrollBox::TScrollBars TScrollBox::ScrollBars() const {
    TScrollBars b;
    // the extent does not depend on the positions: the children moved by them
    for (int i = 0; i < ControlCount(); ++i) {
        const TControl* c = Controls(i);
        if (!c->Visible() || c->Align != TAlign::alNone) continue;
        // A child's Left already includes the scroll, so adding the position back gives its far
        // edge in the content: Left -100 and Width 300 at position 100 give 300. Aligned children
        // do not count.
        b.ContentWidth = std::max(b.ContentWidth, HorzScrollBar.FPosition + c->Left + c->Width);
        b.ContentHeight = std::max(b.ContentHeight, VertScrollBar.FPosition + c->Top + c->Height);
    }
    b.ClientWidth = Width;
    b.ClientHeight = Height;
    // Without AutoScroll there are no bars, and the client area is the whole box.
    if (!AutoScroll) return b;
    const int vw = gdi::GetSystemMetrics(gdi::SM_CXVSCROLL), hh = gdi::GetSystemMetrics(gdi::SM_CYHSCROLL);
    b.Horizontal = b.ContentWidth > Width;
    b.Vertical = b.ContentHeight > Height;
    // one bar takes room from the other direction, which may then need its bar too
    if (b.Vertical && !b.Horizontal) b.Horizontal = b.ContentWidth > Width - vw;
    if (b.Horizontal && !b.Vertical) b.Vertical = b.ContentHeight > Height - hh;
    // Realign and ChildAt use these client sizes through ClientRect, so aligned children and hit
    // tests stay off the bars.
    b.ClientWidth = std::max(Width - (b.Vertical ? vw : 0), 0);
    b.ClientHeight = std::max(Height - (b.Horizontal ? hh : 0), 0);
    return b;
}

TRect TScrollBox::ClientRect() const {
    const TScrollBars b = ScrollBars();
    return Rect(0, 0, b.ClientWidth, b.ClientHeight);
}

void TScrollBox::ScrollBy(int DeltaX, int DeltaY) {
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        // Aligned children keep their place; only the free ones move.
        if (c->Align != TAlign::alNone) continue;
        c->Left += DeltaX;
        c->Top += DeltaY;
    }
}

void TScrollBox::Realign() {
    TWinControl::Realign();
    // Setting each position to itself clamps it to the range left after layout, scrolling back
    // when the content has shrunk or the box has grown.
    HorzScrollBar.SetPosition(HorzScrollBar.FPosition);
    VertScrollBar.SetPosition(VertScrollBar.FPosition);
}

std::string TScrollBox::DescribeState() const {
    if (HorzScrollBar.FPosition == 0 && VertScrollBar.FPosition == 0) return {};
    return rtl::Format("HorzScrollBar.Position: %d VertScrollBar.Position: %d", HorzScrollBar.FPosition,
                       VertScrollBar.FPosition);
}

TScrollBarLayout TScrollBox::Layout(const TControlScrollBar& Bar, const TScrollBars& Bars) const {
    const bool horz = Bar.Kind() == TScrollBarKind::sbHorizontal;
    const int length = horz ? Bars.ClientWidth : Bars.ClientHeight;
    // length is the bar's run along the client side, breadth is its thickness, and one page equals
    // one client length.
    const int breadth = horz ? Height - Bars.ClientHeight : Width - Bars.ClientWidth;
    return TScrollBarLayout::Make(horz, length, breadth, horz ? Bars.ContentWidth : Bars.ContentHeight, length,
                                  Bar.FPosition);
}

TControlScrollBar* TScrollBox::BarAt(int X, int Y, int& Along) {
    const TScrollBars b = ScrollBars();
    // Each bar's area ends where the client area ends, so the corner square where both bars meet
    // belongs to neither. Along is the offset along the bar.
    if (b.Vertical && X >= b.ClientWidth && X < Width && Y >= 0 && Y < b.ClientHeight) {
        Along = Y;
        return &VertScrollBar;
    }
    if (b.Horizontal && Y >= b.ClientHeight && Y < Height && X >= 0 && X < b.ClientWidth) {
        Along = X;
        return &HorzScrollBar;
    }
    return nullptr;
}

bool TScrollBox::MouseDown(TMouseButton Button, uint8_t, int X, int Y) {
    int along = 0;
    TControlScrollBar* bar = Button == TMouseButton::mbLeft ? BarAt(X, Y, along) : nullptr;
    // Recorded so that ClickAt can tell a click that followed a real press from one that did not.
    FPressedBar = bar != nullptr;
    if (!bar) return false;
    const TScrollBars b = ScrollBars();
    const int page = bar->Kind() == TScrollBarKind::sbHorizontal ? b.ClientWidth : b.ClientHeight;
    const TScrollBarLayout l = Layout(*bar, b);
    // The arrows move by Increment and the track on either side of the thumb by one page. A press
    // on the thumb starts a drag, remembering where the thumb was taken.
    switch (l.PartAt(along)) {
        case TScrollBarPart::LineUp: bar->SetPosition(bar->Position() - bar->Increment); break;
        case TScrollBarPart::LineDown: bar->SetPosition(bar->Position() + bar->Increment); break;
        case TScrollBarPart::PageUp: bar->SetPosition(bar->Position() - page); break;
        case TScrollBarPart::PageDown: bar->SetPosition(bar->Position() + page); break;
        case TScrollBarPart::Thumb:
            FDragBar = bar;
            FDragFrom = along;
            FDragThumb = l.ThumbStart;
            FDragPosition = bar->Position();
            break;
        case TScrollBarPart::None: break;
    }
    // Any left press inside a bar area is consumed, even one on no part.
    return true;
}

bool TScrollBox::MouseMove(uint8_t, int X, int Y) {
    if (!FDragBar) return false;
    const TScrollBars b = ScrollBars();
    const bool horz = FDragBar->Kind() == TScrollBarKind::sbHorizontal;
    const int length = horz ? b.ClientWidth : b.ClientHeight, extent = horz ? b.ContentWidth : b.ContentHeight;
    const TScrollBarLayout l = Layout(*FDragBar, b);
    const int way = l.Track - l.Thumb;
    // With nothing to scroll, the drag stays open but moves nothing.
    if (way <= 0 || extent <= length) return true;
    // The thumb follows the mouse by the distance moved since the press and is held between the
    // two arrows.
    const int thumb = std::clamp(FDragThumb + (horz ? X : Y) - FDragFrom, l.Arrow, l.Arrow + way);
    // the nearest position to the thumb's place; back where it was taken, the position it had
    FDragBar->SetPosition(thumb == FDragThumb ? FDragPosition : l.PositionAt(thumb));
    return true;
}

bool TScrollBox::MouseUp(TMouseButton, uint8_t Shift, int X, int Y) {
    if (!FDragBar) return false;
    // The release point is applied as a last move before the drag ends.
    MouseMove(Shift, X, Y);
    FDragBar = nullptr;
    return true;
}

bool TScrollBox::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    // Bit 1 of Shift selects the horizontal bar.
    TControlScrollBar& bar = (Shift & 1) ? HorzScrollBar : VertScrollBar;
    if (!bar.IsScrollBarVisible()) return false;  // the parent's, then
    bar.SetPosition(bar.Position() + WheelLines(WheelDelta) * bar.Increment);
    return true;
}

void TScrollBox::ClickAt(int X, int Y) {
    Realign();
    int along = 0;
    // A click on a bar never reaches the children.
    if (BarAt(X, Y, along)) {
        if (!FPressedBar) {  // a click without a press first (headless)
            MouseDown(TMouseButton::mbLeft, 0, X, Y);
            MouseUp(TMouseButton::mbLeft, 0, X, Y);
        }
        // Cleared so that the next click arriving without a press is simulated again.
        FPressedBar = false;
        return;
    }
    TWinControl::ClickAt(X, Y);
}

void TScrollBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    Realign();
    const TScrollBars bars = ScrollBars();
    // Without bars, it paints like any TWinControl.
    if (!bars.Horizontal && !bars.Vertical) {
        TWinControl::PaintTo(Canvas, X, Y);
        return;
    }
    const int cw = bars.ClientWidth, ch = bars.ClientHeight;
    // the children within the client area the bars leave
    {
        // The scope ends before the bars are painted, so the client-area clip does not apply to
        // them.
        TClipScope clip(Canvas, Bounds(X, Y, cw, ch));
        TWinControl::PaintTo(Canvas, X, Y);
    }
    if (bars.Vertical) PaintScrollBar(Canvas, TRect{X + cw, Y, X + Width, Y + ch}, false, Layout(VertScrollBar, bars));
    if (bars.Horizontal) PaintScrollBar(Canvas, TRect{X, Y + ch, X + cw, Y + Height}, true, Layout(HorzScrollBar, bars));
    if (bars.Horizontal && bars.Vertical) {
        // the square where the bars meet
        Canvas.Brush.Color = clBtnFace;
        Canvas.FillRect(TRect{X + cw, Y + ch, X + Width, Y + Height});
    }
}

// ---- TImage ------------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner), FPicture(std::make_unique<TPicture>()) {
    // The default size is 105 by 105. Picture changes resize the image and are reported through
    // PictureChanged.
    Width = 105;
    Height = 105;
    FPicture->OnChange = [this](TObject* s) { PictureChanged(s); };
}

// The callback holds this, so it is removed before the picture is destroyed with the members.
TImage::~TImage() { FPicture->OnChange = nullptr; }

void TImage::PictureChanged(TObject*) {
    TGraphic* g = FPicture->Graphic();
    // Only AutoSize with a non-empty graphic resizes the image; OnChange is raised on every
    // change.
    if (AutoSize && g && !g->Empty()) {
        Width = g->Width();
        Height = g->Height();
        // the parent lays out anew for the new size (a scroll box its range)
        if (Parent()) Parent()->Realign();
    }
    if (OnChange) OnChange(this);
}

void TImage::PaintTo(TCanvas& Canvas, int X, int Y) {
    TGraphic* g = FPicture->Graphic();
    if (!g || g->Empty()) return;
    int w = g->Width(), h = g->Height();
    // The graphic is drawn at natural size at the top left by default. Stretch fills the control,
    // and Center places it in the middle: 45 wide in 105 gives an offset of 30, which is negative
    // when the graphic is larger.
    TRect r = Bounds(X, Y, w, h);
    if (Stretch) r = Bounds(X, Y, Width, Height);
    else if (Center) r = Bounds(X + (Width - w) / 2, Y + (Height - h) / 2, w, h);
    Canvas.StretchDraw(r, g);
}

std::string TImage::DescribeState() const {
    TGraphic* g = FPicture->Graphic();
    if (!g || g->Empty()) return "Picture: (none)";
    return rtl::Format("Picture: %dx%d %s", g->Width(), g->Height(), g->ClassName().c_str());
}

// ---- menus ---------------------------------------------------------------------------------------

const std::string& TMenuItem::ShownCaption() const { return Action ? Action->Caption : Caption; }

// As with ShownCaption, an assigned action overrides the item's own setting.
bool TMenuItem::ShownEnabled() const { return Action ? Action->Enabled : Enabled; }

void TMenuItem::Click() {
    if (!Visible || !ShownEnabled()) return;
    // With an action, only the action runs; OnClick is used only when there is none.
    if (Action) Action->Execute();
    else if (OnClick) OnClick(this);
}

std::string TMenuItem::Describe() const {
    std::string s = "\"" + ShownCaption() + "\"";
    if (!Visible) s += " hidden";
    if (!ShownEnabled()) s += " disabled";
    return s;
}

// The root item that holds the menu's items is created with the menu as its owner.
TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(this)) {}

// The coordinates are not used; only OnPopup fires.
void TPopupMenu::Popup(int, int) {
    if (OnPopup) OnPopup(this);
}

// ---- file dialog ------------------------------------------------------------------------------

bool TSaveDialog::Execute() {
    // A cancelled query or a blank answer returns false and leaves FileName unchanged.
    std::string value = FileName;
    std::string prompt = InitialDir.empty() ? std::string("File name:") : "File name in " + InitialDir + ":";
    if (!InputQuery(Title.empty() ? std::string("Save As") : Title, prompt, value)) return false;
    value = rtl::Trim(value);
    if (value.empty()) return false;
    // A name not starting with '/' is joined to InitialDir, and DefaultExt is added when the name
    // has no extension: "/tmp", "notes" and "txt" give "/tmp/notes.txt".
    if (value[0] != '/' && !InitialDir.empty()) value = rtl::IncludeTrailingPathDelimiter(InitialDir) + value;
    if (!DefaultExt.empty() && rtl::ExtractFileExt(value).empty()) value += "." + DefaultExt;
    // Replacing an existing file needs an explicit Yes. No, the default, or any other answer
    // returns false.
    if ((Options & ofOverwritePrompt) && rtl::FileExists(value) &&
        MessageDlg(value + " already exists.\nDo you want to replace it?", TMsgDlgType::mtWarning, mbYes | mbNo, 0, mrNo) !=
            mrYes)
        return false;
    FileName = value;
    return true;
}

// ---- TLabel -------------------------------------------------------------------------------

namespace {

void labelFont(TCanvas& c, const TControl& control) {
    c.Font.Assign(control.Font);
    // A font left at clDefault is drawn in clWindowText.
    if (c.Font.Color == clDefault) c.Font.Color = clWindowText;
}

// A line's text as DrawCaption takes it: every "&" doubled, a mark before the underlined
// character.
std::string markedCaption(const std::string& text, int accel) {
    // Reverses StripAccel: "Open" with index 0 gives "&Open", and "A&B" with index 2 gives
    // "A&&&B", which strips back to "A&B" and 2.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (int(i) == accel) out += '&';
        out += text[i];
        if (text[i] == '&') out += '&';
    }
    return out;
}

}  // namespace

std::vector<TLabel::TLine> TLabel::BreakLines(TCanvas& Canvas) const {
    int accel = -1;
    // With ShowAccelChar off, the caption is used as it is: every "&" is shown and no character is
    // underlined.
    const std::string text = ShowAccelChar ? StripAccel(Caption, &accel) : Caption;
    std::vector<TLine> lines;
    auto add = [&](size_t from, size_t to) {
        // Each line records the marked character as an index within that line, or -1.
        lines.push_back({text.substr(from, to - from), accel >= int(from) && accel < int(to) ? accel - int(from) : -1});
    };
    size_t i = 0;
    for (;;) {
        // Lines break at "\r", at "\n", or at a "\r\n" pair, which counts as one break. A caption
        // ending in a break gives an empty last line.
        const size_t brk = text.find_first_of("\r\n", i);
        const size_t stop = brk == std::string::npos ? text.size() : brk;
        if (!WordWrap) {
            add(i, stop);
        } else {
            // words join while they fit; the spaces where a line breaks are dropped, and a
            // word wider than the label stands on a line of its own
            size_t from = i, to = i, p = i;
            for (;;) {
                size_t sp = text.find(' ', p);
                if (sp == std::string::npos || sp > stop) sp = stop;
                // Take "aaa bbb ccc" where only "aaa bbb" fits. At "ccc" the span from..sp is too
                // wide and already has content, so "aaa bbb" is emitted and the new line starts at
                // "ccc". An empty word between two spaces never breaks a line.
                if (sp > p && to > from && Canvas.TextWidth(text.substr(from, sp - from)) > Width) {
                    size_t end = to;
                    while (end > from && text[end - 1] == ' ') --end;
                    // Spaces before a break are trimmed, but spaces at the end of a paragraph's
                    // last line stay.
                    add(from, end);
                    from = p;
                }
                to = sp;
                if (sp == stop) break;
                p = sp + 1;
            }
            add(from, to);
        }
        if (brk == std::string::npos) break;
        // Skips one break character, or both characters of a "\r\n" pair.
        i = brk + (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> TLabel::Lines(TCanvas& Canvas) const {
    // The label's font is set first, since the line breaks depend on its widths.
    labelFont(Canvas, *this);
    std::vector<std::string> out;
    for (TLine& l : BreakLines(Canvas)) out.push_back(std::move(l.Text));
    return out;
}

void TLabel::AdjustBounds(TCanvas& Canvas) {
    labelFont(Canvas, *this);
    const std::vector<TLine> lines = BreakLines(Canvas);
    int w = 0;
    for (const TLine& l : lines) w = std::max(w, Canvas.TextWidth(l.Text));
    // an empty label keeps the size of a space, so that it can still be seen and placed
    if (Caption.empty()) w = Canvas.TextWidth(" ");
    // The height is one "Wg" line height per line; an empty caption still yields one line.
    const int h = Canvas.TextHeight("Wg") * int(lines.size());
    // A right-justified label keeps its right edge: Left 100, Width 80 and a new width of 50 give
    // Left 130.
    if (Alignment == TAlignment::taRightJustify) Left += Width - w;
    Width = w;
    Height = h;
}

void TLabel::AdjustBounds() {
    // Measures on a canvas of its own, for use when no painting canvas is at hand.
    TCanvas measure;
    AdjustBounds(measure);
}

void TLabel::PaintTo(TCanvas& Canvas, int X, int Y) {
    if (AutoSize) {
        const int left = Left;
        // AutoSize re-measures with the painting canvas. X follows any move of Left, so a
        // right-justified label is drawn at its new place in this same paint.
        AdjustBounds(Canvas);
        X += Left - left;
    }
    const TRect r = Bounds(X, Y, Width, Height);
    // Everything the label draws is clipped to its bounds.
    TClipScope clip(Canvas, r);
    if (!Transparent) {
        Canvas.Brush.Clear = false;
        // ParentColor takes the parent's colour; without a parent, the label uses its own.
        Canvas.Brush.Color = ParentColor && Parent() ? Parent()->Color : Color;
        Canvas.FillRect(r);
    }
    labelFont(Canvas, *this);
    const std::vector<TLine> lines = BreakLines(Canvas);
    const int lh = Canvas.TextHeight("Wg"), total = lh * int(lines.size());
    int y = Y;
    // tlCenter and tlBottom place the block of lines within the height. A negative offset starts
    // the block above the top.
    if (Layout == TTextLayout::tlCenter) y += (Height - total) / 2;
    else if (Layout == TTextLayout::tlBottom) y += Height - total;
    // The forms give their labels the height of a line in the system's font, and a line of
    // ours may have more leading above its letters: text that would run out at the bottom
    // moves up into that room rather than lose its lowest strokes (an underscore).
    const int leading = std::max(0, lh + Font.Height()), over = y + total - (Y + Height);
    // With lh 16 and Font.Height() -13, leading is 3, so text that overruns the bottom by 5 moves
    // up only 3.
    if (over > 0) y -= std::min(over, leading);
    for (const TLine& l : lines) {
        // Empty lines draw nothing but still take a line's height.
        if (!l.Text.empty()) {
            const int w = Canvas.TextWidth(l.Text);
            int x = X;
            if (Alignment == TAlignment::taRightJustify) x += Width - w;
            else if (Alignment == TAlignment::taCenter) x += (Width - w) / 2;
            // Each line is marked again so that DrawCaption underlines only that line's character
            // and shows every literal "&".
            DrawCaption(Canvas, x, y, markedCaption(l.Text, l.Accel), Enabled());
        }
        y += lh;
    }
}

bool TLabel::DialogChar(char Key) {
    // The key is consumed only when the label has a focus target that can take the focus and the
    // caption marks that key.
    if (!FocusControl || !ShowAccelChar || !IsAccel(Key, Caption) || !FocusControl->CanFocus()) return false;
    FocusControl->SetFocus();
    return true;
}

std::string TLabel::DescribeState() const {
    std::string s;
    // Facts are joined by single spaces, and only settings that differ from the defaults tested
    // here appear.
    auto add = [&s](const std::string& fact) { s += (s.empty() ? "" : " ") + fact; };
    if (Alignment == TAlignment::taRightJustify) add("Alignment: taRightJustify");
    if (Alignment == TAlignment::taCenter) add("Alignment: taCenter");
    if (Layout == TTextLayout::tlCenter) add("Layout: tlCenter");
    if (Layout == TTextLayout::tlBottom) add("Layout: tlBottom");
    if (WordWrap) add("WordWrap");
    if (AutoSize) add("AutoSize");
    if (!ShowAccelChar) add("ShowAccelChar: off");
    if (Transparent) add("Transparent");
    else if (!ParentColor) add(rtl::Format("Color: $%.8X", unsigned(Color)));
    return s;
}

}  // namespace vcl
