#include "viewers/archive/controls.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/gdi/gdi.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"

namespace archiveviewer {

namespace {

std::string withoutAccelerator(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
        out += s[i];
    }
    return out;
}

void frame(vcl::TCanvas& c, int x, int y, int w, int h, vcl::TColor fill, vcl::TColor pen) {
    c.Brush.Color = fill;
    c.Brush.Clear = false;
    c.Pen.Color = pen;
    c.Rectangle(x, y, x + w, y + h);
}

}  // namespace

void DrawControlText(vcl::TCanvas& canvas, const vcl::TFont& font, int x, int y, const vcl::TRect& clip,
                     const std::string& text, bool enabled) {
    gdi::HDC dc = canvas.Handle();
    if (!dc || text.empty() || clip.Width() <= 0 || clip.Height() <= 0) return;
    gdi::LOGFONT lf;
    lf.lfHeight = -11;  // 8 points at 96 pixels per inch
    lf.lfWeight = (font.Style & vcl::fsBold) ? gdi::FW_BOLD : gdi::FW_NORMAL;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", font.Name.c_str());
    gdi::HFONT f = gdi::CreateFontIndirect(&lf);
    gdi::HGDIOBJ old = f ? gdi::SelectObject(dc, f) : nullptr;
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::SetTextColor(dc, enabled ? vcl::ColorToRGB(font.Color) : gdi::RGB(128, 128, 128));
    const gdi::RECT r{clip.Left, clip.Top, clip.Right, clip.Bottom};
    gdi::ExtTextOut(dc, x, y, gdi::ETO_CLIPPED, &r, text.c_str(), gdi::UINT(text.size()), nullptr);
    if (old) gdi::SelectObject(dc, old);
    if (f) gdi::DeleteObject(f);
}

bool TAction::Execute() {
    if (!Enabled || !OnExecute) return false;
    OnExecute(this);
    return true;
}

void TSpeedButton::Click() {
    if (!Enabled()) return;
    // What a handler raises ends as the message loop ends it: shown, a silent abort not.
    try {
        if (Action) Action->Execute();
        else vcl::TControl::Click();
    } catch (const rtl::EAbort&) {
    } catch (const std::exception& e) {
        vcl::ShowException(e);
    }
}

std::string TSpeedButton::DescribeState() const {
    if (!Action) return {};
    return "action " + Action->Name() + " \"" + Action->Caption + "\"" + (Action->Enabled ? "" : " disabled");
}

void TSpeedButton::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y, Width, Height, vcl::clBtnFace, 0x808080);
    std::string text = withoutAccelerator(Action ? Action->Caption : Caption);
    DrawControlText(canvas, Font, x + 6, y + 6, vcl::Bounds(x, y, Width, Height), text, Enabled());
}

void TListView::Clear() { Items.clear(); }

int TListView::SelCount() const {
    return int(std::count_if(Items.begin(), Items.end(), [](const TListItem& i) { return i.Selected; }));
}

void TListView::ColumnClick(int column) {
    if (column < 0 || column >= int(Columns.size())) return;
    if (OnColumnClick) OnColumnClick(this, column);
}

void TListView::SelectItem(int index, bool selected) {
    if (index < 0 || index >= int(Items.size())) return;
    if (selected && !MultiSelect)
        for (int i = 0; i < int(Items.size()); ++i)
            if (i != index && Items[size_t(i)].Selected) {
                Items[size_t(i)].Selected = false;
                if (OnSelectItem) OnSelectItem(this, i, false);
            }
    if (Items[size_t(index)].Selected == selected) return;
    Items[size_t(index)].Selected = selected;
    if (OnSelectItem) OnSelectItem(this, index, selected);
}

namespace {

constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = kRowHeight + 2;

}  // namespace

void TListView::ClickAt(int X, int Y) {
    if (Y < kHeaderHeight) {
        for (int c = 0, left = 0; c < int(Columns.size()); left += Columns[size_t(c)].Width, ++c)
            if (X >= left && X < left + Columns[size_t(c)].Width) ColumnClick(c);
        return;
    }
    const int row = (Y - kHeaderHeight) / kRowHeight;
    for (int i = 0; i < int(Items.size()); ++i)
        if (i != row) SelectItem(i, false);
    SelectItem(row, true);
}

void TListView::CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare) {
    std::stable_sort(Items.begin(), Items.end(),
                     [&](const TListItem& a, const TListItem& b) { return compare(a, b) < 0; });
}

void TListView::Describe(std::string& out, int indent) const {
    vcl::TWinControl::Describe(out, indent);
    const std::string pad(size_t(indent + 1) * 2, ' ');
    out += pad + "columns:";
    for (const auto& c : Columns) out += " \"" + c.Caption + "\"";
    out += "\n";
    for (const auto& it : Items) {
        out += pad + (it.Selected ? "* " : "  ") + it.Caption;
        for (const auto& s : it.SubItems) out += " | " + s;
        out += "\n";
    }
}

