#include "platform/vcl/stdctrls.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/keynames.h"

namespace vcl {

namespace {

constexpr int kTabHeight = 20;

void fill(TCanvas& c, TColor color, const TRect& r) {
    c.Brush.Clear = false;
    c.Brush.Color = color;
    c.FillRect(r);
}

// The two-pixel sunken border of an edit field around its inside.
void fieldFrame(TCanvas& c, const TRect& r, TColor inside = clWindow) {
    fill(c, inside, r);
    DrawEdge(c, r, TEdgeKind::Sunken);
    c.Brush.Color = clBlack;
    c.FrameRect(TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1});
    c.Brush.Color = 0xC0C0C0;
    // the inner frame is dark only on the top and left
    c.FillRect(TRect{r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1});
    c.FillRect(TRect{r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1});
}

// The edges of a push button: light outer top-left, black outer bottom-right, grey inner
// bottom-right.
void buttonEdges(TCanvas& c, const TRect& r) {
    DrawEdge(c, r, TEdgeKind::Raised);
    c.Brush.Color = clBlack;
    c.FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
    c.FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
    c.Brush.Color = kEdgeShadow;
    c.FillRect(TRect{r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1});
    c.FillRect(TRect{r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1});
}

void buttonFace(TCanvas& c, const TRect& r) {
    fill(c, clBtnFace, r);
    buttonEdges(c, r);
}

void selectFont(TCanvas& c, const TControl& control) {
    c.Font.Assign(control.Font);
    if (c.Font.Color == clDefault) c.Font.Color = clWindowText;
}

}  // namespace

TPanel* AddOkCancelPanel(TCustomForm& Form, TButton*& Ok, TButton*& Cancel) {
    auto* panel = MakeControl<TPanel>(&Form, &Form, "Panel1", "", 0, 0, Form.Width, 40);
    panel->Align = TAlign::alBottom;
    Ok = MakeControl<TButton>(&Form, panel, "btnOK", "&OK", Form.Width - 164, 8, 75, 25);
    Ok->ModalResult = mrOk;
    Ok->Default = true;
    Cancel = MakeControl<TButton>(&Form, panel, "btnCancel", "&Cancel", Form.Width - 83, 8, 75, 25);
    Cancel->ModalResult = mrCancel;
    Cancel->Cancel = true;
    return panel;
}

// ---- group box ----------------------------------------------------------------------------

void TGroupBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    selectFont(Canvas, *this);
    const int th = Canvas.TextHeight("Wg");
    DrawEdge(Canvas, TRect{X, Y + th / 2, X + Width, Y + Height}, TEdgeKind::Etched);
    if (Caption.empty()) return;
    // the caption interrupts the frame's top line
    fill(Canvas, Color, TRect{X + 6, Y, X + 10 + CaptionWidth(Canvas, Caption), Y + th});
    DrawCaption(Canvas, X + 8, Y, Caption, Enabled());
}

// ---- static text -------------------------------------------------------------------------