void TListView::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    canvas.Brush.Color = vcl::clWindow;
    canvas.Brush.Clear = false;
    canvas.FillRect(vcl::Bounds(x, y, Width, Height));
    const int rowHeight = kRowHeight;
    int cx = x;
    for (const auto& c : Columns) {
        frame(canvas, cx, y, c.Width, rowHeight + 2, vcl::clBtnFace, 0x808080);
        DrawControlText(canvas, Font, cx + 4, y + 3, vcl::Bounds(cx, y, c.Width - 2, rowHeight), c.Caption);
        cx += c.Width;
    }
    int ry = y + rowHeight + 2;
    for (const auto& it : Items) {
        if (ry >= y + Height) break;
        if (it.Selected) {
            canvas.Brush.Color = 0x6A240A;  // highlight
            canvas.FillRect(vcl::Bounds(x, ry, Width, rowHeight));
        }
        vcl::TFont font;
        font.Assign(Font);
        font.Color = it.Selected ? vcl::clWhite : vcl::clBlack;
        cx = x;
        for (size_t col = 0; col < Columns.size(); ++col) {
            const std::string& text = col == 0 ? it.Caption : col - 1 < it.SubItems.size() ? it.SubItems[col - 1] : std::string();
            DrawControlText(canvas, font, cx + 4, ry + 2, vcl::Bounds(cx, ry, Columns[col].Width - 4, rowHeight), text);
            cx += Columns[col].Width;
        }
        ry += rowHeight;
    }
}

std::string TEdit::DescribeState() const {
    std::string shown = PasswordChar ? std::string(Text.size(), PasswordChar) : Text;
    return "text \"" + shown + "\"";
}

bool TEdit::SetValueText(const std::string& text) {
    Text = text;
    return true;
}

void TEdit::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y, Width, Height, Enabled() ? vcl::clWindow : vcl::clBtnFace, 0x808080);
    std::string shown = PasswordChar ? std::string(Text.size(), PasswordChar) : Text;
    DrawControlText(canvas, Font, x + 4, y + 4, vcl::Bounds(x + 2, y + 2, Width - 4, Height - 4), shown);
}

void TComboBox::SetItemIndex(int i) {
    FItemIndex = i >= 0 && i < Items.Count() ? i : -1;
    if (FItemIndex >= 0) Text = Items[FItemIndex];
}

bool TComboBox::SetValueText(const std::string& text) {
    for (int i = 0; i < Items.Count(); ++i)
        if (rtl::SameText(Items[i], text)) {
            SetItemIndex(i);
            return true;
        }
    if (DropDownList) return false;
    Text = text;
    return true;
}

bool TCheckBox::SetValueText(const std::string& text) { return vcl::ParseCheckedText(text, Checked); }

bool TRadioButton::SetValueText(const std::string& text) {
    bool checked = false;
    if (!vcl::ParseCheckedText(text, checked)) return false;
    SetChecked(checked);
    return true;
}

std::string TComboBox::DescribeState() const {
    std::string s = TEdit::DescribeState();
    s += rtl::Format(" items %d", Items.Count());
    if (DropDownList) s += rtl::Format(" index %d", FItemIndex);
    return s;
}

void TCheckBox::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y + 2, 13, 13, vcl::clWindow, 0x808080);
    if (Checked) {
        canvas.Pen.Color = vcl::clBlack;
        canvas.MoveTo(x + 3, y + 8);
        canvas.LineTo(x + 6, y + 11);
        canvas.LineTo(x + 10, y + 5);
    }
    DrawControlText(canvas, Font, x + 18, y + 2, vcl::Bounds(x, y, Width, Height), withoutAccelerator(Caption), Enabled());
}

void TRadioButton::SetChecked(bool value) {
    if (value && Parent())
        for (int i = 0; i < Parent()->ControlCount(); ++i)
            if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r != this) r->FChecked = false;
    FChecked = value;
    if (value && OnClick) OnClick(this);
}

void TRadioButton::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y + 2, 13, 13, vcl::clWindow, 0x808080);
    if (FChecked) {
        canvas.Brush.Color = vcl::clBlack;
        canvas.FillRect(vcl::Bounds(x + 4, y + 6, 5, 5));
    }
    DrawControlText(canvas, Font, x + 18, y + 2, vcl::Bounds(x, y, Width, Height), withoutAccelerator(Caption), Enabled());
}

void TGroupBox::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    vcl::TWinControl::PaintTo(canvas, x, y);
    canvas.Brush.Clear = true;
    canvas.Pen.Color = 0x808080;
    canvas.Rectangle(x, y + 7, x + Width, y + Height);
    canvas.Brush.Clear = false;
    canvas.Brush.Color = Color;
    DrawControlText(canvas, Font, x + 8, y, vcl::Bounds(x, y, Width, 16), withoutAccelerator(Caption), Enabled());
}

void TProgressBar::SetPosition(int value) {
    value = std::clamp(value, Min, Max);
    if (value == FPosition) return;
    FPosition = value;
    ++FRepaints;
}

std::string TProgressBar::DescribeState() const { return rtl::Format("position %d", FPosition); }

void TProgressBar::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y, Width, Height, vcl::clWindow, 0x808080);
    const int span = std::max(Max - Min, 1);
    const int filled = int(int64_t(Width - 4) * (FPosition - Min) / span);
    canvas.Brush.Color = 0x6A240A;
    canvas.FillRect(vcl::Bounds(x + 2, y + 2, filled, Height - 4));
}

void TLabel::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    DrawControlText(canvas, Font, x, y, vcl::Bounds(x, y, Width, Height), withoutAccelerator(Caption), Enabled());
}

}  // namespace archiveviewer