std::vector<std::string> TStaticText::WrappedLines(TCanvas& Canvas) const {
    std::vector<std::string> lines;
    std::string text = StripAccel(Caption), line;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        std::string tried = line.empty() ? word : line + " " + word;
        if (!line.empty() && Canvas.TextWidth(tried) > Width) {
            lines.push_back(line);
            line = word;
        } else {
            line = tried;
        }
        i = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void TStaticText::PaintTo(TCanvas& Canvas, int X, int Y) {
    selectFont(Canvas, *this);
    const int th = Canvas.TextHeight("Wg");
    int y = Y;
    std::vector<std::string> lines = WrappedLines(Canvas);
    if (lines.size() == 1) {
        DrawCaption(Canvas, X, y, Caption, Enabled());  // keeps the accelerator's underline
        return;
    }
    for (const std::string& line : lines) {
        DrawCaption(Canvas, X, y, line, Enabled());
        y += th;
    }
}

// ---- button ------------------------------------------------------------------------------

void TButton::Click() {
    if (!Enabled()) return;
    TWinControl::Click();
    if (ModalResult != mrNone)
        if (auto* form = dynamic_cast<TCustomForm*>(Owner())) form->ModalResult = ModalResult;
}

void TButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    TRect r = Bounds(X, Y, Width, Height);
    if (Default) {
        // the default button has a black frame around its face
        Canvas.Brush.Color = clBlack;
        Canvas.FrameRect(r);
        r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
    buttonFace(Canvas, r);
    selectFont(Canvas, *this);
    const int tw = CaptionWidth(Canvas, Caption), th = Canvas.TextHeight("Wg");
    DrawCaption(Canvas, r.Left + (r.Width() - tw) / 2, r.Top + (r.Height() - th) / 2, Caption, Enabled());
}

// ---- edit ----------------------------------------------------------------------------------

TEdit::TEdit(TComponent* owner) : TWinControl(owner) { Color = clWindow; }

void TEdit::SetText(const std::string& value) {
    std::string text = value;
    if (MaxLength != 0 && text.size() > MaxLength) {
        size_t n = MaxLength;
        // never half a character
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
    }
    if (text == FText) return;
    FText = std::move(text);
    if (OnChange) OnChange(this);
}

std::string TEdit::ShownText() const {
    if (!PasswordChar) return FText;
    // one mark per character, not per byte
    size_t n = 0;
    for (unsigned char c : FText) n += (c & 0xC0) != 0x80;
    return std::string(n, PasswordChar);
}

bool TEdit::SetValueText(const std::string& text) {
    SetText(text);
    return true;
}

void TEdit::PaintTo(TCanvas& Canvas, int X, int Y) {
    const TRect r = Bounds(X, Y, Width, Height);
    // a disabled field shows its text grey on the button face, as static text
    fieldFrame(Canvas, r, Enabled() ? clWindow : clBtnFace);
    selectFont(Canvas, *this);
    if (!Enabled()) Canvas.Font.Color = kEdgeShadow;
    TClipScope clip(Canvas, TRect{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2});
    Canvas.Brush.Clear = true;
    Canvas.TextOut(X + 4, Y + (Height - Canvas.TextHeight("Wg")) / 2, ShownText());
    Canvas.Brush.Clear = false;
}

// ---- combo box --------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) { Color = clWindow; }

namespace {

// The item with that text: the same bytes first, else the same letters in another case.
int findItem(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return int(i);
    for (size_t i = 0; i < items.size(); ++i)
        if (rtl::SameText(items[i], text)) return int(i);
    return -1;
}

}  // namespace

std::string TComboBox::Text() const {
    if (Style == TComboBoxStyle::csDropDown) return FText;
    return ItemIndex >= 0 && ItemIndex < int(Items.size()) ? Items[size_t(ItemIndex)] : std::string();
}

void TComboBox::SetText(const std::string& value) {
    if (Style == TComboBoxStyle::csDropDownList) {
        const int i = findItem(Items, value);
        if (i >= 0 && i != ItemIndex) Select(i);
        return;
    }
    ItemIndex = -1;
    for (size_t i = 0; i < Items.size() && ItemIndex < 0; ++i)
        if (Items[i] == value) ItemIndex = int(i);
    if (value == FText) return;
    FText = value;
    if (OnChange) OnChange(this);
}

void TComboBox::Select(int index) {
    ItemIndex = index >= 0 && index < int(Items.size()) ? index : -1;
    if (Style == TComboBoxStyle::csDropDown) FText = ItemIndex >= 0 ? Items[size_t(ItemIndex)] : std::string();
    if (OnChange) OnChange(this);
}

void TComboBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    const TRect r = Bounds(X, Y, Width, Height);
    fieldFrame(Canvas, r);
    // the arrow button inside the frame at the right
    const int bw = std::min(16, std::max(0, Width - 4));
    const TRect b{r.Right - 2 - bw, r.Top + 2, r.Right - 2, r.Bottom - 2};
    buttonFace(Canvas, b);
    Canvas.Brush.Color = clBlack;
    const int cx = (b.Left + b.Right) / 2, cy = (b.Top + b.Bottom) / 2 - 1;
    for (int k = 0; k < 4; ++k) Canvas.FillRect(TRect{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1});
    selectFont(Canvas, *this);
    TClipScope clip(Canvas, TRect{r.Left + 2, r.Top + 2, b.Left, r.Bottom - 2});
    Canvas.Brush.Clear = true;
    Canvas.TextOut(X + 4, Y + (Height - Canvas.TextHeight("Wg")) / 2, Text());
    Canvas.Brush.Clear = false;
}

std::string TComboBox::DescribeState() const {
    if (Style == TComboBoxStyle::csDropDown) return "Text: " + FText;
    return ItemIndex >= 0 && ItemIndex < int(Items.size()) ? "Selected: " + Text() : std::string("no selection");
}

bool TComboBox::SetValueText(const std::string& text) {
    if (Style == TComboBoxStyle::csDropDown) {
        SetText(text);
        return true;
    }
    const int i = findItem(Items, text);
    if (i < 0) return false;
    Select(i);
    return true;
}

// ---- check box ---------------------------------------------------------------------------

void TCheckBox::Click() {
    if (!Enabled()) return;
    Checked = !Checked;
    TWinControl::Click();
}

void TCheckBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    fill(Canvas, Color, Bounds(X, Y, Width, Height));
    const int top = Y + (Height - 13) / 2;
    const TRect box = Bounds(X, top, 13, 13);
    fieldFrame(Canvas, box);
    if (Checked) {
        // a tick of three pixels' thickness
        Canvas.Brush.Color = Enabled() ? clBlack : kEdgeShadow;
        for (int k = 0; k < 7; ++k) {
            const int x = box.Left + 3 + k, y = k < 3 ? box.Top + 5 + k : box.Top + 9 - k + 2;
            Canvas.FillRect(TRect{x, y, x + 1, y + 3});
        }
    }
    selectFont(Canvas, *this);
    DrawCaption(Canvas, X + 17, Y + (Height - Canvas.TextHeight("Wg")) / 2, Caption, Enabled());
}

bool TCheckBox::SetValueText(const std::string& text) { return ParseCheckedText(text, Checked); }

// ---- radio button ----------------------------------------------------------------------

void TRadioButton::SetChecked(bool value) {
    if (value && Parent())
        for (int i = 0; i < Parent()->ControlCount(); ++i)
            if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r != this) r->FChecked = false;
    FChecked = value;
    if (value && OnClick) OnClick(this);
}

void TRadioButton::Click() {
    if (Enabled()) SetChecked(true);
}

bool TRadioButton::SetValueText(const std::string& text) {
    bool checked = false;
    if (!ParseCheckedText(text, checked)) return false;
    SetChecked(checked);
    return true;
}

void TRadioButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    fill(Canvas, Color, Bounds(X, Y, Width, Height));
    const int top = Y + (Height - 12) / 2;
    // a sunken circle: white inside, its upper rim dark and its lower rim light
    static constexpr int kInset[12] = {4, 2, 1, 1, 0, 0, 0, 0, 1, 1, 2, 4};
    for (int row = 0; row < 12; ++row) {
        const int l = X + kInset[row], r = X + 12 - kInset[row], y = top + row;
        const TColor rim = row < 6 ? kEdgeShadow : kEdgeHighlight;
        fill(Canvas, row == 0 || row == 11 ? rim : clWindow, TRect{l, y, r, y + 1});
        Canvas.SetPixel(l, y, rim);
        Canvas.SetPixel(r - 1, y, rim);
    }
    if (FChecked) {
        Canvas.Brush.Color = Enabled() ? clBlack : kEdgeShadow;
        Canvas.FillRect(TRect{X + 4, top + 5, X + 8, top + 7});
        Canvas.FillRect(TRect{X + 5, top + 4, X + 7, top + 8});
    }
    selectFont(Canvas, *this);
    DrawCaption(Canvas, X + 17, Y + (Height - Canvas.TextHeight("Wg")) / 2, Caption, Enabled());
}

// ---- bevel -------------------------------------------------------------------------------

void TBevel::PaintTo(TCanvas& Canvas, int X, int Y) { DrawEdge(Canvas, Bounds(X, Y, Width, Height), TEdgeKind::Sunken); }

// ---- page control -------------------------------------------------------------------------

TTabSheet* TPageControl::AddPage(const char* name, const std::string& caption) {
    auto* page = new TTabSheet(Owner() ? Owner() : this);
    page->SetName(name);
    page->Caption = caption;
    page->SetParent(this);
    Realign();
    return page;
}

void TPageControl::Realign() {
    int index = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* page = dynamic_cast<TTabSheet*>(Controls(i));
        if (!page) continue;
        page->SetBounds(4, kTabHeight + 4, std::max(0, Width - 8), std::max(0, Height - kTabHeight - 8));
        page->SetVisible(index++ == ActivePageIndex);
    }
}

void TPageControl::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    // the tabs' row keeps the parent's face; the sheet's frame below it
    fill(Canvas, clBtnFace, TRect{X, Y, X + Width, Y + kTabHeight});
    buttonEdges(Canvas, TRect{X, Y + kTabHeight, X + Width, Y + Height});
    selectFont(Canvas, *this);
    int x = X, index = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* page = dynamic_cast<TTabSheet*>(Controls(i));
        if (!page) continue;
        const int w = CaptionWidth(Canvas, page->Caption) + 12;
        const bool active = index++ == ActivePageIndex;
        // the active tab stands two pixels higher and joins its sheet
        const TRect tab{x, Y + (active ? 0 : 2), x + w, Y + kTabHeight + (active ? 1 : 0)};
        fill(Canvas, clBtnFace, tab);
        Canvas.Brush.Color = kEdgeHighlight;
        Canvas.FillRect(TRect{tab.Left, tab.Top + 2, tab.Left + 1, tab.Bottom});
        Canvas.FillRect(TRect{tab.Left + 2, tab.Top, tab.Right - 2, tab.Top + 1});
        Canvas.Brush.Color = clBlack;
        Canvas.FillRect(TRect{tab.Right - 1, tab.Top + 2, tab.Right, tab.Bottom});
        DrawCaption(Canvas, x + 6, tab.Top + 3, page->Caption, Enabled());
        x += w;
    }
}

}  // namespace vcl
